// The one hash table of the program's ids: numbers (ids 0, 1, 2, ...) kept
// under the 64-bit hash of what they stand for, the things themselves kept
// by the caller. Interned texts (InternedText.h) and Explore's counted
// values are kept so.
//
// Contract:
// - Open addressing with linear probing over a power of two of slots, each
//   the upper half of a hash (the tag, which also picks the home slot) and
//   an id + 1 (0: empty). Growth needs no hash again, only the tags.
// - The table is at most half full: Insert grows it before.
// - Find asks equal(id) only of ids whose tag is the hash's; equal decides.
// - The slots live in a block of the memory policy (Memory.h): zeroed, and
//   pages never touched cost nothing.
// - Not thread-safe for writing; any number of readers while none writes.
#pragma once

#include "kit/Memory.h"

#include <cstddef>
#include <cstdint>

namespace kx {

class TIdTable {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    TIdTable() = default;
    TIdTable(TIdTable&&) noexcept = default;
    TIdTable& operator=(TIdTable&&) noexcept = default;

    // The id stored under hash that equal accepts, or kNone.
    template <typename Equal>
    std::uint32_t Find(std::uint64_t hash, Equal&& equal) const {
        if (mSlotCount == 0)
            return kNone;
        const std::size_t s = SlotOf(hash, equal);
        return Slots()[s].Id == 0 ? kNone : Slots()[s].Id - 1;
    }
    // The id stored under hash that equal accepts; when there is none, id
    // is stored under hash and returned, and added set.
    template <typename Equal>
    std::uint32_t FindOrInsert(std::uint64_t hash, std::uint32_t id, Equal&& equal, bool& added) {
        if ((mCount + 1) * 2 > mSlotCount)
            Reserve(mCount + 1);
        TSlot& slot = Slots()[SlotOf(hash, equal)];
        added = slot.Id == 0;
        if (!added)
            return slot.Id - 1;
        slot = {Tag(hash), id + 1};
        ++mCount;
        return id;
    }
    // Asks for the home slot of hash to be fetched: a hint given a few
    // values ahead of their Find.
    void Prefetch(std::uint64_t hash) const {
        if (mSlotCount != 0)
            kx::Prefetch(Slots() + (Tag(hash) & (mSlotCount - 1)));
    }
    // Room for this many ids without growing.
    void Reserve(std::size_t ids);
    std::size_t Count() const { return mCount; }
    std::size_t AllocatedBytes() const { return mSlotCount * sizeof(TSlot); }

private:
    struct TSlot {
        std::uint32_t Tag;
        std::uint32_t Id; // + 1; 0: empty
    };
    static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    TSlot* Slots() const { return mSlots.Get<TSlot>(); }
    // The slot that holds the id equal accepts, or the empty slot where it
    // goes.
    template <typename Equal>
    std::size_t SlotOf(std::uint64_t hash, Equal& equal) const {
        const TSlot* table = Slots();
        const std::size_t mask = mSlotCount - 1;
        const std::uint32_t tag = Tag(hash);
        for (std::size_t s = tag & mask;; s = (s + 1) & mask) {
            const TSlot& slot = table[s];
            if (slot.Id == 0 || (slot.Tag == tag && equal(slot.Id - 1)))
                return s;
        }
    }

    TPageBlock mSlots; // zeroed: every slot empty
    std::size_t mSlotCount = 0;
    std::size_t mCount = 0;
};

} // namespace kx

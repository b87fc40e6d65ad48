// The id index of the registry: an open-addressing table from the hash of a
// session id (with 'a' to 'z' mapped to capitals) to the session's place in
// the list. It answers as a scan of the list in order would.
#pragma once

#include "platform/Intrinsics.h"

#include <cstdint>
#include <string_view>
#include <vector>

// The hash of an id with 'a' to 'z' mapped to capitals; an ASCII id hashes
// alike in bytes and in UTF-16.
std::uint64_t FoldedIdHash(std::u16string_view id);
std::uint64_t FoldedIdHashAscii(std::string_view id);

class TSessionIndex {
public:
    // The position stored for hash whose entry equal(position) accepts, or -1.
    template <typename Equal>
    std::int32_t Find(std::uint64_t hash, Equal equal) const {
        if (mSize == 0)
            return -1;
        const std::uint32_t tag = Tag(hash);
        const std::size_t mask = mSize - 1;
        const Slot* table = mSlots.Get<Slot>();
        for (std::size_t i = tag & mask; table[i].Position != 0; i = (i + 1) & mask)
            if (table[i].Tag == tag && equal(static_cast<std::int32_t>(table[i].Position - 1)))
                return static_cast<std::int32_t>(table[i].Position - 1);
        return -1;
    }
    // Adds position under hash (not there yet).
    void Insert(std::uint64_t hash, std::int32_t position);
    void Clear();
    void PrefetchSlot(std::uint64_t hash) const {
        if (mSize != 0)
            kx::Prefetch(mSlots.Get<Slot>() + (Tag(hash) & (mSize - 1)));
    }
    // The position a lookup of hash would look at first (-1: none yet).
    std::int32_t FirstCandidate(std::uint64_t hash) const {
        if (mSize == 0)
            return -1;
        const Slot& s = mSlots.Get<Slot>()[Tag(hash) & (mSize - 1)];
        return s.Tag == Tag(hash) ? static_cast<std::int32_t>(s.Position) - 1 : -1;
    }
    std::size_t AllocatedBytes() const { return mSlots.Bytes(); }

private:
    static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    struct Slot {
        std::uint32_t Position; // 1-based; 0: empty
        std::uint32_t Tag;      // the hash's upper half, which also places the slot
    };
    void Place(Slot slot);

    // The table, in memory straight from the kernel: it comes zeroed (all
    // slots empty) and pages never touched cost nothing.
    kx::TPageBlock mSlots;
    std::size_t mSize = 0; // slots, a power of two
    std::size_t mCount = 0;
};

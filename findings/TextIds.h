// Texts numbered in order of first appearance: one flat table of numbers
// over blocks of bytes, all in memory taken from the kernel in large
// pieces, so that a log's hundreds of thousands of addresses and agents
// cost no allocation and few page faults each.
#pragma once

#include "platform/Intrinsics.h"
#include "session_log/ChunkedArray.h"

#include <cstdint>
#include <string_view>
#include <vector>

class TTextIds {
public:
    TTextIds() = default;
    TTextIds(const TTextIds&) = delete;
    TTextIds& operator=(const TTextIds&) = delete;

    // The number of text, given the next free number when it is new (added
    // tells which).
    std::uint32_t Intern(std::string_view text, bool* added = nullptr) { return Intern(text, Hash(text), added); }
    // The same with the text's Hash, computed before.
    std::uint32_t Intern(std::string_view text, std::uint64_t hash, bool* added = nullptr);
    // Asks for the slot of a text of this Hash to be fetched: a hint for a
    // caller that knows a coming text.
    void Prefetch(std::uint64_t hash) const {
        if (mSlotCount != 0)
            kx::Prefetch(mSlots.Get<TSlot>() + (static_cast<std::size_t>(hash) & (mSlotCount - 1)));
    }
    static std::uint64_t Hash(std::string_view text);
    // The number of text, or kNone when it has none.
    std::uint32_t Find(std::string_view text) const { return Find(text, Hash(text)); }
    std::uint32_t Find(std::string_view text, std::uint64_t hash) const;
    std::string_view Text(std::uint32_t id) const {
        const TText& t = mTexts[id];
        return {t.Data, t.Size};
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(mTexts.size()); }
    // Room for this many texts without growing the table.
    void Reserve(std::size_t texts);

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

private:
    // The slot that holds text, or the empty slot where it goes.
    std::size_t SlotOf(std::string_view text, std::uint64_t hash) const;
    void Rehash(std::size_t slots);
    const char* Keep(std::string_view text);

    // Open addressing with linear probing: each slot the upper half of a
    // text's hash and its number plus one (0: empty).
    struct TSlot {
        std::uint32_t Hash;
        std::uint32_t Id;
    };
    struct TText {
        const char* Data;
        std::uint32_t Size; // a record's texts are shorter than 2 GB
    };
    kx::TPageBlock mSlots; // zeroed: every slot empty
    std::size_t mSlotCount = 0;
    TChunkedArray<TText, 17> mTexts;
    // The texts' bytes, in blocks never moved.
    std::vector<kx::TPageBlock> mBlocks;
    char* mFree = nullptr;
    std::size_t mLeft = 0;
};

// Texts numbered in order of first appearance: the one interned-text table
// of the program (the findings' addresses and agents, Explore's sort keys).
//
// Contract:
// - Intern gives a text's number, the next free one (Size()) when it is
//   new; Text(id) gives the bytes back, valid as long as the table.
// - The texts' bytes are copied into blocks never moved: a first block of
//   64 KB, then blocks of one huge page, so that a table of a few texts
//   takes a few pages and a large one a fault per huge page.
// - Hash is the one text hash of the program: the same text, the same
//   hash, on every run. A caller that hashed a text before passes the hash.
// - Not thread-safe for writing; any number of readers while none writes.
#pragma once

#include "kit/ChunkedArray.h"
#include "kit/IdTable.h"
#include "kit/Memory.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kx {

// The hash of text's bytes.
std::uint64_t TextHash(std::string_view text);

class TInternedText {
public:
    static constexpr std::uint32_t kNone = TIdTable::kNone;

    TInternedText() = default;
    TInternedText(const TInternedText&) = delete;
    TInternedText& operator=(const TInternedText&) = delete;

    // The number of text, given the next free number when it is new (added
    // tells which).
    std::uint32_t Intern(std::string_view text, bool* added = nullptr) { return Intern(text, Hash(text), added); }
    // The same with the text's Hash, computed before.
    std::uint32_t Intern(std::string_view text, std::uint64_t hash, bool* added = nullptr);
    // The number of text, or kNone when it has none.
    std::uint32_t Find(std::string_view text) const { return Find(text, Hash(text)); }
    std::uint32_t Find(std::string_view text, std::uint64_t hash) const {
        return mIds.Find(hash, [&](std::uint32_t id) { return Text(id) == text; });
    }
    // Asks for the slot of a text of this Hash to be fetched: a hint for a
    // caller that knows a coming text.
    void Prefetch(std::uint64_t hash) const { mIds.Prefetch(hash); }
    static std::uint64_t Hash(std::string_view text) { return TextHash(text); }

    std::string_view Text(std::uint32_t id) const {
        const TText& t = mTexts[id];
        return {t.Data, t.Size};
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(mTexts.size()); }
    // Room for this many texts without growing the table.
    void Reserve(std::size_t texts) { mIds.Reserve(texts); }

private:
    const char* Keep(std::string_view text);

    struct TText {
        const char* Data;
        std::uint32_t Size; // a record's texts are shorter than 2 GB
    };
    TIdTable mIds;
    TChunkedArray<TText, 17> mTexts;
    std::vector<TPageBlock> mBlocks;
    char* mFree = nullptr;
    std::size_t mLeft = 0;
};

} // namespace kx

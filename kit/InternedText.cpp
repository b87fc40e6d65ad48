/*
 * Numbers texts by looking their hash up in an open-addressing table of ids, whose growth is also
 * written here. Intern hashes nothing itself: it asks the table for an equal text, and only a new
 * one has its bytes copied into the current block and its entry appended.
 */
#include "kit/InternedText.h"

#include "kit/Bytes.h"

#include <algorithm>
#include <cstring>

namespace kx {

namespace {

constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;

} // namespace

std::uint64_t TextHash(std::string_view text) {
    // Eight bytes at a time, each mixed by a multiplication; the length
    // goes in first so that texts of zeros differ.
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = text.size() * kMul;
    const char* p = text.data();
    std::size_t n = text.size();
    while (n >= 8) {
        h = (h ^ LoadNative<std::uint64_t>(p)) * kMul;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0)
        h = (h ^ LoadLEPartial(p, n)) * kMul;
    // The last multiplication carries low bits up into the upper half, which TIdTable takes as the
    // tag.
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    return h ^ (h >> 32);
}

void TIdTable::Reserve(std::size_t ids) {
    // At most half full.
    std::size_t count = 64;
    // 32 ids fit 64 slots; a 33rd needs 66, so the count doubles to 128.
    while (count < ids * 2)
        count *= 2;
    if (count <= mSlotCount)
        return;
    TPageBlock block(count * sizeof(TSlot));
    TSlot* table = block.Get<TSlot>();
    const std::size_t mask = count - 1;
    const TSlot* old = Slots();
    // Stored ids are distinct, so each goes to the first empty slot from its home under the wider
    // mask, with no call to equal. The old block must live until this ends: the move below frees
    // it.
    for (std::size_t s = 0; s < mSlotCount; ++s) {
        if (old[s].Id == 0)
            continue;
        std::size_t to = old[s].Tag & mask;
        while (table[to].Id != 0)
            to = (to + 1) & mask;
        table[to] = old[s];
    }
    mSlots = std::move(block);
    mSlotCount = count;
}

const char* TInternedText::Keep(std::string_view text) {
    if (text.empty())
        return "";
    if (text.size() > mLeft) {
        const std::size_t grown = mBlocks.empty() ? kFirstBlockBytes : kHugePageBytes;
        const std::size_t bytes = std::max(grown, text.size());
        // What was left of the previous block stays unused. Growing the vector moves only the
        // owners, so pointers into earlier blocks hold.
        mBlocks.emplace_back(bytes);
        mFree = mBlocks.back().Get<char>();
        mLeft = bytes;
    }
    char* kept = mFree;
    std::memcpy(kept, text.data(), text.size());
    mFree += text.size();
    mLeft -= text.size();
    return kept;
}

std::uint32_t TInternedText::Intern(std::string_view text, std::uint64_t hash, bool* added) {
    bool isNew = false;
    const std::uint32_t id =
        mIds.FindOrInsert(hash, Size(), [&](std::uint32_t other) { return Text(other) == text; }, isNew);
    // The id just stored was Size(), so the entry must land at that very index for Text(id) to
    // find it.
    if (isNew)
        mTexts.emplace_back(TText{Keep(text), static_cast<std::uint32_t>(text.size())});
    if (added != nullptr)
        *added = isNew;
    return id;
}

} // namespace kx

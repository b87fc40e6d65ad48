#include "findings/TextIds.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes of texts come in a first block of 64 KB, then in blocks of one
// huge page: a table of a few texts takes a few pages, and a large one no
// fault for every 4 KB page of blocks in between.
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

} // namespace

std::uint64_t TTextIds::Hash(std::string_view text) {
    // Eight bytes at a time, each mixed by a multiplication; the length
    // goes in first so that texts of zeros differ.
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = text.size() * kMul;
    const char* p = text.data();
    std::size_t n = text.size();
    while (n >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * kMul;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, n);
        h = (h ^ v) * kMul;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    return h ^ (h >> 32);
}

std::size_t TTextIds::SlotOf(std::string_view text, std::uint64_t hash) const {
    const TSlot* slots = mSlots.Get<TSlot>();
    const std::size_t mask = mSlotCount - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
        const TSlot& slot = slots[s];
        if (slot.Id == 0 || (slot.Hash == tag && Text(slot.Id - 1) == text))
            return s;
    }
}

void TTextIds::Rehash(std::size_t count) {
    kx::TPageBlock block(count * sizeof(TSlot));
    TSlot* slots = block.Get<TSlot>();
    const std::size_t mask = count - 1;
    for (std::uint32_t id = 0; id < Size(); ++id) {
        const std::uint64_t hash = Hash(Text(id));
        std::size_t s = static_cast<std::size_t>(hash) & mask;
        while (slots[s].Id != 0)
            s = (s + 1) & mask;
        slots[s] = {static_cast<std::uint32_t>(hash >> 32), id + 1};
    }
    mSlots = std::move(block);
    mSlotCount = count;
}

void TTextIds::Reserve(std::size_t texts) {
    // At most half full.
    std::size_t count = 64;
    while (count < texts * 2)
        count *= 2;
    if (count > mSlotCount)
        Rehash(count);
}

const char* TTextIds::Keep(std::string_view text) {
    if (text.empty())
        return "";
    if (text.size() > mLeft) {
        const std::size_t grown =
            mBlocks.empty() ? kFirstBlockBytes : kBlockBytes;
        const std::size_t bytes = std::max(grown, text.size());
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

std::uint32_t TTextIds::Intern(std::string_view text, std::uint64_t hash, bool* added) {
    if ((static_cast<std::size_t>(Size()) + 1) * 2 > mSlotCount)
        Reserve(static_cast<std::size_t>(Size()) + 1);
    TSlot& slot = mSlots.Get<TSlot>()[SlotOf(text, hash)];
    if (added != nullptr)
        *added = slot.Id == 0;
    if (slot.Id != 0)
        return slot.Id - 1;
    const std::uint32_t id = Size();
    mTexts.emplace_back(TText{Keep(text), static_cast<std::uint32_t>(text.size())});
    slot = {static_cast<std::uint32_t>(hash >> 32), id + 1};
    return id;
}

std::uint32_t TTextIds::Find(std::string_view text, std::uint64_t hash) const {
    if (mSlotCount == 0)
        return kNone;
    const TSlot& slot = mSlots.Get<TSlot>()[SlotOf(text, hash)];
    return slot.Id == 0 ? kNone : slot.Id - 1;
}

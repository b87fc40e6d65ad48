#include "findings/TextIds.h"

#include <cstring>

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
    const std::size_t mask = mSlots.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
        const TSlot& slot = mSlots[s];
        if (slot.Id == 0 || (slot.Hash == tag && Text(slot.Id - 1) == text))
            return s;
    }
}

void TTextIds::Reserve(std::size_t texts) {
    std::size_t size = 64;
    while (size < texts * 2)
        size *= 2;
    if (size <= mSlots.size())
        return;
    std::vector<TSlot> old(size);
    old.swap(mSlots);
    const std::size_t mask = mSlots.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.Id == 0)
            continue;
        const std::uint64_t hash = Hash(Text(slot.Id - 1));
        std::size_t s = static_cast<std::size_t>(hash) & mask;
        while (mSlots[s].Id != 0)
            s = (s + 1) & mask;
        mSlots[s] = slot;
    }
}

void TTextIds::Grow() {
    Reserve(mSlots.empty() ? 32 : mSlots.size());
}

std::uint32_t TTextIds::Intern(std::string_view text, bool* added) {
    // At most half full.
    if ((static_cast<std::size_t>(Size()) + 1) * 2 > mSlots.size())
        Grow();
    const std::uint64_t hash = Hash(text);
    TSlot& slot = mSlots[SlotOf(text, hash)];
    if (added != nullptr)
        *added = slot.Id == 0;
    if (slot.Id != 0)
        return slot.Id - 1;
    const std::uint32_t id = Size();
    mBytes.append(text);
    mStarts.push_back(mBytes.size());
    slot.Hash = static_cast<std::uint32_t>(hash >> 32);
    slot.Id = id + 1;
    return id;
}

std::uint32_t TTextIds::Find(std::string_view text) const {
    if (mSlots.empty())
        return kNone;
    const TSlot& slot = mSlots[SlotOf(text, Hash(text))];
    return slot.Id == 0 ? kNone : slot.Id - 1;
}

#include "session_log/SessionIndex.h"

#include "platform/TextConv.h"

#include <algorithm>
#include <cstring>

namespace {

// Maps 'a' to 'z' to capitals in each of the four 16-bit lanes of w.
inline std::uint64_t FoldWord(std::uint64_t w) {
    constexpr std::uint64_t lanes = 0x0001000100010001ULL;
    // A lane is a small letter when it lies in 0x61..0x7A: adding 0x7FFF-0x7A
    // sets bit 15 above 0x7A, adding 0x7FFF-0x60 sets it from 0x61 on. Lanes
    // at or above 0x8000 are excluded by their own bit 15.
    const std::uint64_t low15 = w & (0x7FFF * lanes);
    const std::uint64_t aboveZ = (low15 + (0x7FFF - 0x7A) * lanes) & (0x8000 * lanes);
    const std::uint64_t fromA = (low15 + (0x7FFF - 0x60) * lanes) & (0x8000 * lanes);
    const std::uint64_t small = fromA & ~aboveZ & ~w & (0x8000 * lanes);
    return w - (small >> 10); // 0x8000 >> 10 == 0x20
}

// Maps 'a' to 'z' to capitals in each of the eight bytes of w; bytes of
// 0x80 and above stay as they are.
inline std::uint64_t FoldBytes(std::uint64_t w) {
    constexpr std::uint64_t lanes = 0x0101010101010101ULL;
    const std::uint64_t low7 = w & (0x7F * lanes);
    const std::uint64_t aboveZ = (low7 + (0x7F - 0x7A) * lanes) & (0x80 * lanes);
    const std::uint64_t fromA = (low7 + (0x7F - 0x60) * lanes) & (0x80 * lanes);
    const std::uint64_t small = fromA & ~aboveZ & ~w & (0x80 * lanes);
    return w - (small >> 2); // 0x80 >> 2 == 0x20
}

// Ids whose code units all lie below 256 are hashed as one byte per unit,
// eight at a time; Load(p, k) gives k (at most 8) units from p as the bytes
// of one word, so that ASCII bytes and their UTF-16 form hash alike. Two ids
// that match have the same units after folding, so both take this path or
// neither does.
template <typename Unit, typename Load>
std::uint64_t HashNarrow(const Unit* p, std::size_t n, Load load) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    while (n >= 8) {
        h = (h ^ FoldBytes(load(p, 8))) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    h = (h ^ FoldBytes(load(p, n))) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
}

// Other ids: four UTF-16 code units at a time.
std::uint64_t HashWide(const char16_t* p, std::size_t n) {
    std::uint64_t h = 0x6A09E667F3BCC908ULL ^ n;
    auto load = [](const char16_t* q, std::size_t k) {
        std::uint64_t w = 0;
        if (k > 0)
            std::memcpy(&w, q, k * 2);
        return w;
    };
    while (n >= 4) {
        h = (h ^ FoldWord(load(p, 4))) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
        p += 4;
        n -= 4;
    }
    h = (h ^ FoldWord(load(p, n))) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
}

} // namespace

std::uint64_t FoldedIdHash(std::u16string_view s) {
    for (const char16_t c : s)
        if (c > 0xFF)
            return HashWide(s.data(), s.size());
    return HashNarrow(s.data(), s.size(), [](const char16_t* p, std::size_t k) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < k; ++i)
            w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        return w;
    });
}

std::uint64_t FoldedIdHashAscii(std::string_view s) {
    return HashNarrow(s.data(), s.size(), [](const char* p, std::size_t k) {
        std::uint64_t w = 0;
        if (k > 0)
            std::memcpy(&w, p, k);
        return w;
    });
}

void TSessionIndex::Place(Slot slot) {
    Slot* table = mSlots.Get<Slot>();
    const std::size_t mask = mSize - 1;
    std::size_t i = slot.Tag & mask;
    while (table[i].Position != 0)
        i = (i + 1) & mask;
    table[i] = slot;
}

void TSessionIndex::Insert(std::uint64_t hash, std::int32_t position) {
    if ((mCount + 1) * 2 > mSize) {
        // Grow to keep the load at or below one half; the tags place the
        // entries again without their ids.
        const std::size_t oldSize = mSize;
        kx::TPageBlock old = std::move(mSlots);
        mSize = std::max<std::size_t>(1024, oldSize * 2);
        mSlots = kx::TPageBlock(mSize * sizeof(Slot));
        const Slot* from = old.Get<Slot>();
        for (std::size_t i = 0; i < oldSize; ++i)
            if (from[i].Position != 0)
                Place(from[i]);
    }
    Place(Slot{static_cast<std::uint32_t>(position) + 1, Tag(hash)});
    ++mCount;
}

void TSessionIndex::Clear() {
    mSlots = kx::TPageBlock();
    mSize = 0;
    mCount = 0;
}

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

// Four UTF-16 code units at a time. Load(p, k) gives k (at most 4) units
// from p as the lanes of one word, so that ASCII bytes and their UTF-16 form
// hash alike.
template <typename Unit, typename Load>
std::uint64_t HashUnits(const Unit* p, std::size_t n, Load load) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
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
    return HashUnits(s.data(), s.size(), [](const char16_t* p, std::size_t k) {
        std::uint64_t w = 0;
        if (k > 0)
            std::memcpy(&w, p, k * 2);
        return w;
    });
}

std::uint64_t FoldedIdHashAscii(std::string_view s) {
    return HashUnits(s.data(), s.size(), [](const char* p, std::size_t k) {
        std::uint32_t x = 0;
        if (k > 0)
            std::memcpy(&x, p, k);
        return (x & 0xFFULL) | ((x & 0xFF00ULL) << 8) | ((x & 0xFF0000ULL) << 16) |
               (static_cast<std::uint64_t>(x & 0xFF000000U) << 24);
    });
}

void TSessionIndex::Place(Slot slot) {
    const std::size_t mask = mSlots.size() - 1;
    std::size_t i = slot.Tag & mask;
    while (mSlots[i].Position != 0)
        i = (i + 1) & mask;
    mSlots[i] = slot;
}

void TSessionIndex::Insert(std::uint64_t hash, std::int32_t position) {
    if ((mCount + 1) * 2 > mSlots.size()) {
        // Grow to keep the load at or below one half; the tags place the
        // entries again without their ids.
        std::vector<Slot> old(std::max<std::size_t>(16, mSlots.size() * 2), Slot{0, 0});
        old.swap(mSlots);
        for (const Slot& s : old)
            if (s.Position != 0)
                Place(s);
    }
    Place(Slot{static_cast<std::uint32_t>(position) + 1, Tag(hash)});
    ++mCount;
}

void TSessionIndex::Clear() {
    mSlots.clear();
    mSlots.shrink_to_fit();
    mCount = 0;
}

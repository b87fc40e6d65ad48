#include "kit/FoldedSearch.h"

#include "kit/Simd.h"

namespace kx {

namespace {

// The mask that makes a byte equal to the folded character c whatever its
// case: 0x20 for a letter, nothing for any other character.
unsigned char CaseMask(unsigned char c) {
    return c >= 'a' && c <= 'z' ? 0x20 : 0;
}

#if KX_SSE2
// Whether the folded literal (m >= 1 characters) stands in s[0..n), n at
// least m + 15: sixteen places at a time are tested for the literal's first
// and last characters both (far fewer candidates than the first alone) and,
// with StopAtNul, for NUL; the last block overlaps the one before.
template <bool StopAtNul>
bool ContainsInBlocks(const unsigned char* s, std::size_t n, std::string_view literal) {
    const std::size_t m = literal.size();
    const auto first = static_cast<unsigned char>(literal[0]);
    const auto last = static_cast<unsigned char>(literal[m - 1]);
    const __m128i vFirst = _mm_set1_epi8(static_cast<char>(first));
    const __m128i mFirst = _mm_set1_epi8(static_cast<char>(CaseMask(first)));
    const __m128i vLast = _mm_set1_epi8(static_cast<char>(last));
    const __m128i mLast = _mm_set1_epi8(static_cast<char>(CaseMask(last)));
    const __m128i zero = _mm_setzero_si128();
    // Candidates start before stop; places below keepFrom were tested before.
    const std::size_t stop = n - (m - 1);
    auto block = [&](std::size_t at, unsigned keepFrom, bool& ended) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + m - 1));
        const unsigned keep = 0xFFFFu & ~((1u << keepFrom) - 1u);
        const __m128i firsts = _mm_cmpeq_epi8(_mm_or_si128(a, mFirst), vFirst);
        const __m128i lasts = _mm_cmpeq_epi8(_mm_or_si128(b, mLast), vLast);
        unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firsts, lasts))) & keep;
        if constexpr (StopAtNul) {
            // The text ends at its first NUL: no match starts there or
            // after. A NUL inside a candidate fails the comparison (the
            // literal has none).
            const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) & keep;
            if (nul != 0)
                hit &= (nul & (0u - nul)) - 1u;
            ended = nul != 0;
        }
        for (; hit != 0; hit &= hit - 1)
            if (EqualsFolded(s + at + LowestBit(hit), literal))
                return true;
        return false;
    };
    bool ended = false;
    std::size_t at = 0;
    for (; at + 16 <= stop; at += 16) {
        if (block(at, 0, ended))
            return true;
        if (ended)
            return false;
    }
    if (at < stop) {
        const std::size_t from = stop - 16;
        return block(from, static_cast<unsigned>(at - from), ended);
    }
    return false;
}
#endif

// The same, a place at a time: candidates are the literal's first
// character, a letter in either case.
template <bool StopAtNul>
bool ContainsByWords(const unsigned char* s, std::size_t n, std::string_view literal) {
    const std::size_t m = literal.size();
    const auto first = static_cast<unsigned char>(literal[0]);
    const unsigned char mask = CaseMask(first);
    for (std::size_t at = 0; at + m <= n; ++at) {
        at += FindMaskedOrZero(s + at, n - at, first, mask);
        if (at + m > n)
            return false;
        if (s[at] == 0) {
            if constexpr (StopAtNul)
                return false;
            else
                continue; // a NUL is a byte like any other here
        }
        if (EqualsFolded(s + at, literal))
            return true;
    }
    return false;
}

} // namespace

TFoldedSearch::TFoldedSearch(std::vector<std::string> literals) : mLiterals(std::move(literals)) {
    for (std::string& literal : mLiterals)
        for (char& c : literal)
            c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
}

template <bool StopAtNul>
bool TFoldedSearch::Any(const unsigned char* text, std::size_t n) const {
    if (n == 0)
        return false;
    for (const std::string& literal : mLiterals) {
        const std::size_t m = literal.size();
        if (m == 0) {
            if (!StopAtNul || text[0] != 0)
                return true;
            continue;
        }
        if (m > n)
            continue;
#if KX_SSE2
        if (n >= m + 15) {
            if (ContainsInBlocks<StopAtNul>(text, n, literal))
                return true;
            continue;
        }
#endif
        if (ContainsByWords<StopAtNul>(text, n, literal))
            return true;
    }
    return false;
}

bool TFoldedSearch::AnyIn(std::string_view text) const {
    return Any<false>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool TFoldedSearch::AnyBeforeNul(const unsigned char* text, std::size_t n) const {
    return Any<true>(text, n);
}

} // namespace kx

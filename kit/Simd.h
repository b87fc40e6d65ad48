// The byte scans of the program in one place, each written twice: with
// SSE2 where the processor has it and the build asks for it, and in plain
// words of eight bytes (the scalar path) where not.
//
// Contract:
// - Both paths give the same answer for every input; the kit's table tests
//   run on both (the scalar path is compiled on its own in every build, and
//   a whole build takes it with the CMake option KX_SIMD=OFF).
// - No routine reads outside the bytes it is given.
// - KX_SSE2 is the one switch between the paths: 1 when SSE2 code is
//   compiled, 0 when not. Domain code never writes SSE2 of its own.
#pragma once

#include "kit/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(KX_NO_SIMD)
#define KX_SSE2 1
#include <emmintrin.h>
#else
#define KX_SSE2 0
#endif

#if defined(__GNUC__)
#define KX_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define KX_ALWAYS_INLINE inline
#endif

namespace kx {

// The index of the lowest set bit of a nonzero mask.
inline std::size_t LowestBit(std::uint64_t mask) {
    return static_cast<std::size_t>(__builtin_ctzll(mask));
}

// True when every byte of p[0..n) is below 0x80 (overlapping loads, no loop
// over single bytes).
KX_ALWAYS_INLINE bool AllAscii(const unsigned char* p, std::size_t n) {
    if (n < 16) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        if (n >= 8) {
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + n - 8, 8);
        } else if (n >= 4) {
            std::uint32_t x;
            std::uint32_t y;
            std::memcpy(&x, p, 4);
            std::memcpy(&y, p + n - 4, 4);
            a = x;
            b = y;
        } else {
            for (std::size_t k = 0; k < n; ++k)
                a |= p[k];
        }
        return ((a | b) & 0x8080808080808080ULL) == 0;
    }
#if KX_SSE2
    std::size_t i = 0;
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (i < n)
        acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    return _mm_movemask_epi8(acc) == 0;
#else
    std::uint64_t a = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        a |= w;
    }
    std::uint64_t b = 0;
    std::memcpy(&b, p + n - 8, 8);
    return ((a | b) & 0x8080808080808080ULL) == 0;
#endif
}

// The index of the first byte of p[0..n) below 0x20 or equal to a or b; n
// when there is none.
KX_ALWAYS_INLINE std::size_t FindControlOr(const unsigned char* p, std::size_t n, unsigned char a,
                                           unsigned char b) {
    std::size_t i = 0;
#if KX_SSE2
    const __m128i limit = _mm_set1_epi8(0x1F);
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        if (const int m = _mm_movemask_epi8(hit); m != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#endif
    for (; i < n; ++i)
        if (p[i] < 0x20 || p[i] == a || p[i] == b)
            return i;
    return n;
}

// The index of the first byte of p[0..n) equal to a, b, c or d; n when
// there is none.
KX_ALWAYS_INLINE std::size_t FindAnyOf(const unsigned char* p, std::size_t n, unsigned char a, unsigned char b,
                                       unsigned char c, unsigned char d) {
    std::size_t i = 0;
#if KX_SSE2
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    const __m128i vd = _mm_set1_epi8(static_cast<char>(d));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
        if (const int m = _mm_movemask_epi8(hit); m != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == d)
            return i;
    return n;
}

// The index of the first byte of p[0..n) that is zero or that equals value
// once the bits of mask are set in it (value 'a' with mask 0x20 finds 'a'
// and 'A'; mask 0 finds value itself); n when there is none. Short texts are
// read a word at a time, longer ones sixteen bytes at a time with the last
// block overlapping the one before: no read goes outside p[0..n).
KX_ALWAYS_INLINE std::size_t FindMaskedOrZero(const unsigned char* p, std::size_t n, unsigned char value,
                                              unsigned char mask) {
#if KX_SSE2
    if (n >= 16) {
        const __m128i vv = _mm_set1_epi8(static_cast<char>(value));
        const __m128i vm = _mm_set1_epi8(static_cast<char>(mask));
        const __m128i zero = _mm_setzero_si128();
        auto hits = [&](const unsigned char* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, vm), vv), _mm_cmpeq_epi8(v, zero))));
        };
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16)
            if (const unsigned m = hits(p + i); m != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(m));
        if (i < n) {
            // The last sixteen bytes; those before i were seen already.
            const unsigned m = hits(p + n - 16) >> (16 - (n - i));
            if (m != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(m));
        }
        return n;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // The lowest flagged byte of a word is its first hit (a borrow can
    // flag only bytes above a true one).
    auto word = [&](std::uint64_t w) {
        const std::uint64_t x = (w | (mask * kOnes)) ^ (value * kOnes);
        return ((x - kOnes) & ~x & kHighs) | ((w - kOnes) & ~w & kHighs);
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (const std::uint64_t h = word(LoadLE64(p + i)); h != 0)
            return i + static_cast<std::size_t>(__builtin_ctzll(h) / 8);
    }
    if (i < n && n >= 8) {
        const std::uint64_t h = word(LoadLE64(p + n - 8)) >> (8 * (8 - (n - i)));
        return h != 0 ? i + static_cast<std::size_t>(__builtin_ctzll(h) / 8) : n;
    }
    for (; i < n; ++i)
        if (p[i] == 0 || (p[i] | mask) == value)
            return i;
    return n;
}

// Widens the leading ASCII bytes of p[0..n) to d, sixteen at a time, and
// returns how many it widened (a multiple of 16, stopping before the first
// block that holds a byte of 0x80 or above).
inline std::size_t WidenAsciiBlocks(const unsigned char* p, std::size_t n, char16_t* d) {
    std::size_t i = 0;
#if KX_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(v) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#else
    for (; i + 16 <= n; i += 16) {
        std::uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        if (((a | b) & 0x8080808080808080ULL) != 0)
            break;
        for (std::size_t k = 0; k < 16; ++k)
            d[i + k] = p[i + k];
    }
#endif
    return i;
}

// Copies p[0..n) to d one byte per code unit while every unit is below 256;
// false (d then holds a prefix) at the first unit that is not.
inline bool NarrowLatin1(const char16_t* p, std::size_t n, unsigned char* d) {
    std::size_t i = 0;
#if KX_SSE2
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
        const __m128i h = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(h, zero)) != 0xFFFF)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i) {
        if (p[i] > 0xFF)
            return false;
        d[i] = static_cast<unsigned char>(p[i]);
    }
    return true;
}

} // namespace kx

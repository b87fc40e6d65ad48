/*
 * Compares the kx byte scans and the widening and narrowing functions with plain loops that take
 * one element at a time. Texts builds the inputs and Bytes gives them the unsigned pointer type
 * the kx functions take. The expected answers come from the tests' own loops, so the same tests
 * serve a build with KX_SSE2 on or off.
 */
#include "kit/Simd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every length from 0 to 40 at every offset in a buffer, so that each scan
// meets its word, block and tail paths.
std::vector<std::string> Texts(char fill, char special) {
    // For each length n there is one text of fill alone and n texts with one special byte, 41 +
    // 820 = 861 in all.
    std::vector<std::string> texts;
    for (std::size_t n = 0; n <= 40; ++n) {
        texts.emplace_back(n, fill);
        for (std::size_t at = 0; at < n; ++at) {
            std::string t(n, fill);
            t[at] = special;
            texts.push_back(t);
        }
    }
    return texts;
}

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(KitSimd, BuildsThePathAsked) {
#if defined(KX_EXPECT_SCALAR)
    EXPECT_EQ(KX_SSE2, 0);
#else
    SUCCEED() << "SSE2 path: " << KX_SSE2;
#endif
}

TEST(KitSimd, AllAsciiAgreesWithAByteLoop) {
    // 0x80 is the lowest byte that is not ASCII and 0x7f the highest that is, so an off-by-one
    // limit shows. A zero byte counts as ASCII and must not end the scan.
    for (const char special : {'\x80', '\xff', '\x7f', '\0'})
        for (const std::string& t : Texts('a', special)) {
            bool expected = true;
            for (const char c : t)
                expected = expected && static_cast<unsigned char>(c) < 0x80;
            EXPECT_EQ(kx::AllAscii(Bytes(t), t.size()), expected) << t.size();
        }
}

TEST(KitSimd, FindScansAgreeWithAByteLoop) {
    struct TCase {
        char Fill, Special;
    };
    for (const TCase c : {TCase{'a', '\x1f'}, TCase{'a', '"'}, TCase{'a', '\\'}, TCase{'a', 'A'},
                          TCase{'a', 'b'}, TCase{'x', '\0'}, TCase{'B', 'b'}, TCase{'\x90', 'c'}}) {
        for (const std::string& t : Texts(c.Fill, c.Special)) {
            const unsigned char* p = Bytes(t);
            const std::size_t n = t.size();
            std::size_t control = n, any = n, masked = n, exact = n;
            // Going backwards leaves the lowest matching index in each variable, and n where
            // nothing matches.
            for (std::size_t i = n; i-- > 0;) {
                if (p[i] < 0x20 || p[i] == '"' || p[i] == '\\')
                    control = i;
                if (p[i] == 'b' || p[i] == '"' || p[i] == '\\' || p[i] == '\x1f')
                    any = i;
                // OR with 0x20 maps 'B' (0x42) to 'b' (0x62), so both cases match.
                if (p[i] == 0 || (p[i] | 0x20) == 'b')
                    masked = i;
                if (p[i] == 0 || p[i] == 'c')
                    exact = i;
            }
            EXPECT_EQ(kx::FindControlOr(p, n, '"', '\\'), control) << n;
            EXPECT_EQ(kx::FindAnyOf(p, n, 'b', '"', '\\', '\x1f'), any) << n;
            EXPECT_EQ(kx::FindMaskedOrZero(p, n, 'b', 0x20), masked) << n;
            EXPECT_EQ(kx::FindMaskedOrZero(p, n, 'c', 0), exact) << n;
        }
    }
}

TEST(KitSimd, WidenAndNarrowKeepEveryUnit) {
    for (const char special : {'\x80', 'z'})
        for (const std::string& t : Texts('q', special)) {
            std::vector<char16_t> wide(t.size() + 1, u'?');
            const std::size_t widened = kx::WidenAsciiBlocks(Bytes(t), t.size(), wide.data());
            EXPECT_EQ(widened % 16, 0u);
            for (std::size_t i = 0; i < widened; ++i)
                ASSERT_EQ(wide[i], static_cast<unsigned char>(t[i]));
            // Where char is signed, '\x80' is widened to 0xFF80; the loop below cuts it back to
            // 0x0080.
            std::vector<char16_t> units(t.begin(), t.end());
            for (char16_t& u : units)
                u = static_cast<unsigned char>(u);
            std::vector<unsigned char> narrow(units.size() + 1);
            EXPECT_TRUE(kx::NarrowLatin1(units.data(), units.size(), narrow.data()));
            for (std::size_t i = 0; i < units.size(); ++i)
                ASSERT_EQ(narrow[i], units[i]);
            if (!units.empty()) {
                // U+0100 is the first unit past Latin-1. In the last place it falls to the tail of
                // the loop.
                units.back() = u'\u0100';
                EXPECT_FALSE(kx::NarrowLatin1(units.data(), units.size(), narrow.data()));
            }
        }
}

} // namespace

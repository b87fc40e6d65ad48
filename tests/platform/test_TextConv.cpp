/*
 * Holds the UTF-8, UTF-16 and Windows-1252 conversions to exact byte strings. One table of decode
 * cases feeds two parameterized tests, so the decoder and the classifier must give the same
 * verdict on an input. The encoder is checked by itself at the edges of its output lengths and on
 * broken surrogate pairs, then together with the decoder in a round trip. The remaining tests
 * cover a failed append and the single-byte code page. No test keeps state for another, so they
 * can run in any order.
 */
#include "platform/Exceptions.h"
#include "platform/TextConv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input and its verdict. The text is compared only where ok is true, so rejected rows leave it
// empty.
struct DecodeCase {
    const char* name;
    // A std::string, because an input may contain a zero byte.
    std::string bytes;
    bool ok;
    std::u16string text;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, DecodesOrRejects) {
    const DecodeCase& c = GetParam();
    if (c.ok) {
        EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text);
    } else {
        // Written out instead of using EXPECT_THROW because the message is compared too. FAIL()
        // returns from the test and throws nothing, so the handler below cannot swallow it.
        try {
            Utf8ToUtf16(c.bytes);
            FAIL() << "accepted malformed input";
        } catch (const EEncodingError& e) {
            EXPECT_STREQ(e.what(),
                         "No mapping for the Unicode character exists in the target multi-byte code page");
        }
    }
}

using namespace std::string_literals;

// The rows sit on both sides of a limit where they can: F4 8F BF BF is U+10FFFF and is accepted,
// F4 90 80 80 would be U+110000 and is not. ED A0 80 would give 0xD000 + 0x800 = D800, a
// surrogate. Names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decode,
    ::testing::Values(
        DecodeCase{"empty", "", true, u""},
        DecodeCase{"ascii", "Mozilla/5.0 long enough for the fast path", true,
                   u"Mozilla/5.0 long enough for the fast path"},
        DecodeCase{"two_byte", "\xC3\xA9", true, u"\u00E9"},
        DecodeCase{"three_byte", "\xE2\x82\xAC", true, u"\u20AC"},
        DecodeCase{"four_byte_pair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
        DecodeCase{"max_code_point", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
        DecodeCase{"bom_kept", "\xEF\xBB\xBFx", true, u"\uFEFFx"},
        DecodeCase{"zero_kept", "a\0b"s, true, std::u16string(u"a\0b", 3)},
        DecodeCase{"mixed_after_ascii_block", "abcdefgh\xC3\xA9ijklmnop", true,
                   u"abcdefgh\u00E9ijklmnop"},
        DecodeCase{"overlong_two", "\xC0\xAF", false, u""},
        DecodeCase{"overlong_c1", "\xC1\xBF", false, u""},
        DecodeCase{"overlong_three", "\xE0\x80\xAF", false, u""},
        DecodeCase{"overlong_four", "\xF0\x80\x80\xAF", false, u""},
        DecodeCase{"surrogate_d800", "\xED\xA0\x80", false, u""},
        DecodeCase{"surrogate_dfff", "\xED\xBF\xBF", false, u""},
        DecodeCase{"above_10ffff", "\xF4\x90\x80\x80", false, u""},
        DecodeCase{"lead_f5", "\xF5\x80\x80\x80", false, u""},
        DecodeCase{"lone_continuation", "a\x80", false, u""},
        DecodeCase{"cut_two", "\xC3", false, u""},
        DecodeCase{"cut_four", "ab\xF0\x9F\x98", false, u""},
        DecodeCase{"bad_continuation", "\xE2\x28\xA1", false, u""},
        DecodeCase{"ff_byte", "\xFF", false, u""}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_P(Utf8Decode, ClassifiesAlike) {
    const DecodeCase& c = GetParam();
    bool ascii = true;
    // The cast matters where char is signed: 0xC3 would be negative there and pass as less than
    // 0x80.
    for (char b : c.bytes)
        ascii = ascii && static_cast<unsigned char>(b) < 0x80;
    // Rejection is tested first, because "a\x80" is neither ASCII nor valid. Empty input leaves
    // ascii true and so expects Ascii.
    const TUtf8Kind expected = !c.ok ? TUtf8Kind::Invalid : ascii ? TUtf8Kind::Ascii : TUtf8Kind::NonAscii;
    EXPECT_EQ(ClassifyUtf8(c.bytes), expected);
}

// Lengths 0 to 39 with the odd byte at each offset put it at every place in a block and in the
// tail after one, whatever block size the classifier reads.
TEST(Utf8Classify, FindsANonAsciiByteAtEveryPosition) {
    for (std::size_t n = 0; n < 40; ++n) {
        std::string s(n, 'a');
        EXPECT_EQ(ClassifyUtf8(s), TUtf8Kind::Ascii) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string t = s;
            t[at] = '\x80';
            EXPECT_EQ(ClassifyUtf8(t), TUtf8Kind::Invalid) << n << " " << at;
            // The valid pair C3 A9 needs a second byte, so the last position is tried only with
            // the stray continuation byte above.
            if (at + 1 < n) {
                t[at] = '\xC3';
                t[at + 1] = '\xA9';
                EXPECT_EQ(ClassifyUtf8(t), TUtf8Kind::NonAscii) << n << " " << at;
            }
        }
    }
}

TEST(Utf8Encode, WritesStandardFormsAndReplacesUnpairedSurrogates) {
    EXPECT_EQ(Utf16ToUtf8(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(u"\uFEFF"), "\xEF\xBB\xBF"); // no mark added or removed
    const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xBD escape. The b after the lone surrogate must survive: only the surrogate is replaced.
    EXPECT_EQ(Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
    const char16_t lone_low[] = {0xDC00, 0};
    EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
    const char16_t high_at_end[] = {0xDBFF, 0};
    EXPECT_EQ(Utf16ToUtf8(high_at_end), "\xEF\xBF\xBD");
}

TEST(Utf8Encode, RoundTripsEveryBmpCharacterOutsideSurrogates) {
    std::u16string all;
    // The counter is wider than char16_t, which would wrap to 0 before reaching 0x10000. Leaving
    // out 2048 surrogates gives 63488 characters, U+0000 among them.
    for (char32_t c = 0; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all.push_back(static_cast<char16_t>(c));
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);
}

TEST(Utf8Encode, WritesTheFirstAndLastCodePointOfEachLength) {
    const struct {
        char32_t cp;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},    {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        char buffer[4];
        // The length comes from the returned end pointer, since the zero code point makes a
        // terminator useless. Four bytes hold the longest form.
        const char* const end = PutUtf8(buffer, c.cp);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(end - buffer)), c.bytes) << static_cast<unsigned>(c.cp);
    }
    // A pair and a lone surrogate through the caller's own form of the latter.
    const char16_t text[] = {0xD83D, 0xDE00, 0xDC00};
    // The index is advanced by the calls: the first takes the pair and moves it from 0 to 2, the
    // second takes the lone DC00 and moves it to 3. Together they write 4 + 1 bytes.
    std::size_t i = 0;
    char buffer[8];
    char* p = PutUtf8NonAscii(buffer, text, i, 3, PutUtf8Replacement);
    EXPECT_EQ(i, 2u);
    p = PutUtf8NonAscii(p, text, i, 3, [](char* q, char16_t) {
        *q++ = '?';
        return q;
    });
    EXPECT_EQ(i, 3u);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(p - buffer)), "\xF0\x9F\x98\x80?");
}

// The valid "xy" comes before the cut sequence, so a decoder that appended as it went would leave
// "keepxy".
TEST(Utf8Decode, FailureLeavesTheTargetUnchanged) {
    std::u16string out = u"keep";
    EXPECT_THROW(AppendUtf8AsUtf16(out, "xy\xC3"), EEncodingError);
    EXPECT_EQ(out, u"keep");
}

TEST(AnsiCodePage, MapsWindows1252AndReplacesTheRest) {
    EXPECT_EQ(Utf16ToAnsi(u"abc\u00E9\u20AC\u2122"), "abc\xE9\x80\x99");
    EXPECT_EQ(Utf16ToAnsi(u"\u0416"), "?");      // Cyrillic
    EXPECT_EQ(Utf16ToAnsi(u"\U0001F600"), "?");  // one character, one mark
    EXPECT_EQ(AnsiToUtf16("\xE9\x80\x9F"), u"\u00E9\u20AC\u0178");
    // All 256 byte values must come back, including those to which Windows-1252 assigns no
    // character, so decoding may not merge two bytes into one character.
    std::string every;
    for (int b = 0; b < 256; ++b)
        every.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(every)), every);
}

} // namespace

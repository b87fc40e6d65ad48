/*
 * Checks the binary format that TStreamHelper reads and writes, using in-memory streams. Write
 * cases run through a table and are compared byte for byte, while read cases start from
 * handwritten bytes or from a round trip and often check the stream position as well as the value.
 * Numbers are little-endian, and texts are UTF-8 behind a four-byte length that counts bytes, not
 * characters. The last tests cover string lists, including their update brackets, and who deletes
 * the stream.
 */
#include "Common/StreamHelper.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Bytes = std::vector<unsigned char>;

// The helper is given the address of a local stream, so this relies on the one-argument
// constructor leaving the stream undeleted.
Bytes Written(const std::function<void(TStreamHelper&)>& write) {
    TMemoryStream s;
    TStreamHelper h(&s);
    write(h);
    return s.Bytes();
}

struct WriteCase {
    const char* name;
    std::function<void(TStreamHelper&)> write;
    Bytes bytes;
};

class Encodings : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Encodings, WritesExactBytes) {
    EXPECT_EQ(Written(GetParam().write), GetParam().bytes);
}

// The name field becomes part of the test name, so it must be unique and limited to letters,
// digits and underscores. In the e_acute rows one character gives a length of 2, because U+00E9
// takes two bytes in UTF-8; the AnsiString row must produce the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Encodings,
    ::testing::Values(
        WriteCase{"empty_text", [](TStreamHelper& h) { h.WriteText(u""); }, {0, 0, 0, 0}},
        WriteCase{"e_acute", [](TStreamHelper& h) { h.WriteText(u"\u00E9"); }, {2, 0, 0, 0, 0xC3, 0xA9}},
        WriteCase{"ansi_e_acute", [](TStreamHelper& h) { h.WriteText(AnsiString("\xE9")); },
                  {2, 0, 0, 0, 0xC3, 0xA9}},
        WriteCase{"integer_minus_2", [](TStreamHelper& h) { h.WriteInteger(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        WriteCase{"word_4660", [](TStreamHelper& h) { h.WriteWord(4660); }, {0x34, 0x12}},
        WriteCase{"int64_1", [](TStreamHelper& h) { h.WriteInt64(1); }, {1, 0, 0, 0, 0, 0, 0, 0}},
        WriteCase{"double_1", [](TStreamHelper& h) { h.WriteDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        WriteCase{"bool_true", [](TStreamHelper& h) { h.WriteBoolean(true); }, {1}},
        WriteCase{"bool_false", [](TStreamHelper& h) { h.WriteBoolean(false); }, {0}},
        WriteCase{"byte", [](TStreamHelper& h) { h.WriteByte(0xAB); }, {0xAB}},
        WriteCase{"null_strings", [](TStreamHelper& h) { h.WriteStrings(nullptr); }, {0, 0, 0, 0}},
        WriteCase{"empty_strings",
                  [](TStreamHelper& h) {
                      TStringList l;
                      h.WriteStrings(&l);
                  },
                  {0, 0, 0, 0}},
        WriteCase{"strings_without_objects",
                  [](TStreamHelper& h) {
                      TStringList l;
                      // The attached object must leave no trace in the output: 2 entries, then
                      // length 1 with 'a', then length 0.
                      l.AddObject(u"a", &l);
                      l.Add(u"");
                      h.WriteStrings(&l);
                  },
                  {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(StreamHelperRead, ScalarsAndTexts) {
    TMemoryStream s(Bytes{0xFF, 0xFF,                         // word
                          0xFF, 0xFF, 0xFF, 0xFF,             // integer -1
                          0x02, 0x01,                         // booleans
                          0xFF, 0xFF, 0xFF, 0xFF,             // text count -1
                          0, 0, 0, 0,                         // empty text
                          6, 0, 0, 0, 0xEF, 0xBB, 0xBF, 'a', 0, 'b', // BOM and a zero byte kept
                          0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    TStreamHelper h(&s);
    EXPECT_EQ(h.ReadWord(), 65535);
    EXPECT_EQ(h.ReadInteger(), -1);
    // The byte is 2, so a nonzero value other than 1 reads as false.
    EXPECT_FALSE(h.ReadBoolean());
    EXPECT_TRUE(h.ReadBoolean());
    EXPECT_EQ(h.ReadText(), u"");
    // A length of -1 gives an empty text and consumes just its own four bytes: 2 + 4 + 2 + 4 = 12.
    EXPECT_EQ(s.Position(), 12);
    EXPECT_EQ(h.ReadText(), u"");
    EXPECT_EQ(s.Position(), 16);
    // The explicit length of 4 is needed because a plain literal would stop at the zero. The six
    // stored bytes decode to four units, as the BOM takes three bytes but one unit.
    EXPECT_EQ(h.ReadText(), std::u16string(u"\uFEFFa\0b", 4));
    EXPECT_EQ(h.ReadDouble(), 1.0);
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(StreamHelperRead, RoundTripsEveryType) {
    TMemoryStream s;
    TStreamHelper h(&s);
    h.WriteInt64(std::numeric_limits<std::int64_t>::min());
    h.WriteDouble(-0.0);
    h.WriteDouble(std::numeric_limits<double>::quiet_NaN());
    h.WriteText(u"\U0001F600 \u20AC");
    h.WriteText(AnsiString("caf\xE9 \x80"));
    // Reads and writes share the stream's single position, so it must be rewound before reading
    // back.
    s.SetPosition(0);
    EXPECT_EQ(h.ReadInt64(), std::numeric_limits<std::int64_t>::min());
    // -0.0 compares equal to 0.0, so only the sign bit shows that it survived; NaN likewise needs
    // isnan, as it never equals itself.
    EXPECT_TRUE(std::signbit(h.ReadDouble()));
    EXPECT_TRUE(std::isnan(h.ReadDouble()));
    EXPECT_EQ(h.ReadText(), u"\U0001F600 \u20AC");
    EXPECT_EQ(h.ReadAnsiText(), "caf\xE9 \x80");
}

// Reading past the end raises "Stream read error" and never allocates more
// than the bytes that remain.
TEST(StreamHelperRead, PastTheEndIsAReadError) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(TStreamHelper&)> read;
    };
    TStringList sink;
    const Case cases[] = {
        {"byte", {}, [](TStreamHelper& h) { h.ReadByte(); }},
        {"word", {1}, [](TStreamHelper& h) { h.ReadWord(); }},
        {"integer", {1, 2, 3}, [](TStreamHelper& h) { h.ReadInteger(); }},
        {"int64", {1, 2, 3, 4, 5, 6, 7}, [](TStreamHelper& h) { h.ReadInt64(); }},
        {"double", {0}, [](TStreamHelper& h) { h.ReadDouble(); }},
        {"text_short", {5, 0, 0, 0, 'a', 'b'}, [](TStreamHelper& h) { h.ReadText(); }},
        {"text_huge", {0xFF, 0xFF, 0xFF, 0x7F}, [](TStreamHelper& h) { h.ReadText(); }},
        {"strings_huge", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},
         [&sink](TStreamHelper& h) { h.ReadStrings(sink); }},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh stream, and a missing exception is recorded without ending the
        // loop, so the remaining cases still run.
        TMemoryStream s(c.bytes);
        TStreamHelper h(&s);
        try {
            c.read(h);
            ADD_FAILURE() << c.name << " read past the end";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Stream read error") << c.name;
        }
    }
    // The four bytes after the huge count would form one complete empty entry, yet nothing may be
    // added: the count has to be rejected against the remaining bytes before the first entry is
    // read. The capacity check shows that no space was reserved for 2147483647 entries.
    EXPECT_EQ(sink.Count(), 0);
    EXPECT_LT(sink.Capacity(), 16);
}

TEST(StreamHelperRead, InvalidUtf8ConsumesTheText) {
    // 0xC3 announces a two-byte sequence, but 0x28 cannot continue it. The position still ends at
    // 4 + 2 = 6, leaving 'z' as the next byte.
    TMemoryStream s(Bytes{2, 0, 0, 0, 0xC3, 0x28, 'z'});
    TStreamHelper h(&s);
    EXPECT_THROW(h.ReadText(), EEncodingError);
    EXPECT_EQ(s.Position(), 6);
}

TEST(StreamHelperStrings, AppendsAndBracketsUpdates) {
    struct Watch : TStringList {
        int opened = 0;
        // Counts only the opening of a bracket; closing is checked through UpdateCount returning
        // to 0.
        void SetUpdateState(bool updating) override { opened += updating ? 1 : 0; }
    };
    {
        Watch l;
        TMemoryStream s(Bytes{0, 0, 0, 0});
        TStreamHelper h(&s);
        EXPECT_EQ(h.ReadStrings(l), 0);
        EXPECT_EQ(l.opened, 0); // a count of 0 opens no bracket
    }
    {
        Watch l;
        l.Add(u"old");
        TMemoryStream s(Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0, 'y'});
        TStreamHelper h(&s);
        EXPECT_EQ(h.ReadStrings(l), 2);
        EXPECT_EQ(l.Text(), u"old\r\nx\r\ny\r\n");
        // One bracket spans both entries rather than one per entry.
        EXPECT_EQ(l.opened, 1);
        EXPECT_EQ(l.UpdateCount(), 0);
    }
    {
        Watch l;
        TMemoryStream s(Bytes{0xFE, 0xFF, 0xFF, 0xFF, 'q'});
        TStreamHelper h(&s);
        EXPECT_EQ(h.ReadStrings(l), -2); // negative: bracket only, nothing read
        EXPECT_EQ(l.opened, 1);
        EXPECT_EQ(s.Position(), 4);
    }
    {
        TStringList l;
        l.SetSorted(true);
        l.SetDuplicates(dupIgnore);
        TMemoryStream s(Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0, 'x'});
        TStreamHelper h(&s);
        // The result is the count stored in the stream, not the number of entries added: the
        // second 'x' is dropped as a duplicate, leaving 1.
        EXPECT_EQ(h.ReadStrings(l), 2);
        EXPECT_EQ(l.Count(), 1);
    }
    {
        Watch l;
        TMemoryStream s(Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0, 0xFF});
        TStreamHelper h(&s);
        EXPECT_THROW(h.ReadStrings(l), EEncodingError);
        EXPECT_EQ(l.Count(), 1); // entries so far stay; the bracket is closed
        EXPECT_EQ(l.UpdateCount(), 0);
    }
}

TEST(StreamHelperOwnership, FreeStreamDecidesAtDestruction) {
    // The destructor reports through a reference to a flag outside the object, so the flag can
    // still be read after the stream is deleted.
    struct Tracked : TMemoryStream {
        explicit Tracked(bool& gone) : gone_(gone) {}
        ~Tracked() override { gone_ = true; }
        bool& gone_;
    };
    bool gone = false;
    auto* s = new Tracked(gone);
    {
        TStreamHelper h(s, false);
        h.WriteInteger(7);
    }
    EXPECT_FALSE(gone);
    EXPECT_EQ(s->Position(), 4); // usable, where the helper left it
    {
        TStreamHelper h(s, false);
        // The setter overrides the constructor argument, since the flag counts when the helper is
        // destroyed. From the end of this block s is dangling.
        h.SetFreeStream(true);
    }
    EXPECT_TRUE(gone);

    bool gone2 = false;
    auto* s2 = new Tracked(gone2);
    {
        TStreamHelper h(s2, true);
        h.SetFreeStream(false);
    }
    EXPECT_FALSE(gone2);
    // The helper gave up ownership, so the test must delete the stream itself.
    delete s2;
}

} // namespace

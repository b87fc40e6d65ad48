/*
 * Checks the bytes TOutput writes for texts, JSON strings, CSV fields and numbers, and that a
 * failed write is reported. Written runs a callable on a TOutput over a memory stream, flushes it
 * and returns the bytes, which the tests compare with literals or with a text built alongside.
 * Long texts and a small buffer reach the places where a text is split.
 */
#include "tools/kxlog/Output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Collects what a TOutput writes, through a memory stream.
class Captured {
public:
    Captured() : mFile(::open_memstream(&mData, &mSize)) {}
    ~Captured() {
        // The stream may still write to the buffer while it closes, so the buffer is freed after
        // it.
        std::fclose(mFile);
        std::free(mData);
    }
    std::FILE* File() const { return mFile; }
    std::string Text() const {
        // open_memstream brings mData and mSize up to date only on a flush or close.
        std::fflush(mFile);
        return std::string(mData, mSize);
    }

private:
    // Both must stay declared before mFile: members are set up in this order, and the initial
    // values would otherwise overwrite what open_memstream stored.
    char* mData = nullptr;
    std::size_t mSize = 0;
    std::FILE* mFile;
};

template <typename Write>
std::string Written(Write write, std::size_t bufferSize = 4096) {
    Captured c;
    {
        TOutput out(c.File(), bufferSize);
        write(out);
        out.Flush();
    }
    return c.Text();
}

struct TextCase {
    std::u16string in;
    std::string plain;
    std::string json;
    std::string csv;
};

TEST(Output, EncodesTextJsonAndCsv) {
    // In these cases a CSV field is quoted only if it holds a comma, a quote, CR or LF, and its
    // quotes are doubled: a lone quote becomes four. Tabs and backslashes are escaped in JSON but
    // left alone in CSV.
    const TextCase cases[] = {
        {u"", "", "\"\"", ""},
        {u"plain", "plain", "\"plain\"", "plain"},
        {u"a,b", "a,b", "\"a,b\"", "\"a,b\""},
        {u"say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \"\"hi\"\"\""},
        {u"\"", "\"", "\"\\\"\"", "\"\"\"\""},
        {u"x\r\ny", "x\r\ny", "\"x\\r\\ny\"", "\"x\r\ny\""},
        {u"lf\n", "lf\n", "\"lf\\n\"", "\"lf\n\""},
        {u"tab\tback\\slash", "tab\tback\\slash", "\"tab\\tback\\\\slash\"", "tab\tback\\slash"},
        {std::u16string(u"\0\x1f", 2), std::string("\0\x1f", 2), "\"\\u0000\\u001f\"", std::string("\0\x1f", 2)},
        {u"caf\u00e9 \u20ac \U0001F600", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Unpaired surrogates: U+FFFD in plain text, an exact escape in JSON.
        {u"a\xd800z", "a\xef\xbf\xbdz", "\"a\\ud800z\"", "a\xef\xbf\xbdz"},
        {u"\xdc00", "\xef\xbf\xbd", "\"\\udc00\"", "\xef\xbf\xbd"},
        {u"end\xd83d", "end\xef\xbf\xbd", "\"end\\ud83d\"", "end\xef\xbf\xbd"},
        {u"\u00ff\u0080 latin", "\xc3\xbf\xc2\x80 latin", "\"\xc3\xbf\xc2\x80 latin\"", "\xc3\xbf\xc2\x80 latin"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Written([&](TOutput& o) { o.PutText(c.in); }), c.plain) << c.plain;
        EXPECT_EQ(Written([&](TOutput& o) { o.PutJsonString(c.in); }), c.json) << c.plain;
        TTextPool pool; // stores one byte per unit when it can, two otherwise
        const TPooledText pooled = pool.Store(c.in);
        EXPECT_EQ(Written([&](TOutput& o) { o.PutJsonString(pooled); }), c.json) << c.plain;
        EXPECT_EQ(Written([&](TOutput& o) { o.PutCsvField(c.in); }), c.csv) << c.plain;
    }
}

TEST(Output, KeepsSurrogatePairsWholeAcrossPieces) {
    // Long texts are encoded in pieces; a pair must not be cut between two.
    for (std::size_t prefix : {8191u, 8192u, 16383u, 16384u, 40000u}) {
        // With 8191 letters the pair takes units 8191 and 8192, so a cut after every 8192 units
        // would part it; 16383 does the same for the second cut.
        std::u16string text(prefix, u'a');
        text += u"\U0001F600";
        text += u"z";
        std::string expected(prefix, 'a');
        expected += "\xf0\x9f\x98\x80z";
        EXPECT_EQ(Written([&](TOutput& o) { o.PutText(text); }, 4096), expected) << prefix;
        EXPECT_EQ(Written([&](TOutput& o) { o.PutJsonString(text); }, 4096), "\"" + expected + "\"") << prefix;
        TTextPool pool;
        const TPooledText pooled = pool.Store(text);
        EXPECT_EQ(Written([&](TOutput& o) { o.PutJsonString(pooled); }, 4096), "\"" + expected + "\"") << prefix;
    }
}

TEST(Output, NumbersAreShortestAndExact) {
    // JSON has no NaN or infinity, so these become strings. Zero keeps its sign, and
    // 45356.604166666664 needs all its 17 digits to read back as the same double.
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {45356.604166666664, "45356.604166666664"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
        {std::numeric_limits<double>::infinity(), "\"Infinity\""},
        {-std::numeric_limits<double>::infinity(), "\"-Infinity\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Written([&](TOutput& o) { o.PutJsonDouble(c.value); }), c.text);
    EXPECT_EQ(Written([](TOutput& o) {
                  o.PutInt(-2147483648LL);
                  o.Put(' ');
                  o.PutInt(9223372036854775807LL);
              }),
              "-2147483648 9223372036854775807");
}

TEST(Output, LargeWritesPassThroughASmallBuffer) {
    // The text is over 24 times the buffer; the mark after it shows that order is kept.
    const std::string big(100000, 'x');
    const std::string written = Written(
        [&](TOutput& o) {
            o.Put(big);
            o.Put('!');
        },
        4096);
    EXPECT_EQ(written, big + "!");
}

TEST(Output, FailedWriteIsReported) {
    // Linux lets /dev/full be opened but fails writes to it as if the disk were full.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    {
        TOutput out(full, 4096);
        // Seen at the latest by Flush; here the buffer fills up first.
        EXPECT_THROW(
            {
                out.Put(std::string(10000, 'x'));
                out.Flush();
            },
            EOutputError);
        // The failure lasts: a later byte is accepted, but the next Flush throws again.
        out.Put('x');
        EXPECT_THROW(out.Flush(), EOutputError);
    }
    std::fclose(full);
}

} // namespace

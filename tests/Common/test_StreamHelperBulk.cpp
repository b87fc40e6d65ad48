// TStreamHelper: whole-stream reads and copies, lines, raw writes, the text
// search and the reads and writes of the common library's two list classes.
#include "Common/StreamHelper.h"
#include "Common/StrLists.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps zero bytes when it is given a std::string, whose length travels with it. A bare literal is
// measured up to its first zero, so the cases with embedded zeros build std::string(text, length)
// first.
Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The message of the error f raises, prefixed with the kind of error:
// "general: " for the plain Exception type, "read: ", "write: ", "encoding: ",
// "create: ", "list: " for the specific ones; "none" when nothing is raised.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        // The first matching handler wins, so the specific kinds must stay above the handler for
        // Exception. An error that matches no handler leaves this function and fails the running
        // test.
        f();
    } catch (const EReadError& e) {
        return std::string("read: ") + e.what();
    } catch (const EWriteError& e) {
        return std::string("write: ") + e.what();
    } catch (const EFCreateError& e) {
        return std::string("create: ") + e.what();
    } catch (const EEncodingError& e) {
        return std::string("encoding: ") + e.what();
    } catch (const EStringListError& e) {
        return std::string("list: ") + e.what();
    } catch (const Exception& e) {
        // A handler for Exception also catches types derived from it. Comparing the dynamic type
        // keeps "general: " for exactly Exception; a derived type without its own handler comes
        // out as "other: ", so a changed error class is noticed.
        if (typeid(e) == typeid(Exception))
            return std::string("general: ") + e.what();
        return std::string("other: ") + e.what();
    }
    return "none";
}

// The complete ErrorOf result for bytes that do not decode, so one comparison checks both the kind
// of error and its message.
const std::string kNoMapping = std::string("encoding: ") + kNoMappingError;

// A memory stream that records every Read as (position, count).
class TRecordingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int32_t Read(void* buffer, std::int32_t count) override {
        // The position must be taken before the base class reads, because that read moves it. The
        // count stored is the one asked for, which near the end of the data can be more than what
        // is delivered.
        reads.emplace_back(Position(), count);
        return TMemoryStream::Read(buffer, count);
    }
    // Kept in call order; tests compare the whole sequence, or check that it is empty to prove
    // that an operation failed before its first read.
    std::vector<std::pair<std::int64_t, std::int32_t>> reads;
};

// A source that delivers one byte fewer than it is asked for.
class TShortReadStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int32_t Read(void* buffer, std::int32_t count) override {
        // A request for 3 bytes becomes one for 2, and the smaller count is returned to the
        // caller. A request for 1 is passed on unchanged, so single-byte reads still make
        // progress.
        return TMemoryStream::Read(buffer, count > 1 ? count - 1 : count);
    }
};

// A destination that takes one byte fewer than it is given.
class TShortWriteStream : public TMemoryStream {
public:
    std::int32_t Write(const void* buffer, std::int32_t count) override {
        // The mirror of the short read: of 3 bytes given, 2 are stored and 2 is returned. A caller
        // that ignores the returned count would lose the last byte unnoticed.
        return TMemoryStream::Write(buffer, count > 1 ? count - 1 : count);
    }
};

// A stream of 3 GiB that holds nothing: only its size and position work.
class THugeStream : public TStream {
public:
    std::int32_t Read(void*, std::int32_t) override {
        // Counted so that a test can show that no read was even tried; the 0 returned would
        // otherwise look like the end of the data.
        ++readCalls;
        return 0;
    }
    std::int32_t Write(const void*, std::int32_t count) override { return count; }
    // Seeking really moves pos, so code that rewinds and then forgets to restore the position is
    // caught by comparing pos afterwards.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        if (origin == TSeekOrigin::soBeginning)
            pos = offset;
        else if (origin == TSeekOrigin::soCurrent)
            pos += offset;
        else
            pos = Size() + offset;
        return pos;
    }
    // 3 << 30 is 3221225472, above the largest signed 32-bit value 2147483647, so the size cannot
    // be passed as the count of a single Read. The LL suffix makes the shift happen in 64 bits.
    std::int64_t Size() override { return 3LL << 30; }
    void SetSize(std::int64_t) override {}
    std::int64_t pos = 0;
    int readCalls = 0;
};

// Restores MaxReadLineLength when a test ends.
struct MaxLineGuard {
    // MaxReadLineLength is a global that outlives a test. The old value is saved before the new
    // one is set, and member initialisation guarantees that order.
    explicit MaxLineGuard(std::int32_t value) : saved(MaxReadLineLength) { MaxReadLineLength = value; }
    // Runs also when a failed ASSERT returns early or an exception passes through, so later tests
    // do not inherit a small limit.
    ~MaxLineGuard() { MaxReadLineLength = saved; }
    // A copy would restore the saved value a second time, at the end of its own scope and possibly
    // while the first guard is still meant to be in force.
    MaxLineGuard(const MaxLineGuard&) = delete;
    MaxLineGuard& operator=(const MaxLineGuard&) = delete;
    std::int32_t saved;
};

// ======================================================================
// ReadLine
// ======================================================================

struct LineCase {
    const char* name;
    std::string bytes;
    // May be empty, as for the empty stream; then the very first call is already the read past the
    // end.
    std::vector<std::u16string> lines;    // returned one after the other
    // Counts bytes, including the CR LF that the returned line leaves out: "a\nb\r\n" gives a line
    // of 3 characters and the position 5.
    std::vector<std::int64_t> positions; // the position after each
};

class ReadLineEnds : public ::testing::TestWithParam<LineCase> {};

// Only CR LF ends a line; the end of the data ends the last line; after the
// last line a further call is a read past the end and consumes nothing.
TEST_P(ReadLineEnds, SplitsOnCrLfOnly) {
    const LineCase& c = GetParam();
    TMemoryStream s(B(c.bytes));
    TStreamHelper h(&s);
    // The loop indexes both lists with one counter, so unequal lengths in a table row must stop
    // the test here.
    ASSERT_EQ(c.lines.size(), c.positions.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(h.ReadLine(), c.lines[i]) << "line " << i;
        EXPECT_EQ(s.Position(), c.positions[i]) << "line " << i;
    }
    EXPECT_EQ(ErrorOf([&] { h.ReadLine(); }), "read: Stream read error");
    EXPECT_EQ(s.Position(), s.Size());
}

// In "lone_cr_stays" the bytes are a CR b CR CR LF c. The first two CRs are not followed by LF and
// stay in the text, the third belongs to the line end, so the line has 4 characters and the
// position is 6. In "utf8" the first line takes 1 + 2 + 2 bytes to reach 5, and the 3-byte euro
// sign ends at 8. The literal in "bom_and_zero_kept" is split after \xBF because a following 'a'
// would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadLineEnds,
    ::testing::Values(
        LineCase{"crlf_only", "\r\n", {u""}, {2}},
        LineCase{"lone_cr_stays", "a\rb\r\r\nc", {u"a\rb\r", u"c"}, {6, 7}},
        LineCase{"lone_lf_stays", "a\nb\r\n", {u"a\nb"}, {5}},
        LineCase{"lf_cr_is_no_end", "a\n\rb\r\n", {u"a\n\rb"}, {6}},
        LineCase{"cr_before_crlf", "\r\r\n\r\n", {u"\r", u""}, {3, 5}},
        LineCase{"end_ends_the_line", "abc", {u"abc"}, {3}},
        LineCase{"cr_at_the_end_stays", "x\r\nab\r", {u"x", u"ab\r"}, {3, 6}},
        LineCase{"lf_alone_at_the_end", "x\r\n\n", {u"x", u"\n"}, {3, 4}},
        LineCase{"utf8", "h\xC3\xA9\r\n\xE2\x82\xAC", {u"h\u00E9", u"\u20AC"}, {5, 8}},
        LineCase{"bom_and_zero_kept", std::string("\xEF\xBB\xBF" "a\0b\r\n", 8),
                 {std::u16string(u"\uFEFFa\0b", 4)}, {8}},
        LineCase{"empty_stream", "", {}, {}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(ReadLine, ReadsOneBytePerCallAndStopsAfterTheLf) {
    TRecordingStream s(B("ab\r\ncd"));
    TStreamHelper h(&s);
    EXPECT_EQ(h.ReadLine(), u"ab");
    // One read each for 'a', 'b', CR and LF. Reading ahead in larger pieces would be faster, but
    // it would leave the stream beyond the line and break callers that mix ReadLine with other
    // reads.
    ASSERT_EQ(s.reads.size(), 4u);
    for (std::size_t i = 0; i < s.reads.size(); ++i) {
        EXPECT_EQ(s.reads[i].first, static_cast<std::int64_t>(i));
        EXPECT_EQ(s.reads[i].second, 1);
    }
    EXPECT_EQ(h.ReadByte(), 'c'); // a shared position: the rest is untouched
}

TEST(ReadLine, BytesThatDoNotDecodeAreConsumed) {
    // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue it. Decoding happens only
    // once the whole line including CR LF has been read, which is why the position is 4 after the
    // error and the next call starts cleanly at 'z'.
    TMemoryStream s(B("\xC3\x28\r\nz"));
    TStreamHelper h(&s);
    EXPECT_EQ(ErrorOf([&] { h.ReadLine(); }), kNoMapping);
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(h.ReadLine(), u"z");
}

TEST(ReadLine, DefaultLimit) {
    // Reads the global without a guard, so it also depends on every test that changes the limit
    // putting it back.
    EXPECT_EQ(MaxReadLineLength, 32768);
}

struct LimitCase {
    const char* name;
    std::int32_t max;
    // Counted in bytes, not characters; the table uses only 'x', for which the two are equal.
    std::size_t lineBytes; // without the CR LF
    bool crlf;             // false: the data ends after the line
    bool accepted;
    std::int64_t position; // afterwards, also after a failure
};

class ReadLineLimit : public ::testing::TestWithParam<LimitCase> {};

// The limit is tested before each byte is kept: a line of max bytes is
// returned; a longer one fails when the byte after its (max + 1)th arrives,
// which is consumed. At the end of the data a line longer than max fails too.
TEST_P(ReadLineLimit, AcceptsUpToMaxBytes) {
    const LimitCase& c = GetParam();
    // Set before the helper is used and restored when the test ends, whether the line is accepted
    // or not.
    MaxLineGuard guard(c.max);
    std::string bytes(c.lineBytes, 'x');
    // The text after the line end must stay unread; a reader that ran on would show a larger
    // position.
    if (c.crlf)
        bytes += "\r\nnext";
    TMemoryStream s(B(bytes));
    TStreamHelper h(&s);
    if (c.accepted) {
        EXPECT_EQ(h.ReadLine(), std::u16string(c.lineBytes, u'x'));
    } else {
        EXPECT_EQ(ErrorOf([&] { h.ReadLine(); }), "general: Max ReadLine length exceeded.");
    }
    // With a limit of 3, a 3-byte line and a 4-byte line both end at 5, for different reasons: the
    // first has consumed 3 bytes and CR LF, the second has consumed 4 bytes and the CR on whose
    // arrival the length 4 is found to exceed 3. A 40000-byte line therefore stops at 32770 just
    // as one of 32769 bytes does.
    EXPECT_EQ(s.Position(), c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadLineLimit,
    ::testing::Values(LimitCase{"default_exact", 32768, 32768, true, true, 32770},
                      LimitCase{"default_one_over", 32768, 32769, true, false, 32770},
                      LimitCase{"default_far_over", 32768, 40000, true, false, 32770},
                      LimitCase{"default_exact_at_end", 32768, 32768, false, true, 32768},
                      LimitCase{"default_one_over_at_end", 32768, 32769, false, false, 32769},
                      LimitCase{"three_exact", 3, 3, true, true, 5},
                      LimitCase{"three_one_over", 3, 4, true, false, 5},
                      LimitCase{"zero_empty_line", 0, 0, true, true, 2},
                      LimitCase{"zero_one_byte", 0, 1, true, false, 2}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(ReadLine, LimitIsReadAfreshForEveryByte) {
    TMemoryStream s(B("abcdef\r\n"));
    TStreamHelper h(&s);
    MaxLineGuard guard(2);
    EXPECT_EQ(ErrorOf([&] { h.ReadLine(); }), "general: Max ReadLine length exceeded.");
    // With the limit 2, 'a', 'b' and 'c' are kept, and the arrival of 'd' finds 3 bytes held. All
    // four are consumed and lost to the caller.
    EXPECT_EQ(s.Position(), 4);
    // The same helper object continues with the new limit, so the value must not be cached when
    // the helper is constructed. Only "ef" is left of the line.
    MaxReadLineLength = 100;
    EXPECT_EQ(h.ReadLine(), u"ef");
}

// ======================================================================
// Write, WriteLine, WriteBuffer
// ======================================================================

struct WriteCase {
    const char* name;
    // Wraps a single call, so that Write, WriteLine and WriteBuffer can share one test body.
    std::function<void(TStreamHelper&)> write;
    Bytes bytes;
};

class RawWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RawWrites, WriteExactBytes) {
    TMemoryStream s;
    TStreamHelper h(&s);
    GetParam().write(h);
    // Compares the complete content, so a length prefix, a byte order mark or an extra byte would
    // fail the row.
    EXPECT_EQ(s.Bytes(), GetParam().bytes);
    EXPECT_EQ(s.Position(), s.Size());
}

// Has static storage, so the lambdas in the table can use it without capturing it.
const Bytes kFive{1, 2, 3, 4, 5};

// A size of 0 or less means the whole array, and a size above the array's length is cut to that
// length: 2 of 5 gives {1, 2}, while 6 and 1 << 30 both give all five. The unpaired surrogate
// 0xD800 has no UTF-8 form and is written as EF BF BD, the replacement character U+FFFD, instead
// of raising an error.
INSTANTIATE_TEST_SUITE_P(
    Table, RawWrites,
    ::testing::Values(
        WriteCase{"write_empty", [](TStreamHelper& h) { h.Write(u""); }, {}},
        WriteCase{"write_no_count_no_mark", [](TStreamHelper& h) { h.Write(u"\u00E9a"); }, {0xC3, 0xA9, 'a'}},
        WriteCase{"write_unpaired_surrogate", [](TStreamHelper& h) { h.Write(u"\xD800"); },
                  {0xEF, 0xBF, 0xBD}},
        WriteCase{"writeline_empty", [](TStreamHelper& h) { h.WriteLine(u""); }, {13, 10}},
        WriteCase{"writeline_text", [](TStreamHelper& h) { h.WriteLine(u"ab"); }, {'a', 'b', 13, 10}},
        WriteCase{"buffer_size_0_whole", [](TStreamHelper& h) { h.WriteBuffer(kFive, 0); }, kFive},
        WriteCase{"buffer_negative_whole", [](TStreamHelper& h) { h.WriteBuffer(kFive, -7); }, kFive},
        WriteCase{"buffer_first_2", [](TStreamHelper& h) { h.WriteBuffer(kFive, 2); }, {1, 2}},
        WriteCase{"buffer_exact", [](TStreamHelper& h) { h.WriteBuffer(kFive, 5); }, kFive},
        // Beyond the array: what the array holds, nothing read past its end.
        WriteCase{"buffer_beyond_array", [](TStreamHelper& h) { h.WriteBuffer(kFive, 6); }, kFive},
        WriteCase{"buffer_far_beyond_array", [](TStreamHelper& h) { h.WriteBuffer(kFive, 1 << 30); }, kFive},
        WriteCase{"buffer_empty_array", [](TStreamHelper& h) { h.WriteBuffer(Bytes{}, 3); }, {}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(RawWrites, WriteAtThePositionAndLeaveItAfterTheBytes) {
    TMemoryStream s(B("0123456789"));
    s.SetPosition(2);
    TStreamHelper h(&s);
    h.WriteLine(u"ab");
    EXPECT_EQ(s.Position(), 6);
    h.Write(u"\u00E9");
    EXPECT_EQ(s.Position(), 8);
    h.WriteBuffer(Bytes{'X', 'Y', 'Z'}, 0);
    EXPECT_EQ(s.Position(), 11);
    EXPECT_EQ(s.Bytes(), B("01ab\r\n\xC3\xA9XYZ"));
}

// ======================================================================
// AsString
// ======================================================================

TEST(AsString, WholeStreamFromOffsetZeroPositionRestored) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t position;
        std::u16string text;
    };
    // The start positions include the middle and the end, because the text must not depend on
    // where the stream stands. In "utf8", 3 + 4 bytes become three UTF-16 units, since the second
    // character needs a surrogate pair.
    const Case cases[] = {
        {"empty", "", 0, u""},
        {"positioned_inside", "hi", 1, u"hi"},
        {"positioned_at_end", "hi", 2, u"hi"},
        {"bom_and_zero_kept", std::string("\xEF\xBB\xBF" "a\0", 5), 4, std::u16string(u"\uFEFFa\0", 3)},
        {"utf8", "\xE2\x82\xAC\xF0\x9F\x98\x80", 3, u"\u20AC\U0001F600"},
    };
    for (const Case& c : cases) {
        TMemoryStream s(B(c.bytes));
        s.SetPosition(c.position);
        TStreamHelper h(&s);
        EXPECT_EQ(h.AsString(), c.text) << c.name;
        // The whole stream is read from offset 0, so an equal position here means that it was put
        // back after a successful call.
        EXPECT_EQ(s.Position(), c.position) << c.name;
    }
}

TEST(AsString, UndecodableBytesLeaveThePositionAtTheEnd) {
    TMemoryStream s(B("ab\xFF" "cd"));
    s.SetPosition(1);
    TStreamHelper h(&s);
    EXPECT_EQ(ErrorOf([&] { (void)h.AsString(); }), kNoMapping);
    // The five bytes are read before decoding fails, and the position is not put back from 5 to 1.
    // A caller that goes on after this error must set the position itself; FindString behaves
    // differently and restores it.
    EXPECT_EQ(s.Position(), 5);
}

// Beyond one 32-bit read: refused before anything is read or allocated.
TEST(WholeStream, LargerThanOneReadIsRefused) {
    THugeStream s;
    // Any value other than 0 would do; it shows that the refusal comes without a lasting rewind.
    s.pos = 17;
    TStreamHelper h(&s);
    EXPECT_EQ(ErrorOf([&] { (void)h.AsString(); }), "read: Stream read error");
    // One byte is enough as a target only because the call must fail before it copies anything.
    unsigned char one = 0;
    EXPECT_EQ(ErrorOf([&] { h.CopyToBuffer(&one); }), "read: Stream read error");
    EXPECT_EQ(s.readCalls, 0);
    EXPECT_EQ(s.pos, 17);
}

// ======================================================================
// CopyTo, CopyToBuffer
// ======================================================================

Bytes Counting(std::size_t n) {
    // The values start at 1 and rise with the offset, so a shifted copy is visible, and with the
    // short lengths used here none equals the 0xAA that marks untouched target bytes.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i + 1);
    return b;
}

TEST(CopyTo, ArrayTooSmallFailsAndReadsNothing) {
    TRecordingStream s(Counting(20));
    // A position of 5 leaves only 15 bytes ahead, yet the size test uses the full 20, because
    // CopyTo copies the whole stream.
    s.SetPosition(5);
    TStreamHelper h(&s);
    Bytes small(10, 0xAA);
    EXPECT_EQ(ErrorOf([&] { h.CopyTo(small); }),
              "general: aBytes is not large enough to hold stream (10, 20).");
    // The fill value shows that the target is left alone entirely, not filled as far as it would
    // go.
    EXPECT_EQ(small, Bytes(10, 0xAA));
    unsigned char raw[10] = {};
    EXPECT_EQ(ErrorOf([&] { h.CopyTo(raw, 10); }),
              "general: aBytes is not large enough to hold stream (10, 20).");
    // The nearest failing size: 19 is refused for 20 bytes. The first number in the message is the
    // target's size and the second the stream's.
    EXPECT_EQ(ErrorOf([&] { h.CopyTo(raw, 19); }),
              "general: aBytes is not large enough to hold stream (19, 20).");
    EXPECT_TRUE(s.reads.empty());
    EXPECT_EQ(s.Position(), 5);
}

TEST(CopyTo, NegativeSizeAgainstAnEmptyStream) {
    TMemoryStream s;
    TStreamHelper h(&s);
    // The sizes are compared as signed numbers: -1 is less than 0, so even an empty stream is
    // refused. A size of 0 does hold 0 bytes, and then a null target is accepted.
    EXPECT_EQ(ErrorOf([&] { h.CopyTo(nullptr, -1); }),
              "general: aBytes is not large enough to hold stream (-1, 0).");
    EXPECT_EQ(ErrorOf([&] { h.CopyTo(nullptr, 0); }), "none");
}

TEST(CopyTo, CopiesTheWholeStreamAndRestoresThePosition) {
    const Bytes content = Counting(20);
    struct Case {
        const char* name;
        std::size_t capacity;
    };
    for (const Case c : {Case{"equal", 20}, Case{"larger", 25}}) {
        // Runs each capacity through both overloads, the array and the pointer with a size, which
        // must agree.
        for (const bool raw : {false, true}) {
            TMemoryStream s(content);
            s.SetPosition(7);
            TStreamHelper h(&s);
            Bytes out(c.capacity, 0xAA);
            if (raw)
                h.CopyTo(out.data(), static_cast<std::int32_t>(out.size()));
            else
                h.CopyTo(out);
            Bytes expected = content;
            // For capacity 25 the last five bytes must still be 0xAA: a target that is larger is
            // neither cleared nor resized to fit.
            expected.resize(c.capacity, 0xAA); // elements beyond keep their values
            EXPECT_EQ(out, expected) << c.name << (raw ? " raw" : " array");
            EXPECT_EQ(s.Position(), 7) << c.name;
        }
    }
}

TEST(CopyToBuffer, CopiesWithoutASizeTest) {
    TMemoryStream s(Counting(6));
    s.SetPosition(6);
    TStreamHelper h(&s);
    // The pointer overload is told no size, so the caller must provide room for the whole stream.
    // The two spare bytes reveal a copy that runs past the 6 it should make.
    Bytes out(8, 0xAA);
    h.CopyToBuffer(out.data());
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 0xAA, 0xAA}));
    EXPECT_EQ(s.Position(), 6);
}

// ======================================================================
// CopyFrom
// ======================================================================

TEST(CopyFrom, AbsentSourceCopiesNothing) {
    TMemoryStream s(B("ab"));
    s.SetPosition(1);
    TStreamHelper h(&s);
    // The null source is refused before the count is looked at, even though a count of 0 selects
    // the whole source for a real one.
    EXPECT_EQ(ErrorOf([&] { h.CopyFrom(nullptr, 0); }), "general: Source stream is not defined.");
    EXPECT_EQ(s.Bytes(), B("ab"));
    EXPECT_EQ(s.Position(), 1);
}

TEST(CopyFrom, CountRules) {
    struct Case {
        const char* name;
        // Matters only for a positive count; with a count of 0 or less the source is rewound and
        // copied from offset 0.
        std::int64_t sourcePosition;
        std::int64_t count;
        std::int64_t copied;
        // Rows may stop after the copied bytes; the loop adds what is left of the old destination.
        std::string result;            // the destination afterwards
        std::int64_t sourcePositionAfter;
    };
    // A count of 3 from position 1 copies B, C, D and leaves the source at 4. A count of 0 with
    // the source at its end still copies all 5 bytes. The source position is not restored
    // afterwards, unlike with CopyTo.
    const Case cases[] = {
        {"zero_whole_source_from_its_end", 5, 0, 5, "xxABCDE", 5},
        {"negative_whole_source", 2, -1, 5, "xxABCDE", 5},
        {"count_from_source_position", 1, 3, 3, "xxBCD", 4},
        {"count_to_the_end", 3, 2, 2, "xxDEyy", 5},
    };
    for (const Case& c : cases) {
        TMemoryStream dest(B("xxyyyy"));
        dest.SetPosition(2);
        TMemoryStream src(B("ABCDE"));
        src.SetPosition(c.sourcePosition);
        TStreamHelper h(&dest);
        EXPECT_EQ(h.CopyFrom(&src, c.count), c.copied) << c.name;
        // Written at the destination's position; "yyyy" beyond stays.
        std::string expected = c.result;
        // "xxBCD" has 5 characters, so the sixth comes from the old content and makes "xxBCDy".
        // "xxABCDE" is longer than the old destination and stays as it is.
        if (expected.size() < 6)
            expected += std::string("xxyyyy").substr(expected.size());
        EXPECT_EQ(dest.Bytes(), B(expected)) << c.name;
        EXPECT_EQ(dest.Position(), 2 + c.copied) << c.name;
        EXPECT_EQ(src.Position(), c.sourcePositionAfter) << c.name;
    }
}

TEST(CopyFrom, ShortSourceAndShortDestination) {
    {
        TMemoryStream dest;
        TMemoryStream src(B("abc"));
        TStreamHelper h(&dest);
        // An explicit count is a demand: 4 bytes from a source of 3 raise an error instead of
        // returning 3.
        EXPECT_EQ(ErrorOf([&] { h.CopyFrom(&src, 4); }), "read: Stream read error");
    }
    {
        TShortWriteStream dest;
        TMemoryStream src(B("abc"));
        TStreamHelper h(&dest);
        // The destination accepts 2 of the 3 bytes, and the missing one must surface as an error
        // rather than as a smaller result.
        EXPECT_EQ(ErrorOf([&] { h.CopyFrom(&src, 0); }), "write: Stream write error");
    }
}

// ======================================================================
// StreamToFile, CopyToFile
// ======================================================================

class ToFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "kx_sh_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the string itself, so the path may be taken from
        // templ only after this call. It gives each test its own directory. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code reports through ec instead of throwing, so a cleanup
        // problem does not turn into a test failure.
        std::filesystem::remove_all(dir, ec);
    }
    // Opened as binary so that no byte is translated. A file that cannot be opened also yields an
    // empty string, so a test that expects no content must check separately that the file exists.
    static std::string Contents(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::u16string U16(const std::filesystem::path& p) { return Utf8ToUtf16(p.string()); }

    std::filesystem::path dir;
};

TEST_F(ToFile, ReplacesAnExistingFileAndRestoresThePosition) {
    // The static function and the member are run through the same expectations, so they cannot
    // drift apart.
    const std::function<void(TMemoryStream&, const std::u16string&)> ways[] = {
        [](TMemoryStream& s, const std::u16string& f) { TStreamHelper::StreamToFile(s, f); },
        [](TMemoryStream& s, const std::u16string& f) {
            TStreamHelper h(&s);
            h.CopyToFile(f);
        },
    };
    int n = 0;
    for (const auto& way : ways) {
        const auto file = dir / ("out" + std::to_string(n++) + ".bin");
        // The old file is longer than the 7 new bytes, so one that was overwritten without being
        // truncated would keep a tail of 'Z'. The temporary stream closes the file at the end of
        // this statement, before the copy opens it.
        std::ofstream(file, std::ios::binary) << std::string(100, 'Z');
        TMemoryStream s(B(std::string("abc\0def", 7)));
        s.SetPosition(3);
        way(s, U16(file));
        EXPECT_EQ(Contents(file), std::string("abc\0def", 7)) << n;
        EXPECT_EQ(s.Position(), 3) << n;
    }
}

TEST_F(ToFile, EmptyStreamGivesAnEmptyFile) {
    const auto file = dir / "empty.bin";
    std::ofstream(file, std::ios::binary) << "old";
    TMemoryStream s;
    // Nothing has to be copied, but the file must still be created or emptied; "old" must be gone.
    TStreamHelper::StreamToFile(s, U16(file));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(ToFile, FileThatCannotBeCreatedLeavesTheStreamUntouched) {
    // The directory "missing" is never made, so creating the file fails whatever the user's
    // permissions are.
    const auto file = dir / "missing" / "out.bin";
    TRecordingStream s(B("abc"));
    s.SetPosition(2);
    TStreamHelper h(&s);
    const std::string error = ErrorOf([&] { h.CopyToFile(U16(file)); });
    // rfind with position 0 tests only the beginning. The rest of the message is not compared as a
    // whole, apart from the quoted file name checked next.
    EXPECT_EQ(error.rfind("create: ", 0), 0u) << error;
    EXPECT_NE(error.find("\"" + file.string() + "\""), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file is created before the source is touched, so a failure at that step leaves nothing
    // to undo in the stream.
    EXPECT_TRUE(s.reads.empty());
    EXPECT_EQ(s.Position(), 2);
}

TEST_F(ToFile, FailedCopyRestoresThePosition) {
    const auto file = dir / "short.bin";
    TShortReadStream s(B("abc"));
    s.SetPosition(1);
    EXPECT_EQ(ErrorOf([&] { TStreamHelper::StreamToFile(s, U16(file)); }), "read: Stream read error");
    EXPECT_EQ(s.Position(), 1);
    // The file had already been created when the read came up short, and it is not removed. A
    // caller that sees the error still finds a file under that name.
    EXPECT_TRUE(std::filesystem::exists(file));
}

// The final write is made before the file is closed, so a full device is
// reported rather than lost.
TEST_F(ToFile, FailedWriteIsReported) {
    // On Linux, writes to /dev/full fail as on a device with no space left. Where it is absent or
    // not writable the test is skipped rather than failed.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    TMemoryStream s(B("abc"));
    s.SetPosition(2);
    EXPECT_EQ(ErrorOf([&] { TStreamHelper::StreamToFile(s, u"/dev/full"); }), "write: Stream write error");
    EXPECT_EQ(s.Position(), 2);
}

// ======================================================================
// FindString
// ======================================================================

// n bytes of '.', with the given texts placed at the given offsets.
std::string Dots(std::size_t n, std::initializer_list<std::pair<std::size_t, std::string>> at = {}) {
    // The filler '.' occurs in no pattern of these tests, so a match can come only from a placed
    // text.
    std::string s(n, '.');
    for (const auto& [offset, text] : at)
        s.replace(offset, text.size(), text);
    return s;
}

struct FindCase {
    const char* name;
    std::string bytes;
    std::u16string pattern;
    // A byte offset in the stream; a match that begins exactly there counts, and a negative value
    // acts as 0.
    std::int64_t startPos;
    // Decides only whether another block is read; 0 or a negative value sets no limit. It does not
    // cut the search inside a block, so a match beyond it can still be returned.
    std::int64_t endPos;
    // Starts at 1 for a match at the very beginning; -1 stands for no match and for an empty
    // pattern.
    std::int64_t result;
};

class FindStringCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindStringCases, ResultAndPositionRestored) {
    const FindCase& c = GetParam();
    TMemoryStream s(B(c.bytes));
    // Half the size is a position the search has no reason to end at, so finding it again
    // afterwards shows a real restore.
    const std::int64_t before = s.Size() / 2;
    s.SetPosition(before);
    TStreamHelper h(&s);
    EXPECT_EQ(h.FindString(c.pattern, c.startPos, c.endPos), c.result);
    EXPECT_EQ(s.Position(), before);
}

INSTANTIATE_TEST_SUITE_P(
    SingleByte, FindStringCases,
    ::testing::Values(
        FindCase{"at_offset_0", Dots(50, {{0, "abc"}}), u"abc", 0, 0, 1},
        FindCase{"absent", Dots(50, {{0, "abc"}}), u"abd", 0, 0, -1},
        FindCase{"empty_pattern", Dots(50), u"", 0, 0, -1},
        FindCase{"case_sensitive", Dots(50, {{9, "abc"}}), u"ABC", 0, 0, -1},
        FindCase{"last_bytes", Dots(50, {{47, "abc"}}), u"abc", 0, 0, 48},
        FindCase{"empty_stream", "", u"a", 0, 0, -1},
        FindCase{"straddles_first_border", Dots(10000, {{4094, "WXYZ"}}), u"WXYZ", 0, 0, 4095},
        FindCase{"ends_at_first_border", Dots(10000, {{4092, "WXYZ"}}), u"WXYZ", 0, 0, 4093},
        FindCase{"starts_at_first_border", Dots(10000, {{4096, "WXYZ"}}), u"WXYZ", 0, 0, 4097},
        FindCase{"third_block", Dots(10000, {{9000, "WXYZ"}}), u"WXYZ", 0, 0, 9001},
        FindCase{"first_of_two", Dots(10000, {{10, "ab"}, {5000, "ab"}}), u"ab", 0, 0, 11},
        FindCase{"start_after_first", Dots(10000, {{10, "ab"}, {5000, "ab"}}), u"ab", 11, 0, 5001},
        FindCase{"start_on_occurrence", Dots(100, {{10, "ab"}}), u"ab", 10, 0, 11},
        FindCase{"start_beyond_end", Dots(100, {{10, "ab"}}), u"ab", 200, 0, -1},
        FindCase{"negative_start_from_0", Dots(100, {{0, "ab"}}), u"ab", -5, 0, 1},
        FindCase{"endpos_beyond_size_absent", Dots(10000), u"ab", 0, 1000000, -1},
        FindCase{"endpos_beyond_size_found", Dots(10000, {{9990, "ab"}}), u"ab", 0, 1000000, 9991},
        FindCase{"endpos_ends_between_blocks", Dots(10000, {{6000, "ab"}}), u"ab", 0, 100, -1},
        FindCase{"endpos_inside_reaching_block", Dots(10000, {{3000, "ab"}}), u"ab", 0, 100, 3001},
        FindCase{"endpos_at_block_end", Dots(10000, {{6000, "ab"}}), u"ab", 0, 4096, -1},
        FindCase{"endpos_after_block_end", Dots(10000, {{6000, "ab"}}), u"ab", 0, 4097, 6001},
        FindCase{"endpos_negative_no_limit", Dots(10000, {{9000, "ab"}}), u"ab", 0, -1, 9001},
        FindCase{"cp1252_euro", Dots(20, {{7, "\x80"}}), u"\u20AC", 0, 0, 8},
        FindCase{"cp1252_not_utf8", "h\xC3\xA9", u"\u00E9", 0, 0, -1},
        FindCase{"cp1252_bytes_as_characters", "h\xC3\xA9", u"\u00C3\u00A9", 0, 0, 2},
        FindCase{"utf16_without_mark_is_cp1252", std::string("h\0i\0", 4), u"hi", 0, 0, -1}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The result counts the index of the match in its block's text (1-based)
// on top of the byte offset where that text starts; the mark counts as a
// character of the first block.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMark, FindStringCases,
    ::testing::Values(
        FindCase{"utf8", "\xEF\xBB\xBF" "h\xC3\xA9llo", u"\u00E9llo", 0, 0, 3},
        FindCase{"utf8_mark_itself", "\xEF\xBB\xBF" "abc", u"\uFEFF", 0, 0, 1},
        FindCase{"utf8_start_inside_a_character", "\xEF\xBB\xBF\xC3\xA9x", u"x", 4, 0, 6},
        FindCase{"utf8_surrogate_pair", "\xEF\xBB\xBF" "a\xF0\x9F\x98\x80" "b", u"\U0001F600b", 0, 0, 3},
        FindCase{"utf16le", std::string("\xFF\xFEh\0i\0!\0", 8), u"i!", 0, 0, 3},
        FindCase{"utf16be", std::string("\xFE\xFF\0h\0i", 6), u"hi", 0, 0, 2},
        FindCase{"utf16le_non_latin", std::string("\xFF\xFE\xAC\x20\x3D\xD8\x00\xDE", 8), u"\U0001F600", 0, 0,
                 3},
        FindCase{"utf16le_odd_byte_ignored", std::string("\xFF\xFE" "a\0b\0c", 7), u"b", 0, 0, 3},
        FindCase{"utf16le_odd_byte_not_a_character", std::string("\xFF\xFE" "a\0b\0c", 7), u"bc", 0, 0, -1},
        FindCase{"utf16le_start_past_mark", std::string("\xFF\xFE" "a\0b\0", 6), u"b", 2, 0, 4},
        FindCase{"utf16be_case_sensitive", std::string("\xFE\xFF\0h\0i", 6), u"HI", 0, 0, -1}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(FindString, BlocksAreReadFrom4096BytesBackByThePatternLength) {
    TRecordingStream s(B(Dots(10000, {{4094, "WXYZ"}})));
    TStreamHelper h(&s);
    // The first block ends after "WX", so the pattern is cut there. The second block begins at
    // 4092, where the match is character 3, and 4092 + 3 = 4095. Without the overlap a match
    // across the border would be missed.
    EXPECT_EQ(h.FindString(u"WXYZ", 0, 0), 4095);
    using R = std::pair<std::int64_t, std::int32_t>;
    // The encoding probe, the first block, the second block from 4096 - 4.
    EXPECT_EQ(s.reads, (std::vector<R>{{0, 4096}, {0, 4096}, {4092, 4096}}));
}

TEST(FindString, TextThatDoesNotDecodeFailsAndRestoresThePosition) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t startPos;
    };
    // A character cut by the end of the stream can never be completed, so it is an error, unlike
    // one cut by the end of a block. In the last row the data has 5 bytes and the search starts at
    // 4, which leaves a single byte.
    const Case cases[] = {
        {"utf8_invalid_byte", "\xEF\xBB\xBF" "ab\xFF", 0},
        {"utf8_cut_at_the_end", "\xEF\xBB\xBF" "ab\xE2\x82", 0},
        // A block of the one odd last byte gives no UTF-16 code unit.
        {"utf16_one_byte_block", std::string("\xFF\xFE" "a\0b", 5), 4},
    };
    for (const Case& c : cases) {
        TMemoryStream s(B(c.bytes));
        s.SetPosition(1);
        TStreamHelper h(&s);
        EXPECT_EQ(ErrorOf([&] { h.FindString(u"zz", c.startPos, 0); }), kNoMapping) << c.name;
        // The position is restored on the error path too, so the caller can carry on from where it
        // stood.
        EXPECT_EQ(s.Position(), 1) << c.name;
    }
}

// A UTF-8 character cut by the end of a block is decoded in the next block,
// which starts on a character border.
TEST(FindString, Utf8CharacterAcrossTheBlockBorder) {
    // Mark (3 bytes), 4092 'a', then the euro sign at bytes 4095..4097.
    const std::string bytes = "\xEF\xBB\xBF" + std::string(4092, 'a') + "\xE2\x82\xAC" "xyz" + std::string(20, 'a');
    struct Case {
        std::u16string pattern;
        std::int64_t result;
    };
    // The first block decodes bytes 0..4094 (4093 code units); the next one
    // starts pattern-length units before that text's end: at byte 4094 for
    // one unit, 4092 for three, 4091 for four.
    const Case cases[] = {
        {u"\u20AC", 4094 + 2},
        {u"xyz", 4092 + 5},
        {u"\u20ACxyz", 4091 + 5},
        {u"a\u20AC", 4093 + 2},
    };
    for (const Case& c : cases) {
        TMemoryStream s(B(bytes));
        TStreamHelper h(&s);
        // The result is a block's byte offset plus an index in UTF-16 units, so it is not a plain
        // byte position after multi-byte characters. "xyz" starts at byte 4098, but the block from
        // 4092 reads a, a, a, euro, x, which makes it unit 5 and the result 4097.
        EXPECT_EQ(h.FindString(c.pattern, 0, 0), c.result);
        EXPECT_EQ(s.Position(), 0);
    }
}

std::string Utf16Le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (const char16_t u : text) {
        // Low byte first, to match the mark FF FE; swapping these two lines would make every unit
        // disagree with the mark. The masked or shifted value fits one byte.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string Utf16Be(const std::u16string& text) {
    std::string out = "\xFE\xFF";
    for (const char16_t u : text) {
        // High byte first, to match the mark FE FF. Surrogate pairs need no special care, because
        // each unit is written on its own.
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

// UTF-16 blocks overlap by the pattern's length in code units (twice as many
// bytes) and stay on code-unit borders, whatever the pattern's length.
TEST(FindString, Utf16AcrossAndBeyondTheBlockBorder) {
    std::u16string text(6000, u'a');
    // After the 2-byte mark, unit 2046 lies at byte 2 + 2 * 2046 = 4094. The replacement has the
    // same length as the text it removes, so no later offset moves.
    text.replace(2046, 3, u"xyz"); // bytes 4094..4099: across the border
    text.replace(3000, 3, u"XYZ"); // wholly in the second block
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string pattern;
        std::int64_t result;
    };
    // The first block holds the mark and text units 0..2046 (2048 units); the
    // second starts 3 units before its end, at byte 4090 = text unit 2044.
    const Case cases[] = {
        {"le_across", Utf16Le(text), u"xyz", 4090 + 3},
        {"be_across", Utf16Be(text), u"xyz", 4090 + 3},
        {"le_odd_length_pattern_later", Utf16Le(text), u"XYZ", 4090 + 957},
        {"le_absent", Utf16Le(text), u"xyZ", -1},
    };
    for (const Case& c : cases) {
        TMemoryStream s(B(c.bytes));
        TStreamHelper h(&s);
        EXPECT_EQ(h.FindString(c.pattern, 0, 0), c.result) << c.name;
    }
}

// Deterministic letters a..z.
std::string Letters(std::size_t n) {
    std::string s(n, 'a');
    std::uint32_t x = 12345;
    for (char& ch : s) {
        // Unsigned 32-bit arithmetic wraps by definition, so the same letters come out on each
        // platform and a failing offset can be reproduced.
        x = x * 1103515245u + 12345u;
        // Takes the upper bits, because the low bits of such a generator repeat after short
        // periods and would make the text nearly regular, with accidental earlier matches.
        ch = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// Patterns of 4096 code units or more (fewer for UTF-16 and UTF-8) do not fit
// a 4096-byte block: the search reads larger blocks instead, still finds
// them, and always ends.
TEST(FindString, LongPatternsAreFoundAndTheSearchEnds) {
    const std::string letters = Letters(20000);
    // The letters are single bytes, so from and n count bytes and characters alike, and the
    // expected result is simply from + 1.
    const auto pattern = [&](std::size_t from, std::size_t n) {
        return AnsiToUtf16(std::string_view(letters).substr(from, n));
    };
    std::u16string changed = pattern(7000, 5000);
    // Letters never produces '#', so this pattern agrees with the text for 2500 units and then
    // cannot match. It exercises the path where a long pattern is searched for up to the end of
    // the stream.
    changed[2500] = u'#';
    struct Case {
        const char* name;
        std::u16string p;
        std::int64_t result;
    };
    const Case cases[] = {
        {"exactly_4096_at_0", pattern(0, 4096), 1},
        {"4096_across_borders", pattern(3000, 4096), 3001},
        {"5000_later", pattern(7000, 5000), 7001},
        {"5000_at_the_end", pattern(15000, 5000), 15001},
        {"whole_stream", pattern(0, 20000), 1},
        {"5000_absent", changed, -1},
        {"longer_than_the_stream", pattern(0, 20000) + u"a", -1},
    };
    for (const Case& c : cases) {
        // The pattern may be as long as the stream or one unit longer. Moving back by the
        // pattern's length after each block must still leave progress, or the search would not
        // end.
        TMemoryStream s(B(letters));
        s.SetPosition(9);
        TStreamHelper h(&s);
        EXPECT_EQ(h.FindString(c.p, 0, 0), c.result) << c.name;
        EXPECT_EQ(s.Position(), 9) << c.name;
    }
}

TEST(FindString, LongPatternsInMultiByteEncodings) {
    {
        // UTF-16: 3000 units need a block of more than 4096 bytes.
        const std::u16string text = AnsiToUtf16(Letters(10000));
        TMemoryStream s(B(Utf16Le(text)));
        TStreamHelper h(&s);
        // Found in the first block: the mark is unit 0.
        EXPECT_EQ(h.FindString(text.substr(3000, 3000), 0, 0), 3002);
        // In a later block the value depends on where that block starts, so only the fact of a
        // match is checked.
        EXPECT_GT(h.FindString(text.substr(6500, 3000), 0, 0), 0);
        EXPECT_EQ(h.FindString(text.substr(6500, 3000) + u"!", 0, 0), -1);
    }
    {
        // UTF-8: two-byte characters and a 2004-unit pattern at the end of a
        // stream of several blocks.
        std::string bytes = "\xEF\xBB\xBF";
        // Together with the mark and "tail" this makes 20007 bytes. The pattern's 2004 units take
        // 4004 of them, so length in units and length in bytes differ by almost a factor of two.
        for (int i = 0; i < 10000; ++i)
            bytes += "\xC3\xA9";
        bytes += "tail";
        const std::u16string p = std::u16string(2000, u'\u00E9') + u"tail";
        TMemoryStream s(B(bytes));
        TStreamHelper h(&s);
        EXPECT_GT(h.FindString(p, 0, 0), 0);
        // No 'x' occurs in the stream, so the lengthened pattern must be given up after the last
        // block.
        EXPECT_EQ(h.FindString(u"x" + p, 0, 0), -1);
    }
}

// ======================================================================
// Lists
// ======================================================================

Bytes Texts(std::int32_t count, std::initializer_list<std::string> texts) {
    TMemoryStream s;
    TStreamHelper h(&s);
    // The count is written apart from the texts and nothing checks that they agree, so each caller
    // has to pass the matching number. The layout is this count followed by each text with its own
    // length in front.
    h.WriteInteger(count);
    for (const std::string& t : texts)
        h.WriteText(Utf8ToUtf16(t));
    return s.Bytes();
}

TEST(NameValueListStream, ReadSplitsAtTheSeparatorAndWritesTheSameBytesBack) {
    struct Case {
        const char* name;
        char16_t separator;
        Bytes bytes;
        std::vector<std::pair<std::u16string, std::u16string>> items;
    };
    const Case cases[] = {
        {"equals", u'=', Texts(1, {"a=b"}), {{u"a", u"b"}}},
        {"first_separator_only", u'=', Texts(1, {"a=b=c"}), {{u"a", u"b=c"}}},
        {"no_separator", u'=', Texts(2, {"k", "x=1"}), {{u"k", u""}, {u"x", u"1"}}},
        {"other_separator", u':', Texts(2, {"a:b", "c=d"}), {{u"a", u"b"}, {u"c=d", u""}}},
        {"utf8", u'=', Texts(1, {"\xC3\xA9=\xE2\x82\xAC"}), {{u"\u00E9", u"\u20AC"}}},
    };
    for (const Case& c : cases) {
        TKXNameValueList l;
        // Must be set before reading, because each stored text is split as it is added. With ':'
        // the text "c=d" has no separator and becomes a name with an empty value.
        l.SetNameValueSeparator(c.separator);
        TMemoryStream s(c.bytes);
        TStreamHelper h(&s);
        EXPECT_EQ(h.ReadStrings(l), static_cast<std::int32_t>(c.items.size())) << c.name;
        EXPECT_EQ(s.Position(), s.Size()) << c.name;
        ASSERT_EQ(l.Count(), static_cast<std::int32_t>(c.items.size())) << c.name;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(l.Names(static_cast<std::int32_t>(i)), c.items[i].first) << c.name;
            EXPECT_EQ(l.ValueFromIndex(static_cast<std::int32_t>(i)), c.items[i].second) << c.name;
        }
        TMemoryStream out;
        TStreamHelper w(&out);
        // A name with an empty value is written without a separator, so "k" comes back as "k".
        // That is what makes the bytes equal to the input.
        w.WriteStrings(&l);
        EXPECT_EQ(out.Bytes(), c.bytes) << c.name;
    }
}

TEST(NameValueListStream, AppendsAndReservesTheStoredCount) {
    {
        TKXNameValueList l;
        TMemoryStream s(Texts(3, {"a=1", "b=2", "c=3"}));
        TStreamHelper h(&s);
        EXPECT_EQ(h.ReadStrings(l), 3);
        EXPECT_EQ(l.Capacity(), 3); // one step, not the growth steps of Add
    }
    {
        TKXNameValueList l;
        l.Add(u"old", u"v");
        // Ten places already hold the old item and the two new ones, so the capacity must neither
        // shrink to the stored count nor grow.
        l.SetCapacity(10);
        TMemoryStream s(Texts(2, {"a=1", "b=2"}));
        TStreamHelper h(&s);
        EXPECT_EQ(h.ReadStrings(l), 2);
        EXPECT_EQ(l.Capacity(), 10);
        EXPECT_EQ(l.Text(), u"old=v\r\na=1\r\nb=2\r\n");
    }
}

TEST(NameValueListStream, CountsThatReadNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::int32_t result;
    };
    // FD FF FF FF is -3 as a little-endian 32-bit number. The trailing 'x' is no valid item, so
    // trying to read one would fail.
    const Case cases[] = {
        {"zero", {0, 0, 0, 0, 'x'}, 0},
        {"negative", {0xFD, 0xFF, 0xFF, 0xFF, 'x'}, -3},
    };
    for (const Case& c : cases) {
        TKXNameValueList l;
        l.Add(u"keep", u"");
        TMemoryStream s(c.bytes);
        TStreamHelper h(&s);
        // A negative count is returned as it was stored, so a caller must not take the result for
        // a number of items added.
        EXPECT_EQ(h.ReadStrings(l), c.result) << c.name;
        EXPECT_EQ(s.Position(), 4) << c.name;
        EXPECT_EQ(l.Count(), 1) << c.name;
        EXPECT_EQ(l.Capacity(), 2) << c.name;
    }
}

TEST(NameValueListStream, FailuresKeepWhatWasAdded) {
    {
        // A count the remaining bytes cannot hold fails before anything is
        // reserved.
        TKXNameValueList l;
        // The count is 2147483647 with only 4 bytes after it. Reserving by the stored number first
        // would ask for an enormous allocation because of a damaged stream.
        TMemoryStream s(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
        TStreamHelper h(&s);
        EXPECT_EQ(ErrorOf([&] { h.ReadStrings(l); }), "read: Stream read error");
        EXPECT_EQ(l.Capacity(), 0);
    }
    {
        TKXNameValueList l;
        // Sorting and the duplicate rule are set while the list is empty, so they apply to each
        // item as it is read. "A=2" clashes with "a=1" because the names are compared without
        // regard to case.
        l.SetSorted(true);
        l.SetDuplicates(dupError);
        TMemoryStream s(Texts(3, {"a=1", "A=2", "b=3"}));
        TStreamHelper h(&s);
        EXPECT_EQ(ErrorOf([&] { h.ReadStrings(l); }), "list: String list does not allow duplicates");
        // The item read before the clash stays and "b=3" is never added, so a failed read leaves a
        // partly filled list that the caller must deal with.
        EXPECT_EQ(l.Text(), u"a=1\r\n");
    }
    {
        TKXNameValueList l;
        // Two texts, each with a 4-byte length in front: "a=1" with length 3, then the single byte
        // 0xFF, which is not valid UTF-8. The second one fails after the first has been added.
        TMemoryStream s(Bytes{2, 0, 0, 0, 3, 0, 0, 0, 'a', '=', '1', 1, 0, 0, 0, 0xFF});
        TStreamHelper h(&s);
        EXPECT_EQ(ErrorOf([&] { h.ReadStrings(l); }), kNoMapping);
        EXPECT_EQ(l.Count(), 1);
    }
}

TEST(ListStreams, WriteCountAndTexts) {
    // The lambdas in the table capture these lists by reference, so the lists must live until the
    // loop below has run.
    TKXMinStringList min;
    min.Add(u"one");
    min.Add(u"");
    min.Add(u"\u00E9");
    TKXNameValueList nv;
    nv.Add(u"k", u"");
    nv.Add(u"x", u"1");
    TKXMinStringList emptyMin;
    TKXNameValueList emptyNv;
    struct Case {
        const char* name;
        std::function<void(TStreamHelper&)> write;
        Bytes bytes;
    };
    // An absent list is written exactly like an empty one, as a count of 0, so a reader cannot
    // tell them apart. The casts select the overload for each list type; the bare nullptr checks
    // that a call without a type compiles and writes the same.
    const Case cases[] = {
        {"min_list", [&](TStreamHelper& h) { h.WriteStrings(&min); }, Texts(3, {"one", "", "\xC3\xA9"})},
        {"name_value_text_forms", [&](TStreamHelper& h) { h.WriteStrings(&nv); }, Texts(2, {"k", "x=1"})},
        {"empty_min", [&](TStreamHelper& h) { h.WriteStrings(&emptyMin); }, {0, 0, 0, 0}},
        {"empty_name_value", [&](TStreamHelper& h) { h.WriteStrings(&emptyNv); }, {0, 0, 0, 0}},
        {"absent_min",
         [](TStreamHelper& h) { h.WriteStrings(static_cast<const TKXMinStringList*>(nullptr)); },
         {0, 0, 0, 0}},
        {"absent_name_value",
         [](TStreamHelper& h) { h.WriteStrings(static_cast<const TKXNameValueList*>(nullptr)); },
         {0, 0, 0, 0}},
        {"absent_literal", [](TStreamHelper& h) { h.WriteStrings(nullptr); }, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TMemoryStream s(B("##"));
        // Starting at 1 shows that the record goes to the current position: the first '#' stays,
        // and the second is overwritten because even an empty list takes 4 bytes.
        s.SetPosition(1);
        TStreamHelper h(&s);
        c.write(h);
        Bytes expected{'#'};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(s.Bytes(), expected) << c.name;
        EXPECT_EQ(s.Position(), s.Size()) << c.name;
    }
}

} // namespace

/*
 * Builds session logs from records or raw bytes, loads them from a temporary folder and checks the
 * session registry, the load result, the errors and the summary text that come out. On the usual
 * path a header and records become bytes, the bytes become a file, LoadLogFile fills a TSessions
 * from it, and ApplicationSummaryLines turns that registry and the file's version into lines.
 * Tables of cases cover the summary, refused headers and the expiry count. Single tests cover
 * reloading into a used registry, broken or cut files, open descriptors and small texts.
 */
#include "session_log/Loader.h"

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/LogWriter.h"

#include "tests/TestSupport.h"
#include "tests/support/Compress.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <locale>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using TLines = std::vector<std::u16string>;

using kxtest::CaseName;
using kxtest::Record;
using kxtest::TempFolder;

using kxtest::kNaN;
using kxtest::kInf;
using kxtest::kNoon; // 15 March 2023, 12:00
// Stamps count days, so one minute is 1/1440 and kNoon + 21 * kMinute is 12:21. An hour is written
// as 1.0 / 24 in the cases below.
constexpr double kMinute = 1.0 / 1440.0;

// The cases fill this by position, as in {2, true, 20}, so the order of the members must stay
// version, flag, timeout.
struct THeader {
    std::int32_t Version = 4;
    bool AllowMulti = true;
    std::int32_t Timeout = 20;
};

// Takes the header as one value and passes its parts on in the order the shared helper wants.
// Below version 2 the file has no settings, so the flag and the timeout given here then leave no
// trace in the bytes.
std::vector<unsigned char> LogBytes(const THeader& h, const std::vector<TLogRecord>& records) {
    return kxtest::LogBytes(records, h.Version, h.AllowMulti, h.Timeout);
}

std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

// Runs the whole path from records to summary lines. The version has to come from the load result,
// because it decides whether the settings lines are shown. The caller owns the registry and can go
// on to check it after the lines are returned.
TLines Load(TempFolder& folder, const THeader& h, const std::vector<TLogRecord>& records,
            TSessions& sessions, const std::locale& loc = std::locale::classic()) {
    const std::string path = folder.Write("log.log", LogBytes(h, records));
    const TLoadResult r = LoadLogFile(U(path), sessions);
    return ApplicationSummaryLines(sessions, r.Version, loc);
}

// The 86 bytes of the format's example: one Created record of session S1 in
// a version-4 file, flag true, timeout 20.
const std::vector<unsigned char> kExampleFile = {
    0x7B, 0xCC, 0x31, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x14, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55,
    0x55, 0x55, 0x93, 0x25, 0xE6, 0x40, 0x02, 0x00, 0x00, 0x00, 0x53, 0x31, 0x07, 0x00, 0x00, 0x00,
    0x46, 0x69, 0x72, 0x65, 0x66, 0x6F, 0x78, 0x0B, 0x00, 0x00, 0x00, 0x4D, 0x6F, 0x7A, 0x69, 0x6C,
    0x6C, 0x61, 0x2F, 0x35, 0x2E, 0x30, 0x08, 0x00, 0x00, 0x00, 0x31, 0x30, 0x2E, 0x30, 0x2E, 0x30,
    0x2E, 0x37, 0x01, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x61, 0x3D, 0x31,
};

// The lines that open a summary from version 2 on, here for flag true and timeout 20. Cases with
// other settings spell out their own three lines.
const TLines kV2Head = {u"Allow Multiple Sessions Per User: True", u"Session Timout: 20",
                        u"----------------------"};

// Takes the first list by value and appends to that copy, so shared constants such as kV2Head stay
// unchanged.
TLines Concat(TLines a, const TLines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TLines Counts(int total, int max, int active, int expired, int requests) {
    return {u"Total sessions in file: " + U(std::to_string(total)),
            u"Max concurrent sessions: " + U(std::to_string(max)),
            u"Active sessions: " + U(std::to_string(active)),
            u"Expired sessions: " + U(std::to_string(expired)),
            u"Number of requests processed: " + U(std::to_string(requests))};
}

// ------------------------------------------------------------ summary lines

TEST(ApplicationSummary, ExampleFileGivesLinesOneToEleven) {
    TempFolder folder;
    TSessions sessions;
    const TLoadResult r = LoadLogFile(U(folder.Write("example.log", kExampleFile)), sessions);
    EXPECT_EQ(r.Version, 4);
    EXPECT_EQ(r.Records, 1);
    EXPECT_EQ(r.DroppedBytes, 0);
    // Three settings lines, five counts and three time lines make eleven. With a single record the
    // first and last stamps are equal, so the duration has no text after its label and no rate
    // line follows, as there is no time to divide by.
    const TLines expected = Concat(Concat(kV2Head, Counts(1, 1, 1, 0, 1)),
                                   {u"First Request at: 03/05/24 14:30:00", u"Last Request at: 03/05/24 14:30:00",
                                    u"Duration: "});
    EXPECT_EQ(ApplicationSummaryLines(sessions, r.Version, std::locale::classic()), expected);
}

// One row of the summary table. The expected list is compared as a whole, so a line that must not
// appear is tested by leaving it out.
struct SummaryCase {
    const char* name;
    THeader header;
    std::vector<TLogRecord> records;
    TLines expected;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages; without it the parameter would be dumped as raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << c.name;
}

class SummaryLines : public ::testing::TestWithParam<SummaryCase> {};

// The table also fixes when time lines appear. A stamp counts as set only above 0.1: exactly 0.1,
// -2.5, zero and NaN all leave out their line. The duration line needs both stamps, and the rate
// needs a last stamp later than the first, so stamps in reverse order show "1 hour" but no rate.
// An infinite last stamp, or one of 1e300, is shown as a number with an empty duration.
TEST_P(SummaryLines, AreComposedFromTheLoadedFile) {
    const SummaryCase& c = GetParam();
    TempFolder folder;
    TSessions sessions;
    EXPECT_EQ(Load(folder, c.header, c.records, sessions), c.expected);
}

// The rate is requests divided by the seconds between the first and last stamps, rounded to three
// decimals. Two requests in 3600 seconds give 0.00056, shown as 0.001; four in 120 seconds give
// 0.033; two in 86400 seconds give 0.000. Only kinds 0 and 2 count as requests, so the destroyed
// session with all stamps zero has two from three records, and kinds 7 and 255 add none, although
// their sessions and stamps still count.
INSTANTIATE_TEST_SUITE_P(
    Table, SummaryLines,
    ::testing::Values(
        SummaryCase{"Version1StartsWithTotalAndShowsTheRate",
                    {1, true, 20},
                    {Record(0, u"a", kNoon), Record(2, u"a", kNoon + 1.0 / 24)},
                    Concat(Counts(1, 1, 1, 0, 2),
                           {u"First Request at: 03/15/23 12:00:00", u"Last Request at: 03/15/23 13:00:00",
                            u"Duration:  1 hour", u"Request/second: 0.001"})},
        SummaryCase{"Version0ReadsLikeVersion1",
                    {0, true, 20},
                    {Record(0, u"a", kNoon)},
                    Concat(Counts(1, 1, 1, 0, 1),
                           {u"First Request at: 03/15/23 12:00:00", u"Last Request at: 03/15/23 12:00:00",
                            u"Duration: "})},
        SummaryCase{"Version3WithFlagFalse",
                    {3, false, 7},
                    {},
                    Concat({u"Allow Multiple Sessions Per User: False", u"Session Timout: 7",
                            u"----------------------"},
                           Counts(0, 0, 0, 0, 0))},
        SummaryCase{"NegativeTimeoutAsInteger",
                    {2, true, -5},
                    {},
                    Concat({u"Allow Multiple Sessions Per User: True", u"Session Timout: -5",
                            u"----------------------"},
                           Counts(0, 0, 0, 0, 0))},
        SummaryCase{"AllStampsZeroShowNoTimes",
                    {2, true, 20},
                    {Record(0, u"a", 0.0), Record(2, u"a", 0.0), Record(1, u"a", 0.0)},
                    Concat(kV2Head, Counts(1, 1, 0, 0, 2))},
        SummaryCase{"StampsInReverseShowDurationButNoRate",
                    {2, true, 20},
                    {Record(0, u"a", kNoon + 1.0 / 24), Record(2, u"a", kNoon)},
                    Concat(Concat(kV2Head, Counts(1, 1, 1, 0, 2)),
                           {u"First Request at: 03/15/23 13:00:00", u"Last Request at: 03/15/23 12:00:00",
                            u"Duration:  1 hour"})},
        SummaryCase{"ZeroStampsBeforeTheFirstAreSkipped",
                    {2, true, 20},
                    {Record(0, u"a", 0.0), Record(2, u"a", 0.0), Record(2, u"a", kNoon), Record(2, u"a", kNoon + 2 * kMinute)},
                    Concat(Concat(kV2Head, Counts(1, 1, 1, 0, 4)),
                           {u"First Request at: 03/15/23 12:00:00", u"Last Request at: 03/15/23 12:02:00",
                            u"Duration:  2 minutes", u"Request/second: 0.033"})},
        SummaryCase{"MidnightShowsTheDateAlone",
                    {2, true, 20},
                    {Record(0, u"a", 45000.0), Record(2, u"a", 45001.0)},
                    Concat(Concat(kV2Head, Counts(1, 1, 1, 0, 2)),
                           {u"First Request at: 03/15/23", u"Last Request at: 03/16/23", u"Duration: 1 day",
                            u"Request/second: 0.000"})},
        SummaryCase{"StampOfExactlyPointOneIsNotSet",
                    {2, true, 20},
                    {Record(0, u"a", 0.1)},
                    Concat(kV2Head, Counts(1, 1, 1, 0, 1))},
        SummaryCase{"NegativeStampsAreNotSet",
                    {2, true, 20},
                    {Record(0, u"a", -2.5)},
                    Concat(kV2Head, Counts(1, 1, 1, 0, 1))},
        SummaryCase{"NaNFirstStampIsNotSet",
                    {2, true, 0},
                    {Record(0, u"a", kNaN), Record(2, u"a", kNoon)},
                    Concat(Concat({u"Allow Multiple Sessions Per User: True", u"Session Timout: 0",
                                   u"----------------------"},
                                  Counts(1, 1, 1, 0, 2)),
                           {u"Last Request at: 03/15/23 12:00:00"})},
        SummaryCase{"NaNLastStampIsNotSet",
                    {2, true, 20},
                    {Record(0, u"a", kNoon), Record(2, u"a", kNaN)},
                    Concat(Concat(kV2Head, Counts(1, 1, 1, 0, 2)), {u"First Request at: 03/15/23 12:00:00"})},
        SummaryCase{"InfiniteLastStampShowsItsNumberAndNoSpan",
                    {2, true, 20},
                    {Record(0, u"a", kNoon), Record(2, u"a", kInf)},
                    Concat(Concat(kV2Head, Counts(1, 1, 1, 0, 2)),
                           {u"First Request at: 03/15/23 12:00:00", u"Last Request at: Infinity", u"Duration: "})},
        SummaryCase{"StampBeyondTheCalendarShowsItsNumberAndNoRate",
                    {2, true, 20},
                    {Record(0, u"a", kNoon), Record(2, u"a", 1e300)},
                    Concat(Concat(kV2Head, Counts(1, 1, 1, 0, 2)),
                           {u"First Request at: 03/15/23 12:00:00", u"Last Request at: 1e+300", u"Duration: "})},
        SummaryCase{"KindsBeyondThreeCountNowhere",
                    {4, true, 20},
                    {Record(7, u"a", kNoon), Record(255, u"b", kNoon + kMinute)},
                    Concat(Concat(kV2Head, Counts(2, 0, 0, 0, 0)),
                           {u"First Request at: 03/15/23 12:00:00", u"Last Request at: 03/15/23 12:01:00",
                            u"Duration:  1 minute", u"Request/second: 0.000"})}),
    CaseName());

// A numpunct facet with a decimal comma, so no system locale is needed.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The facet reads the character's numeric value as the group size, so this must be the byte 3
    // and not the digit '3', which would ask for groups of 51.
    std::string do_grouping() const override { return "\3"; }
};

TEST(ApplicationSummary, RateUsesTheLocaleDecimalSeparator) {
    TempFolder folder;
    TSessions sessions;
    // The locale takes ownership of the facet and deletes it with its last copy, so the bare new
    // needs no matching delete.
    const std::locale comma(std::locale::classic(), new CommaPunct);
    const TLines lines = Load(folder, {2, true, 20}, {Record(0, u"a", kNoon), Record(2, u"a", kNoon + 1.0 / 24)},
                              sessions, comma);
    // Stops the test here when there are no lines, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), u"Request/second: 0,001");
    // Integers stay ungrouped in any locale.
    const TLines big = ApplicationSummaryLines(sessions, 2, comma);
    // Index 1 is the timeout line, because a version 2 summary opens with the settings. The
    // registry is the one loaded above; composing the lines again needs no second load.
    EXPECT_EQ(big[1], u"Session Timout: 20");
}

// --------------------------------------------------------------- the load

TEST(LoadLogFile, SecondLoadStartsFromANewRegistry) {
    // The first load must leave a nonzero value in everything checked at the end, otherwise a
    // value carried over into the second load could go unnoticed.
    TempFolder folder;
    TSessions sessions;
    // First file: version 2 with settings, two sessions, one of them expired.
    const std::string first = folder.Write(
        "first.log", LogBytes({2, true, 20}, {Record(0, u"a", kNoon), Record(0, u"b", kNoon), Record(2, u"a", kNoon),
                                              Record(2, u"b", kNoon + 30 * kMinute)}));
    // Session a was last used at 12:00 and b at 12:30, which is also the last write. So a has been
    // idle for 30 minutes, beyond the timeout of 20, and is the one expired session.
    LoadLogFile(U(first), sessions);
    ASSERT_EQ(sessions.Count(), 2);
    ASSERT_EQ(sessions.ExpiredSessions(), 1);
    ASSERT_TRUE(sessions.AllowMulti());

    // Second file: version 1, one session, all stamps later.
    const std::string second =
        folder.Write("second.log", LogBytes({1, false, 0}, {Record(0, u"c", kNoon + 1.0), Record(1, u"c", kNoon + 1.5)}));
    // Loads into the same registry without a call to Reset, so the load itself has to clear what
    // the first file left.
    const TLoadResult r = LoadLogFile(U(second), sessions);
    EXPECT_EQ(r.Version, 1);
    EXPECT_EQ(sessions.Count(), 1);
    EXPECT_EQ(sessions.Strings(0), u"c");
    EXPECT_EQ(sessions.FindSession(u"a"), nullptr);
    // The one session is created and then destroyed: the peak is 1, while nothing is left active
    // at the end.
    EXPECT_EQ(sessions.MaxSessions(), 1);
    EXPECT_EQ(sessions.ConcurrentSessions(), 0);
    EXPECT_EQ(sessions.ActiveSessions(), 0);
    EXPECT_EQ(sessions.ExpiredSessions(), 0);
    // The Created record counts as a request, the Destroyed one does not.
    EXPECT_EQ(sessions.RequestCount(), 1);
    EXPECT_EQ(sessions.SessionTimeout(), 0);
    EXPECT_FALSE(sessions.AllowMulti());
    // The second file's stamps are all later than the first's, so a first stamp kept from the old
    // file would still read noon of the day before and fail here.
    EXPECT_EQ(sessions.FirstWritten(), kNoon + 1.0);
    EXPECT_EQ(sessions.LastWritten(), kNoon + 1.5);
}

// A file that must be refused because of its header, given as raw bytes since such headers are
// partly too short or wrong to be built from records.
struct RefusedCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::u16string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedHeader : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHeader, LeavesTheRegistryEmpty) {
    const RefusedCase& c = GetParam();
    TempFolder folder;
    TSessions sessions;
    // Fills the registry first, so that the zeros checked at the end prove it was cleared and not
    // just never filled.
    LoadLogFile(U(folder.Write("good.log", kExampleFile)), sessions);
    ASSERT_EQ(sessions.Count(), 1);
    const std::string bad = folder.Write("bad.log", c.bytes);
    try {
        LoadLogFile(U(bad), sessions);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.message);
    }
    // A refused header clears the registry as well: nothing of the good file remains, neither its
    // session nor its settings nor its stamps.
    EXPECT_EQ(sessions.Count(), 0);
    EXPECT_EQ(sessions.MaxSessions(), 0);
    EXPECT_EQ(sessions.RequestCount(), 0);
    EXPECT_EQ(sessions.SessionTimeout(), 0);
    EXPECT_FALSE(sessions.AllowMulti());
    EXPECT_EQ(sessions.FirstWritten(), 0.0);
    EXPECT_EQ(sessions.LastWritten(), 0.0);
}

const std::u16string kNotValid = u"This file does not apper to be a valid Kestrix session log file";
const std::u16string kNewer = u"The file format is newer than this tool. Please update";

// The first four bytes are the magic number and the next four the version, lowest byte first. With
// a wrong magic and version 9 the message is about validity, so the magic is checked before the
// version. Four bytes of correct magic without a version are not valid either. Only a file of no
// bytes gets the message about being empty; ReadLogStream on its own answers an empty stream with
// the "valid" message instead.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedHeader,
    ::testing::Values(RefusedCase{"WrongMagic", {0x7C, 0xCC, 0x31, 0x01, 0x01, 0, 0, 0}, kNotValid},
                      RefusedCase{"WrongMagicWinsOverNewerVersion", {0, 0, 0, 0, 0x09, 0, 0, 0}, kNotValid},
                      RefusedCase{"Version5", {0x7B, 0xCC, 0x31, 0x01, 0x05, 0, 0, 0, 1, 20, 0, 0, 0}, kNewer},
                      RefusedCase{"EmptyFile", {}, u"The file is empty"},
                      RefusedCase{"MagicOnly", {0x7B, 0xCC, 0x31, 0x01}, kNotValid}),
    CaseName());

TEST(LoadLogFile, MissingFileNamesItsFullPath) {
    TempFolder folder;
    TSessions sessions;
    LoadLogFile(U(folder.Write("good.log", kExampleFile)), sessions);
    // File only gives the path; nothing is written there, so opening it must fail.
    const std::string missing = folder.File("missing.log");
    try {
        LoadLogFile(U(missing), sessions);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        // Looks for the full path in double quotes and leaves the rest of the message open.
        EXPECT_NE(e.Message().find(u"\"" + U(missing) + u"\""), std::u16string::npos) << e.what();
    }
    // The session of the good file is gone too, so a failed open also leaves the registry empty.
    EXPECT_EQ(sessions.Count(), 0);
}

TEST(LoadLogFile, MalformedTextKeepsTheRecordsBefore) {
    TempFolder folder;
    std::vector<unsigned char> bytes = LogBytes({2, true, 20}, {Record(0, u"a", kNoon), Record(2, u"b", kNoon)});
    // Third record: kind 2, stamp, id of one byte 0xFF.
    const unsigned char tail[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // This third record is complete. Behind the bad id come twelve zero bytes, the counts of
    // address, path and content fields, and version 2 has no cookie list. The load therefore fails
    // on the byte 0xFF, which no UTF-8 text contains, and not because the record is cut.
    bytes.insert(bytes.end(), std::begin(tail), std::end(tail));
    TSessions sessions;
    try {
        LoadLogFile(U(folder.Write("bad.log", bytes)), sessions);
        FAIL() << "no error";
    } catch (const EEncodingError& e) {
        EXPECT_EQ(e.Message(), u"No mapping for the Unicode character exists in the target multi-byte code page");
    }
    // Unlike a refused header, an error in the middle of the records does not clear the registry:
    // sessions a and b stay, with one request each.
    EXPECT_EQ(sessions.Count(), 2);
    EXPECT_EQ(sessions.RequestCount(), 2);
}

TEST(LoadLogFile, IncompleteLastRecordIsReportedAndDropped) {
    TempFolder folder;
    std::vector<unsigned char> bytes = LogBytes({4, true, 20}, {Record(0, u"a", kNoon), Record(2, u"a", kNoon)});
    // The size of the same file with only its first record is the offset at which the second
    // record begins.
    const std::size_t complete = LogBytes({4, true, 20}, {Record(0, u"a", kNoon)}).size();
    // Kind and stamp take 1 + 8 = 9 bytes, so eleven bytes end after two of the four bytes of the
    // id's count.
    bytes.resize(complete + 11); // inside the second record's id
    TSessions sessions;
    const TLoadResult r = LoadLogFile(U(folder.Write("cut.log", bytes)), sessions);
    EXPECT_EQ(r.Records, 1);
    EXPECT_EQ(r.DroppedBytes, 11);
    EXPECT_EQ(sessions.RequestCount(), 1);
}

// Counts the entries that Linux lists for this process's open descriptors. The number includes "."
// and ".." and the descriptor that opendir itself uses. That surplus is the same at each call, so
// only the difference between two results means anything.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr)
            ++n;
        ::closedir(d);
    }
    return n;
}

TEST(LoadLogFile, ClosesTheFileOnEveryPath) {
    TempFolder folder;
    std::vector<unsigned char> malformed = LogBytes({1, false, 0}, {});
    // A Request record that stops after its id, the single byte 0xC0, which is never valid in
    // UTF-8. No complete record comes before it in this file, so no record is filed from it.
    const unsigned char record[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xC0};
    malformed.insert(malformed.end(), std::begin(record), std::end(record));
    // One file that loads, two that are refused for magic and version, and one that breaks in its
    // first record. All are written before the descriptors are first counted.
    const std::vector<std::string> files = {
        folder.Write("good.log", kExampleFile),
        folder.Write("magic.log", {1, 2, 3, 4, 5, 6, 7, 8}),
        folder.Write("newer.log", {0x7B, 0xCC, 0x31, 0x01, 0x05, 0, 0, 0}),
        folder.Write("malformed.log", malformed),
    };
    // The registry reads its texts from the file: it holds the file open
    // while it holds records from it, and only then; a refused header
    // leaves nothing open.
    const std::size_t before = OpenDescriptors();
    for (const std::string& f : files) {
        {
            // The inner block ends the registry's life before the last check of each round, so its
            // destructor is covered as well as Reset.
            TSessions sessions;
            try {
                // Errors are expected for some of the files and ignored here, because only the
                // descriptors matter in this test.
                LoadLogFile(U(f), sessions);
            } catch (const Exception&) {
            }
            // One more descriptor is allowed only if records were filed; of these files that is
            // the good one.
            EXPECT_EQ(OpenDescriptors(), before + (sessions.RecordsFiled() > 0 ? 1 : 0)) << f;
            // Reset must close the file at once, while the registry itself lives on.
            sessions.Reset();
            EXPECT_EQ(OpenDescriptors(), before) << f;
        }
        EXPECT_EQ(OpenDescriptors(), before) << f;
    }
}

TEST(LoadLogFile, FieldListsBecomeCrLfTexts) {
    TempFolder folder;
    TLogRecord created = Record(0, u"a", kNoon);
    created.ContentFields = {u"x=1", u"y=2"};
    created.CookieFields = {u"c=3"};
    // Cookie fields are part of a record only from version 4 on. The same record written as
    // version 3 must read back with no cookies but with its content fields intact.
    for (const std::int32_t version : {3, 4}) {
        TSessions sessions;
        LoadLogFile(U(folder.Write("v.log", LogBytes({version, true, 20}, {created}))), sessions);
        const TEventList* events = sessions.GetEventList(u"a");
        // Ends the test on a null list, which the next lines would otherwise dereference.
        ASSERT_NE(events, nullptr);
        ASSERT_EQ(events->size(), 1u);
        // Each field ends with CR LF, the last one too, so two fields give two line ends. An empty
        // list gives an empty text.
        EXPECT_EQ(events->front().ContentFields(), u"x=1\r\ny=2\r\n");
        EXPECT_EQ(events->front().CookieFields(), version >= 4 ? u"c=3\r\n" : u"") << version;
    }
}

// ------------------------------------------------------- the expiry count

struct ExpiryCase {
    const char* name;
    // In minutes; zero or less means that no session expires.
    std::int32_t timeout;
    std::vector<TLogRecord> records;
    std::int32_t expected;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) {
    *os << c.name;
}

class ExpiryCount : public ::testing::TestWithParam<ExpiryCase> {};

// Checks the count in three ways: as the load stored it, as a fresh call works it out from the
// registry, and as the summary shows it at index 6, behind three settings lines and three other
// counts.
TEST_P(ExpiryCount, CountsSessionsThatOutlivedTheTimeout) {
    const ExpiryCase& c = GetParam();
    TempFolder folder;
    TSessions sessions;
    const TLines lines = Load(folder, {4, true, c.timeout}, c.records, sessions);
    EXPECT_EQ(sessions.ExpiredSessions(), c.expected);
    EXPECT_EQ(CountExpiredSessions(sessions), c.expected);
    EXPECT_EQ(lines[6], u"Expired sessions: " + U(std::to_string(c.expected)));
}

// Every case ends with a record of session "last" that sets the file's last
// write.
std::vector<TLogRecord> WithLast(std::vector<TLogRecord> records, TDateTime lastWrite) {
    // Session "last" has its only access at the moment of the last write, so it has been idle for
    // no time and never adds to the expected count.
    records.push_back(Record(2, u"last", lastWrite));
    return records;
}

// A session expires when the whole minutes from its last access to the file's last write exceed
// the timeout: with 20, a gap of 21 minutes expires, 20 does not, and 21 minutes less a
// millisecond counts as 20. Created and Request records move the last access, while kind 7 at
// 12:10 does not, so 12:00 to 12:21 still expires. Destroyed and renamed sessions never expire. Of
// the several sessions, a is idle for 60 minutes and expires, b is destroyed and c is idle for 10.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpiryCount,
    ::testing::Values(
        ExpiryCase{"TwentyOneMinutesExpire", 20, WithLast({Record(0, u"a", kNoon)}, kNoon + 21 * kMinute), 1},
        ExpiryCase{"TwentyMinutesRemain", 20, WithLast({Record(0, u"a", kNoon)}, kNoon + 20 * kMinute), 0},
        ExpiryCase{"NineteenMinutesRemain", 20, WithLast({Record(0, u"a", kNoon)}, kNoon + 19 * kMinute), 0},
        ExpiryCase{"WholeMinutesOnly", 20,
                   WithLast({Record(0, u"a", kNoon)}, kNoon + 21 * kMinute - 0.001 / 86400.0), 0},
        ExpiryCase{"LastAccessIsTheLastRequest", 20,
                   WithLast({Record(0, u"a", kNoon), Record(2, u"a", kNoon + 5 * kMinute)}, kNoon + 25 * kMinute), 0},
        ExpiryCase{"ResetIdCountsAsAccessButRenamedSessionsNeverExpire", 20,
                   WithLast({Record(0, u"a", kNoon), Record(3, u"a", kNoon).NewId(u"b")}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"UnknownKindIsNoAccess", 20,
                   WithLast({Record(0, u"a", kNoon), Record(7, u"a", kNoon + 10 * kMinute)}, kNoon + 21 * kMinute), 1},
        ExpiryCase{"DestroyedSessionsNeverExpire", 20,
                   WithLast({Record(0, u"a", kNoon), Record(1, u"a", kNoon)}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"DestroyedAtZeroStillCounts", 20,
                   WithLast({Record(0, u"a", kNoon), Record(1, u"a", 0.0)}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"OnlyDestroyedHasNoAccess", 20, WithLast({Record(1, u"a", kNoon)}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"FirstSeenInARequest", 20, WithLast({Record(2, u"a", kNoon)}, kNoon + 60 * kMinute), 1},
        ExpiryCase{"SeveralSessions", 20,
                   WithLast({Record(0, u"a", kNoon), Record(0, u"b", kNoon), Record(0, u"c", kNoon + 50 * kMinute),
                             Record(1, u"b", kNoon + 50 * kMinute)},
                            kNoon + 60 * kMinute),
                   1},
        ExpiryCase{"TimeoutZeroNeverExpires", 0, WithLast({Record(0, u"a", kNoon)}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"NegativeTimeoutNeverExpires", -1, WithLast({Record(0, u"a", kNoon)}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"StampsAtZeroAreNoAccess", 20, WithLast({Record(0, u"a", 0.0)}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"NaNAccessIsNotSet", 20, WithLast({Record(0, u"a", kNaN)}, kNoon + 60 * kMinute), 0},
        ExpiryCase{"NaNLastWriteExpiresNothing", 20, WithLast({Record(0, u"a", kNoon)}, kNaN), 0},
        ExpiryCase{"InfiniteAccessExpiresNothing", 20, WithLast({Record(0, u"a", kInf)}, kNoon), 0}),
    CaseName());

TEST(ExpiryCount, NotCountedInVersion1Files) {
    // A version-1 file has no timeout.
    TempFolder folder;
    TSessions sessions;
    Load(folder, {1, false, 0}, WithLast({Record(0, u"a", kNoon)}, kNoon + 60 * kMinute), sessions);
    // Sixty idle minutes would expire under a timeout of 20, but without settings the timeout
    // reads as 0.
    EXPECT_EQ(sessions.ExpiredSessions(), 0);
}

TEST(ExpiryCount, LeftOutWhenNotAsked) {
    // A reader that never asks the count skips its pass, for a file, a set
    // and a compressed file alike; the sessions are the same.
    TempFolder folder;
    ::setenv("XDG_CACHE_HOME", folder.File("cache").c_str(), 1);
    // Unsets the variable on every way out, including an exception. It is declared after the
    // folder, so it is destroyed first and the variable no longer names the cache path when the
    // folder goes. Until then the cache directory lies inside the test's own folder.
    struct TUnset {
        ~TUnset() { ::unsetenv("XDG_CACHE_HOME"); }
    } unset;
    // At the last write, 13:00, session a has been idle for 60 minutes and b for 10, so one of the
    // three sessions is expired.
    const std::vector<TLogRecord> records =
        WithLast({Record(0, u"a", kNoon), Record(0, u"b", kNoon + 50 * kMinute)}, kNoon + 60 * kMinute);
    const std::string plain = folder.Write("e.log", LogBytes({4, true, 20}, records));
    const std::string packed = folder.Write("e.log.gz", kxtest::Gzip(LogBytes({4, true, 20}, records)));
    // Continues the log one minute later with a new session c. In the set a is then idle for 61
    // minutes, b for 11 and "last" for 1, so the expired count stays 1 while the sessions grow to
    // four.
    const std::string later = folder.Write("e.log.2", LogBytes({4, true, 20}, {Record(0, u"c", kNoon + 61 * kMinute)}));
    TLoadOptions skip;
    skip.CountExpired = false;
    for (const std::string& path : {plain, packed}) {
        for (const bool asked : {true, false}) {
            TSessions one, set;
            LoadLogFile(U(path), one, asked ? TLoadOptions{} : skip);
            LoadLogFiles({U(path), U(later)}, set, asked ? TLoadOptions{} : skip);
            // Zero here means that the count was not made, not that nothing expired: the direct
            // calls below find one expired session in the same registries.
            EXPECT_EQ(one.ExpiredSessions(), asked ? 1 : 0) << path;
            EXPECT_EQ(set.ExpiredSessions(), asked ? 1 : 0) << path;
            EXPECT_EQ(one.Count(), 3) << path;
            EXPECT_EQ(set.Count(), 4) << path;
            EXPECT_EQ(CountExpiredSessions(one), 1) << path;
            EXPECT_EQ(CountExpiredSessions(set), 1) << path;
        }
    }
}

// ------------------------------------------------------------ small texts

TEST(BooleanToText, TrueAndFalse) {
    EXPECT_EQ(BooleanToText(true), u"True");
    EXPECT_EQ(BooleanToText(false), u"False");
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveTheFullStop) {
    // The last character is compared with the full stop, U+002E, and only a higher one gets a stop
    // added. The slash, U+002F, is just above it; the hyphen, U+002D, the blank and the double
    // quote lie below and stay as they are. An empty message has no last character and stays
    // empty.
    const struct {
        std::u16string message;
        std::u16string expected;
    } cases[] = {
        {u"Please update", u"Please update."},
        {u"Ends with a stop.", u"Ends with a stop."},
        {u"Ends with a blank ", u"Ends with a blank "},
        {u"Ends with a hyphen -", u"Ends with a hyphen -"},
        {u"Ends with a slash /", u"Ends with a slash /."},
        {u"Ends with a digit 1", u"Ends with a digit 1."},
        {u"Ends in quotes \"", u"Ends in quotes \""},
        {u"caf\u00e9", u"caf\u00e9."},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.expected) << Utf16ToUtf8(c.message);
}

} // namespace

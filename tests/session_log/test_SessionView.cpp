/*
 * Checks the texts shown for a session log: headers and cells of the event grid, then the summary
 * lines and expiry state of a whole session. Tests add records to a TSessions, look the session up
 * by id and compare the texts exactly, under the classic locale so that dates don't vary with the
 * machine. In a summary the stamp of the last record added serves as the present time: a session
 * that is still active is measured up to it, and its remaining time is the timeout less the whole
 * minutes since its last access.
 */
#include "session_log/SessionView.h"

#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using TLines = std::vector<std::u16string>;

using kxtest::CaseName;
using kxtest::Record;

using kxtest::kNaN;
using kxtest::kNoon; // 15 March 2023, 12:00
// Stamps count in days, so a minute is 1/1440 and kNoon + 90.0 / 86400.0 is 90 seconds past noon,
// 12:01:30.
constexpr double kMinute = 1.0 / 1440.0;

// ---------------------------------------------------------- cell texts

TEST(ReplaceCrLf, ReplacesPairsScannedFromTheLeft) {
    // A pair becomes a semicolon and a space, and a CR or LF on its own stays. In \r\r\n the first
    // CR has no LF next to it and stays, while the second forms the pair; in \r\n\n the pair is
    // taken first and the LF left over stays.
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"", u""},
        {u"a=1", u"a=1"},
        {u"a=1\r\n", u"a=1; "},
        {u"a=1\r\nb=2\r\n", u"a=1; b=2; "},
        {u"\r\n\r\n", u"; ; "},
        {u"\r\r\n", u"\r; "},
        {u"\r\n\n", u"; \n"},
        {u"\n\r", u"\n\r"},
        {u"a\rb\nc", u"a\rb\nc"},
        {u"trailing\r", u"trailing\r"},
        {u"caf\u00e9\r\n\U0001F600\r\n", u"caf\u00e9; \U0001F600; "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceCrLf(c.in), c.out);
}

// A kind beyond the four named ones gives a text with its number instead of failing, so an event
// of an unknown kind still fills its cell.
TEST(EventKindText, NamesTheFourKindsAndNumbersTheRest) {
    const struct {
        int kind;
        std::u16string text;
    } cases[] = {
        {0, u"Created"},     {1, u"Destroyed"},   {2, u"Request"},       {3, u"Reset Id"},
        {4, u"Unknown (4)"}, {7, u"Unknown (7)"}, {100, u"Unknown (100)"}, {255, u"Unknown (255)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventKindText(static_cast<TSessionEventKind>(c.kind)), c.text) << c.kind;
}

TEST(GridHeaders, InColumnOrder) {
    const auto& h = GridHeaders();
    EXPECT_EQ(h[gcRowNumber], u"");
    EXPECT_EQ(h[gcDateTime], u"Date/Time");
    EXPECT_EQ(h[gcEvent], u"Event");
    EXPECT_EQ(h[gcPathInfo], u"Path Info");
    EXPECT_EQ(h[gcCookieFields], u"Cookie Fields");
    EXPECT_EQ(h[gcContentFields], u"Content Fields");
    // An index below kGridColumnCount names the same column in both header lists, so code can use
    // one index for either; the wide list also has the remote address.
    const auto& wide = WideGridHeaders();
    for (int c = 0; c < kGridColumnCount; ++c)
        EXPECT_EQ(wide[static_cast<std::size_t>(c)], h[static_cast<std::size_t>(c)]) << c;
    EXPECT_EQ(wide[gcRemoteAddr], u"Remote Address");
}

TEST(GridCellText, GivesEachColumnItsContent) {
    TSessions sessions;
    TSessionData d = Record(sekRequest, u"a", kNoon + 90.0 / 86400.0);
    d.PathInfo = u"/path\r\nwith pair";
    d.CookieFields = u"c=1\r\nd=2\r\n";
    d.ContentFields = u"x=1\r\n";
    d.RemoteAddr = u"203.0.113.7";
    sessions.AddEvent(d);
    const TSessionEvent& e = sessions.FindSession(u"a")->Events().front();
    const std::locale c = std::locale::classic();
    // The row number is the argument as given: 17 here, although the event is the first of its
    // session.
    EXPECT_EQ(GridCellText(e, 17, gcRowNumber, c), u"17");
    EXPECT_EQ(GridCellText(e, 1, gcDateTime, c), u"03/15/23 12:01:30");
    EXPECT_EQ(GridCellText(e, 1, gcEvent, c), u"Request");
    EXPECT_EQ(GridCellText(e, 1, gcPathInfo, c), u"/path\r\nwith pair"); // unchanged
    // The pair at the end is replaced like the others, so a list that ends in CR LF leaves a
    // trailing semicolon and space in the cell.
    EXPECT_EQ(GridCellText(e, 1, gcCookieFields, c), u"c=1; d=2; ");
    EXPECT_EQ(GridCellText(e, 1, gcContentFields, c), u"x=1; ");
    EXPECT_EQ(GridCellText(e, 1, gcRemoteAddr, c), u"203.0.113.7");
}

TEST(GridCellText, EmptyFieldsGiveEmptyCellsAndNaNStampItsName) {
    TSessions sessions;
    // Neither a kind outside the named four nor a NaN stamp keeps the record out of its session.
    sessions.AddEvent(Record(9, u"a", kNaN));
    const TSessionEvent& e = sessions.FindSession(u"a")->Events().front();
    EXPECT_EQ(GridCellText(e, 1, gcDateTime, std::locale::classic()), u"NaN");
    EXPECT_EQ(GridCellText(e, 1, gcEvent, std::locale::classic()), u"Unknown (9)");
    EXPECT_EQ(GridCellText(e, 1, gcCookieFields, std::locale::classic()), u"");
    EXPECT_EQ(GridCellText(e, 1, gcContentFields, std::locale::classic()), u"");
}

// ------------------------------------------------------- session summary

struct SummaryCase {
    const char* name;
    // In minutes. Zero or less turns expiry off: no expiry line is expected and the state is
    // NotApplicable.
    std::int32_t timeout;
    // Added in this order. The last one sets the file's last write, so moving it changes the
    // durations and expiry expected of an active session.
    std::vector<TSessionData> records;
    // In order: creation, end, the three lines on address and browser, duration, request count,
    // then last access and expiry where they apply.
    TLines expected; // of session "s"
    // Expired goes with the line saying the session should be expired, Remaining with the line of
    // minutes left, and NotApplicable with neither.
    TExpiry expiry;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name rather
// than as raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << c.name;
}

// A creation, a request and an id reset move the last access; a destruction doesn't. In the case
// Destroyed, four records give a count of 4, the last access is the request at minute 2, and the
// duration ends with the destruction at minute 5, not with the last write at minute 90.
class SessionSummaryLines : public ::testing::TestWithParam<SummaryCase> {};

// After an id reset the second line names the new id, unless a destruction follows, whose time is
// then shown instead. A session that was reset but not destroyed has a duration up to the last
// write, 1 hour in its case, yet no expiry, as it goes on under another id.
TEST_P(SessionSummaryLines, FollowTheSessionAndTheFile) {
    const SummaryCase& c = GetParam();
    TSessions sessions;
    sessions.SetSessionTimeout(c.timeout);
    for (const TSessionData& d : c.records)
        sessions.AddEvent(d);
    const TSession* s = sessions.FindSession(u"s");
    // Fatal on purpose, since s is dereferenced below.
    ASSERT_NE(s, nullptr);
    const TSessionSummary summary = SessionSummary(sessions, *s, std::locale::classic());
    // A creation stamped 0 is shown as 12/30/99 and still starts the duration: kNoon is 45000.5,
    // hence 45000 days 12 hours. It doesn't count as an access, so the last access and expiry
    // lines are absent.
    EXPECT_EQ(summary.Lines, c.expected);
    EXPECT_EQ(summary.Expiry, c.expiry);
    // The state asked for on its own must agree with the one delivered along with the lines.
    EXPECT_EQ(SessionExpiry(sessions, *s), c.expiry);
    // Showing a session changes no counter; the same session gives the same lines again.
    EXPECT_EQ(sessions.ExpiredSessions(), 0);
    EXPECT_EQ(SessionSummary(sessions, *s, std::locale::classic()).Lines, c.expected);
}

// The fixed lines 3 to 5 of a session created by Record().
const TLines kCreatedBy = {u"Remote IP address: 10.0.0.1", u"Browser name: Firefox",
                           u"Browser user agent string: Mozilla/5.0"};
// A session whose first record is a request or a destruction has an address but no browser texts;
// the labels stay, with their trailing space.
const TLines kRequestFirst = {u"Remote IP address: 10.0.0.1", u"Browser name: ",
                              u"Browser user agent string: "};
// Also expected when the destruction is stamped 0 or NaN, which counts as no time set. With the
// stamp 0 the duration then runs on to the last write, but the session has ended and gets no
// expiry line.
const std::u16string kStillActive =
    u"Destroyed at: The session was still active when this file was last written to.";

// The middle is a parameter because it depends on the session's first record: kCreatedBy after a
// creation, kRequestFirst otherwise.
TLines Lines(std::initializer_list<std::u16string> head, const TLines& middle,
             std::initializer_list<std::u16string> tail) {
    TLines all(head);
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail);
    return all;
}

// The lines of a session created by Record() at noon and not destroyed:
// the fixed head, then tail.
TLines ActiveLines(std::initializer_list<std::u16string> tail) {
    return Lines({u"Created at: 03/15/23 12:00:00", kStillActive}, kCreatedBy, tail);
}

// The file's last write, by another session.
TSessionData LastWrite(TDateTime at) {
    // The id differs from the tested one, so this record moves the last write without touching
    // that session's request count or last access.
    return Record(sekRequest, u"other", at);
}

// With a timeout of 20 and the last access at noon, a last write at minute 19 leaves 20 - 19 = 1;
// at minute 20 it leaves 0, which still counts as remaining; at minute 21 the session is expired.
// A millisecond short of 21 minutes is 20 whole minutes, so 0 remain. In UnknownKindsAreNoAccess
// the record at minute 10 adds to the request count but is no access: 25 minutes have passed, not
// 15, and the session is expired.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionSummaryLines,
    ::testing::Values(
        SummaryCase{"Destroyed",
                    20,
                    {Record(sekCreated, u"s", kNoon), Record(sekRequest, u"s", kNoon + kMinute),
                     Record(sekRequest, u"s", kNoon + 2 * kMinute), Record(sekDestroyed, u"s", kNoon + 5 * kMinute),
                     LastWrite(kNoon + 90 * kMinute)},
                    Lines({u"Created at: 03/15/23 12:00:00", u"Destroyed at: 03/15/23 12:05:00"}, kCreatedBy,
                          {u"Duration:  5 minutes", u"Request count: 4", u"Last Access: 03/15/23 12:02:00"}),
                    TExpiry::NotApplicable},
        SummaryCase{"ExpiredAfter21Minutes",
                    20,
                    {Record(sekCreated, u"s", kNoon), LastWrite(kNoon + 21 * kMinute)},
                    ActiveLines({u"Duration:  21 minutes", u"Request count: 1",
                                 u"Last Access: 03/15/23 12:00:00", u"This session should be expired!"}),
                    TExpiry::Expired},
        SummaryCase{"RemainingZeroAfter20Minutes",
                    20,
                    {Record(sekCreated, u"s", kNoon), LastWrite(kNoon + 20 * kMinute)},
                    ActiveLines({u"Duration:  20 minutes", u"Request count: 1",
                                 u"Last Access: 03/15/23 12:00:00", u"Remaining Session Time: 0 minutes"}),
                    TExpiry::Remaining},
        SummaryCase{"RemainingOneAfter19Minutes",
                    20,
                    {Record(sekCreated, u"s", kNoon), LastWrite(kNoon + 19 * kMinute)},
                    ActiveLines({u"Duration:  19 minutes", u"Request count: 1",
                                 u"Last Access: 03/15/23 12:00:00", u"Remaining Session Time: 1 minutes"}),
                    TExpiry::Remaining},
        SummaryCase{"PartialMinutesAreDropped",
                    20,
                    {Record(sekCreated, u"s", kNoon), LastWrite(kNoon + 21 * kMinute - 0.001 / 86400.0)},
                    ActiveLines({u"Duration:  20 minutes 59 seconds", u"Request count: 1",
                                 u"Last Access: 03/15/23 12:00:00", u"Remaining Session Time: 0 minutes"}),
                    TExpiry::Remaining},
        SummaryCase{"LastEventOfItsOwn",
                    20,
                    {Record(sekRequest, u"s", kNoon)},
                    Lines({u"Created at: 03/15/23 12:00:00", kStillActive}, kRequestFirst,
                          {u"Duration: ", u"Request count: 1", u"Last Access: 03/15/23 12:00:00",
                           u"Remaining Session Time: 20 minutes"}),
                    TExpiry::Remaining},
        SummaryCase{"TimeoutZeroHasNoExpiryLine",
                    0,
                    {Record(sekCreated, u"s", kNoon), LastWrite(kNoon + 60 * kMinute)},
                    ActiveLines({u"Duration:  1 hour", u"Request count: 1", u"Last Access: 03/15/23 12:00:00"}),
                    TExpiry::NotApplicable},
        SummaryCase{"NegativeTimeoutHasNoExpiryLine",
                    -20,
                    {Record(sekCreated, u"s", kNoon), LastWrite(kNoon + 60 * kMinute)},
                    ActiveLines({u"Duration:  1 hour", u"Request count: 1", u"Last Access: 03/15/23 12:00:00"}),
                    TExpiry::NotApplicable},
        SummaryCase{"ResetIdNotDestroyed",
                    20,
                    {Record(sekCreated, u"s", kNoon), Record(sekResetId, u"s", kNoon + 2 * kMinute).NewId(u"t"),
                     LastWrite(kNoon + 60 * kMinute)},
                    Lines({u"Created at: 03/15/23 12:00:00", u"Session ID has changed to: t"}, kCreatedBy,
                          {u"Duration:  1 hour", u"Request count: 2", u"Last Access: 03/15/23 12:02:00"}),
                    TExpiry::NotApplicable},
        SummaryCase{"ResetIdThenDestroyedShowsTheDestruction",
                    20,
                    {Record(sekCreated, u"s", kNoon), Record(sekResetId, u"s", kNoon + 2 * kMinute).NewId(u"t"),
                     Record(sekDestroyed, u"s", kNoon + 3 * kMinute)},
                    Lines({u"Created at: 03/15/23 12:00:00", u"Destroyed at: 03/15/23 12:03:00"}, kCreatedBy,
                          {u"Duration:  3 minutes", u"Request count: 3", u"Last Access: 03/15/23 12:02:00"}),
                    TExpiry::NotApplicable},
        SummaryCase{"OnlyDestroyed",
                    20,
                    {Record(sekDestroyed, u"s", kNoon), LastWrite(kNoon + 60 * kMinute)},
                    Lines({u"Created at: 03/15/23 12:00:00", u"Destroyed at: 03/15/23 12:00:00"}, kRequestFirst,
                          {u"Duration: ", u"Request count: 1"}),
                    TExpiry::NotApplicable},
        SummaryCase{"DestroyedAtZeroStillEndsTheSession",
                    20,
                    {Record(sekCreated, u"s", kNoon), Record(sekDestroyed, u"s", 0.0), LastWrite(kNoon + 60 * kMinute)},
                    ActiveLines({u"Duration:  1 hour", u"Request count: 2", u"Last Access: 03/15/23 12:00:00"}),
                    TExpiry::NotApplicable},
        SummaryCase{"UnknownKindsAreNoAccess",
                    20,
                    {Record(sekCreated, u"s", kNoon), Record(7, u"s", kNoon + 10 * kMinute),
                     LastWrite(kNoon + 25 * kMinute)},
                    ActiveLines({u"Duration:  25 minutes", u"Request count: 2",
                                 u"Last Access: 03/15/23 12:00:00", u"This session should be expired!"}),
                    TExpiry::Expired},
        SummaryCase{"CreatedAtZeroShownAsIs",
                    20,
                    {Record(sekCreated, u"s", 0.0), LastWrite(kNoon)},
                    Lines({u"Created at: 12/30/99", kStillActive}, kCreatedBy,
                          {u"Duration: 45000 days 12 hours", u"Request count: 1"}),
                    TExpiry::NotApplicable},
        SummaryCase{"NaNStampsAreNotSet",
                    20,
                    {Record(sekCreated, u"s", kNaN), Record(sekDestroyed, u"s", kNaN), LastWrite(kNoon)},
                    Lines({u"Created at: NaN", kStillActive}, kCreatedBy, {u"Duration: ", u"Request count: 2"}),
                    TExpiry::NotApplicable},
        SummaryCase{"NaNLastWriteGivesNoSpan",
                    20,
                    {Record(sekCreated, u"s", kNoon), LastWrite(kNaN)},
                    ActiveLines({u"Duration: ", u"Request count: 1", u"Last Access: 03/15/23 12:00:00"}),
                    TExpiry::NotApplicable}),
    CaseName());

// Ids are matched without regard to case, so the three forms lead to one TSession. Comparing the
// pointers is enough, because the summary is made from the session object and not from the id that
// was asked for.
TEST(SessionSummary, IsTheSameForEveryFormOfTheId) {
    TSessions sessions;
    sessions.AddEvent(Record(sekCreated, u"Abc", kNoon));
    const TSession* lower = sessions.FindSession(u"abc");
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower, sessions.FindSession(u"ABC"));
}

} // namespace

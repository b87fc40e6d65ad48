// The report's pieces: the escaping of the log's texts, the times the
// options take, and what a report of a small registry holds (its part of
// the log, the findings in order and within bounds, the strips' networks).
#include "report/HtmlText.h"
#include "report/ReportData.h"
#include "report/ReportHtml.h"
#include "tests/TestSupport.h"
#include "tests/findings/FindingsFixture.h"

#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using kxtest::At;
using kxtest::Record;
using kxtest::Records;
using kxtest::RegistryOf;

// ------------------------------------------------------------ escaping

struct TEscapeCase {
    std::string name;
    // May hold zero bytes and malformed UTF-8, so a case with an embedded zero has to be built
    // with an explicit length.
    std::string text;
    std::string html;
};

class HtmlTextCase : public ::testing::TestWithParam<TEscapeCase> {};

TEST_P(HtmlTextCase, Escapes) {
    EXPECT_EQ(HtmlText(GetParam().text), GetParam().html);
}

// Malformed input gives one U+FFFD for each byte: the overlong pair C0 BC gives two, the surrogate
// ED A0 80 three. A well-formed but unwanted character gives one for the whole sequence, as C2 85
// does. In the last case the cut sequence E2 82 must not swallow the "<" after it, which still has
// to come out as &lt;. In ControlsReplaced the length 5 keeps the zero byte, and the split literal
// stops "b" from being read as a further hex digit.
const TEscapeCase kEscapeCases[] = {
    {"Plain", "Mozilla/5.0 (X11)", "Mozilla/5.0 (X11)"},
    {"Markup", "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
    {"Attribute", "\"><img src=x>", "&quot;&gt;&lt;img src=x&gt;"},
    {"Reference", "&amp; &#0;", "&amp;amp; &amp;#0;"},
    {"Utf8Kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"TabAndLineBreaksKept", "a\tb\r\nc", "a\tb\r\nc"},
    {"ControlsReplaced", std::string("a\x00" "b\x1b\x7f", 5), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"C1Replaced", "\xC2\x85", "\xEF\xBF\xBD"},
    {"NoncharactersReplaced", "\xEF\xBF\xBE\xEF\xB7\x90", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"BadBytesReplaced", "a\xFF\xC3", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"OverlongReplaced", "\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"SurrogateReplaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"CutSequenceThenMarkup", "\xE2\x82<", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HtmlTextCase, ::testing::ValuesIn(kEscapeCases), kxtest::CaseName());

// ------------------------------------------------------------ times

struct TTimeCase {
    std::string name;
    std::string text;
    std::string parsed; // as the tables write it; empty: refused
};

class TableTimeCase : public ::testing::TestWithParam<TTimeCase> {};

// Checks by a round trip: the parsed stamp is formatted again and compared as text, so parts left
// out of the input show up as zeros and ".5" has to come back as ".500".
TEST_P(TableTimeCase, Parses) {
    const std::optional<std::int64_t> ms = ParseTableTime(GetParam().text);
    // An empty expectation means a refusal; the return keeps the empty optional from being
    // dereferenced below.
    if (GetParam().parsed.empty()) {
        EXPECT_FALSE(ms.has_value());
        return;
    }
    ASSERT_TRUE(ms.has_value());
    EXPECT_EQ(TimeText(DateTimeOfStamp(*ms)), GetParam().parsed);
}

// The accepted forms run from a bare day to three decimals. The refused ones sit just beside them:
// 29 February in a common year, hour 24, an hour without minutes, a fourth decimal, a trailing
// space.
const TTimeCase kTimeCases[] = {
    {"Day", "2024-03-05", "2024-03-05 00:00:00.000"},
    {"Minute", "2024-03-05 14:05", "2024-03-05 14:05:00.000"},
    {"Second", "2024-03-05 14:05:09", "2024-03-05 14:05:09.000"},
    {"Milliseconds", "2024-03-05 14:05:09.123", "2024-03-05 14:05:09.123"},
    {"Tenths", "2024-03-05 14:05:09.5", "2024-03-05 14:05:09.500"},
    {"LeapDay", "2024-02-29 23:59:59.999", "2024-02-29 23:59:59.999"},
    {"EarlyYear", "0001-01-01", "0001-01-01 00:00:00.000"},
    {"NoLeapDay", "2023-02-29", ""},
    {"Hour24", "2024-03-05 24:00", ""},
    {"TSeparator", "2024-03-05T14:05", ""},
    {"HourOnly", "2024-03-05 14", ""},
    {"FourDecimals", "2024-03-05 14:05:09.1234", ""},
    {"Signs", "2024-03-05 -1:05", ""},
    {"Empty", "", ""},
    {"Trailing", "2024-03-05 ", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, TableTimeCase, ::testing::ValuesIn(kTimeCases), kxtest::CaseName());

// ------------------------------------------------------------ the report of a registry

// Clean traffic at noon; an hour later "moved" used from two networks in
// turns (several-networks, high), "dead" used after its destruction (high),
// and a burst of logins from 192.0.2.50 (an address subject).
Records Incident() {
    Records r = kxtest::CleanTraffic();
    // Two addresses in different /24 networks, which the strips' test expects in this order.
    const char16_t* addresses[] = {u"198.51.100.20", u"203.0.113.9"};
    r.push_back(Record(sekCreated, u"moved", At(3600)).Address(addresses[0]));
    // The creation came from addresses[0], so i % 2 starts with the other one: the seven records
    // go 0, 1, 0, 1, 0, 1, 0. The last is at 3600 + 120 seconds.
    for (int i = 1; i <= 6; ++i)
        r.push_back(Record(sekRequest, u"moved", At(3600 + i * 20.0)).Address(addresses[i % 2]));
    r.push_back(Record(sekCreated, u"dead", At(3700)).Address(u"203.0.113.5"));
    r.push_back(Record(sekDestroyed, u"dead", At(3710)).Address(u"203.0.113.5"));
    r.push_back(Record(sekRequest, u"dead", At(3713)).Address(u"203.0.113.5"));
    // Twelve sessions, logina to loginl, one second apart and with a single record each. Noon plus
    // 5000 to 5011 seconds is 13:23:20 to 13:23:31, so all fall into one minute.
    for (int i = 0; i < 12; ++i)
        r.push_back(Record(sekCreated, u"login" + std::u16string(1, static_cast<char16_t>(u'a' + i)), At(5000 + i))
                        .Address(u"192.0.2.50")
                        .Path(u"/login"));
    return r;
}

// A failed computation is reported by EXPECT, since ASSERT can't be used in a function that
// returns a value; the caller then goes on with empty data.
TReportData Compute(const TSessions& sessions, const TReportRequest& request) {
    std::optional<TReportData> data = ComputeReport(sessions, request);
    EXPECT_TRUE(data.has_value());
    return data ? std::move(*data) : TReportData{};
}

// One line for each finding, with severity, rule and subject, printed when an expectation fails.
std::vector<std::string> RulesOf(const TReportData& data) {
    std::vector<std::string> rules;
    for (const TFinding& f : data.Findings)
        rules.push_back(std::string(SeverityText(f.Severity)) + " " + RuleInfo(f.Rule).Id + " " + f.Subject);
    return rules;
}

TEST(ReportData, FindingsMostSevereFirstWithTheirSessionsDrawn) {
    const auto sessions = RegistryOf(Incident());
    const TReportData data = Compute(*sessions, {});
    ASSERT_GE(data.Findings.size(), 3u) << ::testing::PrintToString(RulesOf(data));
    // Compares neighbours only, which is enough for the whole order; equal severities may follow
    // each other.
    for (std::size_t i = 1; i < data.Findings.size(); ++i)
        EXPECT_GE(data.Findings[i - 1].Severity, data.Findings[i].Severity) << ::testing::PrintToString(RulesOf(data));
    EXPECT_EQ(data.ScopeSessions, data.Sessions);
    // Each finding of medium and above has its strips; "moved" alternates
    // between two networks, coloured by their places in the legend.
    const TFindingEvidence* moved = nullptr;
    for (const TFindingEvidence& e : data.Evidence) {
        EXPECT_GE(data.Findings[e.Finding].Severity, TSeverity::Medium);
        // The subject alone could match a finding of another rule about the same session, so the
        // rule is checked too.
        if (data.Findings[e.Finding].Subject == "moved" && RuleInfo(data.Findings[e.Finding].Rule).Id ==
                                                              std::string("several-networks"))
            moved = &e;
    }
    ASSERT_NE(moved, nullptr) << ::testing::PrintToString(RulesOf(data));
    EXPECT_EQ(moved->Networks, (std::vector<std::string>{"198.51.100.0/24", "203.0.113.0/24"}));
    ASSERT_EQ(moved->Sessions.size(), 1u);
    std::vector<std::uint32_t> networks;
    for (const TStripRequest& mark : moved->Sessions[0].Marks)
        networks.push_back(mark.Network);
    // Each mark holds an index into moved->Networks; the creation counts as a mark, hence seven
    // for six requests.
    EXPECT_EQ(networks, (std::vector<std::uint32_t>{0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(moved->ToMs - moved->FromMs, 120'000);
}

TEST(ReportData, TheScopeKeepsTheFindingsOfItsSessions) {
    const auto sessions = RegistryOf(Incident());
    // The logins' sessions: the findings about their address and about
    // the minute they were made in stay; those of moved and dead go.
    std::vector<std::uint8_t> pass(static_cast<std::size_t>(sessions->Count()), 0);
    // One byte for each session, at the session's index; rfind from position 0 can match only at
    // the start, so this is a prefix test.
    for (std::int32_t s = 0; s < sessions->Count(); ++s)
        pass[static_cast<std::size_t>(s)] = sessions->Strings(s).rfind(u"login", 0) == 0;
    TReportRequest request;
    request.Scope.Where = "id LIKE 'login%'";
    // The request holds only a pointer, so pass has to outlive the call to Compute.
    request.WherePass = &pass;
    TReportData data = Compute(*sessions, request);
    EXPECT_EQ(data.ScopeSessions, 12);
    // Each login session has just its creation record, and that counts as a request.
    EXPECT_EQ(data.ScopeRequests, 12);
    std::set<std::string> subjects;
    for (const TFinding& f : data.Findings)
        subjects.insert(f.Subject);
    // A set, because several findings may share a subject.
    EXPECT_EQ(subjects, (std::set<std::string>{"192.0.2.50", "2023-03-15 13:23"}))
        << ::testing::PrintToString(RulesOf(data));
    ASSERT_EQ(data.Top.Table(TTopKind::RemoteAddr).Entries.size(), 1u);
    EXPECT_EQ(data.Top.Table(TTopKind::RemoteAddr).Entries[0].Value, "192.0.2.50");
    EXPECT_EQ(data.Top.Table(TTopKind::Path).Entries[0].Requests, 12);
    EXPECT_EQ(data.Top.Table(TTopKind::Path).Entries[0].Sessions, 12);

    // The same by the SQL condition.
    EXPECT_EQ(SessionsWhere(*sessions, request.Scope.Where), pass);
}

TEST(ReportData, ListsAreCappedAndWhatIsLeftOutCounted) {
    const auto sessions = RegistryOf(Incident());
    TReportRequest request;
    request.Limits.Findings = 1;
    request.Limits.TopEntries = 2;
    request.Limits.EvidenceFindings = 0;
    const TReportData data = Compute(*sessions, request);
    EXPECT_EQ(data.Findings.size(), 1u);
    EXPECT_GE(data.FindingsTotal(), 3);
    // The cap must cut after sorting, so the one finding left is of the highest severity present.
    EXPECT_EQ(data.Findings[0].Severity, TSeverity::High);
    EXPECT_TRUE(data.Evidence.empty());
    // Counts only listed findings: "moved" and "dead" both rate high, but the cap of one finding
    // leaves a single one to go without strips.
    EXPECT_EQ(data.EvidenceLeftOut, 1);
    for (int kind = 0; kind < kTopKindCount; ++kind)
        EXPECT_LE(data.Top.Tables[kind].Entries.size(), 2u);
    // Distinct counts beyond the cap: the incident alone brings four addresses, while the table
    // lists at most two.
    EXPECT_GT(data.Top.Table(TTopKind::RemoteAddr).Distinct, 2);
    const std::string page = ReportHtml(data, {"test", "now"});
    EXPECT_NE(page.find("The first 1 of "), std::string::npos);
}

TEST(ReportData, TheTimeRangeNarrowsTheTimelineShown) {
    const auto sessions = RegistryOf(Incident());
    TReportRequest request;
    request.Scope.FromMs = *ParseTableTime("2023-03-15 13:00");
    request.Scope.ToMs = *ParseTableTime("2023-03-15 13:05");
    const TReportData data = Compute(*sessions, request);
    // moved (13:00 to 13:02) and dead (13:01:40 on).
    EXPECT_EQ(data.ScopeSessions, 2);
    // Seven for "moved", its creation and six requests; two for "dead", its creation and the late
    // request. The destruction is not counted.
    EXPECT_EQ(data.ScopeRequests, 7 + 2);
    ASSERT_FALSE(data.Timeline.Empty());
    // The first 16 characters end at the minute, so seconds in the bucket's text don't matter.
    EXPECT_EQ(data.Timeline.BucketText(data.ShownFrom).substr(0, 16), "2023-03-15 13:00");
    std::int64_t shown = 0;
    // ShownTo is exclusive. The shown buckets must add up to all requests in scope, so the
    // narrowing may not cut off a bucket that holds any.
    for (std::size_t i = data.ShownFrom; i < data.ShownTo; ++i)
        shown += data.ScopeRequestBuckets[i];
    EXPECT_EQ(shown, data.ScopeRequests);
}

} // namespace

// What the Explore window computes from a registry, without widgets: the top
// tables against SQL counts, the timeline's buckets, the sessions active in
// a range, the stamps and the texts.

#include "ExploreSample.h"

#include "explore/ExploreData.h"
#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "session_log/Duration.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>
#include <numeric>
#include <tuple>

using namespace explore_test;

constexpr double kNoon = kSampleNoon;
constexpr double kMinute = kSampleMinute;

namespace {

class ExploreData : public ::testing::Test {
protected:
    void SetUp() override {
        Sessions = LoadLog(Dir.File("sample.log"), SampleRecords());
        Table.Reset(Sessions.get());
    }

    kxtest::TempFolder Dir;
    std::unique_ptr<TSessions> Sessions;
    TSessionTable Table;
};

} // namespace

namespace {

// Every entry of snapshot (which holds every value) against what SQL
// counts over sessions.
void ExpectSqlCounts(const TSessions& sessions, const TTopSnapshot& snapshot) {
    TLogQuery query(sessions);
    using Counts = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;
    const auto sqlCounts = [&](const std::string& sql) {
        Counts counts;
        for (const auto& row : query.Run(sql).Rows)
            counts[row[0].Text] = {row[1].Integer, row[2].Integer};
        return counts;
    };
    const auto ours = [&](TTopKind kind) {
        Counts counts;
        for (const TTopEntry& entry : snapshot.Table(kind).Entries)
            counts[entry.Value] = {entry.Requests, entry.Sessions};
        return counts;
    };
    EXPECT_EQ(ours(TTopKind::RemoteAddr),
              sqlCounts("SELECT remote_addr, COUNT(*), COUNT(DISTINCT session_id) FROM events "
                        "WHERE kind IN (0, 2) GROUP BY remote_addr"));
    EXPECT_EQ(ours(TTopKind::Path), sqlCounts("SELECT path, COUNT(*), COUNT(DISTINCT session_id) FROM events "
                                              "WHERE kind IN (0, 2) GROUP BY path"));
    EXPECT_EQ(ours(TTopKind::UserAgent),
              sqlCounts("SELECT user_agent, SUM(requests), COUNT(*) FROM sessions GROUP BY user_agent"));
}

// The top tables of sessions, counted in one go, each entry checked against
// what SQL counts; eventsCounted, when given, gets the events they counted.
TTopSnapshot CountedAsSqlCounts(const TSessions& sessions, std::int64_t* eventsCounted = nullptr) {
    TTopTables tables;
    EXPECT_TRUE(tables.Update(sessions, std::atomic<bool>{false}));
    TTopSnapshot snapshot = tables.Snapshot();
    ExpectSqlCounts(sessions, snapshot);
    if (eventsCounted != nullptr)
        *eventsCounted = tables.EventsCounted();
    return snapshot;
}

// The entries of two snapshots, in their order.
void ExpectSameTables(const TTopSnapshot& a, const TTopSnapshot& b) {
    for (int kind = 0; kind < kTopKindCount; ++kind) {
        ASSERT_EQ(a.Tables[kind].Entries.size(), b.Tables[kind].Entries.size()) << kind;
        EXPECT_EQ(a.Tables[kind].Distinct, b.Tables[kind].Distinct);
        for (std::size_t i = 0; i < a.Tables[kind].Entries.size(); ++i) {
            const TTopEntry& x = a.Tables[kind].Entries[i];
            const TTopEntry& y = b.Tables[kind].Entries[i];
            EXPECT_EQ(std::tie(x.Value, x.Requests, x.Sessions), std::tie(y.Value, y.Requests, y.Sessions));
        }
    }
}

} // namespace

TEST_F(ExploreData, TopTablesCountAsSqlCounts) {
    TTopTables tables;
    const std::atomic<bool> cancel{false};
    ASSERT_TRUE(tables.Update(*Sessions, cancel));
    const TTopSnapshot snapshot = tables.Snapshot();
    TLogQuery query(*Sessions);
    ExpectSqlCounts(*Sessions, snapshot);

    // The most requests first; each entry's condition selects its sessions.
    const auto& addresses = snapshot.Table(TTopKind::RemoteAddr).Entries;
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.front().Value, "10.0.0.1");
    for (int kind = 0; kind < kTopKindCount; ++kind) {
        for (const TTopEntry& entry : snapshot.Tables[kind].Entries) {
            const std::string sql = "SELECT COUNT(*) FROM sessions WHERE " +
                                    TopFilterCondition(static_cast<TTopKind>(kind), entry.Value);
            EXPECT_EQ(query.Run(sql).Rows.at(0).at(0).Integer, entry.Sessions) << sql;
        }
    }
}

TEST_F(ExploreData, TopTablesGoOnFromWhereTheyStopped) {
    const std::string path = Dir.File("grow.log");
    std::unique_ptr<TSessions> growing = LoadLog(path, SampleRecords());
    TTopTables counted;
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(counted.Update(*growing, cancel)); // stopped before it began
    cancel = false;
    ASSERT_TRUE(counted.Update(*growing, cancel));
    AppendTheLaterRecords(path);
    ASSERT_EQ(FollowLogFile(*growing).Records, 4);
    ASSERT_TRUE(counted.Update(*growing, cancel));

    std::unique_ptr<TSessions> whole = LoadLog(Dir.File("whole.log"), AllRecords());
    TTopTables fresh;
    ASSERT_TRUE(fresh.Update(*whole, cancel));

    ExpectSameTables(counted.Snapshot(), fresh.Snapshot());
    EXPECT_EQ(counted.EventsCounted(), 18);
}

// The first count stopped at each of its steps, the log followed while it
// was stopped, then counted on: what it began with is counted as it was
// filed, the records followed after it, and the whole as a fresh count has
// it.
TEST_F(ExploreData, TopTablesStoppedAnywhereInTheFirstCountGoOnAfterAFollow) {
    std::unique_ptr<TSessions> whole = LoadLog(Dir.File("whole.log"), AllRecords());
    TTopTables fresh;
    ASSERT_TRUE(fresh.Update(*whole, std::atomic<bool>{false}));
    const TTopSnapshot expected = fresh.Snapshot();

    bool finishedFirst = false;
    for (int allowed = 0; !finishedFirst; ++allowed) {
        SCOPED_TRACE(allowed);
        const std::string path = Dir.File("stopped-" + std::to_string(allowed) + ".log");
        std::unique_ptr<TSessions> growing = LoadLog(path, SampleRecords());
        TTopTables counted;
        int asked = 0;
        finishedFirst = counted.Update(*growing, [&] { return asked++ < allowed; });
        AppendTheLaterRecords(path);
        ASSERT_EQ(FollowLogFile(*growing).Records, 4);
        ASSERT_TRUE(counted.Update(*growing, TProceed()));
        ExpectSameTables(counted.Snapshot(), expected);
        EXPECT_EQ(counted.EventsCounted(), 18);
        ASSERT_LT(allowed, 100);
    }
}

// The file cut short after the load: the first count, which reads on two
// threads, ends with the registry's error and leaves nothing running.
TEST_F(ExploreData, TopTablesReportAFileCutShort) {
    const std::string path = Dir.File("cut.log");
    const std::unique_ptr<TSessions> sessions = LoadLog(path, SampleRecords());
    std::filesystem::resize_file(path, 13);
    TTopTables tables;
    EXPECT_THROW(tables.Update(*sessions, TProceed()), EFileChanged);
}

// Sessions whose requests interleave in the file, an address left and come
// back to, addresses and paths shared between sessions and met again in
// one: each session counts once per value.
TEST_F(ExploreData, TopTablesCountInterleavedSessionsOncePerValue) {
    const std::vector<TLogRecord> records = {
        Create(u"a", kNoon, u"UA-1", u"10.0.0.1"),
        Create(u"b", kNoon + kMinute, u"UA-2", u"10.0.0.1"),
        Record(2, u"a", kNoon + 2 * kMinute, u"10.0.0.2", u"/x"),
        Record(2, u"b", kNoon + 3 * kMinute, u"10.0.0.1", u"/x"),
        Record(1, u"b", kNoon + 3 * kMinute, u"10.0.0.9", u"/gone"),
        Record(2, u"a", kNoon + 4 * kMinute, u"10.0.0.1", u"/x"),
        Create(u"c", kNoon + 5 * kMinute, u"UA-1", u"10.0.0.2"),
        Record(2, u"a", kNoon + 6 * kMinute, u"10.0.0.2", u"/login"),
        Record(2, u"c", kNoon + 7 * kMinute, u"10.0.0.1", u"/x"),
        Record(2, u"b", kNoon + 8 * kMinute, u"10.0.0.3", u"/y"),
        Record(2, u"c", kNoon + 9 * kMinute, u"10.0.0.2", u"/y"),
        Record(2, u"b", kNoon + 10 * kMinute, u"10.0.0.1", u"/x"),
    };
    const std::unique_ptr<TSessions> sessions = LoadLog(Dir.File("interleaved.log"), records);
    std::int64_t events = 0;
    const TTopSnapshot snapshot = CountedAsSqlCounts(*sessions, &events);
    EXPECT_EQ(snapshot.Table(TTopKind::RemoteAddr).Distinct, 3);
    EXPECT_EQ(events, 12);
}

// Addresses of every length a session's requests come from, one after
// another and back: long ones (IPv6), short ones and none.
TEST_F(ExploreData, TopTablesCountAddressesOfEveryLengthAsSqlCounts) {
    const std::u16string longer = u"2001:db8:85a3::8a2e:370:7334";
    const std::vector<TLogRecord> records = {
        Create(u"a", kNoon, u"UA-1", longer),
        Create(u"b", kNoon + kMinute, u"UA-2", u"10.0.0.1"),
        Record(2, u"a", kNoon + 2 * kMinute, longer, u"/x"),
        Record(2, u"b", kNoon + 3 * kMinute, longer, u"/x"),
        Record(2, u"a", kNoon + 4 * kMinute, u"", u"/y"),
        Record(2, u"a", kNoon + 5 * kMinute, u"", u"/y"),
        Record(2, u"b", kNoon + 6 * kMinute, u"255.255.255.255", u"/x"),
        Record(2, u"a", kNoon + 7 * kMinute, longer, u"/z"),
        Record(2, u"b", kNoon + 8 * kMinute, u"255.255.255.255", u"/z"),
        Record(2, u"b", kNoon + 9 * kMinute, u"10.0.0.1", u"/z"),
    };
    const std::unique_ptr<TSessions> sessions = LoadLog(Dir.File("lengths.log"), records);
    const TTopSnapshot snapshot = CountedAsSqlCounts(*sessions);
    EXPECT_EQ(snapshot.Table(TTopKind::RemoteAddr).Distinct, 4);
}

// Records handed over as values, which the registry holds in its own form
// (a text there may hold an unpaired surrogate): counted as SQL counts them.
TEST_F(ExploreData, TopTablesOfRecordsHandedOverAsValuesCountAsSqlCounts) {
    using kxtest::Record;
    TSessions sessions;
    const std::u16string lone = u"/a" + std::u16string(1, char16_t(0xD800));
    for (const TSessionData& record :
         std::vector<TSessionData>{Record(sekCreated, u"a", kNoon).Address(u"10.0.0.1").Path(u"/caf\u00E9"),
                                   Record(sekCreated, u"b", kNoon + kMinute).Address(u"10.0.0.2").Path(lone),
                                   Record(sekRequest, u"a", kNoon + 2 * kMinute).Address(u"10.0.0.2").Path(lone),
                                   Record(sekDestroyed, u"b", kNoon + 3 * kMinute).Path(u"/gone"),
                                   Record(sekRequest, u"a", kNoon + 4 * kMinute).Path(u"/caf\u00E9")})
        sessions.AddEvent(record);
    const TTopSnapshot snapshot = CountedAsSqlCounts(sessions);
    EXPECT_EQ(snapshot.Table(TTopKind::Path).Distinct, 2);
    EXPECT_EQ(snapshot.Table(TTopKind::RemoteAddr).Distinct, 2);
}

// A writer let in when the count asks to proceed adds sessions: the count
// goes on over them too, as SQL counts them afterwards.
TEST_F(ExploreData, TopTablesCountSessionsAddedWhileTheyProceed) {
    using kxtest::Record;
    const auto id = [](const char* prefix, int i) {
        const std::string text = prefix + std::to_string(i);
        return std::u16string(text.begin(), text.end());
    };
    TSessions sessions;
    for (int i = 0; i < 5; ++i)
        sessions.AddEvent(Record(sekCreated, id("s", i), kNoon + i * kMinute).Address(u"10.0.0.1").Path(u"/a"));
    // Sessions come before the first count takes its measure of the
    // registry, and again after it did.
    int calls = 0;
    TTopTables tables;
    ASSERT_TRUE(tables.Update(sessions, [&] {
        if (calls < 2) {
            for (int i = 0; i < 300; ++i)
                sessions.AddEvent(Record(sekCreated, id(calls == 0 ? "n" : "m", i), kNoon + (10 + i) * kMinute)
                                      .Address(u"10.0.0.2")
                                      .Path(u"/b"));
        }
        ++calls;
        return true;
    }));
    ExpectSqlCounts(sessions, tables.Snapshot());
    EXPECT_EQ(tables.EventsCounted(), 605);
}

// Two paths whose hashes share the half a table keeps: they meet in one slot
// and only their texts tell them apart.
TEST_F(ExploreData, TopTablesTellApartValuesOfTheSameHash) {
    std::unordered_map<std::uint32_t, std::string> byHalf;
    std::string first;
    std::string second;
    for (int i = 0; second.empty(); ++i) {
        std::string path = "/c/" + std::to_string(i);
        const auto half = static_cast<std::uint32_t>(TopValueHash(path) >> 32);
        const auto [at, added] = byHalf.emplace(half, path);
        if (!added) {
            first = at->second;
            second = path;
        }
    }
    ASSERT_NE(first, second);
    const std::u16string p1 = Utf8ToUtf16(first);
    const std::u16string p2 = Utf8ToUtf16(second);
    const std::vector<TLogRecord> records = {
        Create(u"a", kNoon, u"UA-1", u"10.0.0.1"),
        Record(2, u"a", kNoon + kMinute, u"10.0.0.1", p1),
        Record(2, u"a", kNoon + 2 * kMinute, u"10.0.0.1", p2),
        Create(u"b", kNoon + 3 * kMinute, u"UA-1", u"10.0.0.2"),
        Record(2, u"b", kNoon + 4 * kMinute, u"10.0.0.2", p2),
        Record(2, u"b", kNoon + 5 * kMinute, u"10.0.0.2", p1),
        Record(2, u"b", kNoon + 6 * kMinute, u"10.0.0.2", p1),
    };
    const std::unique_ptr<TSessions> sessions = LoadLog(Dir.File("same-hash.log"), records);
    TTopTables tables;
    ASSERT_TRUE(tables.Update(*sessions, std::atomic<bool>{false}));
    const TTopSnapshot snapshot = tables.Snapshot();
    const TTopSnapshot::TTable& paths = snapshot.Table(TTopKind::Path);
    EXPECT_EQ(paths.Distinct, 3);
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
    for (const TTopEntry& entry : paths.Entries)
        counts[entry.Value] = {entry.Requests, entry.Sessions};
    const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected = {
        {"/login", {2, 2}}, {first, {3, 2}}, {second, {2, 2}}};
    EXPECT_EQ(counts, expected);
}

// A limit below the values: the most requests, then the most sessions; of
// those tied at the limit, the values of the earliest sessions; shown by
// counts, then by value.
TEST_F(ExploreData, TopTablesKeepTheEarliestOfThoseTiedAtTheLimit) {
    TTopTables tables;
    ASSERT_TRUE(tables.Update(*Sessions, std::atomic<bool>{false}));
    const TTopSnapshot all = tables.Snapshot();
    ASSERT_EQ(all.Table(TTopKind::Path).Distinct, 5);
    const auto values = [](const TTopSnapshot& snapshot) {
        std::vector<std::string> out;
        for (const TTopEntry& entry : snapshot.Table(TTopKind::Path).Entries)
            out.push_back(entry.Value);
        return out;
    };
    // One request in one session each: /admin/users (session a),
    // /admin/logs (b), /odd (e).
    EXPECT_EQ(values(all), (std::vector<std::string>{"/login", "/index", "/admin/logs", "/admin/users", "/odd"}));
    const TTopSnapshot three = tables.Snapshot(3);
    EXPECT_EQ(values(three), (std::vector<std::string>{"/login", "/index", "/admin/users"}));
    EXPECT_EQ(three.Table(TTopKind::Path).Distinct, 5);
    const TTopSnapshot four = tables.Snapshot(4);
    EXPECT_EQ(values(four), (std::vector<std::string>{"/login", "/index", "/admin/logs", "/admin/users"}));
    EXPECT_TRUE(tables.Snapshot(0).Table(TTopKind::Path).Entries.empty());
}

TEST_F(ExploreData, TimelineCountsRequestsAndLiveSessionsPerMinute) {
    const TTimeline timeline = BuildTimeline(Table);
    // From 1899-12-30 (session e) to 2024: buckets of many days.
    EXPECT_EQ(timeline.Unit, TBucketUnit::Day);
    EXPECT_LE(timeline.Size(), TTimeline::kMaxBuckets);

    // Without session e the span is one hour: minutes.
    std::vector<TLogRecord> records = SampleRecords();
    records.erase(records.begin() + 10);
    std::unique_ptr<TSessions> hour = LoadLog(Dir.File("hour.log"), records);
    TSessionTable table;
    table.Reset(hour.get());
    const TTimeline t = BuildTimeline(table);
    ASSERT_EQ(t.Unit, TBucketUnit::Minute);
    ASSERT_EQ(t.Size(), 61u);
    EXPECT_EQ(t.BucketText(0), "2024-03-05 12:00");
    EXPECT_EQ(t.BucketText(60), "2024-03-05 13:00");
    EXPECT_EQ(t.Requests[0], 1);  // a created
    EXPECT_EQ(t.Requests[4], 0);  // a destroyed: not a request
    EXPECT_EQ(t.Requests[60], 1); // d's request; the unknown kind is not one
    EXPECT_EQ(t.MaxRequests, 1);
    EXPECT_EQ(t.Live[0], 1);      // a
    EXPECT_EQ(t.Live[3], 2);      // a and b
    EXPECT_EQ(t.Live[4], 2);      // a's last event, b
    EXPECT_EQ(t.Live[6], 2);      // b and c
    EXPECT_EQ(t.Live[7], 1);      // c's last event was at 6
    EXPECT_EQ(t.Live[8], 0);
    EXPECT_EQ(t.Live[55], 1);     // d
    EXPECT_EQ(t.MaxLive, 2);
}

struct SpanCase {
    std::string name;
    double span; // days
    TBucketUnit unit;
    std::int64_t bucketMs;
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.name;
}

class TimelineSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(TimelineSpan, ChoosesTheBucketFromTheSpan) {
    const SpanCase& c = GetParam();
    kxtest::TempFolder dir;
    std::unique_ptr<TSessions> sessions = LoadLog(
        dir.File("span.log"),
        {Create(u"x", kNoon, u"UA", u"1.1.1.1"), Record(2, u"y", kNoon + c.span, u"1.1.1.1", u"/")});
    TSessionTable table;
    table.Reset(sessions.get());
    const TTimeline timeline = BuildTimeline(table);
    EXPECT_EQ(timeline.Unit, c.unit);
    EXPECT_EQ(timeline.BucketMs, c.bucketMs);
    EXPECT_LE(timeline.Size(), TTimeline::kMaxBuckets);
    // The first request falls in the first bucket, the last in the last.
    EXPECT_GE(timeline.Requests.front(), 1);
    EXPECT_GE(timeline.Requests.back(), 1);
    EXPECT_EQ(std::accumulate(timeline.Requests.begin(), timeline.Requests.end(), std::int64_t{0}), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, TimelineSpan,
    ::testing::Values(SpanCase{"OneInstant", 0.0, TBucketUnit::Second, 1000},
                      SpanCase{"TwentyMinutesBySecond", 20 * kMinute, TBucketUnit::Second, 1000},
                      SpanCase{"OneHourByMinute", 60 * kMinute, TBucketUnit::Minute, 60'000},
                      SpanCase{"ThreeDaysByHour", 3.0, TBucketUnit::Hour, 3'600'000},
                      SpanCase{"HundredDaysByDay", 100.0, TBucketUnit::Day, 86'400'000},
                      SpanCase{"TwentyYearsBySeveralDays", 7305.0, TBucketUnit::Day, 5 * 86'400'000LL}),
    kxtest::CaseName());

TEST_F(ExploreData, SessionsActiveBetweenHaveAnEventInTheRange) {
    const auto ms = [](double at) { return ValidMillisecondStamp(at); };
    using Pass = std::vector<std::uint8_t>;
    EXPECT_EQ(SessionsActiveBetween(*Sessions, ms(kNoon + kMinute), ms(kNoon + 2 * kMinute)), (Pass{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SessionsActiveBetween(*Sessions, ms(kNoon + kMinute), ms(kNoon + 3 * kMinute)), (Pass{1, 1, 0, 0, 0, 0}));
    // b lives from minute 2 to 7 but has no event between 3 and 5 (a's
    // destruction at 4 is a's).
    EXPECT_EQ(SessionsActiveBetween(*Sessions, ms(kNoon + 3.5 * kMinute), ms(kNoon + 5 * kMinute)),
              (Pass{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SessionsActiveBetween(*Sessions, ms(kNoon + 10 * kMinute), ms(kNoon + 20 * kMinute)), Pass(6, 0));
}

struct StampCase {
    std::string name;
    double value;
};

void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.name;
}

class StampRoundTrip : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampRoundTrip, DateTimeOfStampUndoesTheStamp) {
    const double value = GetParam().value;
    const std::int64_t ms = ValidMillisecondStamp(value);
    ASSERT_NE(ms, kNoStamp);
    EXPECT_EQ(ms, MillisecondStamp(value));
    EXPECT_EQ(ValidMillisecondStamp(DateTimeOfStamp(ms)), ms);
    EXPECT_EQ(TimeText(DateTimeOfStamp(ms)), TimeText(value));
}

INSTANTIATE_TEST_SUITE_P(Dates, StampRoundTrip,
                         ::testing::Values(StampCase{"Noon2024", kNoon}, StampCase{"Epoch", 0.0},
                                           StampCase{"HalfMillisecond", kNoon + 0.5 / 86'400'000.0},
                                           StampCase{"NearLastDay", 2958000.5},
                                           StampCase{"BeforeEpoch", -1.25}, StampCase{"LastDay", 2958465.5},
                                           StampCase{"FirstDay", -693593.0}),
                         kxtest::CaseName());

TEST(ExploreTexts, InvalidStampsHaveNoStampOrText) {
    for (const double value : {kxtest::kNaN, kxtest::kInf, -kxtest::kInf, 1e300, -700000.0}) {
        EXPECT_EQ(ValidMillisecondStamp(value), kNoStamp);
        EXPECT_EQ(TimeText(value), "");
    }
    EXPECT_EQ(TimeText(kNoon + 1.5 / 86400.0), "2024-03-05 12:00:01.500");
}

TEST(TextInterner, NumbersEachDistinctTextOnce) {
    TTextInterner texts;
    EXPECT_EQ(texts.Find(""), 0u);
    // Enough texts to grow the table several times; each comes back with
    // the number it got first.
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 5000; ++i)
        ids.push_back(texts.Find("path/" + std::to_string(i)));
    for (int i = 4999; i >= 0; --i) {
        const std::string text = "path/" + std::to_string(i);
        EXPECT_EQ(texts.Find(text), ids[static_cast<std::size_t>(i)]);
        EXPECT_EQ(texts.Text(ids[static_cast<std::size_t>(i)]), text);
    }
    EXPECT_EQ(texts.Count(), 5001u);
    EXPECT_EQ(texts.Find(""), 0u);
    EXPECT_EQ(texts.Find(std::string("a\0b", 3)), 5001u); // a zero byte is part of the text
    EXPECT_EQ(texts.Find("a"), 5002u);
}

struct GroupCase {
    std::string name;
    std::int64_t value;
    std::string text;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

class Grouped : public ::testing::TestWithParam<GroupCase> {};

TEST_P(Grouped, GroupsDigitsByThrees) {
    EXPECT_EQ(GroupedNumber(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, Grouped,
                         ::testing::Values(GroupCase{"Zero", 0, "0"}, GroupCase{"ThreeDigits", 999, "999"},
                                           GroupCase{"Thousand", 1000, "1,000"},
                                           GroupCase{"Sessions", 213867, "213,867"},
                                           GroupCase{"Million", 1234567, "1,234,567"},
                                           GroupCase{"Negative", -1234, "-1,234"},
                                           GroupCase{"Lowest", INT64_MIN, "-9,223,372,036,854,775,808"}),
                         kxtest::CaseName());

// The SQL connection over a registry: time texts, the two tables' lookups,
// the read-only rules, interruption and the database export.
#include "query/LogQuery.h"
#include "query/SessionColumns.h"
#include "query/SqliteExport.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "session_log/Sessions.h"
#include "session_log/LogWriter.h"

#include "tests/TestSupport.h"
#include "tests/support/DatabaseRows.h"
#include "tests/support/QueryValues.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kxtest::CaseName;
using kxtest::DatabaseRows;
using kxtest::Record;
using kxtest::TempFolder;
using kxtest::kInf;
using kxtest::kNaN;
using namespace kxtest::sql; // Int, Real, Text, Null

// 5 March 2024 at the given time of day.
TDateTime At(int hour, int minute, int second = 0) {
    // 45356 counts days from 30 December 1899, and the time of day is the fraction: At(9, 0) is
    // 45356 + 32400 / 86400 = 45356.375.
    return 45356.0 + static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
}

// Texts are quoted, so the integer 2 and the text '2' give different strings and an expectation
// checks the type along with the value.
std::string Show(const TQueryValue& v) {
    switch (v.Type) {
    case TQueryType::Null:
        return "NULL";
    case TQueryType::Integer:
        return std::to_string(v.Integer);
    case TQueryType::Real:
        return std::to_string(v.Real);
    case TQueryType::Text:
        return "'" + v.Text + "'";
    }
    return "?";
}

// The first column of every row, as texts, for compact expectations.
std::vector<std::string> FirstColumn(TLogQuery& query, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : query.Run(sql).Rows)
        out.push_back(Show(row.at(0)));
    return out;
}

// Three sessions: "alpha" (Created, Request, Request), "Beta" (Created,
// Destroyed) and "gamma" (Request only), six records in all.
void FillSmall(TSessions& s) {
    s.AddEvent(Record(sekCreated, u"alpha", At(9, 0)));
    s.AddEvent(Record(sekCreated, u"Beta", At(9, 1)).Address(u"10.0.0.2").Path(u"/login"));
    s.AddEvent(Record(sekRequest, u"alpha", At(9, 2))
                   .Address(u"10.0.0.9")
                   .Path(u"/admin/users")
                   .Content({u"x=1", u"y=2"}));
    s.AddEvent(Record(sekRequest, u"gamma", At(9, 3)).Address(u"10.0.0.3").Path(u"/caf\u00E9"));
    s.AddEvent(Record(sekDestroyed, u"beta", At(9, 4)));
    s.AddEvent(Record(sekRequest, u"ALPHA", At(9, 5)).Address(u"").Path(u"/admin"));
}

// ------------------------------------------------------------ time texts

struct TimeCase {
    std::string name;
    TDateTime stamp;
    const char* text; // null: no text
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class QueryTimeTextTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(QueryTimeTextTest, FormatsOrRefuses) {
    const TimeCase& c = GetParam();
    const std::optional<std::string> text = QueryTimeText(c.stamp);
    // The text is dereferenced in the failure message only, and that message is built only when
    // there is a text.
    if (c.text == nullptr)
        EXPECT_FALSE(text.has_value()) << *text;
    else
        EXPECT_EQ(text.value_or("(none)"), c.text);
}

// The fraction of a negative stamp counts forward within its day: -1.25 is day -1, 29 December, at
// 06:00, where plain subtraction would give 18:00 on the 28th. 45356.99999999999 lies less than a
// microsecond before midnight, so rounding to milliseconds must carry into the date. The accepted
// days run from -693593 to 2958465, and the stamps -693594.5 and 2958466.0 fall just outside.
INSTANTIATE_TEST_SUITE_P(
    Stamps, QueryTimeTextTest,
    ::testing::Values(TimeCase{"SampleDay", At(14, 30), "2024-03-05 14:30:00.000"},
                      TimeCase{"Milliseconds", At(7, 8, 9) + 0.123 / 86400.0, "2024-03-05 07:08:09.123"},
                      TimeCase{"DayZero", 0.0, "1899-12-30 00:00:00.000"},
                      TimeCase{"NegativeReadsTheFractionForward", -1.25, "1899-12-29 06:00:00.000"},
                      TimeCase{"FirstDay", -693593.0, "0001-01-01 00:00:00.000"},
                      TimeCase{"LastMillisecond", 2958465.0 + 86399.999 / 86400.0, "9999-12-31 23:59:59.999"},
                      TimeCase{"RoundsToTheNextDay", 45356.99999999999, "2024-03-06 00:00:00.000"},
                      TimeCase{"BeforeYearOne", -693594.5, nullptr},
                      TimeCase{"AfterYear9999", 2958466.0, nullptr},
                      TimeCase{"NotANumber", kNaN, nullptr},
                      TimeCase{"Infinite", kInf, nullptr},
                      TimeCase{"MinusInfinite", -kInf, nullptr}),
    CaseName());

TEST(LogQuery, TimeColumnsAreNullWhereTheStampIsNoDate) {
    TSessions s;
    // -700000 and 3.0e6 are ordinary numbers outside the years 1 to 9999: their time is NULL while
    // the stamp is kept.
    const double stamps[] = {At(10, 0), kNaN, kInf, -kInf, -700000.0, 3.0e6, 0.0};
    for (const double stamp : stamps)
        s.AddEvent(Record(sekRequest, u"s", stamp));
    // A session of its own, so the query on 's' returns just the seven stamps above, in their
    // order.
    s.AddEvent(Record(sekCreated, u"nan-born", kNaN));
    TLogQuery q(s);
    const TQueryTable events = q.Run("SELECT time, stamp FROM events WHERE session_id = 's' ORDER BY seq");
    const std::vector<std::vector<TQueryValue>> expected = {
        {Text("2024-03-05 10:00:00.000"), Real(At(10, 0))},
        {Null(), Null()}, // SQLite keeps no NaN: the stamp is NULL as well
        {Null(), Real(kInf)},
        {Null(), Real(-kInf)},
        {Null(), Real(-700000.0)},
        {Null(), Real(3.0e6)},
        {Text("1899-12-30 00:00:00.000"), Real(0.0)},
    };
    EXPECT_EQ(events.Rows, expected);
    // The session's dates follow the same rule; a last access that is not a
    // number is no access at all.
    const TQueryTable sessions =
        q.Run("SELECT created, last_access, last_stamp, duration_s FROM sessions WHERE id = 'nan-born'");
    // The next line indexes the first row, so a wrong count has to end the test here.
    ASSERT_EQ(sessions.Rows.size(), 1u);
    EXPECT_EQ(sessions.Rows[0], (std::vector<TQueryValue>{Null(), Null(), Null(), Null()}));
}

// ------------------------------------------------------------ tables

TEST(LogQuery, ColumnsAreNamedAndOrderedAsDocumented) {
    TSessions s;
    TLogQuery q(s);
    // Names are known once a statement is prepared, so an empty registry is enough and nothing is
    // stepped.
    EXPECT_EQ(q.Prepare("SELECT * FROM sessions").ColumnNames(),
              (std::vector<std::string>{"id", "list_row", "created", "destroyed", "last_access", "created_stamp",
                                        "last_stamp", "events", "requests", "remote_addr", "browser", "user_agent",
                                        "new_id", "state", "duration_s", "file"}));
    EXPECT_EQ(q.Prepare("SELECT * FROM events").ColumnNames(),
              (std::vector<std::string>{"session_id", "row", "seq", "time", "stamp", "kind", "event", "remote_addr",
                                        "path", "cookies", "content", "file"}));
    EXPECT_TRUE(q.Run("SELECT * FROM events").Rows.empty());
}

// Whether a statement reads texts of the records comes from its plan, so a
// registry with nothing loaded tells it.
TEST(LogQuery, ReadsRecordTextsAsItsPlanSays) {
    // The expected answers split the columns: stamps, counts, kinds and file names need no record
    // text, while paths, contents, cookies, addresses and user agents do. The state of a session
    // counts as reading texts too. One such column in a WHERE clause is enough, even if the result
    // is a bare count.
    const struct {
        const char* sql;
        bool reads;
    } cases[] = {
        {"SELECT count(*), count(DISTINCT session_id) FROM events", false},
        {"SELECT session_id, count(*) FROM events GROUP BY session_id", false},
        {"SELECT seq, time, stamp, kind, event, file FROM events WHERE row = 1", false},
        {"SELECT id, created, events, requests, duration_s, file FROM sessions", false},
        {"SELECT count(*) FROM events WHERE path LIKE '%a%' OR content LIKE '%a%'", true},
        {"SELECT * FROM events", true},
        {"SELECT remote_addr FROM events WHERE session_id = 'x'", true},
        {"SELECT cookies FROM events LIMIT 1", true},
        {"SELECT user_agent FROM sessions", true},
        {"SELECT count(*) FROM sessions WHERE state = 'active'", true},
        {"SELECT count(*) FROM events e JOIN sessions s ON s.id = e.session_id WHERE s.new_id <> ''", true},
    };
    TSessions empty;
    for (const auto& c : cases) {
        // A new connection for each case lets the check before Prepare start from false.
        TLogQuery q(empty);
        EXPECT_FALSE(q.ReadsRecordTexts());
        // The statement is destroyed at the end of this line, so the answer asked for next is one
        // that the connection itself keeps.
        static_cast<void>(q.Prepare(c.sql));
        EXPECT_EQ(q.ReadsRecordTexts(), c.reads) << c.sql;
    }
}

TEST(LogQuery, EventRowsCarryTheirRecordsTexts) {
    TSessions s;
    FillSmall(s);
    TLogQuery q(s);
    const TQueryTable t = q.Run("SELECT session_id, row, seq, kind, event, remote_addr, path, content FROM events "
                                "WHERE session_id = 'alpha'");
    // The row number counts within the session and seq over the whole log, so alpha's third event
    // is row 3 with seq 6. In content each entry ends with "; ", the last one included.
    const std::vector<std::vector<TQueryValue>> expected = {
        {Text("alpha"), Int(1), Int(1), Int(0), Text("Created"), Text("10.0.0.1"), Text("/"), Text("")},
        {Text("alpha"), Int(2), Int(3), Int(2), Text("Request"), Text("10.0.0.9"), Text("/admin/users"),
         Text("x=1; y=2; ")},
        {Text("alpha"), Int(3), Int(6), Int(2), Text("Request"), Text(""), Text("/admin"), Text("")},
    };
    EXPECT_EQ(t.Rows, expected);
    EXPECT_EQ(FirstColumn(q, "SELECT path FROM events WHERE session_id = 'gamma'"),
              std::vector<std::string>{"'/caf\xC3\xA9'"});
}

struct LookupCase {
    std::string name;
    std::string sql;
    // Written as Show gives it, texts in quotes. Where the SQL has no ORDER BY, the order listed
    // here is the table's own.
    std::vector<std::string> first; // the first column of the result
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class LogQueryLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LogQueryLookupTest, AnswersAsAFullScanWould) {
    const LookupCase& c = GetParam();
    TSessions s;
    FillSmall(s);
    TLogQuery q(s);
    EXPECT_EQ(FirstColumn(q, c.sql), c.first) << c.sql;
}

// The cases follow SQLite's comparison rules. The text '3' is converted for an INTEGER column and
// finds row 3, 2.5 equals no row, and > 1.5 starts at row 2. Numbers sort before texts, so < 'x'
// takes all three sessions. The events come session by session: row > 1 gives seq 3 and 6 of alpha
// before seq 5 of Beta. The rowid of an event is its seq.
INSTANTIATE_TEST_SUITE_P(
    Constraints, LogQueryLookupTest,
    ::testing::Values(
        LookupCase{"IdExact", "SELECT list_row FROM sessions WHERE id = 'Beta'", {"2"}},
        LookupCase{"IdOtherCaseIsBinaryUnequal", "SELECT list_row FROM sessions WHERE id = 'beta'", {}},
        LookupCase{"IdNoCase", "SELECT list_row FROM sessions WHERE id = 'BETA' COLLATE NOCASE", {"2"}},
        LookupCase{"IdUnknown", "SELECT list_row FROM sessions WHERE id = 'zeta'", {}},
        LookupCase{"IdNull", "SELECT list_row FROM sessions WHERE id = NULL", {}},
        LookupCase{"IdIn", "SELECT list_row FROM sessions WHERE id IN ('gamma', 'alpha', 'x')", {"1", "3"}},
        LookupCase{"IdNumber", "SELECT count(*) FROM sessions WHERE id = 5", {"0"}},
        LookupCase{"ListRowEqual", "SELECT id FROM sessions WHERE list_row = 2", {"'Beta'"}},
        LookupCase{"ListRowText", "SELECT id FROM sessions WHERE list_row = '3'", {"'gamma'"}},
        LookupCase{"ListRowFraction", "SELECT id FROM sessions WHERE list_row = 2.5", {}},
        LookupCase{"ListRowAbove", "SELECT id FROM sessions WHERE list_row > 1.5", {"'Beta'", "'gamma'"}},
        LookupCase{"ListRowBetween", "SELECT id FROM sessions WHERE list_row BETWEEN 0 AND 2", {"'alpha'", "'Beta'"}},
        LookupCase{"ListRowBelowAll", "SELECT id FROM sessions WHERE list_row < 1", {}},
        LookupCase{"ListRowBeyond", "SELECT id FROM sessions WHERE list_row >= 4", {}},
        LookupCase{"ListRowHuge", "SELECT id FROM sessions WHERE list_row <= 1e300", {"'alpha'", "'Beta'", "'gamma'"}},
        LookupCase{"ListRowBelowText", "SELECT count(*) FROM sessions WHERE list_row < 'x'", {"3"}},
        LookupCase{"Rowid", "SELECT id FROM sessions WHERE rowid = 3", {"'gamma'"}},
        LookupCase{"IdAndRow", "SELECT id FROM sessions WHERE id = 'alpha' AND list_row = 2", {}},
        LookupCase{"OrderedByRowDescending", "SELECT id FROM sessions ORDER BY list_row DESC",
                   {"'gamma'", "'Beta'", "'alpha'"}},
        LookupCase{"EventsOfSession", "SELECT seq FROM events WHERE session_id = 'Beta'", {"2", "5"}},
        LookupCase{"EventsOfSessionOtherCase", "SELECT seq FROM events WHERE session_id = 'BETA'", {}},
        LookupCase{"EventsOfSessionNoCase", "SELECT seq FROM events WHERE session_id = 'BETA' COLLATE NOCASE",
                   {"2", "5"}},
        LookupCase{"EventRow", "SELECT seq FROM events WHERE session_id = 'alpha' AND row = 3", {"6"}},
        LookupCase{"EventRowsAfter", "SELECT seq FROM events WHERE row > 1", {"3", "6", "5"}},
        LookupCase{"EventsRowid", "SELECT seq FROM events WHERE rowid = 4", {"4"}},
        LookupCase{"Join",
                   "SELECT s.id || ':' || e.row FROM sessions s JOIN events e ON e.session_id = s.id "
                   "WHERE e.path LIKE '/admin%' ORDER BY e.seq",
                   {"'alpha:2'", "'alpha:3'"}},
        LookupCase{"SessionsOfEvents",
                   "SELECT id FROM sessions WHERE id IN (SELECT session_id FROM events WHERE path LIKE '/log%')",
                   {"'Beta'"}}),
    CaseName());

TEST(LogQuery, LookupsDoNotScanEverything) {
    TSessions s;
    FillSmall(s);
    TLogQuery q(s);
    // A plan that hands the constraint to the table names the table's index.
    const struct {
        const char* sql;
        // Part of the plan's text that must appear. Number 1 is the lookup by session id in either
        // table and 2 the one by list row, so for the join it does not matter which table SQLite
        // puts inside.
        const char* plan;
    } cases[] = {
        {"SELECT * FROM events WHERE session_id = ?", "VIRTUAL TABLE INDEX 1:"},
        {"SELECT * FROM sessions WHERE id = ?", "VIRTUAL TABLE INDEX 1:"},
        {"SELECT * FROM sessions WHERE list_row = ?", "VIRTUAL TABLE INDEX 2:"},
        {"SELECT * FROM events e JOIN sessions s ON e.session_id = s.id", "VIRTUAL TABLE INDEX 1:"},
    };
    for (const auto& c : cases) {
        // Planning does not run the statement, so the question marks can stay unbound. The
        // description is in the last column of a plan row.
        const TQueryTable plan = q.Run(std::string("EXPLAIN QUERY PLAN ") + c.sql);
        std::string details;
        for (const auto& row : plan.Rows)
            details += row.back().Text + "\n";
        EXPECT_NE(details.find(c.plan), std::string::npos) << c.sql << "\n" << details;
    }
}

TEST(LogQuery, SessionRowsFollowTheSummary) {
    TSessions s;
    // With a timeout of 20, session "a", last seen at 12:10, has expired by the latest record at
    // 12:40, while "live", seen at 12:40, is active.
    s.SetSessionTimeout(20);
    // Only the first session's records carry an address and a browser.
    s.AddEvent(Record(sekCreated, u"a", At(12, 0)));
    s.AddEvent(Record(sekRequest, u"a", At(12, 10)));
    // An empty address is given because the builder would otherwise fill one in, and the expected
    // row has none.
    s.AddEvent(Record(sekResetId, u"r", At(12, 20)).Address(u"").NewId(u"r2"));
    s.AddEvent(Record(sekCreated, u"d", At(12, 25)).Address(u"").Browser(u"", u""));
    s.AddEvent(Record(sekDestroyed, u"d", At(12, 30)).Address(u""));
    // A kind outside the named ones: it counts as an event but neither as a request nor as an
    // access, so last_access and duration_s stay NULL.
    s.AddEvent(Record(7, u"odd", At(12, 31)).Address(u""));
    s.AddEvent(Record(sekRequest, u"live", At(12, 40)).Address(u""));
    TLogQuery q(s);
    const TQueryTable t = q.Run("SELECT id, destroyed, last_access, events, requests, browser, user_agent, "
                                "remote_addr, new_id, state, duration_s FROM sessions");
    // Created and Request records count as requests and as accesses, which gives "a" two requests
    // and 600 seconds from 12:00 to 12:10. A Destroyed record does not move the last access: "d"
    // ends at 12:30, but its last access stays at 12:25 and its duration is 0.
    const std::vector<std::vector<TQueryValue>> expected = {
        {Text("a"), Null(), Text("2024-03-05 12:10:00.000"), Int(2), Int(2), Text("Firefox"), Text("Mozilla/5.0"),
         Text("10.0.0.1"), Text(""), Text("expired"), Real(600.0)},
        {Text("r"), Null(), Text("2024-03-05 12:20:00.000"), Int(1), Int(0), Text(""), Text(""), Text(""),
         Text("r2"), Text("id changed"), Real(0.0)},
        {Text("d"), Text("2024-03-05 12:30:00.000"), Text("2024-03-05 12:25:00.000"), Int(2), Int(1), Text(""),
         Text(""), Text(""), Text(""), Text("destroyed"), Real(0.0)},
        {Text("odd"), Null(), Null(), Int(1), Int(0), Text(""), Text(""), Text(""), Text(""), Text("active"),
         Null()},
        {Text("live"), Null(), Text("2024-03-05 12:40:00.000"), Int(1), Int(1), Text(""), Text(""), Text(""),
         Text(""), Text("active"), Real(0.0)},
    };
    EXPECT_EQ(t.Rows, expected);
}

TEST(LogQuery, StatementsSeeRecordsFiledSinceTheConnectionOpened) {
    TSessions s;
    FillSmall(s);
    TLogQuery q(s);
    TQueryStatement count = q.Prepare("SELECT count(*) FROM events WHERE session_id = ?");
    // The binding is made once and outlives Reset, so the second run asks for "alpha" again.
    count.BindText(1, "alpha");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.Integer(0), 3);
    // The statement has to be reset before it can run anew. The records are added between the two
    // runs, and the count goes from 3 to 4 without another Prepare.
    count.Reset();
    s.AddEvent(Record(sekRequest, u"alpha", At(10, 0)));
    s.AddEvent(Record(sekRequest, u"delta", At(10, 1)));
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.Integer(0), 4);
    EXPECT_EQ(FirstColumn(q, "SELECT count(*) FROM sessions"), std::vector<std::string>{"4"});
}

TEST(LogQuery, ValuesAndBindings) {
    TSessions s;
    TLogQuery q(s);
    // The named parameter takes the next number, 5. Parameters are counted from 1 and result
    // columns from 0, so the value bound at 1 is read at 0.
    TQueryStatement st = q.Prepare("SELECT ?1, ?2, ?3, ?4, :five");
    EXPECT_EQ(st.ColumnCount(), 5);
    st.BindInteger(1, -7);
    st.BindReal(2, 2.5);
    st.BindText(3, "caf\xC3\xA9");
    st.BindNull(4);
    st.BindText(5, "");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.Type(0), TQueryType::Integer);
    EXPECT_EQ(st.Integer(0), -7);
    EXPECT_EQ(st.Type(1), TQueryType::Real);
    EXPECT_EQ(st.Real(1), 2.5);
    EXPECT_EQ(st.Text(2), "caf\xC3\xA9");
    // NULL and the empty text must stay different values, although both would read as an empty
    // text.
    EXPECT_EQ(st.Value(3), Null());
    EXPECT_EQ(st.Value(4), Text(""));
    EXPECT_FALSE(st.Step());
    // There are five parameters, so position 6 is refused with an exception instead of being
    // ignored.
    EXPECT_THROW(st.BindInteger(6, 1), EQueryError);
    // The second argument bounds the rows kept: two of the three come back, and no error is
    // raised.
    EXPECT_EQ(q.Run("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3", 2).Rows.size(), 2u);
}

// ------------------------------------------------------------ refusals

struct RefusalCase {
    std::string name;
    std::string sql;
    // Compared as a whole, so a change of wording in the program or in SQLite's own messages shows
    // up here.
    std::string message;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class LogQueryRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LogQueryRefusalTest, RefusesWithAClearMessage) {
    const RefusalCase& c = GetParam();
    TSessions s;
    FillSmall(s);
    TLogQuery q(s);
    try {
        // Prepare and Step share one try block because refusals come from either: a syntax error
        // appears while preparing, the integer overflow only once a row is computed.
        TQueryStatement st = q.Prepare(c.sql);
        while (st.Step()) {
        }
        FAIL() << "ran: " << c.sql;
    } catch (const EQueryError& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.sql;
    }
    // The connection stays usable.
    EXPECT_EQ(FirstColumn(q, "SELECT count(*) FROM events"), std::vector<std::string>{"6"});
}

// One text serves the CREATE, DROP and ANALYZE cases, as the refusal does not depend on which of
// them was given.
const std::string kSchemaRefused =
    "Schema changes (CREATE, DROP, ALTER, ANALYZE) are not allowed: the log is opened read-only";

// The table mixes the connection's own refusals with errors that SQLite words itself, such as "no
// such column: nope"; both must arrive as EQueryError. A text holding nothing but a comment counts
// as empty. Two statements are refused as a pair, although either would run alone.
INSTANTIATE_TEST_SUITE_P(
    Statements, LogQueryRefusalTest,
    ::testing::Values(
        RefusalCase{"Insert", "INSERT INTO events(path) VALUES ('/x')",
                    "INSERT is not allowed: the log is opened read-only"},
        RefusalCase{"Update", "UPDATE sessions SET id = 'x'", "table sessions may not be modified"},
        RefusalCase{"Delete", "DELETE FROM events", "table events may not be modified"},
        RefusalCase{"CreateTable", "CREATE TABLE t(a)", kSchemaRefused},
        RefusalCase{"CreateTempTable", "CREATE TEMP TABLE t AS SELECT * FROM events", kSchemaRefused},
        RefusalCase{"CreateView", "CREATE VIEW v AS SELECT 1", kSchemaRefused},
        RefusalCase{"CreateVirtualTable", "CREATE VIRTUAL TABLE t USING sessions", kSchemaRefused},
        RefusalCase{"DropTable", "DROP TABLE events", kSchemaRefused},
        RefusalCase{"Analyze", "ANALYZE", kSchemaRefused},
        RefusalCase{"SchemaTable", "UPDATE sqlite_master SET sql = ''", "table sqlite_master may not be modified"},
        RefusalCase{"Attach", "ATTACH 'other.db' AS other", "ATTACH is not allowed: queries read the loaded log only"},
        RefusalCase{"AttachMemory", "ATTACH ':memory:' AS m", "ATTACH is not allowed: queries read the loaded log only"},
        RefusalCase{"Detach", "DETACH main", "DETACH is not allowed: queries read the loaded log only"},
        RefusalCase{"LoadExtension", "SELECT load_extension('libm.so')",
                    "load_extension() is not allowed: extension loading is off"},
        RefusalCase{"VacuumInto", "VACUUM INTO 'copy.db'", "This statement is not allowed: the log is opened read-only"},
        RefusalCase{"PragmaWrite", "PRAGMA journal_mode = WAL",
                    "PRAGMA journal_mode is not allowed: the log is opened read-only"},
        RefusalCase{"SyntaxError", "SELEC * FROM events", "near \"SELEC\": syntax error"},
        RefusalCase{"NoSuchColumn", "SELECT nope FROM events", "no such column: nope"},
        RefusalCase{"NoSuchTable", "SELECT * FROM requests", "no such table: requests"},
        RefusalCase{"TwoStatements", "SELECT 1; SELECT 2", "only one SQL statement can be run at a time"},
        RefusalCase{"Empty", " -- nothing\n", "the query is empty: give one SQL statement"},
        RefusalCase{"RuntimeError", "SELECT abs(-9223372036854775808)", "integer overflow"}),
    CaseName());

TEST(LogQuery, DescribingPragmasAndCommentsAreAllowed) {
    TSessions s;
    TLogQuery q(s);
    // 12 and 16 are the column counts of the two tables, so a column added to either changes this
    // test as well as the one on column names.
    EXPECT_EQ(q.Run("PRAGMA table_info(events)").Rows.size(), 12u);
    EXPECT_EQ(q.Run("SELECT name FROM pragma_table_info('sessions')").Rows.size(), 16u);
    // What follows the first statement is a comment and a bare semicolon, which do not count as a
    // second statement.
    EXPECT_EQ(FirstColumn(q, "SELECT 1; -- done\n;"), std::vector<std::string>{"1"});
}

// ------------------------------------------------------------ interruption

constexpr const char kEndless[] = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                  "SELECT count(*) FROM c";

TEST(LogQuery, CancelFlagStopsAStatement) {
    TSessions s;
    TLogQuery q(s);
    // Set before the first step, so the outcome does not depend on timing. The statement is given
    // the flag's address, so the flag is declared first and outlives it.
    std::atomic<bool> cancel{true};
    TQueryStatement st = q.Prepare(kEndless, &cancel);
    EXPECT_THROW(st.Step(), EQueryInterrupted);
    // A statement without the flag is not touched by it.
    EXPECT_EQ(FirstColumn(q, "SELECT 2"), std::vector<std::string>{"2"});
}

TEST(LogQuery, InterruptFromAnotherThreadStopsARunningStatement) {
    TSessions s;
    FillSmall(s);
    TLogQuery q(s);
    // Atomic because both threads use it. The outcome is a plain string: the worker writes it, and
    // this thread reads it only after join.
    std::atomic<bool> done{false};
    std::string outcome;
    // The connection is made here and used on the worker.
    std::thread worker([&] {
        try {
            q.Run(kEndless);
            outcome = "finished";
        } catch (const EQueryInterrupted& e) {
            outcome = e.what();
        } catch (const std::exception& e) {
            // Any other exception is turned into text, since one that left the thread function
            // would end the whole program. It also lets the worker reach the line that sets done,
            // without which the loop below would not stop.
            outcome = std::string("other: ") + e.what();
        }
        done = true;
    });
    // One call is not enough: an interrupt that comes before the worker's statement has started
    // has no effect on it. The loop repeats the call until the worker reports its end.
    while (!done) {
        q.Interrupt();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(outcome, "interrupted");
    EXPECT_EQ(FirstColumn(q, "SELECT count(*) FROM sessions"), std::vector<std::string>{"3"});
}

// ------------------------------------------------------------ the file changing

void WriteGenerated(const std::string& path, std::uint64_t seed) {
    // Creating the file replaces what was there, so a second call with another seed puts other
    // records under the same path. The stream is closed on return, before anyone loads the file.
    TFileStream file(Utf8ToUtf16(path), TFileMode::fmCreate);
    TGenerateOptions options;
    options.Records = 200;
    options.Seed = seed;
    GenerateLog(file, options);
}

TEST(LogQuery, AFileRewrittenSinceTheLoadFailsTheQueryWithTheRegistrysError) {
    TempFolder folder;
    const std::string path = folder.File("changing.log");
    WriteGenerated(path, 1);
    TSessions s;
    LoadLogFile(Utf8ToUtf16(path), s);
    TLogQuery q(s);
    // The length of the path makes the query fetch that text for each event. This run shows that
    // it works on the unchanged file, so the later failure comes from the rewrite.
    EXPECT_EQ(FirstColumn(q, "SELECT count(*) FROM events WHERE length(path) > 0"), std::vector<std::string>{"200"});
    WriteGenerated(path, 2); // other records in place of the loaded ones
    EXPECT_THROW(q.Run("SELECT count(*) FROM events WHERE length(path) > 0"), EFileChanged);
    // What the index holds in memory still answers, and so does the connection.
    EXPECT_EQ(FirstColumn(q, "SELECT count(*) FROM events WHERE stamp > 0"), std::vector<std::string>{"200"});
}

// A file cut short while a statement reads it: the rows already handed over
// (whose texts SQLite reads in place) can still be read, and the statement
// fails with the registry's error once it meets what is gone.
TEST(LogQuery, AFileTruncatedDuringAQueryFailsItWithTheRegistrysError) {
    // One statement hands out texts without a filter and the other also reads them to decide which
    // rows match, so the loss is met both while returning a row and while searching for one.
    for (const char* sql : {"SELECT path, content FROM events",
                            "SELECT session_id, path FROM events WHERE path LIKE '%a%' OR content LIKE '%a%'"}) {
        // A folder for each statement, because the file is cut to nothing during the run.
        TempFolder folder;
        const std::string path = folder.File("cut.log");
        {
            // The inner block closes the stream, so the load that follows sees the complete file.
            TFileStream file(Utf8ToUtf16(path), TFileMode::fmCreate);
            TGenerateOptions options;
            // Enough records that many are still unread after the first step.
            options.Records = 3000;
            options.Seed = 3;
            GenerateLog(file, options);
        }
        TSessions s;
        LoadLogFile(Utf8ToUtf16(path), s);
        TLogQuery q(s);
        TQueryStatement st = q.Prepare(sql);
        // The statement must stand on a row before the file is cut, so that texts already handed
        // over exist.
        ASSERT_TRUE(st.Step());
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        // Adding up the lengths reads the texts of the current row after the cut. The bound below,
        // 1048576 bytes, is far above what one row needs.
        std::size_t bytes = 0;
        for (int i = 0; i < st.ColumnCount(); ++i)
            bytes += st.Text(i).size();
        EXPECT_LT(bytes, std::size_t{1} << 20);
        // The failure may come some rows later, so the statement is stepped until it throws.
        // Reaching the end without an exception fails the test.
        EXPECT_THROW(
            {
                while (st.Step())
                    ;
            },
            EFileChanged)
            << sql;
    }
}

// ------------------------------------------------------------ export

std::vector<std::string> QueryRows(TLogQuery& q, const char* sql) {
    // Writes a row as its cells joined by "|", for example "alpha|1|NULL", to be compared with
    // what DatabaseRows reads from the exported file.
    TQueryStatement st = q.Prepare(sql);
    std::vector<std::string> rows;
    while (st.Step()) {
        std::string row;
        for (int i = 0; i < st.ColumnCount(); ++i) {
            std::string cell;
            // The type is asked first, because a NULL read as text could not be told from an empty
            // one. Numbers are read as text too, so they take the form SQLite gives them.
            if (st.Type(i) == TQueryType::Null)
                cell = "NULL";
            else
                cell = std::string(st.Text(i));
            row += (i > 0 ? "|" : "") + cell;
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(SqliteExport, WritesBothTablesWithTheirIndexes) {
    TSessions s;
    FillSmall(s);
    // A stamp that is no number puts NULLs among the exported times, and the file must hold them
    // just as the query gives them.
    s.AddEvent(Record(sekRequest, u"gamma", kNaN));
    TempFolder folder;
    const std::string path = folder.File("export.db");
    ExportSqliteDatabase(s, path, false);
    TLogQuery q(s);
    // The file is sorted by list_row while the live query relies on the order in which the
    // sessions table serves its rows.
    EXPECT_EQ(DatabaseRows(path, "SELECT * FROM sessions ORDER BY list_row"),
              QueryRows(q, "SELECT * FROM sessions"));
    EXPECT_EQ(DatabaseRows(path, "SELECT * FROM events ORDER BY seq"),
              QueryRows(q, "SELECT * FROM events ORDER BY seq"));
    EXPECT_EQ(DatabaseRows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"events", "sessions"}));
    // Lists the indexed columns of each table in one string. The groups come in the order of the
    // table names, so entry 0 is events and entry 1 is sessions.
    const std::vector<std::string> indexes =
        DatabaseRows(path, "SELECT tbl_name || '(' || group_concat(name, ',') || ')' FROM "
                       "(SELECT m.tbl_name, i.name FROM sqlite_master m, pragma_index_info(m.name) i "
                       "WHERE m.type = 'index' ORDER BY m.tbl_name, m.name, i.seqno) GROUP BY tbl_name");
    EXPECT_NE(indexes.at(0).find("session_id"), std::string::npos) << indexes.at(0);
    EXPECT_NE(indexes.at(0).find("time"), std::string::npos) << indexes.at(0);
    EXPECT_NE(indexes.at(0).find("remote_addr"), std::string::npos) << indexes.at(0);
    EXPECT_NE(indexes.at(1).find("id"), std::string::npos) << indexes.at(1);
    EXPECT_NE(indexes.at(1).find("remote_addr"), std::string::npos) << indexes.at(1);
}

TEST(SqliteExport, KeepsAnExistingFileUnlessToldToReplaceIt) {
    TSessions s;
    FillSmall(s);
    TempFolder folder;
    const std::string path = folder.File("existing.db");
    // The temporary stream is destroyed at the end of this line, which writes the text out before
    // the export looks at the file.
    std::ofstream(path) << "keep me";
    EXPECT_THROW(ExportSqliteDatabase(s, path, false), EQueryError);
    // Reading the file back shows that the refusal came before anything was written to it.
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
    // The same path with replacement allowed: the file that was plain text is now a database with
    // the six events.
    ExportSqliteDatabase(s, path, true);
    EXPECT_EQ(DatabaseRows(path, "SELECT count(*) FROM events"), std::vector<std::string>{"6"});
}

} // namespace

namespace {

// ------------------------------------------------------------ lookups equal scans

// Ids that compare equal to 5 or to 'alpha' under some collation or
// affinity but not byte for byte.
void FillLookalikes(TSessions& s) {
    // Eight different sessions, with list rows 1 to 8 in this order. The trailing space keeps
    // "ALPHA " apart from "alpha", and the four spellings of 5 are distinct as texts.
    for (const char16_t* id : {u"5", u"05", u"5.0", u" 5", u"alpha", u"ALPHA ", u"beta", u"Gamma"})
        s.AddEvent(Record(sekCreated, id, At(9, 0)));
    // A second event for "beta", so that a lookup in the events table has to return more than one
    // row for a session.
    s.AddEvent(Record(sekRequest, u"beta", At(9, 1)));
}

struct ExactCase {
    std::string name;
    // The capital X is replaced wherever it occurs, so a condition cannot contain one in a literal
    // or keyword.
    std::string where; // a condition on the column X
};

void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

class LookupEqualsScanTest : public ::testing::TestWithParam<ExactCase> {};

// The same condition on the table's column (which may go through the
// lookup) and on a plain copy of the table (which SQLite can only scan)
// answers the same rows, for the sessions' id and the events' session id.
TEST_P(LookupEqualsScanTest, AnswersAsAScan) {
    TSessions s;
    FillLookalikes(s);
    TLogQuery q(s);
    // Builds the statement around the case's condition. The column goes in for the placeholder,
    // and sorting by the key makes the two answers comparable whatever order they were found in.
    auto rows = [&](const std::string& from, const std::string& column, const std::string& key) {
        std::string where = GetParam().where;
        // The search goes on behind the inserted name, so the replacement itself is not searched:
        // "X = 'a' OR X = 'b'" becomes "id = 'a' OR id = 'b'".
        for (std::size_t at = where.find('X'); at != std::string::npos; at = where.find('X', at + column.size()))
            where.replace(at, 1, column);
        return FirstColumn(q, from + " WHERE " + where + " ORDER BY " + key);
    };
    // MATERIALIZED makes SQLite fill the copy first, which keeps the condition from being passed
    // down to the table itself.
    const std::vector<std::string> sessionsScan =
        rows("WITH c AS MATERIALIZED (SELECT * FROM sessions) SELECT list_row FROM c", "id", "list_row");
    EXPECT_EQ(rows("SELECT list_row FROM sessions", "id", "list_row"), sessionsScan);
    EXPECT_EQ(rows("SELECT seq FROM events", "session_id", "seq"),
              rows("WITH c AS MATERIALIZED (SELECT * FROM events) SELECT seq FROM c", "session_id", "seq"));
    // Every case finds something, so that an empty answer cannot pass.
    EXPECT_FALSE(sessionsScan.empty());
}

// The cases differ in which rows count as equal. Under NOCASE 'ALPHA' finds "alpha" but not "ALPHA
// ", under RTRIM the reverse. A cast to INTEGER makes the comparison numeric and matches all four
// spellings of 5, while the literal 5.0 is turned into text and matches "5.0" alone. A blob equals
// no text, so that case adds '5' to have an answer.
INSTANTIATE_TEST_SUITE_P(
    Collations, LookupEqualsScanTest,
    ::testing::Values(
        ExactCase{"Binary", "X = 'beta'"},
        ExactCase{"NoCase", "X = 'BETA' COLLATE NOCASE"},
        ExactCase{"NoCaseOr", "X = 'ALPHA' COLLATE NOCASE OR X = 'BETA' COLLATE NOCASE"},
        ExactCase{"RTrim", "X = 'ALPHA' COLLATE RTRIM OR X = 'beta  ' COLLATE RTRIM"},
        ExactCase{"RTrimOne", "X = 'ALPHA' COLLATE RTRIM"},
        ExactCase{"NoCaseIn", "X COLLATE NOCASE IN ('Alpha', 'GAMMA')"},
        ExactCase{"NoCaseInSubquery", "X COLLATE NOCASE IN (SELECT upper(id) FROM sessions WHERE list_row > 4)"},
        ExactCase{"TextIn", "X IN ('beta', 'nope', 'Gamma', 'beta')"},
        ExactCase{"CastInteger", "X = CAST(5 AS INTEGER)"},
        ExactCase{"RealValue", "X = 5.0"},
        ExactCase{"InNumbers", "X IN (SELECT list_row + 4 FROM sessions WHERE list_row = 1)"},
        ExactCase{"InMixed", "X IN (5, 'beta')"},
        ExactCase{"NumberText", "X = '5'"},
        ExactCase{"Blob", "X = CAST('beta' AS BLOB) OR X = '5'"}),
    CaseName());

TEST(LogQuery, JoinOnANumberColumnAnswersAsAScan) {
    TSessions s;
    FillLookalikes(s);
    TLogQuery q(s);
    // The INTEGER column makes the comparison numeric: '5', '05', '5.0' and
    // ' 5' all equal list_row 5.
    const char* join = "SELECT e.seq || '-' || s.list_row FROM %s s JOIN %s e ON e.session_id = s.list_row "
                       "ORDER BY e.seq";
    // Puts the table or the subquery for each side into the same join, sessions first and events
    // second.
    auto run = [&](const char* sessions, const char* events) {
        char sql[512];
        std::snprintf(sql, sizeof sql, join, sessions, events);
        return FirstColumn(q, sql);
    };
    // The unary plus keeps SQLite from offering the condition to the table as a constraint. Both
    // conditions hold for every row, so nothing is filtered out.
    const std::vector<std::string> scanned =
        run("(SELECT * FROM sessions WHERE +list_row > 0)", "(SELECT * FROM events WHERE +row > 0)");
    EXPECT_EQ(run("sessions", "events"), scanned);
    // The events with seq 1 to 4 carry the four spellings of 5, and each joins the session in list
    // row 5.
    EXPECT_EQ(scanned.size(), 4u);
}

// ------------------------------------------------------------ session order

TEST(LogQuery, RowsInSessionOrderNeedNoSort) {
    TSessions s;
    FillSmall(s);
    // Filed last but sorted first. In binary order capitals come before small letters, so the
    // sessions run Aardvark, Beta, alpha, gamma, unlike their order of arrival.
    s.AddEvent(Record(sekRequest, u"Aardvark", At(10, 0)));
    TLogQuery q(s);
    // Sorted by the binary order of the ids, each session's rows in order.
    EXPECT_EQ(FirstColumn(q, "SELECT session_id || ':' || row FROM events ORDER BY session_id"),
              (std::vector<std::string>{"'Aardvark:1'", "'Beta:1'", "'Beta:2'", "'alpha:1'", "'alpha:2'",
                                        "'alpha:3'", "'gamma:1'"}));
    EXPECT_EQ(FirstColumn(q, "SELECT session_id || ':' || count(*) FROM events GROUP BY session_id"),
              (std::vector<std::string>{"'Aardvark:1'", "'Beta:2'", "'alpha:3'", "'gamma:1'"}));
    EXPECT_EQ(FirstColumn(q, "SELECT session_id || ':' || count(*) FROM events GROUP BY session_id ORDER BY session_id"),
              (std::vector<std::string>{"'Aardvark:1'", "'Beta:2'", "'alpha:3'", "'gamma:1'"}));
    EXPECT_EQ(FirstColumn(q, "SELECT count(*) FROM (SELECT DISTINCT session_id FROM events)"),
              std::vector<std::string>{"4"});
    // Beta has just a Created and a Destroyed record, so three of the four sessions have an event
    // of kind 2.
    EXPECT_EQ(FirstColumn(q, "SELECT count(DISTINCT session_id) FROM events WHERE kind = 2"),
              std::vector<std::string>{"3"});
    // A DISTINCT that a row's other columns decide reads every row.
    EXPECT_EQ(FirstColumn(q, "SELECT DISTINCT session_id FROM events WHERE row = 2 ORDER BY 1"),
              (std::vector<std::string>{"'Beta'", "'alpha'"}));
    for (const char* sql : {"SELECT * FROM events ORDER BY session_id", "SELECT * FROM events ORDER BY session_id, row",
                            "SELECT session_id, count(*) FROM events GROUP BY session_id"}) {
        std::string plan;
        for (const auto& row : q.Run(std::string("EXPLAIN QUERY PLAN ") + sql).Rows)
            plan += row.back().Text + "\n";
        // SQLite names a temporary B-tree in the plan when it has to sort or group by itself. Its
        // absence shows that it relies on the order the table promises.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    }
}

TEST(LogQuery, SessionOrderIsTheBinaryOrderOfLongIds) {
    // Ids that share their first eight bytes or differ only after them, one
    // with a character beyond ASCII, one a prefix of others: the order the
    // events table serves is the one SQLite's own sort gives.
    TSessions s;
    // "SHAREDPX" is exactly eight bytes long, so the longer ids differ only from the ninth byte
    // on. "SHAREDPX-B" is filed under "SHAREDPX-b" as its second row, since ids are matched
    // without regard to case.
    for (const char16_t* id : {u"SHAREDPX-b", u"SHAREDPX-a", u"SHAREDPX", u"SHAREDPX-\u00e9", u"SHAREDPX-B",
                               u"SHAREDPY", u"SHAREDP", u"SHAREDPX-a0", u"A", u"\u00e9t\u00e9-long-id"})
        s.AddEvent(Record(sekRequest, id, At(10, 0)));
    s.AddEvent(Record(sekRequest, u"SHAREDPX-a", At(10, 1)));
    TLogQuery q(s);
    // The unary plus hides the columns from the table, so SQLite has to sort the rows itself and
    // gives the reference order.
    const std::vector<std::string> sorted =
        FirstColumn(q, "SELECT session_id || ':' || row FROM events ORDER BY +session_id, +row");
    EXPECT_EQ(FirstColumn(q, "SELECT session_id || ':' || row FROM events ORDER BY session_id"), sorted);
    // Ten records from the loop and one more make eleven, so a row lost on both sides would still
    // be noticed.
    EXPECT_EQ(sorted.size(), 11u);
    EXPECT_EQ(sorted.front(), "'A:1'");
}

// ------------------------------------------------------------ texts from either source

// Records whose ids and texts are ASCII, Latin-1 (kept one byte a unit),
// wider, outside the basic plane, empty, or field lists with CR LF inside an
// entry; "alpha" and "ALPHA" are one session.
std::vector<Record> MixedRecords() {
    // Case is ignored for ASCII letters only: the accented ids in small and capital letters stay
    // two sessions. The seven records therefore make five sessions, a count the tests below use.
    return {
        Record(sekCreated, u"alpha", At(9, 0)).Path(u"/caf\u00E9").Content({u"k=v\u00FC", u""}).Cookies({u"c=1"}),
        Record(sekCreated, u"\u00E9t\u00E9", At(9, 1)).Path(u"/\u4E2D\u6587").Address(u""),
        Record(sekRequest, u"ALPHA", At(9, 2)).Path(u"").Content({u"a\r\nb", u"x=admin"}),
        Record(sekCreated, u"\u00C9T\u00C9", At(9, 3)).Path(u"/\U0001F600").Cookies({u"s=\u00E9", u"t"}),
        Record(sekCreated, u"\u4E2D", At(9, 4)).Path(u"/admin/x"),
        Record(sekRequest, u"\u00E9t\u00E9", At(9, 5)).Content({u"q=\U0001F600"}),
        Record(sekRequest, u"beta\U0001F600", At(9, 6)).Path(u"/b"),
    };
}

// What the events table holds for MixedRecords, in seq order: session id,
// path, content, cookies (a field list with "; " for every CR LF).
const std::vector<std::vector<TQueryValue>>& MixedTexts() {
    // The rows stand in the order of MixedRecords and must change with it. An empty entry still
    // gets its separator, so the first content ends in "; ; ", and the CR LF inside an entry
    // becomes one more "; ".
    static const std::vector<std::vector<TQueryValue>> rows = {
        {Text("alpha"), Text("/caf\xC3\xA9"), Text("k=v\xC3\xBC; ; "), Text("c=1; ")},
        {Text("\xC3\xA9t\xC3\xA9"), Text("/\xE4\xB8\xAD\xE6\x96\x87"), Text(""), Text("")},
        {Text("alpha"), Text(""), Text("a; b; x=admin; "), Text("")},
        {Text("\xC3\x89T\xC3\x89"), Text("/\xF0\x9F\x98\x80"), Text(""), Text("s=\xC3\xA9; t; ")},
        {Text("\xE4\xB8\xAD"), Text("/admin/x"), Text(""), Text("")},
        {Text("\xC3\xA9t\xC3\xA9"), Text("/"), Text("q=\xF0\x9F\x98\x80; "), Text("")},
        {Text("beta\xF0\x9F\x98\x80"), Text("/b"), Text(""), Text("")},
    };
    return rows;
}

// Whether the records are added as values or written to a file and loaded from it. Both must give
// the same answers.
enum class TRecordSource { Memory, File };

struct SourceCase {
    std::string name;
    TRecordSource source;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

// The same records handed over as values (kept in the registry's own
// layout) and read from a file.
class LogQuerySourceTest : public ::testing::TestWithParam<SourceCase> {
protected:
    // Runs before each test and for each source, so a test starts with a registry of its own. Both
    // branches start from the same records in the same order.
    void SetUp() override {
        const std::vector<Record> records = MixedRecords();
        if (GetParam().source == TRecordSource::Memory) {
            for (const Record& r : records)
                Sessions.AddEvent(r);
        } else {
            std::vector<TLogRecord> file(records.begin(), records.end());
            LoadLogFile(Utf8ToUtf16(Folder.Write("mixed.log", kxtest::LogBytes(file))), Sessions);
        }
    }

    // Declared before the registry and so destroyed after it: the folder with the loaded file is
    // still there while the registry is torn down.
    TempFolder Folder;
    TSessions Sessions;
};

TEST_P(LogQuerySourceTest, TextsComeAsTheRecordsHoldThem) {
    TLogQuery q(Sessions);
    EXPECT_EQ(q.Run("SELECT session_id, path, content, cookies FROM events ORDER BY seq").Rows, MixedTexts());
    // One text at a time, and the texts in place of a session's other rows.
    std::vector<std::vector<TQueryValue>> paths;
    // Takes the path, the second value of a row. A statement that asks for one text must return
    // the same as one that asks for several.
    for (const auto& row : MixedTexts())
        paths.push_back({row[1]});
    EXPECT_EQ(q.Run("SELECT path FROM events ORDER BY seq").Rows, paths);
    // One match is in a content, "x=admin", and the other in a path, "/admin/x".
    EXPECT_EQ(q.Run("SELECT count(*) FROM events WHERE path LIKE '%admin%' OR content LIKE '%admin%'").Rows,
              (std::vector<std::vector<TQueryValue>>{{Int(2)}}));
    // Four records have an empty content, and the third has an empty path instead, which makes
    // five.
    EXPECT_EQ(q.Run("SELECT count(*) FROM events WHERE path = '' OR content = ''").Rows,
              (std::vector<std::vector<TQueryValue>>{{Int(5)}}));
}

// The distinct session ids, which a statement reading the id alone gets in
// id order: each counted once, as a plain copy of the table counts them.
TEST_P(LogQuerySourceTest, DistinctIdsCountAsACopyOfTheTableDoes) {
    TLogQuery q(Sessions);
    // The copy takes the name events, so the same statement can be run on it unchanged. The prefix
    // main. is what still reaches the real table.
    const char* copy = "WITH events AS MATERIALIZED (SELECT * FROM main.events) ";
    for (const std::string sql :
         {"SELECT count(DISTINCT session_id) FROM events", "SELECT count(*), count(DISTINCT session_id) FROM events",
          "SELECT count(DISTINCT session_id) FROM events WHERE session_id > 'b'",
          "SELECT count(DISTINCT session_id) FROM events WHERE kind = 0",
          "SELECT count(*) FROM (SELECT DISTINCT session_id FROM events)",
          "SELECT session_id, count(*) FROM events GROUP BY session_id"}) {
        const TQueryTable direct = q.Run(sql);
        EXPECT_EQ(direct.Rows, q.Run(copy + sql).Rows) << sql;
    }
    EXPECT_EQ(FirstColumn(q, "SELECT count(DISTINCT session_id) FROM events"), std::vector<std::string>{"5"});
    // Every row comes, whatever its order.
    std::vector<std::string> ids = FirstColumn(q, "SELECT session_id FROM events");
    std::vector<std::string> copied = FirstColumn(q, std::string(copy) + "SELECT session_id FROM events");
    // Without ORDER BY the two may list the ids in different orders, so both are sorted and just
    // the contents are compared.
    std::sort(ids.begin(), ids.end());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(ids, copied);
    EXPECT_EQ(ids.size(), MixedTexts().size());
}

// A record handed over as a value may hold a surrogate without its partner,
// which UTF-8 cannot: SQLite gets U+FFFD in its place.
TEST(LogQuery, AnUnpairedSurrogateComesAsTheReplacementCharacter) {
    TSessions s;
    s.AddEvent(Record(sekCreated, std::u16string(u"id") + char16_t(0xD800), At(9, 0))
                   .Path(std::u16string(u"/a") + char16_t(0xDC00))
                   .Content({std::u16string(1, char16_t(0xD83D)) + u"=1"}));
    TLogQuery q(s);
    // The hex column shows the stored bytes themselves: 2F 61 for "/a", then EF BF BD for the
    // replaced surrogate.
    EXPECT_EQ(q.Run("SELECT session_id, path, content, hex(path) FROM events").Rows,
              (std::vector<std::vector<TQueryValue>>{{Text("id\xEF\xBF\xBD"), Text("/a\xEF\xBF\xBD"),
                                                      Text("\xEF\xBF\xBD=1; "), Text("2F61EFBFBD")}}));
}

INSTANTIATE_TEST_SUITE_P(Sources, LogQuerySourceTest,
                         ::testing::Values(SourceCase{"Memory", TRecordSource::Memory},
                                           SourceCase{"File", TRecordSource::File}),
                         CaseName());

// ------------------------------------------------------------ kept figures

TEST(LogQuery, ALongSessionsRequestsFollowItsGrowth) {
    TSessions s;
    s.AddEvent(Record(sekCreated, u"long", At(8, 0)));
    // Every fourth record is Destroyed and does not count as a request: 25 of the 100. The other
    // 75 and the Created one make 76 requests among 101 events.
    for (int i = 0; i < 100; ++i)
        s.AddEvent(Record(i % 4 == 0 ? sekDestroyed : sekRequest, u"long", At(8, 1)));
    TLogQuery q(s);
    const char* sql = "SELECT s.requests, count(*) FROM events e JOIN sessions s ON s.id = e.session_id";
    EXPECT_EQ(q.Run(sql).Rows, (std::vector<std::vector<TQueryValue>>{{Int(76), Int(101)}}));
    // One more request and one more Destroyed record: the figures must move to 77 and 103, so
    // nothing kept from the first run may be reused unchanged.
    s.AddEvent(Record(sekRequest, u"long", At(9, 0)));
    s.AddEvent(Record(sekDestroyed, u"long", At(9, 1)));
    EXPECT_EQ(q.Run(sql).Rows, (std::vector<std::vector<TQueryValue>>{{Int(77), Int(103)}}));
    // Another registry in place of the first (a load again) starts afresh.
    s.Reset();
    // The same id with fewer events than before, on the connection that is already open. Figures
    // left over from the old session would show here as more than 1 request.
    s.AddEvent(Record(sekCreated, u"long", At(8, 0)));
    for (int i = 0; i < 70; ++i)
        s.AddEvent(Record(sekDestroyed, u"long", At(8, 1)));
    EXPECT_EQ(q.Run(sql).Rows, (std::vector<std::vector<TQueryValue>>{{Int(1), Int(71)}}));
}

// ------------------------------------------------------------ bounds

TEST(LogQuery, TemporaryStoragePastTheCapFailsWithItsBound) {
    TSessions s;
    TQueryLimits limits;
    // 2 << 20 is 2097152 bytes, which the message gives as 2 MiB.
    limits.MaxMemory = 2 << 20;
    TLogQuery q(s, limits);
    try {
        // UNION has to remember each row to drop duplicates, so its storage grows without end.
        // With UNION ALL the statement would run on without filling memory.
        q.Run("WITH RECURSIVE c(x) AS (SELECT 1 UNION SELECT x + 1 FROM c) SELECT count(*) FROM c");
        FAIL() << "ran to its end";
    } catch (const EQueryLimit& e) {
        EXPECT_EQ(e.Kind(), EQueryLimit::TKind::Memory);
        EXPECT_EQ(std::string(e.what()), "the query needs more than 2 MiB of temporary storage");
    }
    // A text longer than the cap is refused the same way.
    EXPECT_THROW(q.Run("SELECT length(zeroblob(3000000) || 'x')"), EQueryLimit);
    // Sorting more than memory holds at once still works under a larger cap.
    limits.MaxMemory = 64 << 20;
    // The connection is told of the changed limits through this call, and it stays open although
    // two statements have already failed on it.
    q.SetLimits(limits);
    // Sorting by a random key makes SQLite hold and order all 300000 rows. Their sum, 300000 *
    // 300001 / 2 = 45000150000, shows that none was lost or repeated.
    EXPECT_EQ(FirstColumn(q, "SELECT sum(x) FROM (SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                             "SELECT x + 1 FROM c LIMIT 300000) SELECT x FROM c) ORDER BY random())"),
              std::vector<std::string>{"45000150000"});
}

TEST(LogQuery, TimeLimitStopsAStatement) {
    TSessions s;
    TQueryLimits limits;
    // Short enough for a quick test. The statement has no end of its own, so the limit is reached
    // on a machine of any speed.
    limits.TimeLimitS = 0.05;
    TLogQuery q(s, limits);
    try {
        q.Run(kEndless);
        FAIL() << "ran to its end";
    } catch (const EQueryLimit& e) {
        EXPECT_EQ(e.Kind(), EQueryLimit::TKind::Time);
        EXPECT_EQ(std::string(e.what()), "the query ran longer than 0.05 seconds");
    }
    // The time is counted for one statement, so the next one starts with the full limit.
    EXPECT_EQ(FirstColumn(q, "SELECT 3"), std::vector<std::string>{"3"});
}

TEST(LogQuery, InterruptWhenNothingRunsLeavesTheNextStatementAlone) {
    TSessions s;
    FillSmall(s);
    TLogQuery q(s);
    // No statement is running, so the request must have no effect at all. If it were remembered,
    // the count below would be stopped by it.
    q.Interrupt();
    EXPECT_EQ(FirstColumn(q, "SELECT count(*) FROM events"), std::vector<std::string>{"6"});
}

// ------------------------------------------------------------ column tables

TEST(SessionColumns, SchemasAreMadeFromTheColumnTables) {
    TSessions s;
    TLogQuery q(s);
    const TQueryTable sessions = q.Run("SELECT name, type FROM pragma_table_info('sessions')");
    // The loop indexes rows by column number, so a different count must end the test before it.
    ASSERT_EQ(sessions.Rows.size(), static_cast<std::size_t>(kSessionColumnCount));
    for (int c = 0; c < kSessionColumnCount; ++c) {
        EXPECT_EQ(sessions.Rows[static_cast<std::size_t>(c)][0].Text, SessionColumnName(c));
        EXPECT_EQ(sessions.Rows[static_cast<std::size_t>(c)][1].Text, SessionColumnType(c));
    }
    const TQueryTable events = q.Run("SELECT name, type FROM pragma_table_info('events')");
    ASSERT_EQ(events.Rows.size(), static_cast<std::size_t>(kEventColumnCount));
    for (int c = 0; c < kEventColumnCount; ++c) {
        EXPECT_EQ(events.Rows[static_cast<std::size_t>(c)][0].Text, kEventColumns[c].Name);
        EXPECT_EQ(events.Rows[static_cast<std::size_t>(c)][1].Text, kEventColumns[c].SqlType);
    }
    // One column of each of three kinds: a time, a text taken from the records and a plain number.
    EXPECT_EQ(SessionColumnKind(scCreated), TColumnKind::Time);
    EXPECT_EQ(SessionColumnKind(scUserAgent), TColumnKind::FileText);
    EXPECT_EQ(SessionColumnKind(scRequests), TColumnKind::Number);
}

} // namespace

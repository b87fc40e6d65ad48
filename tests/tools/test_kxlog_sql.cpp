// kxlog sql and kxlog export --sqlite end to end: the built program on the
// committed samples, checked against rows this test derives on its own from
// the records that samples/README.md documents. KX_BIN_DIR names the folder
// of the programs, KX_SOURCE_DIR the source tree.
#include "query/SessionColumns.h"
#include "tests/TestSupport.h"
#include "tests/support/DatabaseRows.h"
#include "tests/support/QueryValues.h"
#include "tests/tools/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kxtest::CaseName;
using kxtest::DatabaseRows;
using kxtest::KxLog;
using kxtest::ReadFile;
using kxtest::Sample;
using kxtest::TempFolder;
using kxtest::TRun;
using namespace kxtest::sql; // Int, Real, Text, Null

// ------------------------------------------------------------ the documented records

const char* const kUaFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:124.0) Gecko/20100101 Firefox/124.0";
// The agents below are compared byte for byte with what kxlog prints, so each string has to match
// the sample file exactly, down to the single space where two literals are joined.
const char* const kUaChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 "
    "Safari/537.36";
const char* const kUaSafari = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like "
                              "Gecko) Version/17.4 Safari/605.1.15";
const char* const kUaEdge = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/123.0.0.0 Safari/537.36 Edg/123.0.2420.65";

// One record as the samples' README lists it. Time: seconds of 5 March
// 2024, or -1 for the record stamped not-a-number.
struct Rec {
    // 0 is created, 1 destroyed, 2 request and 3 a changed id. Other values are legal and have to
    // come through as unknown kinds; all-kinds.log holds a 7 and a 255.
    int Kind;
    int Seconds;
    std::string Id;
    // In the samples just the records of kind 0 fill Browser and Agent, so a session whose first
    // record is of another kind is expected to show both as empty text.
    std::string Browser;
    std::string Agent;
    // Filled on records of kind 3. Derive takes a non-empty value as the sign that the session
    // went on under another id.
    std::string NewId;
    std::string Addr;
    std::string Path;
    std::vector<std::string> Content;
    std::vector<std::string> Cookies;
};

// Gives seconds since midnight, the unit of Rec::Seconds: T(14, 30) is 14 * 3600 + 30 * 60 =
// 52200.
constexpr int T(int h, int m, int s = 0) {
    return h * 3600 + m * 60 + s;
}

struct SampleFile {
    std::string name;
    // Counted in minutes. At 0 Derive lets no session expire, which is why v1-second stays active.
    int timeout; // the header's session timeout (0 for version 1)
    std::vector<Rec> records; // the complete records, in file order
};

// The records are filled by position, so a field added to Rec or moved within it shifts the
// strings in each row, often without a compile error. Some ids differ in case on purpose: sess-b
// must join Sess-B, and the accented id must join its spelling with capital ASCII letters.
std::vector<SampleFile> Samples() {
    return {
        {"example.log", 20, {{0, T(14, 30), "S1", "Firefox", "Mozilla/5.0", "", "10.0.0.7", "/", {}, {"a=1"}}}},
        {"v1.log",
         0,
         {
             {0, T(9, 0), "v1-first", "Firefox", kUaFirefox, "", "192.0.2.1", "/", {}, {}},
             {2, T(9, 0, 30), "v1-first", "", "", "", "192.0.2.1", "/news", {"id=7"}, {}},
             {0, T(9, 1), "v1-second", "Chrome", kUaChrome, "", "192.0.2.2", "/", {}, {}},
             {1, T(9, 5), "v1-first", "", "", "", "192.0.2.1", "/logout", {}, {}},
         }},
        {"v2.log",
         30,
         {
             {0, T(10, 0), "Sess-A", "Edge", kUaEdge, "", "198.51.100.4", "/start", {"lang=en", "tz=UTC"}, {}},
             {2, T(10, 10), "Sess-A", "", "", "", "198.51.100.4", "/report", {"year=2024"}, {}},
             {0, T(10, 20), "Sess-B", "Safari", kUaSafari, "", "198.51.100.9", "/", {}, {}},
             {2, T(10, 45), "sess-b", "", "", "", "198.51.100.9", "/search", {"q=log files"}, {}},
         }},
        {"v3.log",
         15,
         {
             {0, T(8, 0), "v3-one", "Firefox", kUaFirefox, "", "203.0.113.20", "/", {}, {}},
             {3, T(8, 5), "v3-one", "", "", "v3-one-renewed", "203.0.113.20", "/login", {}, {}},
             {2, T(8, 6), "v3-one-renewed", "", "", "", "203.0.113.20", "/home", {"tab=news"}, {}},
             {1, T(8, 30), "v3-one-renewed", "", "", "", "203.0.113.20", "/logout", {}, {}},
         }},
        {"v4.log",
         20,
         {
             {0, T(12, 0), "alpha", "Firefox", kUaFirefox, "", "192.168.1.10", "/", {}, {}},
             {0, T(12, 1), "beta", "Chrome", kUaChrome, "", "10.0.0.5", "/login", {"user=ann"}, {"lang=en"}},
             {0, T(12, 3), "gamma", "Safari", kUaSafari, "", "172.16.0.3", "/", {}, {}},
             {0, T(12, 5), "delta", "Edge", kUaEdge, "", "203.0.113.7", "/", {}, {"consent=yes"}},
             {2, T(12, 6), "beta", "", "", "", "10.0.0.5", "/cart", {"item=42", "qty=2"}, {"lang=en", "cart=1"}},
             {1, T(12, 10), "beta", "", "", "", "10.0.0.5", "/logout", {}, {"lang=en"}},
             {2, T(12, 19), "alpha", "", "", "", "192.168.1.10", "/catalog", {"page=2", "sort=price"}, {"theme=dark"}},
             {2, T(12, 20), "gamma", "", "", "", "172.16.0.3", "/help", {}, {}},
             {2, T(12, 21), "delta", "", "", "", "203.0.113.7", "/account", {}, {"consent=yes"}},
             {0, T(12, 30), "epsilon", "Firefox", kUaFirefox, "", "192.168.1.11", "/", {}, {}},
             {3, T(12, 35), "epsilon", "", "", "zeta", "192.168.1.11", "/login", {}, {}},
             {2, T(12, 40), "zeta", "", "", "", "192.168.1.11", "/home", {}, {"theme=light"}},
         }},
        {"all-kinds.log",
         10,
         {
             {0, T(7, 0), "caf\xC3\xA9-1", "Navigateur \xC2\xABLynx\xC2\xBB",
              "Lynx/2.9.0 libwww-FM/2.14 \xE2\x80\x94 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "", "2001:db8::1",
              "/men\xC3\xBC", {"name=Zo\xC3\xAB", "city=Z\xC3\xBCrich"}, {"emoji=\xF0\x9F\x98\x80"}},
             {2, T(7, 1), "CAF\xC3\xA9-1", "", "", "", "2001:db8::1", "/search", {"q=a,b", "quote=say \"hi\""}, {}},
             {3, T(7, 2), "caf\xC3\xA9-1", "", "", "caf\xC3\xA9-2", "2001:db8::1", "/login", {}, {}},
             {7, T(7, 3), "caf\xC3\xA9-2", "", "", "", "2001:db8::1", "/odd", {"tab=a\tb"}, {}},
             {255, -1, "caf\xC3\xA9-2", "", "", "", "2001:db8::1", "/nan", {}, {}},
             {2, T(7, 4), "caf\xC3\xA9-2", "", "", "", "2001:db8::1", "/next", {"multi=line1\nline2"}, {"a=1", "b=2"}},
             {1, T(7, 5), "caf\xC3\xA9-2", "", "", "", "2001:db8::1", "/bye", {}, {}},
             {1, T(7, 6), "never-created", "", "", "", "192.0.2.99", "/", {}, {}},
         }},
        {"truncated.log",
         5,
         {
             {0, T(16, 0), "cut-1", "Firefox", kUaFirefox, "", "192.0.2.50", "/", {}, {}},
             {2, T(16, 1), "cut-1", "", "", "", "192.0.2.50", "/page", {"a=1"}, {}},
         }},
    };
}

// ------------------------------------------------------------ the expected rows

std::optional<double> Stamp(int seconds) {
    // A negative count means there is no date, whether the record has no valid stamp or Derive
    // found no matching record at all.
    if (seconds < 0)
        return std::nullopt;
    // The whole part is the day that TimeText prints and the fraction is the time of day: noon is
    // 43200 / 86400 = 0.5, so 45356.5. The tests compare printed digits, so even a difference in
    // the last bit of the double would show.
    return 45356.0 + static_cast<double>(seconds) / 86400.0;
}

// Expects seconds from 0 up to the end of the day; TimeValue keeps negative ones away. For 52200
// the hour is 52200 / 3600 = 14 and the minute 870 % 60 = 30. The milliseconds are fixed at zero
// because the records are given in whole seconds.
std::string TimeText(int seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "2024-03-05 %02d:%02d:%02d.000", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return buffer;
}

TQueryValue TimeValue(int seconds) {
    return seconds < 0 ? Null() : Text(TimeText(seconds));
}

// Goes null for the same input as TimeValue, so the text column and the stamp column of one moment
// are null together.
TQueryValue StampValue(int seconds) {
    const std::optional<double> s = Stamp(seconds);
    return s ? Real(*s) : Null();
}

// Changes the letters a to z alone. The bytes of a multi-byte UTF-8 character fall outside that
// range and stay as they are, so two ids match when they differ in ASCII case only, not when an
// accented letter differs in case.
std::string FoldAscii(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

// The separator follows the last entry too: item=42 and qty=2 give "item=42; qty=2; ". An empty
// list gives empty text, not null, and JSON shows the difference.
std::string GridList(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries)
        out += e + "; ";
    return out;
}

// The number is kept for a kind without a name, so 7 becomes "Unknown (7)" and two different
// unknown kinds stay apart in the output.
std::string KindText(int kind) {
    switch (kind) {
    case 0:
        return "Created";
    case 1:
        return "Destroyed";
    case 2:
        return "Request";
    case 3:
        return "Reset Id";
    default:
        return "Unknown (" + std::to_string(kind) + ")";
    }
}

// The names and the cells are tied by position only. A column added or moved here needs the same
// change in the row that Derive builds, or Json and Csv put values under the wrong heading.
struct Expected {
    std::vector<std::string> sessionColumns = {"id",         "list_row",      "created",    "destroyed",
                                               "last_access", "created_stamp", "last_stamp", "events",
                                               "requests",   "remote_addr",   "browser",    "user_agent",
                                               "new_id",     "state",         "duration_s", "file"};
    std::vector<std::string> eventColumns = {"session_id", "row",   "seq",         "time", "stamp",  "kind",
                                             "event",      "remote_addr", "path", "cookies", "content", "file"};
    std::vector<std::vector<TQueryValue>> sessions;
    std::vector<std::vector<TQueryValue>> events; // in session list order, then row
};

// The rows the tables must hold, derived from the records by the rules of
// the session list, the session summary and the grid.
Expected Derive(const SampleFile& file) {
    struct Session {
        std::string id;
        std::vector<std::size_t> records; // indexes into file.records
    };
    // Sessions stand in the order of their first record, which is the order of the session list
    // and so sets list_row.
    std::vector<Session> sessions;
    for (std::size_t r = 0; r < file.records.size(); ++r) {
        // Ids are compared folded, but the session keeps the spelling of its first record. The
        // linear search is enough for the handful of records in a sample.
        const std::string key = FoldAscii(file.records[r].Id);
        auto it = std::find_if(sessions.begin(), sessions.end(),
                               [&](const Session& s) { return FoldAscii(s.id) == key; });
        if (it == sessions.end()) {
            sessions.push_back({file.records[r].Id, {}});
            // The push may have moved the vector's storage and it pointed at the old end, so the
            // iterator is taken afresh before the record is added through it.
            it = sessions.end() - 1;
        }
        it->records.push_back(r);
    }
    // The last record in file order stands in for the present time when expiry is judged, so the
    // result doesn't depend on the day the test runs. The file must have at least one record,
    // since back() on an empty vector is undefined.
    const int lastWritten = file.records.back().Seconds;

    Expected x;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        const Rec& first = file.records[s.records.front()];
        // In both times -1 means none found, the same mark that TimeValue and StampValue turn into
        // null.
        int destroyed = -1;
        int lastAccess = -1;
        bool destroyedEvent = false;
        std::string newId;
        std::int64_t requests = 0;
        for (const std::size_t r : s.records) {
            const Rec& rec = file.records[r];
            // The flag is kept beside the time because a destroyed record without a valid stamp
            // would leave the time at -1 and yet must still rule out expiry.
            if (rec.Kind == 1) {
                destroyed = rec.Seconds;
                destroyedEvent = true;
            }
            if (rec.Kind == 3)
                newId = rec.NewId;
            // A changed id counts as an access, while a destroyed record or an unknown kind does
            // not. Later records overwrite earlier ones, so file order decides and not the largest
            // time. In all-kinds.log the session never-created has no access at all, which leaves
            // its last access and duration null.
            if (rec.Kind == 0 || rec.Kind == 2 || rec.Kind == 3)
                lastAccess = rec.Seconds;
            // A changed id is an access but not a request: v3-one has a created record and a
            // changed id, so it counts one request although its last access is 08:05.
            if (rec.Kind == 0 || rec.Kind == 2)
                ++requests;
        }
        std::string state = "active";
        // The order of the tests matters, as expiry comes first but gives way to a destroyed
        // record or a new id. Whole minutes must exceed the timeout. v4.log ends at 12:40 with a
        // timeout of 20: alpha, last seen at 12:19, is 21 minutes old and expired, while gamma at
        // 12:20 is exactly 20 and stays active. In v3.log v3-one is 25 minutes old against 15, yet
        // its new id makes it "id changed".
        if (lastAccess >= 0 && !destroyedEvent && newId.empty() && file.timeout > 0 &&
            (lastWritten - lastAccess) / 60 > file.timeout)
            state = "expired";
        else if (destroyed >= 0)
            state = "destroyed";
        else if (!newId.empty())
            state = "id changed";
        // The cells follow sessionColumns one by one. The created time is that of the first record
        // whatever its kind, and address, browser and agent come from that record too. The
        // duration subtracts its seconds as they stand, so a session's first record has to carry a
        // valid time. For alpha it is 12:19 less 12:00, or 1140.
        x.sessions.push_back({
            Text(s.id),
            Int(static_cast<std::int64_t>(i) + 1),
            TimeValue(first.Seconds),
            TimeValue(destroyed),
            TimeValue(lastAccess),
            StampValue(first.Seconds),
            StampValue(lastAccess),
            Int(static_cast<std::int64_t>(s.records.size())),
            Int(requests),
            Text(first.Addr),
            Text(first.Browser),
            Text(first.Agent),
            Text(newId),
            Text(state),
            lastAccess >= 0 ? Real(lastAccess - first.Seconds) : Null(),
            Text(Sample(file.name)), // as given on the command line
        });
        // The row number starts again in each session, while seq is the record's place in the
        // whole file. For beta in v4.log the rows 1, 2, 3 have seq 2, 5, 6.
        std::int64_t row = 0;
        for (const std::size_t r : s.records) {
            const Rec& rec = file.records[r];
            // The id is the session's spelling and not the record's own, so the record written as
            // sess-b is expected under Sess-B. A lookup by the listed id then finds all its
            // events.
            x.events.push_back({
                Text(s.id),
                Int(++row),
                Int(static_cast<std::int64_t>(r) + 1),
                TimeValue(rec.Seconds),
                StampValue(rec.Seconds),
                Int(rec.Kind),
                Text(KindText(rec.Kind)),
                Text(rec.Addr),
                Text(rec.Path),
                Text(GridList(rec.Cookies)),
                Text(GridList(rec.Content)),
                Text(Sample(file.name)),
            });
        }
    }
    return x;
}

// ------------------------------------------------------------ writing them as kxlog does

std::string RealText(double v) {
    char buffer[32];
    // Without a format or precision, to_chars writes the shortest digits that read back as the
    // same double and ignores the locale, so 0.1 stays 0.1.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string s(buffer, r.ptr);
    // A whole number comes out without a point and would look like an integer: 1140 becomes
    // 1140.0. Text with an exponent is already recognisable as a real and is left alone.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// Written apart from the program's own JSON code so that the two check each other. UTF-8 passes
// through unescaped.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        // Control characters other than those above would go out raw. The samples hold just tabs
        // and line feeds, so a sample with another one needs a further case here.
        default:
            out.push_back(c);
        }
    }
    return out + "\"";
}

std::string JsonValue(const TQueryValue& v) {
    // There is no default branch, so a compiler that checks switches over enums can point out a
    // type newly added to TQueryType.
    switch (v.Type) {
    case TQueryType::Null:
        return "null";
    case TQueryType::Integer:
        return std::to_string(v.Integer);
    case TQueryType::Real:
        return RealText(v.Real);
    case TQueryType::Text:
        return JsonString(v.Text);
    }
    return "";
}

std::string Json(const std::vector<std::string>& columns, const std::vector<std::vector<TQueryValue>>& rows) {
    // An empty result is a bare pair of brackets on one line, not an opening and a closing bracket
    // on lines of their own.
    if (rows.empty())
        return "[]\n";
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The comma is written before a row instead of after it, so the last row needs no special
        // case. Each row must have at least as many cells as there are columns.
        out += r == 0 ? "\n{" : ",\n{";
        for (std::size_t c = 0; c < columns.size(); ++c)
            out += (c > 0 ? "," : "") + JsonString(columns[c]) + ":" + JsonValue(rows[r][c]);
        out += "}";
    }
    return out + "\n]\n";
}

std::string CsvField(const std::string& s) {
    // Only a comma, a quote or a line break makes quotes necessary; a tab or a space does not.
    // Inside them a quote is doubled, so the content q=a,b; quote=say "hi"; gets quotes around the
    // whole and two at each side of hi.
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (const char c : s) {
        out.push_back(c);
        if (c == '"')
            out.push_back('"');
    }
    return out + "\"";
}

std::string Csv(const std::vector<std::string>& columns, const std::vector<std::vector<TQueryValue>>& rows) {
    std::string out;
    for (std::size_t c = 0; c < columns.size(); ++c)
        out += (c > 0 ? "," : "") + CsvField(columns[c]);
    // The header line is written even when no rows follow, unlike the JSON form, which then names
    // no columns.
    out += "\r\n";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += ",";
            // A null matches none of the branches below and leaves its field empty, so in CSV it
            // looks the same as empty text. The JSON tests are the ones that tell the two apart.
            const TQueryValue& v = row[c];
            if (v.Type == TQueryType::Integer)
                out += std::to_string(v.Integer);
            else if (v.Type == TQueryType::Real)
                out += RealText(v.Real);
            else if (v.Type == TQueryType::Text)
                out += CsvField(v.Text);
        }
        out += "\r\n";
    }
    return out;
}

// ------------------------------------------------------------ the samples

// Failures name the case instead of dumping its bytes.
void PrintTo(const SampleFile& c, std::ostream* os) {
    *os << c.name;
}

class KxLogSqlSampleTest : public ::testing::TestWithParam<SampleFile> {};

std::string SampleName(const ::testing::TestParamInfo<SampleFile>& info) {
    std::string name;
    // The cast matters because isalnum is undefined for a negative char, which a byte above 127
    // can be.
    for (const char c : info.param.name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name.push_back(c);
    return name;
}

// The star in the query makes the test check the set of columns and their order as well as the
// values. With no ORDER BY, the order in which the table gives its rows is pinned too.
TEST_P(KxLogSqlSampleTest, SessionsAsJson) {
    const Expected x = Derive(GetParam());
    const TRun r = KxLog({"sql", "--json", Sample(GetParam().name), "SELECT * FROM sessions"});
    // The error text is shown on failure but not compared, because truncated.log rightly brings a
    // warning along with exit 0.
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, Json(x.sessionColumns, x.sessions));
}

// The events come grouped by session and not in file order: for v4.log the seq column begins 1, 7,
// 2, 5, 6, alpha's two records first and then beta's three.
TEST_P(KxLogSqlSampleTest, EventsAsJson) {
    const Expected x = Derive(GetParam());
    const TRun r = KxLog({"sql", "--json", Sample(GetParam().name), "SELECT * FROM events"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, Json(x.eventColumns, x.events));
}

TEST_P(KxLogSqlSampleTest, EventsAsCsv) {
    const Expected x = Derive(GetParam());
    const TRun r = KxLog({"sql", "--csv", Sample(GetParam().name), "SELECT * FROM events"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, Csv(x.eventColumns, x.events));
}

TEST_P(KxLogSqlSampleTest, EachSessionsEventsByItsId) {
    // The lookup by id gives the rows a full scan gives.
    const Expected x = Derive(GetParam());
    for (const auto& session : x.sessions) {
        const std::string& id = session[0].Text;
        // The expected rows are filtered from the full list, keeping the cells for row and seq at
        // indexes 1 and 2 of eventColumns.
        std::vector<std::vector<TQueryValue>> rows;
        for (const auto& e : x.events)
            if (e[0].Text == id)
                rows.push_back({e[1], e[2]});
        // A quote inside an id is doubled, as an SQL string literal requires, so that any id can
        // be put into the query.
        std::string quoted = "'";
        for (const char c : id)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        quoted += "'";
        const TRun r = KxLog({"sql", "--csv", Sample(GetParam().name),
                              "SELECT row, seq FROM events WHERE session_id = " + quoted});
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(r.Out, Csv({"row", "seq"}, rows)) << id;
    }
}

// A file added to Samples() gets the four tests above without further work, provided it has at
// least one record.
INSTANTIATE_TEST_SUITE_P(Samples, KxLogSqlSampleTest, ::testing::ValuesIn(Samples()), SampleName);

TEST(KxLogSql, TruncatedFileWarnsAndAnswersForTheCompleteRecords) {
    const TRun r = KxLog({"sql", "--csv", Sample("truncated.log"), "SELECT count(*) AS n FROM events"});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out, "n\r\n2\r\n");
    // The warning goes to the error stream, so the CSV on standard output stays usable, and the
    // exit code still says success.
    EXPECT_EQ(r.Err, "kxlog: warning: the file ends inside a record; its last 20 bytes were not read\n");
}

TEST(KxLogSql, TimeIsNullWhereTheStampIsNotADate) {
    const TRun r = KxLog({"sql", "--json", Sample("all-kinds.log"),
                          "SELECT seq, time, stamp FROM events WHERE time IS NULL"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    // The fifth record is the one of kind 255 whose stamp is not a number. Time and stamp are both
    // null, and the row itself is still there.
    EXPECT_EQ(r.Out, "[\n{\"seq\":5,\"time\":null,\"stamp\":null}\n]\n");
}

TEST(KxLogSql, AlignedTable) {
    const TRun r = KxLog({"sql", Sample("v4.log"),
                          "SELECT id, events, duration_s, destroyed, 'a' || char(10) || 'b' AS text FROM sessions "
                          "WHERE list_row <= 2"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    // Numbers stand to the right and text to the left, and the last column has no padding after
    // it. The line feed is shown as a backslash and an n, which keeps the row on one line and
    // makes the cell four characters wide.
    EXPECT_EQ(r.Out, "id     events  duration_s  destroyed                text\n"
                     "-----  ------  ----------  -----------------------  ----\n"
                     "alpha       2      1140.0  NULL                     a\\nb\n"
                     "beta        3       300.0  2024-03-05 12:10:00.000  a\\nb\n"
                     "(2 rows)\n");
    const TRun none = KxLog({"sql", Sample("v4.log"), "SELECT id FROM sessions WHERE 0"});
    // With no rows the heading alone sets the width, so the rule has two dashes.
    EXPECT_EQ(none.Out, "id\n--\n(0 rows)\n");
}

// The widths come from the first thousand rows; the rows after them are
// written one by one, each in its own cells.
TEST(KxLogSql, AlignedTableRowsPastTheSampledOnes) {
    const TRun r = KxLog({"sql", Sample("example.log"),
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
                          "SELECT i, CASE i WHEN 1001 THEN 'longer than sampled' "
                          "WHEN 1002 THEN '\u00e9' || char(9) || '\u6f22' WHEN 1003 THEN NULL "
                          "WHEN 1004 THEN 2.5 ELSE 'ab' END AS t FROM n"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    // Row 1001 is wider than its column and runs over instead of being cut, and the rows after it
    // keep their places. Tab, null and real cells past the sample must look as they would within
    // it.
    const std::string tail = "1000  ab\n"
                             "1001  longer than sampled\n"
                             "1002  \u00e9\\t\u6f22\n"
                             "1003  NULL\n"
                             "1004  2.5\n"
                             "1005  ab\n"
                             "(1005 rows)\n";
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(r.Out.size(), tail.size());
    EXPECT_EQ(r.Out.substr(r.Out.size() - tail.size()), tail);
    // The rule under i is four dashes long although the first value is 1, because row 1000 still
    // belongs to the sampled rows.
    const std::string head = "i     t\n----  --\n   1  ab\n";
    EXPECT_EQ(r.Out.substr(0, head.size()), head);
}

TEST(KxLogSql, JsonKeepsEachValuesType) {
    const TRun r = KxLog({"sql", "--json", Sample("example.log"),
                          "SELECT 1 AS i, 2.0 AS r, 0.1 AS f, 'x\"y' AS t, NULL AS n, -5 AS neg"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "[\n{\"i\":1,\"r\":2.0,\"f\":0.1,\"t\":\"x\\\"y\",\"n\":null,\"neg\":-5}\n]\n");
    const TRun empty = KxLog({"sql", "--json", Sample("example.log"), "SELECT 1 AS x WHERE 0"});
    EXPECT_EQ(empty.Out, "[]\n");
}

// ------------------------------------------------------------ failures

struct FailureCase {
    std::string name;
    std::vector<std::string> args;
    // 1 is for a run that failed, such as a refused query or an unreadable file; 2 is for a
    // command line that makes no sense.
    int exit;
    std::string err; // the whole of stderr; empty: only its start is checked
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class KxLogSqlFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(KxLogSqlFailureTest, PrintsTheMessageAndNothingElse) {
    const FailureCase& c = GetParam();
    const TRun r = KxLog(c.args);
    EXPECT_EQ(r.Exit, c.exit);
    EXPECT_EQ(r.Out, "");
    // rfind with position 0 can match only at the very start, so it tests for a prefix. The usage
    // cases use it, which leaves their wording free to change.
    if (!c.err.empty())
        EXPECT_EQ(r.Err, c.err);
    else
        EXPECT_EQ(r.Err.rfind("kxlog: ", 0), 0u) << r.Err;
}

FailureCase Query(const std::string& name, const std::string& sql, const std::string& message) {
    // The program puts its name before the message and a line feed after it, so the cases list the
    // bare message.
    return {name, {"sql", Sample("v4.log"), sql}, 1, "kxlog: " + message + "\n"};
}

// The whole message is compared, including those that SQLite words itself, so an SQLite that words
// them differently fails here. In ExportWithoutFile the only operand is taken as the database to
// write, which leaves no log to read, and in ExportForceAlone the force option has nothing to act
// on.
INSTANTIATE_TEST_SUITE_P(
    Refusals, KxLogSqlFailureTest,
    ::testing::Values(
        Query("Insert", "INSERT INTO events(path) VALUES ('/x')", "INSERT is not allowed: the log is opened read-only"),
        Query("Delete", "DELETE FROM sessions", "table sessions may not be modified"),
        Query("Update", "UPDATE events SET path = ''", "table events may not be modified"),
        Query("CreateTable", "CREATE TABLE copy AS SELECT * FROM events",
              "Schema changes (CREATE, DROP, ALTER, ANALYZE) are not allowed: the log is opened read-only"),
        Query("Drop", "DROP TABLE sessions",
              "Schema changes (CREATE, DROP, ALTER, ANALYZE) are not allowed: the log is opened read-only"),
        Query("Attach", "ATTACH '/tmp/x.db' AS x", "ATTACH is not allowed: queries read the loaded log only"),
        Query("LoadExtension", "SELECT load_extension('/usr/lib/x86_64-linux-gnu/libm.so.6')",
              "load_extension() is not allowed: extension loading is off"),
        Query("SyntaxError", "SELECT * FORM events", "near \"FORM\": syntax error"),
        Query("UnknownColumn", "SELECT agent FROM sessions", "no such column: agent"),
        FailureCase{"MissingFile", {"sql", Sample("missing.log"), "SELECT 1"}, 1,
                    "kxlog: " + Sample("missing.log") + ": No such file or directory\n"},
        FailureCase{"NoQuery", {"sql", Sample("v4.log")}, 2, ""},
        FailureCase{"NoFile", {"sql"}, 2, ""},
        FailureCase{"TwoFormats", {"sql", "--csv", "--json", Sample("v4.log"), "SELECT 1"}, 2, ""},
        FailureCase{"UnknownOption", {"sql", "--xml", Sample("v4.log"), "SELECT 1"}, 2, ""},
        // Every operand before the query names a file of the set.
        FailureCase{"ExtraArgument", {"sql", Sample("v4.log"), Sample("missing.log"), "SELECT 2"}, 1,
                    "kxlog: " + Sample("missing.log") + ": No such file or directory\n"},
        FailureCase{"ExportWithoutFile", {"export", "--sqlite", ::testing::TempDir() + "never.db"}, 2, ""},
        FailureCase{"ExportForceAlone", {"export", "--force", Sample("v4.log")}, 2, ""}),
    CaseName());

TEST(KxLogSql, TheQueryIsCheckedBeforeTheFileIsRead) {
    // A mistyped query fails as such even when the file cannot be read.
    const TRun r = KxLog({"sql", Sample("missing.log"), "SELEC 1"});
    EXPECT_EQ(r.Exit, 1);
    // Both the query and the path are wrong here, so the message shows which of them was looked at
    // first.
    EXPECT_EQ(r.Err, "kxlog: near \"SELEC\": syntax error\n");
}

TEST(KxLogSql, HelpNamesTheCommands) {
    const TRun help = KxLog({"--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_NE(help.Out.find("sql [--csv | --json] FILE... QUERY"), std::string::npos);
    EXPECT_NE(help.Out.find("export --sqlite OUT.db [--force] FILE"), std::string::npos);
}

// ------------------------------------------------------------ export --sqlite

TEST(KxLogExportSqlite, WritesADatabaseThatOtherToolsRead) {
    TempFolder folder;
    const std::string db = folder.File("v4.db");
    const TRun r = KxLog({"export", "--sqlite", db, Sample("v4.log")});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    // The same rows as the query tables, as ordinary tables.
    const TRun json = KxLog({"sql", "--csv", Sample("v4.log"), "SELECT id, state, requests FROM sessions"});
    std::string fromFile = "id,state,requests\r\n";
    for (const std::string& row : DatabaseRows(db, "SELECT id, state, requests FROM sessions ORDER BY list_row")) {
        std::string line = row;
        // Swapping the bar for a comma gives valid CSV only because the ids, states and counts of
        // this sample contain neither character and need no quotes.
        std::replace(line.begin(), line.end(), '|', ',');
        fromFile += line + "\r\n";
    }
    EXPECT_EQ(fromFile, json.Out);
    // Twelve records numbered 1 to 12 add up to 12 * 13 / 2 = 78, so a skipped or repeated seq
    // would show in the sum.
    EXPECT_EQ(DatabaseRows(db, "SELECT count(*), sum(seq) FROM events"), std::vector<std::string>{"12|78"});
    // The list has to match exactly, so a helper table left in the exported file would fail the
    // test.
    EXPECT_EQ(DatabaseRows(db, "SELECT type, name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"table|events", "table|sessions"}));
    // Indexed on session id, time and remote address.
    const std::vector<std::string> indexed = DatabaseRows(
        db, "SELECT DISTINCT m.tbl_name || '.' || i.name FROM sqlite_master m, pragma_index_info(m.name) i "
            "WHERE m.type = 'index' AND i.seqno = 0 ORDER BY 1");
    // Each expected name must be found as the first column of some index, which is what seqno 0
    // selects. Further indexes are allowed.
    for (const char* column : {"events.remote_addr", "events.session_id", "events.time", "sessions.id",
                               "sessions.remote_addr"})
        EXPECT_NE(std::find(indexed.begin(), indexed.end(), column), indexed.end()) << column;
}

TEST(KxLogExportSqlite, KeepsAnExistingFileUnlessForced) {
    TempFolder folder;
    const std::string db = folder.File("existing.db");
    // The text is no database, so any write by the program would be noticed. The stream is a
    // temporary that closes at the end of the statement, so the bytes are on disk before kxlog
    // starts.
    std::ofstream(db) << "precious";
    const TRun refused = KxLog({"export", "--sqlite", db, Sample("v2.log")});
    EXPECT_EQ(refused.Exit, 1);
    EXPECT_EQ(refused.Err, "kxlog: \"" + db + "\" exists already; give --force to replace it\n");
    EXPECT_EQ(ReadFile(db), "precious");

    // A failed load with --force keeps it too.
    const TRun failed = KxLog({"export", "--sqlite", db, "--force", Sample("missing.log")});
    EXPECT_EQ(failed.Exit, 1);
    EXPECT_EQ(ReadFile(db), "precious");

    // The force option comes before --sqlite here and after the database name above, so both
    // orders are covered.
    const TRun forced = KxLog({"export", "--force", "--sqlite", db, Sample("v2.log")});
    EXPECT_EQ(forced.Exit, 0) << forced.Err;
    EXPECT_EQ(DatabaseRows(db, "SELECT group_concat(id) FROM sessions"), std::vector<std::string>{"Sess-A,Sess-B"});
}

} // namespace

namespace {

using kxtest::BinDir;

// ------------------------------------------------------------ query sources, bounds, output rules

TEST(KxLogSql, ReadsTheQueryFromStandardInputOrAFile) {
    TempFolder folder;
    const std::string query = folder.File("query.sql");
    // Longer than one argument may be (128 KiB): a comment pads it.
    const std::string text = "SELECT count(*) AS n FROM events /*" + std::string(200000, 'x') + "*/";
    std::ofstream(query) << text;
    const TRun fromFile = KxLog({"sql", "--csv", "--file", query, Sample("v4.log")});
    EXPECT_EQ(fromFile.Exit, 0) << fromFile.Err;
    EXPECT_EQ(fromFile.Out, "n\r\n12\r\n");
    // The lone dash in the place of the query tells kxlog to read it from standard input.
    const TRun fromInput = kxtest::RunProgramWithInput("kxlog", {"sql", "--csv", Sample("v4.log"), "-"}, text);
    EXPECT_EQ(fromInput.Exit, 0) << fromInput.Err;
    EXPECT_EQ(fromInput.Out, "n\r\n12\r\n");
    const TRun missing = KxLog({"sql", "--file", folder.File("none.sql"), Sample("v4.log")});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_EQ(missing.Err.rfind("kxlog: cannot open the query file", 0), 0u) << missing.Err;
}

TEST(KxLogSql, BoundsStopAQueryWithAMessage) {
    // UNION without ALL makes SQLite remember each row to drop duplicates, so this query both runs
    // without end and needs ever more storage. One text can then trip either bound.
    const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION SELECT x + 1 FROM c) SELECT count(*) FROM c";
    // The memory bound is raised so high that the time bound is the one reached first.
    const TRun timeout = KxLog({"sql", "--timeout", "0.2", "--max-memory", "4G", Sample("v4.log"), endless});
    EXPECT_EQ(timeout.Exit, 1);
    EXPECT_EQ(timeout.Out, "");
    EXPECT_EQ(timeout.Err, "kxlog: the query ran longer than 0.2 seconds (see --timeout)\n");
    const TRun memory = KxLog({"sql", "--max-memory", "3M", Sample("v4.log"), endless});
    EXPECT_EQ(memory.Exit, 1);
    EXPECT_EQ(memory.Err, "kxlog: the query needs more than 3 MiB of temporary storage (see --max-memory)\n");
    // Zero, a negative number, plain text and a number with something left over are all refused as
    // usage errors, not taken as "no limit".
    for (const char* bad : {"0", "-1", "x", "1.5.2"})
        EXPECT_EQ(KxLog({"sql", "--timeout", bad, Sample("v4.log"), "SELECT 1"}).Exit, 2) << bad;
    for (const char* bad : {"0", "12Q", "M", ""})
        EXPECT_EQ(KxLog({"sql", "--max-memory", bad, Sample("v4.log"), "SELECT 1"}).Exit, 2) << bad;
}

TEST(KxLogSql, CsvNullTextJsonKeysAndInfinities) {
    const TRun csv = KxLog({"sql", "--csv", "--null", "\\N", Sample("v4.log"), "SELECT NULL AS a, '' AS b, 'x' AS c"});
    // With --null the first field shows the chosen text while the empty string stays empty, so the
    // two can be told apart in CSV.
    EXPECT_EQ(csv.Out, "a,b,c\r\n\\N,,x\r\n");
    EXPECT_EQ(KxLog({"sql", "--null", "-", Sample("v4.log"), "SELECT 1"}).Exit, 2); // CSV only
    const TRun json = KxLog({"sql", "--json", Sample("v4.log"),
                             "SELECT 1 AS a, 2 AS a, 3 AS \"a:2\", 1e999 AS inf, -1e999 AS neg, 'Infinity' AS t"});
    // Keys must not repeat within an object. The second a becomes a:2, and since the third column
    // already has that name it becomes a:2:2. An infinity is written as a number too large for a
    // double, which keeps it distinct from the text Infinity.
    EXPECT_EQ(json.Out, "[\n{\"a\":1,\"a:2\":2,\"a:2:2\":3,\"inf\":1e999,\"neg\":-1e999,\"t\":\"Infinity\"}\n]\n");
}

TEST(KxLogSql, AFailureAfterRowsSaysTheOutputIsIncomplete) {
    // The smallest 64-bit integer has no positive counterpart, so abs fails with an overflow. The
    // CASE reaches it at the third row only, after two rows have been produced.
    const TRun r = KxLog({"sql", "--csv", Sample("v4.log"),
                          "SELECT CASE WHEN list_row < 3 THEN list_row ELSE abs(-9223372036854775808) END AS x "
                          "FROM sessions"});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Out, "x\r\n1\r\n2\r\n");
    EXPECT_EQ(r.Err, "kxlog: integer overflow\nkxlog: the output is incomplete: the query failed after 2 rows\n");
}

// ------------------------------------------------------------ export targets and signals

TEST(KxLogExportSqlite, ForceReplacesOnlyARegularFile) {
    TempFolder folder;
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string target = folder.File("target.db");
    std::ofstream(target) << "kept";
    // The link leads to a regular file, so a check that follows links would accept it and the
    // export could replace the link or write to its target.
    const std::string link = folder.File("link.db");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& path : {fifo, link, folder.Path()}) {
        const TRun r = KxLog({"export", "--sqlite", path, "--force", Sample("v4.log")});
        EXPECT_EQ(r.Exit, 1) << path;
        EXPECT_EQ(r.Err, "kxlog: \"" + path + "\" is not a regular file; --force replaces only a regular file\n");
    }
    struct stat st {};
    // lstat looks at the entry itself. With stat the link would report the type of its target and
    // the check below would mean nothing.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "kept");
}

class KxLogExportSignalTest : public ::testing::TestWithParam<int> {};

// An export ended by a signal leaves neither the database nor its part file.
TEST_P(KxLogExportSignalTest, LeavesNothingBehind) {
    TempFolder folder;
    const std::string log = folder.File("big.log");
    // The log has to be large enough for the export to be still running when the signal is sent.
    ASSERT_EQ(kxtest::RunProgram("kxloggen", {"--records", "300000", "--seed", "3", "-o", log}).Exit, 0);
    const std::string db = folder.File("out.db");
    const std::string exe = BinDir() + "/kxlog";
    // The exec in the child keeps the process id, so this pid is also the number in the name of
    // the part file that the parent waits for.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child does nothing but redirect its output and start kxlog. If that fails it leaves
    // through _exit, so it neither goes on running the tests nor flushes output buffered by the
    // parent.
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execl(exe.c_str(), exe.c_str(), "export", "--sqlite", db.c_str(), log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits for the part file (or the end of the export), then signals.
    const std::string part = db + ".part-" + std::to_string(pid);
    int status = 0;
    bool ended = false;
    for (;;) {
        struct stat st {};
        // A part file with some bytes in it shows that the export is in the middle of writing,
        // which is the moment the test wants to interrupt.
        if (::lstat(part.c_str(), &st) == 0 && st.st_size > 0)
            break;
        // WNOHANG keeps the loop from blocking. Once this call returns the pid the child is reaped
        // and its number may be given to another process, so it must not be signalled any more.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        ::usleep(1000);
    }
    ASSERT_FALSE(ended) << "the export ended before it could be signalled";
    ::kill(pid, GetParam());
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The process has to die of the signal itself. Cleaning up and then calling exit with some
    // code would fail here, as the caller could no longer see what ended it.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    struct stat st {};
    // lstat is expected to fail, since success would mean that the file is still there.
    EXPECT_NE(::lstat(part.c_str(), &st), 0) << part;
    EXPECT_NE(::lstat(db.c_str(), &st), 0) << db;
}

INSTANTIATE_TEST_SUITE_P(Signals, KxLogExportSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == SIGINT ? "Interrupt" : param.param == SIGTERM ? "Terminate" : "HangUp";
                         });

} // namespace

namespace {

// The README lists the columns of both tables exactly, in their order.
TEST(KxLogSqlReadme, ListsTheTablesColumns) {
    const std::string readme = ReadFile(kxtest::SourceDir() + "/README.md");
    // Collects the words between backticks from one phrase up to another. Any other word in
    // backticks within that passage would be counted as a column, and an odd number of backticks
    // would upset the pairs.
    auto listed = [&](const std::string& from, const std::string& to) {
        const std::size_t start = readme.find(from);
        const std::size_t end = readme.find(to, start);
        std::vector<std::string> names;
        // If either phrase is gone from the README the list is empty and the comparison fails,
        // instead of searching the wrong part of the text.
        if (start == std::string::npos || end == std::string::npos)
            return names;
        for (std::size_t at = readme.find('`', start); at < end; at = readme.find('`', at + 1)) {
            const std::size_t close = readme.find('`', at + 1);
            names.push_back(readme.substr(at + 1, close - at - 1));
            // Moving on to the closing backtick makes the next search start behind it; otherwise
            // it would be taken as the opening one of the following name. When no backtick is
            // left, find returns npos, which is not below end, and the loop stops.
            at = close;
        }
        return names;
    };
    // The search phrase itself begins with the table's name in backticks, so that name is the
    // first one collected and has to lead the expected list.
    std::vector<std::string> sessions = {"sessions"};
    for (const TColumnInfo& c : kSessionColumns)
        sessions.push_back(c.Name);
    std::vector<std::string> events = {"events"};
    for (const TColumnInfo& c : kEventColumns)
        events.push_back(c.Name);
    // The phrase that ends the first passage also begins the second, so the README must describe
    // sessions before events.
    EXPECT_EQ(listed("`sessions` has one row per session", "`events` has one row"), sessions);
    EXPECT_EQ(listed("`events` has one row", "Times read"), events);
}

} // namespace

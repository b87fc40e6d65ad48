// The command-line tools end to end: the built kxlog and kxloggen programs
// run on the committed samples and on files made here. KX_BIN_DIR names the
// folder of the programs, KX_SOURCE_DIR the source tree.
#include "platform/Stream.h"
#include "session_log/LogWriter.h"
#include "tools/loggen/Samples.h"

#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"
#include "tests/tools/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kxtest::CaseName;
using kxtest::KxLog;
using kxtest::ReadFile;
using kxtest::Record;
using kxtest::RunProgram;
using kxtest::Sample;
using kxtest::TempFolder;
using kxtest::TRun;

// The shortest text of the stamp of a sample's time of day on 5 March 2024,
// computed as the samples compute it.
std::string Stamp(int hour, int minute) {
    // At 14:30 the seconds of the day are 52200, and 52200 / 86400 added to 45356 prints as
    // 45356.604166666664, the value spelled out in the ExampleDump case. The order of the
    // operations matters: another grouping could round the last bit differently and change the
    // shortest text.
    const double v = 45356.0 + static_cast<double>(hour * 3600 + minute * 60) / 86400.0;
    // The shortest form of a double takes at most 24 characters, so 32 leave room to spare and the
    // result's error code needs no check.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    // to_chars writes no terminating zero, so the string is bounded by the returned end pointer.
    return std::string(buffer, r.ptr);
}

// ------------------------------------------------------------ exact outputs

const std::string kExampleSummary = "Allow Multiple Sessions Per User: True\n"
                                    "Session Timout: 20\n"
                                    "----------------------\n"
                                    "Total sessions in file: 1\n"
                                    "Max concurrent sessions: 1\n"
                                    "Active sessions: 1\n"
                                    "Expired sessions: 0\n"
                                    "Number of requests processed: 1\n"
                                    "First Request at: 03/05/24 14:30:00\n"
                                    "Last Request at: 03/05/24 14:30:00\n"
                                    "Duration: \n";

// The leading tab stands for the row number column, which has no title. The same text also serves
// as the mark where the grid begins in the output of show.
const std::string kGridHeader = "\tDate/Time\tEvent\tPath Info\tCookie Fields\tContent Fields\n";
// Expected for a session that has neither a destroy stamp nor a new id. A destroyed session such
// as beta shows its stamp on this line instead, and a renamed one such as epsilon names its new
// id.
const std::string kStillActive = "Destroyed at: The session was still active when this file was last written to.\n";
// The user agent texts are shared by the dump and show expectations for v4.log, so both commands
// are held to the same bytes. A change here must match what the sample holds.
const std::string kFirefoxUA = "Mozilla/5.0 (X11; Linux x86_64; rv:124.0) Gecko/20100101 Firefox/124.0";
const std::string kChromeUA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36";
const std::string kSafariUA =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15";
const std::string kEdgeUA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/123.0.0.0 Safari/537.36 Edg/123.0.2420.65";
// CSV rows end in CR LF, unlike the other outputs, which end lines in LF. A cell is quoted when it
// holds a comma, a quote or a line break, with inner quotes doubled: say "hi" becomes say ""hi""
// in the all-kinds.log rows. A tab alone leaves the cell unquoted.
const std::string kCsvHeader =
    "Session Id,Row,Date/Time,Event,Path Info,Cookie Fields,Content Fields,Remote Address\r\n";

// One run of kxlog and the whole of its expected standard output. The text is compared byte for
// byte, so it must include the final line end.
struct OutputCase {
    const char* name;
    // The sample must be the second argument, since the test replaces exactly that element with a
    // path. An option placed before the file, as in show --wide, therefore does not fit this table
    // and has its own test.
    std::vector<std::string> args; // the sample's name stands in place of FILE
    std::string out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutputCase. Without it a failing case would be described by a dump of the struct's raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs successful commands only: the body expects exit code 0 and an empty error stream, so a case
// that warns or fails belongs in one of the tests further down.
class ExactOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ExactOutput, OfEachCommand) {
    const OutputCase& c = GetParam();
    // The parameter is shared and const, so the sample's name is replaced by its path in a copy.
    std::vector<std::string> args = c.args;
    args[1] = Sample(args[1]);
    const TRun r = KxLog(args);
    // These are EXPECT checks so that one failing run reports its exit code, its error text and
    // its output together. The error text is added to the first because it usually explains the
    // other two.
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, c.out);
}

// Builds the dump of v4.log from its sessions, one line each. The stamps go through Stamp so that
// the numbers follow from the times of day; the user agents come from the shared constants.
std::string V4Dump() {
    // Opens a session object and leaves both the object and its events array open. The caller adds
    // the events, joined by commas, and closes with "]}". Stamps are passed as finished JSON text,
    // so "0" gives a bare zero for a session that was not destroyed.
    const auto created = [](const std::string& id, const std::string& at, const std::string& destroyed,
                            const std::string& newId, const std::string& addr, const std::string& browser,
                            const std::string& ua) {
        return "{\"id\":\"" + id + "\",\"createdAt\":" + at + ",\"destroyedAt\":" + destroyed + ",\"newId\":\"" +
               newId + "\",\"remoteAddr\":\"" + addr + "\",\"browserName\":\"" + browser + "\",\"browserUA\":\"" +
               ua + "\",\"events\":[";
    };
    // Content comes before cookies here, as in the JSON, while the grid of show and the CSV put
    // cookies first. Swapping the two strings in a call would still compile. Field texts must
    // arrive already escaped: "\\r\\n" in the source is the four characters \r\n in the dump.
    const auto event = [](int kind, const std::string& at, const std::string& path, const std::string& content,
                          const std::string& cookies) {
        return "{\"kind\":" + std::to_string(kind) + ",\"timeStamp\":" + at + ",\"pathInfo\":\"" + path +
               "\",\"contentFields\":\"" + content + "\",\"cookieFields\":\"" + cookies + "\"}";
    };
    // The totals follow from the sessions below. Of the 12 events the destroy and the id reset do
    // not count as requests, which leaves 10. Beta is destroyed and epsilon renamed, so 4 of the 6
    // sessions are active. Alpha counts as active and as expired at once: its last request at
    // 12:19 lies 21 minutes before 12:40, with a timeout of 20. The peak of 4 is reached at 12:05,
    // when delta joins alpha, beta and gamma, and again at 12:40.
    return "{\"version\":4,\"allowMultipleSessions\":true,\"sessionTimeout\":20,\"totals\":{\"sessions\":6,"
           "\"maxConcurrentSessions\":4,\"activeSessions\":4,\"expiredSessions\":1,\"requests\":10,"
           "\"firstWritten\":" +
           Stamp(12, 0) + ",\"lastWritten\":" + Stamp(12, 40) + "},\"sessions\":[\n" +
           created("alpha", Stamp(12, 0), "0", "", "192.168.1.10", "Firefox", kFirefoxUA) +
           event(0, Stamp(12, 0), "/", "", "") + "," +
           event(2, Stamp(12, 19), "/catalog", "page=2\\r\\nsort=price\\r\\n", "theme=dark\\r\\n") + "]},\n" +
           created("beta", Stamp(12, 1), Stamp(12, 10), "", "10.0.0.5", "Chrome", kChromeUA) +
           event(0, Stamp(12, 1), "/login", "user=ann\\r\\n", "lang=en\\r\\n") + "," +
           event(2, Stamp(12, 6), "/cart", "item=42\\r\\nqty=2\\r\\n", "lang=en\\r\\ncart=1\\r\\n") + "," +
           event(1, Stamp(12, 10), "/logout", "", "lang=en\\r\\n") + "]},\n" +
           created("gamma", Stamp(12, 3), "0", "", "172.16.0.3", "Safari", kSafariUA) +
           event(0, Stamp(12, 3), "/", "", "") + "," + event(2, Stamp(12, 20), "/help", "", "") + "]},\n" +
           created("delta", Stamp(12, 5), "0", "", "203.0.113.7", "Edge", kEdgeUA) +
           event(0, Stamp(12, 5), "/", "", "consent=yes\\r\\n") + "," +
           event(2, Stamp(12, 21), "/account", "", "consent=yes\\r\\n") + "]},\n" +
           created("epsilon", Stamp(12, 30), "0", "zeta", "192.168.1.11", "Firefox", kFirefoxUA) +
           event(0, Stamp(12, 30), "/", "", "") + "," + event(3, Stamp(12, 35), "/login", "", "") + "]},\n" +
           created("zeta", Stamp(12, 40), "0", "", "192.168.1.11", "", "") +
           event(2, Stamp(12, 40), "/home", "", "theme=light\\r\\n") + "]}\n]}\n";
}

// Covers the odd records: unknown kinds stay plain numbers, a stamp that is not a number becomes
// the string "NaN" because JSON has no such number, and text outside ASCII is written as UTF-8
// without escapes. The session never-created has only a destroy record, so its creation and
// destroy stamps are equal.
std::string AllKindsDump() {
    // Of the 8 events only the one of kind 0 and the two of kind 2 count as requests, giving 3;
    // kinds 7 and 255 are left out. No two sessions overlap, since the first id is given up at
    // 07:02 and the second appears at 07:03, so the peak is 1.
    return "{\"version\":4,\"allowMultipleSessions\":false,\"sessionTimeout\":10,\"totals\":{\"sessions\":3,"
           "\"maxConcurrentSessions\":1,\"activeSessions\":0,\"expiredSessions\":0,\"requests\":3,"
           "\"firstWritten\":" +
           Stamp(7, 0) + ",\"lastWritten\":" + Stamp(7, 6) + "},\"sessions\":[\n" +
           "{\"id\":\"café-1\",\"createdAt\":" + Stamp(7, 0) +
           ",\"destroyedAt\":0,\"newId\":\"café-2\",\"remoteAddr\":\"2001:db8::1\","
           "\"browserName\":\"Navigateur «Lynx»\",\"browserUA\":\"Lynx/2.9.0 libwww-FM/2.14 — テスト\",\"events\":["
           "{\"kind\":0,\"timeStamp\":" +
           Stamp(7, 0) +
           ",\"pathInfo\":\"/menü\",\"contentFields\":\"name=Zoë\\r\\ncity=Zürich\\r\\n\","
           "\"cookieFields\":\"emoji=😀\\r\\n\"},"
           "{\"kind\":2,\"timeStamp\":" +
           Stamp(7, 1) +
           ",\"pathInfo\":\"/search\",\"contentFields\":\"q=a,b\\r\\nquote=say \\\"hi\\\"\\r\\n\","
           "\"cookieFields\":\"\"},"
           "{\"kind\":3,\"timeStamp\":" +
           Stamp(7, 2) + ",\"pathInfo\":\"/login\",\"contentFields\":\"\",\"cookieFields\":\"\"}]},\n" +
           "{\"id\":\"café-2\",\"createdAt\":" + Stamp(7, 3) + ",\"destroyedAt\":" + Stamp(7, 5) +
           ",\"newId\":\"\",\"remoteAddr\":\"2001:db8::1\",\"browserName\":\"\",\"browserUA\":\"\",\"events\":["
           "{\"kind\":7,\"timeStamp\":" +
           Stamp(7, 3) +
           ",\"pathInfo\":\"/odd\",\"contentFields\":\"tab=a\\tb\\r\\n\",\"cookieFields\":\"\"},"
           "{\"kind\":255,\"timeStamp\":\"NaN\",\"pathInfo\":\"/nan\",\"contentFields\":\"\",\"cookieFields\":\"\"},"
           "{\"kind\":2,\"timeStamp\":" +
           Stamp(7, 4) +
           ",\"pathInfo\":\"/next\",\"contentFields\":\"multi=line1\\nline2\\r\\n\","
           "\"cookieFields\":\"a=1\\r\\nb=2\\r\\n\"},"
           "{\"kind\":1,\"timeStamp\":" +
           Stamp(7, 5) + ",\"pathInfo\":\"/bye\",\"contentFields\":\"\",\"cookieFields\":\"\"}]},\n" +
           "{\"id\":\"never-created\",\"createdAt\":" + Stamp(7, 6) + ",\"destroyedAt\":" + Stamp(7, 6) +
           ",\"newId\":\"\",\"remoteAddr\":\"192.0.2.99\",\"browserName\":\"\",\"browserUA\":\"\",\"events\":["
           "{\"kind\":1,\"timeStamp\":" +
           Stamp(7, 6) + ",\"pathInfo\":\"/\",\"contentFields\":\"\",\"cookieFields\":\"\"}]}\n]}\n";
}

// The v4.log cases walk the timeout boundary at the file's last stamp, 12:40, with a timeout of
// 20. Gamma, last seen at 12:20, has 0 minutes left but is not expired; delta at 12:21 has 1;
// alpha at 12:19 is expired. Duration runs from creation to the destroy stamp or else to 12:40: 9
// minutes for beta, 10 for epsilon although its id changed at 12:35. Show counts all of a
// session's records as requests, so beta has 3, but its destroy record does not move the last
// access past 12:06. When first and last stamps coincide, Duration is empty and summary omits the
// rate.
INSTANTIATE_TEST_SUITE_P(
    Samples, ExactOutput,
    ::testing::Values(
        OutputCase{"ExampleSummary", {"summary", "example.log"}, kExampleSummary},
        OutputCase{"ExampleSessions", {"sessions", "example.log"}, "S1\n"},
        OutputCase{"ExampleShow",
                   {"show", "example.log", "S1"},
                   "Created at: 03/05/24 14:30:00\n" + kStillActive +
                       "Remote IP address: 10.0.0.7\n"
                       "Browser name: Firefox\n"
                       "Browser user agent string: Mozilla/5.0\n"
                       "Duration: \n"
                       "Request count: 1\n"
                       "Last Access: 03/05/24 14:30:00\n"
                       "Remaining Session Time: 20 minutes\n"
                       "\n" +
                       kGridHeader + "1\t03/05/24 14:30:00\tCreated\t/\ta=1; \t\n"},
        OutputCase{"ExampleDump",
                   {"dump", "example.log"},
                   "{\"version\":4,\"allowMultipleSessions\":true,\"sessionTimeout\":20,\"totals\":{\"sessions\":1,"
                   "\"maxConcurrentSessions\":1,\"activeSessions\":1,\"expiredSessions\":0,\"requests\":1,"
                   "\"firstWritten\":45356.604166666664,\"lastWritten\":45356.604166666664},\"sessions\":[\n"
                   "{\"id\":\"S1\",\"createdAt\":45356.604166666664,\"destroyedAt\":0,\"newId\":\"\","
                   "\"remoteAddr\":\"10.0.0.7\",\"browserName\":\"Firefox\",\"browserUA\":\"Mozilla/5.0\","
                   "\"events\":[{\"kind\":0,\"timeStamp\":45356.604166666664,\"pathInfo\":\"/\","
                   "\"contentFields\":\"\",\"cookieFields\":\"a=1\\r\\n\"}]}\n]}\n"},
        OutputCase{"ExampleExport",
                   {"export", "example.log"},
                   kCsvHeader + "S1,1,2024-03-05 14:30:00.000,Created,/,a=1; ,,10.0.0.7\r\n"},
        OutputCase{"V4Summary",
                   {"summary", "v4.log"},
                   "Allow Multiple Sessions Per User: True\n"
                   "Session Timout: 20\n"
                   "----------------------\n"
                   "Total sessions in file: 6\n"
                   "Max concurrent sessions: 4\n"
                   "Active sessions: 4\n"
                   "Expired sessions: 1\n"
                   "Number of requests processed: 10\n"
                   "First Request at: 03/05/24 12:00:00\n"
                   "Last Request at: 03/05/24 12:40:00\n"
                   "Duration:  40 minutes\n"
                   "Request/second: 0.004\n"},
        OutputCase{"V4Sessions", {"sessions", "v4.log"}, "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\n"},
        OutputCase{"V4ShowExpired",
                   {"show", "v4.log", "alpha"},
                   "Created at: 03/05/24 12:00:00\n" + kStillActive +
                       "Remote IP address: 192.168.1.10\n"
                       "Browser name: Firefox\n"
                       "Browser user agent string: " +
                       kFirefoxUA +
                       "\n"
                       "Duration:  40 minutes\n"
                       "Request count: 2\n"
                       "Last Access: 03/05/24 12:19:00\n"
                       "This session should be expired!\n"
                       "\n" +
                       kGridHeader +
                       "1\t03/05/24 12:00:00\tCreated\t/\t\t\n"
                       "2\t03/05/24 12:19:00\tRequest\t/catalog\ttheme=dark; \tpage=2; sort=price; \n"},
        OutputCase{"V4ShowDestroyed",
                   {"show", "v4.log", "beta"},
                   "Created at: 03/05/24 12:01:00\n"
                   "Destroyed at: 03/05/24 12:10:00\n"
                   "Remote IP address: 10.0.0.5\n"
                   "Browser name: Chrome\n"
                   "Browser user agent string: " +
                       kChromeUA +
                       "\n"
                       "Duration:  9 minutes\n"
                       "Request count: 3\n"
                       "Last Access: 03/05/24 12:06:00\n"
                       "\n" +
                       kGridHeader +
                       "1\t03/05/24 12:01:00\tCreated\t/login\tlang=en; \tuser=ann; \n"
                       "2\t03/05/24 12:06:00\tRequest\t/cart\tlang=en; cart=1; \titem=42; qty=2; \n"
                       "3\t03/05/24 12:10:00\tDestroyed\t/logout\tlang=en; \t\n"},
        OutputCase{"V4ShowRemainingZero",
                   {"show", "v4.log", "gamma"},
                   "Created at: 03/05/24 12:03:00\n" + kStillActive +
                       "Remote IP address: 172.16.0.3\n"
                       "Browser name: Safari\n"
                       "Browser user agent string: " +
                       kSafariUA +
                       "\n"
                       "Duration:  37 minutes\n"
                       "Request count: 2\n"
                       "Last Access: 03/05/24 12:20:00\n"
                       "Remaining Session Time: 0 minutes\n"
                       "\n" +
                       kGridHeader +
                       "1\t03/05/24 12:03:00\tCreated\t/\t\t\n"
                       "2\t03/05/24 12:20:00\tRequest\t/help\t\t\n"},
        OutputCase{"V4ShowRemainingOne",
                   {"show", "v4.log", "DELTA"},
                   "Created at: 03/05/24 12:05:00\n" + kStillActive +
                       "Remote IP address: 203.0.113.7\n"
                       "Browser name: Edge\n"
                       "Browser user agent string: " +
                       kEdgeUA +
                       "\n"
                       "Duration:  35 minutes\n"
                       "Request count: 2\n"
                       "Last Access: 03/05/24 12:21:00\n"
                       "Remaining Session Time: 1 minutes\n"
                       "\n" +
                       kGridHeader +
                       "1\t03/05/24 12:05:00\tCreated\t/\tconsent=yes; \t\n"
                       "2\t03/05/24 12:21:00\tRequest\t/account\tconsent=yes; \t\n"},
        OutputCase{"V4ShowResetId",
                   {"show", "v4.log", "epsilon"},
                   "Created at: 03/05/24 12:30:00\n"
                   "Session ID has changed to: zeta\n"
                   "Remote IP address: 192.168.1.11\n"
                   "Browser name: Firefox\n"
                   "Browser user agent string: " +
                       kFirefoxUA +
                       "\n"
                       "Duration:  10 minutes\n"
                       "Request count: 2\n"
                       "Last Access: 03/05/24 12:35:00\n"
                       "\n" +
                       kGridHeader +
                       "1\t03/05/24 12:30:00\tCreated\t/\t\t\n"
                       "2\t03/05/24 12:35:00\tReset Id\t/login\t\t\n"},
        OutputCase{"V4ShowFirstSeenInRequest",
                   {"show", "v4.log", "zeta"},
                   "Created at: 03/05/24 12:40:00\n" + kStillActive +
                       "Remote IP address: 192.168.1.11\n"
                       "Browser name: \n"
                       "Browser user agent string: \n"
                       "Duration: \n"
                       "Request count: 1\n"
                       "Last Access: 03/05/24 12:40:00\n"
                       "Remaining Session Time: 20 minutes\n"
                       "\n" +
                       kGridHeader + "1\t03/05/24 12:40:00\tRequest\t/home\ttheme=light; \t\n"},
        OutputCase{"V4Dump", {"dump", "v4.log"}, V4Dump()},
        OutputCase{"V4Export",
                   {"export", "v4.log"},
                   kCsvHeader + "alpha,1,2024-03-05 12:00:00.000,Created,/,,,192.168.1.10\r\n" +
                       "alpha,2,2024-03-05 12:19:00.000,Request,/catalog,theme=dark; ,page=2; sort=price; ,192.168.1.10\r\n" +
                       "beta,1,2024-03-05 12:01:00.000,Created,/login,lang=en; ,user=ann; ,10.0.0.5\r\n" +
                       "beta,2,2024-03-05 12:06:00.000,Request,/cart,lang=en; cart=1; ,item=42; qty=2; ,10.0.0.5\r\n" +
                       "beta,3,2024-03-05 12:10:00.000,Destroyed,/logout,lang=en; ,,10.0.0.5\r\n" +
                       "gamma,1,2024-03-05 12:03:00.000,Created,/,,,172.16.0.3\r\n" +
                       "gamma,2,2024-03-05 12:20:00.000,Request,/help,,,172.16.0.3\r\n" +
                       "delta,1,2024-03-05 12:05:00.000,Created,/,consent=yes; ,,203.0.113.7\r\n" +
                       "delta,2,2024-03-05 12:21:00.000,Request,/account,consent=yes; ,,203.0.113.7\r\n" +
                       "epsilon,1,2024-03-05 12:30:00.000,Created,/,,,192.168.1.11\r\n" +
                       "epsilon,2,2024-03-05 12:35:00.000,Reset Id,/login,,,192.168.1.11\r\n" +
                       "zeta,1,2024-03-05 12:40:00.000,Request,/home,theme=light; ,,192.168.1.11\r\n"},
        OutputCase{"V1Summary",
                   {"summary", "v1.log"},
                   "Total sessions in file: 2\n"
                   "Max concurrent sessions: 2\n"
                   "Active sessions: 1\n"
                   "Expired sessions: 0\n"
                   "Number of requests processed: 3\n"
                   "First Request at: 03/05/24 09:00:00\n"
                   "Last Request at: 03/05/24 09:05:00\n"
                   "Duration:  5 minutes\n"
                   "Request/second: 0.010\n"},
        OutputCase{"V2Summary",
                   {"summary", "v2.log"},
                   "Allow Multiple Sessions Per User: False\n"
                   "Session Timout: 30\n"
                   "----------------------\n"
                   "Total sessions in file: 2\n"
                   "Max concurrent sessions: 2\n"
                   "Active sessions: 2\n"
                   "Expired sessions: 1\n"
                   "Number of requests processed: 4\n"
                   "First Request at: 03/05/24 10:00:00\n"
                   "Last Request at: 03/05/24 10:45:00\n"
                   "Duration:  45 minutes\n"
                   "Request/second: 0.001\n"},
        OutputCase{"V3Sessions", {"sessions", "v3.log"}, "v3-one\nv3-one-renewed\n"},
        OutputCase{"AllKindsSessions", {"sessions", "all-kinds.log"}, "café-1\ncafé-2\nnever-created\n"},
        OutputCase{"AllKindsShowUnknownKinds",
                   {"show", "all-kinds.log", "CAFé-2"},
                   "Created at: 03/05/24 07:03:00\n"
                   "Destroyed at: 03/05/24 07:05:00\n"
                   "Remote IP address: 2001:db8::1\n"
                   "Browser name: \n"
                   "Browser user agent string: \n"
                   "Duration:  2 minutes\n"
                   "Request count: 4\n"
                   "Last Access: 03/05/24 07:04:00\n"
                   "\n" +
                       kGridHeader +
                       "1\t03/05/24 07:03:00\tUnknown (7)\t/odd\t\ttab=a\tb; \n"
                       "2\tNaN\tUnknown (255)\t/nan\t\t\n"
                       "3\t03/05/24 07:04:00\tRequest\t/next\ta=1; b=2; \tmulti=line1\nline2; \n"
                       "4\t03/05/24 07:05:00\tDestroyed\t/bye\t\t\n"},
        OutputCase{"AllKindsDump", {"dump", "all-kinds.log"}, AllKindsDump()},
        OutputCase{"AllKindsExport",
                   {"export", "all-kinds.log"},
                   kCsvHeader + "café-1,1,2024-03-05 07:00:00.000,Created,/menü,emoji=😀; ,name=Zoë; city=Zürich; ,2001:db8::1\r\n" +
                       "café-1,2,2024-03-05 07:01:00.000,Request,/search,,\"q=a,b; quote=say \"\"hi\"\"; \",2001:db8::1\r\n" +
                       "café-1,3,2024-03-05 07:02:00.000,Reset Id,/login,,,2001:db8::1\r\n" +
                       "café-2,1,2024-03-05 07:03:00.000,Unknown (7),/odd,,tab=a\tb; ,2001:db8::1\r\n" +
                       "café-2,2,,Unknown (255),/nan,,,2001:db8::1\r\n" + // a stamp that is no date
                       "café-2,3,2024-03-05 07:04:00.000,Request,/next,a=1; b=2; ,\"multi=line1\nline2; \",2001:db8::1\r\n" +
                       "café-2,4,2024-03-05 07:05:00.000,Destroyed,/bye,,,2001:db8::1\r\n" +
                       "never-created,1,2024-03-05 07:06:00.000,Destroyed,/,,,192.0.2.99\r\n"}),
    CaseName());

// --wide adds the remote address after the designed columns and changes
// nothing else; plain show keeps the designed columns.
TEST(KxLog, ShowWideAddsEachRequestsRemoteAddressLast) {
    // Both runs use the destroyed session beta, whose three rows include one with empty content
    // fields, so the position of the added column is tested there too.
    const TRun plain = KxLog({"show", Sample("v4.log"), "beta"});
    const TRun wide = KxLog({"show", "--wide", Sample("v4.log"), "beta"});
    ASSERT_EQ(plain.Exit, 0) << plain.Err;
    ASSERT_EQ(wide.Exit, 0) << wide.Err;
    const std::size_t grid = plain.Out.find(kGridHeader);
    // This must stop the test: with no header found, grid would be npos and wide.Out.substr(grid)
    // below would throw.
    ASSERT_NE(grid, std::string::npos);
    // Everything above the grid must be identical in both outputs. The offset found in the plain
    // output is used for both, so a shift of even one byte in the wide output fails here or in the
    // next check.
    EXPECT_EQ(wide.Out.substr(0, grid), plain.Out.substr(0, grid));
    // In the last row the empty content cell leaves two tabs in a row before the address, so the
    // address keeps its column even when the cells before it are empty.
    EXPECT_EQ(wide.Out.substr(grid),
              "\tDate/Time\tEvent\tPath Info\tCookie Fields\tContent Fields\tRemote Address\n"
              "1\t03/05/24 12:01:00\tCreated\t/login\tlang=en; \tuser=ann; \t10.0.0.5\n"
              "2\t03/05/24 12:06:00\tRequest\t/cart\tlang=en; cart=1; \titem=42; qty=2; \t10.0.0.5\n"
              "3\t03/05/24 12:10:00\tDestroyed\t/logout\tlang=en; \t\t10.0.0.5\n");
}

// The folded run is compared with the exact one rather than with a literal text, so this test
// holds only the matching rule and the layout stays with the table above.
TEST(KxLog, ShowMatchesIdsIgnoringAsciiCaseOnly) {
    const TRun exact = KxLog({"show", Sample("example.log"), "S1"});
    const TRun folded = KxLog({"show", Sample("example.log"), "s1"});
    EXPECT_EQ(folded.Exit, 0);
    EXPECT_EQ(folded.Out, exact.Out);
    // The É differs from the stored é outside ASCII, so no session matches and the command fails.
    // The table's CAFé-2 differs from café-2 only in ASCII letters and does match.
    const TRun accent = KxLog({"show", Sample("all-kinds.log"), "CAFÉ-1"});
    EXPECT_EQ(accent.Exit, 1);
    EXPECT_EQ(accent.Out, "");
}

// --------------------------------------------------------- warnings, errors

TEST(KxLog, IncompleteLastRecordIsAWarningAndTheOutputStays) {
    // A cut-off tail is not an error: the exit code stays 0 and the warning goes to the error
    // stream, so standard output can still be piped on as if the file were whole.
    const TRun r = KxLog({"summary", Sample("truncated.log")});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Err, "kxlog: warning: the file ends inside a record; its last 20 bytes were not read\n");
    // The figures come from the complete records only. Two requests between 16:00 and 16:01 give 2
    // / 60 = 0.033 per second. The duration uses the singular "minute" for 1, whereas the
    // remaining time in show says "1 minutes".
    EXPECT_EQ(r.Out, "Allow Multiple Sessions Per User: True\n"
                     "Session Timout: 5\n"
                     "----------------------\n"
                     "Total sessions in file: 1\n"
                     "Max concurrent sessions: 1\n"
                     "Active sessions: 1\n"
                     "Expired sessions: 0\n"
                     "Number of requests processed: 2\n"
                     "First Request at: 03/05/24 16:00:00\n"
                     "Last Request at: 03/05/24 16:01:00\n"
                     "Duration:  1 minute\n"
                     "Request/second: 0.033\n");
    const TRun s = KxLog({"sessions", Sample("truncated.log")});
    EXPECT_EQ(s.Exit, 0);
    EXPECT_EQ(s.Out, "cut-1\n");
}

// One unreadable file and the message it must produce. The name also serves as the stem of the
// temporary file, so it must be usable in a file name. The message holds its own line end but not
// the program and path prefix, which the test puts in front.
struct FailureCase {
    const char* name;
    std::vector<unsigned char> bytes; // written to a temporary file, FILE
    std::string err;
};

// Needed beside the overload for OutputCase, since GoogleTest looks for one that takes the
// parameter's own type.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Kept apart from ExactOutput because these inputs are written at run time and must leave standard
// output empty.
class LoadFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadFailure, PrintsTheErrorBoxTextAfterTheFileAndExits1) {
    const FailureCase& c = GetParam();
    TempFolder folder;
    // The file is written once and read by all the commands in the loop, so a difference between
    // them cannot come from the input.
    const std::string path = folder.Write(std::string(c.name) + ".log", c.bytes);
    // The four commands that need nothing but a file; show is absent because it also takes an id.
    // Each must report a load error in the same words and print no partial output before it.
    for (const char* command : {"summary", "sessions", "dump", "export"}) {
        const TRun r = KxLog({command, path});
        EXPECT_EQ(r.Exit, 1) << command;
        EXPECT_EQ(r.Out, "") << command;
        // The path appears exactly as it was passed on the command line, and c.err supplies the
        // closing line end.
        EXPECT_EQ(r.Err, "kxlog: " + path + ": " + c.err) << command;
    }
}

// Each message is compared in full, spelling included, so a change of wording in the program has
// to be made here as well.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailure,
    ::testing::Values(
        FailureCase{"WrongMagic",
                    {1, 2, 3, 4, 1, 0, 0, 0},
                    "This file does not apper to be a valid Kestrix session log file.\n"},
        FailureCase{"Newer", {0x7B, 0xCC, 0x31, 0x01, 5, 0, 0, 0}, "The file format is newer than this tool. Please update.\n"},
        FailureCase{"MalformedText",
                    {0x7B, 0xCC, 0x31, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF},
                    "No mapping for the Unicode character exists in the target multi-byte code page.\n"}),
    CaseName());

TEST(KxLog, MissingFileNamesItsPath) {
    // The path has to stay absent from the samples folder; adding a file of this name would break
    // the test.
    const std::string missing = Sample("no-such-file.log");
    const TRun r = KxLog({"summary", missing});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Out, "");
    // The reason is the system's own English text for ENOENT, so the expectation depends on the
    // platform's wording.
    EXPECT_EQ(r.Err, "kxlog: " + missing + ": No such file or directory\n");
}

TEST(KxLog, UnknownSessionIdFails) {
    // The empty id is still a given argument, so it is looked up and fails with exit code 1.
    // Leaving the id out altogether is a usage error with exit code 2, as the next test shows.
    for (const char* id : {"nope", ""}) {
        const TRun r = KxLog({"show", Sample("v4.log"), id});
        EXPECT_EQ(r.Exit, 1) << id;
        EXPECT_EQ(r.Out, "") << id;
        // The id is quoted in the message, which keeps an empty one visible as a pair of quotes.
        EXPECT_EQ(r.Err, "kxlog: no session with the id \"" + std::string(id) + "\"\n");
    }
}

// Exit code 2 marks a command line that cannot be carried out as written, while 1 is used above
// for files that fail to load and ids that are not found. Scripts can tell the two apart, so a
// case must not move from one code to the other unnoticed.
TEST(KxLog, UsageErrorsExit2) {
    const std::string file = Sample("v4.log");
    // The rows cover no command, an unknown one, a missing file or id, surplus arguments after
    // options that stand alone, and an unknown option. The byte 0xFF cannot occur in UTF-8, so
    // those names are refused for their form, not because no such file exists, which would give
    // exit code 1 in summary.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", file},
        {"summary"},
        {"show", file},
        {"--help", "extra"},
        {"--version", "extra"},
        {"--bogus"},
        {"summary", "\xff.log"},
        // A file name that is not UTF-8 is a usage error for every command.
        {"sql", "\xff.log", "SELECT 1"},
        {"export", "--sqlite", "/nonexistent/kx.db", "\xff.log"},
    };
    for (const auto& args : cases) {
        const TRun r = KxLog(args);
        // Joins the arguments into a label for the messages, since the loop would otherwise not
        // show which row failed. For the first row, which has no arguments, the label is empty.
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_EQ(r.Exit, 2) << joined;
        EXPECT_EQ(r.Out, "") << joined;
        // rfind with position 0 can only match at the start, so this tests for the prefix without
        // fixing the rest of the message.
        EXPECT_EQ(r.Err.rfind("kxlog: ", 0), 0u) << joined << r.Err;
    }
}

TEST(KxLog, HelpAndVersion) {
    const TRun help = KxLog({"--help"});
    EXPECT_EQ(help.Exit, 0);
    // Only the first line of the help is fixed in full; the loop below merely asks that each
    // command's synopsis occurs somewhere, so the explanations can be reworded freely.
    EXPECT_EQ(help.Out.rfind("Usage: kxlog COMMAND FILE... [ID]\n", 0), 0u);
    for (const char* command : {"summary FILE...", "sessions FILE...", "show [--wide] FILE... ID", "dump FILE...",
                                "export FILE..."})
        EXPECT_NE(help.Out.find(command), std::string::npos) << command;
    const TRun version = KxLog({"--version"});
    EXPECT_EQ(version.Exit, 0);
    // The version number itself is left open, so a release does not have to touch this test.
    EXPECT_EQ(version.Out.rfind("kxlog ", 0), 0u);
    EXPECT_EQ(version.Out.back(), '\n');
}

TEST(KxLog, UnknownLocaleFallsBackToTheClassicOne) {
    // The second argument names a locale that does not exist. The run must still succeed and print
    // dates in the classic form, month first with a two-digit year, as kExampleSummary has them.
    const TRun r = KxLog({"summary", Sample("example.log")}, "xx_NOWHERE.bogus");
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out, kExampleSummary);
}

// ------------------------------------------------------ dump round trips

TEST(KxLog, DumpStampsReadBackToTheSameDoubles) {
    // The values sit at the edges of the format: the smallest subnormal, the largest finite
    // double, both zeros, a negative stamp, fractions without an exact binary form, and the three
    // values that JSON numbers cannot express.
    const double stamps[] = {
        45356.604166666664, 0.1, 1e-300, 5e-324, -0.0, 0.0, 1.7976931348623157e308, -45000.25,
        1.0 / 3.0, 2958465.999999, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    };
    // All records carry the same id, so they form one session and its events come out in the order
    // of the array. That lets the texts be matched to the stamps by index.
    std::vector<TLogRecord> records;
    for (const double s : stamps)
        records.push_back(Record(sekRequest, u"s", s));
    TempFolder folder;
    const TRun r = KxLog({"dump", folder.Write("stamps.log", kxtest::LogBytes(records))});
    ASSERT_EQ(r.Exit, 0) << r.Err;

    std::vector<std::string> texts;
    // The quotes and the colon make the key match event stamps only, not the createdAt,
    // destroyedAt or totals fields that carry stamps too.
    const std::string key = "\"timeStamp\":";
    for (std::size_t at = r.Out.find(key); at != std::string::npos; at = r.Out.find(key, at + 1)) {
        const std::size_t begin = at + key.size();
        // A stamp is followed by the pathInfo field, so its text ends at the next comma. For the
        // special values the surrounding quotes are kept as part of the text.
        texts.push_back(r.Out.substr(begin, r.Out.find(',', begin) - begin));
    }
    // This must stop the test, because the loop below uses the index of texts to read stamps and a
    // surplus text would run past the end of the array.
    ASSERT_EQ(texts.size(), std::size(stamps));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const double s = stamps[i];
        // NaN and the infinities are taken first because they are written as quoted strings, which
        // from_chars would not accept.
        if (std::isnan(s)) {
            EXPECT_EQ(texts[i], "\"NaN\"");
        } else if (std::isinf(s)) {
            EXPECT_EQ(texts[i], s > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        } else {
            // from_chars leaves its target untouched when it cannot parse. The starting value 1.0
            // is not among the stamps, so a failed parse cannot pass as a match.
            double back = 1.0;
            const auto res = std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), back);
            // The parse must use up the whole text; otherwise a valid number followed by stray
            // characters would go unnoticed.
            EXPECT_EQ(res.ptr, texts[i].data() + texts[i].size()) << texts[i];
            // The bytes are compared because -0.0 == 0.0 holds, so a lost sign of zero would pass
            // an ordinary comparison.
            EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0) << texts[i];
        }
    }
}

TEST(KxLog, DumpEscapesControlsQuotesAndBackslashes) {
    TempFolder folder;
    // The path holds 8 characters: four controls below 0x20, the delete character, a slash, a
    // backslash and a quote.
    const std::string path = folder.Write(
        "controls.log",
        kxtest::LogBytes({Record(sekRequest, u"id").Path(std::u16string(u"\x01\b\f\x1f\x7f/\\\"", 8))}));
    const TRun r = KxLog({"dump", path});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"pathInfo\":\"\\u0001\\b\\f\\u001f\x7f/\\\\\\\"\""), std::string::npos) << r.Out;
}

// ----------------------------------------------------------------- samples

TEST(Samples, CommittedFilesAreWhatTheGeneratorWrites) {
    // The samples are built in this process and compared with the files on disk, so a change to
    // the builder fails here until the files are written again. The expected outputs above
    // describe the same content and may then need the same change.
    for (const TSampleFile& sample : BuildSampleFiles()) {
        const std::string committed = ReadFile(Sample(sample.FileName));
        EXPECT_EQ(committed, std::string(sample.Bytes.begin(), sample.Bytes.end()))
            << sample.FileName << " differs: run kxloggen --samples samples";
    }
}

TEST(Samples, ExampleHasTheDocumentedBytes) {
    // Written out by hand and not taken from the builder. If the builder and the committed file
    // changed together, the test above would still pass, but this one would not.
    const std::vector<unsigned char> expected = {
        0x7B, 0xCC, 0x31, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x14, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55,
        0x55, 0x55, 0x93, 0x25, 0xE6, 0x40, 0x02, 0x00, 0x00, 0x00, 0x53, 0x31, 0x07, 0x00, 0x00, 0x00,
        0x46, 0x69, 0x72, 0x65, 0x66, 0x6F, 0x78, 0x0B, 0x00, 0x00, 0x00, 0x4D, 0x6F, 0x7A, 0x69, 0x6C,
        0x6C, 0x61, 0x2F, 0x35, 0x2E, 0x30, 0x08, 0x00, 0x00, 0x00, 0x31, 0x30, 0x2E, 0x30, 0x2E, 0x30,
        0x2E, 0x37, 0x01, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
        0x00, 0x00, 0x00, 0x61, 0x3D, 0x31,
    };
    // Both sides are built from ranges or whole files, so zero bytes inside the data are compared
    // and do not end the string.
    EXPECT_EQ(ReadFile(Sample("example.log")), std::string(expected.begin(), expected.end()));
}

// ---------------------------------------------------------------- kxloggen

TEST(KxLogGen, SameOptionsGiveTheSameBytes) {
    TempFolder folder;
    const std::string a = folder.File("gen_a.log");
    const std::string b = folder.File("gen_b.log");
    const std::string c = folder.File("gen_c.log");
    // The list ends with the option name --seed on purpose: the lambda below must append the
    // seed's value first, before any other argument.
    const std::vector<std::string> options = {"--format-version", "3", "--records", "400", "--sessions", "50",
                                              "--timeout", "15", "--allow-multi", "0", "--seed"};
    // Copies the shared options on each call, so the seed and output of one run do not leak into
    // the next. Apart from the output path, the runs for a and b are identical; c also differs in
    // its seed.
    auto with = [&](const std::string& seed, const std::string& out) {
        std::vector<std::string> args = options;
        args.push_back(seed);
        args.push_back("--output");
        args.push_back(out);
        return RunProgram("kxloggen", args);
    };
    // The later checks read the files made here, so a failed run ends the test at once.
    ASSERT_EQ(with("7", a).Exit, 0);
    ASSERT_EQ(with("7", b).Exit, 0);
    ASSERT_EQ(with("8", c).Exit, 0);
    const std::string bytesA = ReadFile(a);
    EXPECT_EQ(bytesA, ReadFile(b));
    // Guards against a seed that is ignored, in which case the equality above would hold for no
    // good reason.
    EXPECT_NE(bytesA, ReadFile(c));
    // The header carries the options: version 3, flag false, timeout 15.
    ASSERT_GE(bytesA.size(), 13u);
    // The length is given because the text contains zero bytes; without it the string would end
    // before the first of them and the comparison would fail.
    EXPECT_EQ(bytesA.substr(0, 13), std::string("\x7B\xCC\x31\x01\x03\x00\x00\x00\x00\x0F\x00\x00\x00", 13));

    const TRun sessions = KxLog({"sessions", a});
    EXPECT_EQ(sessions.Exit, 0);
    // One line is printed for each session, so 50 is a lower bound; the test does not fix the
    // exact number.
    EXPECT_GE(std::count(sessions.Out.begin(), sessions.Out.end(), '\n'), 50);
    // With 50 sessions, for example, there would be 2 + 50 + 400 = 452 opening braces and 50 + 2 =
    // 52 lines. The difference is 400 for any number of sessions, so the check proves that every
    // requested record became an event without knowing the session count.
    const TRun dump = KxLog({"dump", a});
    EXPECT_EQ(dump.Exit, 0);
    // Braces: the document, the totals, one per session and one per event;
    // lines: one per session and two more. The generated texts hold neither.
    EXPECT_EQ(std::count(dump.Out.begin(), dump.Out.end(), '{') -
                  std::count(dump.Out.begin(), dump.Out.end(), '\n'),
              400);
}

TEST(KxLogGen, RefusesBadOptions) {
    TempFolder folder;
    const std::string out = folder.File("x.log");
    // Each row has a single fault: a negative count, a count that is no number, a flag other than
    // 0 or 1, a missing output, and an unknown option. The other arguments are kept valid so that
    // the exit code can be put down to that fault.
    const std::vector<std::vector<std::string>> cases = {
        {"--records", "-1", "--output", out},
        {"--records", "ten", "--output", out},
        {"--allow-multi", "2", "--output", out},
        {"--records", "10"},
        {"--frobnicate", "1", "--output", out},
    };
    // The message reads the first two arguments, so every row needs at least two.
    for (const auto& args : cases)
        EXPECT_EQ(RunProgram("kxloggen", args).Exit, 2) << args[0] << " " << args[1];
}

} // namespace

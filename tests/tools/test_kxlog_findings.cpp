// kxlog findings end to end: the built program on small logs that plant a
// finding, its three output forms, the severity level and the exit codes.
#include "tests/TestSupport.h"
#include "tests/findings/FindingsFixture.h"
#include "tests/tools/ProgramRun.h"
#include "tools/kxlog/ViewerSuppressions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kxtest::At;
using kxtest::KxLog;
using kxtest::Record;
using kxtest::Records;
using kxtest::TRun;

// Runs kxlog findings on logs written to a temporary folder and compares its exit code and output
// streams. Planted adds two known offenders to traffic that raises nothing, Written copies the
// records for LogBytes, and the fixture saves the bytes as files whose paths go on the command
// line. Exit code 0 means nothing found, 3 a finding, 2 a wrong command line and 1 a file that
// can't be used. The viewer's settings folder is shared by the whole test program, so tests that
// write to it rely on TearDown to clear it.
std::vector<TLogRecord> Written(const Records& records) {
    return {records.begin(), records.end()};
}

// Clean traffic with, an hour later, a session used 3 s after it was
// destroyed (high) and one that lived nine hours (low).
Records Planted() {
    // The expected dead@19 rests on this order: 16 clean records come first, then these three at
    // positions 17, 18 and 19. Changing the clean traffic's length shifts the numbers.
    Records r = kxtest::CleanTraffic() +
                Records{Record(sekCreated, u"dead", At(3600)).Address(u"203.0.113.5"),
                        Record(sekDestroyed, u"dead", At(3610)).Address(u"203.0.113.5"),
                        Record(sekRequest, u"dead", At(3613)).Address(u"203.0.113.5")};
    r.push_back(Record(sekCreated, u"long", At(3600)).Address(u"203.0.113.6"));
    // 54 steps of 600 s make 32400 s, from 13:00 to 22:00, with no gap as long as the 20-minute
    // timeout shown in the JSON output. Together with the Created record they give the expected
    // count of 55.
    for (int i = 1; i <= 54; ++i)
        r.push_back(Record(sekRequest, u"long", At(3600 + i * 600.0)).Address(u"203.0.113.6"));
    return r;
}

// Every kxlog run of these tests reads the viewer's settings from a folder
// of its own, never the user's.
class TViewerSettingsFolder : public ::testing::Environment {
public:
    // GoogleTest calls this once, before the first test. The final 1 replaces a value already set
    // in the caller's environment.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", Folder.Path().c_str(), 1); }
    // Needs SetUp to have run: until then getenv may return null, from which no std::string can be
    // built.
    static std::string SettingsFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Kestrix/kxlogviewer.conf"; }
    kxtest::TempFolder Folder;
};
// Initialising this global registers the environment before main starts the tests, as GoogleTest
// requires. GoogleTest then owns the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const gSettingsFolder = ::testing::AddGlobalTestEnvironment(new TViewerSettingsFolder);

// Writes the viewer's settings file with text (empty: removes it).
void WriteViewerSettings(const std::string& text) {
    const std::filesystem::path file = TViewerSettingsFolder::SettingsFile();
    // Removing a file that isn't there is no error, so this works on the first call as well as
    // after earlier settings.
    std::filesystem::remove(file);
    if (text.empty())
        return;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class KxLogFindings : public ::testing::Test {
protected:
    // Runs even after a failed assertion. A suppression left behind would hide findings from the
    // tests that follow.
    void TearDown() override { WriteViewerSettings(""); }

    // Must stay declared before Clean and Log, since members are initialised in order and both of
    // those write into this folder.
    kxtest::TempFolder Dir;
    std::string Clean = Dir.Write("clean.log", kxtest::LogBytes(Written(kxtest::CleanTraffic())));
    std::string Log = Dir.Write("planted.log", kxtest::LogBytes(Written(Planted())));
};

TEST_F(KxLogFindings, CleanLogFindsNothing) {
    const TRun r = KxLog({"findings", "--min-severity", "info", Clean});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "");
}

TEST_F(KxLogFindings, OneLinePerFinding) {
    const TRun r = KxLog({"findings", Log});
    EXPECT_EQ(r.Exit, 3) << r.Err;
    // The count depends on the rule: after-destroy counts the one request that came late,
    // long-lived all 55 records of the session. The last column gives a session and a 1-based
    // record position, which is the late request for dead and the Created record for long.
    EXPECT_EQ(r.Out,
              "high\tafter-destroy\tdead\t1\t2023-03-15 13:00:13.000\t2023-03-15 13:00:13.000\t"
              "Requests after the session was destroyed\tdestroyed at 2023-03-15 13:00:10.000; 1 requests "
              "later\tdead@19\n"
              "low\tlong-lived\tlong\t55\t2023-03-15 13:00:00.000\t2023-03-15 22:00:00.000\tSession lived very "
              "long\tlived 32400 s\tlong@20\n");
}

TEST_F(KxLogFindings, TabsAndLineBreaksOfAnIdStayOnTheLine) {
    // The id holds the characters that separate columns and lines. Each turns into one space, so
    // CR LF leaves two between "de" and "ad", in the subject and in the last column alike.
    const Records dead = {Record(sekCreated, u"\tde\r\nad\t", At(3600)).Address(u"203.0.113.5"),
                          Record(sekDestroyed, u"\tde\r\nad\t", At(3610)).Address(u"203.0.113.5"),
                          Record(sekRequest, u"\tde\r\nad\t", At(3613)).Address(u"203.0.113.5")};
    const std::string log = Dir.Write("tabs.log", kxtest::LogBytes(Written(dead)));
    const TRun r = KxLog({"findings", "--rule", "after-destroy", log});
    EXPECT_EQ(r.Exit, 3) << r.Err;
    EXPECT_EQ(r.Out, "high\tafter-destroy\t de  ad \t1\t2023-03-15 13:00:13.000\t2023-03-15 13:00:13.000\t"
                     "Requests after the session was destroyed\tdestroyed at 2023-03-15 13:00:10.000; 1 requests "
                     "later\t de  ad @3\n");
}

TEST_F(KxLogFindings, LevelAndRulePickWhatCounts) {
    TRun r = KxLog({"findings", "--min-severity", "high", Log});
    EXPECT_EQ(r.Exit, 3);
    EXPECT_EQ(r.Out.find("long-lived"), std::string::npos);
    // Both filters apply together: the rule keeps only the low finding, medium then drops it, and
    // the exit code falls to 0 although the log still holds offenders.
    r = KxLog({"findings", "--rule", "long-lived", "--min-severity", "medium", Log});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    r = KxLog({"findings", "--rule", "long-lived", "--rule", "family-switch", Log});
    EXPECT_EQ(r.Exit, 3);
    EXPECT_EQ(r.Out.rfind("low\tlong-lived\tlong\t", 0), 0u) << r.Out;
}

TEST_F(KxLogFindings, CsvHasAHeaderAndOneRowPerFinding) {
    const TRun r = KxLog({"findings", "--csv", "--rule", "after-destroy", Log});
    EXPECT_EQ(r.Exit, 3);
    EXPECT_EQ(r.Out, "rule,rev,severity,title,subject,count,first,last,evidence,sessions\r\n"
                     "after-destroy,1,high,Requests after the session was destroyed,dead,1,2023-03-15 13:00:13.000,"
                     "2023-03-15 13:00:13.000,destroyed at 2023-03-15 13:00:10.000; 1 requests later,dead@19\r\n");
}

TEST_F(KxLogFindings, JsonCarriesTheRuleSqlThatAnswersTheSame) {
    const TRun r = KxLog({"findings", "--json", "--rule", "after-destroy", Log});
    EXPECT_EQ(r.Exit, 3) << r.Err;
    // Only the start is compared, up to the statement's first word, so the SQL can be reworded
    // without touching this text.
    EXPECT_EQ(r.Out.rfind("{\"files\":[\"" + Log + "\"],\"timeout_min\":20,\"findings\":[\n"
                          "{\"rule\":\"after-destroy\",\"rev\":1,\"severity\":\"high\",\"title\":\"Requests after the "
                          "session was destroyed\",\"subject\":\"dead\",\"count\":1,\"first\":\"2023-03-15 "
                          "13:00:13.000\",\"last\":\"2023-03-15 13:00:13.000\",\"evidence\":\"destroyed at 2023-03-15 "
                          "13:00:10.000; 1 requests later\",\"session_count\":1,\"sessions\":[\"dead\"],"
                          "\"positions\":[19],\"sql\":\"SELECT ",
                          0),
              0u)
        << r.Out;
    // The statement as kxlog sql runs it gives the same subject.
    const std::size_t from = r.Out.find("\"sql\":\"") + 7;
    // The statement ends at the last quote followed by a brace, which closes the only finding.
    // Just the line break escapes are undone below, so the SQL must contain nothing else that JSON
    // escapes, such as a double quote.
    std::string sql = r.Out.substr(from, r.Out.rfind("\"}") - from);
    for (std::size_t at = sql.find("\\n"); at != std::string::npos; at = sql.find("\\n", at))
        sql.replace(at, 2, "\n");
    const TRun q = KxLog({"sql", "--csv", Log, sql});
    EXPECT_EQ(q.Exit, 0) << q.Err;
    EXPECT_EQ(q.Out, "subject,severity,count\r\ndead,high,1\r\n");
}

TEST_F(KxLogFindings, ASetOfFilesIsOneLog) {
    // The destroyed session's later request in a file of its own still
    // follows its Destroyed record.
    Records first = kxtest::CleanTraffic();
    first.push_back(Record(sekCreated, u"dead", At(3600)).Address(u"203.0.113.5"));
    first.push_back(Record(sekDestroyed, u"dead", At(3610)).Address(u"203.0.113.5"));
    const std::string a = Dir.Write("set.1", kxtest::LogBytes(Written(first)));
    const std::string b =
        Dir.Write("set.2", kxtest::LogBytes(Written({Record(sekRequest, u"dead", At(3613)).Address(u"203.0.113.5")})));
    const TRun r = KxLog({"findings", "--json", a, b});
    EXPECT_EQ(r.Exit, 3) << r.Err;
    EXPECT_EQ(r.Out.rfind("{\"files\":[\"" + a + "\",\"" + b + "\"],", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\"rule\":\"after-destroy\",\"rev\":1,\"severity\":\"high\",\"title\":\"Requests after the "
                         "session was destroyed\",\"subject\":\"dead\""),
              std::string::npos)
        << r.Out;
}

TEST_F(KxLogFindings, JsonOfNothingFound) {
    const TRun r = KxLog({"findings", "--json", Clean});
    EXPECT_EQ(r.Exit, 0);
    // With no finding the array closes on the same line; the line break after the bracket appears
    // only when an entry follows.
    EXPECT_EQ(r.Out, "{\"files\":[\"" + Clean + "\"],\"timeout_min\":20,\"findings\":[]}\n");
}

TEST_F(KxLogFindings, ConfigurationChangesThresholdsAndSuppresses) {
    // This write serves to get the path; the next one puts the real text under the same name
    // before kxlog runs.
    const std::string config = Dir.Write("f.conf", std::vector<unsigned char>{}, 0);
    // The late request came 3 s after the destruction, within a grace of 5 s, so that rule stays
    // quiet. The suppress line takes out the other finding, and exit code 0 needs both.
    const std::string text = "after-destroy.grace_s = 5\nsuppress = long-lived long\n";
    Dir.Write("f.conf", std::vector<unsigned char>(text.begin(), text.end()));
    const TRun r = KxLog({"findings", "--config", config, "--min-severity", "info", Log});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
}

// The viewer keeps suppressions beside its other settings; kxlog findings
// leaves them out, ignoring ASCII case, unless --ignore-suppressed.
TEST_F(KxLogFindings, LeavesOutWhatTheViewerSuppressed) {
    // DEAD matches dead, and lo%6Eg decodes to long because %6E is the letter n. The unknown rule
    // must be passed over silently, hence the check for empty error output.
    WriteViewerSettings("[General]\nrecentFiles=/tmp/a.log\n\n[findings]\nsuppressed=after-destroy DEAD, "
                        "no-such-rule x, long-lived lo%6Eg\n");
    TRun r = KxLog({"findings", "--min-severity", "info", Log});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "");
    r = KxLog({"findings", "--ignore-suppressed", Log});
    EXPECT_EQ(r.Exit, 3) << r.Err;
    EXPECT_NE(r.Out.find("\tdead\t"), std::string::npos);
    EXPECT_NE(r.Out.find("\tlong\t"), std::string::npos);
    // A suppression of the configuration file is compared ignoring case too.
    WriteViewerSettings("");
    const std::string text = "suppress = long-lived LONG\n";
    const std::string config = Dir.Write("f.conf", std::vector<unsigned char>(text.begin(), text.end()));
    r = KxLog({"findings", "--config", config, Log});
    EXPECT_EQ(r.Exit, 3) << r.Err;
    EXPECT_EQ(r.Out.find("long-lived"), std::string::npos);
    EXPECT_NE(r.Out.find("after-destroy"), std::string::npos);
}

// An entry is a rule, a space and a percent-encoded subject, and commas separate entries; a comma
// within a subject is therefore written %2C. An unknown rule, a bad escape such as %G1 or a
// missing subject drops that entry alone: the valid one after them still counts.
TEST(ViewerSuppressions, ReadsTheFindingsSectionOnly) {
    struct Case {
        const char* name;
        std::string text;
        kxlog::TSuppressions expected;
    } cases[] = {
        {"none", "[General]\nrecentFiles=a\n", {}},
        {"one", "[findings]\nsuppressed=after-destroy dead\n", {{TRule::AfterDestroy, "dead"}}},
        {"other section", "[other]\nsuppressed=after-destroy dead\n", {}},
        {"several, encoded, CR LF",
         "[findings]\r\nsuppressed=several-networks caf%C3%A9%201, login-burst 203.0.113.9\r\n",
         {{TRule::SeveralNetworks, "caf\xC3\xA9 1"}, {TRule::LoginBurst, "203.0.113.9"}}},
        {"bad entries skipped", "[findings]\nsuppressed=nope a, after-destroy %G1, after-destroy, long-lived x\n",
         {{TRule::LongLived, "x"}}},
        {"quoted", "[findings]\nsuppressed=\"after-destroy a%2Cb\"\n", {{TRule::AfterDestroy, "a,b"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxlog::ParseViewerSuppressions(c.text), c.expected) << c.name;
}

struct FailCase {
    std::string name;
    std::vector<std::string> args; // "LOG" stands for the planted log, "CONF" for a bad configuration
    int exit;
    std::string err;
};

class KxLogFindingsFails : public KxLogFindings, public ::testing::WithParamInterface<FailCase> {};

TEST_P(KxLogFindingsFails, ExitsWithItsCode) {
    const std::string text = "login-burst.requests = 10\nlogin-burst.window_s = soon\n";
    const std::string conf = Dir.Write("bad.conf", std::vector<unsigned char>(text.begin(), text.end()));
    std::vector<std::string> args{"findings"};
    // MISSING becomes a path in the test's folder where no file was written.
    for (const std::string& a : GetParam().args)
        args.push_back(a == "LOG" ? Log : a == "CONF" ? conf : a == "MISSING" ? Dir.File("none.log") : a);
    const TRun r = KxLog(args);
    EXPECT_EQ(r.Exit, GetParam().exit);
    // The cases are listed before the test's folder exists, so their messages carry CONF and get
    // the real path here.
    std::string err = GetParam().err;
    for (std::size_t at = err.find("CONF"); at != std::string::npos; at = err.find("CONF"))
        err.replace(at, 4, conf);
    // Compares only as much as the case spells out, so further text may follow. An empty
    // expectation, as for the missing log, accepts whatever message is printed.
    EXPECT_EQ(r.Err.substr(0, err.size()), err) << r.Err;
    EXPECT_EQ(r.Out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KxLogFindingsFails,
    ::testing::Values(
        FailCase{"no_file", {}, 2, "kxlog: 'findings' takes a FILE (or the FILEs of a set)\n"},
        FailCase{"unknown_option", {"--fast", "LOG"}, 2, "kxlog: 'findings' has no option '--fast'\n"},
        FailCase{"both_formats", {"--csv", "--json", "LOG"}, 2,
                 "kxlog: 'findings' takes one of --csv and --json\n"},
        FailCase{"bad_severity", {"--min-severity", "severe", "LOG"}, 2,
                 "kxlog: --min-severity takes info, low, medium or high, not 'severe'\n"},
        FailCase{"unknown_rule", {"--rule", "everything", "LOG"}, 2, "kxlog: no rule 'everything'"},
        FailCase{"missing_value", {"--config"}, 2, "kxlog: --config needs a value\n"},
        FailCase{"bad_config", {"--config", "CONF", "LOG"}, 1,
                 "kxlog: CONF: line 2: login-burst.window_s needs a number from 0 to 316224000, not 'soon'\n"},
        FailCase{"missing_log", {"MISSING"}, 1, ""}),
    kxtest::CaseName());

} // namespace

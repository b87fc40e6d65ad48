// kxlog report end to end: the page of each kind of log read by a strict
// HTML parser (parse5 under Node, tests/tools/report/check_html.mjs), with
// nothing it could load from elsewhere and the log's hostile texts kept as
// text; the part of the log it covers and names; the findings' order; and
// bad input, which leaves no page and no part file behind.
#include "tests/TestSupport.h"
#include "tests/findings/FindingsFixture.h"
#include "tests/tools/ProgramRun.h"
#include "tools/loggen/Scenarios.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kxtest::At;
using kxtest::BinDir;
using kxtest::KxLog;
using kxtest::ReadFile;
using kxtest::Record;
using kxtest::Records;
using kxtest::Sample;
using kxtest::TempFolder;
using kxtest::TRun;

// Copies the records into the plain vector of TLogRecord that the tests pass on to LogBytes.
std::vector<TLogRecord> Written(const Records& records) {
    return {records.begin(), records.end()};
}

// What check_html.mjs tells of a page: its lines by their first word.
struct TPageFacts {
    std::vector<std::string> Errors;   // parse errors and recovered markup
    std::vector<std::string> Loads;    // elements and references that load
    std::vector<std::string> Findings; // "severity rule" in the table's order
    // Stays empty if the checker prints no "csp" line, and then ExpectStrictAndSelfContained fails
    // on its comparison.
    std::string Csp;
    // The page's text as a single line, so a heading and the cells after it can be searched for as
    // one phrase with spaces between.
    std::string Body;
    std::string Scope; // the text of the section that names the part shown
};

// Reads page with the parser; a failure to run it fails the test loudly.
TPageFacts CheckPage(const std::string& page) {
    // Returned as it stands on the early exits below. ADD_FAILURE doesn't stop the caller, which
    // then goes on with empty facts.
    TPageFacts facts;
    const std::string script = kxtest::SourceDir() + "/tests/tools/report/check_html.mjs";
    // The quotes let paths with spaces through the shell. Standard error is merged into the pipe
    // so that what Node complains about ends up in the failure message.
    const std::string command = "node '" + script + "' '" + page + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return facts;
    }
    std::string out;
    char buffer[65536];
    // fread returns 0 at the end of the output or on an error. Output longer than the buffer is
    // gathered over several rounds.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // popen succeeds even when the shell can't find node. That shows up only here, as a non-zero
    // exit status of the shell, so the status is tested before any line is parsed.
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the HTML check did not run (Node and parse5 are needed: scripts/test installs them): "
                      << command << "\n"
                      << out;
        return facts;
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string word = line.substr(0, line.find(' '));
        // A line that is just its word, such as "csp", has no space after it. Taking substr(4) of
        // its three characters would throw, so the rest is set to empty instead.
        const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
        // Load lines are kept whole, so a failure shows whether an element or a reference was at
        // fault. Sections other than "scope " are dropped, as are lines with an unknown first
        // word. The 6 further down is the length of "scope ". If csp, body or scope comes twice,
        // the last one counts.
        if (word == "error")
            facts.Errors.push_back(rest);
        else if (word == "element" || word == "external")
            facts.Loads.push_back(line);
        else if (word == "finding")
            facts.Findings.push_back(rest);
        else if (word == "csp")
            facts.Csp = rest;
        else if (word == "body")
            facts.Body = rest;
        else if (word == "section" && rest.rfind("scope ", 0) == 0)
            facts.Scope = rest.substr(6);
    }
    return facts;
}

// A page is well-formed and self-contained.
void ExpectStrictAndSelfContained(const TPageFacts& facts, const std::string& what) {
    EXPECT_TRUE(facts.Errors.empty()) << what << ": " << ::testing::PrintToString(facts.Errors);
    EXPECT_TRUE(facts.Loads.empty()) << what << ": " << ::testing::PrintToString(facts.Loads);
    // Compared as a whole, so any loosening of the policy fails. 'none' forbids every kind of load
    // that has no directive of its own, and the one exception lets the page's inline styles apply.
    EXPECT_EQ(facts.Csp, "default-src 'none'; style-src 'unsafe-inline'") << what;
}

// The names in a folder.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order. Sorting lets callers compare the
    // result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Ranks by the text before the first space: "high after-destroy" gives 3 and "low long-lived"
// gives 1. Any other word gives 0 and so sorts below the rest.
int SeverityRank(const std::string& finding) {
    const std::string severity = finding.substr(0, finding.find(' '));
    return severity == "high" ? 3 : severity == "medium" ? 2 : severity == "low" ? 1 : 0;
}

// Each test gets a fixture object of its own, and with it its own Dir and Page path. Dir has to
// stay declared before Page, because members are initialized in that order and Page's initializer
// calls Dir.File.
class KxLogReport : public ::testing::Test {
protected:
    TempFolder Dir;
    std::string Page = Dir.File("report.html");

    // Puts the command and "-o Page" in front, so tests pass just the further options and the log
    // files. Every call in a test writes to the same Page, so the page has to be checked before
    // the next call.
    TRun Report(std::vector<std::string> args) {
        std::vector<std::string> all = {"report", "-o", Page};
        all.insert(all.end(), args.begin(), args.end());
        return KxLog(all);
    }
};

// ------------------------------------------------------------ pages of every kind of log

TEST_F(KxLogReport, EveryScenarioGivesAStrictSelfContainedPage) {
    std::vector<std::string> scenarios = ScenarioNames();
    scenarios.push_back(""); // plain traffic
    // The logs get a file each, while the page is overwritten in each round. The empty name takes
    // the branch without --scenario and skips the checks for a planted rule.
    for (const std::string& scenario : scenarios) {
        const std::string log = Dir.File((scenario.empty() ? "plain" : scenario) + ".log");
        const TRun gen = scenario.empty() ? kxtest::RunProgram("kxloggen", {"--records", "3000", "-o", log})
                                          : kxtest::RunProgram("kxloggen", {"--scenario", scenario, "-o", log});
        ASSERT_EQ(gen.Exit, 0) << gen.Err;
        const TRun r = Report({log});
        ASSERT_EQ(r.Exit, 0) << r.Err;
        // A successful run prints nothing, neither to standard output nor as a warning.
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, "");
        const TPageFacts facts = CheckPage(Page);
        ExpectStrictAndSelfContained(facts, scenario);
        EXPECT_NE(facts.Body.find("Application summary Allow Multiple Sessions Per User True"), std::string::npos)
            << scenario;
        EXPECT_NE(facts.Scope.find("The whole log: every session"), std::string::npos) << facts.Scope;
        if (!scenario.empty()) {
            // The planted rule is listed, and at medium or above its
            // sessions are drawn.
            const TScenario planted = BuildScenario(scenario, {});
            // One matching entry is enough, wherever it stands in the table. The space put before
            // the rule makes the match begin at a word, after the severity.
            bool listed = false;
            for (const std::string& f : facts.Findings)
                listed |= f.find(" " + planted.Rule) != std::string::npos;
            EXPECT_TRUE(listed) << scenario << ": " << ::testing::PrintToString(facts.Findings);
            EXPECT_NE(facts.Body.find("Sessions of the findings of medium severity and above"), std::string::npos)
                << scenario;
        }
        // Comparing neighbours is enough to prove the whole table descends. Equal severities may
        // follow each other in any order, and starting at 1 lets an empty table or a single
        // finding pass.
        for (std::size_t i = 1; i < facts.Findings.size(); ++i)
            EXPECT_GE(SeverityRank(facts.Findings[i - 1]), SeverityRank(facts.Findings[i]))
                << scenario << ": " << facts.Findings[i - 1] << " before " << facts.Findings[i];
    }
}

TEST_F(KxLogReport, SampleAndSetOfFiles) {
    ASSERT_EQ(Report({Sample("v4.log")}).Exit, 0);
    ExpectStrictAndSelfContained(CheckPage(Page), "v4.log");
    const std::string log = Dir.File("set.log");
    // With --split 3 the generator's output is read back as set.log.1, set.log.2 and set.log.3.
    ASSERT_EQ(kxtest::RunProgram("kxloggen", {"--records", "2000", "--split", "3", "-o", log}).Exit, 0);
    const TRun r = Report({log + ".1", log + ".2", log + ".3"});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const TPageFacts facts = CheckPage(Page);
    ExpectStrictAndSelfContained(facts, "set");
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the same
    // form is used for the scope texts below. The names must appear in the order given, and the
    // space after ".3" makes sure the list ends there.
    EXPECT_EQ(facts.Body.rfind("Session log report " + log + ".1, " + log + ".2, " + log + ".3 ", 0), 0u)
        << facts.Body.substr(0, 300);
}

// ------------------------------------------------------------ hostile texts

TEST_F(KxLogReport, TextsOfTheLogStayText) {
    // Each text tries to break out of a different place: plain element text, a quoted attribute, a
    // style element and a table cell. They are spread over the id, browser, path and address of
    // the records below, so each of those fields must be escaped.
    const std::u16string script = u"<script>alert(1)</script>";
    const std::u16string attribute = u"\"><img src=x onerror=alert(2)>";
    const std::u16string style = u"</style><link rel=stylesheet href=http://example.invalid/x.css>";
    const std::u16string id = u"</td><iframe src=//example.invalid>";
    Records records = kxtest::CleanTraffic();
    records.push_back(Record(sekCreated, id, At(3600)).Address(u"203.0.113.5").Browser(u"Evil", script).Path(attribute));
    records.push_back(Record(sekDestroyed, id, At(3610)).Address(u"203.0.113.5"));
    // Used after its destruction from another network: a high finding with
    // the session drawn, its id and agent written beside the strip.
    records.push_back(Record(sekRequest, id, At(3613)).Address(style).Path(u"/a\x01\x7f\xfffe&amp;"));
    const std::string log = Dir.Write("hostile.log", kxtest::LogBytes(Written(records)));
    const TRun r = Report({log});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const TPageFacts facts = CheckPage(Page);
    ExpectStrictAndSelfContained(facts, "hostile");
    // These are the texts as a parser reads them back. The three characters \x01, \x7f and \xfffe
    // each come out as U+FFFD, the bytes EF BF BD. "&amp;" must still read as those five
    // characters, which works only if the page escapes its ampersand; unescaped, it would read
    // back as "&".
    for (const char* text : {"<script>alert(1)</script>", "\"><img src=x onerror=alert(2)>",
                             "</style><link rel=stylesheet href=http://example.invalid/x.css>",
                             "</td><iframe src=//example.invalid>", "/a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&amp;"})
        EXPECT_NE(facts.Body.find(text), std::string::npos) << text;
    // The table runs from most to least severe, so the high finding made by the request three
    // seconds after the destruction has to come first.
    EXPECT_EQ(facts.Findings.front(), "high after-destroy");
}

// ------------------------------------------------------------ the part of the log

class KxLogReportScope : public KxLogReport {
protected:
    // Clean traffic at noon, and an hour later a session used after its
    // destruction from 203.0.113.5 (high) and one that lived nine hours
    // from 203.0.113.6 (low).
    std::string Log = [this] {
        // The lambda runs while the fixture is built. The base class is complete by then, so Dir
        // can already be used.
        Records r = kxtest::CleanTraffic() +
                    Records{Record(sekCreated, u"dead", At(3600)).Address(u"203.0.113.5"),
                            Record(sekDestroyed, u"dead", At(3610)).Address(u"203.0.113.5"),
                            Record(sekRequest, u"dead", At(3613)).Address(u"203.0.113.5")};
        r.push_back(Record(sekCreated, u"long", At(3600)).Address(u"203.0.113.6"));
        // 54 steps of 600 s are 32400 s, or nine hours. The last request is at 3600 + 32400 =
        // 36000 s, ten hours after noon, and the session is never idle for more than ten minutes.
        for (int i = 1; i <= 54; ++i)
            r.push_back(Record(sekRequest, u"long", At(3600 + i * 600.0)).Address(u"203.0.113.6"));
        return Dir.Write("scope.log", kxtest::LogBytes(Written(r)));
    }();
};

TEST_F(KxLogReportScope, WholeLogFindingsMostSevereFirst) {
    ASSERT_EQ(Report({Log}).Exit, 0);
    const TPageFacts facts = CheckPage(Page);
    // The whole list is compared, so this also shows that the clean traffic adds no finding of its
    // own.
    EXPECT_EQ(facts.Findings, (std::vector<std::string>{"high after-destroy", "low long-lived"}));
    // A creation counts as a request and a destruction doesn't: "long" has 1 + 54 = 55 and "dead"
    // has 2. That leaves 5 sessions and 12 requests for the clean traffic, so a change to
    // CleanTraffic changes the totals here and in the tests below.
    EXPECT_EQ(facts.Scope, "What this report shows The whole log: every session (7) and every request (69).");
}

TEST_F(KxLogReportScope, WhereNarrowsAndIsNamed) {
    const TRun r = Report({"--where", "remote_addr = '203.0.113.6'", Log});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const TPageFacts facts = CheckPage(Page);
    ExpectStrictAndSelfContained(facts, "where");
    // "dead" comes from the other address, so its high finding must go along with the session.
    EXPECT_EQ(facts.Findings, (std::vector<std::string>{"low long-lived"}));
    EXPECT_EQ(facts.Scope.rfind("What this report shows A part of the log: the sessions where remote_addr = "
                                "'203.0.113.6'. 1 of 7 sessions, 55 of 69 requests.",
                                0),
              0u)
        << facts.Scope;
    // The top tables must be counted from the chosen sessions too, not from the whole log. The
    // search is for a substring, so longer addresses that begin the same way are ruled out as
    // well.
    EXPECT_EQ(facts.Body.find("198.51.100.1"), std::string::npos) << "a top table holds a session left out";
}

TEST_F(KxLogReportScope, TimeRangeNarrowsAndIsNamed) {
    // From 12:30 on: the clean traffic (before 12:07) is left out; "long"
    // has requests on to 22:00, of which those before 13:30 count.
    const TRun r = Report({"--from", "2023-03-15 12:30", "--to", "2023-03-15 13:30:00.000", Log});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const TPageFacts facts = CheckPage(Page);
    ExpectStrictAndSelfContained(facts, "range");
    // The start is given to the minute and shown to the millisecond. The end is exclusive: "long"
    // counts 13:00, 13:10 and 13:20 but not 13:30, which is 3 requests, and "dead" counts 13:00:00
    // and 13:00:13, which is 2. Together that makes 5.
    EXPECT_EQ(facts.Scope.rfind("What this report shows A part of the log: the sessions with an event from "
                                "2023-03-15 12:30:00.000 to before 2023-03-15 13:30:00.000. 2 of 7 sessions, 5 of "
                                "69 requests (their requests in that time).",
                                0),
              0u)
        << facts.Scope;
    // "long" is still reported as long-lived although its requests in the range span just twenty
    // minutes. The range picks sessions, and a finding rests on the session's full life.
    EXPECT_EQ(facts.Findings, (std::vector<std::string>{"high after-destroy", "low long-lived"}));
}

TEST_F(KxLogReportScope, WhereAndRangeTogether) {
    // Both limits must hold. The range leaves out the clean traffic and the condition leaves out
    // "dead", so "long" remains; its creation falls exactly on 13:00, which an inclusive start
    // keeps.
    const TRun r = Report({"--where", "id <> 'dead'", "--from", "2023-03-15 13:00", Log});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const TPageFacts facts = CheckPage(Page);
    EXPECT_EQ(facts.Scope.rfind("What this report shows A part of the log: the sessions where id <> 'dead', with an "
                                "event from 2023-03-15 13:00:00.000 on. 1 of 7 sessions",
                                0),
              0u)
        << facts.Scope;
    EXPECT_EQ(facts.Findings, (std::vector<std::string>{"low long-lived"}));
}

TEST_F(KxLogReportScope, AnEmptyPartStillMakesAPage) {
    // The condition is a constant that is false for every session. Choosing nothing counts as a
    // valid result with exit 0, not as an error.
    const TRun r = Report({"--where", "0", Log});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const TPageFacts facts = CheckPage(Page);
    ExpectStrictAndSelfContained(facts, "empty");
    EXPECT_TRUE(facts.Findings.empty());
    EXPECT_NE(facts.Scope.find("0 of 7 sessions, 0 of 69 requests"), std::string::npos) << facts.Scope;
}

// ------------------------------------------------------------ bad input

struct TUsageCase {
    std::string name;
    std::vector<std::string> args; // "LOG" stands for the log, "OUT" for the page
    // Without the "kxlog: " in front and the hint about --help after it, which the test adds
    // itself.
    std::string message;
};

class KxLogReportUsage : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(KxLogReportUsage, RefusedWithExit2AndNothingWritten) {
    // The log is read from the samples, so this folder holds nothing but what the program might
    // write. Finding it empty rules out both a page and a part file.
    TempFolder dir;
    const std::string log = Sample("v4.log");
    std::vector<std::string> args = {"report"};
    // A placeholder is replaced only where it is the entire argument, so the options and other
    // values pass through unchanged.
    for (const std::string& a : GetParam().args)
        args.push_back(a == "LOG" ? log : a == "OUT" ? dir.File("out.html") : a);
    const TRun r = KxLog(args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Err, "kxlog: " + GetParam().message + "\nTry 'kxlog --help' for more information.\n");
    EXPECT_TRUE(Names(dir.Path()).empty()) << ::testing::PrintToString(Names(dir.Path()));
}

// Each case has a single mistake in an otherwise usable command line, so the message can't come
// from another check. -o and --output count as the same option, 2023 has no 29 February, and "-o"
// stands last in MissingValue so that nothing follows it.
const TUsageCase kUsageCases[] = {
    {"NoOutput", {"LOG"}, "'report' takes -o OUT.html, the file to write"},
    {"NoFile", {"-o", "OUT"}, "'report' takes a FILE (or the FILEs of a set)"},
    {"OutputTwice", {"-o", "OUT", "--output", "OUT", "LOG"}, "'report' takes --output once"},
    {"UnknownOption", {"-o", "OUT", "--since", "x", "LOG"}, "'report' has no option '--since'"},
    {"MissingValue", {"LOG", "-o"}, "-o needs a value"},
    {"BadTime", {"-o", "OUT", "--from", "2024-03-05T14:05", "LOG"},
     "--from takes a time as the tables write it, such as '2024-03-05 14:05' or '2024-03-05 14:05:00.000', not "
     "'2024-03-05T14:05'"},
    {"NoSuchDay", {"-o", "OUT", "--to", "2023-02-29", "LOG"},
     "--to takes a time as the tables write it, such as '2024-03-05 14:05' or '2024-03-05 14:05:00.000', not "
     "'2023-02-29'"},
    {"RangeBackwards", {"-o", "OUT", "--from", "2024-03-05 13:00", "--to", "2024-03-05 12:00", "LOG"},
     "--from must come before --to"},
    {"EmptyWhere", {"-o", "OUT", "--where", " ", "LOG"}, "--where takes a condition, such as \"state = 'expired'\""},
};

// The last argument turns each case into the name its test is listed under.
INSTANTIATE_TEST_SUITE_P(Cases, KxLogReportUsage, ::testing::ValuesIn(kUsageCases), kxtest::CaseName());

TEST_F(KxLogReport, FailuresKeepAnExistingPageAndLeaveNoPart) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program runs.
    std::ofstream(Page) << "kept";
    struct TCase {
        std::vector<std::string> args;
        // The exact standard error, or empty where the test just looks for the file's name in it.
        std::string message;
    };
    const TCase cases[] = {
        {{"--where", "no_such_column = 1", Sample("v4.log")},
         "kxlog: the --where condition: no such column: no_such_column\n"},
        {{"--where", "state =", Sample("v4.log")}, "kxlog: the --where condition: incomplete input\n"},
        {{Dir.File("missing.log")}, ""},
    };
    for (const TCase& c : cases) {
        const TRun r = Report(c.args);
        // These command lines are well formed and fail once the work has begun, hence exit 1 and
        // not the 2 of a usage error.
        EXPECT_EQ(r.Exit, 1) << r.Err;
        if (!c.message.empty())
            EXPECT_EQ(r.Err, c.message);
        else
            EXPECT_NE(r.Err.find("missing.log"), std::string::npos) << r.Err;
        EXPECT_EQ(ReadFile(Page), "kept");
        // An exact list, so a part file left by any of the runs would show. The samples lie
        // elsewhere and missing.log is never created, which leaves the old page as the one entry.
        EXPECT_EQ(Names(Dir.Path()), (std::vector<std::string>{"report.html"}));
    }
    // A page that can be written replaces the old one.
    ASSERT_EQ(Report({Sample("v4.log")}).Exit, 0);
    EXPECT_EQ(ReadFile(Page).rfind("<!DOCTYPE html>", 0), 0u);
}

TEST_F(KxLogReport, RefusesToReplaceWhatIsNoRegularFileOrTheLog) {
    const std::string fifo = Dir.File("fifo");
    // Opening a FIFO for writing waits until a reader comes, and there is none here. The refusal
    // therefore has to come before the output is opened, or the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = Dir.File("link.html");
    // Page isn't created in this test, so the link points at nothing. It is refused all the same,
    // which means the link itself is judged and not its target.
    ASSERT_EQ(::symlink(Page.c_str(), link.c_str()), 0);
    for (const std::string& path : {fifo, link, Dir.Path()}) {
        const TRun r = KxLog({"report", "-o", path, Sample("v4.log")});
        EXPECT_EQ(r.Exit, 1) << path;
        EXPECT_EQ(r.Err, "kxlog: \"" + path + "\" is not a regular file; the report replaces only a regular file\n");
    }
    // Works on a copy, because the log is named as its own output. Comparing it with the sample
    // afterwards shows that not a byte changed.
    const std::string log = Dir.File("copy.log");
    std::filesystem::copy_file(Sample("v4.log"), log);
    const TRun r = KxLog({"report", "-o", log, log});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err, "kxlog: \"" + log + "\" is one of the log's files; the report would replace it\n");
    EXPECT_EQ(ReadFile(log), ReadFile(Sample("v4.log")));
    const TRun missingFolder = KxLog({"report", "-o", Dir.File("no/such/folder.html"), Sample("v4.log")});
    EXPECT_EQ(missingFolder.Exit, 1);
    EXPECT_EQ(missingFolder.Err,
              "kxlog: cannot write \"" + Dir.File("no/such/folder.html") + "\": No such file or directory\n");
}

// The parameter is the number of the signal to send.
class KxLogReportSignalTest : public ::testing::TestWithParam<int> {};

// A report ended by a signal leaves neither the page nor its part file.
TEST_P(KxLogReportSignalTest, LeavesNothingBehind) {
    TempFolder folder;
    const std::string log = folder.File("big.log");
    // The log is large so that reading it takes long enough for the signal to arrive before the
    // report is done. The fixed seed keeps the generated log the same from run to run.
    ASSERT_EQ(kxtest::RunProgram("kxloggen", {"--records", "300000", "--seed", "3", "-o", log}).Exit, 0);
    const std::string page = folder.File("out.html");
    // The strings are built before the fork, so the child has little to do but redirect its output
    // and call execl.
    const std::string exe = BinDir() + "/kxlog";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's output is thrown away to keep it out of the test's own. If execl fails,
        // _exit ends the child without running the exit handlers or flushing the buffers it
        // inherited from the test process.
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execl(exe.c_str(), exe.c_str(), "report", "-o", page.c_str(), log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The part file is made before the log is read: waits for it, then
    // signals while the log is read.
    const std::string part = page + ".part-" + std::to_string(pid);
    int status = 0;
    bool ended = false;
    // Polls every millisecond until the part file appears or the child ends. execl keeps the
    // process id, so the id returned by fork is the one in the part file's name. WNOHANG keeps
    // waitpid from blocking while the child still runs.
    for (;;) {
        struct stat st {};
        if (::lstat(part.c_str(), &st) == 0)
            break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        ::usleep(1000);
    }
    // Has to come before the kill: a child that ended has already been reaped by the loop, and its
    // id may by then belong to another process.
    ASSERT_FALSE(ended) << "the report ended before it could be signalled";
    ::kill(pid, GetParam());
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The process must die of the signal itself. Cleaning up and then leaving with an ordinary
    // exit code would fail here, since the caller could no longer tell that the run was
    // interrupted.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"big.log"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, KxLogReportSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             // Any value other than the first two is named "HangUp". Test names
                             // must be unique, so a further signal needs a branch of its own here.
                             return param.param == SIGINT ? "Interrupt" : param.param == SIGTERM ? "Terminate" : "HangUp";
                         });

} // namespace

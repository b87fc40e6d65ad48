// kxlog as an operator expects it: COMMAND --help, messages that name the
// file they mean, a file given twice refused, a size below its minimum
// refused with the minimum named.
#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"
#include "tests/tools/ProgramRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kxtest::CaseName;
using kxtest::KxLog;
using kxtest::Record;
using kxtest::Sample;
using kxtest::TempFolder;
using kxtest::TRun;

// Checks the command line manners of kxlog by running the program and comparing exit code, output
// and error text. Four groups follow: help for a command, files that can't be read, one file named
// twice, and a memory size below the minimum. The first three are driven by tables of cases; where
// a case needs files, it carries a function that creates them in the folder the running test hands
// it. Exit code 2 marks a mistake in the command line, 1 a file that can't be read.
constexpr const char kTimesNote[] = "Times are the server's local time as written in the log";

// --- COMMAND --help --------------------------------------------------------------

struct HelpCase {
    std::string name;
    std::vector<std::string> args;
    std::string usage; // the output's first lines
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes. It
// must stay in the namespace of the struct.
void PrintTo(const HelpCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases are registered as Commands/CommandHelp, so the plain TEST cases below can use the name
// CommandHelp without mixing two fixtures in one suite.
class CommandHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(CommandHelp, PrintsTheCommandsUsageAndExits0) {
    const HelpCase& c = GetParam();
    const TRun r = KxLog(c.args);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind(c.usage, 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find(kTimesNote), std::string::npos);
    EXPECT_NE(r.Out.find("Exit status:"), std::string::npos);
    // Its lines are those the overview lists for it.
    const std::string entry = r.Out.substr(c.usage.size() + 1, r.Out.find("\n\n", c.usage.size() + 1) - c.usage.size());
    // The entry skips one character after the usage and runs up to and including the first line
    // break of the next blank line. With a usage of 29 characters and that break at 200, it starts
    // at 30 and takes 171 characters. Keeping the break means the overview's line must end at the
    // same place.
    EXPECT_NE(KxLog({"--help"}).Out.find(entry), std::string::npos) << entry;
}

// Help has to win wherever it stands: after an option, after an option's value, or after a file.
// No case creates app.log or out.db, so the answer can't depend on opening them.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandHelp,
    ::testing::Values(
        HelpCase{"Summary", {"summary", "--help"}, "Usage: kxlog summary FILE...\n"},
        HelpCase{"Sessions", {"sessions", "--help"}, "Usage: kxlog sessions FILE...\n"},
        HelpCase{"Show", {"show", "--help"}, "Usage: kxlog show [--wide] FILE... ID\n"},
        HelpCase{"ShowShortOption", {"show", "-h"}, "Usage: kxlog show [--wide] FILE... ID\n"},
        HelpCase{"Dump", {"dump", "--help"}, "Usage: kxlog dump FILE...\n"},
        HelpCase{"Export", {"export", "--help"},
                 "Usage: kxlog export FILE...\n   or: kxlog export --sqlite OUT.db [--force] FILE...\n"
                 "   or: kxlog export --parquet DIR FILE...\n"},
        HelpCase{"ExportSqlite", {"export", "--sqlite", "out.db", "--help"},
                 "Usage: kxlog export FILE...\n   or: kxlog export --sqlite OUT.db [--force] FILE...\n"
                 "   or: kxlog export --parquet DIR FILE...\n"},
        HelpCase{"Sql", {"sql", "--help"}, "Usage: kxlog sql [--csv | --json] [OPTIONS] FILE... QUERY\n"},
        HelpCase{"SqlAfterAnOption", {"sql", "--csv", "--help"},
                 "Usage: kxlog sql [--csv | --json] [OPTIONS] FILE... QUERY\n"},
        HelpCase{"Findings", {"findings", "--help"},
                 "Usage: kxlog findings [--json | --csv] [--min-severity S] [--rule ID] [--config FILE] "
                 "[--ignore-suppressed] FILE...\n"},
        HelpCase{"Report", {"report", "--help"},
                 "Usage: kxlog report [--where CONDITION] [--from TIME] [--to TIME] [--config FILE] -o OUT.html "
                 "FILE...\n"},
        HelpCase{"AfterAFile", {"summary", "app.log", "--help"}, "Usage: kxlog summary FILE...\n"}),
    CaseName());

// Asking for help doesn't excuse an unknown command: the complaint goes to the error stream and
// the normal output stays empty.
TEST(CommandHelp, OfAnUnknownCommandIsAUsageError) {
    const TRun r = KxLog({"frobnicate", "--help"});
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err.rfind("kxlog: unknown command 'frobnicate'", 0), 0u) << r.Err;
}

TEST(CommandHelp, TheOverviewSaysWhatTimesAre) {
    const TRun r = KxLog({"--help"});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_NE(r.Out.find(kTimesNote), std::string::npos);
    EXPECT_NE(r.Out.find("kxlog COMMAND --help"), std::string::npos);
}

// --- A file that cannot be read, named -------------------------------------------------

struct FileProblemCase {
    std::string name;
    // Makes the file operands in the folder; the one meant is the last.
    std::function<std::vector<std::string>(TempFolder&)> files;
    // The part of the message after the file's name, compared letter for letter with what the
    // program prints.
    std::string problem;
};

void PrintTo(const FileProblemCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes a log of a single Created record. Its session id, "a", is the one the show command asks
// for further down.
std::string GoodLog(TempFolder& folder, const std::string& name) {
    return folder.Write(name, kxtest::LogBytes({Record(sekCreated, u"a")}));
}

class FileProblem : public ::testing::TestWithParam<FileProblemCase> {};

TEST_P(FileProblem, IsToldAsKxlogFileMessageAndExits1) {
    const FileProblemCase& c = GetParam();
    TempFolder folder;
    const std::vector<std::string> files = c.files(folder);
    // The first element names its type because the bare braces after it give the compiler nothing
    // to deduce from.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"summary"}, {"findings"}, {"sql"}, {"export", "--sqlite", folder.File("o.db")}}) {
        std::vector<std::string> args = command;
        args.insert(args.end(), files.begin(), files.end());
        // The query goes after the files, since sql takes its last operand as the statement.
        if (command[0] == "sql")
            args.push_back("SELECT 1");
        const TRun r = KxLog(args);
        EXPECT_EQ(r.Exit, 1) << command[0];
        EXPECT_EQ(r.Out, "") << command[0];
        // The whole error output is compared, so a second message would fail the test, and so
        // would naming a file other than the last.
        EXPECT_EQ(r.Err, "kxlog: " + files.back() + ": " + c.problem + "\n") << command[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileProblem,
    ::testing::Values(
        FileProblemCase{"Empty", [](TempFolder& f) { return std::vector<std::string>{f.Write("e.log", {})}; },
                        "is empty"},
        FileProblemCase{"EmptyInASet",
                        [](TempFolder& f) {
                            // The readable log comes first, which shows that the message names the
                            // file at fault and not simply the first of the set.
                            return std::vector<std::string>{GoodLog(f, "a.log"), f.Write("e.log", {})};
                        },
                        "is empty"},
        FileProblemCase{"Missing", [](TempFolder& f) { return std::vector<std::string>{f.File("none.log")}; },
                        "No such file or directory"},
        FileProblemCase{"AFolder", [](TempFolder& f) { return std::vector<std::string>{f.Path()}; },
                        "is a directory"},
        FileProblemCase{"NotALog",
                        [](TempFolder& f) {
                            return std::vector<std::string>{f.Write("x.log", {'h', 'e', 'l', 'l', 'o', '!', '!', '\n'})};
                        },
                        "This file does not apper to be a valid Kestrix session log file."}),
    CaseName());

// --- One file, one time ----------------------------------------------------------

struct RepeatCase {
    std::string name;
    // The second name of the file at first.
    std::function<std::string(TempFolder&, const std::string& first)> again;
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeatedFile : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedFile, IsAUsageErrorNamingBoth) {
    const RepeatCase& c = GetParam();
    TempFolder folder;
    const std::string first = GoodLog(folder, "a.log");
    const std::string other = GoodLog(folder, "b.log");
    const std::string again = c.again(folder, first);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"summary"}, {"show"}, {"findings"}, {"sql"},
          {"export", "--sqlite", folder.File("o.db")}}) {
        std::vector<std::string> args = command;
        // Another file stands between the two names, so comparing each file only with the one
        // before it wouldn't notice the repeat.
        args.insert(args.end(), {first, other, again});
        if (command[0] == "sql" || command[0] == "show")
            args.push_back(command[0] == "sql" ? "SELECT 1" : "a");
        const TRun r = KxLog(args);
        EXPECT_EQ(r.Exit, 2) << command[0];
        EXPECT_EQ(r.Out, "") << command[0];
        EXPECT_EQ(r.Err, "kxlog: " + again + ": is the same file as " + first + "; a set reads each file once\n")
            << command[0];
    }
    // The export was refused before it created its database, so a wrong command line leaves no
    // output file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.File("o.db")));
}

// The names differ more from case to case, up to links. A hard link is a full name of its own that
// resolving paths can't trace back, so the program has to compare the files themselves.
INSTANTIATE_TEST_SUITE_P(
    Names, RepeatedFile,
    ::testing::Values(RepeatCase{"TheSameName", [](TempFolder&, const std::string& first) { return first; }},
                      RepeatCase{"AnotherPath",
                                 [](TempFolder& f, const std::string&) { return f.Path() + "/./a.log"; }},
                      RepeatCase{"AHardLink",
                                 [](TempFolder& f, const std::string& first) {
                                     const std::string link = f.File("hard.log");
                                     // EXPECT and not ASSERT, because GoogleTest's ASSERT macros
                                     // return without a value and this function returns a string.
                                     EXPECT_EQ(::link(first.c_str(), link.c_str()), 0);
                                     return link;
                                 }},
                      RepeatCase{"ASymbolicLink",
                                 [](TempFolder& f, const std::string& first) {
                                     const std::string link = f.File("soft.log");
                                     EXPECT_EQ(::symlink(first.c_str(), link.c_str()), 0);
                                     return link;
                                 }}),
    CaseName());

// --- Sizes -----------------------------------------------------------------------

TEST(Sizes, BelowTheMinimumAreRefusedWithTheMinimumNamed) {
    const std::string file = Sample("v4.log");
    // Covers a size with a unit, one in plain bytes, and one just under the limit: 1023K is
    // 1047552 bytes, 1024 short of 1M.
    for (const char* size : {"1K", "1000", "1023K"}) {
        const TRun r = KxLog({"sql", "--max-memory", size, file, "SELECT 1"});
        EXPECT_EQ(r.Exit, 2) << size;
        EXPECT_EQ(r.Err.rfind("kxlog: --max-memory takes at least 1M (1048576 bytes), not '" + std::string(size) +
                                  "'\n",
                              0),
                  0u)
            << r.Err;
    }
    // The minimum itself is accepted, and a simple query still runs with it.
    const TRun r = KxLog({"sql", "--max-memory", "1M", file, "SELECT 1"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
}

} // namespace

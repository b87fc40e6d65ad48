// kxlog export --parquet end to end: the built program's export of a table
// of logs, read back by two independent Parquet readers (DuckDB and
// hyparquet, run by tests/readers/readback.mjs under Node) and compared
// with what `kxlog sql` answers over the same log; the layout of the folder,
// exports of several servers into one folder, bad input and signals.
//
// The readers are npm packages that scripts/test installs into
// KX_READERS_DIR (npm ci of tests/readers/package-lock.json). Without them
// (or without Node) a read-back case fails when KX_REQUIRE_READERS=1, as
// scripts/test and CI run it, so that a broken install never passes
// unnoticed; elsewhere (a developer's ctest before any npm ci) it is
// skipped with a message that says what is missing and how to install it.
#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"
#include "tests/tools/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kxtest::BinDir;
using kxtest::KxLog;
using kxtest::Record;
using kxtest::Sample;
using kxtest::TempFolder;
using kxtest::TRun;
namespace fs = std::filesystem;

// ------------------------------------------------------------ helpers

std::string ReadersDir() {
    const char* dir = std::getenv("KX_READERS_DIR");
    return dir != nullptr && *dir != '\0' ? dir : kxtest::SourceDir() + "/build/readers";
}

bool ReadersRequired() {
    const char* required = std::getenv("KX_REQUIRE_READERS");
    return required != nullptr && std::string(required) == "1";
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a script of tests/readers with Node in the readers' folder; its exit
// status and output (both streams).
TRun RunReaderScript(const std::string& script, const std::vector<std::string>& args) {
    std::string command = "cd " + Quoted(ReadersDir()) + " && node " +
                          Quoted(kxtest::SourceDir() + "/tests/readers/" + script);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    command += " 2>&1";
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Out.append(buffer, got);
    const int status = ::pclose(pipe);
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Whether a reader script's run found its readers missing (or no Node);
// when so, the message for the failure or skip.
bool ReadersMissing(const TRun& run, std::string& message) {
    if (run.Exit != 3 && run.Exit != 127)
        return false;
    message = "THE PARQUET READERS ARE NOT INSTALLED in " + ReadersDir() +
              " (scripts/test installs them: npm ci there with tests/readers/package*.json)\n" +
              run.Out;
    return true;
}

// Fails (KX_REQUIRE_READERS=1) or skips the test when the readers are missing.
#define KX_NEED_READERS(run)                                                                       \
    do {                                                                                           \
        std::string missing;                                                                       \
        if (ReadersMissing(run, missing)) {                                                        \
            if (ReadersRequired())                                                                 \
                FAIL() << missing;                                                                 \
            GTEST_SKIP() << missing;                                                               \
        }                                                                                          \
    } while (false)

// The files under dir, relative to it, sorted; folders end with '/'.
std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> entries;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, error)) {
        std::string relative = fs::relative(entry.path(), dir).string();
        if (entry.is_directory())
            relative += '/';
        entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// ------------------------------------------------------------ the logs

constexpr double kMidnight = 45001.0; // 16 March 2023, 00:00
constexpr double kSecond = 1.0 / 86400;

struct ParquetCase {
    std::string name;
    // The log's files, written into the folder.
    std::function<std::vector<std::string>(TempFolder&)> files;
    // The day folders the export makes.
    std::vector<std::string> days;
};

void PrintTo(const ParquetCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<std::string> Samples(std::initializer_list<const char*> names) {
    std::vector<std::string> paths;
    for (const char* name : names)
        paths.push_back(Sample(name));
    return paths;
}

std::vector<ParquetCase> Cases() {
    std::vector<ParquetCase> cases;
    for (const char* sample : {"all-kinds", "example", "truncated", "v1", "v2", "v3", "v4"}) {
        const std::string file = std::string(sample) + ".log";
        cases.push_back(
            {std::string("Sample_") + (sample == std::string("all-kinds") ? "all_kinds" : sample),
             [file](TempFolder&) { return Samples({file.c_str()}); },
             {}});
    }
    cases.push_back(
        {"SetOfFiles",
         [](TempFolder& folder) {
             using kxtest::kNoon;
             return std::vector<std::string>{
                 folder.Write("a.log",
                              kxtest::LogBytes({Record(sekCreated, u"s1", kNoon),
                                                Record(sekCreated, u"s2", kNoon + kSecond),
                                                Record(sekRequest, u"s1", kNoon + 3 * kSecond)})),
                 folder.Write("b.log",
                              kxtest::LogBytes({Record(sekRequest, u"s1", kNoon + 2 * kSecond),
                                                Record(sekRequest, u"s2", kNoon + 4 * kSecond),
                                                Record(sekDestroyed, u"s2", kNoon + 5 * kSecond)})),
             };
         },
         {"day=2023-03-15"}});
    cases.push_back(
        {"AcrossMidnight",
         [](TempFolder& folder) {
             std::vector<TLogRecord> records;
             for (int k = 0; k < 40; ++k) {
                 const double at = kMidnight + (k - 20) * 0.5 * kSecond;
                 records.push_back(
                     k % 8 == 0
                         ? Record(sekCreated, u"n" + std::u16string(1, char16_t(u'a' + k / 8)), at)
                         : Record(sekRequest, u"n" + std::u16string(1, char16_t(u'a' + k / 8)), at)
                               .Path(u"/p" + std::u16string(1, char16_t(u'0' + k % 10))));
             }
             records.push_back(Record(sekRequest, u"na", kMidnight + 2.25)); // two days later
             return std::vector<std::string>{
                 folder.Write("midnight.log", kxtest::LogBytes(records))};
         },
         {"day=2023-03-15", "day=2023-03-16", "day=2023-03-18"}});
    cases.push_back(
        {"EveryKindOfText",
         [](TempFolder& folder) {
             const std::u16string unpaired =
                 std::u16string(u"x") + char16_t(0xD800) + u"y" + char16_t(0xDC00);
             std::vector<TLogRecord> records = {
                 Record(sekCreated, u"ascii-id").Browser(u"Firefox", u"Mozilla/5.0 \"quoted\" \\"),
                 Record(sekCreated, u"caf\u00e9-\u00fc\u00df")
                     .Browser(u"\u00c9dge", u"Agent \u00e9"),
                 Record(sekCreated, u"\u65e5\u672c-\u20ac")
                     .Address(u"2001:db8::1")
                     .Path(u"/\u30d1\u30b9"),
                 Record(sekCreated, u"emoji-\U0001F600\U0001F680")
                     .Content({u"k=\U0001F4A9", u"a=b\r\nc"}),
                 Record(sekRequest, unpaired).Path(unpaired).Cookies({unpaired, u"tab=\t;"}),
                 Record(sekRequest, u"ascii-id")
                     .Path(u"/a b?c=d&e='f'")
                     .Content({u"", u"=", u"x=1,2"}),
                 Record(sekRequest, u"nul").Path(std::u16string(u"a\0b", 3)),
                 Record(sekRequest, u"").Path(u"/empty-id"),
             };
             return std::vector<std::string>{folder.Write("texts.log", kxtest::LogBytes(records))};
         },
         {"day=2023-03-15"}});
    cases.push_back({"NullTimes",
                     [](TempFolder& folder) {
                         std::vector<TLogRecord> records = {
                             Record(sekCreated, u"t1", kxtest::kNaN),
                             Record(sekRequest, u"t1", kxtest::kInf),
                             Record(sekRequest, u"t1", -kxtest::kInf),
                             Record(sekCreated, u"t2", -700000.0),   // before the year 1
                             Record(sekRequest, u"t2", 3000000.0),   // after the year 9999
                             Record(sekRequest, u"t2", -693593.0),   // 1 January of the year 1
                             Record(sekRequest, u"t2", 2958465.999), // 31 December 9999
                             Record(sekRequest, u"t2", 0.0),         // 30 December 1899
                             Record(sekDestroyed, u"t1", kxtest::kNoon),
                         };
                         return std::vector<std::string>{
                             folder.Write("nulls.log", kxtest::LogBytes(records))};
                     },
                     {"day=0001-01-01", "day=1899-12-30", "day=2023-03-15", "day=9999-12-31",
                      "day=__HIVE_DEFAULT_PARTITION__"}});
    // A set of three files of many row groups, written in slices on several
    // threads, over days; big dictionaries and pages of every kind.
    cases.push_back({"Generated",
                     [](TempFolder& folder) {
                         const std::string log = folder.File("generated.log");
                         kxtest::RunProgram("kxloggen",
                                            {"--records", "150000", "--sessions", "30000", "--seed",
                                             "5", "--max-live", "500", "--split", "3", "-o", log});
                         return std::vector<std::string>{log + ".1", log + ".2", log + ".3"};
                     },
                     {}});
    return cases;
}

class KxLogParquetTest : public ::testing::TestWithParam<ParquetCase> {};

// Both readers read every column of both tables as kxlog sql shows them.
TEST_P(KxLogParquetTest, ReadersAgreeWithSql) {
    TempFolder folder;
    const std::vector<std::string> files = GetParam().files(folder);
    const std::string out = folder.File("farm");
    std::vector<std::string> args = {"export", "--parquet", out};
    args.insert(args.end(), files.begin(), files.end());
    const TRun exported = KxLog(args);
    ASSERT_EQ(exported.Exit, 0) << exported.Err;
    EXPECT_EQ(exported.Out, "");

    // Part files of one name (and a slice number) in the day folders, one in
    // the sessions folder.
    const std::vector<std::string> tree = Tree(out);
    std::vector<std::string> days;
    std::string part;
    const std::regex partFile(
        R"((events/day=[^/]+|sessions)/(part-[A-Za-z0-9._-]+-\d+-\d{8}T\d{6}Z-[0-9a-f]{8})(-\d+)?\.parquet)");
    for (const std::string& entry : tree) {
        if (entry.back() == '/') {
            if (entry.starts_with("events/day="))
                days.push_back(entry.substr(7, entry.size() - 8));
            else
                EXPECT_TRUE(entry == "events/" || entry == "sessions/") << entry;
            continue;
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(entry, match, partFile)) << entry;
        if (part.empty())
            part = match[2];
        EXPECT_EQ(match[2], part) << entry;
    }
    if (!GetParam().days.empty()) {
        EXPECT_EQ(days, GetParam().days);
    }

    std::vector<std::string> readArgs = {BinDir() + "/kxlog", out};
    readArgs.insert(readArgs.end(), files.begin(), files.end());
    const TRun read = RunReaderScript("readback.mjs", readArgs);
    KX_NEED_READERS(read);
    EXPECT_EQ(read.Exit, 0) << read.Out;
}

INSTANTIATE_TEST_SUITE_P(Logs, KxLogParquetTest, ::testing::ValuesIn(Cases()), kxtest::CaseName());

// Two servers' exports into one folder meet in the same day folders, each
// under a name of its own.
TEST(KxLogParquet, ExportsOfManyServersShareAFolder) {
    TempFolder folder;
    const std::string out = folder.File("shared");
    ASSERT_EQ(KxLog({"export", "--parquet", out, Sample("v4.log")}).Exit, 0);
    ASSERT_EQ(KxLog({"export", "--parquet", out, Sample("v4.log")}).Exit, 0);
    ASSERT_EQ(KxLog({"export", "--parquet", out + "/", Sample("v2.log")}).Exit, 0);
    std::vector<std::string> sessions;
    for (const std::string& entry : Tree(out))
        if (entry.starts_with("sessions/part-"))
            sessions.push_back(entry);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_NE(sessions[0], sessions[1]);
    EXPECT_NE(sessions[1], sessions[2]);
}

// The README's DuckDB questions run over an export of two servers.
TEST(KxLogParquet, ReadmeQuestionsRunInDuckDB) {
    std::ifstream readme(kxtest::SourceDir() + "/README.md");
    std::string line, block;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (line.starts_with("<!-- duckdb-questions:")) {
            inside = true;
            continue;
        }
        if (inside && !line.starts_with("    "))
            break;
        if (inside)
            block += line.substr(4) + "\n";
    }
    ASSERT_FALSE(block.empty()) << "no DuckDB questions in the README";
    TempFolder folder;
    const std::string out = folder.File("shared");
    // Two servers' exports: this host's part files renamed after web1 and web2.
    for (const char* server : {"web1", "web2"}) {
        ASSERT_EQ(KxLog({"export", "--parquet", out, Sample("v4.log")}).Exit, 0);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !name.starts_with("part-web")) {
                const std::string rest = name.substr(name.find('-', 5)); // from "-PID-..."
                fs::rename(entry.path(),
                           entry.path().parent_path() / ("part-" + std::string(server) + rest));
            }
        }
    }
    std::vector<std::string> statements;
    std::size_t at = 0;
    for (std::size_t end = block.find(";\n"); end != std::string::npos;
         end = block.find(";\n", at)) {
        std::string statement = block.substr(at, end - at);
        for (std::size_t p = statement.find("/shared/kxlog"); p != std::string::npos;
             p = statement.find("/shared/kxlog", p + out.size()))
            statement.replace(p, 13, out);
        statements.push_back(statement);
        at = end + 2;
    }
    ASSERT_EQ(statements.size(), 6u) << block;
    const TRun run = RunReaderScript("query.mjs", statements);
    KX_NEED_READERS(run);
    ASSERT_EQ(run.Exit, 0) << run.Out;
    // Two exports of v4.log: every event twice, on its one day; each session
    // of it served by two servers.
    EXPECT_NE(run.Out.find(R"({"day":"2024-03-05","events":"24","sessions":"6"})"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find(R"("servers":"2")"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(R"("state":"id changed")"), std::string::npos) << run.Out;
}

// Bad input: a clear message, exit 1 or 2, and nothing written.
struct BadCase {
    std::string name;
    std::vector<std::string> args; // {DIR} and {LOG} replaced
    int exit;
    std::string message;
};

TEST(KxLogParquet, BadInputWritesNothing) {
    TempFolder folder;
    const std::string file = folder.File("plain-file");
    std::ofstream(file) << "x";
    const std::string garbage = folder.File("garbage.log");
    std::ofstream(garbage) << "not a log at all";
    const std::string dir = folder.File("out");
    const std::vector<BadCase> cases = {
        {"no folder", {"export", "--parquet"}, 2, "kxlog: --parquet needs the name of a folder\n"},
        {"no file",
         {"export", "--parquet", dir},
         2,
         "kxlog: 'export --parquet DIR' takes a FILE\n"},
        {"empty folder name",
         {"export", "--parquet", "", Sample("v4.log")},
         2,
         "kxlog: the folder name is empty\n"},
        {"twice",
         {"export", "--parquet", dir, "--parquet", dir, Sample("v4.log")},
         2,
         "kxlog: 'export' takes --parquet once\n"},
        {"with sqlite",
         {"export", "--parquet", dir, "--sqlite", "x.db", Sample("v4.log")},
         2,
         "kxlog: 'export --parquet' takes no --sqlite\n"},
        {"a file",
         {"export", "--parquet", file, Sample("v4.log")},
         1,
         "kxlog: \"" + file + "\" is not a folder\n"},
        {"no parent",
         {"export", "--parquet", folder.File("missing/out"), Sample("v4.log")},
         1,
         "kxlog: the folder \"" + folder.File("missing") + "\" for \"" +
             folder.File("missing/out") + "\" does not exist\n"},
        {"missing log", {"export", "--parquet", dir, folder.File("nothing.log")}, 1, ""},
        {"not a log", {"export", "--parquet", dir, garbage}, 1, ""},
    };
    for (const BadCase& c : cases) {
        const TRun r = KxLog(c.args);
        EXPECT_EQ(r.Exit, c.exit) << c.name << ": " << r.Err;
        if (!c.message.empty()) {
            EXPECT_EQ(r.Err,
                      c.message + (c.exit == 2 ? "Try 'kxlog --help' for more information.\n" : ""))
                << c.name;
        }
        EXPECT_FALSE(r.Err.empty()) << c.name;
        struct stat st {};
        EXPECT_NE(::lstat(dir.c_str(), &st), 0) << c.name << ": the folder was made";
    }
}

// A day folder that is a file: the error comes while the files are moved
// into place (the sessions file is in place already), and takes back every
// one moved.
TEST(KxLogParquet, FailedPublishLeavesNoFile) {
    TempFolder folder;
    const std::string out = folder.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((out + "/events").c_str(), 0755), 0);
    std::ofstream(out + "/events/day=2024-03-05") << "x";
    const TRun r = KxLog({"export", "--parquet", out, Sample("v4.log")});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err, "kxlog: \"" + out + "/events/day=2024-03-05\" is not a folder.\n");
    EXPECT_EQ(Tree(out), (std::vector<std::string>{"events/", "events/day=2024-03-05", "sessions/"}));
}

class KxLogParquetSignalTest : public ::testing::TestWithParam<int> {};

// An export ended by a signal leaves no file in the folder: not the staged
// part files, nor their staging folder.
TEST_P(KxLogParquetSignalTest, LeavesNoFile) {
    TempFolder folder;
    const std::string log = folder.File("big.log");
    ASSERT_EQ(
        kxtest::RunProgram("kxloggen", {"--records", "300000", "--seed", "3", "-o", log}).Exit, 0);
    const std::string out = folder.File("out");
    const std::string exe = BinDir() + "/kxlog";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execl(exe.c_str(), exe.c_str(), "export", "--parquet", out.c_str(), log.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits for a staged file with bytes in it (or the end of the export), then signals.
    int status = 0;
    bool ended = false;
    for (bool staged = false; !staged;) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out, error))
            if (entry.is_regular_file(error) && entry.file_size(error) > 4)
                staged = true;
        if (!staged && ::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        ::usleep(1000);
    }
    ASSERT_FALSE(ended) << "the export ended before it could be signalled";
    ::kill(pid, GetParam());
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_EQ(Tree(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, KxLogParquetSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == SIGINT    ? "Interrupt"
                                    : param.param == SIGTERM ? "Terminate"
                                                             : "HangUp";
                         });

} // namespace

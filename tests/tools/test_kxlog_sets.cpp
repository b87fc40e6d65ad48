// Several log files read as one log by the built kxlog: a log split as
// rotation splits it, or dealt by session as a farm's servers write it,
// gives every output of the whole log; and what tells the files apart.
#include "platform/Stream.h"
#include "query/SessionColumns.h"
#include "session_log/LogWriter.h"
#include "tools/loggen/LogSplit.h"

#include "tests/TestSupport.h"
#include "tests/support/DatabaseRows.h"
#include "tests/support/RecordBuilder.h"
#include "tests/tools/ProgramRun.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using kxtest::CaseName;
using kxtest::DatabaseRows;
using kxtest::KxLog;
using kxtest::Record;
using kxtest::TempFolder;
using kxtest::TRun;

// A generated log whose sessions live long enough to cross the cuts, and
// whose records all have different stamps (the files of a set are merged by
// time; records of one stamp in different files come in the files' order).
std::vector<unsigned char> WholeLog() {
    TMemoryStream stream;
    TGenerateOptions options;
    options.Records = 3000;
    options.Sessions = 300;
    options.MaxLive = 60;
    options.Seed = 7;
    GenerateLog(stream, options);
    return stream.Bytes();
}

// The columns of a table but the file's, which names the file and so
// differs by design.
std::string ColumnsButFile(const TColumnInfo* columns, int count) {
    std::string list;
    for (int c = 0; c < count; ++c) {
        if (std::string(columns[c].Name) == "file")
            continue;
        list += (list.empty() ? "" : ", ") + std::string(columns[c].Name);
    }
    return list;
}

// What the commands print for the files, each output a string.
std::vector<std::string> Outputs(const std::vector<std::string>& files, const std::vector<std::string>& ids,
                                 const TempFolder& folder, const std::string& dbName) {
    std::vector<std::string> outputs;
    auto run = [&](std::vector<std::string> args, const std::vector<std::string>& after = {}) {
        args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), after.begin(), after.end());
        const TRun r = KxLog(args);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        outputs.push_back(r.Out);
    };
    run({"summary"});
    run({"sessions"});
    for (const std::string& id : ids)
        run({"show"}, {id});
    run({"dump"});
    run({"export"});
    const std::string sessions =
        "SELECT " + ColumnsButFile(kSessionColumns, kSessionColumnCount) + " FROM sessions";
    const std::string events = "SELECT " + ColumnsButFile(kEventColumns, kEventColumnCount) + " FROM events";
    run({"sql", "--csv"}, {sessions});
    run({"sql", "--json"}, {events});
    run({"sql"}, {"SELECT remote_addr, count(*), count(DISTINCT session_id) FROM events "
                  "GROUP BY remote_addr ORDER BY 2 DESC, 1 LIMIT 20"});
    {
        // Exit 3 says something was found: the set must say the same.
        std::vector<std::string> args{"findings", "--csv"};
        args.insert(args.end(), files.begin(), files.end());
        const TRun r = KxLog(args);
        EXPECT_TRUE(r.Exit == 0 || r.Exit == 3) << r.Err;
        outputs.push_back(std::to_string(r.Exit) + "\n" + r.Out);
    }
    const std::string db = folder.File(dbName);
    run({"export", "--sqlite", db});
    for (const std::string& row : DatabaseRows(db, sessions + " ORDER BY list_row"))
        outputs.back() += row + "\n";
    for (const std::string& row : DatabaseRows(db, events + " ORDER BY seq"))
        outputs.back() += row + "\n";
    return outputs;
}

struct SplitCase {
    const char* name;
    TLogSplit split;
    int files;
    bool emptyFile; // a header-only file added in the middle
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SetOfSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SetOfSplits, GivesEveryOutputOfTheWholeLog) {
    const SplitCase& c = GetParam();
    TempFolder folder;
    const std::vector<unsigned char> whole = WholeLog();
    const std::string wholePath = folder.Write("whole.log", whole);

    std::vector<std::vector<unsigned char>> parts = SplitLog(whole, c.split, c.files);
    if (c.emptyFile) // the header of version 4 alone
        parts.insert(parts.begin() + 1, std::vector<unsigned char>(whole.begin(), whole.begin() + 13));
    std::vector<std::string> files;
    for (std::size_t i = 0; i < parts.size(); ++i)
        files.push_back(folder.Write("part" + std::to_string(i) + ".log", parts[i]));

    // The first session, one from the middle and the last; with these
    // options many sessions have records on both sides of a cut.
    const TRun list = KxLog({"sessions", wholePath});
    ASSERT_EQ(list.Exit, 0);
    std::vector<std::string> ids;
    for (std::size_t at = 0, next; (next = list.Out.find('\n', at)) != std::string::npos; at = next + 1)
        ids.push_back(list.Out.substr(at, next - at));
    ASSERT_GT(ids.size(), 200u);
    ids = {ids.front(), ids[ids.size() / 2], ids.back()};

    const std::vector<std::string> expected = Outputs({wholePath}, ids, folder, "whole.db");
    const std::vector<std::string> got = Outputs(files, ids, folder, "set.db");
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "output " << i;
}

INSTANTIATE_TEST_SUITE_P(Splits, SetOfSplits,
                         ::testing::Values(SplitCase{"RunsOf2", TLogSplit::Runs, 2, false},
                                           SplitCase{"RunsOf3", TLogSplit::Runs, 3, false},
                                           SplitCase{"RunsOf7", TLogSplit::Runs, 7, false},
                                           SplitCase{"DealtTo4", TLogSplit::BySession, 4, false},
                                           SplitCase{"OneFileAlone", TLogSplit::Runs, 1, false},
                                           SplitCase{"WithAnEmptyLog", TLogSplit::Runs, 2, true}),
                         CaseName());

// Each file's records are told by the file column, as given.
TEST(KxLogSet, FileColumnNamesTheFileOfEachEventAndOfASessionsFirstEvent) {
    TempFolder folder;
    const std::string a = folder.Write("a.log", kxtest::LogBytes({Record(sekCreated, u"s1", kxtest::kNoon),
                                                                  Record(sekRequest, u"s1", kxtest::kNoon + 0.2)}));
    const std::string b = folder.Write("b.log", kxtest::LogBytes({Record(sekRequest, u"s1", kxtest::kNoon + 0.1),
                                                                  Record(sekCreated, u"s2", kxtest::kNoon + 0.3)}));
    const TRun events = KxLog({"sql", "--csv", a, b, "SELECT session_id, row, seq, file FROM events ORDER BY seq"});
    EXPECT_EQ(events.Exit, 0) << events.Err;
    EXPECT_EQ(events.Out, "session_id,row,seq,file\r\ns1,1,1," + a + "\r\ns1,2,2," + b + "\r\ns1,3,3," + a +
                              "\r\ns2,1,4," + b + "\r\n");
    const TRun sessions = KxLog({"sql", "--csv", b, a, "SELECT id, file FROM sessions"});
    EXPECT_EQ(sessions.Exit, 0) << sessions.Err;
    EXPECT_EQ(sessions.Out, "id,file\r\ns1," + a + "\r\ns2," + b + "\r\n");
}

TEST(KxLogSet, FilesThatDisagreeOnTheHeaderAreNamed) {
    TempFolder folder;
    const std::vector<TLogRecord> records = {Record(sekCreated, u"s1")};
    const std::string first = folder.Write("first.log", kxtest::LogBytes(records, 4, true, 20));
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string difference;
    };
    const std::vector<Case> cases = {
        {"v3.log", kxtest::LogBytes(records, 3, true, 20), "format version 3 where the first has 4"},
        {"single.log", kxtest::LogBytes(records, 4, false, 20),
         "multiple sessions per user not allowed where the first has them allowed"},
        {"timeout.log", kxtest::LogBytes(records, 4, true, 30),
         "a session timeout of 30 minutes where the first has 20"},
    };
    for (const Case& c : cases) {
        const std::string other = folder.Write(c.name, c.bytes);
        const TRun r = KxLog({"summary", first, other});
        EXPECT_EQ(r.Exit, 1) << c.name;
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, "kxlog: The log files of a set must agree on their header: \"" + other + "\" has " +
                             c.difference + " (\"" + first + "\")\n");
    }
}

TEST(KxLogSet, AFileThatIsNoLogOrMissingIsNamed) {
    TempFolder folder;
    const std::string log = folder.Write("a.log", kxtest::LogBytes({Record(sekCreated, u"s1")}));
    const std::string text = folder.Write("notes.txt", std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'});
    const TRun notLog = KxLog({"sessions", log, text});
    EXPECT_EQ(notLog.Exit, 1);
    EXPECT_EQ(notLog.Err, "kxlog: " + text + ": This file does not apper to be a valid Kestrix session log file.\n");
    const TRun missing = KxLog({"show", log, folder.File("gone.log"), "s1"});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_NE(missing.Err.find(folder.File("gone.log")), std::string::npos) << missing.Err;
}

// A file of the set that ends inside a record is named; the records of the
// others are all read.
TEST(KxLogSet, AFileCutInsideARecordIsNamedAndTheOthersRead) {
    TempFolder folder;
    const std::string a = folder.Write("a.log", kxtest::LogBytes({Record(sekCreated, u"s1", kxtest::kNoon),
                                                                  Record(sekRequest, u"s1", kxtest::kNoon + 0.3)}));
    const std::vector<unsigned char> bBytes = kxtest::LogBytes(
        {Record(sekCreated, u"s2", kxtest::kNoon + 0.1), Record(sekRequest, u"s2", kxtest::kNoon + 0.2)});
    const std::string b = folder.Write("b.log", bBytes, bBytes.size() - 5);
    const TRun r = KxLog({"sql", "--csv", a, b, "SELECT session_id, row FROM events ORDER BY seq"});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out, "session_id,row\r\ns1,1\r\ns2,1\r\ns1,2\r\n");
    EXPECT_NE(r.Err.find("kxlog: warning: \"" + b + "\" ends inside a record; its last "), std::string::npos)
        << r.Err;
}

} // namespace

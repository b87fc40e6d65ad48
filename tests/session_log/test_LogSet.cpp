// A set of log files read as one log, and followed: the order of the merged
// records, the file of each, a file cut inside a record, and a rotation that
// adds the new file to the set.
#include "session_log/Loader.h"

#include "platform/TextConv.h"
#include "session_log/LogWriter.h"

#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using kxtest::kNoon;
using kxtest::Record;
using kxtest::TempFolder;

constexpr double kMinute = 1.0 / 1440.0;

// Each record as "id@file".
std::vector<std::string> RecordsByFile(const TSessions& sessions) {
    std::vector<std::pair<std::int64_t, std::string>> seq;
    for (std::int32_t i = 0; i < sessions.Count(); ++i)
        for (const TSessionEvent& e : sessions.Session(i)->Events())
            seq.emplace_back(e.Seq(), Utf16ToUtf8(sessions.Strings(i)) + "@" + std::to_string(e.File()));
    std::sort(seq.begin(), seq.end());
    std::vector<std::string> out;
    for (const auto& s : seq)
        out.push_back(s.second);
    return out;
}

TEST(LogSet, RecordsAreMergedByTimeTiesInTheFilesOrder) {
    TempFolder folder;
    const std::string a = folder.Write("a.log", kxtest::LogBytes({Record(sekCreated, u"x", kNoon),
                                                                  Record(sekRequest, u"x", kNoon + 2 * kMinute),
                                                                  Record(sekRequest, u"x", kNoon + 3 * kMinute)}));
    const std::string b = folder.Write("b.log", kxtest::LogBytes({Record(sekCreated, u"y", kNoon + kMinute),
                                                                  Record(sekRequest, u"X", kNoon + 2 * kMinute),
                                                                  Record(sekDestroyed, u"y", kNoon + 4 * kMinute)}));
    TSessions sessions;
    const TLoadResult r = LoadLogFiles({Utf8ToUtf16(a), Utf8ToUtf16(b)}, sessions);
    EXPECT_EQ(r.Records, 6);
    EXPECT_EQ(r.Files.size(), 2u);
    EXPECT_EQ(sessions.Count(), 2); // x and X are one session
    EXPECT_EQ(RecordsByFile(sessions), (std::vector<std::string>{"x@0", "y@1", "x@0", "x@1", "x@0", "y@1"}));
    EXPECT_EQ(sessions.FileCount(), 2);
    EXPECT_EQ(Utf16ToUtf8(sessions.FileName(1)), b);
    EXPECT_EQ(sessions.Session(1)->File(), 1);
    EXPECT_EQ(sessions.Session(0)->Events()[3].PathInfo(), u"/"); // read from b
}

TEST(LogSet, AFileCutInsideARecordKeepsItsCompleteOnesAndTheOthers) {
    TempFolder folder;
    const std::vector<unsigned char> bytes = kxtest::LogBytes(
        {Record(sekCreated, u"x", kNoon), Record(sekRequest, u"x", kNoon + 2 * kMinute)});
    const std::string a = folder.Write("a.log", bytes, bytes.size() - 3);
    const std::string b = folder.Write("b.log", kxtest::LogBytes({Record(sekCreated, u"y", kNoon + kMinute)}));
    TSessions sessions;
    const TLoadResult r = LoadLogFiles({Utf8ToUtf16(a), Utf8ToUtf16(b)}, sessions);
    EXPECT_EQ(RecordsByFile(sessions), (std::vector<std::string>{"x@0", "y@1"}));
    EXPECT_GT(r.Files[0].DroppedBytes, 0);
    EXPECT_EQ(r.Files[1].DroppedBytes, 0);
    EXPECT_EQ(r.DroppedBytes, r.Files[0].DroppedBytes);
}

// A rotation of the set's last file: its tail is read, then the new file at
// its name joins the set; the old one is named by its new path.
TEST(LogSet, FollowingARotationAddsTheNewFileToTheSet) {
    TempFolder folder;
    const std::string a = folder.Write("a.log", kxtest::LogBytes({Record(sekCreated, u"x", kNoon)}));
    const std::vector<unsigned char> bWhole = kxtest::LogBytes(
        {Record(sekCreated, u"y", kNoon + kMinute), Record(sekRequest, u"y", kNoon + 2 * kMinute)});
    const std::vector<unsigned char> bFirst = kxtest::LogBytes({Record(sekCreated, u"y", kNoon + kMinute)});
    const std::string b = folder.Write("b.log", bFirst);
    TSessions sessions;
    LoadLogFiles({Utf8ToUtf16(a), Utf8ToUtf16(b)}, sessions);

    TFollowOptions options;
    options.KeepRotated = true;
    // The old file's last record, then the rotation and an empty new file.
    folder.Write("b.log", bWhole);
    ASSERT_EQ(std::rename(b.c_str(), folder.File("b.log.1").c_str()), 0);
    folder.Write("b.log", {});
    TFollowResult step = FollowLogFile(sessions, options);
    EXPECT_EQ(step.Status, TFollowStatus::Ok); // the new file's header is not there yet
    EXPECT_EQ(step.Records, 1);
    folder.Write("b.log", kxtest::LogBytes({Record(sekRequest, u"x", kNoon + 3 * kMinute),
                                            Record(sekRequest, u"y", kNoon + 4 * kMinute)}));
    step = FollowLogFile(sessions, options);
    EXPECT_EQ(step.Status, TFollowStatus::Added);
    EXPECT_EQ(step.Records, 2);
    EXPECT_EQ(RecordsByFile(sessions), (std::vector<std::string>{"x@0", "y@1", "y@1", "x@2", "y@2"}));
    ASSERT_EQ(sessions.FileCount(), 3);
    EXPECT_EQ(Utf16ToUtf8(sessions.FileName(1)), folder.File("b.log.1"));
    EXPECT_EQ(Utf16ToUtf8(sessions.FileName(2)), folder.File("b.log"));
    EXPECT_EQ(sessions.Session(0)->Events()[1].PathInfo(), u"/");

    // The new file is followed from then on.
    std::FILE* f = std::fopen(folder.File("b.log").c_str(), "ab");
    const std::vector<unsigned char> more = kxtest::LogBytes({Record(sekDestroyed, u"y", kNoon + 5 * kMinute)});
    std::fwrite(more.data() + 13, 1, more.size() - 13, f);
    std::fclose(f);
    step = FollowLogFile(sessions, options);
    EXPECT_EQ(step.Status, TFollowStatus::Ok);
    EXPECT_EQ(step.Records, 1);
    EXPECT_TRUE(sessions.Session(1)->Destroyed());
}

TEST(LogSet, WithoutKeepRotatedARotationIsReported) {
    TempFolder folder;
    const std::string a = folder.Write("a.log", kxtest::LogBytes({Record(sekCreated, u"x", kNoon)}));
    const std::string b = folder.Write("b.log", kxtest::LogBytes({Record(sekCreated, u"y", kNoon)}));
    TSessions sessions;
    LoadLogFiles({Utf8ToUtf16(a), Utf8ToUtf16(b)}, sessions);
    ASSERT_EQ(std::rename(b.c_str(), folder.File("b.log.1").c_str()), 0);
    folder.Write("b.log", kxtest::LogBytes({}));
    EXPECT_EQ(FollowLogFile(sessions).Status, TFollowStatus::Replaced);
}

} // namespace

// Following keeps the past: a single file followed across a rotation becomes
// a set of the old file (read to its last record) and the new one, as
// loading both would give; appended bytes that cannot be a record stop
// following where they start instead of hiding what comes after them; and
// a file is read once, whatever names a set gives it.
#include "session_log/Loader.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"

#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using kxtest::kNoon;
using kxtest::Record;
using kxtest::TempFolder;

constexpr double kMinute = 1.0 / 1440.0;
constexpr std::size_t kHeader = 13; // of version 4

// Requests of sessions s0, s1, s2 in turns, a minute apart from minute from.
std::vector<TLogRecord> Requests(int from, int count) {
    std::vector<TLogRecord> records;
    for (int i = from; i < from + count; ++i)
        records.push_back(Record(i % 5 == 0 ? sekCreated : sekRequest, u"s" + Utf8ToUtf16(std::to_string(i % 3)),
                                 kNoon + i * kMinute)
                              .Path(u"/p/" + Utf8ToUtf16(std::to_string(i))));
    return records;
}

// The records' bytes as appended to a log (no header).
Bytes Appended(const std::vector<TLogRecord>& records) {
    Bytes bytes = kxtest::LogBytes(records);
    bytes.erase(bytes.begin(), bytes.begin() + kHeader);
    return bytes;
}

void Append(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::int64_t SizeOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::int64_t>(in.tellg());
}

// Each session as "id:paths of its events".
std::vector<std::string> Story(const TSessions& sessions) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < sessions.Count(); ++i) {
        std::string line = Utf16ToUtf8(sessions.Strings(i)) + ":";
        for (const TSessionEvent& e : sessions.Session(i)->Events())
            line += Utf16ToUtf8(e.PathInfo()) + " ";
        out.push_back(line);
    }
    return out;
}

// --- A rotation -------------------------------------------------------------

// The log as loaded holds records 0 to 5. A case changes the files in steps,
// following after each.
struct TRotationStep {
    std::function<void(TempFolder&)> change;
    TFollowStatus status;
    std::int64_t records; // filed by the step
};

struct RotationCase {
    std::string name;
    std::vector<TRotationStep> steps;
    std::vector<std::string> files; // the set's files after the last step
};

void PrintTo(const RotationCase& c, std::ostream* os) {
    *os << c.name;
}

void MoveAway(TempFolder& folder) {
    ASSERT_EQ(std::rename(folder.File("app.log").c_str(), folder.File("app.log.1").c_str()), 0);
}

void NewFile(TempFolder& folder, const std::vector<TLogRecord>& records) {
    folder.Write("app.log", kxtest::LogBytes(records));
}

class FollowedRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(FollowedRotation, KeepsTheOldFilesRecordsAndAddsTheNewFileAsASetDoes) {
    const RotationCase& c = GetParam();
    TempFolder folder;
    folder.Write("app.log", kxtest::LogBytes(Requests(0, 6)));
    TSessions sessions;
    LoadLogFile(Utf8ToUtf16(folder.File("app.log")), sessions);
    TFollowOptions options;
    options.KeepRotated = true;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        c.steps[i].change(folder);
        const TFollowResult step = FollowLogFile(sessions, options);
        EXPECT_EQ(step.Status, c.steps[i].status);
        EXPECT_EQ(step.Records, c.steps[i].records);
    }
    ASSERT_EQ(sessions.FileCount(), static_cast<std::int32_t>(c.files.size()));
    if (c.steps.back().status == TFollowStatus::Shrunk)
        return; // to be loaded again: nothing was filed
    std::vector<std::u16string> paths;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        EXPECT_EQ(Utf16ToUtf8(sessions.FileName(static_cast<std::int32_t>(i))), folder.File(c.files[i]));
        paths.push_back(Utf8ToUtf16(folder.File(c.files[i])));
    }
    // The same log as loading the files as a set now gives.
    TSessions loaded;
    LoadLogFiles(paths, loaded);
    EXPECT_EQ(sessions.RecordsFiled(), loaded.RecordsFiled());
    EXPECT_EQ(Story(sessions), Story(loaded));
    EXPECT_EQ(sessions.RequestCount(), loaded.RequestCount());
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, FollowedRotation,
    ::testing::Values(
        RotationCase{"MovedThenANewFile",
                     {{[](TempFolder& f) {
                           MoveAway(f);
                           NewFile(f, Requests(6, 4));
                       },
                       TFollowStatus::Added, 4}},
                     {"app.log.1", "app.log"}},
        // The writer still held the old file and wrote to it after the move.
        RotationCase{"OldFileWrittenAfterTheMove",
                     {{[](TempFolder& f) {
                           MoveAway(f);
                           Append(f.File("app.log.1"), Appended(Requests(6, 3)));
                           NewFile(f, Requests(9, 4));
                       },
                       TFollowStatus::Added, 7}},
                     {"app.log.1", "app.log"}},
        RotationCase{"OldFileWrittenAfterTheMoveBeforeTheNewFileHasAHeader",
                     {{[](TempFolder& f) {
                           MoveAway(f);
                           f.Write("app.log", {});
                           Append(f.File("app.log.1"), Appended(Requests(6, 2)));
                       },
                       TFollowStatus::Ok, 2},
                      {[](TempFolder& f) { NewFile(f, Requests(8, 3)); }, TFollowStatus::Added, 3}},
                     {"app.log.1", "app.log"}},
        RotationCase{"MovedAndNoNewFileYet",
                     {{[](TempFolder& f) { MoveAway(f); }, TFollowStatus::Gone, 0},
                      {[](TempFolder& f) { NewFile(f, Requests(6, 2)); }, TFollowStatus::Added, 2}},
                     {"app.log.1", "app.log"}},
        RotationCase{"TwoRotations",
                     {{[](TempFolder& f) {
                           MoveAway(f);
                           NewFile(f, Requests(6, 2));
                       },
                       TFollowStatus::Added, 2},
                      {[](TempFolder& f) {
                           ASSERT_EQ(std::rename(f.File("app.log.1").c_str(), f.File("app.log.2").c_str()), 0);
                           MoveAway(f);
                           NewFile(f, Requests(8, 2));
                       },
                       TFollowStatus::Added, 2}},
                     {"app.log.2", "app.log.1", "app.log"}},
        // copytruncate: the old records are in a copy whose name following
        // cannot know; the file is to be loaded again.
        RotationCase{"Truncated",
                     {{[](TempFolder& f) {
                           ASSERT_EQ(::truncate(f.File("app.log").c_str(), 0), 0);
                           Append(f.File("app.log"), kxtest::LogBytes(Requests(6, 1)));
                       },
                       TFollowStatus::Shrunk, 0}},
                     {"app.log"}}),
    kxtest::CaseName());

// --- Bytes that cannot be a record ----------------------------------------------

// After the load (records 0 to 3), two records, then the garbage, then what
// follows it.
struct GarbageCase {
    std::string name;
    Bytes garbage;
    bool recordsAfter; // four records follow the garbage
    TFollowStatus status;
    // Of Unreadable: where from the garbage's start, and why (None: any
    // reason; then the place may lie anywhere in the garbage).
    std::int64_t at;
    TUnreadable why;
};

void PrintTo(const GarbageCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random() & 0xFF);
    return bytes;
}

Bytes FirstBytesOfARecord(std::size_t count) {
    const Bytes record = Appended(Requests(50, 1));
    return Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes WithBadText() {
    Bytes record = Appended({Record(sekRequest, u"s1", kNoon).Path(u"/Z")});
    record[record.size() - 9] = 0xFF; // the Z, before the two empty field lists
    return record;
}

Bytes ClaimingAGigabyte() {
    Bytes record = FirstBytesOfARecord(9); // the kind and the stamp
    const std::int32_t length = 1 << 30;
    const auto* b = reinterpret_cast<const unsigned char*>(&length);
    record.insert(record.end(), b, b + 4);
    return record;
}

class FollowedGarbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(FollowedGarbage, StopsWhereTheBytesStartOrWaitsForARecordBeingWritten) {
    const GarbageCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.Write("app.log", kxtest::LogBytes(Requests(0, 4)));
    TSessions sessions;
    LoadLogFile(Utf8ToUtf16(path), sessions);
    Append(path, Appended(Requests(4, 2)));
    const std::int64_t start = SizeOf(path);
    Append(path, c.garbage);
    if (c.recordsAfter)
        Append(path, Appended(Requests(6, 4)));

    TFollowResult step = FollowLogFile(sessions);
    EXPECT_EQ(step.Status, c.status);
    if (c.status == TFollowStatus::Ok) {
        // Nothing after it: it may be a record still being written.
        EXPECT_EQ(step.Records, 2);
        EXPECT_EQ(step.PendingBytes, static_cast<std::int64_t>(c.garbage.size()));
        return;
    }
    if (c.why != TUnreadable::None) {
        EXPECT_EQ(step.UnreadableAt, start + c.at);
        EXPECT_EQ(step.Why, c.why);
        EXPECT_EQ(step.Records, 2);
        EXPECT_EQ(sessions.RecordsFiled(), 6);
    } else {
        EXPECT_GE(step.UnreadableAt, start);
        EXPECT_LT(step.UnreadableAt, start + static_cast<std::int64_t>(c.garbage.size()));
        EXPECT_GE(step.Records, 2);
    }
    if (c.why == TUnreadable::TooLong) {
        EXPECT_GT(step.UnreadableClaim, TFollowOptions().MaxRecordBytes);
    }
    EXPECT_EQ(sessions.FileSize(0), step.UnreadableAt);
    // Looked at again, it says the same and files nothing.
    const std::int64_t filed = sessions.RecordsFiled();
    step = FollowLogFile(sessions);
    EXPECT_EQ(step.Status, TFollowStatus::Unreadable);
    EXPECT_EQ(sessions.RecordsFiled(), filed);
}

INSTANTIATE_TEST_SUITE_P(
    Garbage, FollowedGarbage,
    ::testing::Values(
        // A hole of zeros, as a crash leaves: records of no id.
        GarbageCase{"ZerosOfARecordThenRecords", Bytes(37, 0), true, TFollowStatus::Unreadable, 0, TUnreadable::NoId},
        GarbageCase{"ZerosEndingInsideARecordThenRecords", Bytes(19, 0), true, TFollowStatus::Unreadable, 0,
                    TUnreadable::NoId},
        GarbageCase{"FourKilobytesOfZerosAlone", Bytes(4096, 0), false, TFollowStatus::Unreadable, 0,
                    TUnreadable::NoId},
        GarbageCase{"FFBytesThenRecords", Bytes(100, 0xFF), true, TFollowStatus::Unreadable, 0, TUnreadable::NoDate},
        GarbageCase{"ATextNotUtf8ThenRecords", WithBadText(), true, TFollowStatus::Unreadable, 0,
                    TUnreadable::BadText},
        GarbageCase{"ClaimingAGigabyteAlone", ClaimingAGigabyte(), false, TFollowStatus::Unreadable, 0,
                    TUnreadable::TooLong},
        GarbageCase{"ClaimingAGigabyteThenRecords", ClaimingAGigabyte(), true, TFollowStatus::Unreadable, 0,
                    TUnreadable::TooLong},
        GarbageCase{"ACutRecordThenRecords", FirstBytesOfARecord(20), true, TFollowStatus::Unreadable, 0,
                    TUnreadable::None},
        GarbageCase{"RandomKilobyteThenRecords", Random(1000, 1), true, TFollowStatus::Unreadable, 0,
                    TUnreadable::None},
        GarbageCase{"RandomMegabyteThenRecords", Random(1 << 20, 2), true, TFollowStatus::Unreadable, 0,
                    TUnreadable::None},
        GarbageCase{"RandomSevenBytesThenRecords", Random(7, 3), true, TFollowStatus::Unreadable, 0,
                    TUnreadable::None},
        // Alone at the end, a record's first bytes are a record being
        // written: waited for.
        GarbageCase{"ACutRecordAlone", FirstBytesOfARecord(20), false, TFollowStatus::Ok, 0, TUnreadable::None}),
    kxtest::CaseName());

// --- One file, one time ------------------------------------------------------------

struct RepeatCase {
    std::string name;
    // Makes the second name of the set from the folder and the first file.
    std::function<std::string(TempFolder&, const std::string& first)> second;
    bool refused;
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeatedFile : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedFile, IsRefusedNamingBothBeforeAnythingIsRead) {
    const RepeatCase& c = GetParam();
    TempFolder folder;
    const std::string first = folder.Write("a.log", kxtest::LogBytes(Requests(0, 3)));
    const std::string second = c.second(folder, first);
    const std::vector<std::u16string> paths{Utf8ToUtf16(first), Utf8ToUtf16(folder.File("b.log")),
                                            Utf8ToUtf16(second)};
    folder.Write("b.log", kxtest::LogBytes(Requests(3, 3)));
    TSessions sessions;
    if (!c.refused) {
        EXPECT_NO_THROW(LoadLogFiles(paths, sessions));
        return;
    }
    try {
        LoadLogFiles(paths, sessions);
        ADD_FAILURE() << "loaded";
    } catch (const ERepeatedFile& e) {
        EXPECT_EQ(Utf16ToUtf8(e.First()), first);
        EXPECT_EQ(Utf16ToUtf8(e.Again()), second);
        EXPECT_EQ(Utf16ToUtf8(e.Message()),
                  "\"" + second + "\" is the same file as \"" + first + "\": a set reads each file once");
    }
    EXPECT_EQ(sessions.RecordsFiled(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RepeatedFile,
    ::testing::Values(
        RepeatCase{"TheSameName", [](TempFolder&, const std::string& first) { return first; }, true},
        RepeatCase{"AnotherPathOfIt", [](TempFolder& f, const std::string&) { return f.Path() + "/./a.log"; },
                   true},
        RepeatCase{"AHardLink",
                   [](TempFolder& f, const std::string& first) {
                       const std::string link = f.File("hard.log");
                       EXPECT_EQ(::link(first.c_str(), link.c_str()), 0);
                       return link;
                   },
                   true},
        RepeatCase{"ASymbolicLink",
                   [](TempFolder& f, const std::string& first) {
                       const std::string link = f.File("soft.log");
                       EXPECT_EQ(::symlink(first.c_str(), link.c_str()), 0);
                       return link;
                   },
                   true},
        RepeatCase{"ACopy",
                   [](TempFolder& f, const std::string&) { return f.Write("copy.log", kxtest::LogBytes(Requests(0, 3))); },
                   false}),
    kxtest::CaseName());

} // namespace

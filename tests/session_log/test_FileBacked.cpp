// The registry reads its texts from the loaded file: what it reads must be
// what a plain copying reading of the file gives; a file changed on disk
// after the load must give a clear error, never a crash or another record's
// text; a growing file is followed record by record.
#include "fuzz/RefLog.h"
#include "platform/MappedFile.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "session_log/LogWriter.h"
#include "tests/TestSupport.h"
#include "tests/support/Compress.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Generated(std::int64_t records, std::int64_t maxLive, std::uint64_t seed = 7) {
    TMemoryStream stream;
    TGenerateOptions options;
    options.Records = records;
    options.Sessions = records / 5;
    options.MaxLive = maxLive;
    options.Seed = seed;
    GenerateLog(stream, options);
    return stream.Bytes();
}

// A record whose texts all carry its id or its path, so that a text read
// from the wrong place shows.
TLogRecord Rec(std::uint8_t kind, const std::u16string& id, TDateTime stamp, const std::u16string& path) {
    return kxtest::Record(kind, id, stamp)
        .Browser(u"Browser " + id, u"Agent " + id)
        .NewId(id + u"-next")
        .Address(u"10.1.2." + std::u16string(1, static_cast<char16_t>(u'0' + kind)))
        .Path(path)
        .Content({u"a=" + path, u"b=2"})
        .Cookies({u"c=" + id});
}

// Every text of every session and event, against the plain reading.
void ExpectSameAsCopyingReading(const TSessions& sessions, const Bytes& bytes) {
    const ref::Log log = ref::Reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).Read();
    ref::Registry expected;
    for (const ref::Record& r : log.Records)
        expected.Add(r);
    ASSERT_EQ(sessions.Count(), static_cast<std::int32_t>(expected.Sessions.size()));
    ASSERT_EQ(sessions.RecordsFiled(), static_cast<std::int64_t>(log.Records.size()));
    for (std::int32_t i = 0; i < sessions.Count(); ++i) {
        const TSession& s = *sessions.Session(i);
        const ref::Session& e = expected.Sessions[static_cast<std::size_t>(i)];
        ASSERT_EQ(s.Id(), e.Id);
        EXPECT_EQ(s.RemoteAddr(), e.RemoteAddr);
        EXPECT_EQ(s.BrowserName(), e.BrowserName);
        EXPECT_EQ(s.BrowserUA(), e.BrowserUA);
        EXPECT_EQ(s.NewId(), e.NewId);
        EXPECT_TRUE(ref::SameBits(s.CreatedAt(), e.CreatedAt));
        EXPECT_TRUE(ref::SameBits(s.DestroyedAt(), e.DestroyedAt));
        ASSERT_EQ(s.Events().size(), e.Events.size());
        std::int64_t lastSeq = 0;
        TEventTexts texts;
        for (std::size_t k = 0; k < e.Events.size(); ++k) {
            const TSessionEvent ev = s.Events()[k];
            EXPECT_EQ(ev.EventId(), e.Events[k].Kind);
            EXPECT_TRUE(ref::SameBits(ev.TimeStamp(), e.Events[k].TimeStamp));
            EXPECT_EQ(ev.PathInfo(), e.Events[k].PathInfo);
            EXPECT_EQ(ev.ContentFields(), e.Events[k].ContentFields);
            EXPECT_EQ(ev.CookieFields(), e.Events[k].CookieFields);
            EXPECT_GT(ev.Seq(), lastSeq);
            lastSeq = ev.Seq();
            const ref::Record& record = log.Records[static_cast<std::size_t>(ev.Seq() - 1)];
            EXPECT_EQ(ev.RemoteAddr(), record.RemoteAddr);
            ev.ReadTexts(texts);
            EXPECT_EQ(Utf8ToUtf16(texts.PathInfo), e.Events[k].PathInfo);
            EXPECT_EQ(Utf8ToUtf16(texts.ContentFields), e.Events[k].ContentFields);
            EXPECT_EQ(Utf8ToUtf16(texts.CookieFields), e.Events[k].CookieFields);
            EXPECT_EQ(Utf8ToUtf16(texts.RemoteAddr), record.RemoteAddr);
        }
    }
}

struct TSourceCase {
    std::string name;
    std::string sample;   // a file of samples/, or empty
    std::int64_t records; // else a generated file of this many records
    std::int64_t maxLive;
};

class TextsFromTheFile : public ::testing::TestWithParam<TSourceCase> {};

TEST_P(TextsFromTheFile, EqualTheCopyingReading) {
    const TSourceCase& c = GetParam();
    kxtest::TempFolder folder;
    std::string path;
    if (!c.sample.empty()) {
        const char* root = std::getenv("KX_SOURCE_DIR");
        path = std::string(root != nullptr ? root : KX_SOURCE_DIR_DEFAULT) + "/samples/" + c.sample;
    } else {
        path = folder.Write("generated.log", Generated(c.records, c.maxLive));
    }
    const Bytes bytes = ReadBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    // Read through the mapping, and through the load's own buffers.
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped while loading" : "read through buffers");
        TSessions sessions;
        TLoadOptions options;
        options.MapWhileLoading = mapped;
        const TLoadResult loaded = LoadLogFile(U(path), sessions, options);
        EXPECT_EQ(loaded.FileSize, static_cast<std::int64_t>(bytes.size()));
        ExpectSameAsCopyingReading(sessions, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SamplesAndGenerated, TextsFromTheFile,
    ::testing::Values(TSourceCase{"v1", "v1.log", 0, 0}, TSourceCase{"v2", "v2.log", 0, 0},
                      TSourceCase{"v3", "v3.log", 0, 0}, TSourceCase{"v4", "v4.log", 0, 0},
                      TSourceCase{"AllKinds", "all-kinds.log", 0, 0},
                      TSourceCase{"Truncated", "truncated.log", 0, 0},
                      TSourceCase{"Example", "example.log", 0, 0},
                      TSourceCase{"Generated", "", 30000, 1000},
                      // Large enough to be walked on two threads, every session alive.
                      TSourceCase{"GeneratedAllAlive", "", 60000, 0}),
    kxtest::CaseName());

TEST(FileBackedRegistry, ASessionSpreadOverTheWholeFile) {
    std::vector<TLogRecord> records;
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
        const bool spread = i == 0 || i == n / 2 || i == n - 1;
        const std::u16string id = spread ? u"SPREAD" : u"s" + AsciiToUtf16(std::to_string(i));
        records.push_back(Rec(spread ? 2 : 0, id, 45000.0 + i / 1000.0, u"/p" + AsciiToUtf16(std::to_string(i))));
    }
    kxtest::TempFolder folder;
    const std::string path = folder.Write("spread.log", kxtest::LogBytes(records, 4));
    TSessions sessions;
    LoadLogFile(U(path), sessions);
    const TSession* s = sessions.FindSession(u"spread");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Events().size(), 3u);
    EXPECT_EQ(s->Events()[0].PathInfo(), u"/p0");
    EXPECT_EQ(s->Events()[1].PathInfo(), u"/p1500");
    EXPECT_EQ(s->Events()[2].PathInfo(), u"/p2999");
    EXPECT_EQ(s->Events()[0].Seq(), 1);
    EXPECT_EQ(s->Events()[1].Seq(), 1501);
    EXPECT_EQ(s->Events()[2].Seq(), 3000);
    EXPECT_EQ(s->RemoteAddr(), u"10.1.2.2");
    EXPECT_EQ(s->BrowserName(), u""); // first seen in a request
    ExpectSameAsCopyingReading(sessions, ReadBytes(path));
}

// A file read through the load's buffers (a window of the file at a time)
// gives what the mapping gives where records straddle a window's end, where
// one is longer than a window, where the file ends inside a record, and
// where a text is not UTF-8.
TEST(FileBackedRegistry, ReadThroughBuffersAsThroughTheMapping) {
    std::vector<TLogRecord> records;
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
        const std::u16string id = u"s" + AsciiToUtf16(std::to_string(i % 997));
        std::u16string path = u"/p" + AsciiToUtf16(std::to_string(i));
        if (i == n / 2)
            path = u"/long" + std::u16string(3 << 20, u'x'); // longer than a window
        if (i == n / 4)
            path = u"/BADTEXT";
        records.push_back(Rec(i % 7 == 0 ? 0 : 2, id, 45000.0 + i / 100000.0, path));
    }
    Bytes whole = kxtest::LogBytes(records, 4);
    ASSERT_GT(whole.size(), std::size_t{8} << 20);
    // The same file with a text that is not UTF-8 at a quarter.
    Bytes bad = whole;
    const std::string marker = "/BADTEXT";
    const auto at = std::search(bad.begin(), bad.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bad.end());
    *(at + 1) = 0xFF;
    // A valid file for the other cases: the marker kept.
    kxtest::TempFolder folder;
    const std::string wholePath = folder.Write("whole.log", whole);
    const std::string cutPath = folder.Write("cut.log", Bytes(whole.begin(), whole.end() - 7));
    const std::string badPath = folder.Write("bad.log", bad);

    for (const std::string& path : {wholePath, cutPath}) {
        SCOPED_TRACE(path);
        TSessions mappedSessions;
        TSessions readSessions;
        TLoadOptions readOptions;
        readOptions.MapWhileLoading = false;
        const TLoadResult mapped = LoadLogFile(U(path), mappedSessions);
        const TLoadResult read = LoadLogFile(U(path), readSessions, readOptions);
        EXPECT_EQ(read.Records, mapped.Records);
        EXPECT_EQ(read.DroppedBytes, mapped.DroppedBytes);
        EXPECT_EQ(read.Records, path == cutPath ? n - 1 : n);
        ExpectSameAsCopyingReading(readSessions, ReadBytes(path));
    }

    // The records before the bad text are filed, then the load fails alike.
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped while loading" : "read through buffers");
        TSessions sessions;
        TLoadOptions options;
        options.MapWhileLoading = mapped;
        EXPECT_THROW(LoadLogFile(U(badPath), sessions, options), EEncodingError);
        EXPECT_EQ(sessions.RecordsFiled(), n / 4);
    }
}

// ------------------------------------------------------ changed on disk

// Reads every text of every session; counts the reads refused with
// EFileChanged and the texts that differ from the ones read before.
struct TReadAll {
    int refused = 0;
    int differing = 0;
};

std::vector<std::u16string> AllTexts(const TSessions& sessions, TReadAll* outcome) {
    std::vector<std::u16string> texts;
    auto take = [&](auto read) {
        try {
            texts.push_back(read());
        } catch (const EFileChanged& e) {
            EXPECT_EQ(e.Message(), u"The file has changed on disk since it was loaded. Load it again.");
            if (outcome != nullptr)
                ++outcome->refused;
            texts.push_back(u"\u0001refused");
        }
    };
    for (std::int32_t i = 0; i < sessions.Count(); ++i) {
        const TSession& s = *sessions.Session(i);
        take([&] { return s.RemoteAddr(); });
        take([&] { return s.BrowserUA(); });
        take([&] { return s.NewId(); });
        for (const TSessionEvent e : s.Events()) {
            take([&] { return e.PathInfo(); });
            take([&] { return e.ContentFields(); });
            take([&] {
                TEventTexts t;
                e.ReadTexts(t);
                return Utf8ToUtf16(t.CookieFields + t.RemoteAddr);
            });
        }
    }
    return texts;
}

void Truncate(const std::string& path, off_t size) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

void Overwrite(const std::string& path, long at, const Bytes& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ReadAt copies what the file holds now, up to its end; a file held in
// memory copies from there.
TEST(MappedFile, ReadAtCopiesWhatTheFileHolds) {
    kxtest::TempFolder folder;
    Bytes bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    const std::string path = folder.Write("plain.bin", bytes);
    TMappedFile mapped(U(path));
    ASSERT_TRUE(mapped.Mapped());
    TMappedFile held(u"held", std::make_unique<unsigned char[]>(bytes.size()), static_cast<std::int64_t>(bytes.size()));
    std::memcpy(const_cast<unsigned char*>(held.Data()), bytes.data(), bytes.size());
    EXPECT_FALSE(held.Mapped());
    for (const TMappedFile* file : {&mapped, &held}) {
        Bytes to(300);
        EXPECT_EQ(file->ReadAt(100, to.data(), 300), 300u);
        EXPECT_TRUE(std::equal(to.begin(), to.end(), bytes.begin() + 100));
        EXPECT_EQ(file->ReadAt(9900, to.data(), 300), 100u);
        EXPECT_TRUE(std::equal(to.begin(), to.begin() + 100, bytes.begin() + 9900));
        EXPECT_EQ(file->ReadAt(10000, to.data(), 300), 0u);
        EXPECT_EQ(file->ReadAt(-1, to.data(), 300), 0u);
    }
    // The file shrank: only what it still holds.
    Truncate(path, 5000);
    Bytes to(2000);
    EXPECT_EQ(mapped.ReadAt(4000, to.data(), 2000), 1000u);
}

// A file that shrank between its opening and its load fails the load the
// same way however it is read.
TEST(FileBackedRegistry, AFileThatShrankBeforeItsLoadFailsItEitherWay) {
    kxtest::TempFolder folder;
    const Bytes bytes = Generated(60000, 0);
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped while loading" : "read through buffers");
        const std::string path = folder.Write(mapped ? "mapped.log" : "read.log", bytes);
        auto file = std::make_unique<TMappedFile>(U(path));
        Truncate(path, static_cast<off_t>(bytes.size() / 2));
        TSessions sessions;
        TLoadOptions options;
        options.MapWhileLoading = mapped;
        EXPECT_THROW(ReadLogFile(std::move(file), sessions, options), EFileChanged);
    }
}

struct TChangeCase {
    std::string name;
    // Changes the file at path (of the given bytes); true when every read
    // after it must still give the original texts.
    bool (*change)(const std::string& path, const Bytes& bytes, kxtest::TempFolder& folder);
};

class ChangedOnDisk : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(ChangedOnDisk, ReadsGiveTheTextsOrAClearErrorAndALoadAgainWorks) {
    kxtest::TempFolder folder;
    const Bytes bytes = Generated(20000, 300);
    const std::string path = folder.Write("log.log", bytes);
    TSessions sessions;
    LoadLogFile(U(path), sessions);
    const std::vector<std::u16string> before = AllTexts(sessions, nullptr);

    const bool unchanged = GetParam().change(path, bytes, folder);
    // Past the registry's throttle on asking the file's size.
    ::usleep(2000);
    TReadAll outcome;
    const std::vector<std::u16string> after = AllTexts(sessions, &outcome);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != u"\u0001refused") {
            EXPECT_EQ(after[i], before[i]) << "text " << i << " is another record's";
        }
    }
    if (unchanged)
        EXPECT_EQ(outcome.refused, 0);
    else
        EXPECT_GT(outcome.refused, 0);

    // Loading the file again reads what it holds now.
    TSessions again;
    try {
        LoadLogFile(U(path), again);
        ExpectSameAsCopyingReading(again, ReadBytes(path));
    } catch (const Exception&) {
        // A file cut inside its header is refused as any such file is.
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedOnDisk,
    ::testing::Values(
        TChangeCase{"TruncatedToNothing",
                    [](const std::string& p, const Bytes&, kxtest::TempFolder&) {
                        Truncate(p, 0);
                        return false;
                    }},
        TChangeCase{"TruncatedToHalf",
                    [](const std::string& p, const Bytes& b, kxtest::TempFolder&) {
                        Truncate(p, static_cast<off_t>(b.size() / 2));
                        return false;
                    }},
        TChangeCase{"ShortenedByOneByte",
                    [](const std::string& p, const Bytes& b, kxtest::TempFolder&) {
                        Truncate(p, static_cast<off_t>(b.size() - 1));
                        return false;
                    }},
        TChangeCase{"RecordOverwrittenInPlace",
                    [](const std::string& p, const Bytes& b, kxtest::TempFolder&) {
                        // The bytes of the file's start written over its middle:
                        // other kinds, stamps and ids where records were.
                        Overwrite(p, static_cast<long>(b.size() / 2), Bytes(b.begin() + 13, b.begin() + 4000));
                        return false;
                    }},
        TChangeCase{"RewrittenInPlaceWithAnotherLog",
                    [](const std::string& p, const Bytes&, kxtest::TempFolder&) {
                        const Bytes other = Generated(20000, 300, 99);
                        std::ofstream(p, std::ios::binary | std::ios::trunc)
                            .write(reinterpret_cast<const char*>(other.data()),
                                   static_cast<std::streamsize>(other.size()));
                        return false;
                    }},
        TChangeCase{"ReplacedByRename",
                    [](const std::string& p, const Bytes&, kxtest::TempFolder& folder) {
                        // The loaded file itself is untouched: its texts stay readable.
                        const std::string other = folder.Write("other.log", Generated(500, 100, 5));
                        EXPECT_EQ(std::rename(other.c_str(), p.c_str()), 0);
                        return true;
                    }},
        TChangeCase{"Appended",
                    [](const std::string& p, const Bytes& b, kxtest::TempFolder&) {
                        std::ofstream(p, std::ios::binary | std::ios::app)
                            .write(reinterpret_cast<const char*>(b.data() + 13), 5000);
                        return true;
                    }}),
    kxtest::CaseName());

// ------------------------------------------------------------- progress

TEST(LoadLogFile, ReportsProgressAndHonoursACancel) {
    kxtest::TempFolder folder;
    const Bytes bytes = Generated(120000, 1000); // about 20 MB: walked on two threads
    const std::string path = folder.Write("big.log", bytes);
    std::vector<TLoadProgress> seen;
    TLoadOptions options;
    options.Progress = [&](const TLoadProgress& p) { seen.push_back(p); };
    TSessions sessions;
    const TLoadResult result = LoadLogFile(U(path), sessions, options);
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].Bytes, seen[i - 1].Bytes);
        EXPECT_GE(seen[i].Records, seen[i - 1].Records);
        EXPECT_EQ(seen[i].TotalBytes, static_cast<std::int64_t>(bytes.size()));
    }
    EXPECT_EQ(seen.back().Bytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(seen.back().Records, result.Records);

    // A cancel asked for in the middle ends the load with ELoadCancelled.
    for (bool threaded : {true, false}) {
        std::atomic<bool> cancel{false};
        int calls = 0;
        TLoadOptions stop;
        stop.Cancel = &cancel;
        stop.Progress = [&](const TLoadProgress& p) {
            ++calls;
            if (p.Bytes > static_cast<std::int64_t>(bytes.size() / 3))
                cancel = true;
        };
        TSessions cancelled;
        auto file = std::make_unique<TMappedFile>(U(path));
        EXPECT_THROW(ReadLogFile(std::move(file), cancelled, stop, threaded), ELoadCancelled);
        EXPECT_LT(cancelled.FileSize(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_GT(calls, 0);
    }
}

// --------------------------------------------------------------- follow

class TGrowingFile {
public:
    explicit TGrowingFile(std::string path) : mPath(std::move(path)) {}
    void Append(const Bytes& b, std::size_t from, std::size_t to) {
        std::ofstream(mPath, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(b.data() + from), static_cast<std::streamsize>(to - from));
    }

private:
    std::string mPath;
};

TEST(FollowLogFile, FilesAppendedRecordsAsTheyCompleteThenStopsAtARotation) {
    // The whole log, cut into the part there at the load and the records
    // appended later in pieces that end inside records.
    std::vector<TLogRecord> records;
    for (int i = 0; i < 40; ++i)
        records.push_back(Rec(i % 4 == 0 ? 0 : 2, u"id" + AsciiToUtf16(std::to_string(i % 7)), 45000.5 + i / 1440.0,
                              u"/page/" + AsciiToUtf16(std::to_string(i))));
    const Bytes all = kxtest::LogBytes(records, 4);
    std::vector<std::size_t> ends; // the offset after each record
    {
        const ref::Log log = ref::Reader(std::string_view(reinterpret_cast<const char*>(all.data()), all.size())).Read();
        for (std::int64_t e : log.RecordEnds)
            ends.push_back(static_cast<std::size_t>(e));
    }
    kxtest::TempFolder folder;
    const std::string path = folder.File("growing.log");
    TGrowingFile growing(path);
    growing.Append(all, 0, ends[9] + 5); // ten records and the start of the eleventh
    TSessions sessions;
    const TLoadResult loaded = LoadLogFile(U(path), sessions);
    EXPECT_EQ(loaded.Records, 10);
    EXPECT_EQ(loaded.DroppedBytes, 5);
    const TSession* first = sessions.Session(0);

    TFollowResult r = FollowLogFile(sessions);
    EXPECT_EQ(r.Status, TFollowStatus::Ok);
    EXPECT_EQ(r.Records, 0);
    EXPECT_EQ(r.PendingBytes, 5);

    // The rest of the eleventh record and half of the twelfth.
    growing.Append(all, ends[9] + 5, ends[10] + 3);
    r = FollowLogFile(sessions);
    EXPECT_EQ(r.Records, 1);
    EXPECT_EQ(r.PendingBytes, 3);
    EXPECT_EQ(sessions.RecordsFiled(), 11);

    // Everything else in three pieces.
    const std::size_t rest = ends[10] + 3;
    const std::size_t third = (all.size() - rest) / 3;
    growing.Append(all, rest, rest + third);
    growing.Append(all, rest + third, rest + 2 * third);
    r = FollowLogFile(sessions);
    EXPECT_EQ(r.Status, TFollowStatus::Ok);
    growing.Append(all, rest + 2 * third, all.size());
    r = FollowLogFile(sessions);
    EXPECT_EQ(r.Status, TFollowStatus::Ok);
    EXPECT_EQ(r.PendingBytes, 0);
    EXPECT_EQ(sessions.RecordsFiled(), 40);
    EXPECT_EQ(sessions.FileSize(), static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(sessions.Session(0), first); // nothing there moved
    ExpectSameAsCopyingReading(sessions, all);

    // The same registry loaded at once gives the same statistics.
    TSessions whole;
    LoadLogFile(U(path), whole);
    EXPECT_EQ(whole.RequestCount(), sessions.RequestCount());
    EXPECT_EQ(whole.MaxSessions(), sessions.MaxSessions());
    EXPECT_EQ(whole.ExpiredSessions(), sessions.ExpiredSessions());
    EXPECT_EQ(whole.LastWritten(), sessions.LastWritten());

    // Rotation: the path now names a new file.
    const std::string rotated = folder.Write("new.log", kxtest::LogBytes({records[0]}, 4));
    ASSERT_EQ(std::rename(rotated.c_str(), path.c_str()), 0);
    r = FollowLogFile(sessions);
    EXPECT_EQ(r.Status, TFollowStatus::Replaced);
    EXPECT_EQ(r.Records, 0);
    EXPECT_EQ(sessions.RecordsFiled(), 40);
}

TEST(FollowLogFile, AFileThatShrankIsReported) {
    std::vector<TLogRecord> records;
    for (int i = 0; i < 10; ++i)
        records.push_back(Rec(2, u"a", 45000.5, u"/x"));
    kxtest::TempFolder folder;
    const std::string path = folder.Write("log.log", kxtest::LogBytes(records, 4));
    TSessions sessions;
    LoadLogFile(U(path), sessions);
    Truncate(path, 20);
    const TFollowResult r = FollowLogFile(sessions);
    EXPECT_EQ(r.Status, TFollowStatus::Shrunk);
    EXPECT_EQ(sessions.RecordsFiled(), 10);
}

TEST(FollowLogFile, InvalidTextInAnAppendedRecordFilesTheOnesBeforeAndStopsThere) {
    std::vector<TLogRecord> records = {Rec(0, u"a", 45000.5, u"/1"), Rec(2, u"a", 45000.6, u"/2")};
    kxtest::TempFolder folder;
    Bytes bytes = kxtest::LogBytes(records, 4);
    const std::string path = folder.Write("log.log", bytes);
    TSessions sessions;
    LoadLogFile(U(path), sessions);
    // One good record, then one whose path holds a byte that is never UTF-8.
    Bytes more = kxtest::LogBytes({Rec(2, u"a", 45000.7, u"/3"), Rec(2, u"a", 45000.8, u"/Z")}, 4);
    more.erase(more.begin(), more.begin() + 13);
    const auto bad = std::find(more.begin(), more.end(), static_cast<unsigned char>('Z'));
    ASSERT_NE(bad, more.end());
    *bad = 0xFF;
    TGrowingFile(path).Append(more, 0, more.size());
    const TFollowResult step = FollowLogFile(sessions);
    EXPECT_EQ(step.Status, TFollowStatus::Unreadable);
    EXPECT_EQ(step.Why, TUnreadable::BadText);
    EXPECT_EQ(step.UnreadableAt, static_cast<std::int64_t>(bytes.size() + more.size() / 2)); // the second record
    EXPECT_EQ(step.Records, 1);
    EXPECT_EQ(sessions.RecordsFiled(), 3);
    EXPECT_EQ(sessions.FindSession(u"a")->Events().back().PathInfo(), u"/3");
}

// A log that grows: eight requests of three sessions, as the file holds
// the first five and as it holds all of them.
struct TGrownLog {
    Bytes First, All;
};
TGrownLog FollowedLog() {
    std::vector<TLogRecord> records;
    for (int i = 0; i < 8; ++i)
        records.push_back(Rec(2, u"s" + AsciiToUtf16(std::to_string(i % 3)), 45000.5 + i / 1440.0,
                              u"/p/" + AsciiToUtf16(std::to_string(i))));
    return {kxtest::LogBytes({records.begin(), records.begin() + 5}, 4), kxtest::LogBytes(records, 4)};
}

} // namespace

// Following as tail -F does: what the file that was read had appended is
// filed before a rotation is reported, and a file truncated or rewritten in
// place is told apart from one that grew, whatever its size.
struct FollowChangeCase {
    std::string name;
    // What happens to the followed file (path) after the load and after
    // three more records were appended to it.
    std::function<void(const std::string& path, const Bytes& all, kxtest::TempFolder& folder)> change;
    TFollowStatus status;
    std::int64_t records; // filed by the follow
};

void PrintTo(const FollowChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class FollowChange : public ::testing::TestWithParam<FollowChangeCase> {};

TEST_P(FollowChange, NothingAppendedIsLostAndRewritesAreSeen) {
    const FollowChangeCase& c = GetParam();
    const auto [first, all] = FollowedLog();
    kxtest::TempFolder folder;
    const std::string path = folder.Write("app.log", first);
    TSessions sessions;
    LoadLogFile(U(path), sessions);
    ASSERT_EQ(sessions.RecordsFiled(), 5);
    TGrowingFile(path).Append(all, first.size(), all.size());

    c.change(path, all, folder);
    const TFollowResult r = FollowLogFile(sessions);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Records, c.records);
    EXPECT_EQ(sessions.RecordsFiled(), 5 + c.records);
    if (c.records == 3)
        ExpectSameAsCopyingReading(sessions, all);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FollowChange,
    ::testing::Values(
        FollowChangeCase{"Appended", [](auto&, auto&, auto&) {}, TFollowStatus::Ok, 3},
        FollowChangeCase{"RenamedThenANewFile",
                         [](const std::string& path, const Bytes& all, kxtest::TempFolder& folder) {
                             ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
                             folder.Write("app.log", Bytes(all.begin(), all.begin() + 13));
                         },
                         TFollowStatus::Replaced, 3},
        FollowChangeCase{"RenamedAndNoNewFileYet",
                         [](const std::string& path, auto&, auto&) {
                             ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
                         },
                         TFollowStatus::Gone, 3},
        FollowChangeCase{"Deleted", [](const std::string& path, auto&, auto&) { std::remove(path.c_str()); },
                         TFollowStatus::Gone, 3},
        // copytruncate, then the server writes again before the next look:
        // the file is as long as before but holds other records.
        FollowChangeCase{"TruncatedAndRegrown",
                         [](const std::string& path, const Bytes& all, auto&) {
                             Truncate(path, 0);
                             Bytes other = all;
                             for (std::size_t i = 13; i < other.size(); ++i)
                                 if (other[i] == '/')
                                     other[i] = '-';
                             TGrowingFile(path).Append(other, 0, other.size());
                         },
                         TFollowStatus::Rewritten, 0},
        FollowChangeCase{"HeaderRewritten",
                         [](const std::string& path, const Bytes& all, auto&) {
                             Bytes other = all;
                             other[8] ^= 1; // the timeout
                             Truncate(path, 0);
                             TGrowingFile(path).Append(other, 0, other.size());
                         },
                         TFollowStatus::Rewritten, 0},
        FollowChangeCase{"Truncated", [](const std::string& path, auto&, auto&) { Truncate(path, 20); },
                         TFollowStatus::Shrunk, 0}),
    kxtest::CaseName());

// A compressed log is read from its decompressed copy in the cache, which
// never changes: following looks at the compressed file itself, alone or as
// the last file of a set, and a change to it means loading it again.
TEST(FollowLogFile, ACompressedLogIsLoadedAgainOnceItChanges) {
    const auto [first, all] = FollowedLog();
    const Bytes earlier = kxtest::LogBytes({Rec(2, u"old", 44999.5, u"/old")}, 4);
    kxtest::TempFolder folder;
    ::setenv("XDG_CACHE_HOME", folder.File("cache").c_str(), 1);
    struct TUnset {
        ~TUnset() { ::unsetenv("XDG_CACHE_HOME"); }
    } unset;
    const std::string packed = folder.Write("app.log.gz", kxtest::Gzip(first));
    const std::string plain = folder.Write("app.log.1", earlier);

    struct TLoaded {
        const char* name;
        std::vector<std::u16string> paths;
    };
    const TLoaded loads[] = {{"decompressed", {U(packed)}},
                             {"from the cache", {U(packed)}},
                             {"last of a set", {U(plain), U(packed)}}};
    std::vector<std::unique_ptr<TSessions>> loaded;
    for (const TLoaded& l : loads) {
        SCOPED_TRACE(l.name);
        loaded.push_back(std::make_unique<TSessions>());
        LoadLogFiles(l.paths, *loaded.back());
        const std::int64_t filed = loaded.back()->RecordsFiled();
        const TFollowResult r = FollowLogFile(*loaded.back());
        EXPECT_EQ(r.Status, TFollowStatus::Ok);
        EXPECT_EQ(r.Records, 0);
        EXPECT_EQ(loaded.back()->RecordsFiled(), filed);
    }

    // Three more records, as a second gzip member.
    const Bytes rest(all.begin() + static_cast<std::ptrdiff_t>(first.size()), all.end());
    TGrowingFile(packed).Append(kxtest::Gzip(rest), 0, kxtest::Gzip(rest).size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(loads[i].name);
        const std::int64_t filed = loaded[i]->RecordsFiled();
        EXPECT_EQ(FollowLogFile(*loaded[i]).Status, TFollowStatus::Rewritten);
        EXPECT_EQ(loaded[i]->RecordsFiled(), filed);
    }
    TSessions again;
    LoadLogFile(U(packed), again);
    EXPECT_EQ(again.RecordsFiled(), 8);

    std::remove(packed.c_str());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(loads[i].name);
        EXPECT_EQ(FollowLogFile(*loaded[i]).Status, TFollowStatus::Gone);
    }
}

TEST(FollowLogFile, ReadsALargeAppendInPiecesOfAtMostMaxBytes) {
    std::vector<TLogRecord> records;
    for (int i = 0; i < 200; ++i)
        records.push_back(Rec(2, u"s" + AsciiToUtf16(std::to_string(i % 9)), 45000.5 + i / 1440.0,
                              u"/page/" + AsciiToUtf16(std::to_string(i))));
    const Bytes all = kxtest::LogBytes(records, 4);
    const Bytes first = kxtest::LogBytes({records.front()}, 4);
    kxtest::TempFolder folder;
    const std::string path = folder.Write("app.log", first);
    TSessions sessions;
    LoadLogFile(U(path), sessions);
    TGrowingFile(path).Append(all, first.size(), all.size());

    TFollowOptions options;
    options.MaxBytes = 1000;
    int calls = 0;
    TFollowResult r;
    do {
        const std::int64_t before = sessions.FileSize();
        r = FollowLogFile(sessions, options);
        EXPECT_LE(sessions.FileSize() - before, 1000);
        EXPECT_EQ(r.Status, TFollowStatus::Ok);
        ++calls;
    } while (r.More && calls < 1000);
    EXPECT_GT(calls, 5);
    EXPECT_EQ(sessions.RecordsFiled(), 200);
    EXPECT_EQ(r.PendingBytes, 0);
    ExpectSameAsCopyingReading(sessions, all);
    TSessions whole;
    LoadLogFile(U(path), whole);
    EXPECT_EQ(whole.ExpiredSessions(), sessions.ExpiredSessions());
}

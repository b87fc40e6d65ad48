// The cache of compressed logs and streams against a hostile file and an
// unlucky day, through the built kxlog: bombs against the cap, a copy killed
// midway, entries that are not what their name says, foreign folders,
// pipes and FIFOs, a cache that cannot be written; and a compressed stream
// cut or damaged at several points, told as it is.
#include "session_log/CompressedLog.h"
#include "session_log/LogWriter.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"

#include "tests/TestSupport.h"
#include "tests/support/Compress.h"
#include "tests/tools/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kxtest::BinDir;
using kxtest::CaseName;
using kxtest::Gzip;
using kxtest::GzipStored;
using kxtest::KxLog;
using kxtest::ReadFile;
using kxtest::TempFolder;
using kxtest::TRun;
using kxtest::ZstdChecked;

using TBytes = std::vector<unsigned char>;
using TCompress = std::function<TBytes(const TBytes&)>;
namespace fs = std::filesystem;

TBytes Log(int records = 2000, double start = 0) {
    TMemoryStream stream;
    TGenerateOptions options;
    options.Records = records;
    options.Sessions = records / 10;
    if (start != 0)
        options.Start = start;
    GenerateLog(stream, options);
    return stream.Bytes();
}

std::string Quoted(const std::string& text) {
    return "'" + std::regex_replace(text, std::regex("'"), "'\\''") + "'";
}

// Runs a bash script (kxlog on the PATH) and collects what it wrote.
TRun Shell(const std::string& script, const std::string& folder) {
    const std::string out = folder + "/shell.out";
    const std::string err = folder + "/shell.err";
    const std::string command = "PATH=" + Quoted(BinDir()) + ":\"$PATH\" bash -c " + Quoted(script) + " >" +
                                Quoted(out) + " 2>" + Quoted(err) + " </dev/null";
    const int status = std::system(command.c_str());
    TRun run;
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
}

// The cache in a folder of the test's own, for the kxlog it runs.
class Cache : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CACHE_HOME", Folder.File("cache").c_str(), 1); }
    void TearDown() override {
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv(kLogCacheCapVariable);
    }

    std::string CacheFolder() const { return Folder.File("cache/kxlog"); }
    // The files in the cache, by name.
    std::vector<std::string> Cached() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(CacheFolder(), ignored))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::uintmax_t CachedBytes() const {
        std::uintmax_t total = 0;
        for (const std::string& name : Cached())
            total += fs::file_size(CacheFolder() + "/" + name);
        return total;
    }
    // The name of the one entry the cache holds after a load of path.
    std::string EntryOf(const std::string& path) {
        const TRun r = KxLog({"summary", path});
        EXPECT_EQ(r.Exit, 0) << r.Err;
        const std::vector<std::string> names = Cached();
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : names.front();
    }

    TempFolder Folder;
};

// ------------------------------------------------------------------ bounded

struct BombCase {
    const char* name;
    TCompress compress;
};

void PrintTo(const BombCase& c, std::ostream* os) {
    *os << c.name;
}

class Bombs : public Cache, public ::testing::WithParamInterface<BombCase> {};

// A log followed by 24 MiB of zeros (which read as empty records), against
// a cap of 4 MiB: the copy stops at the cap with a message naming it and
// how to raise it, leaves nothing behind, and never took more than the cap.
// An older entry goes to make room; a log that fits is still read.
TEST_P(Bombs, StopAtTheCapWithAMessageAndLeaveNothing) {
    const TBytes log = Log(500);
    TBytes bomb = log;
    bomb.resize(log.size() + (std::size_t{24} << 20), 0);
    const std::string packedBomb = Folder.Write("bomb.log.z", GetParam().compress(bomb));
    const std::string small = Folder.Write("small.log.gz", Gzip(log));
    ::setenv(kLogCacheCapVariable, "4M", 1);
    const std::string entry = EntryOf(small);

    const TRun r = KxLog({"summary", packedBomb});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("would take more than the cache's limit of 4 MiB"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("KXLOG_CACHE_MAX=8M"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("viewer's settings"), std::string::npos) << r.Err;
    EXPECT_LE(CachedBytes(), std::uintmax_t{4} << 20);
    for (const std::string& name : Cached())
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;

    // Raised, the same bomb is read.
    ::setenv(kLogCacheCapVariable, "64M", 1);
    const TRun raised = KxLog({"summary", packedBomb});
    EXPECT_EQ(raised.Exit, 0) << raised.Err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Bombs,
                         ::testing::Values(BombCase{"Gzip", Gzip}, BombCase{"Zstd", ZstdChecked}), CaseName());

struct CapValueCase {
    const char* name;
    const char* value;
    const char* message; // empty: accepted
};

void PrintTo(const CapValueCase& c, std::ostream* os) {
    *os << c.name;
}

class CapValues : public Cache, public ::testing::WithParamInterface<CapValueCase> {};

TEST_P(CapValues, AreSizesWithKMOrGAboveTheLeast) {
    const CapValueCase& c = GetParam();
    ::setenv(kLogCacheCapVariable, c.value, 1);
    const TRun r = KxLog({"summary", Folder.Write("app.log.gz", Gzip(Log(100)))});
    if (c.message[0] == '\0') {
        EXPECT_EQ(r.Exit, 0) << r.Err;
    } else {
        EXPECT_EQ(r.Exit, 1);
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CapValues,
    ::testing::Values(CapValueCase{"Gigabytes", "4G", ""}, CapValueCase{"LowerCaseMegabytes", "16m", ""},
                      CapValueCase{"Kilobytes", "2048K", ""}, CapValueCase{"Bytes", "1048576", ""},
                      CapValueCase{"Words", "lots", "KXLOG_CACHE_MAX is \"lots\", which is not a size"},
                      CapValueCase{"Negative", "-1G", "which is not a size"},
                      CapValueCase{"BelowTheLeast", "64K", "below the least the cache may take, 1 MiB"}),
    CaseName());

TEST(CacheSize, ParsedAndWritten) {
    EXPECT_EQ(ParseCacheSize("4G"), std::int64_t{4} << 30);
    EXPECT_EQ(ParseCacheSize("3k"), 3072);
    EXPECT_EQ(ParseCacheSize("99"), 99);
    EXPECT_EQ(ParseCacheSize(""), std::nullopt);
    EXPECT_EQ(ParseCacheSize("G"), std::nullopt);
    EXPECT_EQ(ParseCacheSize("1.5G"), std::nullopt);
    EXPECT_EQ(ParseCacheSize("99999999999G"), std::nullopt);
    EXPECT_EQ(CacheSizeText(std::int64_t{4} << 30), "4 GiB");
    EXPECT_EQ(CacheSizeText(std::int64_t{3} << 29), "1.5 GiB");
    EXPECT_EQ(CacheSizeText(1 << 20), "1 MiB");
    EXPECT_EQ(CacheSizeText(100), "100 bytes");
}

struct FitCase {
    const char* name;
    std::int64_t model, filed, expected, available;
    bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelFit : public ::testing::TestWithParam<FitCase> {};

// The estimate made as the walk goes: what the rest of the log would take
// at the memory per byte so far, with 256 MiB left free.
TEST_P(ModelFit, IsReckonedFromTheMemoryPerByteSoFar) {
    const FitCase& c = GetParam();
    EXPECT_EQ(ModelWouldFit(c.model, c.filed, c.expected, c.available), c.fits);
}

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Table, ModelFit,
    ::testing::Values(
        // Zeros read as empty records: 1.7 bytes of memory per byte of log.
        FitCase{"ZerosOf20GiBIn8GiB", 1741 * kMiB, 1 * kGiB, 20 * kGiB, 8 * kGiB, false},
        FitCase{"ZerosOf2GiBIn8GiB", 1741 * kMiB, 1 * kGiB, 2 * kGiB, 8 * kGiB, true},
        FitCase{"AQuarterOfTheLog", 256 * kMiB, 1 * kGiB, 10 * kGiB, 3 * kGiB, true},
        FitCase{"TheFreeMarginCounts", 100 * kMiB, 100 * kMiB, 200 * kMiB, 300 * kMiB, false},
        FitCase{"AllFiled", 8 * kGiB, 1 * kGiB, 1 * kGiB, 0, true},
        FitCase{"UnknownMemory", 8 * kGiB, 1 * kGiB, 9 * kGiB, -1, true}),
    CaseName());

// A copy killed midway (SIGKILL) leaves its part file, unlocked; the next
// run removes it at its start and leaves one entry. Part files are named by
// process id and a random part.
TEST_F(Cache, ACopyKilledMidwayLeavesNothingAfterTheNextRun) {
    TBytes big = Log(500);
    big.resize(big.size() + (std::size_t{16} << 20), 0);
    const std::string path = Folder.Write("big.log.zst", ZstdChecked(big));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDecompression copy(Utf8ToUtf16(path), TCompression::Zstd);
        copy.WaitBeyond(std::int64_t{1} << 20);
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = Cached();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::regex_match(left[0], std::regex("[0-9a-f]{16}\\.log\\.part-" + std::to_string(child) +
                                                     "-[0-9a-f]{16}")))
        << left[0];

    // A part another process is writing (held locked) stays.
    const std::string live = CacheFolder() + "/0123456789abcdef.log.part-1-00000000000000ff";
    const int held = ::open(live.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const TRun r = KxLog({"summary", path});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    ::close(held);
    std::vector<std::string> after = Cached();
    std::sort(after.begin(), after.end());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], "0123456789abcdef.log.part-1-00000000000000ff");
    EXPECT_TRUE(std::regex_match(after[1], std::regex("[0-9a-f]{16}\\.log"))) << after[1];
}

// --------------------------------------------------------------- trusted

// A log rewritten in place with another of the same size, its modification
// time set back, is read anew rather than served from the cache.
TEST_F(Cache, ASameSizeRewriteWithItsTimeRestoredIsReadAnew) {
    const TBytes first = Log(200);
    // The same size, one letter of a text changed.
    TBytes second = first;
    std::size_t changed = second.size() / 2;
    while (second[changed] < 'a' || second[changed] > 'y')
        ++changed;
    ++second[changed];
    const std::string path = Folder.Write("app.log.gz", GzipStored(first));
    const std::string plainSecond = Folder.Write("second.log", second);
    const TRun before = KxLog({"dump", path});
    ASSERT_EQ(before.Exit, 0) << before.Err;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        const TBytes packed = GzipStored(second);
        ASSERT_EQ(packed.size(), static_cast<std::size_t>(st.st_size));
        file.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const TRun after = KxLog({"dump", path});
    EXPECT_EQ(after.Exit, 0) << after.Err;
    EXPECT_EQ(after.Out, KxLog({"dump", plainSecond}).Out);
    EXPECT_NE(after.Out, before.Out);
}

struct PlantCase {
    const char* name;
    // Puts something under the entry's name (the path given); outside is a
    // file outside the cache that must stay untouched.
    // False when it cannot be done here.
    std::function<bool(const std::string& entry, const std::string& outside, const std::string& other)> plant;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

class Planted : public Cache, public ::testing::WithParamInterface<PlantCase> {};

// Whatever is planted under an entry's name is never served nor followed,
// and a file outside the cache is never touched.
TEST_P(Planted, IsNeverServedNorFollowed) {
    const TBytes log = Log(300);
    const std::string path = Folder.Write("app.log.zst", ZstdChecked(log));
    const std::string expected = KxLog({"summary", Folder.Write("plain.log", log)}).Out;
    const std::string entry = CacheFolder() + "/" + EntryOf(path);
    fs::remove(entry);
    const std::string outside = Folder.Write("outside.log", Log(50, 45000.0));
    const std::string other = Folder.Write("other.log", Log(50, 45000.0));
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, outside.c_str(), old, 0), 0);
    if (!GetParam().plant(entry, outside, other))
        GTEST_SKIP() << "cannot plant such a file here";

    const TRun r = KxLog({"summary", path});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, expected);
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(ReadFile(outside).size(), Log(50, 45000.0).size());
    // Served from the cache the next time: the copy replaced what was planted.
    EXPECT_EQ(KxLog({"summary", path}).Out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Planted,
    ::testing::Values(
        PlantCase{"ALinkToAFileOutside",
                  [](const std::string& entry, const std::string& outside, const std::string&) {
                      fs::create_symlink(outside, entry);
                      return true;
                  }},
        PlantCase{"AHardLink",
                  [](const std::string& entry, const std::string&, const std::string& other) {
                      fs::create_hard_link(other, entry);
                      return true;
                  }},
        PlantCase{"AFileOfAnotherUser",
                  [](const std::string& entry, const std::string&, const std::string& other) {
                      fs::copy_file(other, entry);
                      return ::chown(entry.c_str(), ::geteuid() + 1000, static_cast<gid_t>(-1)) == 0;
                  }}),
    CaseName());

struct FolderCase {
    const char* name;
    // Makes the cache folder (the path given) in a way it may not be used;
    // elsewhere is a folder it may point to.
    std::function<bool(const std::string& folder, const std::string& elsewhere)> make;
    const char* why;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedFolder : public Cache, public ::testing::WithParamInterface<FolderCase> {};

// A cache folder that is shared, foreign, a link or not a folder is not
// used: the log is still read (through a temporary file) with a one-line
// warning, and nothing is written there.
TEST_P(RefusedFolder, IsNotUsedAndTheLogIsStillRead) {
    const FolderCase& c = GetParam();
    const TBytes log = Log(300);
    const std::string path = Folder.Write("app.log.gz", Gzip(log));
    const std::string expected = KxLog({"summary", Folder.Write("plain.log", log)}).Out;
    fs::create_directories(Folder.File("cache"));
    const std::string elsewhere = Folder.File("elsewhere");
    fs::create_directories(elsewhere);
    if (!c.make(CacheFolder(), elsewhere))
        GTEST_SKIP() << "cannot make such a folder here";
    const TRun r = KxLog({"summary", path});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, expected);
    EXPECT_NE(r.Err.find("kxlog: warning: \"" + path + "\": "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.why), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("the log is copied into a temporary file instead"), std::string::npos) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(CacheFolder(), ignored))) {
        EXPECT_TRUE(fs::is_empty(CacheFolder()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFolder,
    ::testing::Values(FolderCase{"SharedWithAll",
                                 [](const std::string& folder, const std::string&) {
                                     fs::create_directory(folder);
                                     return ::chmod(folder.c_str(), 01777) == 0;
                                 },
                                 "others can write to it"},
                      FolderCase{"WritableByTheGroup",
                                 [](const std::string& folder, const std::string&) {
                                     fs::create_directory(folder);
                                     return ::chmod(folder.c_str(), 0770) == 0;
                                 },
                                 "others can write to it"},
                      FolderCase{"OfAnotherUser",
                                 [](const std::string& folder, const std::string&) {
                                     fs::create_directory(folder);
                                     return ::chown(folder.c_str(), ::geteuid() + 1000, static_cast<gid_t>(-1)) == 0;
                                 },
                                 "it is not the user's own"},
                      FolderCase{"ALinkToElsewhere",
                                 [](const std::string& folder, const std::string& elsewhere) {
                                     fs::create_directory_symlink(elsewhere, folder);
                                     return true;
                                 },
                                 "it is a symbolic link or not a folder"},
                      FolderCase{"UnderAFile",
                                 [](const std::string&, const std::string&) {
                                     fs::remove_all(::getenv("XDG_CACHE_HOME"));
                                     std::ofstream(::getenv("XDG_CACHE_HOME")) << "x";
                                     return true;
                                 },
                                 "cannot be made"}),
    CaseName());

// A new cache folder is private.
TEST_F(Cache, IsMadePrivate) {
    EntryOf(Folder.Write("app.log.gz", Gzip(Log(100))));
    struct stat st {};
    ASSERT_EQ(::stat(CacheFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ------------------------------------------------------------------ pipes

struct PipeCase {
    const char* name;
    // The script, with LOG for the file's path and FIFO for a FIFO's.
    const char* script;
    bool compressed;
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.name;
}

class Pipes : public Cache, public ::testing::WithParamInterface<PipeCase> {};

// A log piped in gives the plain file's output, whatever way it comes, and
// leaves nothing in the cache.
TEST_P(Pipes, GiveThePlainFilesOutput) {
    const PipeCase& c = GetParam();
    const TBytes log = Log(1000);
    const std::string plain = Folder.Write("plain.log", log);
    const std::string given = c.compressed ? Folder.Write("app.log.gz", Gzip(log)) : plain;
    const std::string fifo = Folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string script = c.script;
    script = std::regex_replace(script, std::regex("LOG"), Quoted(given));
    script = std::regex_replace(script, std::regex("FIFO"), Quoted(fifo));
    const TRun r = Shell(script, Folder.Path());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, KxLog({"dump", plain}).Out);
    EXPECT_TRUE(Cached().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pipes,
    ::testing::Values(PipeCase{"StandardInput", "cat LOG | kxlog dump -", false},
                      PipeCase{"CompressedStandardInput", "cat LOG | kxlog dump -", true},
                      PipeCase{"DecompressedStandardInput", "zcat LOG | kxlog dump -", true},
                      PipeCase{"RedirectedStandardInput", "kxlog dump - < LOG", false},
                      PipeCase{"ProcessSubstitution", "kxlog dump <(zcat LOG)", true},
                      PipeCase{"AFifoWithAWriter", "cat LOG > FIFO & kxlog dump FIFO", false},
                      PipeCase{"AFifoWhoseWriterComesLater", "(sleep 1; cat LOG > FIFO) & kxlog dump FIFO", true}),
    CaseName());

// A FIFO without a writer is given up after a while; one given as the
// findings configuration is refused at once.
TEST_F(Cache, AFifoNeverBlocksForEver) {
    const std::string fifo = Folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const TRun alone = KxLog({"summary", fifo});
    EXPECT_EQ(alone.Exit, 1);
    EXPECT_NE(alone.Err.find("No process writes to this FIFO"), std::string::npos) << alone.Err;
    const TRun config = KxLog({"findings", "--config", fifo, Folder.Write("app.log", Log(100))});
    EXPECT_EQ(config.Exit, 1);
    EXPECT_EQ(config.Err, "kxlog: " + fifo + ": not a regular file\n");
}

// A log piped into a set is read with the other files.
TEST_F(Cache, AStreamMayBeAMemberOfASet) {
    const TBytes a = Log(500);
    const TBytes b = Log(500, 45000.0);
    const std::string plainA = Folder.Write("a.log", a);
    const std::string plainB = Folder.Write("b.log", b);
    const TRun expected = KxLog({"dump", plainA, plainB});
    const TRun got = kxtest::RunProgramWithInput(
        "kxlog", {"dump", "-", plainB}, std::string(reinterpret_cast<const char*>(a.data()), a.size()));
    EXPECT_EQ(got.Exit, 0) << got.Err;
    EXPECT_EQ(got.Out, expected.Out);
}

// ---------------------------------------------------------- damage told

struct DamageCase {
    const char* name;
    TCompress compress;
    bool gzip;
    double at;    // where, as a share of the compressed size
    bool flip;    // a byte flipped there; otherwise cut there
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class Damage : public Cache, public ::testing::WithParamInterface<DamageCase> {};

// A cut stream says where it ends early and how many records before it are
// shown, and exits 0 as a cut file does; a damaged one says where the damage
// was found and fails unless --keep-going. Neither says "ends inside a
// record"; the count told is the count shown; nothing stays in the cache.
TEST_P(Damage, IsToldAsItIs) {
    const DamageCase& c = GetParam();
    TBytes packed = c.compress(Log(4000));
    const auto at = std::min(packed.size() - 1, static_cast<std::size_t>(static_cast<double>(packed.size()) * c.at));
    if (c.flip)
        packed[at] = static_cast<unsigned char>(packed[at] ^ 0x55);
    else
        packed.resize(at);
    const std::string path = Folder.Write("app.log.z", packed);

    const TRun plain = KxLog({"sql", "--csv", path, "SELECT count(*) FROM events"});
    const TRun kept = KxLog({"sql", "--keep-going", "--csv", path, "SELECT count(*) FROM events"});
    EXPECT_EQ(plain.Err.find("ends inside a record"), std::string::npos) << plain.Err;
    EXPECT_EQ(kept.Err.find("ends inside a record"), std::string::npos) << kept.Err;
    EXPECT_TRUE(Cached().empty());
    std::smatch told;
    const std::string tail = R"(; (the (\d+) records? before it (are|is)|no record before it is) shown\n)";
    if (!c.flip && plain.Err.find("before a whole log header") != std::string::npos) {
        // Cut before its first block was whole: nothing to show.
        EXPECT_EQ(plain.Exit, 1);
        EXPECT_NE(plain.Err.find("\"" + path + "\": its compressed stream ends early, at compressed byte " +
                                 std::to_string(at) + ", before a whole log header"),
                  std::string::npos)
            << plain.Err;
        return;
    }
    if (!c.flip) {
        EXPECT_EQ(plain.Exit, 0) << plain.Err;
        EXPECT_EQ(plain.Out, kept.Out);
        ASSERT_TRUE(std::regex_match(plain.Err, told,
                                     std::regex("kxlog: warning: \"" + path +
                                                "\": its compressed stream ends early, at compressed byte " +
                                                std::to_string(at) + tail)))
            << plain.Err;
    } else {
        EXPECT_EQ(plain.Exit, 1);
        EXPECT_EQ(plain.Out, "");
        EXPECT_NE(plain.Err.find("not shown (--keep-going shows them)"), std::string::npos) << plain.Err;
        EXPECT_EQ(kept.Exit, 0) << kept.Err;
        ASSERT_TRUE(std::regex_match(
            kept.Err, told,
            std::regex("kxlog: warning: \"" + path +
                       "\": its compressed stream is damaged \\(found at compressed byte (\\d+)\\)" + tail)))
            << kept.Err;
        const auto found = static_cast<std::size_t>(std::stoll(told[1]));
        EXPECT_LE(found, packed.size());
        if (c.gzip)
            EXPECT_GE(found, at); // where the decoder meets it, never before
        else
            EXPECT_GE(found + (128 << 10) + 3, at); // at the start of its block, or later
    }
    const std::string count = told[told.size() - 2].matched ? told[told.size() - 2].str() : "0";
    EXPECT_EQ(kept.Out, "count(*)\r\n" + count + "\r\n");
}

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    static const std::string names[] = {"Gzip", "Zstd"};
    const TCompress kinds[] = {Gzip, ZstdChecked};
    static std::vector<std::string> labels;
    labels.reserve(64);
    for (int k = 0; k < 2; ++k)
        for (const bool flip : {false, true})
            for (const double at : {0.02, 0.3, 0.5, 0.9, 0.999}) {
                labels.push_back(names[k] + (flip ? "FlippedAt" : "CutAt") +
                                 std::to_string(static_cast<int>(at * 1000)) + "Permille");
                cases.push_back({labels.back().c_str(), kinds[k], k == 0, at, flip});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Damage, ::testing::ValuesIn(DamageCases()), CaseName());

// A damaged member of a set fails the load, naming it; with --keep-going
// the set is read with the member's records before the damage.
TEST_F(Cache, ADamagedMemberOfASetIsNamed) {
    TBytes packed = Gzip(Log(2000));
    packed[packed.size() / 2] ^= 0x55;
    const std::string damaged = Folder.Write("a.log.gz", packed);
    const std::string whole = Folder.Write("b.log", Log(3, 45000.0));
    const TRun failed = KxLog({"summary", damaged, whole});
    EXPECT_EQ(failed.Exit, 1);
    EXPECT_EQ(failed.Err.rfind("kxlog: \"" + damaged + "\": its compressed stream is damaged (found at compressed byte ", 0),
              0u)
        << failed.Err;
    const TRun kept = KxLog({"sql", "--csv", "--keep-going", damaged, whole,
                             "SELECT file, count(*) FROM events GROUP BY file ORDER BY file"});
    EXPECT_EQ(kept.Exit, 0) << kept.Err;
    std::smatch told;
    ASSERT_TRUE(std::regex_search(kept.Err, told, std::regex(R"(the (\d+) records before it are shown)"))) << kept.Err;
    EXPECT_EQ(kept.Out, "file,count(*)\r\n" + damaged + "," + told[1].str() + "\r\n" + whole + ",3\r\n");
}

} // namespace

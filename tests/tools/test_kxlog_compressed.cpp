// Compressed logs read by the built kxlog: gzip and zstd known by their
// first bytes whatever the name, decompressed once into the cache under
// $XDG_CACHE_HOME, and a cut stream that keeps the records before the cut.
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "session_log/LogWriter.h"

#include "tests/TestSupport.h"
#include "tests/support/Compress.h"
#include "tests/tools/ProgramRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using kxtest::CaseName;
using kxtest::Gzip;
using kxtest::KxLog;
using kxtest::TempFolder;
using kxtest::TRun;
using kxtest::Zstd;

using TBytes = std::vector<unsigned char>;

// 64 bytes changed in the middle of a stream.
void Damage(TBytes& packed) {
    for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i)
        packed[i] = static_cast<unsigned char>(packed[i] ^ 0x5A);
}

TBytes Log() {
    TMemoryStream stream;
    TGenerateOptions options;
    options.Records = 2000;
    options.Sessions = 200;
    GenerateLog(stream, options);
    return stream.Bytes();
}

// The cache in a folder of the test's own, for the kxlog it runs.
class CompressedLog : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CACHE_HOME", Folder.File("cache").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

    // The files in the cache.
    std::vector<std::string> Cached() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(Folder.File("cache/kxlog"), ignored))
            names.push_back(e.path().filename().string());
        return names;
    }

    TempFolder Folder;
};

struct CompressedCase {
    const char* name;
    std::function<TBytes(const TBytes&)> compress;
    const char* fileName;
};

void PrintTo(const CompressedCase& c, std::ostream* os) {
    *os << c.name;
}

class CompressedKinds : public CompressedLog, public ::testing::WithParamInterface<CompressedCase> {};

TEST_P(CompressedKinds, ReadAsThePlainLogOnceDecompressedAndThenFromTheCache) {
    const CompressedCase& c = GetParam();
    const TBytes log = Log();
    const std::string plain = Folder.Write("plain.log", log);
    const std::string packed = Folder.Write(c.fileName, c.compress(log));
    for (const char* command : {"summary", "dump", "export"}) {
        const TRun expected = KxLog({command, plain});
        const TRun first = KxLog({command, packed});
        EXPECT_EQ(first.Exit, 0) << first.Err;
        EXPECT_EQ(first.Err, "");
        EXPECT_EQ(first.Out, expected.Out) << command;
    }
    // One cache file, read again by the next load.
    const std::vector<std::string> cached = Cached();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(Folder.File("cache/kxlog/" + cached[0])), log.size());
    const TRun again = KxLog({"sql", "--csv", packed, "SELECT DISTINCT file FROM events"});
    EXPECT_EQ(again.Out, "file\r\n" + packed + "\r\n"); // the name given, not the cache's
    EXPECT_EQ(Cached(), cached);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompressedKinds,
                         ::testing::Values(CompressedCase{"Gzip", Gzip, "app.log.gz"},
                                           CompressedCase{"Zstd", Zstd, "app.log.zst"},
                                           CompressedCase{"ZstdWithoutExtension", Zstd, "app.log"},
                                           CompressedCase{"GzipNamedZst", Gzip, "app.zst"}),
                         CaseName());

// A stream cut short keeps the records before the cut, says where it ends
// early, exits 0 as a cut file does, and leaves nothing in the cache.
TEST_F(CompressedLog, ACutStreamKeepsTheRecordsBeforeTheCut) {
    const TBytes log = Log();
    for (const auto& compress : {std::function<TBytes(const TBytes&)>(Gzip), std::function<TBytes(const TBytes&)>(Zstd)}) {
        TBytes packed = compress(log);
        packed.resize(packed.size() / 2);
        const std::string path = Folder.Write("cut.log", packed);
        const TRun r = KxLog({"sessions", path});
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(r.Err.rfind("kxlog: warning: \"" + path + "\": its compressed stream ends early, at compressed byte " +
                                  std::to_string(packed.size()) + "; the ",
                              0),
                  0u)
            << r.Err;
        const TRun whole = KxLog({"sessions", Folder.Write("plain.log", log)});
        EXPECT_GT(r.Out.size(), 100u);
        EXPECT_EQ(whole.Out.rfind(r.Out.substr(0, r.Out.size() - 200), 0), 0u); // the first sessions alike
        EXPECT_TRUE(Cached().empty());
    }
}

// A part file left by a process that ended before its copy was complete
// (no process holds it locked) goes at the next start, whatever its age.
TEST_F(CompressedLog, APartFileLeftBehindIsRemovedWhateverItsAge) {
    std::filesystem::create_directories(Folder.File("cache/kxlog"));
    const std::string old = Folder.Write("cache/kxlog/0123456789abcdef.log.part42-1", TBytes(100, 'x'));
    const std::string young = Folder.Write("cache/kxlog/0123456789abcdef.log.part-43-0123456789abcdef", TBytes(100, 'x'));
    std::filesystem::last_write_time(old, std::filesystem::last_write_time(old) - std::chrono::hours(2));
    const TRun r = KxLog({"summary", Folder.Write("app.log", Log())});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(young));
}

// A copy that cannot be written (here past the process's file size limit,
// as on a full disk) fails the load with its reason, never as a cut log, and
// leaves nothing in the cache.
TEST_F(CompressedLog, ACopyThatCannotBeWrittenFailsTheLoad) {
    const TBytes log = Log();
    const std::string path = Folder.Write("big.zst", Zstd(log));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = log.size() / 2;
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        TSessions sessions;
        LoadLogFile(Utf8ToUtf16(path), sessions);
    } catch (const Exception& e) {
        message = Utf16ToUtf8(e.Message());
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(message.rfind("Cannot write the copy of \"" + path + "\" to \"", 0), 0u) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_TRUE(Cached().empty());
}

// A damaged stream (bytes changed in its middle) fails the load; with
// --keep-going it is read to the damage.
TEST_F(CompressedLog, ADamagedStreamIsReadToTheDamageWhenAsked) {
    TBytes packed = Gzip(Log());
    Damage(packed);
    const std::string path = Folder.Write("damaged.gz", packed);
    const TRun failed = KxLog({"summary", path});
    EXPECT_EQ(failed.Exit, 1);
    EXPECT_EQ(failed.Out, "");
    EXPECT_EQ(failed.Err.rfind("kxlog: \"" + path + "\": its compressed stream is damaged (found at compressed byte ", 0), 0u)
        << failed.Err;
    const TRun r = KxLog({"summary", "--keep-going", path});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err.rfind("kxlog: warning: \"" + path + "\": its compressed stream is damaged (found at compressed byte ", 0),
              0u)
        << r.Err;
    EXPECT_TRUE(Cached().empty());
}

// A damaged member of a set ends at the damage; the others are read whole.
TEST_F(CompressedLog, ADamagedMemberOfASetEndsAtTheDamage) {
    TMemoryStream a;
    TMemoryStream b;
    TGenerateOptions options;
    options.Records = 2000;
    GenerateLog(a, options);
    options.Start += 1.0; // the day after
    options.Records = 3;
    GenerateLog(b, options);
    TBytes packed = Gzip(a.Bytes());
    Damage(packed);
    const std::string damaged = Folder.Write("a.log.gz", packed);
    const std::string whole = Folder.Write("b.log", b.Bytes());
    const TRun r =
        KxLog({"sql", "--keep-going", "--csv", damaged, whole, "SELECT file, count(*) FROM events GROUP BY file"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Err.find("kxlog: warning: \"" + damaged + "\": its compressed stream is damaged"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Out.find(whole + ",3\r\n"), std::string::npos) << r.Out;
    EXPECT_TRUE(Cached().empty());
}

// A compressed file of a set is read with the others.
TEST_F(CompressedLog, ASetMayMixCompressedAndPlainFiles) {
    TMemoryStream a;
    TMemoryStream b;
    TGenerateOptions options;
    options.Records = 500;
    GenerateLog(a, options);
    options.Start += 1.0; // the day after
    GenerateLog(b, options);
    const std::string plainA = Folder.Write("a.log", a.Bytes());
    const std::string plainB = Folder.Write("b.log", b.Bytes());
    const std::string packedA = Folder.Write("a.log.zst", Zstd(a.Bytes()));
    const TRun expected = KxLog({"dump", plainA, plainB});
    const TRun got = KxLog({"dump", packedA, plainB});
    EXPECT_EQ(got.Exit, 0) << got.Err;
    EXPECT_EQ(got.Out, expected.Out);
}

} // namespace

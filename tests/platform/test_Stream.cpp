/*
 * Exercises the memory and file streams: reads, writes, seeks, copies between streams and the
 * errors they throw. Pattern supplies bytes whose values show a wrong position, and the TempDir
 * fixture gives each file test a folder of its own that is removed afterwards. Read reports a
 * short count at the end of the data, while ReadBuffer and a CopyFrom with a count throw when
 * bytes are missing.
 */
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folder.
        dir = fs::temp_directory_path() / ("kx_stream_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::u16string Path(const char* name) const { return Utf8ToUtf16((dir / name).string()); }
    fs::path dir;
};

std::vector<unsigned char> Pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    // i * 7 alone repeats every 256 bytes; the slow term i / 251 shifts it, so byte 0 is 0 and
    // byte 256 is 1. A block read from the wrong place therefore does not pass as the right one.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    return v;
}

TEST(MemoryStream, ReadsWritesSeeksAndGrows) {
    TMemoryStream s;
    EXPECT_EQ(s.Write("abcdef", 6), 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 6);
    s.SetPosition(4);
    // Three bytes from position 4 replace "ef" and add one more, so the size goes from 6 to 7.
    EXPECT_EQ(s.Write("XYZ", 3), 3);
    EXPECT_EQ(s.Size(), 7);
    s.SetPosition(0);
    char buf[16] = {};
    EXPECT_EQ(s.Read(buf, 16), 7); // a short read at the end is not an error
    EXPECT_EQ(std::string(buf, 7), "abcdXYZ");
    EXPECT_EQ(s.Read(buf, 4), 0);
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
    // Seek returns the new position counted from the start: 7 - 2 = 5.
    EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 5);
}

TEST_F(TempDir, FileStreamRoundTripsAcrossItsBuffer) {
    // Sizes around the internal buffer size, written in odd pieces.
    const auto data = Pattern(200'000);
    {
        // The inner scope destroys the writer before the file is opened again, so what it still
        // holds must reach the file by then.
        TFileStream out(Path("a.bin"), TFileMode::fmCreate);
        std::size_t done = 0;
        std::size_t piece = 1;
        while (done < data.size()) {
            const std::size_t n = std::min(piece, data.size() - done);
            ASSERT_EQ(out.Write(data.data() + done, static_cast<std::int32_t>(n)), static_cast<std::int32_t>(n));
            done += n;
            // The pieces grow as 1, 4, 13, 40 and so on until the modulus wraps them. The + 1
            // keeps a piece from being 0, which would loop forever.
            piece = piece * 3 % 70'001 + 1;
        }
        EXPECT_EQ(out.Size(), static_cast<std::int64_t>(data.size()));
    }
    TFileStream in(Path("a.bin"), TFileMode::fmOpenRead);
    EXPECT_EQ(in.Size(), static_cast<std::int64_t>(data.size()));
    std::vector<unsigned char> back(data.size());
    std::size_t done = 0;
    std::size_t piece = 5;
    while (done < back.size()) {
        const std::size_t n = std::min(piece, back.size() - done);
        ASSERT_EQ(in.Read(back.data() + done, static_cast<std::int32_t>(n)), static_cast<std::int32_t>(n));
        done += n;
        // Other factors than in the writer, so the reads do not end where the writes did.
        piece = piece * 5 % 90'001 + 1;
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(in.Position(), in.Size());
    // Seeking back into and outside the buffered range.
    unsigned char b = 0;
    // 65'535 and 65'536 lie on both sides of a 64 KiB boundary, and the order jumps both forwards
    // and backwards.
    for (std::int64_t pos : {199'999, 0, 65'535, 65'536, 131'072, 3}) {
        in.SetPosition(pos);
        ASSERT_EQ(in.Read(&b, 1), 1);
        EXPECT_EQ(b, data[static_cast<std::size_t>(pos)]) << pos;
    }
    in.SetPosition(in.Size());
    EXPECT_EQ(in.Read(&b, 1), 0);
    EXPECT_THROW(in.Write(&b, 1), EWriteError); // opened for reading only
}

TEST_F(TempDir, FileStreamMixesReadsAndWrites) {
    TFileStream f(Path("mix.bin"), TFileMode::fmCreate);
    f.Write("0123456789", 10);
    f.SetPosition(2);
    char buf[4] = {};
    ASSERT_EQ(f.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    // The read may have fetched more of the file than the 3 bytes it returned, but the write must
    // start where the caller stands, at 2 + 3 = 5, and replace "56".
    f.Write("ab", 2); // at position 5
    EXPECT_EQ(f.Position(), 7);
    f.SetPosition(0);
    char all[16] = {};
    ASSERT_EQ(f.Read(all, 16), 10);
    EXPECT_EQ(std::string(all, 10), "01234ab789");
}

TEST_F(TempDir, CreateReplacesAnExistingFile) {
    // The temporary stream closes at the end of the statement, so the long content is in the file
    // before it is replaced.
    std::ofstream(dir / "old.bin") << "a much longer previous content";
    { TFileStream f(Path("old.bin"), TFileMode::fmCreate); f.Write("new", 3); }
    EXPECT_EQ(fs::file_size(dir / "old.bin"), 3u);
}

TEST_F(TempDir, OpenErrorsNameTheFullPathAndTheReason) {
    struct Case {
        std::u16string path;
        std::string reason;
    };
    const std::u16string missing = Path("missing.log");
    // POSIX lets a folder be opened for reading, so a successful open alone does not prove that
    // the path is a file.
    const std::u16string folder = Utf8ToUtf16(dir.string());
    for (const Case& c : {Case{missing, "No such file or directory"}, Case{folder, "Is a directory"},
                          Case{u"", "No such file or directory"}}) {
        try {
            TFileStream f(c.path, TFileMode::fmOpenRead);
            FAIL() << "opened " << Utf16ToUtf8(c.path);
        } catch (const EFOpenError& e) {
            const std::string expected =
                "Cannot open file \"" + Utf16ToUtf8(c.path) + "\". " + c.reason;
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
    // A relative name is reported with its full path.
    try {
        TFileStream f(u"no/such/relative.log", TFileMode::fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // A result of 0 from find means that the message starts with this text; the reason after
        // it is left open.
        EXPECT_EQ(std::string(e.what()).find("Cannot open file \"" + fs::current_path().string() +
                                             "/no/such/relative.log\". "),
                  0u);
    }
    // Creating a file does not create its missing folders, and the error has its own type, apart
    // from EFOpenError.
    EXPECT_THROW(TFileStream(Path("no/dir/x.bin"), TFileMode::fmCreate), EFCreateError);
}

TEST(StreamCopyFrom, CopiesWholeSourceOrACount) {
    TMemoryStream src(Pattern(1000));
    src.SetPosition(1000); // count 0 copies the whole source even from its end
    TMemoryStream dst;
    EXPECT_EQ(dst.CopyFrom(src, 0), 1000);
    EXPECT_EQ(dst.Bytes(), Pattern(1000));

    // With a count the copy starts at the current position, so bytes 10 to 14 are expected.
    src.SetPosition(10);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(src, 5), 5);
    const auto all = Pattern(1000);
    EXPECT_EQ(part.Bytes(), std::vector<unsigned char>(all.begin() + 10, all.begin() + 15));

    // Only 2 of the 5 bytes asked for are left.
    src.SetPosition(998);
    TMemoryStream shortCopy;
    EXPECT_THROW(shortCopy.CopyFrom(src, 5), EReadError);
}

} // namespace

// The temporary files of a query connection: what reads back after writes
// beyond the end and after a truncation.
#include "query/TempStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TTempFile {
    TTempStore* Store = TTempStore::Create();
    sqlite3_vfs* Vfs = sqlite3_vfs_find(Store->VfsName());
    std::unique_ptr<char[]> Memory{new char[static_cast<std::size_t>(Vfs->szOsFile)]};
    sqlite3_file* File = reinterpret_cast<sqlite3_file*>(Memory.get());

    TTempFile() {
        Store->SetLimit(std::int64_t{64} << 20);
        int out = 0;
        EXPECT_EQ(Vfs->xOpen(Vfs, nullptr, File, SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_DELETEONCLOSE, &out),
                  SQLITE_OK);
    }
    ~TTempFile() {
        File->pMethods->xClose(File);
        Store->Release();
    }
    void Write(std::int64_t at, const std::string& bytes) {
        ASSERT_EQ(File->pMethods->xWrite(File, bytes.data(), static_cast<int>(bytes.size()), at), SQLITE_OK);
    }
    std::string Read(std::int64_t at, int amount, int expected = SQLITE_OK) {
        std::string out(static_cast<std::size_t>(amount), '?');
        EXPECT_EQ(File->pMethods->xRead(File, out.data(), amount, at), expected);
        return out;
    }
};

TEST(TempStore, ReadsZerosWhereNothingWasWritten) {
    TTempFile f;
    // Across a chunk's end (chunks are 64 KiB).
    const std::int64_t far = 70000;
    f.Write(10, "abc");
    f.Write(far, "xyz");
    EXPECT_EQ(f.Read(0, 13), std::string(10, '\0') + "abc");
    EXPECT_EQ(f.Read(13, static_cast<int>(far - 13)), std::string(static_cast<std::size_t>(far - 13), '\0'));
    EXPECT_EQ(f.Read(far, 3), "xyz");
    // Past the end: a short read, filled with zeros.
    EXPECT_EQ(f.Read(far + 1, 4, SQLITE_IOERR_SHORT_READ), std::string("yz") + std::string(2, '\0'));

    // What a truncation cut off never reads back, in the chunk it kept or
    // beyond it.
    f.Write(0, std::string(140000, 'q'));
    ASSERT_EQ(f.File->pMethods->xTruncate(f.File, 100), SQLITE_OK);
    sqlite3_int64 size = 0;
    f.File->pMethods->xFileSize(f.File, &size);
    EXPECT_EQ(size, 100);
    f.Write(100000, "end");
    EXPECT_EQ(f.Read(0, 100), std::string(100, 'q'));
    EXPECT_EQ(f.Read(100, 99900), std::string(99900, '\0'));
    EXPECT_EQ(f.Read(100000, 3), "end");
}

} // namespace

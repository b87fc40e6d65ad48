// The temporary files of a query connection: what reads back after writes
// beyond the end and after a truncation, and while files of one store hand
// memory to each other.
#include "query/TempStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file of a store (a store of its own when none is given).
struct TTempFile {
    bool OwnStore;
    TTempStore* Store;
    sqlite3_vfs* Vfs = sqlite3_vfs_find(Store->VfsName());
    std::unique_ptr<char[]> Memory{new char[static_cast<std::size_t>(Vfs->szOsFile)]};
    sqlite3_file* File = reinterpret_cast<sqlite3_file*>(Memory.get());

    explicit TTempFile(TTempStore* store = nullptr)
        : OwnStore(store == nullptr), Store(store != nullptr ? store : TTempStore::Create()) {
        if (OwnStore)
            Store->SetLimit(std::int64_t{64} << 20);
        int out = 0;
        EXPECT_EQ(Vfs->xOpen(Vfs, nullptr, File, SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_DELETEONCLOSE, &out),
                  SQLITE_OK);
    }
    ~TTempFile() {
        File->pMethods->xClose(File);
        if (OwnStore)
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

TEST(TempStore, FilesOfOneStoreKeepTheirBytesWhileMemoryPassesBetweenThem) {
    // Chunks a file gives back (by a truncation, by closing) are taken by
    // the others, beyond what the store keeps when all are free; every file
    // reads back what it wrote, and the store counts what is held.
    constexpr std::int64_t kChunk = 64 * 1024;
    TTempStore* store = TTempStore::Create();
    store->SetLimit(std::int64_t{64} << 20);
    auto pattern = [](char c, std::int64_t bytes) { return std::string(static_cast<std::size_t>(bytes), c); };
    {
        TTempFile a(store);
        a.Write(0, pattern('a', 20 * kChunk));
        {
            TTempFile b(store);
            b.Write(0, pattern('b', 160 * kChunk));
            EXPECT_EQ(store->Used(), 180 * kChunk);
            ASSERT_EQ(b.File->pMethods->xTruncate(b.File, kChunk), SQLITE_OK);
            EXPECT_EQ(store->Used(), 21 * kChunk);
            TTempFile c(store);
            c.Write(0, pattern('c', 100 * kChunk));
            EXPECT_EQ(b.Read(0, static_cast<int>(kChunk)), pattern('b', kChunk));
            EXPECT_EQ(c.Read(0, static_cast<int>(100 * kChunk)), pattern('c', 100 * kChunk));
        }
        EXPECT_EQ(store->Used(), 20 * kChunk);
        EXPECT_EQ(a.Read(0, static_cast<int>(20 * kChunk)), pattern('a', 20 * kChunk));
    }
    EXPECT_EQ(store->Used(), 0);
    {
        // After every chunk came back: a new file, larger than what was kept.
        TTempFile d(store);
        d.Write(kChunk / 2, pattern('d', 300 * kChunk));
        EXPECT_EQ(d.Read(0, static_cast<int>(kChunk / 2)), pattern('\0', kChunk / 2));
        EXPECT_EQ(d.Read(kChunk / 2, static_cast<int>(300 * kChunk)), pattern('d', 300 * kChunk));
        EXPECT_EQ(store->Used(), 301 * kChunk);
    }
    EXPECT_EQ(store->Used(), 0);
    store->Release();
}

} // namespace

// Temporary storage of a query connection in memory under a cap (internal
// to the query library): an SQLite VFS of its own that serves the temporary
// files (sorts, DISTINCT and GROUP BY tables, materialised subqueries) from
// memory and answers SQLITE_FULL past the cap, so that nothing reaches the
// disk and no statement grows without bound. It opens no named file.
#pragma once

#include "kit/Memory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3_vfs;

class TTempStore {
public:
    // Registers the VFS (not as the default) under a name of its own.
    static TTempStore* Create();
    // Lets go of the creator's hold; the VFS goes when its last file closes.
    void Release() noexcept;

    // The name to give sqlite3_open_v2.
    const char* VfsName() const { return mName.c_str(); }
    // The cap in bytes of all files at once; applies to writes from now on.
    void SetLimit(std::int64_t bytes) noexcept { mLimit.store(bytes, std::memory_order_relaxed); }
    std::int64_t Limit() const noexcept { return mLimit.load(std::memory_order_relaxed); }
    // Whether a write was refused for the cap since the last ClearExceeded.
    bool Exceeded() const noexcept { return mExceeded.load(std::memory_order_relaxed); }
    void ClearExceeded() noexcept { mExceeded.store(false, std::memory_order_relaxed); }
    // Bytes held now.
    std::int64_t Used() const noexcept { return mUsed.load(std::memory_order_relaxed); }

private:
    TTempStore();
    ~TTempStore();
    friend struct TTempStoreAccess;

    sqlite3_vfs* mVfs = nullptr;
    std::string mName;
    // The memory of the files: blocks of huge pages (fresh 4 KB pages cost
    // a page fault each), handed out in chunks and taken back when a file
    // shrinks or closes, kept for the files to come.
    std::mutex mPoolMutex;
    std::vector<kx::TPageBlock> mBlocks;
    std::vector<char*> mFreeChunks;
    std::atomic<std::int64_t> mLimit{0};
    std::atomic<std::int64_t> mUsed{0};
    std::atomic<bool> mExceeded{false};
    std::atomic<int> mHolds{1};
};

#include "query/TempStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// What the VFS callbacks reach of the store.
struct TTempStoreAccess {
    static TTempStore* Of(sqlite3_vfs* vfs) { return static_cast<TTempStore*>(vfs->pAppData); }
    static void Hold(TTempStore* store) { store->mHolds.fetch_add(1, std::memory_order_relaxed); }
    static void Drop(TTempStore* store) { store->Release(); }
    // Accounts for bytes more (or fewer, negative); false when the cap is passed.
    // A chunk of kChunk bytes from the store's blocks (std::bad_alloc when no
    // more memory can be had), and back.
    static char* TakeChunk(TTempStore* store);
    static void GiveChunk(TTempStore* store, char* chunk) noexcept;
    static bool Take(TTempStore* store, std::int64_t bytes) {
        const std::int64_t used = store->mUsed.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (bytes > 0 && used > store->mLimit.load(std::memory_order_relaxed)) {
            store->mUsed.fetch_sub(bytes, std::memory_order_relaxed);
            store->mExceeded.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    }
};

namespace {

constexpr std::int64_t kChunk = 64 * 1024;
// The store's blocks: a huge page each. Beyond kKeptBlocks they go back to
// the system once every chunk is free again.
constexpr std::size_t kBlockBytes = kx::kHugePageBytes;
constexpr std::size_t kChunksPerBlock = kBlockBytes / static_cast<std::size_t>(kChunk);
constexpr std::size_t kKeptBlocks = 4;

// One temporary file: chunks of memory that never move.
struct TMemFile {
    sqlite3_file Base; // first: SQLite sees a sqlite3_file
    TTempStore* Store;
    std::vector<char*>* Chunks;
    std::int64_t Size;
};

TMemFile* File(sqlite3_file* f) {
    return reinterpret_cast<TMemFile*>(f);
}

int MemClose(sqlite3_file* f) {
    TMemFile* file = File(f);
    TTempStoreAccess::Take(file->Store, -static_cast<std::int64_t>(file->Chunks->size()) * kChunk);
    for (char* chunk : *file->Chunks)
        TTempStoreAccess::GiveChunk(file->Store, chunk);
    delete file->Chunks;
    file->Chunks = nullptr;
    TTempStoreAccess::Drop(file->Store);
    return SQLITE_OK;
}

// Calls put(place, bytes, done) for each piece of [at, at + amount) in the
// file's chunks, done being the bytes before it.
template <typename Put>
void ForEachPiece(TMemFile* file, std::int64_t at, std::int64_t amount, Put put) {
    std::int64_t done = 0;
    while (done < amount) {
        const std::int64_t here = at + done;
        const std::int64_t inChunk = std::min<std::int64_t>(amount - done, kChunk - here % kChunk);
        put((*file->Chunks)[static_cast<std::size_t>(here / kChunk)] + here % kChunk,
            static_cast<std::size_t>(inChunk), static_cast<std::size_t>(done));
        done += inChunk;
    }
}

int MemRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    TMemFile* file = File(f);
    auto* to = static_cast<char*>(out);
    const std::int64_t available = std::max<std::int64_t>(0, std::min<std::int64_t>(amount, file->Size - offset));
    ForEachPiece(file, offset, available,
                 [to](const char* place, std::size_t bytes, std::size_t done) { std::memcpy(to + done, place, bytes); });
    if (available < amount) {
        std::memset(to + available, 0, static_cast<std::size_t>(amount - available));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int MemWrite(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
    TMemFile* file = File(f);
    const std::int64_t end = offset + amount;
    const auto chunksNeeded = static_cast<std::size_t>((end + kChunk - 1) / kChunk);
    try {
        while (file->Chunks->size() < chunksNeeded) {
            file->Chunks->reserve(file->Chunks->size() + 1);
            if (!TTempStoreAccess::Take(file->Store, kChunk))
                return SQLITE_FULL;
            // Not cleared: only bytes below the file's size are ever read.
            char* chunk = nullptr;
            try {
                chunk = TTempStoreAccess::TakeChunk(file->Store);
            } catch (const std::bad_alloc&) {
                TTempStoreAccess::Take(file->Store, -kChunk);
                throw;
            }
            file->Chunks->push_back(chunk);
        }
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    // Bytes between the old end and offset read as zeros.
    if (offset > file->Size)
        ForEachPiece(file, file->Size, offset - file->Size,
                     [](char* place, std::size_t bytes, std::size_t) { std::memset(place, 0, bytes); });
    const auto* from = static_cast<const char*>(in);
    ForEachPiece(file, offset, amount,
                 [from](char* place, std::size_t bytes, std::size_t done) { std::memcpy(place, from + done, bytes); });
    file->Size = std::max(file->Size, end);
    return SQLITE_OK;
}

int MemTruncate(sqlite3_file* f, sqlite3_int64 size) {
    TMemFile* file = File(f);
    if (size >= file->Size)
        return SQLITE_OK;
    const auto keep = static_cast<std::size_t>((size + kChunk - 1) / kChunk);
    if (keep < file->Chunks->size()) {
        TTempStoreAccess::Take(file->Store, -static_cast<std::int64_t>(file->Chunks->size() - keep) * kChunk);
        for (std::size_t i = keep; i < file->Chunks->size(); ++i)
            TTempStoreAccess::GiveChunk(file->Store, (*file->Chunks)[i]);
        file->Chunks->resize(keep);
    }
    // A later write past the new end clears what lies between.
    file->Size = size;
    return SQLITE_OK;
}

int MemSync(sqlite3_file*, int) {
    return SQLITE_OK;
}

int MemFileSize(sqlite3_file* f, sqlite3_int64* size) {
    *size = File(f)->Size;
    return SQLITE_OK;
}

int MemLock(sqlite3_file*, int) {
    return SQLITE_OK;
}

int MemCheckReservedLock(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}

int MemFileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}

int MemSectorSize(sqlite3_file*) {
    return 4096;
}

int MemDeviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_SEQUENTIAL |
           SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

const sqlite3_io_methods kMemMethods = {
    1, // iVersion: no shared memory, no memory mapping
    MemClose,
    MemRead,
    MemWrite,
    MemTruncate,
    MemSync,
    MemFileSize,
    MemLock,
    MemLock,
    MemCheckReservedLock,
    MemFileControl,
    MemSectorSize,
    MemDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    f->pMethods = nullptr;
    // Only temporary files: the connection's database lives in memory and
    // opens no file by name.
    constexpr int kTemporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB |
                               SQLITE_OPEN_SUBJOURNAL;
    if (name != nullptr && (flags & kTemporary) == 0 && (flags & SQLITE_OPEN_DELETEONCLOSE) == 0)
        return SQLITE_CANTOPEN;
    TMemFile* file = File(f);
    file->Chunks = new (std::nothrow) std::vector<char*>();
    if (file->Chunks == nullptr)
        return SQLITE_NOMEM;
    file->Store = TTempStoreAccess::Of(vfs);
    file->Size = 0;
    TTempStoreAccess::Hold(file->Store);
    f->pMethods = &kMemMethods;
    if (outFlags != nullptr)
        *outFlags = flags;
    return SQLITE_OK;
}

sqlite3_vfs* Default() {
    return sqlite3_vfs_find(nullptr);
}

int VfsDelete(sqlite3_vfs*, const char*, int) {
    return SQLITE_OK; // nothing of ours has a name
}

int VfsAccess(sqlite3_vfs*, const char*, int, int* out) {
    *out = 0;
    return SQLITE_OK;
}

int VfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    if (static_cast<int>(std::strlen(name)) >= size)
        return SQLITE_CANTOPEN;
    std::strcpy(out, name);
    return SQLITE_OK;
}

int VfsRandomness(sqlite3_vfs*, int size, char* out) {
    sqlite3_vfs* d = Default();
    return d->xRandomness(d, size, out);
}

int VfsSleep(sqlite3_vfs*, int microseconds) {
    sqlite3_vfs* d = Default();
    return d->xSleep(d, microseconds);
}

int VfsCurrentTime(sqlite3_vfs*, double* out) {
    sqlite3_vfs* d = Default();
    return d->xCurrentTime(d, out);
}

int VfsGetLastError(sqlite3_vfs*, int, char*) {
    return 0;
}

int VfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    sqlite3_vfs* d = Default();
    if (d->iVersion >= 2 && d->xCurrentTimeInt64 != nullptr)
        return d->xCurrentTimeInt64(d, out);
    double now = 0.0;
    const int rc = d->xCurrentTime(d, &now);
    *out = static_cast<sqlite3_int64>(now * 86400000.0);
    return rc;
}

} // namespace

char* TTempStoreAccess::TakeChunk(TTempStore* store) {
    std::lock_guard lock(store->mPoolMutex);
    if (store->mFreeChunks.empty()) {
        store->mBlocks.reserve(store->mBlocks.size() + 1);
        store->mFreeChunks.reserve((store->mBlocks.size() + 1) * kChunksPerBlock);
        kx::TPageBlock block(kBlockBytes);
        // Handed out from the block's start, so that a small file takes its
        // first pages.
        for (std::size_t i = kChunksPerBlock; i-- > 0;)
            store->mFreeChunks.push_back(block.Get<char>() + i * static_cast<std::size_t>(kChunk));
        store->mBlocks.push_back(std::move(block));
    }
    char* chunk = store->mFreeChunks.back();
    store->mFreeChunks.pop_back();
    return chunk;
}

void TTempStoreAccess::GiveChunk(TTempStore* store, char* chunk) noexcept {
    std::lock_guard lock(store->mPoolMutex);
    // Room for every chunk was reserved when its block was taken.
    store->mFreeChunks.push_back(chunk);
    if (store->mBlocks.size() <= kKeptBlocks || store->mFreeChunks.size() < store->mBlocks.size() * kChunksPerBlock)
        return;
    // Every chunk is free: the blocks beyond the first few go.
    store->mBlocks.resize(kKeptBlocks);
    store->mFreeChunks.clear();
    for (std::size_t b = kKeptBlocks; b-- > 0;)
        for (std::size_t i = kChunksPerBlock; i-- > 0;)
            store->mFreeChunks.push_back(store->mBlocks[b].Get<char>() + i * static_cast<std::size_t>(kChunk));
}

TTempStore::TTempStore() = default;

TTempStore::~TTempStore() {
    if (mVfs != nullptr)
        sqlite3_vfs_unregister(mVfs);
    delete mVfs;
}

TTempStore* TTempStore::Create() {
    auto* store = new (std::nothrow) TTempStore();
    if (store == nullptr)
        return nullptr;
    char name[48];
    std::snprintf(name, sizeof name, "kxlog-temp-%p", static_cast<void*>(store));
    store->mName = name;
    auto* vfs = new (std::nothrow) sqlite3_vfs();
    if (vfs == nullptr) {
        delete store;
        return nullptr;
    }
    std::memset(vfs, 0, sizeof *vfs);
    vfs->iVersion = 2;
    vfs->szOsFile = sizeof(TMemFile);
    vfs->mxPathname = 512;
    vfs->zName = store->mName.c_str();
    vfs->pAppData = store;
    vfs->xOpen = VfsOpen;
    vfs->xDelete = VfsDelete;
    vfs->xAccess = VfsAccess;
    vfs->xFullPathname = VfsFullPathname;
    vfs->xRandomness = VfsRandomness;
    vfs->xSleep = VfsSleep;
    vfs->xCurrentTime = VfsCurrentTime;
    vfs->xGetLastError = VfsGetLastError;
    vfs->xCurrentTimeInt64 = VfsCurrentTimeInt64;
    store->mVfs = vfs;
    if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
        store->mVfs = nullptr;
        delete vfs;
        delete store;
        return nullptr;
    }
    return store;
}

void TTempStore::Release() noexcept {
    if (mHolds.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

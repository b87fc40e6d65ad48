// Compressed logs (gzip, zstd), known by their first bytes whatever their
// name: decompressed once into a cache file, which is then read like a
// plain log.
//
// The cache is the folder kxlog under $XDG_CACHE_HOME (~/.cache without
// it). A cache file is named after the compressed file's path, size and
// modification time, so that a changed file is decompressed again; it is
// written under a name of its own and moved into place once complete, so
// that a cut or damaged stream, or a cancelled load, leaves nothing behind.
// Past kLogCacheLimit bytes the files used longest ago are removed, and so
// are part files nothing has written to for an hour (left by a process that
// ended before its copy was complete).
#pragma once

#include "platform/MappedFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

enum class TCompression { None, Gzip, Zstd };

// What the first bytes of a file tell (at least 4 of them are needed).
TCompression CompressionOf(const unsigned char* head, std::int64_t size);

// The most bytes the cache keeps: 4 GiB.
inline constexpr std::int64_t kLogCacheLimit = std::int64_t{4} << 30;
// Decompression stops when less than this would stay free in the cache's
// file system (a stream that decompresses to more than the disk holds, by
// damage or by design, must not fill it): 256 MiB.
inline constexpr std::int64_t kCacheKeepFree = std::int64_t{256} << 20;

// The cache folder ($XDG_CACHE_HOME/kxlog, else $HOME/.cache/kxlog); empty
// without either.
std::string LogCacheFolder();

// The decompression of one file into the cache, on a thread of its own
// that runs ahead of the reader: the reader waits for the bytes it needs.
class TDecompression {
public:
    // Starts decompressing path unless the cache holds it already. Throws
    // Exception when there is no cache folder or the part file cannot be
    // made.
    TDecompression(const std::u16string& path, TCompression kind);
    // Stops the thread and removes the part file unless it was kept.
    ~TDecompression();
    TDecompression(const TDecompression&) = delete;
    TDecompression& operator=(const TDecompression&) = delete;

    // The file the decompressed bytes are written to (the cache file itself
    // when it was there already).
    const std::string& OutputPath() const { return mOutput; }
    // The compressed file as it was opened: a later stamp that differs
    // tells that it changed since.
    const TFileStamp& Source() const { return mSource; }
    bool WasCached() const { return mCached; }

    // Waits until more than have bytes are written or the stream ended, and
    // returns the bytes written so far.
    std::int64_t WaitBeyond(std::int64_t have);
    // Whether the stream ended (fully, cut or damaged), and how.
    bool Ended();
    bool Damaged();
    // Why the copy could not be written (no room left in the cache's file
    // system, a write that failed); empty when nothing went wrong there. The
    // stream then ended early, and the load should fail with this message.
    std::string Failure();
    // The compressed bytes read so far, and their total.
    std::int64_t CompressedRead() const { return mRead.load(std::memory_order_relaxed); }
    std::int64_t CompressedSize() const { return mCompressedSize; }
    // Stops the thread at its next block.
    void Cancel() { mStop.store(true, std::memory_order_relaxed); }

    // After a complete stream: moves the part file into its place in the
    // cache and removes the oldest files past the cache's limit.
    void Keep();

private:
    void Run(int in, int out, TCompression kind);
    void Publish(std::int64_t written, bool ended, bool damaged, const std::string& failure = {});

    TFileStamp mSource;
    std::string mFinal;  // the cache file's path
    std::string mOutput; // where the bytes are written
    bool mCached = false;
    bool mKept = false;
    std::int64_t mCompressedSize = 0;
    std::atomic<std::int64_t> mRead{0};
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::int64_t mWritten = 0;
    bool mEnded = false;
    bool mDamaged = false;
    std::string mFailure;
    std::thread mThread;
};

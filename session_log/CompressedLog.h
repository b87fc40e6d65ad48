// Compressed logs (gzip, zstd), known by their first bytes whatever their
// name, and logs that arrive as a stream (standard input, a FIFO, a process
// substitution): written once into a file of the cache, which is then read
// like a plain log.
//
// The cache is the folder kxlog under $XDG_CACHE_HOME (~/.cache without
// it). It is made private (0700); a folder that is not the user's own, that
// others can write to, or that is a symbolic link is not used: the copy is
// then a temporary file that no name reaches (in $TMPDIR, else /tmp), with
// a warning, and so it is when the folder cannot be made or written to.
//
// A cache file is used only for the very file it was made from: its name
// is a hash of the compressed file's real path, device, inode, size, and
// modification and change times. The change time is set by the system on
// every write, rename or change of the times and cannot be set back, so a
// file rewritten in place with the same size and its old modification time
// restored is decompressed again. An entry is opened without following a
// link and used only when it is a regular file of the user's own with one
// link; its time of use is set through the open descriptor. Nothing outside
// the cache folder is written or touched.
//
// A copy is written into a part file, named after the process and a random
// part, held locked (flock) while it is written, and moved into place once
// complete, so that a cut or damaged stream, or a cancelled load, leaves no
// entry behind. A part file that no process holds locked was left by one
// that ended before its copy was complete: the next start of kxlog or the
// viewer removes it, whatever its age (TidyLogCache), and so does any copy
// made meanwhile.
//
// The cap (KXLOG_CACHE_MAX, a size with K, M or G; 4 GiB without it) holds
// for all the cache's files together, the parts being written included: a
// copy counts from its first byte, the files used longest ago make room for
// it, and a copy that would pass the cap by itself, or beside the parts
// other loads are writing, stops with a message naming the cap. A stream
// never stays in the cache (nothing names what it was).
#pragma once

#include "platform/MappedFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

enum class TCompression { None, Gzip, Zstd };

// What the first bytes of a file tell (at least 4 of them are needed).
TCompression CompressionOf(const unsigned char* head, std::int64_t size);

// The cache's cap without KXLOG_CACHE_MAX: 4 GiB; the least it may be set
// to: 1 MiB.
inline constexpr std::int64_t kLogCacheLimit = std::int64_t{4} << 30;
inline constexpr std::int64_t kLogCacheMinimum = std::int64_t{1} << 20;
inline constexpr char kLogCacheCapVariable[] = "KXLOG_CACHE_MAX";
// Decompression stops when less than this would stay free in the copy's
// file system (a stream that decompresses to more than the disk holds, by
// damage or by design, must not fill it): 256 MiB.
inline constexpr std::int64_t kCacheKeepFree = std::int64_t{256} << 20;

// A size as "4G", "512M", "64K" (binary units, either case) or a number of
// bytes; nullopt when text is none of these or too large.
std::optional<std::int64_t> ParseCacheSize(std::string_view text);
// A cap as it is written in messages: "4 GiB", "1.5 GiB", "512 MiB", "64 KiB".
std::string CacheSizeText(std::int64_t bytes);
// The cap in force: cap when it is above 0, else KXLOG_CACHE_MAX, else
// kLogCacheLimit. Throws Exception naming the variable when its value is
// not a size or is below kLogCacheMinimum.
std::int64_t LogCacheCap(std::int64_t cap = 0);

// The cache folder ($XDG_CACHE_HOME/kxlog, else $HOME/.cache/kxlog); empty
// without either.
std::string LogCacheFolder();

// Removes the part files of the cache that no process is writing (left by
// one that was killed), at the start of kxlog and the viewer. A cache folder
// that is missing or not the user's own is left alone.
void TidyLogCache();

// Whether a load whose model takes modelBytes for the first filedBytes of
// the log would still fit, with the rest of the log's expectedBytes read,
// in availableBytes of memory (of which kModelKeepFree stays free).
inline constexpr std::int64_t kModelKeepFree = std::int64_t{256} << 20;
bool ModelWouldFit(std::int64_t modelBytes, std::int64_t filedBytes, std::int64_t expectedBytes,
                   std::int64_t availableBytes);
// The memory the system can still give (MemAvailable); -1 when unknown.
std::int64_t AvailableMemory();

// What is wrong with a compressed stream that ended early (cut) or was
// found damaged at the compressed byte offset: "its compressed stream ends
// early, at compressed byte 4096", "its compressed stream is damaged (found
// at compressed byte 2051)". A gzip stream's damage is found where its
// decoder meets it, at or after the damaged byte (at the latest by the
// check at the member's end); a zstd stream's at the start of the block
// that holds it, or at the frame's checksum when that block decodes to
// other bytes.
std::string StreamEndText(bool cut, std::int64_t offset);
// "the 12 records before it are", "the 1 record before it is", "no record
// before it is", to be followed by what is done with them.
std::string RecordsBeforeText(std::int64_t records);

// How a compressed stream ended.
enum class TStreamEnd {
    Running,  // not yet
    Complete, // whole
    Cut,      // it ends early: the file ends inside the compressed stream
    Damaged,  // bytes that are no valid compressed data, or a check that failed
    Stopped,  // cancelled, or the copy could not be written (see Failure)
};

// The copy of one compressed file or stream into the cache, on a thread of
// its own that runs ahead of the reader: the reader waits for the bytes it
// needs.
class TDecompression {
public:
    // Starts decompressing the compressed file at path unless the cache
    // holds it already. Throws EFOpenError when it cannot be opened, and
    // Exception when KXLOG_CACHE_MAX is not valid or no copy can be made.
    TDecompression(const std::u16string& path, TCompression kind, std::int64_t cap = 0);
    // Starts copying the stream read from fd (which it closes), known as
    // name; the stream's first bytes tell whether it is compressed (then
    // it is decompressed). The copy is never kept in the cache.
    TDecompression(int fd, const std::u16string& name, std::int64_t cap = 0);
    // Stops the thread and removes the part file unless it was kept.
    ~TDecompression();
    TDecompression(const TDecompression&) = delete;
    TDecompression& operator=(const TDecompression&) = delete;

    // The path the copy is read through while this lives: the part file, the
    // cache file once kept, or /proc/self/fd/N (of a temporary file, or of
    // the cache file found there, opened and checked).
    const std::string& OutputPath() const { return mOutput; }
    // The compressed file as it was opened: a later stamp that differs
    // tells that it changed since (nullopt for a stream).
    const std::optional<TFileStamp>& Source() const { return mSource; }
    bool WasCached() const { return mCached; }
    bool IsStream() const { return mStream; }
    // Why the cache folder was not used (the copy being a temporary file),
    // as a sentence without its full stop; empty when it was.
    const std::string& CacheWarning() const { return mCacheWarning; }

    // Waits until more than have bytes are written or the stream ended, and
    // returns the bytes written so far.
    std::int64_t WaitBeyond(std::int64_t have);
    // Whether the stream ended (fully, cut or damaged), and how.
    bool Ended();
    bool Damaged(); // ended and not Complete
    TStreamEnd End();
    // Where in the compressed bytes the stream was found cut or damaged.
    std::int64_t EndOffset();
    // Whether the stream was compressed (a stream's first bytes tell).
    bool Compressed();
    // Why the copy could not be written (the cache's cap, no room left in
    // its file system, a write that failed); empty when nothing went wrong
    // there. The stream then ended early, and the load should fail with it.
    std::string Failure();
    // The compressed bytes read so far, and their total (of a stream: the
    // bytes read so far).
    std::int64_t CompressedRead() const { return mRead.load(std::memory_order_relaxed); }
    std::int64_t CompressedSize() const;
    // Stops the thread at its next block.
    void Cancel() { mStop.store(true, std::memory_order_relaxed); }

    // After a complete stream: moves the part file into its place in the
    // cache and removes the files used longest ago past the cap.
    void Keep();

private:
    void OpenOutput(const std::string& name);
    void Run(int in, int out, TCompression kind);
    void Publish(std::int64_t written, TStreamEnd end, std::int64_t endOffset, const std::string& failure = {});

    std::string mName; // the file's or stream's name, for messages
    std::optional<TFileStamp> mSource;
    std::int64_t mCap = 0;
    bool mStream = false;
    int mFolder = -1;         // the cache folder, open; -1: not used
    std::string mFolderPath;  // its path
    std::string mFinalName;   // the entry's name in it
    std::string mPartName;    // the part file's name in it
    std::string mOutput;      // where the bytes are read from
    int mOutputFd = -1;       // the copy, open while it is written
    std::string mCacheWarning;
    bool mCached = false;
    bool mKept = false;
    std::int64_t mCompressedSize = 0;
    std::atomic<std::int64_t> mRead{0};
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::int64_t mWritten = 0;
    TStreamEnd mEnd = TStreamEnd::Running;
    std::int64_t mEndOffset = 0;
    bool mCompressed = true;
    std::string mFailure;
    std::thread mThread;
};

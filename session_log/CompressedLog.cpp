#include "session_log/CompressedLog.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kInBlock = 256 << 10;
constexpr std::size_t kOutBlock = 1 << 20;

// FNV-1a over the bytes of text.
std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool MakeFolder(const std::string& path) {
    std::string part;
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = path.find('/', at + 1);
        part = path.substr(0, next);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        at = next;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A part file nothing has written to for this long was left by a process
// that ended before its copy was complete.
constexpr std::int64_t kAbandonedPartSeconds = 3600;

// Removes the cache's files used longest ago (by modification time, which
// a use renews) until the rest take at most limit bytes; keep stays. Part
// files left behind are removed too.
void TrimCache(const std::string& folder, const std::string& keep, std::int64_t limit) {
    struct TEntry {
        std::string Path;
        std::int64_t Size;
        std::int64_t Time;
    };
    std::vector<TEntry> entries;
    std::int64_t total = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.find(".log.part") != std::string::npos) {
                const std::string path = folder + "/" + name;
                struct stat st {};
                if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    now - static_cast<std::int64_t>(st.st_mtim.tv_sec) > kAbandonedPartSeconds)
                    ::unlink(path.c_str());
                continue;
            }
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".log") != 0)
                continue;
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            entries.push_back({path, static_cast<std::int64_t>(st.st_size),
                               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
            total += static_cast<std::int64_t>(st.st_size);
        }
        ::closedir(dir);
    }
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Time < b.Time; });
    for (const TEntry& e : entries) {
        if (total <= limit)
            break;
        if (e.Path == keep)
            continue;
        if (::unlink(e.Path.c_str()) == 0)
            total -= e.Size;
    }
}

} // namespace

TCompression CompressionOf(const unsigned char* head, std::int64_t size) {
    if (size >= 4 && head[0] == 0x1F && head[1] == 0x8B)
        return TCompression::Gzip;
    if (size >= 4 && head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD)
        return TCompression::Zstd;
    return TCompression::None;
}

std::string LogCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/kxlog";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/kxlog";
    return {};
}

TDecompression::TDecompression(const std::u16string& path, TCompression kind) {
    const std::string source = Utf16ToUtf8(path);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw EFOpenError(u"Cannot open file \"" + path + u"\". " + Utf8ToUtf16(std::strerror(errno)));
    struct stat st {};
    ::fstat(in, &st);
    mCompressedSize = static_cast<std::int64_t>(st.st_size);
    mSource = TFileStamp::OfOpen(in).value_or(TFileStamp{});

    const std::string folder = LogCacheFolder();
    if (folder.empty() || !MakeFolder(folder)) {
        ::close(in);
        throw Exception("A compressed log is decompressed into a cache folder, and there is none: "
                        "set XDG_CACHE_HOME or HOME");
    }
    // Keyed by the file's full path, size and modification time.
    char* real = ::realpath(source.c_str(), nullptr);
    std::string key = real != nullptr ? real : source;
    std::free(real);
    key += '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec);
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.log", static_cast<unsigned long long>(Fnv1a(key)));
    mFinal = folder + "/" + name;

    struct stat cached {};
    if (::stat(mFinal.c_str(), &cached) == 0 && S_ISREG(cached.st_mode)) {
        ::close(in);
        ::utimensat(AT_FDCWD, mFinal.c_str(), nullptr, 0); // used now: the last to go
        mOutput = mFinal;
        mCached = mEnded = mKept = true;
        mWritten = static_cast<std::int64_t>(cached.st_size);
        mRead.store(mCompressedSize);
        return;
    }
    mOutput = mFinal + ".part" + std::to_string(::getpid()) + "-" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this));
    const int out = ::open(mOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        throw Exception(Utf8ToUtf16("Cannot write the decompressed log into the cache \"" + mOutput +
                                    "\": " + std::strerror(err)));
    }
    mThread = std::thread([this, in, out, kind] { Run(in, out, kind); });
}

TDecompression::~TDecompression() {
    mStop.store(true, std::memory_order_relaxed);
    if (mThread.joinable())
        mThread.join();
    if (!mKept)
        ::unlink(mOutput.c_str());
}

void TDecompression::Publish(std::int64_t written, bool ended, bool damaged, const std::string& failure) {
    {
        std::lock_guard lock(mMutex);
        mWritten = written;
        mEnded = ended;
        mDamaged = damaged;
        if (!failure.empty())
            mFailure = failure;
    }
    mChanged.notify_all();
}

void TDecompression::Run(int in, int out, TCompression kind) {
    std::vector<unsigned char> input(kInBlock);
    std::vector<unsigned char> output(kOutBlock);
    std::int64_t written = 0;
    std::int64_t read = 0;
    bool damaged = false;
    bool complete = false;
    // Reads the next block of the compressed file; 0 at its end.
    auto fill = [&]() -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(in, input.data(), input.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                read += n;
                mRead.store(read, std::memory_order_relaxed);
            }
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    };
    std::string failure;
    // The room left is looked at every 64 MiB written.
    constexpr std::int64_t kRoomCheckEvery = std::int64_t{64} << 20;
    std::int64_t nextRoomCheck = 0;
    auto put = [&](std::size_t n) {
        if (n == 0)
            return true;
        if (written >= nextRoomCheck) {
            struct statvfs fs {};
            if (::fstatvfs(out, &fs) == 0 &&
                static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize) <
                    kCacheKeepFree + kRoomCheckEvery) {
                failure = "The cache folder's disk has no room left for the decompressed log (" +
                          std::to_string(written >> 20) + " MB written to \"" + mOutput +
                          "\"; less than " + std::to_string((kCacheKeepFree + kRoomCheckEvery) >> 20) +
                          " MB would stay free)";
                return false;
            }
            nextRoomCheck = written + kRoomCheckEvery;
        }
        if (!WriteAll(out, output.data(), n)) {
            failure = "Cannot write the decompressed log into the cache \"" + mOutput + "\": " +
                      std::strerror(errno);
            return false;
        }
        written += static_cast<std::int64_t>(n);
        Publish(written, false, false);
        return true;
    };

    if (kind == TCompression::Gzip) {
        z_stream z{};
        // 15 + 32: a gzip or zlib header, told apart by zlib.
        if (inflateInit2(&z, 15 + 32) != Z_OK) {
            damaged = true;
        } else {
            bool inStream = false;
            for (;;) {
                if (mStop.load(std::memory_order_relaxed))
                    break;
                if (z.avail_in == 0) {
                    z.avail_in = static_cast<uInt>(fill());
                    z.next_in = input.data();
                    if (z.avail_in == 0) {
                        // The end of the file: whole if no member was left open.
                        complete = !inStream;
                        damaged = inStream;
                        break;
                    }
                }
                z.next_out = output.data();
                z.avail_out = static_cast<uInt>(output.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                inStream = true;
                if (!put(output.size() - z.avail_out)) {
                    damaged = true;
                    break;
                }
                if (rc == Z_STREAM_END) {
                    // Another member may follow (gzip files may be concatenated).
                    inStream = false;
                    inflateReset(&z);
                    continue;
                }
                if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    damaged = true;
                    break;
                }
            }
            inflateEnd(&z);
        }
    } else {
        ZSTD_DStream* d = ZSTD_createDStream();
        if (d == nullptr) {
            damaged = true;
        } else {
            ZSTD_initDStream(d);
            ZSTD_inBuffer zin{input.data(), 0, 0};
            std::size_t last = 0; // 0: at a frame's end
            for (;;) {
                if (mStop.load(std::memory_order_relaxed))
                    break;
                if (zin.pos == zin.size) {
                    zin.size = fill();
                    zin.pos = 0;
                    if (zin.size == 0) {
                        complete = last == 0;
                        damaged = last != 0;
                        break;
                    }
                }
                ZSTD_outBuffer zout{output.data(), output.size(), 0};
                last = ZSTD_decompressStream(d, &zout, &zin);
                if (ZSTD_isError(last)) {
                    damaged = true;
                    break;
                }
                if (!put(zout.pos)) {
                    damaged = true;
                    break;
                }
            }
            ZSTD_freeDStream(d);
        }
    }
    ::close(in);
    ::close(out);
    Publish(written, true, damaged || !complete, failure);
}

std::int64_t TDecompression::WaitBeyond(std::int64_t have) {
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [&] { return mWritten > have || mEnded; });
    return mWritten;
}

bool TDecompression::Ended() {
    std::lock_guard lock(mMutex);
    return mEnded;
}

bool TDecompression::Damaged() {
    std::lock_guard lock(mMutex);
    return mDamaged;
}

std::string TDecompression::Failure() {
    std::lock_guard lock(mMutex);
    return mFailure;
}

void TDecompression::Keep() {
    if (mKept || mStop.load(std::memory_order_relaxed))
        return;
    if (!Ended() || Damaged() || !Failure().empty())
        return;
    if (::rename(mOutput.c_str(), mFinal.c_str()) != 0)
        return; // left to be removed: the next load decompresses again
    mOutput = mFinal;
    mKept = true;
    const std::string folder = mFinal.substr(0, mFinal.rfind('/'));
    TrimCache(folder, mFinal, kLogCacheLimit);
}

/*
 * Turns a compressed log or a stream into a plain file that can be read while it is still growing.
 * A constructor picks the output: a finished copy already in the cache folder, a new part file
 * there, or a nameless temporary file when the folder cannot be used. A worker thread in Run then
 * decodes or copies block by block, and after a block is written Publish passes the new length,
 * under the mutex, to readers blocked in WaitBeyond. Keep, called once the stream has ended
 * complete, renames the part file to its cache name; without it the destructor removes the part
 * file. Cache entries are named by a hash of the source file's identity, and TrimCache drops the
 * least recently used ones to stay within the cap.
 */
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
#include <fstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Also the room for zstd input: a zstd block is at most 128 KiB plus a few header bytes, so the
// next piece the decoder asks for fits whole.
constexpr std::size_t kInBlock = 256 << 10;
constexpr std::size_t kOutBlock = 1 << 20;

// FNV-1a over the bytes of text.
std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        // Without the cast a byte above 0x7F would be sign-extended where char is signed, and
        // would flip the upper bits of the hash as well.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Makes the folders above path that are missing (private, as the cache
// itself); those that exist stay as they are.
void MakeParents(const std::string& path) {
    // The search starts at 1 to pass over the root's slash, and the last component is not made
    // because no slash follows it. For /a/b/c this makes /a and /a/b. Results are ignored here: a
    // parent that could not be made shows when the caller makes the folder itself.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
}

// Repeats until n bytes are written, since one write may take fewer and a signal may interrupt it.
// After a failed write errno is left as it was, for the caller's message.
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

// The length is compared first, so that the subtraction cannot wrap around for a text shorter than
// end.
bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Must match the names OpenOutput builds: an output name ending in .log followed by ".part-", the
// process id and a random part. TrimCache tells unfinished copies from entries by it.
constexpr std::string_view kPartMark = ".log.part";

// The cache folder open, when it may be used; otherwise -1 and why not in
// problem. create: the folder is made when it is missing.
int OpenCacheFolder(const std::string& folder, bool create, std::string& problem) {
    if (folder.empty()) {
        problem = "there is no cache folder (neither XDG_CACHE_HOME nor HOME is set)";
        return -1;
    }
    if (create) {
        MakeParents(folder);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "the cache folder \"" + folder + "\" cannot be made (" + std::strerror(errno) + ")";
            return -1;
        }
    }
    // The checks below and the later work on files go through this descriptor, so the folder
    // examined is the folder used even if its path is changed meanwhile. O_NOFOLLOW covers the
    // last component of the path; links above it are followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may allocate and change errno.
        const int err = errno;
        problem = "the cache folder \"" + folder + "\" is not used (" +
                  (err == ELOOP || err == ENOTDIR ? std::string("it is a symbolic link or not a folder")
                                                  : std::string(std::strerror(err))) +
                  ")";
        return -1;
    }
    struct stat st {};
    const char* why = nullptr;
    // A folder with mode 0755 passes; one with 0775 is turned down for its group write bit. The
    // cache serves what it finds by name, so nobody else may be able to place files there.
    if (::fstat(fd, &st) != 0)
        why = "it cannot be examined";
    else if (st.st_uid != ::geteuid())
        why = "it is not the user's own";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = "others can write to it";
    if (why != nullptr) {
        ::close(fd);
        problem = "the cache folder \"" + folder + "\" is not used (" + why + ")";
        return -1;
    }
    return fd;
}

// A regular file of the user's own with one link: what the cache may use
// or remove.
bool IsOwnFile(const struct stat& st) {
    // A second link would mean the same contents are reachable under another name, so that
    // removing this one would free no space.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Goes through the cache folder: removes the part files that no process
// holds locked (left by one that ended before its copy was complete), then
// the entries used longest ago (by modification time, which a use renews)
// until the cache takes at most limit bytes; keep stays, and the part file
// ownPart is neither removed nor counted. Returns the bytes the cache takes
// afterwards (the part files still being written by others included). Links
// and files that are not the user's own are neither counted nor touched.
std::int64_t TrimCache(int folder, const std::string& keep, const std::string& ownPart, std::int64_t limit) {
    struct TEntry {
        std::string Name;
        std::int64_t Size;
        std::int64_t Time;
    };
    std::vector<TEntry> entries;
    std::int64_t total = 0;
    // A descriptor of its own, because fdopendir takes it over and closedir closes it; the
    // caller's folder has to stay open.
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0)
            ::close(listFd);
        return 0;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.find(kPartMark) != std::string::npos) {
            // The caller adds its own copy's length itself, so counting it here would count it
            // twice. The lock would not reveal it as its own either: a second open of the file
            // conflicts with flock even within one process.
            if (name == ownPart)
                continue;
            // O_NONBLOCK keeps the open from hanging on a FIFO that happens to bear such a name;
            // IsOwnFile then turns it down.
            const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && IsOwnFile(st)) {
                // The kernel drops a flock when the last descriptor of that open file is closed,
                // also when a process dies, so getting the lock shows that the writer has ended.
                // The close below gives it up again.
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    ::unlinkat(folder, name.c_str(), 0); // its writer is gone
                else
                    total += static_cast<std::int64_t>(st.st_size);
            }
            ::close(fd);
            continue;
        }
        if (!EndsWith(name, ".log"))
            continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnFile(st))
            continue;
        entries.push_back({name, static_cast<std::int64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
        total += static_cast<std::int64_t>(st.st_size);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Time < b.Time; });
    // Oldest first, until the total fits. With sizes 3, 2 and 4 from old to new and a limit of 5,
    // the total goes from 9 to 6 to 4 and the newest stays. A negative limit removes every entry
    // it can except keep; INT64_MAX removes none.
    for (const TEntry& e : entries) {
        if (total <= limit)
            break;
        if (e.Name == keep)
            continue;
        // The total falls only when the removal worked, so the returned value still includes an
        // entry that could not be deleted.
        if (::unlinkat(folder, e.Name.c_str(), 0) == 0)
            total -= e.Size;
    }
    return total;
}

std::string RandomPart() {
    std::uint64_t value = 0;
    // GRND_NONBLOCK makes the call fail rather than wait when the system has no randomness yet.
    // The clock and process id then do: the value has to make a name unlikely to collide, and
    // creating the file fails if the name exists.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;
        value = (static_cast<std::uint64_t>(now.tv_nsec) * kGolden) ^ static_cast<std::uint64_t>(::getpid());
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The shortest way to write bytes as a value of KXLOG_CACHE_MAX.
std::string CacheSizeArgument(std::int64_t bytes) {
    static constexpr struct {
        int Shift;
        char Unit;
    } kUnits[] = {{30, 'G'}, {20, 'M'}, {10, 'K'}};
    // Largest unit first, taking the first that divides without remainder: 3 GiB gives "3G", while
    // 1.5 GiB is no whole number of G and gives "1536M".
    for (const auto& u : kUnits)
        if (bytes % (std::int64_t{1} << u.Shift) == 0)
            return std::to_string(bytes >> u.Shift) + u.Unit;
    return std::to_string(bytes);
}

// Opening this path reaches the open file even when no name in any folder leads to it. It holds
// only inside this process and while fd stays open.
std::string ProcFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A file no name reaches, in $TMPDIR (else /tmp), for a copy the cache
// cannot hold; -1 when none can be made (errno tells why).
int MakeTemporaryFile() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over, since it would depend on the current directory.
    const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Not every file system supports O_TMPFILE. Here the file briefly has a name, which is removed
    // at once; the descriptor keeps the contents alive until it is closed.
    std::string pattern = folder + "/kxlog-" + std::to_string(::getpid()) + "-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

} // namespace

// A file shorter than four bytes counts as uncompressed whatever it holds, and head is not read
// then. Gzip is told by its first two bytes, zstd by all four.
TCompression CompressionOf(const unsigned char* head, std::int64_t size) {
    if (size >= 4 && head[0] == 0x1F && head[1] == 0x8B)
        return TCompression::Gzip;
    if (size >= 4 && head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD)
        return TCompression::Zstd;
    return TCompression::None;
}

std::optional<std::int64_t> ParseCacheSize(std::string_view text) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            break;
        }
        if (shift != 0)
            text.remove_suffix(1);
    }
    // A unit with no number, such as "G", is empty by now and refused. Twelve digits at most keep
    // the sum below from overflowing.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Keeps the result below half of INT64_MAX, which leaves room for the doubled cap suggested in
    // Run's message. With G the largest number accepted is 4294967295.
    if (value > (INT64_MAX >> 1 >> shift))
        return std::nullopt;
    return value << shift;
}

std::string CacheSizeText(std::int64_t bytes) {
    static constexpr struct {
        int Shift;
        const char* Unit;
    } kUnits[] = {{30, "GiB"}, {20, "MiB"}, {10, "KiB"}};
    for (const auto& u : kUnits) {
        const std::int64_t unit = std::int64_t{1} << u.Shift;
        if (bytes >= unit) {
            // Tenths of the unit, rounded to the nearest: 1536 MiB gives 15 and is shown as "1.5
            // GiB", 4 GiB gives 40 and is shown without a fraction. The unit is chosen before
            // rounding, so one byte less than 1 MiB reads "1024 KiB".
            const std::int64_t tenths = (bytes * 10 + unit / 2) / unit;
            std::string text = std::to_string(tenths / 10);
            if (tenths % 10 != 0)
                text += "." + std::to_string(tenths % 10);
            return text + " " + u.Unit;
        }
    }
    return std::to_string(bytes) + " bytes";
}

// A positive argument wins over the environment and is not held to the minimum. An unset or empty
// variable means the default; one that cannot be read or is too small throws, so that a mistyped
// limit is not silently replaced.
std::int64_t LogCacheCap(std::int64_t cap) {
    if (cap > 0)
        return cap;
    const char* value = std::getenv(kLogCacheCapVariable);
    if (value == nullptr || value[0] == '\0')
        return kLogCacheLimit;
    const std::optional<std::int64_t> size = ParseCacheSize(value);
    if (!size)
        throw Exception(Utf8ToUtf16(std::string(kLogCacheCapVariable) + " is \"" + value +
                                    "\", which is not a size (a number with K, M or G, such as 4G)"));
    if (*size < kLogCacheMinimum)
        throw Exception(Utf8ToUtf16(std::string(kLogCacheCapVariable) + " is " + value +
                                    ", below the least the cache may take, " + CacheSizeText(kLogCacheMinimum)));
    return *size;
}

std::string LogCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Only absolute paths count. With neither variable usable the result is empty, which
    // OpenCacheFolder reports as having no cache folder.
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/kxlog";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/kxlog";
    return {};
}

void TidyLogCache() {
    std::string problem;
    const int folder = OpenCacheFolder(LogCacheFolder(), false, problem);
    if (folder < 0)
        return;
    // With no limit to enforce, this removes abandoned part files and leaves finished entries
    // alone. The folder is not created for it.
    TrimCache(folder, {}, {}, INT64_MAX);
    ::close(folder);
}

std::string StreamEndText(bool cut, std::int64_t offset) {
    return cut ? "its compressed stream ends early, at compressed byte " + std::to_string(offset)
               : "its compressed stream is damaged (found at compressed byte " + std::to_string(offset) + ")";
}

std::string RecordsBeforeText(std::int64_t records) {
    if (records == 0)
        return "no record before it is";
    if (records == 1)
        return "the 1 record before it is";
    return "the " + std::to_string(records) + " records before it are";
}

bool ModelWouldFit(std::int64_t modelBytes, std::int64_t filedBytes, std::int64_t expectedBytes,
                   std::int64_t availableBytes) {
    // Where no estimate can be made (AvailableMemory gave -1, or nothing is filed yet) or nothing
    // is left to file, the answer is yes, so that loading is not held back on a guess.
    if (availableBytes < 0 || filedBytes <= 0 || expectedBytes <= filedBytes)
        return true;
    // The rest of the log is expected to take as much memory per byte as
    // what was filed of it.
    const double perByte = static_cast<double>(modelBytes) / static_cast<double>(filedBytes);
    // For example, 200 MB of model for 100 MB filed is 2 bytes per byte; with 400 MB expected, the
    // remaining 300 MB need 600 MB more, and kModelKeepFree has to stay free on top.
    const double more = perByte * static_cast<double>(expectedBytes - filedBytes);
    return more + static_cast<double>(kModelKeepFree) <= static_cast<double>(availableBytes);
}

std::int64_t AvailableMemory() {
    std::ifstream info("/proc/meminfo");
    std::string key;
    std::int64_t kib = 0;
    std::string unit;
    // The key is read up to white space, so it includes the colon. The getline takes the rest of
    // the line with its unit, which leaves the next read at a new key. A line that does not parse
    // ends the loop and gives -1.
    while (info >> key >> kib) {
        std::getline(info, unit);
        if (key == "MemAvailable:")
            return kib * 1024;
    }
    return -1;
}

// Either serves a finished copy from the cache, with no thread at all, or opens an output and
// starts Run on it. Both ways leave mOutput readable by the time the constructor returns.
TDecompression::TDecompression(const std::u16string& path, TCompression kind, std::int64_t cap)
    : mName(Utf16ToUtf8(path)) {
    // Comes before any file is opened, because it may throw and the destructor does not run for an
    // object whose constructor threw.
    mCap = LogCacheCap(cap);
    const std::string source = Utf16ToUtf8(path);
    // Non-blocking so that opening a FIFO does not wait for a writer; the flag is taken off again
    // before the thread reads.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        throw EFOpenError(u"Cannot open file \"" + path + u"\". " + Utf8ToUtf16(std::strerror(errno)));
    struct stat st {};
    ::fstat(in, &st);
    mCompressedSize = static_cast<std::int64_t>(st.st_size);
    mSource = TFileStamp::OfOpen(in);

    // Known by what the file is, not by its name alone: its real path,
    // device, inode, size, and modification and change times.
    char* real = ::realpath(source.c_str(), nullptr);
    std::string key = real != nullptr ? real : source;
    std::free(real);
    // A file that is changed or replaced gets another key and so another name. Its former copy is
    // then no longer looked up and goes when TrimCache needs the room.
    key += '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + '\n' + std::to_string(st.st_size) +
           '\n' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + '\n' +
           std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec);
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.log", static_cast<unsigned long long>(Fnv1a(key)));

    mFolderPath = LogCacheFolder();
    mFolder = OpenCacheFolder(mFolderPath, true, mCacheWarning);
    if (mFolder >= 0) {
        mFinalName = name;
        const int cached = ::openat(mFolder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat cst {};
        // The name alone is not enough: what was opened must be a regular file, the user's own,
        // with a single link.
        if (cached >= 0 && ::fstat(cached, &cst) == 0 && IsOwnFile(cst)) {
            ::futimens(cached, nullptr); // used now: the last to go
            ::close(in);
            // Read through the descriptor that was checked, not the name.
            mOutputFd = cached;
            mOutput = ProcFdPath(cached);
            // Marked as kept, so that the destructor leaves the cached file in place and Keep has
            // nothing to do. With the end already Complete, WaitBeyond returns at once although no
            // thread publishes anything.
            mCached = mKept = true;
            mEnd = TStreamEnd::Complete;
            mWritten = static_cast<std::int64_t>(cst.st_size);
            mRead.store(mCompressedSize);
            return;
        }
        if (cached >= 0)
            ::close(cached); // not one of ours: never served, replaced once a copy is complete
    }
    try {
        OpenOutput(name);
    } catch (...) {
        ::close(in);
        throw;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    // Started last, when the members Run uses are set. Run owns the input descriptor from here and
    // closes it when done.
    mThread = std::thread([this, in, kind] { Run(in, mOutputFd, kind); });
}

// Takes over fd, closing it even when it throws. A stream has no identity to look up in the cache,
// so mFinalName stays empty and its copy is never kept. The kind given to Run is a placeholder,
// decided there from the first bytes.
TDecompression::TDecompression(int fd, const std::u16string& name, std::int64_t cap)
    : mName(Utf16ToUtf8(name)), mStream(true) {
    try {
        mCap = LogCacheCap(cap);
        mFolderPath = LogCacheFolder();
        mFolder = OpenCacheFolder(mFolderPath, true, mCacheWarning);
        OpenOutput("stream-" + std::to_string(::getpid()) + ".log");
    } catch (...) {
        ::close(fd);
        throw;
    }
    mThread = std::thread([this, fd] { Run(fd, mOutputFd, TCompression::None); });
}

// Tries a part file in the cache folder first and falls back to a nameless temporary file. Sets
// mOutputFd for writing and mOutput as the path readers open; throws only when neither can be had.
void TDecompression::OpenOutput(const std::string& name) {
    if (mFolder >= 0) {
        // A part file already locked when its name appears, so that no tidy
        // of another process takes it for one left behind.
        mPartName = name + ".part-" + std::to_string(::getpid()) + "-" + RandomPart();
        int fd = ::openat(mFolder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            // Gives the nameless, already locked file its name. AT_SYMLINK_FOLLOW is needed
            // because the /proc path is a link to the open file.
            if (::linkat(AT_FDCWD, ProcFdPath(fd).c_str(), mFolder, mPartName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            // For file systems without O_TMPFILE, or when the link failed. O_EXCL refuses a name
            // that already exists instead of writing into that file.
            fd = ::openat(mFolder, mPartName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::flock(fd, LOCK_EX);
        }
        if (fd >= 0) {
            mOutputFd = fd;
            mOutput = mFolderPath + "/" + mPartName;
            return;
        }
        mCacheWarning = "the cache folder \"" + mFolderPath + "\" cannot be written to (" + std::strerror(errno) + ")";
        ::close(mFolder);
        // From here on the object has no cache: put skips the trimming, Keep returns early and the
        // destructor finds no part file to remove.
        mFolder = -1;
        mPartName.clear();
    }
    mFinalName.clear();
    const int fd = MakeTemporaryFile();
    if (fd < 0)
        throw Exception(Utf8ToUtf16("There is no file to copy the log into: " + mCacheWarning +
                                    ", and no temporary file can be made (" + std::strerror(errno) + ")"));
    mOutputFd = fd;
    // The temporary file has no name, so readers get to it through the descriptor, which stays
    // open until the destructor.
    mOutput = ProcFdPath(fd);
}

TDecompression::~TDecompression() {
    // The thread has to be stopped and joined before anything is removed or closed, as Run still
    // writes to mOutputFd and trims through mFolder.
    mStop.store(true, std::memory_order_relaxed);
    if (mThread.joinable())
        mThread.join();
    // A copy that was not kept goes, whether it was complete or not. Closing the output below also
    // gives up its lock.
    if (!mKept && mFolder >= 0 && !mPartName.empty())
        ::unlinkat(mFolder, mPartName.c_str(), 0);
    if (mOutputFd >= 0)
        ::close(mOutputFd);
    if (mFolder >= 0)
        ::close(mFolder);
}

void TDecompression::Publish(std::int64_t written, TStreamEnd end, std::int64_t endOffset,
                             const std::string& failure) {
    {
        // Length and end change together under the lock, so a waiter cannot see the end without
        // the final length.
        std::lock_guard lock(mMutex);
        mWritten = written;
        mEnd = end;
        mEndOffset = endOffset;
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
    // Stays so unless a loop below reaches a verdict: this is the result when a stop was asked
    // for, when put failed and when a decoder could not be set up.
    TStreamEnd end = TStreamEnd::Stopped;
    std::int64_t endOffset = 0;
    // Reads the next block of the input into input from at; 0 at its end.
    auto fill = [&](std::size_t at = 0) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(in, input.data() + at, input.size() - at);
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
    const std::string name = "\"" + mName + "\"";
    // How often the room left is looked at, and the cache's other files.
    const std::int64_t checkEvery = std::min<std::int64_t>(std::int64_t{64} << 20, std::max<std::int64_t>(mCap / 16, 1));
    // Zero makes the first block run the checks before anything is written.
    std::int64_t nextCheck = 0;
    auto capFailure = [&](const std::string& beside) {
        return "The copy of " + name + " would take more than the cache's limit of " + CacheSizeText(mCap) + beside +
               "; it stopped at " + CacheSizeText(written) + ". Raise the limit with " + kLogCacheCapVariable +
               " (a size with K, M or G, such as " + kLogCacheCapVariable + "=" + CacheSizeArgument(mCap * 2) +
               ") or in the viewer's settings";
    };
    auto put = [&](const unsigned char* data, std::size_t n) {
        if (n == 0)
            return true;
        const auto size = static_cast<std::int64_t>(n);
        // This copy alone against the cap is tested for each block, as it costs nothing; the
        // folder and the disk are looked at below from time to time.
        if (written + size > mCap) {
            failure = capFailure("");
            return false;
        }
        if (written + size > nextCheck) {
            if (mFolder >= 0) {
                // The files used longest ago make room for this copy's next
                // part; the parts other loads are writing cannot.
                const std::int64_t others = TrimCache(mFolder, {}, mPartName, mCap - written - checkEvery);
                // The total can exceed the limit asked for, because part files locked by other
                // loads stay. The copy fails only if this very block no longer fits beside them.
                if (others + written + size > mCap) {
                    failure = capFailure(" beside the " + CacheSizeText(others) + " other loads are writing there");
                    return false;
                }
            }
            struct statvfs fs {};
            // Asked of the output's own descriptor, so it is the right disk for a temporary file
            // too. The step is added because that much may be written before the next look. If the
            // call fails, the copy goes on without this check.
            if (::fstatvfs(out, &fs) == 0 &&
                static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize) <
                    kCacheKeepFree + checkEvery) {
                failure = "The disk of the copy of " + name + " has no room left (" + CacheSizeText(written) +
                          " written to \"" + mOutput + "\"; less than " + CacheSizeText(kCacheKeepFree + checkEvery) +
                          " would stay free)";
                return false;
            }
            nextCheck = written + checkEvery;
        }
        if (!WriteAll(out, data, n)) {
            failure = "Cannot write the copy of " + name + " to \"" + mOutput + "\": " + std::strerror(errno);
            return false;
        }
        written += size;
        // Published after the write, so that a reader told of a length finds those bytes in the
        // file.
        Publish(written, TStreamEnd::Running, 0);
        return true;
    };

    // A stream tells by its first bytes whether it is compressed.
    std::size_t pending = 0;
    if (mStream) {
        // A pipe may hand over fewer than four bytes at a time, so this reads on until four are
        // there or the input ends. The bytes stay at the front of input, and the branches below
        // start with those pending bytes.
        for (std::size_t n = 1; pending < 4 && n > 0;) {
            n = fill(pending);
            pending += n;
        }
        kind = CompressionOf(input.data(), static_cast<std::int64_t>(pending));
        std::lock_guard lock(mMutex);
        mCompressed = kind != TCompression::None;
    }

    if (kind == TCompression::None) {
        // A stream that is no compressed one: copied as it is.
        for (std::size_t n = pending;;) {
            if (mStop.load(std::memory_order_relaxed))
                break;
            if (n == 0) {
                end = TStreamEnd::Complete;
                break;
            }
            if (!put(input.data(), n))
                break;
            n = fill();
        }
    } else if (kind == TCompression::Gzip) {
        z_stream z{};
        // 15 + 32: a gzip or zlib header, told apart by zlib.
        if (inflateInit2(&z, 15 + 32) == Z_OK) {
            bool inStream = false;
            z.next_in = input.data();
            // For a file nothing is pending, and the loop begins by filling the buffer.
            z.avail_in = static_cast<uInt>(pending);
            for (;;) {
                if (mStop.load(std::memory_order_relaxed))
                    break;
                if (z.avail_in == 0) {
                    z.avail_in = static_cast<uInt>(fill());
                    z.next_in = input.data();
                    if (z.avail_in == 0) {
                        // The end of the file: whole if no member was left open.
                        end = inStream ? TStreamEnd::Cut : TStreamEnd::Complete;
                        endOffset = read;
                        break;
                    }
                }
                z.next_out = output.data();
                z.avail_out = static_cast<uInt>(output.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                inStream = true;
                // Written before the return code is looked at, so that what was decoded ahead of
                // damage still reaches the reader.
                if (!put(output.data(), output.size() - z.avail_out))
                    break;
                if (rc == Z_STREAM_END) {
                    // Another member may follow (gzip files may be concatenated).
                    inStream = false;
                    // Keeps next_in and avail_in, so the next member is decoded from the bytes
                    // already in the buffer.
                    inflateReset(&z);
                    continue;
                }
                // Z_BUF_ERROR only says that this call could make no progress; the next round
                // brings new input or an empty output buffer.
                if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    end = TStreamEnd::Damaged;
                    // Bytes read less those not yet consumed: with 524288 read and 1000 left over,
                    // the damage was found at 523288.
                    endOffset = read - static_cast<std::int64_t>(z.avail_in);
                    break;
                }
            }
            inflateEnd(&z);
        }
    } else {
        if (ZSTD_DStream* d = ZSTD_createDStream()) {
            // The decoder is given the bytes it asks for (its next block
            // whole), so that it keeps none of its own: where it stops is
            // then where the block it could not decode starts.
            std::size_t want = ZSTD_initDStream(d);
            std::size_t filled = pending; // input[at, filled) is not decoded yet
            std::size_t at = 0;
            bool atEnd = false;
            std::size_t last = 0; // 0: at a frame's end
            for (;;) {
                if (mStop.load(std::memory_order_relaxed))
                    break;
                // At a frame's end want is 0, yet one byte is still needed to tell whether another
                // frame follows. The rest moves to the front to make room: with 144 bytes left of
                // 262144 and 5000 wanted, the 144 go to the start and up to 262000 are read behind
                // them.
                if (filled - at < std::max<std::size_t>(want, 1) && !atEnd) {
                    std::memmove(input.data(), input.data() + at, filled - at);
                    filled -= at;
                    at = 0;
                    // A full buffer is not read into, since a read of zero bytes would look like
                    // the end of the input.
                    const std::size_t n = filled < input.size() ? fill(filled) : 0;
                    atEnd = n == 0;
                    filled += n;
                    continue;
                }
                if (filled == at) {
                    // Nothing is left to decode. The input is whole if the decoder stood at a
                    // frame's end, or never began, which makes empty input complete.
                    end = last == 0 ? TStreamEnd::Complete : TStreamEnd::Cut;
                    endOffset = read;
                    break;
                }
                // Offers no more than was asked for, except at a frame's end, where no amount is
                // known and all that is buffered is offered.
                ZSTD_inBuffer zin{input.data() + at, want == 0 ? filled - at : std::min(filled - at, want), 0};
                ZSTD_outBuffer zout{output.data(), output.size(), 0};
                // The result is an error, 0 at the end of a frame, or the number of input bytes
                // the decoder would like next, which becomes want.
                last = ZSTD_decompressStream(d, &zout, &zin);
                at += zin.pos;
                if (ZSTD_isError(last)) {
                    end = TStreamEnd::Damaged;
                    endOffset = read - static_cast<std::int64_t>(filled - at);
                    break;
                }
                if (!put(output.data(), zout.pos))
                    break;
                // Neither input taken nor output made means that the same call would repeat
                // forever.
                if (zin.pos == 0 && zout.pos == 0 && (atEnd || filled - at >= want)) {
                    // No way on: the bytes it needs are not there.
                    end = atEnd ? TStreamEnd::Cut : TStreamEnd::Damaged;
                    endOffset = read - static_cast<std::int64_t>(filled - at);
                    break;
                }
                want = last;
            }
            ZSTD_freeDStream(d);
        }
    }
    ::close(in);
    if (!failure.empty())
        end = TStreamEnd::Stopped;
    // Reached from every loop above, so waiting readers are always woken with an end other than
    // Running.
    Publish(written, end, endOffset, failure);
}

std::int64_t TDecompression::WaitBeyond(std::int64_t have) {
    std::unique_lock lock(mMutex);
    // The caller passes how many bytes it has already seen. With 1000 seen and 1500 written it
    // returns 1500 at once; a result no greater than have means that the copy has ended and
    // nothing more will come.
    mChanged.wait(lock, [&] { return mWritten > have || mEnd != TStreamEnd::Running; });
    return mWritten;
}

bool TDecompression::Ended() {
    std::lock_guard lock(mMutex);
    return mEnd != TStreamEnd::Running;
}

bool TDecompression::Damaged() {
    std::lock_guard lock(mMutex);
    // True for any end but Complete, so also for a copy that was stopped or ran out of room.
    return mEnd != TStreamEnd::Running && mEnd != TStreamEnd::Complete;
}

TStreamEnd TDecompression::End() {
    std::lock_guard lock(mMutex);
    return mEnd;
}

std::int64_t TDecompression::EndOffset() {
    std::lock_guard lock(mMutex);
    // Zero while the copy runs and when it was stopped; a position in the compressed input once it
    // ended cut or damaged.
    return mEndOffset;
}

bool TDecompression::Compressed() {
    std::lock_guard lock(mMutex);
    return mCompressed;
}

std::string TDecompression::Failure() {
    std::lock_guard lock(mMutex);
    return mFailure;
}

std::int64_t TDecompression::CompressedSize() const {
    // A stream's size is not known beforehand, so this is what was read so far and grows during
    // the copy.
    return mStream ? mRead.load(std::memory_order_relaxed) : mCompressedSize;
}

void TDecompression::Keep() {
    if (mKept || mStop.load(std::memory_order_relaxed) || mStream)
        return;
    // End and Failure each take the mutex themselves, so it must not be held here.
    if (End() != TStreamEnd::Complete || !Failure().empty())
        return;
    if (mFolder < 0 || mFinalName.empty())
        return; // a temporary file: nothing to keep
    // The rename is atomic: another process finds either no finished copy or the whole one. It
    // also replaces a file under that name which the constructor refused to serve.
    if (::renameat(mFolder, mPartName.c_str(), mFolder, mFinalName.c_str()) != 0)
        return; // left to be removed: the next load decompresses again
    mOutput = mFolderPath + "/" + mFinalName;
    // Keeps the destructor from removing a part file. The new entry is exempt from the trimming
    // that follows, even if it takes most of the cap by itself.
    mKept = true;
    TrimCache(mFolder, mFinalName, {}, mCap);
}

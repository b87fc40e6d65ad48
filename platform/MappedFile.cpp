/*
 * Presents a file's bytes as memory: a regular file is mapped read-only, or read into a copy when
 * mapping fails, and other kinds are read once. Touching a mapped page that lies past the file's
 * end raises SIGBUS, so each mapping is entered in gGuards, where the signal handler finds it,
 * puts zero pages in place and sets the owner's flag. Mark records samples of the bytes seen,
 * StillHolds later compares them with the file, and Extend takes in bytes appended since.
 */
#include "platform/MappedFile.h"

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room reserved past the end of a mapping for bytes appended later.
constexpr std::size_t kReserve = std::size_t{1} << 30;

// err is handed in as a value because the calls made here may change errno.
std::u16string OpenError(const std::u16string& fileName, int err) {
    std::u16string msg = u"Cannot open file \"";
    msg += ExpandFileName(fileName);
    msg += u"\". ";
    msg += Utf8ToUtf16(std::strerror(err));
    return msg;
}

// The mappings that a SIGBUS may hit. The signal handler reads this table,
// so it is a fixed array of atomics: no allocation, no lock.
struct TGuard {
    // 0 means the slot is free; ClaimGuard and ReleaseGuard depend on that.
    std::atomic<std::uintptr_t> Begin{0};
    // One past the last guarded address, the reserved room included.
    std::atomic<std::uintptr_t> End{0};
    // The owner's flag, set by the handler; it must outlive the entry.
    std::atomic<std::atomic<bool>*> Damaged{nullptr};
};
std::array<TGuard, 256> gGuards;
struct sigaction gPreviousAction {};
std::uintptr_t gPageSize = 4096;

// Returning from the handler runs the faulting access again, so a return is right only once
// readable pages are in place.
void OnSigbus(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (TGuard& g : gGuards) {
        const std::uintptr_t begin = g.Begin.load(std::memory_order_acquire);
        const std::uintptr_t end = g.End.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= end)
            continue;
        // The file was cut short under the mapping: the rest of it reads as
        // zeros from now on, and the owner learns that its file changed.
        const std::uintptr_t page = at & ~(gPageSize - 1);
        // MAP_FIXED replaces the pages from the faulting one to the end of the mapping, while
        // those before it still show the file. With 4096-byte pages a fault at 0x5123 replaces
        // from 0x5000 on.
        void* r = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (r != MAP_FAILED) {
            if (std::atomic<bool>* flag = g.Damaged.load(std::memory_order_acquire))
                flag->store(true, std::memory_order_release);
            return;
        }
    }
    // Not one of ours: what would have happened without this handler.
    if ((gPreviousAction.sa_flags & SA_SIGINFO) != 0 && gPreviousAction.sa_sigaction != nullptr) {
        // sa_flags tells which of the two handler forms the earlier action holds; calling the
        // other would pass the wrong arguments.
        gPreviousAction.sa_sigaction(sig, info, context);
    } else if (gPreviousAction.sa_handler != SIG_DFL && gPreviousAction.sa_handler != SIG_IGN) {
        gPreviousAction.sa_handler(sig);
    } else {
        ::signal(SIGBUS, SIG_DFL); // the faulting access runs again and ends the process
    }
}

void InstallHandler() {
    static std::once_flag once;
    // Installing twice would save OnSigbus as its own predecessor, and a fault outside the guarded
    // ranges would then call it without end.
    std::call_once(once, [] {
        // Set before the handler goes in, since OnSigbus rounds addresses with it.
        gPageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnSigbus;
        // SA_SIGINFO delivers the faulting address, without which no guard could be matched.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPreviousAction);
    });
}

// Returns the slot taken, or -1 when all 256 are in use. The compare-exchange keeps two threads
// from taking the same slot without a lock.
int ClaimGuard(const void* begin, std::size_t length, std::atomic<bool>* damaged) {
    for (std::size_t i = 0; i < gGuards.size(); ++i) {
        std::uintptr_t expected = 0;
        // Claimed by writing a 1 first, so that the handler never sees a
        // half-written entry as a match.
        if (gGuards[i].Begin.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            gGuards[i].Damaged.store(damaged, std::memory_order_release);
            gGuards[i].End.store(reinterpret_cast<std::uintptr_t>(begin) + length, std::memory_order_release);
            gGuards[i].Begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ReleaseGuard(int slot) {
    if (slot < 0)
        return;
    TGuard& g = gGuards[static_cast<std::size_t>(slot)];
    // With End at 0 no address matches the entry any more. Begin is cleared last, because its 0
    // offers the slot to the next ClaimGuard.
    g.End.store(0, std::memory_order_release);
    g.Damaged.store(nullptr, std::memory_order_release);
    g.Begin.store(0, std::memory_order_release);
}

} // namespace

TMappedFile::TMappedFile(const std::u16string& fileName) : mFileName(fileName) {
    const std::string path = Utf16ToUtf8(fileName);
    mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0)
        throw EFOpenError(OpenError(fileName, errno));
    struct stat st {};
    if (::fstat(mFd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // For a directory fstat succeeded and left no error code, so EISDIR is supplied. The code
        // is picked before close, which may change errno.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(mFd);
        mFd = -1;
        throw EFOpenError(OpenError(fileName, err));
    }
    // Device and inode identify the opened file, so that Probe can tell whether the path still
    // leads to it.
    mDevice = static_cast<std::uint64_t>(st.st_dev);
    mInode = static_cast<std::uint64_t>(st.st_ino);
    try {
        if (S_ISREG(st.st_mode)) {
            mRegular = true;
            Map(static_cast<std::int64_t>(st.st_size));
        } else {
            // A device or pipe: what a seek to its end reports (nothing for
            // most of them), read once.
            const off_t end = ::lseek(mFd, 0, SEEK_END);
            // A pipe cannot seek: lseek gives -1 and the size becomes 0.
            const std::int64_t size = end > 0 ? static_cast<std::int64_t>(end) : 0;
            ::lseek(mFd, 0, SEEK_SET);
            mCopy = std::make_unique<unsigned char[]>(static_cast<std::size_t>(size) + 1);
            std::int64_t got = 0;
            while (got < size) {
                const ssize_t n = ::read(mFd, mCopy.get() + got, static_cast<std::size_t>(size - got));
                if (n <= 0)
                    break;
                got += n;
            }
            mData = mCopy.get();
            // The count really read, which is less than size when a read ended early.
            mSize = got;
        }
    } catch (...) {
        ::close(mFd);
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here.
        throw;
    }
}

TMappedFile::TMappedFile(const std::u16string& name, std::unique_ptr<unsigned char[]> bytes,
                         std::int64_t size)
    : mFileName(name), mSize(size), mCopy(std::move(bytes)) {
    // Taken from mCopy, since the parameter is empty after the move.
    mData = mCopy.get();
}

TMappedFile::~TMappedFile() {
    // Also gives up the guard slot, whose Damaged pointer leads into this object.
    Unmap();
    if (mFd >= 0)
        ::close(mFd);
}

// Returns the count of bytes copied, which may be less than n. From a copy it stops at mSize: 100
// bytes read at offset 90 with n of 20 give 10. For a mapped file it asks the descriptor instead,
// so a file cut short gives a short count rather than a signal.
std::size_t TMappedFile::ReadAt(std::int64_t offset, void* to, std::size_t n) const {
    if (offset < 0)
        return 0;
    if (!Mapped()) {
        if (offset >= mSize)
            return 0;
        const std::size_t have = std::min(n, static_cast<std::size_t>(mSize - offset));
        std::memcpy(to, mData + offset, have);
        return have;
    }
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(mFd, static_cast<unsigned char*>(to) + got, n - got,
                                  static_cast<off_t>(offset) + static_cast<off_t>(got));
        // A signal interrupted the call before anything was read, so it is tried again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Sets mSize and mData together and picks between mapping and copy. It overwrites the earlier
// state without releasing it, so Extend calls Unmap first.
void TMappedFile::Map(std::int64_t size) {
    mSize = size;
    // mmap refuses a length of 0, but the reserve would hide that; an empty file gets neither
    // mapping nor guard, and mData is null.
    if (size == 0) {
        mData = nullptr;
        return;
    }
    InstallHandler();
    // The mapping reaches 1 GB past the file's end. Those addresses raise SIGBUS until the file
    // grows into them, so readers must stay below mSize.
    const std::size_t length = static_cast<std::size_t>(size) + kReserve;
    // Shared, so that bytes appended to the file later appear in the same mapping, which Extend
    // relies on.
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, mFd, 0);
    if (p != MAP_FAILED) {
        // The guard keeps the address of mDamaged, so the object must not change its place while
        // it is mapped.
        mGuardSlot = ClaimGuard(p, length, &mDamaged);
        if (mGuardSlot >= 0) {
            mData = static_cast<const unsigned char*>(p);
            mMapLength = length;
            return;
        }
        ::munmap(p, length);
    }
    // No mapping (or no guard left for one): read the bytes instead.
    mCopy = std::make_unique<unsigned char[]>(static_cast<std::size_t>(size));
    std::int64_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(mFd, mCopy.get() + got, static_cast<std::size_t>(size - got), got);
        if (n <= 0)
            break;
        got += n;
    }
    mData = mCopy.get();
    // May be smaller than the size asked for, if the file shrank or a read failed.
    mSize = got;
}

void TMappedFile::Unmap() {
    // mData may point into a mapping or into mCopy; only a length other than 0 means there is
    // something to unmap.
    if (mMapLength != 0) {
        // Released before munmap: the system may give the same addresses to another mapping, whose
        // faults the handler would then take for ours.
        ReleaseGuard(mGuardSlot);
        mGuardSlot = -1;
        ::munmap(const_cast<unsigned char*>(mData), mMapLength);
        mMapLength = 0;
    }
    mCopy.reset();
    mData = nullptr;
}

namespace {

// The modification time becomes one count of nanoseconds: 5 s and 250 ns give 5,000,000,250.
TFileStamp StampOf(const struct stat& st) {
    return TFileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

} // namespace

// Stamps the file the path leads to now, whereas OfOpen stamps the one held open, even after it
// was renamed or replaced.
std::optional<TFileStamp> TFileStamp::Of(const std::u16string& path) {
    struct stat st {};
    if (::stat(Utf16ToUtf8(path).c_str(), &st) != 0)
        return std::nullopt;
    return StampOf(st);
}

std::optional<TFileStamp> TFileStamp::OfOpen(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return StampOf(st);
}

// Asks the descriptor, so the answer may differ from mSize until Extend is called. Without a
// regular open file it is mSize.
std::int64_t TMappedFile::CurrentSize() const {
    struct stat st {};
    if (mFd < 0 || ::fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode))
        return mSize;
    return static_cast<std::int64_t>(st.st_size);
}

TMappedFile::TState TMappedFile::Probe() const {
    TState state;
    if (mFd < 0) {
        state.Size = mSize;
        return state;
    }
    struct stat st {};
    if (::fstat(mFd, &st) == 0)
        state.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : mSize;
    struct stat now {};
    const std::string path = Utf16ToUtf8(mFileName);
    state.PathExists = ::stat(path.c_str(), &now) == 0;
    // A file replaced under the same name still has PathExists true, but another inode, so
    // SamePath is false.
    state.SamePath = state.PathExists && static_cast<std::uint64_t>(now.st_dev) == mDevice &&
                     static_cast<std::uint64_t>(now.st_ino) == mInode;
    return state;
}

std::u16string TMappedFile::CurrentPath() const {
    if (mFd < 0)
        return {};
    char buffer[4096];
    // Linux keeps this link pointing at the open file's present name, so a rename is followed.
    const std::string link = "/proc/self/fd/" + std::to_string(mFd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    // Something without a path, such as a pipe, reads as "pipe:[...]" and has no leading slash.
    if (n <= 0 || buffer[0] != '/')
        return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel adds this ending once the file's name has been removed, so there is no path left
    // to give.
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return {};
    std::u16string wide;
    return TryAppendUtf8AsUtf16(wide, path) ? wide : std::u16string();
}

// Keeps the first bytes and the last bytes before end, up to kMarkBytes of each. The two never
// overlap: an end one byte past kMarkBytes gives a full head and a tail of 1 byte, and a smaller
// end gives no tail.
void TMappedFile::Mark(std::int64_t end) {
    end = std::clamp<std::int64_t>(end, 0, mSize);
    mMarkEnd = end;
    mHeadLength = static_cast<std::size_t>(std::min<std::int64_t>(end, kMarkBytes));
    mTailLength = static_cast<std::size_t>(std::min<std::int64_t>(end - static_cast<std::int64_t>(mHeadLength),
                                                                   kMarkBytes));
    // Without data mSize is 0, so both lengths are 0 already and nothing needs copying.
    if (mData == nullptr)
        return;
    std::memcpy(mHead, mData, mHeadLength);
    std::memcpy(mTail, mData + end - static_cast<std::int64_t>(mTailLength), mTailLength);
}

// Rereads only the two samples, so the cost does not grow with the file. Before the first Mark, a
// negative mMarkEnd means there is nothing to compare.
bool TMappedFile::StillHolds() const {
    // Devices and pipes were read once: what was read is what they hold.
    if (mFd < 0 || mMarkEnd < 0 || !mRegular)
        return true;
    const auto same = [this](const unsigned char* seen, std::size_t length, std::int64_t at) {
        unsigned char now[kMarkBytes];
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(mFd, now + got, length - got, static_cast<off_t>(at) + static_cast<off_t>(got));
            // The file now ends before the marked bytes do, or cannot be read, and counts as
            // changed.
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return std::memcmp(now, seen, length) == 0;
    };
    return same(mHead, mHeadLength, 0) &&
           same(mTail, mTailLength, mMarkEnd - static_cast<std::int64_t>(mTailLength));
}

void TMappedFile::Extend(std::int64_t newSize) {
    // Growth only: a smaller or equal size leaves everything as it was.
    if (newSize <= mSize || mFd < 0)
        return;
    if (mMapLength != 0 && static_cast<std::size_t>(newSize) <= mMapLength) {
        mSize = newSize; // the reserved part of the mapping covers it
        return;
    }
    // The mapping is too short, or there is only a copy or an empty file. mData may move, so
    // pointers taken from it earlier must not be used afterwards.
    Unmap();
    Map(newSize);
}

/*
 * Implements byte streams behind one interface: shared helpers built on the virtual Read, Write,
 * Seek and Size, then a file stream and a memory stream, and the path expansion used in error
 * messages. The file stream has one buffer that holds either bytes read ahead or bytes waiting to
 * be written, never both, so each switch of direction first flushes or drops what is there. It
 * passes explicit offsets to the system, so its position lives only in its own fields. Pending
 * bytes reach the file on Flush, which Seek, Size, Read and the destructor call when needed.
 */
#include "platform/Stream.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also sets two limits: transfers of at least this size bypass the buffer, and DirectRead serves
// at most half of it.
constexpr std::size_t kFileBufferSize = 64 * 1024;

// err is passed by value, so the caller reads errno before the path expansion and text conversion
// here can overwrite it.
std::u16string FileError(const char* what, const std::u16string& fileName, int err) {
    std::u16string msg = AsciiToUtf16(what);
    msg += u" \"";
    msg += ExpandFileName(fileName);
    msg += u"\". ";
    msg += Utf8ToUtf16(std::strerror(err));
    return msg;
}

} // namespace

// ---------------------------------------------------------------- TStream

std::int64_t TStream::Size() {
    // Finds the size by moving to the end and back. A class whose Seek handles soEnd by calling
    // Size must override Size, as both streams here do, or the two would call each other without
    // end.
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError();
}

// By default nothing can be handed out in place, so callers fall back to Read.
const unsigned char* TStream::DirectRead(std::int32_t) {
    return nullptr;
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // The size is taken once, before copying starts. An empty source leaves count at 0, so the
    // loop does not run and 0 is returned.
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const std::int64_t total = count;
    // Copies in pieces of at most 1 MiB: a count of 2500000 goes as 1048576, 1048576 and 402848
    // bytes.
    std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 20)));
    while (count > 0) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

// ------------------------------------------------------------ TFileStream

TFileStream::TFileStream(const std::u16string& fileName, TFileMode mode)
    : mFileName(fileName), mWritable(mode == TFileMode::fmCreate) {
    const std::string path = Utf16ToUtf8(fileName);
    if (mWritable) {
        mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (mFd < 0)
            throw EFCreateError(FileError("Cannot create file", fileName, errno));
        struct stat st {};
        if (::fstat(mFd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(mFd);
            // The destructor does not run when a constructor throws, so the descriptor has to be
            // closed by hand before each throw.
            mFd = -1;
            throw EFCreateError(FileError("Cannot create file", fileName, EISDIR));
        }
    } else {
        mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (mFd < 0)
            throw EFOpenError(FileError("Cannot open file", fileName, errno));
        struct stat st {};
        // Opening a folder read-only succeeds on POSIX systems, so it has to be refused here.
        if (::fstat(mFd, &st) != 0 || S_ISDIR(st.st_mode)) {
            // st starts zeroed, so when fstat fails S_ISDIR is false and errno is used. It is
            // saved before close can change it.
            const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(mFd);
            mFd = -1;
            throw EFOpenError(FileError("Cannot open file", fileName, err));
        }
        // Opened for reading only: nobody writes through this stream, so the
        // size is taken once here rather than asked of the system per call.
        mSize = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
    }
    // The buffer keeps this size for the stream's life; the other methods use mBuf.size() as its
    // capacity.
    mBuf.resize(kFileBufferSize);
}

TFileStream::~TFileStream() {
    if (mFd >= 0) {
        try {
            Flush();
        } catch (...) {
            // A destructor must not throw; a failed final write is lost here
            // as with any unflushed descriptor.
        }
        ::close(mFd);
    }
}

// Forgets the read-ahead bytes and also the offset within them. A caller that wants to keep the
// logical position must first move mBufPos into mFilePos.
void TFileStream::DropReadBuffer() {
    mBufPos = 0;
    mBufLen = 0;
}

void TFileStream::Flush() {
    // pwrite may take only part of the bytes, so the loop continues from done. mFilePos moves only
    // once everything is written.
    std::size_t done = 0;
    while (done < mWriteLen) {
        const ssize_t w = ::pwrite(mFd, mBuf.data() + done, mWriteLen - done,
                                   static_cast<off_t>(mFilePos + static_cast<std::int64_t>(done)));
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            // Pending bytes are discarded on failure, so a later Flush, such as the destructor's,
            // does not try them again.
            mWriteLen = 0;
            throw EWriteError();
        }
        done += static_cast<std::size_t>(w);
    }
    mFilePos += static_cast<std::int64_t>(mWriteLen);
    mWriteLen = 0;
}

// Logical position: while reading, mFilePos is the file offset of mBuf[0];
// while writing, it is the offset where the pending bytes go.
std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    // The pending bytes occupy the same buffer that reading fills, and must be in the file before
    // it is read.
    if (mWriteLen > 0) {
        Flush();
        DropReadBuffer();
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t want = static_cast<std::size_t>(count);
    std::size_t got = 0;
    while (want > 0) {
        const std::size_t avail = mBufLen - mBufPos;
        if (avail > 0) {
            const std::size_t n = std::min(avail, want);
            std::memcpy(out + got, mBuf.data() + mBufPos, n);
            mBufPos += n;
            got += n;
            want -= n;
            continue;
        }
        // Buffer empty: its logical position is mFilePos + mBufPos.
        const std::int64_t pos = mFilePos + static_cast<std::int64_t>(mBufPos);
        // A large remainder goes straight into the caller's memory, saving a copy. With 10 bytes
        // buffered, a read of 100000 takes those 10 first, then asks for 99990 directly.
        if (want >= mBuf.size()) {
            const ssize_t r = ::pread(mFd, out + got, want, static_cast<off_t>(pos));
            if (r < 0 && errno == EINTR)
                continue;
            // The bytes went past the buffer, so mFilePos itself moves beyond them and the buffer
            // is left empty at the new position.
            mFilePos = pos + (r > 0 ? r : 0);
            DropReadBuffer();
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
            want -= static_cast<std::size_t>(r);
            continue;
        }
        const ssize_t r = ::pread(mFd, mBuf.data(), mBuf.size(), static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR)
            continue;
        mFilePos = pos;
        DropReadBuffer();
        // End of file and a read error both end the loop; the caller sees only a short count,
        // which ReadBuffer turns into EReadError.
        if (r <= 0)
            break;
        mBufLen = static_cast<std::size_t>(r);
    }
    return static_cast<std::int32_t>(got);
}

// The returned pointer leads into mBuf, so it holds only until a later call refills the buffer or
// writes into it. Pending writes make it return null, because mBuf then holds those bytes instead.
const unsigned char* TFileStream::DirectRead(std::int32_t count) {
    if (count <= 0 || mWriteLen > 0 || static_cast<std::size_t>(count) > mBuf.size() / 2)
        return nullptr;
    const auto n = static_cast<std::size_t>(count);
    if (mBufLen - mBufPos < n) {
        // Refill from the current position so that the bytes lie together.
        const std::int64_t pos = mFilePos + static_cast<std::int64_t>(mBufPos);
        ssize_t r;
        do {
            r = ::pread(mFd, mBuf.data(), mBuf.size(), static_cast<off_t>(pos));
        } while (r < 0 && errno == EINTR);
        mFilePos = pos;
        DropReadBuffer();
        if (r > 0)
            mBufLen = static_cast<std::size_t>(r);
        // Too few bytes are left in the file. The logical position is still pos, so the caller's
        // Read starts at the same place and finds the bytes already buffered.
        if (mBufLen < n)
            return nullptr;
    }
    const unsigned char* p = mBuf.data() + mBufPos;
    mBufPos += n;
    return p;
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    if (!mWritable)
        throw EWriteError();
    // Writing starts at the logical position, not where read-ahead stopped: with mFilePos 1000 and
    // mBufPos 24, the first byte goes to offset 1024.
    if (mBufLen > 0 || mBufPos > 0) {
        mFilePos += static_cast<std::int64_t>(mBufPos);
        DropReadBuffer();
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    const auto n = static_cast<std::size_t>(count);
    if (mWriteLen + n > mBuf.size())
        Flush();
    // Nothing is pending here: with n this large, any pending bytes would have overflowed the
    // buffer and been flushed above. So mFilePos is the right offset for the direct write.
    if (n >= mBuf.size()) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(mFd, in + done, n - done,
                                       static_cast<off_t>(mFilePos + static_cast<std::int64_t>(done)));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<std::size_t>(w);
        }
        mFilePos += static_cast<std::int64_t>(done);
        // May be fewer than count after an error; WriteBuffer turns that into EWriteError.
        return static_cast<std::int32_t>(done);
    }
    std::memcpy(mBuf.data() + mWriteLen, in, n);
    mWriteLen += n;
    return count;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t cur = mWriteLen > 0 ? mFilePos + static_cast<std::int64_t>(mWriteLen)
                                           : mFilePos + static_cast<std::int64_t>(mBufPos);
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) {
        // Position() comes through here, so asking for it neither flushes nor disturbs the buffer.
        if (offset == 0)
            return cur;
        target = cur + offset;
    } else if (origin == TSeekOrigin::soEnd) {
        // Size flushes first, so bytes still pending count towards the end.
        target = Size() + offset;
    }
    if (target < 0)
        target = 0;
    if (mWriteLen > 0)
        Flush();
    // Keep the read buffer when the target lies inside it.
    if (mBufLen > 0 && target >= mFilePos && target <= mFilePos + static_cast<std::int64_t>(mBufLen)) {
        // With mFilePos 4096 and 100 bytes buffered, a target of 4150 only sets mBufPos to 54. A
        // target of 4196, just past the last byte, is kept too, and the next Read refills from
        // there.
        mBufPos = static_cast<std::size_t>(target - mFilePos);
        return target;
    }
    mFilePos = target;
    DropReadBuffer();
    return target;
}

std::int64_t TFileStream::Size() {
    // mSize stays -1 for a writable stream and for anything but a regular file, so those ask the
    // system each time.
    if (!mWritable && mSize >= 0)
        return mSize;
    if (mWriteLen > 0)
        Flush();
    struct stat st {};
    if (::fstat(mFd, &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (!mWritable)
        throw EWriteError();
    const std::int64_t pos = Position();
    Seek(pos, TSeekOrigin::soBeginning); // flushes pending bytes
    if (::ftruncate(mFd, static_cast<off_t>(std::max<std::int64_t>(newSize, 0))) != 0)
        throw EWriteError();
    // The buffer may hold bytes from beyond the new end.
    DropReadBuffer();
    mFilePos = std::min(pos, newSize);
}

// ---------------------------------------------------------- TMemoryStream

TMemoryStream::TMemoryStream(std::vector<unsigned char> bytes) : mData(std::move(bytes)) {}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    // Seek lets mPos go past the end, where there is nothing to read.
    if (count <= 0 || mPos >= Size())
        return 0;
    const std::int64_t n = std::min<std::int64_t>(count, Size() - mPos);
    std::memcpy(buffer, mData.data() + mPos, static_cast<std::size_t>(n));
    mPos += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    const std::int64_t end = mPos + count;
    // Writing past the end fills the gap with zeros: with 10 bytes held and mPos 20, writing 5
    // gives a size of 25, and bytes 10 to 19 are zero.
    if (end > Size())
        mData.resize(static_cast<std::size_t>(end));
    std::memcpy(mData.data() + mPos, buffer, static_cast<std::size_t>(count));
    mPos = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent)
        target = mPos + offset;
    else if (origin == TSeekOrigin::soEnd)
        target = Size() + offset;
    mPos = std::max<std::int64_t>(target, 0);
    return mPos;
}

const unsigned char* TMemoryStream::DirectRead(std::int32_t count) {
    // The difference is negative when mPos lies past the end, so that case returns null too. The
    // pointer is valid until mData is resized or reallocated.
    if (count <= 0 || count > Size() - mPos)
        return nullptr;
    const unsigned char* p = mData.data() + mPos;
    mPos += count;
    return p;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    mData.resize(static_cast<std::size_t>(std::max<std::int64_t>(newSize, 0)));
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    mPos = std::min(mPos, Size());
}

void TMemoryStream::Clear() {
    mData.clear();
    mPos = 0;
}

// ------------------------------------------------------------------ paths

std::u16string ExpandFileName(const std::u16string& fileName) {
    // Only the current folder is put in front: "." and ".." parts stay as written. When that
    // folder cannot be read or converted, the name is returned unchanged, so an error message can
    // still be built.
    if (fileName.empty() || fileName[0] == u'/')
        return fileName;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return fileName;
    std::u16string full;
    if (!TryAppendUtf8AsUtf16(full, cwd))
        return fileName;
    // In the root folder the path already ends in a slash.
    if (full.empty() || full.back() != u'/')
        full += u'/';
    return full + fileName;
}

// A file opened read-only and mapped into memory, for reading a large file in
// place: its pages come from the kernel's page cache and cost the process no
// memory of its own.
//
// A mapped file that another process truncates would normally kill the
// reader with SIGBUS at the first access past the new end. Here such an
// access finds zeros instead, and the file is marked damaged: readers check
// Damaged() after reading and treat what they read as unreliable. Files that
// cannot be mapped (devices, pipes) are read into memory once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What tells one state of a file from another: which file it is (device and
// inode), its size and its modification time.
struct TFileStamp {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    friend bool operator==(const TFileStamp&, const TFileStamp&) = default;

    // The stamp of the file that path names now; nullopt when it names none.
    static std::optional<TFileStamp> Of(const std::u16string& path);
    // The stamp of the open file descriptor fd; nullopt when it is not open.
    static std::optional<TFileStamp> OfOpen(int fd);
};

class TMappedFile {
public:
    // Opens and maps the file. Throws EFOpenError as TFileStream does (the
    // full path in double quotes, then the system's reason); a folder is
    // refused as "Is a directory".
    explicit TMappedFile(const std::u16string& fileName);
    // An image of a file already in memory, under a name of the caller's.
    TMappedFile(const std::u16string& name, std::unique_ptr<unsigned char[]> bytes, std::int64_t size);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    const std::u16string& FileName() const { return mFileName; }
    // The bytes readable through Data(): the file's size when it was opened,
    // or as far as Extend made them readable since.
    const unsigned char* Data() const { return mData; }
    std::int64_t Size() const { return mSize; }
    // True once a read met a page the file no longer holds.
    bool Damaged() const { return mDamaged.load(std::memory_order_acquire); }

    // Whether Data() maps the file (rather than holding its bytes in memory).
    bool Mapped() const { return mMapLength != 0; }
    // Copies the bytes [offset, offset + n) of the file to `to` through its
    // descriptor, which makes no page-table entries for the mapping (each one
    // costs a fault on first reading); returns how many it copied, fewer at
    // the end of the file or when it shrank. Bytes held in memory are copied
    // from there.
    std::size_t ReadAt(std::int64_t offset, void* to, std::size_t n) const;

    // What the file is now: its current size, and whether its path still
    // names the file that was opened (false after a rename or a delete).
    struct TState {
        std::int64_t Size = 0;
        bool SamePath = true;
        // The path names some file (this one or another).
        bool PathExists = true;
    };
    TState Probe() const;
    // The path that names the open file now (after a rename: its new one),
    // as the system tells it; empty when it cannot tell or no path does.
    std::u16string CurrentPath() const;
    // Only the current size (one system call).
    std::int64_t CurrentSize() const;

    // Remembers what was read of the file up to end: its first bytes and
    // the bytes just before end. StillHolds then tells whether the file, read
    // through its descriptor, still has those bytes there, which a file
    // rewritten in place or truncated and written again does not (its size
    // alone may not show it). A file held in memory always holds them.
    void Mark(std::int64_t end);
    bool StillHolds() const;

    // Makes the file's bytes up to newSize (at most its current size)
    // readable through Data(), which may move. Not while others read.
    void Extend(std::int64_t newSize);

private:
    void Map(std::int64_t size);
    void Unmap();

    std::u16string mFileName;
    int mFd = -1;
    std::uint64_t mDevice = 0;
    std::uint64_t mInode = 0;
    bool mRegular = false;
    const unsigned char* mData = nullptr;
    std::int64_t mSize = 0;
    // The mapping: reserved beyond the file's size so that appended bytes
    // need no new mapping; zero when the bytes are held in mCopy instead.
    std::size_t mMapLength = 0;
    int mGuardSlot = -1;
    std::unique_ptr<unsigned char[]> mCopy;
    std::atomic<bool> mDamaged{false};
    // What Mark saw.
    static constexpr std::size_t kMarkBytes = 64;
    std::int64_t mMarkEnd = -1;
    std::size_t mHeadLength = 0;
    std::size_t mTailLength = 0;
    unsigned char mHead[kMarkBytes] = {};
    unsigned char mTail[kMarkBytes] = {};
};

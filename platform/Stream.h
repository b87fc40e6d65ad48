// Byte streams: the abstract TStream, a buffered file stream and a memory
// stream. Positions and sizes are 64-bit; single transfers are 32-bit counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Copies up to count bytes from the current position into buffer and
    // advances past them. Returns the number copied: fewer than count (or 0)
    // at the end of the data, which is not an error.
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    // Writes count bytes at the current position, growing the stream as
    // needed; returns the number written.
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Reads exactly count bytes or throws EReadError.
    void ReadBuffer(void* buffer, std::int32_t count);
    // The next count bytes in place, when the stream holds them in memory
    // already: returns a pointer to them and moves past them. Returns null,
    // moving nothing, when it cannot (the caller then uses Read).
    virtual const unsigned char* DirectRead(std::int32_t count);
    // Writes exactly count bytes or throws EWriteError.
    void WriteBuffer(const void* buffer, std::int32_t count);

    // With count <= 0: sets source's position to 0 and copies its whole size;
    // otherwise copies count bytes from source's current position. Throws
    // EReadError if the source ends early and EWriteError if this stream
    // takes fewer bytes; what was copied so far stays written.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// Open modes of a file stream.
enum class TFileMode {
    fmOpenRead, // existing file, read only; others may read but not write it
    fmCreate,   // create or replace, read and write; others may only read it
};

// A file stream with its own buffer, so that small reads and writes do not
// each cost a system call.
class TFileStream : public TStream {
public:
    // Throws EFOpenError (fmOpenRead) or EFCreateError (fmCreate) whose message
    // names the full path in double quotes and gives the system's reason.
    TFileStream(const std::u16string& fileName, TFileMode mode);
    ~TFileStream() override;

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;
    const unsigned char* DirectRead(std::int32_t count) override;

    const std::u16string& FileName() const { return mFileName; }
    // Writes out buffered bytes (also done by the destructor and by Seek).
    void Flush();

private:
    void DropReadBuffer();

    std::u16string mFileName;
    int mFd = -1;
    bool mWritable = false;
    std::int64_t mFilePos = 0; // position of the descriptor
    std::int64_t mSize = -1;   // cached size while only reading (-1 unknown)
    std::vector<unsigned char> mBuf;
    // Read buffer: bytes [mBufPos, mBufLen) are those of the file at
    // mFilePos - mBufLen + mBufPos ...
    std::size_t mBufPos = 0;
    std::size_t mBufLen = 0;
    // Write buffer: mWriteLen pending bytes to be written at mFilePos.
    std::size_t mWriteLen = 0;
};

// A growable stream held in memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<unsigned char> bytes);

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(mData.size()); }
    void SetSize(std::int64_t newSize) override;
    const unsigned char* DirectRead(std::int32_t count) override;

    void Clear();
    const std::vector<unsigned char>& Bytes() const { return mData; }
    const unsigned char* Memory() const { return mData.data(); }

private:
    std::vector<unsigned char> mData;
    std::int64_t mPos = 0;
};

// The absolute form of a path (relative paths are taken from the current
// folder), as error messages name it.
std::u16string ExpandFileName(const std::u16string& fileName);

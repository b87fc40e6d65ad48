// Buffered UTF-8 output of the command-line tool: plain text, JSON values and
// CSV fields, written to a C stream in large blocks so that big documents are
// streamed rather than built in memory.
#pragma once

#include "session_log/TextPool.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A write to the output stream failed (for example a full disk).
class EOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TOutput {
public:
    explicit TOutput(std::FILE* file, std::size_t bufferSize = 1 << 20);
    // Output kept in memory, growing as needed: Text() is all of it so far.
    TOutput();
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;
    // Writes out what is pending, ignoring errors; call Flush to see them.
    ~TOutput();

    // Bytes as they are (7-bit ASCII or UTF-8).
    void Put(char c);
    void Put(std::string_view bytes);
    // Text as UTF-8; an unpaired surrogate becomes U+FFFD.
    void PutText(std::u16string_view text);
    void PutInt(std::int64_t value);

    // A JSON string: quotes, escapes for '"', '\' and the controls below
    // U+0020, other characters as UTF-8; an unpaired surrogate is written as
    // a \uXXXX escape so that the text reads back exactly.
    void PutJsonString(std::u16string_view text);
    // The same for a text kept in the registry, read in place.
    void PutJsonString(const TPooledText& text);
    // The same for well-formed UTF-8 bytes.
    void PutJsonUtf8(std::string_view bytes);
    // A JSON number in the shortest form that reads back as the same double;
    // not a number and the infinities as the strings "NaN", "Infinity" and
    // "-Infinity".
    void PutJsonDouble(double value);

    // A CSV field (RFC 4180): quoted when it holds a comma, a double quote,
    // CR or LF, double quotes doubled.
    void PutCsvField(std::u16string_view text);
    // The same for UTF-8 bytes; with crLfAsSemicolon every CR LF pair is
    // written as "; " (the grid's form of a field list).
    void PutCsvUtf8(std::string_view bytes, bool crLfAsSemicolon = false);

    // Writes out the pending bytes and flushes the stream; throws
    // EOutputError when the stream refuses them.
    void Flush();
    // What an output kept in memory holds; Clear empties it.
    std::string_view Text() const { return {mBuf.get(), mLen}; }
    void Clear() { mLen = 0; }
    // Total bytes handed to this output so far.
    std::uint64_t BytesWritten() const { return mTotal + mLen; }

private:
    template <typename Source>
    void PutJson(const Source& text, std::size_t length);
    // Makes room for n more bytes and returns where they go.
    char* Reserve(std::size_t n);
    void Commit(const char* end) { mLen = static_cast<std::size_t>(end - mBuf.get()); }
    // Makes the buffer size bytes long, keeping what is pending.
    void Resize(std::size_t size);
    void WritePending();

    std::FILE* mFile; // null: kept in memory
    // Not cleared: its pages are touched only where bytes are written (a
    // fresh page costs a fault).
    std::unique_ptr<char[]> mBuf;
    std::size_t mSize;
    std::size_t mLen = 0;
    std::uint64_t mTotal = 0;
};

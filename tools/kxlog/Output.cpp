/*
 * Turns text, numbers, JSON and CSV fields into bytes in one buffer, which is written to a FILE
 * or, without one, grows to hold everything. The writers share one pattern: Reserve makes room for
 * the longest possible result and returns the place to write, and Commit takes the end of what was
 * written. A pointer from Reserve holds only until the next call that reserves. Failed writes
 * throw EOutputError, except in the destructor, so a user who needs to know that all bytes went
 * out has to call Flush.
 */
#include "tools/kxlog/Output.h"

#include "platform/Intrinsics.h"
#include "platform/TextConv.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr char kHex[] = "0123456789abcdef";

inline bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

inline char* PutUnicodeEscape(char* p, char16_t c) {
    *p++ = '\\';
    *p++ = 'u';
    *p++ = kHex[(c >> 12) & 0xF];
    *p++ = kHex[(c >> 8) & 0xF];
    *p++ = kHex[(c >> 4) & 0xF];
    *p++ = kHex[c & 0xF];
    return p;
}

} // namespace

TOutput::TOutput(std::FILE* file, std::size_t bufferSize)
    : mFile(file), mSize(bufferSize < 4096 ? 4096 : bufferSize) {
    // The bytes start out unset, so only the first mLen of them may be read.
    mBuf = std::make_unique_for_overwrite<char[]>(mSize);
}

// Without a file nothing is written out: the buffer starts at 65536 bytes and Reserve enlarges it
// as needed.
TOutput::TOutput() : mFile(nullptr), mBuf(std::make_unique_for_overwrite<char[]>(1 << 16)), mSize(1 << 16) {}

TOutput::~TOutput() {
    try {
        WritePending();
    } catch (...) {
        // Errors are reported by an explicit Flush only.
    }
}

void TOutput::WritePending() {
    if (mLen == 0 || mFile == nullptr)
        return;
    const std::size_t n = mLen;
    mTotal += n;
    // Emptied before the write, so that after a failure the destructor finds nothing pending and
    // does not send the same bytes again.
    mLen = 0;
    if (std::fwrite(mBuf.get(), 1, n, mFile) != n) {
        // Saved at once, because building the message can change errno.
        const int err = errno;
        throw EOutputError(std::string("cannot write the output: ") + std::strerror(err));
    }
}

void TOutput::Flush() {
    if (mFile == nullptr)
        return;
    WritePending();
    // fwrite may only have filled the stream's own buffer, so an error can show up here for the
    // first time.
    if (std::fflush(mFile) != 0) {
        const int err = errno;
        throw EOutputError(std::string("cannot write the output: ") + std::strerror(err));
    }
}

// size must not be below mLen. The storage moves, so pointers from an earlier Reserve no longer
// hold.
void TOutput::Resize(std::size_t size) {
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (mLen > 0)
        std::memcpy(bigger.get(), mBuf.get(), mLen);
    mBuf = std::move(bigger);
    mSize = size;
}

// With a file, the pending bytes go out first and the buffer grows only if it is smaller than n as
// a whole. In memory it at least doubles, which keeps many small appends cheap: 60000 bytes held
// in 65536 and 10000 more asked for give a buffer of 131072.
char* TOutput::Reserve(std::size_t n) {
    if (mSize - mLen < n) {
        if (mFile == nullptr) {
            Resize(std::max(2 * mSize, mLen + n));
        } else {
            WritePending();
            if (mSize < n)
                Resize(n);
        }
    }
    return mBuf.get() + mLen;
}

void TOutput::Put(char c) {
    char* p = Reserve(1);
    *p++ = c;
    Commit(p);
}

void TOutput::Put(std::string_view bytes) {
    // Large blocks go to the stream as they are.
    if (mFile != nullptr && bytes.size() >= mSize) {
        // The bytes put earlier have to leave first, or the large block would overtake them.
        WritePending();
        mTotal += bytes.size();
        if (std::fwrite(bytes.data(), 1, bytes.size(), mFile) != bytes.size()) {
            const int err = errno;
            throw EOutputError(std::string("cannot write the output: ") + std::strerror(err));
        }
        return;
    }
    // With a file the block is smaller than the buffer by now, so one round is enough. In memory a
    // larger one goes in by pieces, and mSize is read again each round because Reserve may have
    // raised it.
    while (!bytes.empty()) {
        const std::size_t n = bytes.size() < mSize ? bytes.size() : mSize;
        char* p = Reserve(n);
        std::memcpy(p, bytes.data(), n);
        Commit(p + n);
        bytes.remove_prefix(n);
    }
}

void TOutput::PutText(std::u16string_view text) {
    // Up to three bytes per code unit; pieces keep the reservation bounded.
    constexpr std::size_t kPiece = 16384;
    while (!text.empty()) {
        std::size_t n = text.size() < kPiece ? text.size() : kPiece;
        if (n < text.size() && IsHighSurrogate(text[n - 1]))
            ++n; // keep a pair together
        const std::u16string_view piece = text.substr(0, n);
        char* p = Reserve(3 * n);
        for (std::size_t i = 0; i < piece.size();) {
            const char16_t c = piece[i];
            if (c < 0x80) {
                *p++ = static_cast<char>(c);
                ++i;
            } else {
                // Moves i past the unit or pair it has written, so this branch has no step of its
                // own.
                p = PutUtf8NonAscii(p, piece, i, piece.size(), PutUtf8Replacement);
            }
        }
        Commit(p);
        text.remove_prefix(n);
    }
}

void TOutput::PutInt(std::int64_t value) {
    // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
    // room and its error code need not be checked.
    char* p = Reserve(24);
    p = std::to_chars(p, p + 24, value).ptr;
    Commit(p);
}

namespace {

// Code units by index, from a view or from a pooled text. The pooled text is
// held by value: the output's bytes cannot alias a local, so its length and
// storage stay in registers while the bytes are written.
struct TViewUnits {
    std::u16string_view Text;
    char16_t operator[](std::size_t i) const { return Text[i]; }
};
struct TPooledUnits {
    TPooledText Text;
    char16_t operator[](std::size_t i) const { return Text.At(i); }
};

} // namespace

template <typename Source>
void TOutput::PutJson(const Source& text, std::size_t length) {
    // A piece with its possible extra unit reserves at most 6 * 8193 + 1 = 49159 bytes, however
    // long the text is.
    constexpr std::size_t kPiece = 8192;
    Put('"');
    std::size_t i = 0;
    while (i < length) {
        std::size_t end = length - i < kPiece ? length : i + kPiece;
        if (end < length && IsHighSurrogate(text[end - 1]))
            ++end; // keep a pair together
        char* p = Reserve(6 * (end - i) + 1); // \uXXXX is the longest form of one unit
        while (i < end) {
            const char16_t c = text[i];
            if (c >= 0x20 && c < 0x80) {
                if (c == u'"' || c == u'\\')
                    *p++ = '\\';
                *p++ = static_cast<char>(c);
                ++i;
            } else if (c < 0x20) {
                *p++ = '\\';
                switch (c) {
                case u'\b': *p++ = 'b'; break;
                case u'\f': *p++ = 'f'; break;
                case u'\n': *p++ = 'n'; break;
                case u'\r': *p++ = 'r'; break;
                case u'\t': *p++ = 't'; break;
                default:
                    // Takes back the backslash already written, because PutUnicodeEscape writes
                    // its own.
                    --p;
                    p = PutUnicodeEscape(p, c);
                    break;
                }
                ++i;
            } else {
                // An unpaired surrogate becomes an escape, so that the text
                // reads back exactly.
                p = PutUtf8NonAscii(p, text, i, end, PutUnicodeEscape);
            }
        }
        // Only the last piece closes the string; the one byte added to the reservation is for this
        // quote.
        if (i == length)
            *p++ = '"';
        Commit(p);
    }
    // An empty text never enters the loop, so its closing quote is put here and the result is "".
    if (length == 0)
        Put('"');
}

void TOutput::PutJsonString(std::u16string_view text) {
    PutJson(TViewUnits{text}, text.size());
}

void TOutput::PutJsonString(const TPooledText& text) {
    PutJson(TPooledUnits{text}, text.Length());
}

void TOutput::PutJsonUtf8(std::string_view bytes) {
    // Only '"', '\\' and the controls need escapes; runs of other bytes of
    // well-formed UTF-8 are copied as they are.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    char* d = Reserve(6 * n + 2);
    *d++ = '"';
    std::size_t i = 0;
    while (i < n) {
        // When nothing is found the run has to be all of n - i, as the test for the end below
        // relies on it.
        const std::size_t run = kx::FindControlOr(p + i, n - i, '"', '\\');
        std::memcpy(d, p + i, run);
        d += run;
        i += run;
        if (i == n)
            break;
        const unsigned char c = p[i++];
        *d++ = '\\';
        switch (c) {
        case '"': *d++ = '"'; break;
        case '\\': *d++ = '\\'; break;
        case '\b': *d++ = 'b'; break;
        case '\f': *d++ = 'f'; break;
        case '\n': *d++ = 'n'; break;
        case '\r': *d++ = 'r'; break;
        case '\t': *d++ = 't'; break;
        default:
            --d;
            d = PutUnicodeEscape(d, c);
            break;
        }
    }
    *d++ = '"';
    Commit(d);
}

void TOutput::PutJsonDouble(double value) {
    // JSON numbers have no form for NaN or the infinities, so these are written as strings.
    if (std::isnan(value)) {
        Put("\"NaN\"");
        return;
    }
    if (std::isinf(value)) {
        Put(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        return;
    }
    // to_chars without a precision gives the shortest digits that read back as the same double, at
    // most 24 characters.
    char* p = Reserve(32);
    p = std::to_chars(p, p + 32, value).ptr;
    Commit(p);
}

void TOutput::PutCsvUtf8(std::string_view bytes, bool crLfAsSemicolon) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Only a complete pair is replaced; a lone CR or LF, or a CR as the last byte, stays and makes
    // the field quoted.
    auto isCrLf = [&](std::size_t k) { return crLfAsSemicolon && p[k] == '\r' && k + 1 < n && p[k + 1] == '\n'; };
    // Quoted when a comma, a double quote, or a CR or LF that stays holds it.
    bool quote = false;
    for (std::size_t k = kx::FindAnyOf(p, n, ',', '"', '\r', '\n'); k < n;
         k += 1 + kx::FindAnyOf(p + k + 1, n - k - 1, ',', '"', '\r', '\n')) {
        if (isCrLf(k)) {
            // Steps onto the LF, so that the loop's own step goes past the pair and the LF is not
            // taken for a lone one.
            ++k; // becomes "; "
            continue;
        }
        quote = true;
        break;
    }
    // A byte at most doubles, when it is a double quote, and two more enclose the field; a
    // replaced CR LF keeps its length.
    char* d = Reserve(2 * n + 2);
    if (quote)
        *d++ = '"';
    std::size_t i = 0;
    while (i < n) {
        // A lone LF is copied with the run, since only quotes and CRs need a decision here. Both
        // are given twice to fill the four places.
        const std::size_t run = kx::FindAnyOf(p + i, n - i, '"', '\r', '"', '\r');
        std::memcpy(d, p + i, run);
        d += run;
        i += run;
        if (i == n)
            break;
        if (isCrLf(i)) {
            *d++ = ';';
            *d++ = ' ';
            i += 2;
        } else {
            if (p[i] == '"')
                *d++ = '"';
            *d++ = static_cast<char>(p[i++]);
        }
    }
    if (quote)
        *d++ = '"';
    Commit(d);
}

void TOutput::PutCsvField(std::u16string_view text) {
    bool quote = false;
    for (const char16_t c : text) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        PutText(text);
        return;
    }
    Put('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'"') {
            // The piece includes the quote it ends with, and the next Put doubles it: a"b is
            // written as a" then " then b, inside the enclosing quotes.
            PutText(text.substr(start, i + 1 - start));
            Put('"');
            start = i + 1;
        }
    }
    // If the text ends in a double quote, start equals its size and this adds nothing.
    PutText(text.substr(start));
    Put('"');
}

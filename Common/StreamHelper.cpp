#include "Common/StreamHelper.h"

#include "Common/StrLists.h"
#include "kit/Bytes.h"
#include "platform/Exceptions.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Texts up to this many bytes are read without asking the stream first how
// much remains.
constexpr std::int32_t kUncheckedTextLength = 64 * 1024;

// Scratch space for the UTF-8 bytes of one Text.
thread_local std::string tTextBytes;

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A value of a fixed width as the machine holds it (the encodings are
// little-endian): read in place when the stream lends its bytes, else
// copied; fewer bytes than the width raise EReadError.
template <typename T>
T ReadValue(TStream& stream) {
    constexpr auto kWidth = static_cast<std::int32_t>(sizeof(T));
    T v{};
    if (const unsigned char* p = stream.DirectRead(kWidth))
        v = kx::LoadNative<T>(p); // the encodings are the machine's order (kit/Bytes.h)
    else
        stream.ReadBuffer(&v, kWidth);
    return v;
}

// The count, then the text of every entry; an absent list writes the count 0.
template <typename List>
void WriteEntryTexts(TStreamHelper& helper, const List* aList) {
    if (aList == nullptr) {
        helper.WriteInteger(0);
        return;
    }
    const std::int32_t n = aList->Count();
    helper.WriteInteger(n);
    for (std::int32_t i = 0; i < n; ++i)
        helper.WriteText(std::u16string_view(aList->Strings(i)));
}

// Runs body and then puts the stream's position back to pos, also when body
// raises (an error of the restore itself then takes the place of body's).
template <class Body>
void WithPositionRestored(TStream& stream, std::int64_t pos, Body&& body) {
    try {
        body();
    } catch (...) {
        stream.SetPosition(pos);
        throw;
    }
    stream.SetPosition(pos);
}

// "...(%d, %d)." with the two numbers in decimal.
std::u16string FormatTwoNumbers(const char* pattern, std::int64_t first, std::int64_t second) {
    std::string text = pattern;
    for (const std::int64_t value : {first, second}) {
        const std::size_t at = text.find("%d");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, std::to_string(value));
    }
    return AsciiToUtf16(text);
}

// ---- FindString ----------------------------------------------------------

enum class TFindEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

constexpr std::int32_t kFindBlockSize = 4096;

TFindEncoding EncodingFromMark(const std::vector<unsigned char>& b) {
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return TFindEncoding::Utf8;
    if (b[0] == 0xFF && b[1] == 0xFE)
        return TFindEncoding::Utf16LE;
    if (b[0] == 0xFE && b[1] == 0xFF)
        return TFindEncoding::Utf16BE;
    return TFindEncoding::Ansi;
}

// Size of the blocks the search reads. A full block must decode to more code
// units than the pattern holds (two more for UTF-8, see NextBlockOffset), or
// the search could not move forward. The fewest units a full block of B bytes
// can give: B for the 8-bit code page, B / 2 for UTF-16, and (B - 6) / 3 for
// UTF-8 (at most 3 bytes per unit, and up to 3 bytes of a cut character at
// either end of the block are not decoded in that block). 4096 bytes serve
// every pattern they can; for longer patterns the block is made large enough
// to hold about twice the pattern, so the search still finds it and moves on
// by about a pattern's length per block. Memory grows with the pattern, never
// with the stream.
std::int32_t FindBlockSize(TFindEncoding enc, std::size_t patternUnits) {
    const auto units = static_cast<std::uint64_t>(patternUnits);
    std::uint64_t size = 0;
    switch (enc) {
    case TFindEncoding::Ansi:
        size = units < 4096 ? 4096 : 2 * units + 8;
        break;
    case TFindEncoding::Utf16LE:
    case TFindEncoding::Utf16BE:
        size = units < 2048 ? 4096 : 4 * units + 8;
        break;
    case TFindEncoding::Utf8:
        size = units + 2 <= (4096 - 6) / 3 ? 4096 : 6 * units + 12;
        break;
    }
    // One block is one Read of a 32-bit count.
    if (size > static_cast<std::uint64_t>(kInt32Max))
        throw std::bad_alloc();
    return static_cast<std::int32_t>(size);
}

bool IsUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::size_t Utf8SequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Decodes the n bytes of a block into text and returns how many leading
// bytes were passed over (the text starts that far into the block).
// UTF-16 takes two bytes per code unit and ignores an odd last byte; a
// non-empty block that gives no code unit at all is not text in the encoding.
// UTF-8 is decoded strictly. A character cut by the block's border is left
// to the block next to it: up to 3 continuation bytes at the start are
// passed over, and, unless this is the last block, the bytes of a character
// that the block's end cuts off are not decoded (the next block starts before
// them, see NextBlockOffset).
std::size_t DecodeBlock(TFindEncoding enc, const unsigned char* p, std::size_t n, bool last,
                        std::u16string& text) {
    text.clear();
    switch (enc) {
    case TFindEncoding::Ansi:
        text = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), n));
        return 0;
    case TFindEncoding::Utf16LE:
    case TFindEncoding::Utf16BE: {
        const std::size_t units = n / 2;
        if (n > 0 && units == 0)
            throw EEncodingError();
        text.resize(units);
        const bool le = enc == TFindEncoding::Utf16LE;
        for (std::size_t i = 0; i < units; ++i) {
            const unsigned lo = p[2 * i + (le ? 0 : 1)];
            const unsigned hi = p[2 * i + (le ? 1 : 0)];
            text[i] = static_cast<char16_t>(lo | (hi << 8));
        }
        return 0;
    }
    case TFindEncoding::Utf8:
        break;
    }
    std::size_t skip = 0;
    while (skip < 3 && skip < n && IsUtf8Continuation(p[skip]))
        ++skip;
    std::size_t end = n;
    if (!last) {
        for (std::size_t back = 1; back <= 3 && back <= n - skip; ++back) {
            const unsigned char b = p[n - back];
            if (IsUtf8Continuation(b))
                continue;
            if (Utf8SequenceLength(b) > back)
                end = n - back;
            break;
        }
    }
    if (end > skip)
        AppendUtf8AsUtf16(text, std::string_view(reinterpret_cast<const char*>(p + skip), end - skip));
    return skip;
}

// Byte offset, from the start of a block's decoded bytes p, of the code unit
// at index unit of its text: where the next block starts, so that the last
// pattern-length units of this block are searched again together with what
// follows. For UTF-8 the offset is that of the character holding the unit
// (one unit earlier when the unit is the second half of a surrogate pair).
std::size_t NextBlockOffset(TFindEncoding enc, const unsigned char* p, std::size_t unit) {
    switch (enc) {
    case TFindEncoding::Ansi:
        return unit;
    case TFindEncoding::Utf16LE:
    case TFindEncoding::Utf16BE:
        return 2 * unit;
    case TFindEncoding::Utf8:
        break;
    }
    // The bytes decoded well, so every lead byte gives its sequence's length.
    std::size_t offset = 0;
    std::size_t units = 0;
    while (units < unit) {
        const std::size_t len = Utf8SequenceLength(p[offset]);
        const std::size_t count = len == 4 ? 2 : 1;
        if (units + count > unit)
            break;
        units += count;
        offset += len;
    }
    return offset;
}

} // namespace

std::int32_t MaxReadLineLength = 32768;

TStreamHelper::TStreamHelper(TStream* aStream, bool aFreeStream)
    : mFreeStream(aFreeStream), mStream(aStream) {}

TStreamHelper::~TStreamHelper() {
    if (mFreeStream)
        delete mStream;
}

std::uint8_t TStreamHelper::ReadByte() {
    return ReadValue<std::uint8_t>(*mStream);
}

std::uint16_t TStreamHelper::ReadWord() {
    return ReadValue<std::uint16_t>(*mStream);
}

std::int32_t TStreamHelper::ReadInteger() {
    return ReadValue<std::int32_t>(*mStream);
}

std::int64_t TStreamHelper::ReadInt64() {
    return ReadValue<std::int64_t>(*mStream);
}

double TStreamHelper::ReadDouble() {
    return ReadValue<double>(*mStream);
}

std::int32_t TStreamHelper::ReadTextLength() {
    const std::int32_t n = ReadInteger();
    // A short text costs nothing to try: the read itself then fails. A long
    // one is checked against what remains before its buffer is allocated.
    if (n > kUncheckedTextLength && n > mStream->Size() - mStream->Position())
        throw EReadError();
    return n;
}

void TStreamHelper::ReadText(std::u16string& aText) {
    aText.clear();
    const std::int32_t n = ReadTextLength();
    if (n <= 0)
        return;
    if (const unsigned char* p = mStream->DirectRead(n)) {
        AppendUtf8AsUtf16(aText, std::string_view(reinterpret_cast<const char*>(p),
                                                static_cast<std::size_t>(n)));
        return;
    }
    tTextBytes.resize(static_cast<std::size_t>(n));
    mStream->ReadBuffer(tTextBytes.data(), n);
    AppendUtf8AsUtf16(aText, tTextBytes);
}

std::u16string TStreamHelper::ReadText() {
    std::u16string out;
    ReadText(out);
    return out;
}

AnsiString TStreamHelper::ReadAnsiText() {
    return Utf16ToAnsi(ReadText());
}

std::int32_t TStreamHelper::ReadStrings(TStrings& aLines) {
    const std::int32_t n = ReadInteger();
    if (n == 0)
        return 0;
    // Every entry takes at least its four count bytes.
    if (n > 0 && n > (mStream->Size() - mStream->Position()) / 4)
        throw EReadError();
    aLines.BeginUpdate();
    try {
        if (n > 0) {
            if (static_cast<std::int64_t>(aLines.Count()) + n > aLines.Capacity() &&
                static_cast<std::int64_t>(aLines.Count()) + n <= std::numeric_limits<std::int32_t>::max())
                aLines.SetCapacity(aLines.Count() + n);
            std::u16string text;
            for (std::int32_t i = 0; i < n; ++i) {
                ReadText(text);
                aLines.Add(text);
            }
        }
    } catch (...) {
        aLines.EndUpdate();
        throw;
    }
    aLines.EndUpdate();
    return n;
}

void TStreamHelper::WriteByte(std::uint8_t aValue) {
    mStream->Write(&aValue, 1);
}

void TStreamHelper::WriteWord(std::uint16_t aValue) {
    mStream->Write(&aValue, 2);
}

void TStreamHelper::WriteInteger(std::int32_t aValue) {
    mStream->Write(&aValue, 4);
}

void TStreamHelper::WriteInt64(std::int64_t aValue) {
    mStream->Write(&aValue, 8);
}

void TStreamHelper::WriteDouble(double aValue) {
    mStream->Write(&aValue, 8);
}

void TStreamHelper::WriteText(std::u16string_view aValue) {
    if (aValue.empty()) {
        WriteInteger(0);
        return;
    }
    const std::string bytes = Utf16ToUtf8(aValue);
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EWriteError();
    WriteInteger(static_cast<std::int32_t>(bytes.size()));
    mStream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TStreamHelper::WriteText(const AnsiString& aValue) {
    WriteText(std::u16string_view(AnsiToUtf16(aValue)));
}

void TStreamHelper::WriteStrings(const TStrings* aLines) {
    WriteEntryTexts(*this, aLines);
}

// ---------------------------------------------------------------- lists

std::int32_t TStreamHelper::ReadStrings(TKXNameValueList& aLines) {
    const std::int32_t n = ReadInteger();
    if (n <= 0)
        return n;
    // As for the generic lists: every entry takes at least its four count
    // bytes, so a count the stream cannot hold fails before any allocation.
    if (n > (mStream->Size() - mStream->Position()) / 4)
        throw EReadError();
    const std::int64_t need = static_cast<std::int64_t>(aLines.Count()) + n;
    if (need > aLines.Capacity() && need <= kInt32Max)
        aLines.SetCapacity(static_cast<std::int32_t>(need));
    std::u16string text;
    const std::u16string noValue;
    for (std::int32_t i = 0; i < n; ++i) {
        ReadText(text);
        aLines.Add(text, noValue);
    }
    return n;
}

void TStreamHelper::WriteStrings(const TKXNameValueList* aList) {
    WriteEntryTexts(*this, aList);
}

void TStreamHelper::WriteStrings(const TKXMinStringList* aList) {
    if (aList == nullptr) {
        WriteInteger(0);
        return;
    }
    // The stored strings themselves, without a copy of each.
    const std::int32_t n = aList->Count();
    WriteInteger(n);
    const TStringArray& items = aList->List();
    for (std::int32_t i = 0; i < n; ++i)
        WriteText(std::u16string_view(items[static_cast<std::size_t>(i)]));
}

// ---------------------------------------------------------- whole stream

// The whole-stream reads are one Read of the stream's size. A stream larger
// than one 32-bit count can transfer is refused with EReadError before
// anything is read or allocated, rather than read in part.
std::int32_t TStreamHelper::WholeStreamCount() {
    const std::int64_t size = mStream->Size();
    if (size > kInt32Max)
        throw EReadError();
    return static_cast<std::int32_t>(size);
}

std::u16string TStreamHelper::AsString() {
    const std::int32_t n = WholeStreamCount();
    if (n <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(n), '\0');
    const std::int64_t pos = mStream->Position();
    mStream->SetPosition(0);
    try {
        // The count delivered is not examined: bytes the stream does not
        // deliver stay zero.
        mStream->Read(bytes.data(), n);
    } catch (...) {
        mStream->SetPosition(pos);
        throw;
    }
    // Bytes that do not decode leave the position at the end of the bytes read.
    std::u16string text;
    AppendUtf8AsUtf16(text, bytes);
    mStream->SetPosition(pos);
    return text;
}

void TStreamHelper::CopyToBuffer(void* aBuffer) {
    const std::int32_t n = WholeStreamCount();
    const std::int64_t pos = mStream->Position();
    WithPositionRestored(*mStream, pos, [&] {
        mStream->SetPosition(0);
        mStream->Read(aBuffer, n); // the count delivered is not examined
    });
}

void TStreamHelper::CopyToChecked(unsigned char* aBytes, std::int64_t aCapacity) {
    const std::int64_t size = mStream->Size();
    if (size > aCapacity)
        throw Exception(FormatTwoNumbers(kBytesNotLargeEnough, aCapacity, size));
    CopyToBuffer(aBytes);
}

void TStreamHelper::CopyTo(std::vector<unsigned char>& aBytes) {
    CopyToChecked(aBytes.data(), static_cast<std::int64_t>(aBytes.size()));
}

void TStreamHelper::CopyTo(unsigned char* aBytes, std::int32_t aSize) {
    CopyToChecked(aBytes, aSize);
}

void TStreamHelper::StreamToFile(TStream& aStream, const std::u16string& aFileName) {
    const std::int64_t pos = aStream.Position();
    TFileStream file(aFileName, TFileMode::fmCreate); // a failure leaves aStream untouched
    WithPositionRestored(aStream, pos, [&] {
        file.CopyFrom(aStream, 0);
        // Written out here rather than by closing, which could not report a
        // failed final write.
        file.Flush();
    });
}

void TStreamHelper::CopyToFile(const std::u16string& aFileName) {
    StreamToFile(*mStream, aFileName);
}

std::int64_t TStreamHelper::CopyFrom(TStream* aSource, std::int64_t aCount) {
    if (aSource == nullptr)
        throw Exception(kSourceStreamNotDefined);
    return mStream->CopyFrom(*aSource, aCount);
}

// ------------------------------------------------------- lines and raw bytes

std::u16string TStreamHelper::ReadLine() {
    std::string line;
    unsigned char current = 0;
    for (;;) {
        const unsigned char previous = current;
        // One one-byte Read per byte: the stream is left exactly after the
        // line, whoever else reads it next.
        if (mStream->Read(&current, 1) != 1) {
            // The end of the data ends the line; nothing is invented and the
            // call never waits for more. With no byte at all there is no line:
            // a read past the end, as for every read of the helper.
            if (line.empty())
                throw EReadError();
            // The byte that would have come next had met a full buffer too.
            if (static_cast<std::int64_t>(line.size()) > MaxReadLineLength)
                throw Exception(kMaxReadLineLengthExceeded);
            return Utf8ToUtf16(line);
        }
        if (previous == 13 && current == 10)
            break;
        if (static_cast<std::int64_t>(line.size()) > MaxReadLineLength)
            throw Exception(kMaxReadLineLengthExceeded);
        line.push_back(static_cast<char>(current));
    }
    line.pop_back(); // the CR, appended before its LF was seen
    return Utf8ToUtf16(line);
}

void TStreamHelper::Write(std::u16string_view aValue) {
    if (aValue.empty())
        return;
    const std::string bytes = Utf16ToUtf8(aValue);
    if (bytes.size() > static_cast<std::size_t>(kInt32Max))
        throw EWriteError();
    mStream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TStreamHelper::WriteLine(std::u16string_view aValue) {
    Write(aValue);
    static constexpr char kCrLf[2] = {13, 10};
    mStream->Write(kCrLf, 2);
}

void TStreamHelper::WriteBuffer(const std::vector<unsigned char>& aBytes, std::int32_t aSize) {
    // An aSize beyond the array writes what the array holds: the bytes
    // after its end are not the caller's to give.
    std::size_t n = aBytes.size();
    if (aSize > 0 && static_cast<std::size_t>(aSize) < n)
        n = static_cast<std::size_t>(aSize);
    if (n > static_cast<std::size_t>(kInt32Max))
        throw EWriteError();
    if (n > 0)
        mStream->Write(aBytes.data(), static_cast<std::int32_t>(n));
}

// ----------------------------------------------------------------- search

std::int64_t TStreamHelper::FindString(const std::u16string& aText, std::int64_t aStartPos,
                                       std::int64_t aEndPos) {
    std::int64_t Result = -1;
    if (aText.empty())
        return Result;
    const std::int64_t pos = mStream->Position();
    WithPositionRestored(*mStream, pos, [&] {
        // The encoding, from the byte-order mark at the start of the stream.
        std::vector<unsigned char> buffer(static_cast<std::size_t>(kFindBlockSize), 0);
        mStream->SetPosition(0);
        mStream->Read(buffer.data(), kFindBlockSize);
        const TFindEncoding enc = EncodingFromMark(buffer);
        const std::int32_t blockSize = FindBlockSize(enc, aText.size());
        buffer.resize(static_cast<std::size_t>(blockSize));

        mStream->SetPosition(aStartPos < 0 ? 0 : aStartPos);
        std::u16string text;
        for (;;) {
            const std::int64_t blockStart = mStream->Position();
            const std::int32_t n = mStream->Read(buffer.data(), blockSize);
            bool last = n < blockSize;
            const std::size_t skip =
                DecodeBlock(enc, buffer.data(), static_cast<std::size_t>(n), last, text);
            const std::int64_t textStart = blockStart + static_cast<std::int64_t>(skip);
            const std::size_t at = text.find(aText);
            if (at != std::u16string::npos) {
                Result = textStart + static_cast<std::int64_t>(at) + 1;
                return;
            }
            // aEndPos is looked at between blocks only.
            if (aEndPos > 0 && mStream->Position() >= aEndPos)
                last = true;
            if (last)
                return;
            // The next block starts with the last aText.size() code units of this
            // one, so that an occurrence across the border lies wholly in it.
            // The block size makes a full block'aText text longer than aText, so this
            // moves forward; the tests below only keep a broken promise from
            // turning into a loop in place.
            if (text.size() <= aText.size())
                return;
            const std::int64_t next =
                textStart + static_cast<std::int64_t>(
                                NextBlockOffset(enc, buffer.data() + skip, text.size() - aText.size()));
            if (next <= blockStart)
                return;
            mStream->SetPosition(next);
        }
    });
    return Result;
}

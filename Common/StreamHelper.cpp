#include "Common/StreamHelper.h"

#include "platform/Exceptions.h"

#include <bit>
#include <cstring>
#include <limits>

static_assert(std::endian::native == std::endian::little,
              "the stream encodings are written for a little-endian machine");

namespace {

// Scratch space for the UTF-8 bytes of one Text.
thread_local std::string tTextBytes;

} // namespace

TStreamHelper::TStreamHelper(TStream* aStream, bool aFreeStream)
    : mFreeStream(aFreeStream), mStream(aStream) {}

TStreamHelper::~TStreamHelper() {
    if (mFreeStream)
        delete mStream;
}

std::uint8_t TStreamHelper::ReadByte() {
    std::uint8_t v = 0;
    mStream->ReadBuffer(&v, 1);
    return v;
}

std::uint16_t TStreamHelper::ReadWord() {
    std::uint16_t v = 0;
    mStream->ReadBuffer(&v, 2);
    return v;
}

std::int32_t TStreamHelper::ReadInteger() {
    std::int32_t v = 0;
    mStream->ReadBuffer(&v, 4);
    return v;
}

std::int64_t TStreamHelper::ReadInt64() {
    std::int64_t v = 0;
    mStream->ReadBuffer(&v, 8);
    return v;
}

double TStreamHelper::ReadDouble() {
    double v = 0;
    mStream->ReadBuffer(&v, 8);
    return v;
}

std::int32_t TStreamHelper::ReadTextLength() {
    const std::int32_t n = ReadInteger();
    if (n > 0 && n > mStream->Size() - mStream->Position())
        throw EReadError();
    return n;
}

void TStreamHelper::ReadText(std::u16string& out) {
    out.clear();
    const std::int32_t n = ReadTextLength();
    if (n <= 0)
        return;
    tTextBytes.resize(static_cast<std::size_t>(n));
    mStream->ReadBuffer(tTextBytes.data(), n);
    AppendUtf8AsUtf16(out, tTextBytes);
}

std::u16string TStreamHelper::ReadText() {
    std::u16string out;
    ReadText(out);
    return out;
}

AnsiString TStreamHelper::ReadAnsiText() {
    return Utf16ToAnsi(ReadText());
}

std::int32_t TStreamHelper::ReadStrings(TStrings& Lines) {
    const std::int32_t n = ReadInteger();
    if (n == 0)
        return 0;
    // Every entry takes at least its four count bytes.
    if (n > 0 && n > (mStream->Size() - mStream->Position()) / 4)
        throw EReadError();
    Lines.BeginUpdate();
    try {
        if (n > 0) {
            if (static_cast<std::int64_t>(Lines.Count()) + n > Lines.Capacity() &&
                static_cast<std::int64_t>(Lines.Count()) + n <= std::numeric_limits<std::int32_t>::max())
                Lines.SetCapacity(Lines.Count() + n);
            std::u16string text;
            for (std::int32_t i = 0; i < n; ++i) {
                ReadText(text);
                Lines.Add(text);
            }
        }
    } catch (...) {
        Lines.EndUpdate();
        throw;
    }
    Lines.EndUpdate();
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

void TStreamHelper::WriteStrings(const TStrings* Lines) {
    if (Lines == nullptr) {
        WriteInteger(0);
        return;
    }
    const std::int32_t n = Lines->Count();
    WriteInteger(n);
    for (std::int32_t i = 0; i < n; ++i)
        WriteText(std::u16string_view(Lines->Strings(i)));
}

// KX.Common.StreamHelper: a typed reader and writer over a byte stream.
//
// Encodings: little-endian integers, IEEE 754 doubles, Text = Integer byte
// count then UTF-8 bytes, Strings = Integer count then that many Texts.
//
// Reading past the end of the data: every read checks what the stream
// delivered. A scalar read that gets fewer bytes than its width, a Text whose
// byte count reaches beyond the end of the stream and a Strings count larger
// than the remaining bytes could hold all raise EReadError ("Stream read
// error") before anything is allocated, so a damaged count can never make
// the helper claim more memory than the stream has bytes left.
#pragma once

#include "platform/Stream.h"
#include "platform/StringList.h"
#include "platform/TextConv.h"

#include <cstdint>
#include <string>
#include <string_view>

class TKXMinStringList;
class TKXNameValueList;

class TStreamHelper {
public:
    // Wraps aStream (required); with aFreeStream the helper frees it when
    // destroyed. The stream is neither read nor repositioned here.
    explicit TStreamHelper(TStream* aStream, bool aFreeStream = false);
    TStreamHelper(const TStreamHelper&) = delete;
    TStreamHelper& operator=(const TStreamHelper&) = delete;
    virtual ~TStreamHelper();

    TStream* Stream() const { return mStream; }
    bool FreeStream() const { return mFreeStream; }
    void SetFreeStream(bool value) { mFreeStream = value; }

    bool ReadBoolean() { return ReadByte() == 1; }
    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    std::int32_t ReadInteger();
    std::int64_t ReadInt64();
    double ReadDouble();
    std::u16string ReadText();
    // The same as ReadText, into out (its storage is reused).
    void ReadText(std::u16string& out);
    AnsiString ReadAnsiText();
    // Appends the stored entries to Lines; returns the stored count.
    std::int32_t ReadStrings(TStrings& Lines);

    void WriteBoolean(bool aValue) { WriteByte(aValue ? 1 : 0); }
    void WriteByte(std::uint8_t aValue);
    void WriteWord(std::uint16_t aValue);
    void WriteInteger(std::int32_t aValue);
    void WriteInt64(std::int64_t aValue);
    void WriteDouble(double aValue);
    void WriteText(std::u16string_view aValue);
    // 8-bit text: converted to UTF-16, stored as UTF-8 like any Text.
    void WriteText(const AnsiString& aValue);
    // A null list writes the count 0.
    void WriteStrings(const TStrings* Lines);

private:
    // Reads the byte count of a Text and checks it against what is left.
    std::int32_t ReadTextLength();

    bool mFreeStream;
    TStream* mStream;
};

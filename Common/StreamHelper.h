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
//
// Besides the typed values the helper reads and writes CR LF terminated lines
// and raw text and bytes, copies the whole stream into memory or into a file,
// fills the stream from another one and searches it for a text. Unless an
// operation says otherwise it works at the stream's current position and
// leaves the position after the bytes it transferred; the whole-stream
// operations (AsString, CopyTo, CopyToBuffer, CopyToFile, StreamToFile and
// FindString) put the position back where it was. AsString, CopyTo and
// CopyToBuffer read the whole stream with one Read of its size: a stream of
// more than 2147483647 bytes raises EReadError before anything is read, and
// the count the Read delivers is trusted as the stream's size.
#pragma once

#include "platform/Stream.h"
#include "platform/StringList.h"
#include "platform/TextConv.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TKXMinStringList;
class TKXNameValueList;

// Longest line, in bytes without its CR LF, that ReadLine accepts. Read anew
// for every byte; shared by every helper of the process.
extern std::int32_t MaxReadLineLength;

// Fixed messages of the helper's own errors (raised as Exception).
inline constexpr const char* kMaxReadLineLengthExceeded = "Max ReadLine length exceeded.";
// Names CopyTo's parameter aBytes, as this message always has: callers match
// the text, so it stays even if the parameter is renamed.
inline constexpr const char* kBytesNotLargeEnough =
    "aBytes is not large enough to hold stream (%d, %d).";
inline constexpr const char* kSourceStreamNotDefined = "Source stream is not defined.";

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
    void SetFreeStream(bool aValue) { mFreeStream = aValue; }

    bool ReadBoolean() { return ReadByte() == 1; }
    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    std::int32_t ReadInteger();
    std::int64_t ReadInt64();
    double ReadDouble();
    std::u16string ReadText();
    // The same as ReadText, into aText (its storage is reused).
    void ReadText(std::u16string& aText);
    AnsiString ReadAnsiText();
    // Appends the stored entries to aLines; returns the stored count.
    std::int32_t ReadStrings(TStrings& aLines);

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
    void WriteStrings(const TStrings* aLines);

    // ---- Lists of the common library --------------------------------------

    // Appends the stored entries to aLines through Add(text, ""), so each text
    // is split at the list's separator into name and value again. No update
    // bracket; a negative count reads nothing. Returns the stored count.
    std::int32_t ReadStrings(TKXNameValueList& aLines);
    // Count, then the text form of every entry (Strings(i)); null writes 0.
    void WriteStrings(const TKXNameValueList* aList);
    // Count, then every stored string in order; null writes 0.
    void WriteStrings(const TKXMinStringList* aList);
    // An absent list of any kind: writes the count 0.
    void WriteStrings(std::nullptr_t) { WriteInteger(0); }

    // ---- Whole stream, lines, raw bytes -------------------------------------

    // The whole stream, from offset 0, decoded as UTF-8 (a byte-order mark
    // stays as U+FEFF). The position is restored, except when the bytes do not
    // decode: the error then leaves it at the end of the bytes read.
    std::u16string AsString();

    // Reads one line ended by CR LF and returns it without the CR LF; only
    // the pair ends a line, a lone CR or LF stays in it as a character. A line
    // longer than MaxReadLineLength bytes raises "Max ReadLine length
    // exceeded." (the bytes read so far are consumed). Reads one byte per
    // stream call and leaves the position just after the LF.
    // At the end of the data: the bytes read so far are the last line (a CR
    // at the very end stays in it); with no byte left at all ReadLine raises
    // EReadError ("Stream read error") and consumes nothing.
    std::u16string ReadLine();

    // The UTF-8 bytes of aValue with no count, mark or terminator; an empty
    // text writes nothing.
    void Write(std::u16string_view aValue);
    // Write(aValue) followed by CR LF.
    void WriteLine(std::u16string_view aValue);
    // Writes the first aSize bytes of aBytes, or the whole array when aSize is
    // 0 or negative. An aSize beyond the array's length writes the whole array
    // and never reads past its end.
    void WriteBuffer(const std::vector<unsigned char>& aBytes, std::int32_t aSize);

    // Copies the whole stream into aBytes from index 0; elements beyond the
    // stream's size keep their values. A stream larger than the array raises
    // "aBytes is not large enough to hold stream (<length>, <size>)." and
    // reads nothing. The position is restored.
    void CopyTo(std::vector<unsigned char>& aBytes);
    // The same for a buffer of aSize bytes at aBytes.
    void CopyTo(unsigned char* aBytes, std::int32_t aSize);
    // Copies the whole stream to aBuffer, which must hold at least Size()
    // bytes: nothing is checked. The position is restored.
    void CopyToBuffer(void* aBuffer);

    // Creates (or replaces) the file aFileName and copies the whole of aStream
    // into it. aStream's position is restored, also when the copy fails.
    static void StreamToFile(TStream& aStream, const std::u16string& aFileName);
    // StreamToFile(*Stream(), aFileName).
    void CopyToFile(const std::u16string& aFileName);

    // Copies from aSource into the wrapped stream at its current position:
    // aCount bytes from aSource's position, or, for an aCount of 0 or less,
    // the whole of aSource from its offset 0. A null aSource raises "Source
    // stream is not defined.". Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream* aSource, std::int64_t aCount);

    // Searches the stream's content, read as text, for the first occurrence of
    // aText (exact UTF-16 code units), starting at byte aStartPos (0 when
    // negative) and ending after the block that reaches aEndPos (no limit when
    // aEndPos is 0 or less). The text's encoding is taken from the byte-order
    // mark at the start of the stream: UTF-8, UTF-16 LE or BE, otherwise
    // Windows-1252. Returns the byte offset where the block holding the match
    // starts its text plus the 1-based index of the match in that block's text
    // (for one byte per character: the byte offset plus one), or -1. An empty
    // aText is never found. The position is restored, also on errors. Bytes
    // that are not text in the encoding raise EEncodingError. The search reads
    // blocks of 4096 bytes, each next block starting with the last
    // aText.size() code units of the one before (on a character border for
    // UTF-8, on a code unit border for UTF-16), so an occurrence across a
    // border is found; a UTF-8 character that a block's end cuts off is left
    // to the next block. A pattern too long for such blocks (4096 code units
    // or more; 2048 for UTF-16, 1362 for UTF-8) gets blocks of about twice its
    // byte length instead: it is still found and the search always moves on.
    std::int64_t FindString(const std::u16string& aText, std::int64_t aStartPos,
                            std::int64_t aEndPos);

private:
    // Reads the byte count of a Text and checks it against what is left.
    std::int32_t ReadTextLength();
    // The stream's size as the 32-bit count of one whole-stream read.
    std::int32_t WholeStreamCount();
    // CopyTo's capacity test, then CopyToBuffer.
    void CopyToChecked(unsigned char* aBytes, std::int64_t aCapacity);

    bool mFreeStream;
    TStream* mStream;
};

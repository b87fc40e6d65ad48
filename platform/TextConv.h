// Text conversion between UTF-16 (the in-memory form), UTF-8 and the 8-bit
// code page (Windows-1252).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// 8-bit text in the Windows-1252 code page.
using AnsiString = std::string;

// Strict UTF-8 decoding: rejects overlong forms, encoded surrogates, code
// points above U+10FFFF, stray continuation bytes and sequences cut off by
// the end. A byte-order mark stays as U+FEFF, a zero byte as U+0000.
// Throws EEncodingError.
std::u16string Utf8ToUtf16(std::string_view bytes);
// Appends the decoded text to out (out is left unchanged on failure).
void AppendUtf8AsUtf16(std::u16string& out, std::string_view bytes);
// Non-throwing form: false on malformed input (out then holds a prefix).
bool TryAppendUtf8AsUtf16(std::u16string& out, std::string_view bytes);

// What a run of bytes holds as UTF-8.
enum class TUtf8Kind { Ascii, NonAscii, Invalid };
TUtf8Kind ClassifyUtf8(std::string_view bytes);

// UTF-8 encoding; never fails, adds no byte-order mark; an unpaired
// surrogate is written as U+FFFD (EF BF BD).
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf16AsUtf8(std::string& out, std::u16string_view text);

// The UTF-8 encoder itself, for writers that fill a buffer of their own (the
// conversions above and the command-line tool's output use it).
//
// Writes code point cp (at most U+10FFFF) at p as one to four bytes and
// returns the end of what it wrote.
inline char* PutUtf8(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

// U+FFFD (EF BF BD), what plain UTF-8 text holds for an unpaired surrogate;
// the second argument, the surrogate, is not used.
inline char* PutUtf8Replacement(char* p, char16_t) {
    return PutUtf8(p, 0xFFFD);
}

// Writes the character that starts at text[i], a code unit of U+0080 or
// above, at p: a high surrogate followed before end by a low one as the one
// character of the pair (four bytes), any other unit but a surrogate as two
// or three bytes, and an unpaired surrogate as onLone(p, unit) writes it
// (PutUtf8Replacement, or an escape of the caller's format). Advances i past
// the units it used and returns the end of what it wrote: at most four bytes,
// or what onLone writes. Units is anything that gives the char16_t at a
// position with [].
template <typename Units, typename OnLone>
inline char* PutUtf8NonAscii(char* p, const Units& text, std::size_t& i, std::size_t end, OnLone onLone) {
    const char16_t c = text[i++];
    if (c < 0xD800 || c > 0xDFFF)
        return PutUtf8(p, c);
    if (c <= 0xDBFF && i < end) {
        const char16_t low = text[i];
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++i;
            return PutUtf8(p, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                  (static_cast<char32_t>(low) - 0xDC00));
        }
    }
    return onLone(p, c);
}

// 'a' to 'z' mapped to capitals; every other code unit as it is. The one
// case folding of ids and list entries.
constexpr char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Widens 7-bit ASCII (for fixed messages and literals).
std::u16string AsciiToUtf16(std::string_view ascii);

// Windows-1252 <-> UTF-16. A character the code page cannot hold becomes '?'.
// The five bytes that Windows-1252 leaves undefined (81 8D 8F 90 9D) map to
// the C1 control of the same value and back.
AnsiString Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view ansi);

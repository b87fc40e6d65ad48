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

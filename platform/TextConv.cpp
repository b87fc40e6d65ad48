/*
 * Converts text between UTF-16, strict UTF-8 and Windows-1252. All UTF-8 decoding runs through
 * DecodeInto, which appends to the caller's string and leaves the decoded prefix there when it
 * meets a malformed sequence. The wrappers differ in what they make of that: TryAppendUtf8AsUtf16
 * passes the result on, AppendUtf8AsUtf16 rolls back and throws, ClassifyUtf8 discards the text
 * and keeps the verdict. Both Windows-1252 directions share one table for the bytes where that
 * code page differs from Latin-1.
 */
#include "platform/TextConv.h"

#include "platform/Exceptions.h"
#include "platform/Intrinsics.h"

#include <cstdint>
#include <cstring>

namespace {

// Appends the decoded form of bytes[0..n) to out. Returns false at the
// first malformed sequence.
bool DecodeInto(std::u16string& out, const unsigned char* p, std::size_t n) {
    // Text already in out is kept and decoding starts behind it. Each exit trims out to d, so the
    // surplus of the worst-case resize is not left behind.
    const std::size_t start = out.size();
    out.resize(start + n); // never more code units than bytes
    char16_t* d = out.data() + start;
    const unsigned char* const end = p + n;
    while (p < end) {
        // Fast path: ASCII, sixteen bytes at a time, then eight.
        {
            // One count advances both pointers because an ASCII byte becomes exactly one code
            // unit.
            const std::size_t widened = kx::WidenAsciiBlocks(p, static_cast<std::size_t>(end - p), d);
            d += widened;
            p += widened;
        }
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // The mask tests the top bit of all eight bytes at once, whatever the byte order. A
            // block with a non-ASCII byte drops to the single-character path below, and the outer
            // loop then tries the blocks again.
            if (w & 0x8080808080808080ULL)
                break;
            for (int i = 0; i < 8; ++i)
                d[i] = p[i];
            d += 8;
            p += 8;
        }
        // The block steps may have used up the input, and *p would then read past the end.
        if (p >= end)
            break;
        const unsigned b0 = *p;
        if (b0 < 0x80) {
            *d++ = static_cast<char16_t>(b0);
            ++p;
            continue;
        }
        std::uint32_t cp;
        int extra;
        std::uint32_t min;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1Fu;
            extra = 1;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0Fu;
            extra = 2;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07u;
            extra = 3;
            min = 0x10000;
        } else {
            out.resize(static_cast<std::size_t>(d - out.data()));
            return false; // continuation byte, C0/C1 overlong lead, F5..FF
        }
        // extra does not count the lead byte, so extra + 1 bytes must remain: E2 82 at the end
        // leaves 2 with extra 2 and is rejected before the loop reads p[2].
        if (end - p <= extra) {
            out.resize(static_cast<std::size_t>(d - out.data()));
            return false; // cut off by the end
        }
        for (int i = 1; i <= extra; ++i) {
            const unsigned b = p[i];
            if ((b & 0xC0u) != 0x80u) {
                out.resize(static_cast<std::size_t>(d - out.data()));
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // The lead byte alone does not rule these out: E0 80 80 gives 0, below min; F4 90 80 80
        // gives 0x110000; ED A0 80 gives the surrogate D800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.resize(static_cast<std::size_t>(d - out.data()));
            return false;
        }
        p += extra + 1;
        if (cp >= 0x10000) {
            // The remaining 20 bits are split ten and ten over a surrogate pair: U+1F600 leaves
            // 0xF600, written as D83D DE00.
            cp -= 0x10000;
            *d++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *d++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *d++ = static_cast<char16_t>(cp);
        }
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
    return true;
}

// Windows-1252 bytes 80..9F.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

namespace {

bool AllAscii(const unsigned char* p, std::size_t n) {
    return kx::AllAscii(p, n);
}

} // namespace

TUtf8Kind ClassifyUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (AllAscii(p, bytes.size()))
        return TUtf8Kind::Ascii;
    // One buffer per thread, so repeated calls can reuse its capacity; the decoded text itself is
    // thrown away.
    thread_local std::u16string scratch;
    scratch.clear();
    return DecodeInto(scratch, p, bytes.size()) ? TUtf8Kind::NonAscii : TUtf8Kind::Invalid;
}

bool TryAppendUtf8AsUtf16(std::u16string& out, std::string_view bytes) {
    return DecodeInto(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void AppendUtf8AsUtf16(std::u16string& out, std::string_view bytes) {
    const std::size_t before = out.size();
    if (!TryAppendUtf8AsUtf16(out, bytes)) {
        // A failed decode leaves its prefix behind, so this cut is what keeps the promise that out
        // is unchanged when the exception leaves.
        out.resize(before);
        throw EEncodingError();
    }
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    AppendUtf8AsUtf16(out, bytes);
    return out;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view text) {
    // At most three bytes a code unit (a pair's four bytes take two units).
    const std::size_t start = out.size();
    out.resize(start + 3 * text.size());
    // Taken after the resize, which may move the buffer.
    char* const begin = out.data();
    char* p = begin + start;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const char16_t c = text[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            ++i;
        } else {
            // Advances i itself, by two for a surrogate pair and otherwise by one, which is why
            // the loop header has no increment.
            p = PutUtf8NonAscii(p, text, i, n, PutUtf8Replacement);
        }
    }
    out.resize(static_cast<std::size_t>(p - begin));
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    AppendUtf16AsUtf8(out, text);
    return out;
}

std::u16string AsciiToUtf16(std::string_view ascii) {
    std::u16string out(ascii.size(), u'\0');
    for (std::size_t i = 0; i < ascii.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(ascii[i]));
    return out;
}

AnsiString Utf16ToAnsi(std::u16string_view text) {
    AnsiString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // In these ranges Windows-1252 and Unicode agree, so the value is the byte. Units 80 to 9F
        // must go through the table: U+0081 is found there and survives, U+0085 is not and becomes
        // '?'.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char mapped = '?';
        for (unsigned j = 0; j < 32; ++j) {
            if (kCp1252High[j] == c) {
                // The table position gives the byte: U+20AC sits at 0 and becomes 0x80.
                mapped = static_cast<char>(0x80 + j);
                break;
            }
        }
        // A surrogate pair is one character: one replacement for both halves.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
        out.push_back(mapped);
    }
    return out;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
    std::u16string out(ansi.size(), u'\0');
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        // Made unsigned first: with a signed char, byte E9 would be negative, miss the range test
        // and widen to FFE9.
        const unsigned char b = static_cast<unsigned char>(ansi[i]);
        out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return out;
}

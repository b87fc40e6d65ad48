// A plain UTF-8 decoder and encoder written straight from the table of
// well-formed byte sequences, kept apart from the platform's conversions so
// that the fuzz targets can hold those against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ref {

// Decodes bytes into UTF-16. Returns false at the first ill-formed
// sequence; out then holds the text decoded before it.
inline bool DecodeUtf8(std::string_view bytes, std::u16string& out) {
    out.clear();
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
    };
    while (i < n) {
        const unsigned b0 = at(i);
        if (b0 < 0x80) {
            out.push_back(static_cast<char16_t>(b0));
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must lie in.
        std::size_t len = 0;
        unsigned lo = 0x80;
        unsigned hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
            len = 3;
        } else if (b0 == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (b0 == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (b0 >= 0xF1 && b0 <= 0xF3) {
            len = 4;
        } else if (b0 == 0xF4) {
            len = 4;
            hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        if (at(i + 1) < lo || at(i + 1) > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k)
            if (at(i + k) < 0x80 || at(i + k) > 0xBF)
                return false;
        std::uint32_t cp = b0 & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (at(i + k) & 0x3Fu);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

// The text with every unpaired surrogate replaced by U+FFFD.
inline std::u16string ReplaceUnpaired(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(c);
            out.push_back(text[++i]);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(u'\uFFFD');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// UTF-8 bytes of the text; unpaired surrogates become EF BF BD.
inline std::string EncodeUtf8(std::u16string_view text) {
    const std::u16string clean = ReplaceUnpaired(text);
    std::string out;
    auto put = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    for (std::size_t i = 0; i < clean.size(); ++i) {
        std::uint32_t cp = clean[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            cp =
                0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(clean[++i]) - 0xDC00);
        }
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace ref

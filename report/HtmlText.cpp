/*
 * Escapes UTF-8 text for HTML in one pass, copying unchanged stretches whole and breaking off only
 * where a character must be written differently. AppendHtmlText looks first for the five markup
 * characters, then lets Sequence measure the bytes at the position and Refused judge their code
 * point.
 */
#include "report/HtmlText.h"

#include <cstdint>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at text[at] and its code
// point; 0 when the bytes there are not one.
std::size_t Sequence(std::string_view text, std::size_t at, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone lets some bad values through: E0 80 80 decodes to 0, below the 0x800
    // that three bytes need, and F4 90 80 80 to 0x110000, past the last code point.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Characters an HTML parser reports as errors in its input.
bool Refused(char32_t code) {
    if (code < 0x20)
        return code != '\t' && code != '\n' && code != '\r';
    if (code >= 0x7F && code <= 0x9F)
        return true;
    if (code >= 0xFDD0 && code <= 0xFDEF)
        return true;
    // The last two code points of each plane, such as 0xFFFE, 0xFFFF and 0x1FFFE; the mask ignores
    // the plane and the lowest bit.
    return (code & 0xFFFE) == 0xFFFE;
}

} // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
    std::size_t run = 0; // the start of the bytes not yet appended
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const char* reference = nullptr;
        switch (c) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&#39;"; break;
        default: break;
        }
        if (reference != nullptr) {
            out.append(text.substr(run, at - run));
            out.append(reference);
            run = ++at;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = Sequence(text, at, code);
        if (length == 0 || Refused(code)) {
            out.append(text.substr(run, at - run));
            out.append(kReplacement);
            // One bad byte costs one step, so a good character close behind it survives: E2 82 41
            // gives two replacements, then 'A'.
            at += length == 0 ? 1 : length;
            run = at;
            continue;
        }
        at += length;
    }
    out.append(text.substr(run));
}

std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendHtmlText(out, text);
    return out;
}

// The text conversions against the plain reference in RefUtf8.h:
//  - the input as UTF-8: the strict decoder accepts exactly what the
//    reference accepts and gives the same text; the appending forms keep
//    what the output held before; a valid input re-encodes to itself;
//  - the input as UTF-16 code units: the encoder gives the reference's bytes
//    and they decode back to the text (unpaired surrogates as U+FFFD);
//  - the 8-bit code page: every byte maps to a character and back.
#include "fuzz/FuzzSupport.h"
#include "fuzz/RefUtf8.h"
#include "platform/Exceptions.h"
#include "platform/TextConv.h"

#include <cstring>

namespace {

void CheckDecode(std::string_view bytes) {
    std::u16string expected;
    const bool valid = ref::DecodeUtf8(bytes, expected);

    bool threw = false;
    std::u16string got;
    try {
        got = Utf8ToUtf16(bytes);
    } catch (const EEncodingError& e) {
        threw = true;
        FUZZ_CHECK(e.Message() == AsciiToUtf16(kNoMappingError));
    }
    FUZZ_CHECK(threw == !valid);
    if (valid)
        FUZZ_CHECK(got == expected);

    const std::u16string prefix = u"pre\u00E9";
    std::u16string appended = prefix;
    threw = false;
    try {
        AppendUtf8AsUtf16(appended, bytes);
    } catch (const EEncodingError&) {
        threw = true;
    }
    FUZZ_CHECK(threw == !valid);
    FUZZ_CHECK(appended == (valid ? prefix + expected : prefix));

    std::u16string tried = prefix;
    const bool ok = TryAppendUtf8AsUtf16(tried, bytes);
    FUZZ_CHECK(ok == valid);
    FUZZ_CHECK(tried.compare(0, prefix.size(), prefix) == 0);
    if (valid) {
        FUZZ_CHECK(tried.size() == prefix.size() + expected.size());
        FUZZ_CHECK(tried.compare(prefix.size(), std::u16string::npos, expected) == 0);
    } else {
        // What follows the old content is a prefix of the text decoded
        // before the fault.
        FUZZ_CHECK(tried.size() - prefix.size() <= expected.size());
        FUZZ_CHECK(expected.compare(0, tried.size() - prefix.size(), tried, prefix.size()) == 0);
    }

    if (valid)
        FUZZ_CHECK(Utf16ToUtf8(got) == bytes);
}

void CheckEncode(std::string_view bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);

    const std::string encoded = Utf16ToUtf8(text);
    FUZZ_CHECK(encoded == ref::EncodeUtf8(text));
    std::string appended = "x";
    AppendUtf16AsUtf8(appended, text);
    FUZZ_CHECK(appended == "x" + encoded);

    std::u16string back;
    FUZZ_CHECK(ref::DecodeUtf8(encoded, back));
    FUZZ_CHECK(back == ref::ReplaceUnpaired(text));
    FUZZ_CHECK(Utf8ToUtf16(encoded) == back);
}

void CheckAnsi(std::string_view bytes) {
    const std::u16string wide = AnsiToUtf16(bytes);
    FUZZ_CHECK(wide.size() == bytes.size());
    FUZZ_CHECK(Utf16ToAnsi(wide) == bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80 || (b >= 0xA0))
            FUZZ_CHECK(wide[i] == b); // ASCII and Latin-1 stand for themselves
    }

    // Any UTF-16 text: one byte per character (a surrogate pair is one
    // character); what maps back is unchanged, what does not is '?'.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    const AnsiString narrow = Utf16ToAnsi(text);
    const std::u16string again = AnsiToUtf16(narrow);
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++k) {
        FUZZ_CHECK(k < narrow.size());
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) {
            FUZZ_CHECK(narrow[k] == '?');
            ++i;
        } else {
            FUZZ_CHECK(again[k] == text[i] || narrow[k] == '?');
        }
    }
    FUZZ_CHECK(k == narrow.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckDecode(bytes);
    CheckEncode(bytes);
    CheckAnsi(bytes);
    return 0;
}

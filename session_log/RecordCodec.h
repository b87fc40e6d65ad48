// One log record as bytes: walking its fields, checking its texts and
// reading them back. The file's own layout, and a private one in which the
// registry keeps records handed to it as decoded values.
#pragma once

#include "kit/Bytes.h"
#include "session_log/LogFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct TSessionData;

struct TRecordLayout {
    // The file's layout of the given version.
    static TRecordLayout OfVersion(std::int32_t version) { return {HasCookieFields(version), false}; }
    // The registry's private layout: every record carries all eight texts,
    // the field lists as one joined text each, and texts may hold unpaired
    // surrogates (encoded like other code points).
    static TRecordLayout Private() { return {true, true}; }

    bool CookieFields = true;
    bool PrivateForm = false;
};

enum class TRecordStatus { Ok, Incomplete, BadText };

enum TRecordField : unsigned {
    rfId,
    rfBrowserName,
    rfBrowserUA,
    rfNewAppId,
    rfRemoteAddr,
    rfPathInfo,
    rfContentFields,
    rfCookieFields,
    kRecordFieldCount
};
constexpr unsigned FieldBit(TRecordField f) {
    return 1u << f;
}

// What a walk over one record found.
struct TRecordShape {
    TSessionEventKind Kind = 0;
    double Stamp = 0.0;
    std::uint32_t IdAt = 0;     // the id's bytes, from the record's start
    std::uint32_t IdLength = 0;
    bool IdAscii = true;
    std::uint64_t Size = 0;     // bytes of the whole record
};

// Walks the record at p[0..avail): every length, and every text checked as
// well-formed UTF-8. Incomplete: the record (or a count in it) reaches past
// avail; nothing is read beyond it. BadText: a text is not well-formed.
TRecordStatus MeasureRecord(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout,
                            TRecordShape& shape);

// The same walk, also copying the text of every field whose out[field] is
// not null to that string as UTF-8; a field list becomes one text, every
// entry followed by CR LF. out holds kRecordFieldCount pointers.
TRecordStatus DecodeRecord(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout,
                           TRecordShape& shape, std::string* const* out);

// A field as DecodeRecordViews finds it, in place in the record: a text's
// bytes (Entries < 0), or a field list of the file's layout, Entries entries
// from Bytes on, each its four count bytes and its text. In the private
// layout a field list is one text, every entry followed by CR LF.
struct TFieldView {
    const unsigned char* Bytes = nullptr;
    std::size_t Length = 0; // of a text; of a list, its bytes after the count
    std::int32_t Entries = -1;
};

// The same walk as DecodeRecord, with views instead of copies: out[field] is
// set for every field whose FieldBit is in fields (fields of no text in the
// record are left empty texts). out holds kRecordFieldCount views.
TRecordStatus DecodeRecordViews(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout,
                                TRecordShape& shape, unsigned fields, TFieldView* out);

// Calls f(entry) for every entry of a list view, in order, as UTF-8 bytes.
// The counts are read again from the bytes: each is held within the view's
// Length, so that bytes changed since the walk cannot lead outside it.
template <typename F>
void ForEachEntry(const TFieldView& list, F f) {
    const unsigned char* p = list.Bytes;
    const unsigned char* const end = list.Bytes + list.Length;
    for (std::int32_t i = 0; i < list.Entries && end - p >= 4; ++i) {
        const auto n = static_cast<std::int32_t>(kx::LoadLE32(p));
        p += 4;
        const auto left = static_cast<std::size_t>(end - p);
        const std::size_t len = n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), left);
        f(std::string_view(reinterpret_cast<const char*>(p), len));
        p += len;
    }
}

// Appends d in the private layout.
void EncodePrivateRecord(const TSessionData& d, std::vector<unsigned char>& out);

// Appends a text read by DecodeRecord as UTF-16. Texts of the private layout
// may hold encoded surrogates, which come back as they were.
void AppendRecordText(std::u16string& out, std::string_view bytes, const TRecordLayout& layout);

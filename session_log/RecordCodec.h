// One log record as bytes: walking its fields, checking its texts and
// reading them back. The file's own layout, and a private one in which the
// registry keeps records handed to it as decoded values.
#pragma once

#include "session_log/LogFormat.h"

#include <cstdint>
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

// Appends d in the private layout.
void EncodePrivateRecord(const TSessionData& d, std::vector<unsigned char>& out);

// Appends a text read by DecodeRecord as UTF-16. Texts of the private layout
// may hold encoded surrogates, which come back as they were.
void AppendRecordText(std::u16string& out, std::string_view bytes, const TRecordLayout& layout);

#include "session_log/RecordCodec.h"

#include "platform/Intrinsics.h"
#include "platform/TextConv.h"
#include "session_log/Sessions.h"

#include <cstring>

namespace {

// Well-formed UTF-8, or in the private layout the generalised form that also
// encodes surrogates (ED A0..BF xx). ASCII, nearly every text, is told
// inline; the rest goes through the full check.
KX_ALWAYS_INLINE bool CheckText(const unsigned char* p, std::size_t n, const TRecordLayout& layout, bool& ascii) {
    if (kx::AllAscii(p, n)) {
        ascii = true;
        return true;
    }
    ascii = false;
    if (!layout.PrivateForm)
        return ClassifyUtf8(std::string_view(reinterpret_cast<const char*>(p), n)) != TUtf8Kind::Invalid;
    return true; // written by the registry itself from UTF-16
}

// A record starts with its kind (one byte) and its stamp (eight).
constexpr std::size_t kStampEnd = 9;

std::int32_t LoadInt32(const unsigned char* p) {
    return static_cast<std::int32_t>(kx::LoadLE32(p));
}

struct TNoSink {
    void Text(TRecordField, const unsigned char*, std::size_t) {}
    void Entry(TRecordField, const unsigned char*, std::size_t) {}
};

struct TCopySink {
    std::string* const* out;
    void Text(TRecordField f, const unsigned char* p, std::size_t n) {
        if (out[f] != nullptr)
            out[f]->assign(reinterpret_cast<const char*>(p), n);
    }
    void Entry(TRecordField f, const unsigned char* p, std::size_t n) {
        if (out[f] != nullptr) {
            out[f]->append(reinterpret_cast<const char*>(p), n);
            out[f]->append("\r\n", 2);
        }
    }
};

// Views of the fields asked for; a list is seen whole (List) before its
// entries are walked.
struct TViewSink {
    unsigned fields;
    TFieldView* out;
    bool Wants(TRecordField f) const { return (fields & FieldBit(f)) != 0; }
    void Text(TRecordField f, const unsigned char* p, std::size_t n) {
        if (Wants(f))
            out[f] = TFieldView{p, n, -1};
    }
    void List(TRecordField f, const unsigned char* p, std::int32_t count) {
        if (Wants(f))
            out[f] = TFieldView{p, 0, count};
    }
    void ListEnd(TRecordField f, const unsigned char* end) {
        if (Wants(f))
            out[f].Length = static_cast<std::size_t>(end - out[f].Bytes);
    }
    void Entry(TRecordField, const unsigned char*, std::size_t) {}
};

// Whether a sink sees a list whole.
template <typename Sink>
concept ListSink = requires(Sink s, const unsigned char* p) {
    s.List(rfContentFields, p, 0);
    s.ListEnd(rfContentFields, p);
};

// Walks the record. With Check, every text is checked as it is met; without,
// only the lengths are walked.
template <bool Check, typename Sink>
TRecordStatus ParseRecord(const unsigned char* const begin, std::uint64_t avail, const TRecordLayout& layout,
                          TRecordShape& shape, Sink& sink) {
    const unsigned char* p = begin;
    const unsigned char* const end = begin + avail;
    if (avail < kStampEnd)
        return TRecordStatus::Incomplete;
    shape.Kind = p[0];
    shape.Stamp = kx::LoadNative<double>(p + 1); // little-endian, as the machine's
    p += kStampEnd;

    bool ascii = true;
    // One Text; n receives its byte count.
    auto text = [&](TRecordField field, bool entry) __attribute__((always_inline)) -> TRecordStatus {
        if (end - p < 4)
            return TRecordStatus::Incomplete;
        const std::int32_t n = LoadInt32(p);
        p += 4;
        if (n <= 0) {
            if (entry)
                sink.Entry(field, p, 0);
            else
                sink.Text(field, p, 0);
            ascii = true;
            return TRecordStatus::Ok;
        }
        if (n > end - p)
            return TRecordStatus::Incomplete;
        const auto len = static_cast<std::size_t>(n);
        if constexpr (Check) {
            if (!CheckText(p, len, layout, ascii))
                return TRecordStatus::BadText;
        }
        if (entry)
            sink.Entry(field, p, len);
        else
            sink.Text(field, p, len);
        p += len;
        return TRecordStatus::Ok;
    };
    // A field list: its count must fit in what remains (each entry takes at
    // least its four count bytes).
    auto list = [&](TRecordField field) __attribute__((always_inline)) -> TRecordStatus {
        if (layout.PrivateForm)
            return text(field, false);
        if (end - p < 4)
            return TRecordStatus::Incomplete;
        const std::int32_t count = LoadInt32(p);
        p += 4;
        if (count > 0 && count > (end - p) / 4)
            return TRecordStatus::Incomplete;
        if constexpr (ListSink<Sink>)
            sink.List(field, p, count > 0 ? count : 0);
        for (std::int32_t i = 0; i < count; ++i)
            if (const TRecordStatus s = text(field, true); s != TRecordStatus::Ok)
                return s;
        if constexpr (ListSink<Sink>)
            sink.ListEnd(field, p);
        return TRecordStatus::Ok;
    };
#define KX_STEP(expr)                                                                                  \
    if (const TRecordStatus s = (expr); s != TRecordStatus::Ok)                                        \
    return s

    {
        const unsigned char* idCount = p;
        KX_STEP(text(rfId, false));
        shape.IdAt = static_cast<std::uint32_t>(idCount + 4 - begin);
        shape.IdLength = static_cast<std::uint32_t>(p - idCount - 4);
        shape.IdAscii = ascii;
    }
    if (layout.PrivateForm || HasBrowserFields(shape.Kind)) {
        KX_STEP(text(rfBrowserName, false));
        KX_STEP(text(rfBrowserUA, false));
    }
    if (layout.PrivateForm || HasNewAppId(shape.Kind))
        KX_STEP(text(rfNewAppId, false));
    KX_STEP(text(rfRemoteAddr, false));
    KX_STEP(text(rfPathInfo, false));
    KX_STEP(list(rfContentFields));
    if (layout.CookieFields)
        KX_STEP(list(rfCookieFields));
#undef KX_STEP
    shape.Size = static_cast<std::uint64_t>(p - begin);
    return TRecordStatus::Ok;
}

void PutInt32(std::vector<unsigned char>& out, std::int32_t v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// UTF-16 to UTF-8, surrogates without a partner encoded as code points of
// their own (three bytes), so that the text comes back exactly.
void PutText(std::vector<unsigned char>& out, std::u16string_view s) {
    const std::size_t at = out.size();
    PutInt32(out, 0);
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(s[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<unsigned char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<unsigned char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<unsigned char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }
    const auto len = static_cast<std::int32_t>(out.size() - at - 4);
    std::memcpy(out.data() + at, &len, 4);
}

// The generalised UTF-8 that PutText writes, back to UTF-16.
void AppendGeneralised(std::u16string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        std::uint32_t c = *p++;
        if (c >= 0xF0 && end - p >= 3) {
            c = ((c & 0x07) << 18) | ((p[0] & 0x3Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            p += 3;
        } else if (c >= 0xE0 && end - p >= 2) {
            c = ((c & 0x0F) << 12) | ((p[0] & 0x3Fu) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if (c >= 0xC0 && end - p >= 1) {
            c = ((c & 0x1F) << 6) | (p[0] & 0x3Fu);
            p += 1;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
}

// Nearly every record is ASCII throughout: its lengths are walked first,
// then all its bytes after the stamp (texts and counts) are tested at once;
// when none has the high bit, no text can have it either. Any other record,
// and any record the first walk does not find whole, is walked again text by
// text (after restart() undid what the sink got), which gives the exact
// outcome.
template <typename Sink, typename Restart>
TRecordStatus WalkRecord(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout,
                         TRecordShape& shape, Sink& sink, Restart restart) {
    if (!layout.PrivateForm) {
        if (ParseRecord<false>(p, avail, layout, shape, sink) == TRecordStatus::Ok &&
            kx::AllAscii(p + kStampEnd, shape.Size - kStampEnd)) {
            shape.IdAscii = true;
            return TRecordStatus::Ok;
        }
        restart();
    }
    return ParseRecord<true>(p, avail, layout, shape, sink);
}

} // namespace

TRecordStatus MeasureRecord(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout,
                            TRecordShape& shape) {
    TNoSink sink;
    return WalkRecord(p, avail, layout, shape, sink, [] {});
}

TRecordStatus DecodeRecord(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout,
                           TRecordShape& shape, std::string* const* out) {
    auto clear = [out] {
        for (unsigned f = 0; f < kRecordFieldCount; ++f)
            if (out[f] != nullptr)
                out[f]->clear();
    };
    clear();
    TCopySink sink{out};
    return WalkRecord(p, avail, layout, shape, sink, clear);
}

TRecordStatus DecodeRecordViews(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout,
                                TRecordShape& shape, unsigned fields, TFieldView* out) {
    auto clear = [p, fields, out] {
        for (unsigned f = 0; f < kRecordFieldCount; ++f)
            if ((fields & (1u << f)) != 0)
                out[f] = TFieldView{p, 0, -1};
    };
    clear();
    TViewSink sink{fields, out};
    return WalkRecord(p, avail, layout, shape, sink, clear);
}

void EncodePrivateRecord(const TSessionData& d, std::vector<unsigned char>& out) {
    out.push_back(d.Event);
    unsigned char stamp[8];
    std::memcpy(stamp, &d.TimeStamp, 8);
    out.insert(out.end(), stamp, stamp + 8);
    PutText(out, d.AppID);
    PutText(out, d.BrowserName);
    PutText(out, d.BrowserUA);
    PutText(out, d.NewAppID);
    PutText(out, d.RemoteAddr);
    PutText(out, d.PathInfo);
    PutText(out, d.ContentFields);
    PutText(out, d.CookieFields);
}

void AppendRecordText(std::u16string& out, std::string_view bytes, const TRecordLayout& layout) {
    if (kx::AllAscii(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
        const std::size_t at = out.size();
        out.resize(at + bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            out[at + i] = static_cast<unsigned char>(bytes[i]);
        return;
    }
    if (layout.PrivateForm)
        AppendGeneralised(out, bytes);
    else
        AppendUtf8AsUtf16(out, bytes);
}

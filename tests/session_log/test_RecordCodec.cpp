// The walk over one record: the measuring walk (which tests a record's bytes
// at once when it can) gives exactly what the text-by-text walk of the
// decoder gives, for every kind of record, whole or cut short.
#include "session_log/RecordCodec.h"
#include "session_log/Sessions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A record's bytes, field by field, in any form (also broken ones).
class Bytes {
public:
    Bytes& Kind(std::uint8_t kind) {
        mBytes.push_back(kind);
        const double stamp = 45356.5;
        unsigned char b[8];
        std::memcpy(b, &stamp, 8);
        mBytes.insert(mBytes.end(), b, b + 8);
        return *this;
    }
    Bytes& Count(std::int32_t n) {
        unsigned char b[4];
        std::memcpy(b, &n, 4);
        mBytes.insert(mBytes.end(), b, b + 4);
        return *this;
    }
    Bytes& Text(const std::string& text) {
        Count(static_cast<std::int32_t>(text.size()));
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        return *this;
    }
    std::vector<unsigned char> Get() const { return mBytes; }

private:
    std::vector<unsigned char> mBytes;
};

struct TCodecCase {
    const char* Name;
    std::vector<unsigned char> Record;
    TRecordStatus Status;
};

std::ostream& operator<<(std::ostream& os, const TCodecCase& c) {
    return os << c.Name;
}

// A request of version 4: id, address, path, content and cookie fields.
Bytes Request(const std::string& id, const std::string& path, std::vector<std::string> content = {}) {
    Bytes b;
    b.Kind(2).Text(id).Text("10.0.0.1").Text(path).Count(static_cast<std::int32_t>(content.size()));
    for (const std::string& c : content)
        b.Text(c);
    b.Count(0);
    return b;
}

const std::string k200(200, 'a');        // a count with a byte of 0x80 or above
const std::string k300(300, 'a');        // a count of two bytes, both below 0x80
const std::string kUmlaut = "gr\xC3\xBC\xC3\x9F";  // well-formed, not ASCII
const std::string kBroken = "ab\xC3(";             // not well-formed

std::vector<unsigned char> Cut(std::vector<unsigned char> bytes, std::size_t by) {
    bytes.resize(bytes.size() - by);
    return bytes;
}

class RecordWalk : public ::testing::TestWithParam<TCodecCase> {};

TEST_P(RecordWalk, MeasuringGivesWhatDecodingGives) {
    const TCodecCase& c = GetParam();
    const TRecordLayout layout = TRecordLayout::OfVersion(4);
    TRecordShape measured;
    const TRecordStatus m = MeasureRecord(c.Record.data(), c.Record.size(), layout, measured);
    EXPECT_EQ(m, c.Status);

    TRecordShape decoded;
    std::string texts[kRecordFieldCount];
    std::string* out[kRecordFieldCount];
    for (unsigned f = 0; f < kRecordFieldCount; ++f)
        out[f] = &texts[f];
    EXPECT_EQ(DecodeRecord(c.Record.data(), c.Record.size(), layout, decoded, out), m);
    if (m == TRecordStatus::Ok) {
        EXPECT_EQ(measured.Size, c.Record.size());
        EXPECT_EQ(measured.Size, decoded.Size);
        EXPECT_EQ(measured.Kind, decoded.Kind);
        EXPECT_EQ(measured.IdAt, decoded.IdAt);
        EXPECT_EQ(measured.IdLength, decoded.IdLength);
        EXPECT_EQ(measured.IdAscii, decoded.IdAscii);
    }
}

// The views of a record's fields hold what the copies hold: a text as it is,
// a field list entry by entry (joined here as the decoder joins them).
std::string ViewText(const TFieldView& view) {
    if (view.Entries < 0)
        return std::string(reinterpret_cast<const char*>(view.Bytes), view.Length);
    std::string joined;
    ForEachEntry(view, [&joined](std::string_view entry) {
        joined.append(entry);
        joined.append("\r\n");
    });
    return joined;
}

void ExpectViewsAsCopies(const std::vector<unsigned char>& record, const TRecordLayout& layout) {
    TRecordShape decoded;
    std::string texts[kRecordFieldCount];
    std::string* out[kRecordFieldCount];
    for (unsigned f = 0; f < kRecordFieldCount; ++f)
        out[f] = &texts[f];
    const TRecordStatus d = DecodeRecord(record.data(), record.size(), layout, decoded, out);

    // Every field but the path asked for, then the path alone.
    const unsigned most = ((1u << kRecordFieldCount) - 1) & ~FieldBit(rfPathInfo);
    for (const unsigned fields : {most, FieldBit(rfPathInfo)}) {
        TRecordShape viewed;
        TFieldView views[kRecordFieldCount];
        EXPECT_EQ(DecodeRecordViews(record.data(), record.size(), layout, viewed, fields, views), d);
        if (d != TRecordStatus::Ok)
            continue;
        EXPECT_EQ(viewed.Size, decoded.Size);
        EXPECT_EQ(viewed.IdAscii, decoded.IdAscii);
        for (unsigned f = 0; f < kRecordFieldCount; ++f) {
            if ((fields & FieldBit(static_cast<TRecordField>(f))) == 0) {
                EXPECT_EQ(views[f].Bytes, nullptr) << "field " << f;
                continue;
            }
            EXPECT_EQ(ViewText(views[f]), texts[f]) << "field " << f;
            const bool list = f == rfContentFields || f == rfCookieFields;
            if (!list || layout.PrivateForm) {
                EXPECT_LT(views[f].Entries, 0) << "field " << f;
            }
        }
    }
}

TEST_P(RecordWalk, ViewsHoldWhatCopiesHold) {
    ExpectViewsAsCopies(GetParam().Record, TRecordLayout::OfVersion(4));
}

// A list's entries read again from bytes that changed since the walk stay
// within the view: a count past its end gives what remains, and the entries
// end with the view.
TEST(RecordViews, AListReadAgainStaysWithinItsView) {
    std::vector<unsigned char> bytes = Bytes().Text("ab").Count(0x7FFFFFFF).Get();
    bytes.push_back('c');
    bytes.push_back('d');
    const TFieldView list{bytes.data(), bytes.size(), 4};
    std::vector<std::string> entries;
    ForEachEntry(list, [&entries](std::string_view entry) { entries.emplace_back(entry); });
    EXPECT_EQ(entries, (std::vector<std::string>{"ab", "cd"}));
}

TEST(RecordViews, RecordsOfThePrivateLayoutAndOfOlderVersions) {
    TSessionData d;
    d.Event = sekCreated;
    d.AppID = u"id";
    d.BrowserName = u"Firefox";
    d.PathInfo = u"/caf\u00E9";
    d.ContentFields = u"a=1\r\nb=\u00FC\r\n";
    d.CookieFields = std::u16string(u"c=") + char16_t(0xD800) + u"\r\n"; // an unpaired surrogate
    std::vector<unsigned char> record;
    EncodePrivateRecord(d, record);
    ExpectViewsAsCopies(record, TRecordLayout::Private());
    // Version 3 holds no cookie fields: the view is an empty text.
    ExpectViewsAsCopies(Request("abc", "/p", {"k=v"}).Get(), TRecordLayout::OfVersion(3));
    ExpectViewsAsCopies(Bytes().Kind(2).Text("abc").Text("1.2.3.4").Text("/").Count(0).Get(),
                        TRecordLayout::OfVersion(3));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordWalk,
    ::testing::Values(
        TCodecCase{"Ascii", Request("abc", "/index", {"k=v", "x=1"}).Get(), TRecordStatus::Ok},
        TCodecCase{"AsciiEmptyTexts", Request("", "").Get(), TRecordStatus::Ok},
        TCodecCase{"AsciiLongText", Request("abc", "/" + k200).Get(), TRecordStatus::Ok},
        TCodecCase{"AsciiLongId", Request(k200, "/").Get(), TRecordStatus::Ok},
        TCodecCase{"AsciiLongerText", Request("abc", "/" + k300).Get(), TRecordStatus::Ok},
        TCodecCase{"NonAsciiAfterLongerText", Request("abc", k300, {kUmlaut}).Get(), TRecordStatus::Ok},
        TCodecCase{"BrokenAfterLongerText", Request("abc", k300, {kBroken}).Get(), TRecordStatus::BadText},
        TCodecCase{"Created", Bytes().Kind(0).Text("id").Text("Firefox").Text("Mozilla/5.0").Text("1.2.3.4")
                                  .Text("/").Count(0).Count(0).Get(), TRecordStatus::Ok},
        TCodecCase{"ResetId", Bytes().Kind(3).Text("id").Text("new").Text("1.2.3.4").Text("/").Count(0).Count(0)
                                  .Get(), TRecordStatus::Ok},
        TCodecCase{"NonAsciiId", Request(kUmlaut, "/").Get(), TRecordStatus::Ok},
        TCodecCase{"NonAsciiPath", Request("abc", kUmlaut).Get(), TRecordStatus::Ok},
        TCodecCase{"NonAsciiField", Request("abc", "/", {"k=" + kUmlaut}).Get(), TRecordStatus::Ok},
        TCodecCase{"NonAsciiLongText", Request("abc", k200 + kUmlaut).Get(), TRecordStatus::Ok},
        TCodecCase{"NegativeCounts", Bytes().Kind(2).Count(-1).Text("a").Count(-5).Count(-1).Count(-2).Get(),
                   TRecordStatus::Ok},
        TCodecCase{"BrokenId", Request(kBroken, "/").Get(), TRecordStatus::BadText},
        TCodecCase{"BrokenField", Request("abc", "/", {"ok", kBroken}).Get(), TRecordStatus::BadText},
        TCodecCase{"BrokenLongText", Request("abc", k200 + kBroken).Get(), TRecordStatus::BadText},
        // A broken text before the end is the record's fault, not the cut.
        TCodecCase{"BrokenThenCut", Cut(Request(kBroken, "/index").Get(), 3), TRecordStatus::BadText},
        TCodecCase{"CutInText", Cut(Request("abc", "/index").Get(), 6), TRecordStatus::Incomplete},
        TCodecCase{"CutInCount", Cut(Request("abc", "/index").Get(), 2), TRecordStatus::Incomplete},
        TCodecCase{"CutInStamp", Cut(Bytes().Kind(2).Get(), 4), TRecordStatus::Incomplete},
        TCodecCase{"FieldCountBeyondTheEnd", Bytes().Kind(2).Text("a").Text("b").Text("c").Count(1000).Get(),
                   TRecordStatus::Incomplete}),
    [](const ::testing::TestParamInfo<TCodecCase>& c) { return std::string(c.param.Name); });

} // namespace

#include "session_log/LogReader.h"

#include "Common/StreamHelper.h"
#include "platform/Exceptions.h"

namespace {

// Reads the texts of records straight from the stream as UTF-8 bytes,
// checking each for well-formed UTF-8 as it arrives.
class TRecordReader {
public:
    TRecordReader(TStreamHelper& helper, TStream& stream, std::int64_t size)
        : mHelper(helper), mStream(stream), mSize(size) {}

    void ReadText(TSessionDataUtf8::Text& out) {
        out.Clear();
        const std::int32_t n = mHelper.ReadInteger();
        if (n > 0)
            Append(out, n);
    }

    // A Strings value in the form the registry keeps: every entry followed
    // by CR LF. The count must fit in what remains of the stream (each entry
    // takes at least its four count bytes).
    void ReadFieldList(TSessionDataUtf8::Text& out) {
        out.Clear();
        const std::int32_t count = mHelper.ReadInteger();
        if (count <= 0)
            return;
        if (count > (mSize - mStream.Position()) / 4)
            throw EReadError();
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t n = mHelper.ReadInteger();
            if (n > 0)
                Append(out, n);
            out.Bytes += "\r\n";
        }
    }

private:
    // Appends n bytes of text; n must fit in what remains of the stream.
    void Append(TSessionDataUtf8::Text& out, std::int32_t n) {
        const std::size_t at = out.Bytes.size();
        if (const unsigned char* p = mStream.DirectRead(n)) {
            out.Bytes.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        } else {
            if (n > mSize - mStream.Position())
                throw EReadError();
            out.Bytes.resize(at + static_cast<std::size_t>(n));
            mStream.ReadBuffer(out.Bytes.data() + at, n);
        }
        const TUtf8Kind kind = ClassifyUtf8(std::string_view(out.Bytes).substr(at));
        if (kind == TUtf8Kind::Invalid)
            throw EEncodingError();
        if (kind == TUtf8Kind::NonAscii)
            out.Kind = TUtf8Kind::NonAscii;
    }

    TStreamHelper& mHelper;
    TStream& mStream;
    std::int64_t mSize;
};

} // namespace

TLogWalkResult ReadLogStream(TStream& stream, TSessions& sessions) {
    TLogWalkResult result;
    TStreamHelper helper(&stream, false);
    const std::int64_t size = stream.Size();

    if (size - stream.Position() < 8)
        throw Exception(kNotValidLogMessage);
    if (helper.ReadInteger() != kLogMagic)
        throw Exception(kNotValidLogMessage);
    result.Version = helper.ReadInteger();
    if (result.Version > kNewestLogVersion)
        throw Exception(kNewerFormatMessage);
    if (result.Version >= 2) {
        if (size - stream.Position() < 5)
            throw Exception(kNotValidLogMessage);
        result.AllowMulti = helper.ReadBoolean();
        result.SessionTimeout = helper.ReadInteger();
        sessions.SetAllowMulti(result.AllowMulti);
        sessions.SetSessionTimeout(result.SessionTimeout);
    }
    const bool hasCookies = result.Version >= 4;

    // Records are decoded a few ahead of filing them, so that the memory the
    // registry will touch for a record (its index slot, its session, the end
    // of its event list) is fetched while the following records are decoded.
    // Filing order is file order; the records decoded but not yet filed are
    // filed before the walk ends, also when a later record fails.
    constexpr std::int64_t kLag = 3;
    constexpr std::int64_t kRing = kLag + 1;
    TSessionDataUtf8 ring[kRing];
    TRecordReader reader(helper, stream, size);
    std::uint64_t hashes[kRing] = {};
    std::int64_t decoded = 0;
    std::int64_t filed = 0;
    auto fileNext = [&] {
        sessions.AddEvent(ring[filed % kRing], hashes[filed % kRing]);
        ++filed;
    };
    std::int64_t recordStart = stream.Position();
    try {
        while (recordStart < size) {
            TSessionDataUtf8& data = ring[decoded % kRing];
            data.Reset();
            try {
                data.Event = helper.ReadByte();
                data.TimeStamp = helper.ReadDouble();
                reader.ReadText(data.AppID);
                if (data.Event == sekCreated) {
                    reader.ReadText(data.BrowserName);
                    reader.ReadText(data.BrowserUA);
                } else if (data.Event == sekResetId) {
                    reader.ReadText(data.NewAppID);
                }
                reader.ReadText(data.RemoteAddr);
                reader.ReadText(data.PathInfo);
                reader.ReadFieldList(data.ContentFields);
                if (hasCookies)
                    reader.ReadFieldList(data.CookieFields);
            } catch (const EReadError&) {
                // The stream ends inside this record: keep what came before it.
                result.DroppedBytes = size - recordStart;
                break;
            }
            const std::uint64_t h = TSessions::IdHash(data.AppID);
            hashes[decoded % kRing] = h;
            sessions.PrefetchSlot(h);
            ++decoded;
            if (decoded - filed > 1)
                sessions.PrefetchSession(hashes[(decoded - 2) % kRing]);
            if (decoded - filed > 2)
                sessions.PrefetchEvents(hashes[(decoded - 3) % kRing]);
            if (decoded - filed > kLag)
                fileNext();
            recordStart = stream.Position();
        }
    } catch (...) {
        while (filed < decoded)
            fileNext();
        throw;
    }
    while (filed < decoded)
        fileNext();
    result.Records = filed;
    return result;
}

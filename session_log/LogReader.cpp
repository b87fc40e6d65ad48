#include "session_log/LogReader.h"

#include "Common/StreamHelper.h"
#include "platform/Exceptions.h"

namespace {

// Reads a Strings value and stores it in the form the registry keeps: every
// entry followed by CR LF. The count must fit in what remains of the stream
// (each entry takes at least its four count bytes).
void ReadFieldList(TStreamHelper& helper, TStream& stream, std::int64_t size,
                   std::u16string& out, std::u16string& scratch) {
    out.clear();
    const std::int32_t count = helper.ReadInteger();
    if (count <= 0)
        return;
    if (count > (size - stream.Position()) / 4)
        throw EReadError();
    for (std::int32_t i = 0; i < count; ++i) {
        helper.ReadText(scratch);
        out += scratch;
        out += u"\r\n";
    }
}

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

    TSessionData data;
    std::u16string scratch;
    std::int64_t recordStart = stream.Position();
    while (recordStart < size) {
        data.Reset();
        try {
            data.Event = helper.ReadByte();
            data.TimeStamp = helper.ReadDouble();
            helper.ReadText(data.AppID);
            if (data.Event == sekCreated) {
                helper.ReadText(data.BrowserName);
                helper.ReadText(data.BrowserUA);
            } else if (data.Event == sekResetId) {
                helper.ReadText(data.NewAppID);
            }
            helper.ReadText(data.RemoteAddr);
            helper.ReadText(data.PathInfo);
            ReadFieldList(helper, stream, size, data.ContentFields, scratch);
            if (hasCookies)
                ReadFieldList(helper, stream, size, data.CookieFields, scratch);
        } catch (const EReadError&) {
            // The stream ends inside this record: keep what came before it.
            result.DroppedBytes = size - recordStart;
            break;
        }
        sessions.AddEvent(data);
        ++result.Records;
        recordStart = stream.Position();
    }
    return result;
}

/*
 * Builds log records from a few values and turns them into the forms the tests need. Setters
 * change the one TLogRecord a Record holds and return the object, so calls chain; converting
 * copies it out and leaves the Record usable. LogBytes sends records through TLogWriter into a
 * memory stream, so the tests read what the real writer writes.
 */
#include "tests/support/RecordBuilder.h"

#include "platform/Stream.h"

#include <utility>

namespace kxtest {

namespace {

// The fields a=1 and b=2 become a=1 CR LF b=2 CR LF; an empty list gives an empty text.
std::u16string JoinedFields(const std::vector<std::u16string>& fields) {
    std::u16string text;
    for (const std::u16string& f : fields)
        text += f + u"\r\n";
    return text;
}

} // namespace

Record::Record(TSessionEventKind kind, std::u16string id, TDateTime at) {
    mRecord.Event = kind;
    mRecord.TimeStamp = at;
    mRecord.AppID = std::move(id);
    // Other kinds keep empty browser texts unless Browser sets them.
    if (kind == sekCreated) {
        mRecord.BrowserName = u"Firefox";
        mRecord.BrowserUA = u"Mozilla/5.0";
    }
    mRecord.RemoteAddr = u"10.0.0.1";
    mRecord.PathInfo = u"/";
}

Record& Record::Browser(std::u16string name, std::u16string agent) {
    mRecord.BrowserName = std::move(name);
    mRecord.BrowserUA = std::move(agent);
    return *this;
}

Record& Record::NewId(std::u16string newId) {
    mRecord.NewAppID = std::move(newId);
    return *this;
}

Record& Record::Address(std::u16string address) {
    mRecord.RemoteAddr = std::move(address);
    return *this;
}

Record& Record::Path(std::u16string path) {
    mRecord.PathInfo = std::move(path);
    return *this;
}

Record& Record::Content(std::vector<std::u16string> fields) {
    // Replaces the whole list; a second call does not add to the first.
    mRecord.ContentFields = std::move(fields);
    return *this;
}

Record& Record::Cookies(std::vector<std::u16string> fields) {
    mRecord.CookieFields = std::move(fields);
    return *this;
}

Record::operator TSessionData() const {
    TSessionData d;
    d.Event = mRecord.Event;
    d.TimeStamp = mRecord.TimeStamp;
    d.AppID = mRecord.AppID;
    d.BrowserName = mRecord.BrowserName;
    d.BrowserUA = mRecord.BrowserUA;
    d.NewAppID = mRecord.NewAppID;
    d.RemoteAddr = mRecord.RemoteAddr;
    d.PathInfo = mRecord.PathInfo;
    d.ContentFields = JoinedFields(mRecord.ContentFields);
    d.CookieFields = JoinedFields(mRecord.CookieFields);
    return d;
}

std::vector<unsigned char> LogBytes(const std::vector<TLogRecord>& records, std::int32_t version,
                                    bool allowMulti, std::int32_t timeout) {
    TMemoryStream stream;
    TLogWriter writer(stream, version, allowMulti, timeout);
    for (const TLogRecord& r : records)
        writer.Write(r);
    return stream.Bytes();
}

} // namespace kxtest

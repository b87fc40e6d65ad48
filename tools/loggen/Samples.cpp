/*
 * Builds a fixed set of small logs in memory, each from a list of records written out by hand.
 * Event fills in the fields the records share, Created and ResetId add those of their own kinds,
 * and Build passes the list through a TLogWriter into a memory stream and keeps the bytes. Stamps
 * and texts are constants, so the result does not depend on the clock or on chance. A change to a
 * record, its place in the list or a header value changes the sample's bytes.
 */
#include "tools/loggen/Samples.h"

#include "platform/Stream.h"
#include "session_log/LogWriter.h"

#include <limits>
#include <utility>

namespace {

using TFields = std::vector<std::u16string>;

// 5 March 2024; every sample lives on that day.
constexpr TDateTime kDay = 45356.0;

// Stamps count days, so the time of day is a fraction: At(9, 0) is 32400 / 86400 = 0.375 of a day
// and gives 45356.375.
TDateTime At(int hour, int minute, int second = 0) {
    return kDay + static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
}

const char16_t* const kFirefoxUA = u"Mozilla/5.0 (X11; Linux x86_64; rv:124.0) Gecko/20100101 Firefox/124.0";
const char16_t* const kChromeUA =
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36";
const char16_t* const kSafariUA =
    u"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15";
const char16_t* const kEdgeUA = u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                u"Chrome/123.0.0.0 Safari/537.36 Edg/123.0.2420.65";

// The samples use kind 0 for a creation, 1 for a logout, 2 for a request and 3 for a change of id.
// Other values go through unchanged, which AllKinds needs for 7 and 255. Fields not set here keep
// the defaults of TLogRecord.
TLogRecord Event(std::uint8_t kind, TDateTime at, std::u16string id, std::u16string addr, std::u16string path,
                 TFields content = {}, TFields cookies = {}) {
    TLogRecord r;
    r.Event = kind;
    r.TimeStamp = at;
    r.AppID = std::move(id);
    r.RemoteAddr = std::move(addr);
    r.PathInfo = std::move(path);
    r.ContentFields = std::move(content);
    r.CookieFields = std::move(cookies);
    return r;
}

TLogRecord Created(TDateTime at, std::u16string id, std::u16string browser, std::u16string agent,
                   std::u16string addr, std::u16string path, TFields content = {}, TFields cookies = {}) {
    TLogRecord r = Event(0, at, std::move(id), std::move(addr), std::move(path), std::move(content),
                         std::move(cookies));
    r.BrowserName = std::move(browser);
    r.BrowserUA = std::move(agent);
    return r;
}

// The record itself goes under the old id and names the new one; later records of the session have
// to use newId.
TLogRecord ResetId(TDateTime at, std::u16string id, std::u16string newId, std::u16string addr,
                   std::u16string path, TFields content = {}, TFields cookies = {}) {
    TLogRecord r = Event(3, at, std::move(id), std::move(addr), std::move(path), std::move(content),
                         std::move(cookies));
    r.NewAppID = std::move(newId);
    return r;
}

struct THeader {
    std::int32_t Version;
    bool AllowMulti;
    std::int32_t Timeout;
};

// Writes the records in the order given, without sorting them or checking that they form sensible
// sessions. AllKinds depends on that for its NaN stamp and for a logout without a creation.
TSampleFile Build(std::string name, THeader header, const std::vector<TLogRecord>& records) {
    TMemoryStream stream;
    TLogWriter writer(stream, header.Version, header.AllowMulti, header.Timeout);
    for (const TLogRecord& r : records)
        writer.Write(r);
    return {std::move(name), stream.Bytes()};
}

// The smallest useful log: one Created record of session S1, 86 bytes.
TSampleFile Example() {
    // The stamp is 14:30 on the sample day: 0.604166... of a day is 14.5 hours.
    return Build("example.log", {4, true, 20},
                 {Created(45356.604166666664, u"S1", u"Firefox", u"Mozilla/5.0", u"10.0.0.7", u"/", {}, {u"a=1"})});
}

// The multi-session setting and the timeout belong to version 2 and later, hence false and 0 here.
// The two sessions overlap, and only the first one logs out.
TSampleFile Version1() {
    return Build("v1.log", {1, false, 0},
                 {
                     Created(At(9, 0), u"v1-first", u"Firefox", kFirefoxUA, u"192.0.2.1", u"/"),
                     Event(2, At(9, 0, 30), u"v1-first", u"192.0.2.1", u"/news", {u"id=7"}),
                     Created(At(9, 1), u"v1-second", u"Chrome", kChromeUA, u"192.0.2.2", u"/"),
                     Event(1, At(9, 5), u"v1-first", u"192.0.2.1", u"/logout"),
                 });
}

// The last request spells Sess-B as sess-b, so the log holds one id in two spellings. It comes 25
// minutes after the creation, inside the 30-minute timeout. Neither session logs out.
TSampleFile Version2() {
    return Build("v2.log", {2, false, 30},
                 {
                     Created(At(10, 0), u"Sess-A", u"Edge", kEdgeUA, u"198.51.100.4", u"/start",
                             {u"lang=en", u"tz=UTC"}),
                     Event(2, At(10, 10), u"Sess-A", u"198.51.100.4", u"/report", {u"year=2024"}),
                     Created(At(10, 20), u"Sess-B", u"Safari", kSafariUA, u"198.51.100.9", u"/"),
                     Event(2, At(10, 45), u"sess-b", u"198.51.100.9", u"/search", {u"q=log files"}),
                 });
}

// From 8:05 on, the session goes by its new id. Its logout at 8:30 comes 24 minutes after the last
// request, later than the 15-minute timeout in the header.
TSampleFile Version3() {
    return Build("v3.log", {3, true, 15},
                 {
                     Created(At(8, 0), u"v3-one", u"Firefox", kFirefoxUA, u"203.0.113.20", u"/"),
                     ResetId(At(8, 5), u"v3-one", u"v3-one-renewed", u"203.0.113.20", u"/login"),
                     Event(2, At(8, 6), u"v3-one-renewed", u"203.0.113.20", u"/home", {u"tab=news"}),
                     Event(1, At(8, 30), u"v3-one-renewed", u"203.0.113.20", u"/logout"),
                 });
}

// Sessions that overlap and end differently: beta logs out, epsilon turns into zeta, the others
// just stop. With a timeout of 20 minutes, alpha's request at 12:19 falls one minute short of the
// limit.
TSampleFile Version4() {
    return Build("v4.log", {4, true, 20},
                 {
                     Created(At(12, 0), u"alpha", u"Firefox", kFirefoxUA, u"192.168.1.10", u"/"),
                     Created(At(12, 1), u"beta", u"Chrome", kChromeUA, u"10.0.0.5", u"/login", {u"user=ann"},
                             {u"lang=en"}),
                     Created(At(12, 3), u"gamma", u"Safari", kSafariUA, u"172.16.0.3", u"/"),
                     Created(At(12, 5), u"delta", u"Edge", kEdgeUA, u"203.0.113.7", u"/", {}, {u"consent=yes"}),
                     Event(2, At(12, 6), u"beta", u"10.0.0.5", u"/cart", {u"item=42", u"qty=2"},
                           {u"lang=en", u"cart=1"}),
                     Event(1, At(12, 10), u"beta", u"10.0.0.5", u"/logout", {}, {u"lang=en"}),
                     Event(2, At(12, 19), u"alpha", u"192.168.1.10", u"/catalog", {u"page=2", u"sort=price"},
                           {u"theme=dark"}),
                     Event(2, At(12, 20), u"gamma", u"172.16.0.3", u"/help"),
                     Event(2, At(12, 21), u"delta", u"203.0.113.7", u"/account", {}, {u"consent=yes"}),
                     Created(At(12, 30), u"epsilon", u"Firefox", kFirefoxUA, u"192.168.1.11", u"/"),
                     ResetId(At(12, 35), u"epsilon", u"zeta", u"192.168.1.11", u"/login"),
                     Event(2, At(12, 40), u"zeta", u"192.168.1.11", u"/home", {}, {u"theme=light"}),
                 });
}

// Awkward values for a reader: text outside ASCII, an emoji that takes two UTF-16 units, fields
// with commas, quotes, a tab and a line break, the kinds 7 and 255, and a logout of an id that was
// never created. The second record's id differs from the first's only in the case of its ASCII
// letters.
TSampleFile AllKinds() {
    // NaN is neither less than, equal to nor greater than a number, so the record that carries it
    // has no place in time; only its position in the list puts it between 7:03 and 7:04.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Build("all-kinds.log", {4, false, 10},
                 {
                     Created(At(7, 0), u"caf\u00e9-1", u"Navigateur \u00abLynx\u00bb",
                             u"Lynx/2.9.0 libwww-FM/2.14 \u2014 \u30c6\u30b9\u30c8", u"2001:db8::1", u"/men\u00fc",
                             {u"name=Zo\u00eb", u"city=Z\u00fcrich"}, {u"emoji=\U0001F600"}),
                     Event(2, At(7, 1), u"CAF\u00e9-1", u"2001:db8::1", u"/search",
                           {u"q=a,b", u"quote=say \"hi\""}),
                     ResetId(At(7, 2), u"caf\u00e9-1", u"caf\u00e9-2", u"2001:db8::1", u"/login"),
                     Event(7, At(7, 3), u"caf\u00e9-2", u"2001:db8::1", u"/odd", {u"tab=a\tb"}),
                     Event(255, nan, u"caf\u00e9-2", u"2001:db8::1", u"/nan"),
                     Event(2, At(7, 4), u"caf\u00e9-2", u"2001:db8::1", u"/next", {u"multi=line1\nline2"},
                           {u"a=1", u"b=2"}),
                     Event(1, At(7, 5), u"caf\u00e9-2", u"2001:db8::1", u"/bye"),
                     Event(1, At(7, 6), u"never-created", u"192.0.2.99", u"/"),
                 });
}

// Three records; the file stops 20 bytes into the third one, inside the
// byte count of its remote address.
TSampleFile Truncated() {
    const std::vector<TLogRecord> complete = {
        Created(At(16, 0), u"cut-1", u"Firefox", kFirefoxUA, u"192.0.2.50", u"/"),
        Event(2, At(16, 1), u"cut-1", u"192.0.2.50", u"/page", {u"a=1"}),
    };
    TSampleFile file = Build("truncated.log", {2, true, 5}, complete);
    TSampleFile withLast = Build("", {2, true, 5},
                                 {complete[0], complete[1],
                                  Event(2, At(16, 2), u"cut-1", u"192.0.2.50", u"/page2", {u"b=2"})});
    // Both builds share the header and the first two records, so the longer log starts with the
    // bytes of the shorter one, whose size is where the third record begins. If the two headers or
    // records differed, the cut would land elsewhere.
    file.Bytes.assign(withLast.Bytes.begin(),
                      withLast.Bytes.begin() + static_cast<std::ptrdiff_t>(file.Bytes.size() + 20));
    return file;
}

} // namespace

// The --samples option writes these files in this order; a new sample has to be added here to be
// written.
std::vector<TSampleFile> BuildSampleFiles() {
    return {Example(), Version1(), Version2(), Version3(), Version4(), AllKinds(), Truncated()};
}

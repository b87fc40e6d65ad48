/*
 * Turns session records into log bytes and makes up plausible records from a seed. A TLogWriter
 * puts the header out as it is constructed, then appends one record per Write call.
 * GenerateRecords simulates a changing set of live sessions, drawing its random choices from one
 * TGenerator, and hands each finished record to a callback; GenerateLog passes a callback that
 * feeds a TLogWriter. The generator's state and the live sessions carry over between records, so
 * adding or moving a draw changes what comes after it.
 */
#include "session_log/LogWriter.h"

#include "platform/TextConv.h"
#include "session_log/LogFormat.h"

#include <algorithm>
#include <deque>

TLogWriter::TLogWriter(TStream& stream, std::int32_t version, bool allowMulti,
                       std::int32_t sessionTimeout)
    : mHelper(&stream, false), mVersion(version) {
    mHelper.WriteInteger(kLogMagic);
    mHelper.WriteInteger(version);
    if (HasHeaderSettings(version)) {
        mHelper.WriteBoolean(allowMulti);
        mHelper.WriteInteger(sessionTimeout);
    }
}

void TLogWriter::WriteList(const std::vector<std::u16string>& list) {
    mHelper.WriteInteger(static_cast<std::int32_t>(list.size()));
    for (const auto& s : list)
        mHelper.WriteText(std::u16string_view(s));
}

// Fields carry no tags: the kind byte tells a reader which texts follow, so this order and these
// conditions must match ParseRecord in RecordCodec.cpp.
void TLogWriter::Write(const TLogRecord& r) {
    mHelper.WriteByte(r.Event);
    mHelper.WriteDouble(r.TimeStamp);
    mHelper.WriteText(std::u16string_view(r.AppID));
    if (HasBrowserFields(r.Event)) {
        mHelper.WriteText(std::u16string_view(r.BrowserName));
        mHelper.WriteText(std::u16string_view(r.BrowserUA));
    } else if (HasNewAppId(r.Event)) {
        mHelper.WriteText(std::u16string_view(r.NewAppID));
    }
    mHelper.WriteText(std::u16string_view(r.RemoteAddr));
    mHelper.WriteText(std::u16string_view(r.PathInfo));
    WriteList(r.ContentFields);
    // Below that version even the count is left out, since a reader would take it for the start of
    // the next record.
    if (HasCookieFields(mVersion))
        WriteList(r.CookieFields);
}

namespace {

class TGenerator {
public:
    explicit TGenerator(std::uint64_t seed) : mRng(seed) {}

    // A number from lo to hi. Computed here rather than with a standard
    // distribution, whose results differ between standard libraries: the
    // same options must give the same bytes everywhere. The modulo bias is
    // far below anything a generated log could show.
    std::int64_t Int(std::int64_t lo, std::int64_t hi) {
        // Both ends are included: Int(1, 8) has range 8, remainders 0 to 7, results 1 to 8. hi
        // must not be below lo, as hi = lo - 1 would give a modulo by zero.
        const auto range = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(mRng() % range);
    }
    std::u16string Word(std::int64_t lo, std::int64_t hi, const char* alphabet) {
        const std::string a(alphabet);
        std::u16string s(static_cast<std::size_t>(Int(lo, hi)), u' ');
        for (auto& c : s)
            c = static_cast<char16_t>(a[static_cast<std::size_t>(Int(0, static_cast<std::int64_t>(a.size()) - 1))]);
        return s;
    }
    std::u16string Id() { return Word(20, 30, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"); }
    std::u16string Path() {
        std::u16string p = u"/";
        p += Word(9, 39, "abcdefghijklmnopqrstuvwxyz/_-.");
        return p;
    }
    std::u16string Field() {
        std::u16string f = Word(3, 10, "abcdefghijklmnopqrstuvwxyz");
        f += u'=';
        f += Word(6, 19, "abcdefghijklmnopqrstuvwxyz0123456789%");
        return f;
    }
    std::u16string Address() {
        std::string a = std::to_string(Int(1, 223)) + "." + std::to_string(Int(0, 255)) + "." +
                        std::to_string(Int(0, 255)) + "." + std::to_string(Int(1, 254));
        return AsciiToUtf16(a);
    }
    std::vector<std::u16string> Fields(std::int64_t max) {
        std::vector<std::u16string> v(static_cast<std::size_t>(Int(0, max)));
        for (auto& f : v)
            f = Field();
        return v;
    }

private:
    std::mt19937_64 mRng;
};

// Parallel to kAgents: one index picks from both, and its bounds 0 to 4 are written out in
// GenerateRecords, so change all three together.
const char16_t* const kBrowsers[] = {u"Firefox", u"Chrome", u"Safari", u"Edge", u"Opera"};
const char16_t* const kAgents[] = {
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:124.0) Gecko/20100101 Firefox/124.0 (compatible)",
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Safari/537.36",
    u"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1",
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Edg/123.0.2420",
    u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Safari/537.36 OPR/109",
};

struct TLiveSession {
    std::u16string Id;
    std::u16string Address;
};

} // namespace

void GenerateLog(TStream& stream, const TGenerateOptions& options) {
    TLogWriter writer(stream, options.Version, options.AllowMulti, options.SessionTimeout);
    GenerateRecords(options, [&writer](const TLogRecord& record) { writer.Write(record); });
}

void GenerateRecords(const TGenerateOptions& options, const std::function<void(const TLogRecord&)>& take) {
    TGenerator g(options.Seed);
    // At most one session per record: 200 sessions asked for in 50 records become 50.
    const std::int64_t sessions = std::max<std::int64_t>(1, std::min(options.Sessions, options.Records));
    // Each session takes a Created record; many end with a Destroyed one.
    // The remaining records are requests (and an occasional id reset) of
    // the sessions alive at that moment. As on a real server, sessions live
    // for minutes: at most MaxLive are alive at once, and the oldest one
    // lapses silently (its timeout) when a new one would exceed that.
    std::deque<TLiveSession> live;
    std::int64_t created = 0;
    TDateTime now = options.Start;
    const double step = 1.0 / 86400.0 / 4; // about four records a second
    for (std::int64_t i = 0; i < options.Records; ++i) {
        // The factor 1 to 8 averages 4.5, so the mean gap is one step, a quarter second; single
        // gaps run from about 0.06 to 0.44 seconds.
        now += step * static_cast<double>(g.Int(1, 8)) / 4.5;
        TLogRecord r;
        r.TimeStamp = now;
        const std::int64_t left = options.Records - i;
        const std::int64_t toCreate = sessions - created;
        // Creations are spread by chance: 200 due in 1000 records gives one in five. Once they
        // make up half of what is left, as 5 in 10, one is forced, so all fit in. An empty live
        // set also forces one, which can take created past sessions and toCreate below zero.
        const bool mustCreate =
            live.empty() || (toCreate > 0 && (toCreate * 2 >= left || g.Int(0, left - 1) < toCreate));
        if (mustCreate) {
            TLiveSession s{g.Id(), g.Address()};
            const auto b = static_cast<std::size_t>(g.Int(0, 4));
            r.Event = 0;
            r.AppID = s.Id;
            r.BrowserName = kBrowsers[b];
            r.BrowserUA = kAgents[b];
            r.RemoteAddr = s.Address;
            r.PathInfo = g.Path();
            r.ContentFields = g.Fields(3);
            // The move empties s, so it must follow the copies into r.
            live.push_back(std::move(s));
            if (options.MaxLive > 0 && static_cast<std::int64_t>(live.size()) > options.MaxLive)
                live.pop_front();
            ++created;
        } else {
            const auto k = static_cast<std::size_t>(g.Int(0, static_cast<std::int64_t>(live.size()) - 1));
            TLiveSession& s = live[k];
            r.AppID = s.Id;
            r.RemoteAddr = s.Address;
            // Of 100 values, 12 end the session, 2 give it a new id and 86 are requests.
            const std::int64_t dice = g.Int(0, 99);
            if (dice < 12) {
                r.Event = 1;
                r.PathInfo = g.Path();
                // Fills the gap with the last session instead of shifting the others. If k is the
                // last, pop_back drops it anyway. The reference s must not be used after this.
                live[k] = std::move(live.back());
                live.pop_back();
            } else if (dice < 14) {
                r.Event = 3;
                r.NewAppID = g.Id();
                r.PathInfo = g.Path();
                // This record keeps the old id in AppID; the session's later records carry the new
                // one.
                s.Id = r.NewAppID;
            } else {
                r.Event = 2;
                r.PathInfo = g.Path();
                r.ContentFields = g.Fields(3);
            }
        }
        if (options.Version >= 4)
            r.CookieFields = g.Fields(2);
        take(r);
    }
}

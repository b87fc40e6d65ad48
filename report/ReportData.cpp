/*
 * Gathers the numbers behind a report on a log's sessions: totals, timeline buckets, top tables,
 * findings and the evidence for the graver ones. ComputeReport builds the session table, then
 * marks in pass, one byte per list place, which sessions are in scope; CountScope,
 * KeepScopeFindings and StripOf all read that vector. With neither condition nor range, the
 * table's totals and TTopTables replace the counting walk. SessionsWhere turns an SQL condition
 * into a vector of the same shape. Where proceed is given, it is asked between steps, and a
 * refusal ends the report with nullopt.
 */
#include "report/ReportData.h"

#include "platform/DateTime.h"
#include "platform/TextConv.h"
#include "query/LogFunctions.h"
#include "query/LogQuery.h"
#include "session_log/LogFormat.h"
#include "session_log/RecordCodec.h"
#include "session_log/Sessions.h"
#include "session_log/Summary.h"

#include <algorithm>
#include <future>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace {

// Sessions between two questions to proceed.
constexpr std::int32_t kProceedEvery = 4096;

// The digits of text[at, at + count) as a number; -1 when one is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    // There is no bounds test: the caller must know that at + count lies within text. A sign or a
    // space is no digit either, so a result below 0 means failure and not a negative number.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The condition on a line of its own, so that a comment at its end cannot
// swallow the closing parenthesis.
std::string FilterStatement(const std::string& condition) {
    return "SELECT list_row FROM sessions WHERE (\n" + condition + "\n)";
}

// Prepares the filter of condition; a condition that ends too early is
// reported as the user wrote it, not with the parenthesis put after it.
TQueryStatement PrepareFilter(TLogQuery& query, const std::string& condition, const std::atomic<bool>* cancel) {
    try {
        return query.Prepare(FilterStatement(condition), cancel);
    } catch (const EQueryInterrupted&) {
        // A cancel goes straight out, without a second attempt at preparing.
        throw;
    } catch (const EQueryError& e) {
        if (std::string_view(e.what()).find("near \")\"") == std::string_view::npos)
            throw;
        // Without the parentheses SQLite meets the end of the user's own text, and the error
        // thrown from here describes that. Should this preparation succeed after all, the throw
        // below passes on the first error.
        query.Prepare("SELECT list_row FROM sessions WHERE\n" + condition, cancel);
        throw;
    }
}

// The counts of one top table, each value known by its hash (TopValueHash,
// the top tables' own: two values of one 64-bit hash would count as one)
// and by where it was first met, so that no text is kept while counting:
// the texts of the entries shown are read again at the end.
class TValueCounts {
public:
    // Where a value was met: a session, and the event whose field holds it
    // (kSessionAgent: the session's user agent).
    static constexpr std::uint32_t kSessionAgent = UINT32_MAX;

    // Calls for one session must follow each other directly, because a session is recognised only
    // by comparing it with the last one counted: sessions 3, 3, 5 count as two, while 3, 5, 3
    // would count as three.
    void Count(std::string_view value, std::int32_t session, std::uint32_t event, std::int64_t requests = 1) {
        // Growing before the table is more than half full keeps empty slots in it, and an empty
        // slot is what ends the search below for a new value. The first call also gets its slots
        // here, since the table starts with none.
        if ((FCounts.size() + 1) * 2 > FSlots.size())
            Grow();
        const std::uint64_t hash = TopValueHash(value);
        const std::size_t mask = FSlots.size() - 1;
        std::size_t slot = static_cast<std::size_t>(hash >> 32) & mask;
        while (FSlots[slot] != 0 && FCounts[FSlots[slot] - 1].Hash != hash)
            slot = (slot + 1) & mask;
        if (FSlots[slot] == 0) {
            // LastSession starts at -1, which is no place in the list, so that the session of this
            // first meeting is counted below like a later one.
            FCounts.push_back({hash, 0, 0, -1, session, event});
            FSlots[slot] = static_cast<std::uint32_t>(FCounts.size());
        }
        TCount& count = FCounts[FSlots[slot] - 1];
        count.Requests += requests;
        if (count.LastSession != session) {
            count.LastSession = session;
            ++count.Sessions;
        }
    }

    // The entries with the most requests, then the most sessions, then by
    // value; where more values tie at the limit than it takes, those met
    // first (in list order) are taken, as the top tables take them. field
    // is the one the events' values were read from.
    TTopSnapshot::TTable Top(const TSessions& sessions, TRecordField field, std::size_t limit) const {
        // Entries are chosen by id and by place of first meeting, because no text is at hand yet.
        // The places are looked up again here, so sessions must be the registry that was counted,
        // with its list places unchanged.
        TTopSnapshot::TTable table;
        table.Distinct = static_cast<std::int64_t>(FCounts.size());
        std::vector<std::uint32_t> ids(FCounts.size());
        for (std::uint32_t id = 0; id < ids.size(); ++id)
            ids[id] = id;
        const auto before = [this](std::uint32_t a, std::uint32_t b) {
            const TCount& x = FCounts[a];
            const TCount& y = FCounts[b];
            if (x.Requests != y.Requests)
                return x.Requests > y.Requests;
            if (x.Sessions != y.Sessions)
                return x.Sessions > y.Sessions;
            if (x.Session != y.Session)
                return x.Session < y.Session;
            return x.Event < y.Event;
        };
        const std::size_t taken = std::min(limit, ids.size());
        // Only the ids taken are put in order. Equal counts are decided by session, then event, so
        // the choice at the limit does not depend on the sort.
        std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(taken), ids.end(), before);
        TEventTexts texts;
        std::vector<TTopEntry> entries;
        for (std::size_t i = 0; i < taken; ++i) {
            const TCount& count = FCounts[ids[i]];
            const TSession& session = *sessions.Session(count.Session);
            std::string text;
            // The marker is not an index into the events; the user agent is read from the session
            // itself.
            if (count.Event == kSessionAgent) {
                text = Utf16ToUtf8(session.BrowserUA());
            } else {
                session.Events()[count.Event].ReadTexts(texts, FieldBit(field));
                text = field == rfRemoteAddr ? texts.RemoteAddr : texts.PathInfo;
            }
            entries.push_back({std::move(text), count.Requests, count.Sessions});
        }
        // Among the entries already chosen, ties are now ordered by text: two values with 7
        // requests in 2 sessions each come out by value, whichever was met first. This had to wait
        // until the texts were read.
        std::stable_sort(entries.begin(), entries.end(), [](const TTopEntry& a, const TTopEntry& b) {
            if (a.Requests != b.Requests)
                return a.Requests > b.Requests;
            if (a.Sessions != b.Sessions)
                return a.Sessions > b.Sessions;
            return a.Value < b.Value;
        });
        table.Entries = std::move(entries);
        return table;
    }

private:
    void Grow() {
        // The size starts at 1024 and doubles, so it stays a power of two and size - 1 works as a
        // mask.
        std::vector<std::uint32_t> slots(std::max<std::size_t>(FSlots.size() * 2, 1024), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t id = 0; id < FCounts.size(); ++id) {
            std::size_t slot = static_cast<std::size_t>(FCounts[id].Hash >> 32) & mask;
            // The hashes in FCounts all differ, so the first empty slot will do and no hashes need
            // comparing.
            while (slots[slot] != 0)
                slot = (slot + 1) & mask;
            slots[slot] = id + 1;
        }
        FSlots = std::move(slots);
    }

    // Session and Event hold the first meeting and stay as they are; LastSession moves along with
    // the counting.
    struct TCount {
        std::uint64_t Hash = 0;
        std::int64_t Requests = 0;
        std::int64_t Sessions = 0;
        std::int32_t LastSession = -1;
        std::int32_t Session = 0;
        std::uint32_t Event = 0;
    };
    // In order of first meeting. Growing the slots leaves the places here unchanged, so they serve
    // as ids.
    std::vector<TCount> FCounts;
    std::vector<std::uint32_t> FSlots; // open addressing: the place in FCounts + 1; 0: empty
};

// Adds the live span of a session to the running changes of a timeline's
// buckets.
void AddLive(const TTimeline& timeline, const TSessionFacts& facts, std::vector<std::int64_t>& change) {
    if (facts.FirstMs == kNoStamp || timeline.Empty())
        return;
    // Only the two ends of the span are noted, and CountScope sums them up later. A session live
    // in buckets 2 to 4 adds 1 at 2 and takes 1 away at 5. A span that reaches the last bucket
    // writes one place behind it, so change must have one element more than the timeline.
    ++change[static_cast<std::size_t>((facts.FirstMs - timeline.StartMs) / timeline.BucketMs)];
    --change[static_cast<std::size_t>((facts.LastMs - timeline.StartMs) / timeline.BucketMs) + 1];
}

// Walks the sessions of the scope: their live spans and requests in the
// timeline's buckets, and the top tables of their requests in the range.
bool CountScope(const TSessions& sessions, const TSessionTable& table, const std::vector<std::uint8_t>& pass,
                const TReportRequest& request, const TProceed& proceed, TReportData& data) {
    // Returns false as soon as proceed declines; data is then filled only in part and must be
    // dropped.
    const TTimeline& timeline = data.Timeline;
    data.ScopeRequestBuckets.assign(timeline.Size(), 0);
    std::vector<std::int64_t> change(timeline.Size() + 1, 0);
    TValueCounts counts[kTopKindCount];
    // The texts are read in place, a few events' records fetched ahead.
    const unsigned fields = FieldBit(rfRemoteAddr) | FieldBit(rfPathInfo);
    TFieldView views[kRecordFieldCount];
    TRecordLayout layout;
    TBulkRead bulk;
    // Count hashes the view at once and keeps no pointer to it, so the views can be filled anew
    // for the next event.
    const auto text = [&](TRecordField field) {
        return std::string_view(reinterpret_cast<const char*>(views[field].Bytes), views[field].Length);
    };
    constexpr std::size_t kAhead = 4;
    // The sessions of the table: those the registry held when it was
    // made, whatever was added while proceed let a writer in.
    for (std::int32_t s = 0; s < table.Count(); ++s) {
        // Asked at sessions 0, 4096, 8192 and so on, before the scope is tested, so that a scope
        // with few sessions does not delay the question.
        if (s % kProceedEvery == 0 && proceed && !proceed())
            return false;
        if (pass[static_cast<std::size_t>(s)] == 0)
            continue;
        ++data.ScopeSessions;
        AddLive(timeline, table.Facts(s), change);
        const TSession& session = *sessions.Session(s);
        const TEventList& events = session.Events();
        std::int64_t requests = 0;
        // The loop below fetches only the event four places ahead, beginning with event 4 at k =
        // 0; events 0 to 3 have to be fetched here.
        for (std::size_t k = 0; k < std::min(kAhead, events.size()); ++k)
            events[k].Prefetch();
        for (std::size_t k = 0; k < events.size(); ++k) {
            if (k + kAhead < events.size())
                events[k + kAhead].Prefetch();
            const TSessionEvent event = events[k];
            if (!IsRequestKind(event.EventId()))
                continue;
            const std::int64_t ms = ValidMillisecondStamp(event.TimeStamp());
            // A session in scope can have requests outside the range. These are left out of the
            // totals, buckets and top tables alike, while AddLive has already entered the
            // session's whole span.
            if (request.Scope.HasRange() && !request.Scope.InRange(ms))
                continue;
            ++requests;
            // A request without a valid stamp has no bucket, yet it stays in the totals and top
            // tables if it got this far.
            if (ms != kNoStamp && !timeline.Empty())
                ++data.ScopeRequestBuckets[static_cast<std::size_t>((ms - timeline.StartMs) / timeline.BucketMs)];
            event.ReadFieldViews(views, fields, layout, &bulk);
            counts[static_cast<int>(TTopKind::RemoteAddr)].Count(text(rfRemoteAddr), s, static_cast<std::uint32_t>(k));
            counts[static_cast<int>(TTopKind::Path)].Count(text(rfPathInfo), s, static_cast<std::uint32_t>(k));
        }
        // The agent is counted once per session, with all its requests in the range as the weight.
        // A session with none is left out, or its agent would show up with 0 requests.
        if (requests > 0)
            counts[static_cast<int>(TTopKind::UserAgent)].Count(Utf16ToUtf8(session.BrowserUA()), s,
                                                                TValueCounts::kSessionAgent, requests);
        data.ScopeRequests += requests;
    }
    data.ScopeLiveBuckets.assign(timeline.Size(), 0);
    // The running sum turns the noted ends into sessions live per bucket: changes of 1, 1, -1 give
    // 1, 2, 1.
    std::int64_t live = 0;
    for (std::size_t i = 0; i < timeline.Size(); ++i) {
        live += change[i];
        data.ScopeLiveBuckets[i] = live;
    }
    // The order must match the values of TTopKind, which index counts above. The entry for the
    // user agent only fills its place, since Top reads agents from the session.
    static constexpr TRecordField kFields[kTopKindCount] = {rfRemoteAddr, rfBrowserUA, rfPathInfo};
    for (int kind = 0; kind < kTopKindCount; ++kind)
        data.Top.Tables[kind] = counts[kind].Top(sessions, kFields[kind], request.Limits.TopEntries);
    data.Top.EventsCounted = data.ScopeRequests;
    return true;
}

// The buckets drawn: those that meet the scope's range.
void ShownBuckets(const TReportScope& scope, TReportData& data) {
    const TTimeline& timeline = data.Timeline;
    data.ShownFrom = 0;
    data.ShownTo = timeline.Size();
    if (timeline.Empty())
        return;
    // Times outside the timeline are clamped: before the start to 0, after the end to Size(), one
    // behind the last bucket. With StartMs 1000, BucketMs 100 and 5 buckets, 1250 gives 2 and 9000
    // gives 5.
    const auto bucketOf = [&](std::int64_t ms) {
        if (ms <= timeline.StartMs)
            return std::int64_t{0};
        return std::min<std::int64_t>((ms - timeline.StartMs) / timeline.BucketMs,
                                      static_cast<std::int64_t>(timeline.Size()));
    };
    if (scope.FromMs != kNoStamp)
        data.ShownFrom = static_cast<std::size_t>(bucketOf(scope.FromMs));
    // ToMs itself lies outside the range. With StartMs 1000 and BucketMs 100, a ToMs of 1200 looks
    // at 1199 in bucket 1 and sets ShownTo to 2, so buckets 0 and 1 are drawn.
    if (scope.ToMs != kNoStamp) {
        // The bucket of the range's last millisecond is the last one drawn.
        data.ShownTo = static_cast<std::size_t>(
            std::min<std::int64_t>(bucketOf(scope.ToMs - 1) + 1, static_cast<std::int64_t>(timeline.Size())));
        // Such a range meets no bucket, but the clamping above puts its last millisecond into
        // bucket 0 and would draw that one.
        if (scope.ToMs <= timeline.StartMs)
            data.ShownTo = 0;
    }
    // Holds for a range given backwards too: ShownFrom is at most ShownTo, so their unsigned
    // difference cannot wrap.
    if (data.ShownTo < data.ShownFrom)
        data.ShownTo = data.ShownFrom;
}

// The enumerator's value serves both as sort key and as index into FindingCounts, so the values
// must start at 0 and rise with gravity.
int SeverityRank(TSeverity severity) {
    return static_cast<int>(severity);
}

// The sessions the findings name as samples, found in the registry: their
// places in the list.
std::unordered_map<std::string, std::int32_t> NamedSessions(const TSessions& sessions,
                                                            const std::vector<TFinding>& findings) {
    // Ids are resolved to session pointers first; a single walk of the list then gives the places
    // by comparing pointers, without converting each session's id. An id the registry does not
    // know is absent from the result.
    std::unordered_map<const TSession*, std::string> wanted;
    for (const TFinding& f : findings)
        for (const TFindingSession& s : f.Sessions)
            if (const TSession* session = sessions.FindSession(Utf8ToUtf16(s.Id)))
                wanted.emplace(session, s.Id);
    std::unordered_map<std::string, std::int32_t> places;
    if (wanted.empty())
        return places;
    for (std::int32_t s = 0; s < sessions.Count(); ++s) {
        const auto it = wanted.find(sessions.Session(s));
        if (it != wanted.end())
            places.emplace(it->second, s);
    }
    return places;
}

// Keeps the findings about a session of the scope.
void KeepScopeFindings(const TSessions& sessions, const TSessionTable& table, const std::vector<std::uint8_t>& pass,
                       const std::unordered_map<std::string, std::int32_t>& named, std::vector<TFinding>& findings) {
    // The table is walked only if some finding is about an address or a minute.
    bool byAddress = false;
    bool byMinute = false;
    for (const TFinding& f : findings) {
        byAddress |= RuleInfo(f.Rule).Subject == TSubjectKind::Address;
        byMinute |= RuleInfo(f.Rule).Subject == TSubjectKind::Minute;
    }
    // The first addresses and the minutes of creation of the scope's
    // sessions, as the findings' subjects read.
    std::unordered_set<std::string> addresses;
    std::unordered_set<std::string> minutes;
    if (byAddress || byMinute)
        for (std::int32_t s = 0; s < table.Count(); ++s) {
            if (pass[static_cast<std::size_t>(s)] == 0)
                continue;
            if (byAddress)
                addresses.insert(SessionText(sessions, s, scRemoteAddr));
            // Cut to 16 characters, the length of 'YYYY-MM-DD HH:MM', because the finding's
            // subject is compared with it as text.
            if (byMinute)
                minutes.insert(TimeText(table.Facts(s).Created).substr(0, 16));
        }
    // True removes the finding. Addresses and minutes are decided by their subject alone; a
    // finding about sessions goes on to its samples below.
    std::erase_if(findings, [&](const TFinding& f) {
        switch (RuleInfo(f.Rule).Subject) {
        case TSubjectKind::Address:
            return addresses.count(f.Subject) == 0;
        case TSubjectKind::Minute:
            return minutes.count(f.Subject) == 0;
        case TSubjectKind::Session:
            break;
        }
        for (const TFindingSession& s : f.Sessions) {
            const auto it = named.find(s.Id);
            // One sample in scope is enough to keep the finding. A place at or past table.Count()
            // belongs to a session added after the table was made, for which pass has no byte.
            if (it != named.end() && it->second < table.Count() && pass[static_cast<std::size_t>(it->second)] != 0)
                return false;
        }
        return true;
    });
}

// Collects the stamps and networks that show one sample session over time. The caller hands the
// same networks to each session of a finding: new ones are appended, and the marks hold indexes
// into it, so its entries must not be reordered or removed between calls.
TStripSession StripOf(const TSessions& sessions, const TSessionTable& table, const std::vector<std::uint8_t>& pass,
                      const std::unordered_map<std::string, std::int32_t>& named, const std::string& id,
                      std::vector<std::string>& networks) {
    TStripSession strip;
    strip.Id = id;
    const auto it = named.find(id);
    // Unknown to the registry or newer than the table: only the id is filled in, and both flags
    // are cleared.
    if (it == named.end() || it->second >= table.Count()) {
        strip.Found = false;
        strip.InScope = false;
        return strip;
    }
    const std::int32_t place = it->second;
    strip.InScope = pass[static_cast<std::size_t>(place)] != 0;
    strip.Requests = table.Facts(place).Requests;
    const TSession& session = *sessions.Session(place);
    strip.RemoteAddr = Utf16ToUtf8(session.RemoteAddr());
    strip.UserAgent = Utf16ToUtf8(session.BrowserUA());
    TEventTexts texts;
    // The network of the last address met, which mostly comes again.
    std::string lastAddress;
    std::uint32_t lastNetwork = 0;
    // Needed for a first address that is empty: it would equal the initial lastAddress and take
    // network 0 without a lookup.
    bool known = false;
    for (const TSessionEvent event : session.Events()) {
        const std::int64_t ms = ValidMillisecondStamp(event.TimeStamp());
        // Without a valid stamp the event has no place in time, so it gives neither a mark nor an
        // entry in the lists below.
        if (ms == kNoStamp)
            continue;
        const TSessionEventKind kind = event.EventId();
        if (kind == sekDestroyed)
            strip.Destroyed.push_back(ms);
        else if (kind == sekResetId)
            strip.Resets.push_back(ms);
        if (!IsRequestKind(kind))
            continue;
        event.ReadTexts(texts, FieldBit(rfRemoteAddr));
        if (!known || texts.RemoteAddr != lastAddress) {
            std::string network = NetworkOf(texts.RemoteAddr);
            // Where no network can be told, the address text stands in for it, so that the request
            // still gets an index.
            if (network.empty())
                network = texts.RemoteAddr;
            const auto found = std::find(networks.begin(), networks.end(), network);
            // Taken before the push_back, which may invalidate found. For a new network the
            // distance to the end is the place it is about to fill: with two networks present, the
            // third gets index 2.
            lastNetwork = static_cast<std::uint32_t>(found - networks.begin());
            if (found == networks.end())
                networks.push_back(std::move(network));
            lastAddress = texts.RemoteAddr;
            known = true;
        }
        strip.Marks.push_back({ms, lastNetwork});
    }
    return strip;
}

void Widen(TFindingEvidence& evidence, std::int64_t ms) {
    // kNoStamp means that no stamp has come yet, so the first one sets both ends.
    if (evidence.FromMs == kNoStamp || ms < evidence.FromMs)
        evidence.FromMs = ms;
    if (evidence.ToMs == kNoStamp || ms > evidence.ToMs)
        evidence.ToMs = ms;
}

} // namespace

std::optional<std::int64_t> ParseTableTime(std::string_view text) {
    // 'YYYY-MM-DD', then ' HH:MM', ':SS' and '.s' to '.sss'.
    const std::size_t n = text.size();
    // Admits only lengths at which a part is complete; 20 would be a point with no digit behind
    // it. Since this comes first, the fixed positions read below all lie within the text.
    if (n != 10 && n != 16 && n != 19 && !(n >= 21 && n <= 23))
        return std::nullopt;
    TDateTimeParts parts;
    parts.Year = Digits(text, 0, 4);
    parts.Month = Digits(text, 5, 2);
    parts.Day = Digits(text, 8, 2);
    if (text[4] != '-' || text[7] != '-')
        return std::nullopt;
    if (n >= 16) {
        if (text[10] != ' ' || text[13] != ':')
            return std::nullopt;
        parts.Hour = Digits(text, 11, 2);
        parts.Minute = Digits(text, 14, 2);
    }
    if (n >= 19) {
        if (text[16] != ':')
            return std::nullopt;
        parts.Second = Digits(text, 17, 2);
    }
    if (n >= 21) {
        if (text[19] != '.')
            return std::nullopt;
        parts.Millisecond = Digits(text, 20, n - 20);
        // Fills up to three places: '.5' has n = 21 and goes from 5 to 500 in two rounds, '.25'
        // from 25 to 250 in one. A -1 from Digits stays negative here, so the test below still
        // catches it.
        for (std::size_t i = n; i < 23; ++i)
            parts.Millisecond *= 10;
    }
    if (parts.Year < 0 || parts.Month < 0 || parts.Day < 0 || parts.Hour < 0 || parts.Minute < 0 ||
        parts.Second < 0 || parts.Millisecond < 0)
        return std::nullopt;
    const std::optional<TDateTime> value = EncodeDateTimeParts(parts);
    if (!value)
        return std::nullopt;
    const std::int64_t ms = ValidMillisecondStamp(*value);
    if (ms == kNoStamp)
        return std::nullopt;
    return ms;
}

std::vector<std::uint8_t> SessionsWhere(const TSessions& sessions, const std::string& condition,
                                        const std::atomic<bool>* cancel) {
    // Read once, before the query, and it fixes the size of the result. Rows numbered past it are
    // ignored.
    const std::int32_t count = sessions.Count();
    TLogQuery query(sessions);
    TQueryStatement statement = PrepareFilter(query, condition, cancel);
    std::vector<std::uint8_t> pass(static_cast<std::size_t>(count), 0);
    while (statement.Step()) {
        const std::int64_t row = statement.Integer(0);
        // list_row counts from 1 and the vector from 0, so row 1 marks pass[0].
        if (row >= 1 && row <= count)
            pass[static_cast<std::size_t>(row - 1)] = 1;
    }
    return pass;
}

void CheckSessionsCondition(const std::string& condition) {
    // Preparing is enough to find errors in syntax and names, so an empty registry will do and no
    // row is read. A bad condition leaves as the exception from PrepareFilter; a plain return
    // means it was accepted.
    TSessions empty;
    TLogQuery query(empty);
    static_cast<void>(PrepareFilter(query, condition, nullptr));
}

// The order of the steps matters: pass needs the table's count, the findings are filtered with
// pass, then sorted, counted and cut, and the evidence comes last because it refers to the cut
// list by index.
std::optional<TReportData> ComputeReport(const TSessions& sessions, const TReportRequest& request,
                                         const TProceed& proceed) {
    // Without proceed the findings pass runs beside the rest, on a thread of
    // its own (readers of the registry may run at once).
    std::future<std::vector<TFinding>> pending;
    // The lambda holds sessions and request by reference. A future from std::async waits in its
    // destructor, so even an exception further down does not leave this function while the thread
    // still reads them.
    if (!proceed)
        pending = std::async(std::launch::async,
                           [&] { return FindFindings(sessions, request.Config); });
    TReportData data;
    data.Files = request.Files;
    data.Scope = request.Scope;
    for (const std::u16string& line : ApplicationSummaryLines(sessions, sessions.Version()))
        data.SummaryLines.push_back(Utf16ToUtf8(line));

    TSessionTable table;
    if (!table.Reset(&sessions, proceed))
        return std::nullopt;
    data.Timeline = BuildTimeline(table);
    data.Sessions = table.Count();
    for (const TSessionFacts& facts : table.AllFacts())
        data.Requests += facts.Requests;
    ShownBuckets(request.Scope, data);

    // The scope: the condition's sessions that were active in the range.
    const std::size_t count = static_cast<std::size_t>(table.Count());
    std::vector<std::uint8_t> pass(count, 1);
    // Places past the end of WherePass, such as sessions added after the condition was run, count
    // as not passing.
    if (request.WherePass != nullptr)
        for (std::size_t s = 0; s < count; ++s)
            pass[s] = s < request.WherePass->size() && (*request.WherePass)[s] != 0;
    // An open end becomes the extreme value of its type, so a range with only FromMs runs on to
    // the latest activity. The range can only take sessions out of pass, not bring back one the
    // condition refused.
    if (request.Scope.HasRange()) {
        const std::int64_t from =
            request.Scope.FromMs == kNoStamp ? std::numeric_limits<std::int64_t>::min() : request.Scope.FromMs;
        const std::int64_t to =
            request.Scope.ToMs == kNoStamp ? std::numeric_limits<std::int64_t>::max() : request.Scope.ToMs;
        const std::vector<std::uint8_t> active = SessionsActiveBetween(sessions, from, to);
        for (std::size_t s = 0; s < count; ++s)
            pass[s] = pass[s] != 0 && active[s] != 0;
    }
    const bool narrowed = request.WherePass != nullptr || request.Scope.HasRange();
    if (narrowed) {
        if (!CountScope(sessions, table, pass, request, proceed, data))
            return std::nullopt;
    } else {
        // The scope is the whole table, so its totals are copied; the scope's own live and request
        // buckets are not filled on this path.
        data.ScopeSessions = data.Sessions;
        data.ScopeRequests = data.Requests;
        TTopTables top;
        if (!top.Update(sessions, proceed))
            return std::nullopt;
        data.Top = top.Snapshot(request.Limits.TopEntries);
    }
    if (proceed && !proceed())
        return std::nullopt;

    std::vector<TFinding> findings;
    // With proceed the pass runs here, after the counting, and can be given up midway. Otherwise
    // get() waits for the thread started above and rethrows an exception that ended it.
    if (proceed) {
        std::optional<std::vector<TFinding>> found = FindFindings(sessions, request.Config, proceed);
        if (!found)
            return std::nullopt;
        findings = std::move(*found);
    } else {
        findings = pending.get();
    }
    // Built once from the full list of findings, since both the filter below and the strips at the
    // end look up their samples in it.
    const std::unordered_map<std::string, std::int32_t> named = NamedSessions(sessions, findings);
    if (narrowed)
        KeepScopeFindings(sessions, table, pass, named, findings);
    // Gravest first; findings of equal severity keep the order in which FindFindings returned
    // them.
    std::stable_sort(findings.begin(), findings.end(), [](const TFinding& a, const TFinding& b) {
        return SeverityRank(a.Severity) > SeverityRank(b.Severity);
    });
    // Counted after the scope filter but before the cut, so that the counts include findings the
    // limit drops.
    for (const TFinding& f : findings)
        ++data.FindingCounts[static_cast<std::size_t>(SeverityRank(f.Severity))];
    if (findings.size() > request.Limits.Findings)
        findings.resize(request.Limits.Findings);
    data.Findings = std::move(findings);

    for (std::size_t i = 0; i < data.Findings.size(); ++i) {
        const TFinding& f = data.Findings[i];
        // The list is sorted by falling severity, so no later finding can reach Medium either.
        if (f.Severity < TSeverity::Medium)
            break;
        // The loop runs on past the limit only to count: with a limit of 3 and 5 findings of at
        // least Medium, EvidenceLeftOut ends at 2.
        if (data.Evidence.size() == request.Limits.EvidenceFindings) {
            ++data.EvidenceLeftOut;
            continue;
        }
        if (proceed && !proceed())
            return std::nullopt;
        TFindingEvidence evidence;
        // An index into data.Findings, which must keep its order and entries from here on.
        evidence.Finding = i;
        for (const TFindingSession& s : f.Sessions) {
            TStripSession strip = StripOf(sessions, table, pass, named, s.Id, evidence.Networks);
            // FromMs and ToMs span the requests, ends and resets of all the finding's sessions
            // together. A finding whose sessions have no valid stamp leaves both as they were.
            for (const TStripRequest& mark : strip.Marks)
                Widen(evidence, mark.Ms);
            for (const std::int64_t ms : strip.Destroyed)
                Widen(evidence, ms);
            for (const std::int64_t ms : strip.Resets)
                Widen(evidence, ms);
            evidence.Sessions.push_back(std::move(strip));
        }
        data.Evidence.push_back(std::move(evidence));
    }
    // Findings past the list's end are not counted in EvidenceLeftOut: the
    // page says how many findings it left out.
    return data;
}

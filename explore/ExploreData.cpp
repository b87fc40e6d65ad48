#include "explore/ExploreData.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "session_log/Duration.h"
#include "session_log/SessionView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace {

constexpr std::int64_t kStampDayOffset = 693'594;
constexpr std::int64_t kSecondMs = 1'000;
constexpr std::int64_t kMinuteMs = 60 * kSecondMs;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;

// Floor division for stamps, which are positive, and for offsets below them.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Sorts the positions 0..n-1 by key, NULLs (isNull) below every value, ties
// by position.
template <class Key, class Less, class IsNull>
std::vector<std::int32_t> SortBy(const std::vector<Key>& keys, bool descending, Less less, IsNull isNull) {
    std::vector<std::int32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    auto compare = [&](std::int32_t a, std::int32_t b) {
        const Key& ka = keys[static_cast<std::size_t>(a)];
        const Key& kb = keys[static_cast<std::size_t>(b)];
        const bool na = isNull(ka);
        const bool nb = isNull(kb);
        if (na || nb) {
            if (na && nb)
                return a < b;
            // NULL is the lowest value.
            return descending ? nb : na;
        }
        if (less(ka, kb))
            return !descending;
        if (less(kb, ka))
            return descending;
        return a < b;
    };
    std::sort(order.begin(), order.end(), compare);
    return order;
}

std::string Quoted(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    out.push_back('\'');
    return out;
}

} // namespace

std::int64_t ValidMillisecondStamp(TDateTime value) noexcept {
    // Well inside the calendar the stamp is the rounded milliseconds moved
    // by the day offset; elsewhere the full check decides.
    if (value > 1.0 && value < 2'958'000.0)
        return *DaysToRoundedMilliseconds(value) + kStampDayOffset * kMillisecondsPerDay;
    // A valid date-time's stamp is never 0.
    const std::int64_t ms = MillisecondStamp(value);
    return ms == 0 ? kNoStamp : ms;
}

TDateTime DateTimeOfStamp(std::int64_t ms) noexcept {
    const std::int64_t day = FloorDiv(ms, kMillisecondsPerDay) - kStampDayOffset;
    const double fraction =
        static_cast<double>(ms - FloorDiv(ms, kMillisecondsPerDay) * kMillisecondsPerDay) /
        static_cast<double>(kMillisecondsPerDay);
    // Before 30 December 1899 the time of day is subtracted from the day.
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

std::string TimeText(TDateTime value) {
    return QueryTimeText(value).value_or(std::string());
}

std::string GroupedNumber(std::int64_t value) {
    const bool negative = value < 0;
    // Digits of the magnitude, without overflow for the lowest value.
    std::string digits;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits.push_back(static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude > 0);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    if (negative)
        out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

namespace {

TSessionState StateOf(const TSessions& sessions, const TSession& session, const TSessionFacts& facts) {
    try {
        return SessionStateOf(sessions, session, TSessionScan{facts.LastAccess, facts.DestroyedEvent});
    } catch (const Exception&) {
        // The new id could not be read (the file changed since the load):
        // the text cells say so.
        return TSessionState::Active;
    }
}

} // namespace

TSessionFacts ComputeSessionFacts(const TSessions& sessions, const TSession& session,
                                  std::vector<std::int64_t>* requestStamps, std::size_t firstEvent) {
    TSessionFacts facts;
    facts.Created = session.CreatedAt();
    facts.Destroyed = session.DestroyedAt();
    const TEventList& events = session.Events();
    facts.Events = static_cast<std::int64_t>(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent event = events[i];
        const TSessionEventKind kind = event.EventId();
        const TDateTime stamp = event.TimeStamp();
        switch (kind) {
        case sekCreated:
        case sekRequest:
        case sekResetId:
            facts.LastAccess = stamp;
            break;
        case sekDestroyed:
            facts.DestroyedEvent = true;
            break;
        default:
            break;
        }
        const std::int64_t ms = ValidMillisecondStamp(stamp);
        if (IsRequestKind(kind)) {
            ++facts.Requests;
            if (requestStamps != nullptr && i >= firstEvent && ms != kNoStamp)
                requestStamps->push_back(ms);
        }
        if (ms != kNoStamp) {
            if (facts.FirstMs == kNoStamp || ms < facts.FirstMs)
                facts.FirstMs = ms;
            if (facts.LastMs == kNoStamp || ms > facts.LastMs)
                facts.LastMs = ms;
        }
    }

    facts.DurationS = SessionDurationS(facts.Created, facts.LastAccess).value_or(kNullReal);
    facts.State = StateOf(sessions, session, facts);
    return facts;
}

bool IsFileTextColumn(int column) {
    return column >= 0 && column < kSessionColumnCount && SessionColumnKind(column) == TColumnKind::FileText;
}

std::string SessionText(const TSessions& sessions, std::int32_t session, int column) {
    const TSession& s = *sessions.Session(session);
    switch (column) {
    case scId:
        return Utf16ToUtf8(sessions.Strings(session));
    case scRemoteAddr:
        return Utf16ToUtf8(s.RemoteAddr());
    case scBrowser:
        return Utf16ToUtf8(s.BrowserName());
    case scUserAgent:
        return Utf16ToUtf8(s.BrowserUA());
    case scNewId:
        return Utf16ToUtf8(s.NewId());
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------
// TTextInterner

std::uint32_t TTextInterner::Find(std::string_view text) {
    text = text.substr(0, UINT32_MAX);
    const std::uint64_t hash = std::hash<std::string_view>()(text);
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    if (FTexts.size() * 2 >= FSlots.size())
        Grow();
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
        const TSlot held = FSlots[slot];
        if (held.Id == 0) {
            const auto id = static_cast<std::uint32_t>(FTexts.size());
            FTexts.push_back({FArena.size(), static_cast<std::uint32_t>(text.size())});
            FArena.insert(FArena.end(), text.begin(), text.end());
            FSlots[slot] = {id + 1, check};
            return id;
        }
        if (held.Check == check && Text(held.Id - 1) == text)
            return held.Id - 1;
    }
}

void TTextInterner::Grow() {
    std::vector<TSlot> slots(std::max<std::size_t>(64, FSlots.size() * 2));
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t id = 0; id < Count(); ++id) {
        const std::uint64_t hash = std::hash<std::string_view>()(Text(id));
        std::size_t slot = static_cast<std::size_t>(hash) & mask;
        while (slots[slot].Id != 0)
            slot = (slot + 1) & mask;
        slots[slot] = {id + 1, static_cast<std::uint32_t>(hash >> 32)};
    }
    FSlots = std::move(slots);
}

// ---------------------------------------------------------------------------
// TTextKeys

void TTextKeys::Assign(std::int32_t session, std::string_view text) {
    const std::uint32_t id = FTexts.Find(text);
    if (static_cast<std::size_t>(session) == FOf.size())
        FOf.push_back(id);
    else
        FOf[static_cast<std::size_t>(session)] = id;
    FRanks.clear();
}

bool TTextKeys::Extend(const TSessions& sessions, const TProceed& proceed, std::int32_t upTo) {
    const std::int32_t count = upTo >= 0 ? std::min(upTo, sessions.Count()) : sessions.Count();
    FOf.reserve(static_cast<std::size_t>(count));
    for (std::int32_t s = Count(); s < count; ++s) {
        if ((s & 1023) == 0 && proceed && !proceed())
            return false;
        Assign(s, SessionText(sessions, s, FColumn));
    }
    return true;
}

bool TTextKeys::Extend(const TSessions& sessions, const std::atomic<bool>* cancel) {
    if (cancel == nullptr)
        return Extend(sessions, TProceed());
    return Extend(sessions, [cancel] { return !cancel->load(std::memory_order_relaxed); });
}

void TTextKeys::Update(const TSessions& sessions, std::int32_t session) {
    if (session >= 0 && session < Count())
        Assign(session, SessionText(sessions, session, FColumn));
}

const std::vector<std::uint32_t>& TTextKeys::Ranks() {
    if (FRanks.size() == FOf.size())
        return FRanks;
    std::vector<std::uint32_t> order(FTexts.Count());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return FTexts.Text(a) < FTexts.Text(b); });
    std::vector<std::uint32_t> rankOfUnique(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        rankOfUnique[order[i]] = static_cast<std::uint32_t>(i);
    FRanks.resize(FOf.size());
    for (std::size_t s = 0; s < FOf.size(); ++s)
        FRanks[s] = rankOfUnique[FOf[s]];
    return FRanks;
}

// ---------------------------------------------------------------------------
// TSessionTable

bool TSessionTable::Reset(const TSessions* sessions, const TProceed& proceed) {
    FSessions = sessions;
    FTextKeys.clear();
    FFacts.clear();
    FRequestStamps.clear();
    if (sessions == nullptr)
        return true;
    FFacts.reserve(static_cast<std::size_t>(sessions->Count()));
    FRequestStamps.reserve(static_cast<std::size_t>(std::max(0, sessions->RequestCount())));
    return Refresh(proceed);
}

bool TSessionTable::Refresh(const TProceed& proceed) {
    if (FSessions == nullptr)
        return true;
    const TSessions& sessions = *FSessions;
    const std::int32_t count = sessions.Count();
    const auto known = static_cast<std::int32_t>(FFacts.size());
    for (std::int32_t i = 0; i < count; ++i) {
        if ((i & 4095) == 0 && proceed && !proceed())
            return false;
        const TSession& session = *sessions.Session(i);
        if (i >= known) {
            FFacts.push_back(ComputeSessionFacts(sessions, session, &FRequestStamps));
            continue;
        }
        TSessionFacts& facts = FFacts[static_cast<std::size_t>(i)];
        const std::size_t before = static_cast<std::size_t>(facts.Events);
        if (session.Events().size() != before) {
            facts = ComputeSessionFacts(sessions, session, &FRequestStamps, before);
            // A Reset Id record may have brought a new id.
            if (const auto keys = FTextKeys.find(scNewId); keys != FTextKeys.end()) {
                try {
                    OwnKeys(keys->second).Update(sessions, i);
                } catch (const Exception&) {
                    FTextKeys.erase(keys); // read again when sorted by it
                }
            }
        } else {
            // The file's last write moved: the expiry may have changed.
            facts.State = StateOf(sessions, session, facts);
        }
    }
    for (auto keys = FTextKeys.begin(); keys != FTextKeys.end();) {
        try {
            if (keys->second->Count() < count && !OwnKeys(keys->second).Extend(sessions, proceed, count))
                return false;
            ++keys;
        } catch (const Exception&) {
            keys = FTextKeys.erase(keys); // read again when sorted by it
        }
    }
    return true;
}

TTextKeys& TSessionTable::OwnKeys(std::shared_ptr<TTextKeys>& keys) {
    // Another table (a copy shown elsewhere) may still read these.
    if (keys.use_count() > 1)
        keys = std::make_shared<TTextKeys>(*keys);
    return *keys;
}

bool TSessionTable::HasTextKeys(int column) const {
    const auto keys = FTextKeys.find(column);
    return keys != FTextKeys.end() && keys->second->Count() == Count();
}

TTextKeys* TSessionTable::KeysOf(int column, const TProceed& proceed) {
    std::shared_ptr<TTextKeys>& keys = FTextKeys[column];
    if (!keys)
        keys = std::make_shared<TTextKeys>(column);
    // As far as the facts go: the registry may have grown since.
    if (FSessions != nullptr && keys->Count() < Count() && !OwnKeys(keys).Extend(*FSessions, proceed, Count()))
        return nullptr;
    return keys->Count() == Count() ? &OwnKeys(keys) : nullptr;
}

std::string TSessionTable::Text(std::int32_t session, int column) const {
    if (FSessions == nullptr || session < 0 || session >= Count())
        return {};
    if (column == scState)
        return SessionStateText(Facts(session).State);
    return SessionText(*FSessions, session, column);
}

std::vector<std::int32_t> TSessionTable::SortedOrder(int column, bool descending, const TProceed& proceed) {
    const auto noNull = [](const auto&) { return false; };
    const auto less = [](const auto& a, const auto& b) { return a < b; };
    if (IsFileTextColumn(column)) {
        TTextKeys* keys = KeysOf(column, proceed);
        return keys != nullptr ? SortBy(keys->Ranks(), descending, less, noNull) : std::vector<std::int32_t>();
    }
    switch (column) {
    case scState: {
        std::vector<std::uint8_t> keys(FFacts.size());
        for (std::size_t i = 0; i < FFacts.size(); ++i)
            keys[i] = static_cast<std::uint8_t>(FFacts[i].State);
        return SortBy(keys, descending, less, noNull);
    }
    case scEvents:
    case scRequests: {
        std::vector<std::int64_t> keys(FFacts.size());
        for (std::size_t i = 0; i < FFacts.size(); ++i)
            keys[i] = column == scEvents ? FFacts[i].Events : FFacts[i].Requests;
        return SortBy(keys, descending, less, noNull);
    }
    case scCreated:
    case scDestroyed:
    case scLastAccess:
    case scCreatedStamp:
    case scLastStamp:
    case scDurationS: {
        // NaN stands for NULL.
        std::vector<double> keys(FFacts.size());
        for (std::size_t i = 0; i < FFacts.size(); ++i) {
            const TSessionFacts& f = FFacts[i];
            double key = kNullReal;
            switch (column) {
            case scCreated:
                key = ValidMillisecondStamp(f.Created) != kNoStamp ? f.Created : kNullReal;
                break;
            case scDestroyed:
                key = f.HasDestroyed() && ValidMillisecondStamp(f.Destroyed) != kNoStamp ? f.Destroyed : kNullReal;
                break;
            case scLastAccess:
                key = f.HasLastAccess() && ValidMillisecondStamp(f.LastAccess) != kNoStamp ? f.LastAccess
                                                                                            : kNullReal;
                break;
            case scCreatedStamp:
                key = f.Created;
                break;
            case scLastStamp:
                key = f.HasLastAccess() ? f.LastAccess : kNullReal;
                break;
            default:
                key = f.DurationS;
                break;
            }
            keys[i] = key;
        }
        return SortBy(keys, descending, less, [](double v) { return std::isnan(v); });
    }
    case scListRow:
    default: {
        std::vector<std::int32_t> order(FFacts.size());
        std::iota(order.begin(), order.end(), 0);
        if (descending)
            std::reverse(order.begin(), order.end());
        return order;
    }
    }
}

// ---------------------------------------------------------------------------
// Timeline

std::string TTimeline::BucketText(std::size_t bucket) const {
    const std::string text = TimeText(DateTimeOfStamp(BucketStartMs(bucket)));
    switch (Unit) {
    case TBucketUnit::Second:
        return text.substr(0, 19);
    case TBucketUnit::Minute:
    case TBucketUnit::Hour:
        return text.substr(0, 16);
    case TBucketUnit::Day:
        return text.substr(0, 10);
    }
    return text;
}

std::string TTimeline::UnitText() const {
    switch (Unit) {
    case TBucketUnit::Second:
        return "second";
    case TBucketUnit::Minute:
        return "minute";
    case TBucketUnit::Hour:
        return "hour";
    case TBucketUnit::Day:
        break;
    }
    const std::int64_t days = BucketMs / kMillisecondsPerDay;
    return days <= 1 ? "day" : std::to_string(days) + " days";
}

TTimeline BuildTimeline(const TSessionTable& table) {
    const std::vector<TSessionFacts>& facts = table.AllFacts();
    TTimeline timeline;
    std::int64_t first = kNoStamp;
    std::int64_t last = kNoStamp;
    for (const TSessionFacts& f : facts) {
        if (f.FirstMs == kNoStamp)
            continue;
        if (first == kNoStamp || f.FirstMs < first)
            first = f.FirstMs;
        if (last == kNoStamp || f.LastMs > last)
            last = f.LastMs;
    }
    if (first == kNoStamp)
        return timeline;

    struct TChoice {
        TBucketUnit Unit;
        std::int64_t Ms;
    };
    const TChoice choices[] = {{TBucketUnit::Second, kSecondMs},
                               {TBucketUnit::Minute, kMinuteMs},
                               {TBucketUnit::Hour, kHourMs},
                               {TBucketUnit::Day, kMillisecondsPerDay}};
    const auto bucketsFor = [&](std::int64_t ms) {
        return static_cast<std::size_t>(FloorDiv(last, ms) - FloorDiv(first, ms) + 1);
    };
    timeline.Unit = TBucketUnit::Day;
    timeline.BucketMs = 0;
    for (const TChoice& choice : choices) {
        if (bucketsFor(choice.Ms) <= TTimeline::kMaxBuckets) {
            timeline.Unit = choice.Unit;
            timeline.BucketMs = choice.Ms;
            break;
        }
    }
    if (timeline.BucketMs == 0) {
        // Longer than kMaxBuckets days: buckets of whole days.
        const std::int64_t days = (last - first) / kMillisecondsPerDay + 1;
        std::int64_t per = (days + static_cast<std::int64_t>(TTimeline::kMaxBuckets) - 1) /
                           static_cast<std::int64_t>(TTimeline::kMaxBuckets);
        while (bucketsFor(per * kMillisecondsPerDay) > TTimeline::kMaxBuckets)
            ++per;
        timeline.BucketMs = per * kMillisecondsPerDay;
    }
    const std::int64_t firstBucket = FloorDiv(first, timeline.BucketMs);
    timeline.StartMs = firstBucket * timeline.BucketMs;
    const std::size_t count = bucketsFor(timeline.BucketMs);
    timeline.Requests.assign(count, 0);
    timeline.Live.assign(count, 0);
    const auto bucketOf = [&](std::int64_t ms) {
        return static_cast<std::size_t>(FloorDiv(ms, timeline.BucketMs) - firstBucket);
    };

    // Live sessions: +1 where a session's span starts, -1 after it ends.
    std::vector<std::int64_t> change(count + 1, 0);
    for (const TSessionFacts& f : facts) {
        if (f.FirstMs == kNoStamp)
            continue;
        ++change[bucketOf(f.FirstMs)];
        --change[bucketOf(f.LastMs) + 1];
    }
    std::int64_t live = 0;
    for (std::size_t i = 0; i < count; ++i) {
        live += change[i];
        timeline.Live[i] = live;
        timeline.MaxLive = std::max(timeline.MaxLive, live);
    }

    for (const std::int64_t ms : table.RequestStamps())
        ++timeline.Requests[bucketOf(ms)];
    for (const std::int64_t n : timeline.Requests)
        timeline.MaxRequests = std::max(timeline.MaxRequests, n);
    return timeline;
}

std::vector<std::uint8_t> SessionsActiveBetween(const TSessions& sessions, std::int64_t fromMs,
                                                std::int64_t toMs) {
    const std::int32_t count = sessions.Count();
    std::vector<std::uint8_t> pass(static_cast<std::size_t>(count), 0);
    for (std::int32_t s = 0; s < count; ++s) {
        for (const TSessionEvent event : sessions.Session(s)->Events()) {
            const std::int64_t ms = ValidMillisecondStamp(event.TimeStamp());
            if (ms != kNoStamp && ms >= fromMs && ms < toMs) {
                pass[static_cast<std::size_t>(s)] = 1;
                break;
            }
        }
    }
    return pass;
}

// ---------------------------------------------------------------------------
// Top tables

std::string TopFilterCondition(TTopKind kind, std::string_view value) {
    switch (kind) {
    case TTopKind::RemoteAddr:
        return "id IN (SELECT session_id FROM events WHERE kind IN (0, 2) AND remote_addr = " + Quoted(value) +
               ")";
    case TTopKind::Path:
        return "id IN (SELECT session_id FROM events WHERE kind IN (0, 2) AND path = " + Quoted(value) + ")";
    case TTopKind::UserAgent:
        return "user_agent = " + Quoted(value);
    }
    return {};
}

std::uint32_t TTopTables::TCounts::Find(std::string_view value) {
    const std::uint32_t id = FValues.Find(value);
    if (id == FEntries.size())
        FEntries.emplace_back();
    return id;
}

TTopSnapshot::TTable TTopTables::TCounts::Top(std::size_t limit) const {
    TTopSnapshot::TTable table;
    table.Distinct = static_cast<std::int64_t>(FEntries.size());
    std::vector<std::uint32_t> ids(FEntries.size());
    std::iota(ids.begin(), ids.end(), 0u);
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const TEntry& ea = FEntries[a];
        const TEntry& eb = FEntries[b];
        if (ea.Requests != eb.Requests)
            return ea.Requests > eb.Requests;
        if (ea.Sessions != eb.Sessions)
            return ea.Sessions > eb.Sessions;
        return FValues.Text(a) < FValues.Text(b);
    };
    const std::size_t kept = std::min(limit, ids.size());
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept), ids.end(), before);
    table.Entries.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const TEntry& e = FEntries[ids[i]];
        table.Entries.push_back(TTopEntry{std::string(FValues.Text(ids[i])), e.Requests, e.Sessions});
    }
    return table;
}

void TTopTables::Count(TCounts& counts, std::uint32_t id, std::int32_t s, const std::vector<std::uint32_t>& seen) {
    TCounts::TEntry& entry = counts.At(id);
    ++entry.Requests;
    if (entry.LastSession == s)
        return;
    // Sessions come in ascending order within one update, so LastSession
    // tells whether this one was counted in it; seen tells for the updates
    // before.
    if (!std::binary_search(seen.begin(), seen.end(), id))
        ++entry.Sessions;
    entry.LastSession = s;
}

TTopSnapshot TTopTables::Snapshot(std::size_t limit) const {
    TTopSnapshot snapshot;
    for (int kind = 0; kind < kTopKindCount; ++kind)
        snapshot.Tables[kind] = FCounts[kind].Top(limit);
    snapshot.EventsCounted = FEventsCounted;
    return snapshot;
}

bool TTopTables::Update(const TSessions& sessions, const std::atomic<bool>& cancel) {
    return Update(sessions, [&cancel] { return !cancel.load(std::memory_order_relaxed); });
}

bool TTopTables::Update(const TSessions& sessions, const TProceed& proceed) {
    const std::int32_t count = sessions.Count();
    if (FDone.size() < static_cast<std::size_t>(count)) {
        FDone.resize(static_cast<std::size_t>(count), 0);
        FAgentOf.resize(static_cast<std::size_t>(count), -1);
    }
    TCounts& addresses = FCounts[static_cast<int>(TTopKind::RemoteAddr)];
    TCounts& agents = FCounts[static_cast<int>(TTopKind::UserAgent)];
    TCounts& paths = FCounts[static_cast<int>(TTopKind::Path)];
    TEventTexts texts;
    std::vector<std::uint32_t> seenAddresses;
    std::vector<std::uint32_t> seenPaths;
    const std::vector<std::uint32_t> none;
    for (std::int32_t s = 0; s < count; ++s) {
        if ((s & 255) == 0 && proceed && !proceed())
            return false;
        const TSession& session = *sessions.Session(s);
        const TEventList& events = session.Events();
        std::uint32_t& done = FDone[static_cast<std::size_t>(s)];
        if (done >= events.size())
            continue;

        std::int32_t& agentOf = FAgentOf[static_cast<std::size_t>(s)];
        if (agentOf < 0) {
            agentOf = static_cast<std::int32_t>(agents.Find(Utf16ToUtf8(session.BrowserUA())));
            ++agents.At(static_cast<std::uint32_t>(agentOf)).Sessions;
        }
        // A session counted by an earlier update: the values it was
        // counted for already.
        seenAddresses.clear();
        seenPaths.clear();
        for (std::size_t i = 0; i < done; ++i) {
            const TSessionEvent event = events[i];
            if (!IsRequestKind(event.EventId()))
                continue;
            event.ReadTexts(texts);
            seenAddresses.push_back(addresses.Find(texts.RemoteAddr));
            seenPaths.push_back(paths.Find(texts.PathInfo));
        }
        for (std::vector<std::uint32_t>* seen : {&seenAddresses, &seenPaths}) {
            std::sort(seen->begin(), seen->end());
            seen->erase(std::unique(seen->begin(), seen->end()), seen->end());
        }

        // The requests of a session mostly come from one address.
        std::string lastAddress;
        std::uint32_t lastAddressId = 0;
        bool haveAddress = false;
        for (std::size_t i = done; i < events.size(); ++i) {
            const TSessionEvent event = events[i];
            if (IsRequestKind(event.EventId())) {
                event.ReadTexts(texts);
                if (!haveAddress || texts.RemoteAddr != lastAddress) {
                    lastAddressId = addresses.Find(texts.RemoteAddr);
                    lastAddress = texts.RemoteAddr;
                    haveAddress = true;
                }
                Count(addresses, lastAddressId, s, done > 0 ? seenAddresses : none);
                Count(paths, paths.Find(texts.PathInfo), s, done > 0 ? seenPaths : none);
                ++agents.At(static_cast<std::uint32_t>(agentOf)).Requests;
            }
            ++FEventsCounted;
            if ((FEventsCounted & 4095) == 0 && proceed && !proceed()) {
                done = static_cast<std::uint32_t>(i + 1);
                return false;
            }
        }
        done = static_cast<std::uint32_t>(events.size());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Rows

TSessionRows ComposeRows(const std::vector<std::int32_t>& order, const std::vector<std::uint8_t>* pass1,
                         const std::vector<std::uint8_t>* pass2) {
    const std::size_t count = order.size();
    const auto usable = [count](const std::vector<std::uint8_t>* pass) {
        return pass != nullptr && pass->size() == count && count > 0 ? pass : nullptr;
    };
    pass1 = usable(pass1);
    pass2 = usable(pass2);
    TSessionRows rows;
    rows.RowOf.assign(count, -1);
    rows.Rows.reserve(pass1 == nullptr && pass2 == nullptr ? count : count / 4);
    for (const std::int32_t session : order) {
        const auto s = static_cast<std::size_t>(session);
        if ((pass1 != nullptr && (*pass1)[s] == 0) || (pass2 != nullptr && (*pass2)[s] == 0))
            continue;
        rows.RowOf[s] = static_cast<std::int32_t>(rows.Rows.size());
        rows.Rows.push_back(session);
    }
    return rows;
}

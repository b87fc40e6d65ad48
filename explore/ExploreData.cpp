#include "explore/ExploreData.h"

#include "platform/Exceptions.h"
#include "platform/IpAddress.h"
#include "kit/Bytes.h"
#include "kit/Memory.h"
#include "platform/TextConv.h"
#include "platform/TimeText.h"
#include "session_log/Duration.h"
#include "session_log/SessionView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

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

// Room for n elements of v (empty), in pages the system may back with huge
// ones: a large array filled at once then takes a fraction of the page
// faults, which cost more than the filling.
template <class T>
void ReserveLarge(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    kx::AdviseMemory(v.data(), n * sizeof(T), kx::TMemoryAdvice::HugePages);
}

// Events whose records are asked for ahead of their reading.
constexpr std::uint32_t kReadAhead = 16;
// Requests read before their entries are looked up.
constexpr std::size_t kBatch = 64;
// Records whose events are fetched together.
constexpr std::uint32_t kGroup = 64;
// Records of a step of the first count of the top tables, between two
// questions to proceed.
constexpr std::uint32_t kStep = 16384;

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

namespace {

// One event counted into the facts of its session, in the order of its
// events; stamps receives the valid stamp of a request (null: not kept).
KX_ALWAYS_INLINE void CountEvent(TSessionFacts& facts, TSessionEventKind kind, TDateTime stamp,
                                 std::vector<std::int64_t>* stamps) {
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
        if (stamps != nullptr && ms != kNoStamp)
            stamps->push_back(ms);
    }
    if (ms != kNoStamp) {
        if (facts.FirstMs == kNoStamp || ms < facts.FirstMs)
            facts.FirstMs = ms;
        if (facts.LastMs == kNoStamp || ms > facts.LastMs)
            facts.LastMs = ms;
    }
}

// The facts taken from the session itself once its events are counted.
void FinishFacts(const TSessions& sessions, const TSession& session, TSessionFacts& facts) {
    facts.Created = session.CreatedAt();
    facts.Destroyed = session.DestroyedAt();
    facts.DurationS = SessionDurationS(facts.Created, facts.LastAccess).value_or(kNullReal);
    facts.State = StateOf(sessions, session, facts);
}

} // namespace

TSessionFacts ComputeSessionFacts(const TSessions& sessions, const TSession& session,
                                  std::vector<std::int64_t>* requestStamps, std::size_t firstEvent) {
    TSessionFacts facts;
    const TEventList& events = session.Events();
    facts.Events = static_cast<std::int64_t>(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent event = events[i];
        CountEvent(facts, event.EventId(), event.TimeStamp(), i >= firstEvent ? requestStamps : nullptr);
    }
    FinishFacts(sessions, session, facts);
    return facts;
}

// The texts read through the registry: those of the file, and the name of
// the file of a log's set.
bool IsFileTextColumn(int column) {
    return column >= 0 && column < kSessionColumnCount &&
           (SessionColumnKind(column) == TColumnKind::FileText || column == scFile);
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
    case scFile: {
        const std::int32_t file = s.File();
        return file >= 0 && file < sessions.FileCount() ? Utf16ToUtf8(sessions.FileName(file)) : std::string();
    }
    default:
        return {};
    }
}

std::string DurationClockText(double seconds) {
    if (std::isnan(seconds) || seconds < 0)
        return {};
    const auto whole = static_cast<std::int64_t>(std::floor(std::min(seconds, 9.0e15)));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(whole / 3600),
                  static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
    return text;
}

TAddressKey AddressKeyOf(std::string_view text) {
    // An IPv4-mapped address sorts among the IPv6 ones, as it is written.
    TAddressKey key;
    const TIpAddress parsed = ParseIpAddress(text, TMappedIPv4::AsIPv6);
    if (parsed.Family != 0) {
        key.Family = parsed.Family == 4 ? 0 : 1;
        key.Bytes = parsed.Bytes;
    }
    return key;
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
    if (FColumn == scRemoteAddr) {
        std::vector<TAddressKey> keys(order.size());
        for (std::uint32_t id = 0; id < keys.size(); ++id)
            keys[id] = AddressKeyOf(FTexts.Text(id));
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (keys[a] != keys[b])
                return keys[a] < keys[b];
            return FTexts.Text(a) < FTexts.Text(b);
        });
    } else {
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return FTexts.Text(a) < FTexts.Text(b); });
    }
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

bool TSessionTable::CountInFileOrder(const TProceed& proceed) {
    const TSessions& sessions = *FSessions;
    const std::int32_t count = sessions.Count();
    constexpr std::uint32_t kNone = UINT32_MAX;
    const auto end = static_cast<std::uint32_t>(std::min<std::int64_t>(sessions.RecordsFiled(), kNone));
    // The session of every record.
    std::vector<std::uint32_t> owner;
    ReserveLarge(owner, end);
    owner.assign(end, kNone);
    for (std::int32_t s = 0; s < count; ++s) {
        if ((s & 4095) == 0 && proceed && !proceed())
            return false;
        const TEventList& events = sessions.Session(s)->Events();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::uint32_t record = events.RecordAt(i);
            if (record >= end)
                break;
            owner[record] = static_cast<std::uint32_t>(s);
        }
    }
    std::vector<TSessionFacts> facts;
    ReserveLarge(facts, static_cast<std::size_t>(count));
    facts.resize(static_cast<std::size_t>(count));
    std::vector<std::int64_t> stamps;
    ReserveLarge(stamps, static_cast<std::size_t>(std::max(0, sessions.RequestCount())));
    // The facts of the session of a record a few records on are asked for
    // ahead: the sessions of records that follow each other lie all over.
    constexpr std::uint32_t kFactsAhead = 16;
    for (std::uint32_t record = 0; record < end; ++record) {
        if ((record & 65535) == 0 && proceed && !proceed())
            return false;
        if (record + kFactsAhead < end)
            if (const std::uint32_t ahead = owner[record + kFactsAhead]; ahead != kNone)
                kx::Prefetch(&facts[ahead]);
        const std::uint32_t s = owner[record];
        if (s == kNone)
            continue;
        TSessionFacts& f = facts[s];
        ++f.Events;
        CountEvent(f, sessions.RecordKind(record), sessions.RecordStamp(record), &stamps);
    }
    owner = {};
    for (std::int32_t s = 0; s < count; ++s) {
        if ((s & 4095) == 0 && proceed && !proceed())
            return false;
        FinishFacts(sessions, *sessions.Session(s), facts[static_cast<std::size_t>(s)]);
    }
    FFacts = std::move(facts);
    FRequestStamps = std::move(stamps);
    return true;
}

bool TSessionTable::Refresh(const TProceed& proceed) {
    if (FSessions == nullptr)
        return true;
    const TSessions& sessions = *FSessions;
    // The first facts: by the records in file order, which reads the index
    // from front to back instead of all over; a stop there starts it again.
    const bool first = FFacts.empty() && sessions.Count() > 0;
    if (first && !CountInFileOrder(proceed))
        return false;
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
        } else if (!first) {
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

namespace {

const std::string& FieldText(const TEventTexts& texts, TRecordField field) {
    switch (field) {
    case rfRemoteAddr:
        return texts.RemoteAddr;
    case rfPathInfo:
        return texts.PathInfo;
    case rfBrowserUA:
        return texts.BrowserUA;
    case rfBrowserName:
        return texts.BrowserName;
    case rfNewAppId:
        return texts.NewAppID;
    case rfContentFields:
        return texts.ContentFields;
    case rfCookieFields:
        return texts.CookieFields;
    default:
        break;
    }
    static const std::string none;
    return none;
}

std::size_t HomeIn(std::uint32_t check, std::size_t size) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(check) * size) >> 32);
}

// Goes through the events still to count, in the order of the counting
// (every session from its first event not counted), a number of events ahead
// of it, asking for their records to be fetched: most sessions have fewer
// events than that distance.
class TReadAhead {
public:
    TReadAhead(const TSessions& sessions, const std::vector<std::uint32_t>& done, std::int32_t count)
        : FSessions(sessions), FDone(done), FCount(count) {
        FEvent = FCount > 0 ? FDone[0] : 0;
        for (std::uint32_t i = 0; i < kReadAhead; ++i)
            Step();
    }
    // Asks for one more event.
    void Step() {
        while (FSession < FCount) {
            const TEventList& events = FSessions.Session(FSession)->Events();
            if (FEvent < events.size()) {
                events[FEvent++].Prefetch();
                return;
            }
            if (++FSession < FCount)
                FEvent = FDone[static_cast<std::size_t>(FSession)];
        }
    }

private:
    const TSessions& FSessions;
    const std::vector<std::uint32_t>& FDone;
    std::int32_t FCount;
    std::int32_t FSession = 0;
    std::size_t FEvent = 0;
};

std::uint64_t Load8(const unsigned char* p) {
    return kx::LoadLE64(p);
}

std::uint64_t Load4(const unsigned char* p) {
    return kx::LoadLE32(p);
}

// The 128-bit product of a and b, its halves folded onto each other.
__extension__ using TWideProduct = unsigned __int128;

std::uint64_t FoldedProduct(std::uint64_t a, std::uint64_t b) {
    const TWideProduct product = static_cast<TWideProduct>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

} // namespace

std::uint64_t TopValueHash(std::string_view value) {
    constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ull;
    constexpr std::uint64_t kOdd1 = 0xbf58476d1ce4e5b9ull;
    constexpr std::uint64_t kOdd2 = 0x94d049bb133111ebull;
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    std::size_t n = value.size();
    // Sixteen bytes a round; the last one to sixteen as two words that may
    // overlap.
    std::uint64_t h = kSeed;
    for (; n > 16; p += 16, n -= 16)
        h = FoldedProduct(Load8(p) ^ kOdd1, Load8(p + 8) ^ h);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
        a = Load8(p);
        b = Load8(p + n - 8);
    } else if (n >= 4) {
        a = Load4(p);
        b = Load4(p + n - 4);
    } else if (n > 0) {
        a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n / 2]} << 8) | p[n - 1];
    }
    h = FoldedProduct(a ^ kOdd1, b ^ h);
    return FoldedProduct(h ^ kOdd2, value.size() ^ kSeed);
}

const std::string& TTopTables::TCounts::Text(const TSessions& sessions, const TEntry& entry,
                                             TEventTexts& scratch) const {
    sessions.Session(entry.Session)->Events()[entry.Event].ReadTexts(scratch, FieldBit(FField));
    return FieldText(scratch, FField);
}

void TTopTables::TCounts::Prefetch(std::uint64_t hash) const {
    if (FSlotCount > 0)
        kx::Prefetch(Slots() + HomeIn(static_cast<std::uint32_t>(hash >> 32), FSlotCount));
}

void TTopTables::TCounts::PrefetchEntry(std::uint32_t id) const {
    kx::Prefetch(&FEntries[id]);
    if (FKeptBytes > 0)
        kx::Prefetch(&FKeptAt[id]);
}

void TTopTables::TCounts::PrefetchKept(std::uint32_t id) const {
    if (FKeptBytes > 0)
        if (const std::uint32_t at = FKeptAt[id]; at != kNotKept)
            kx::Prefetch(Kept() + at);
}

std::uint32_t TTopTables::TCounts::Find(const TSessions& sessions, std::string_view value, std::uint64_t hash,
                                        std::int32_t s, std::uint32_t event, TEventTexts& scratch) {
    // At most four slots in five taken.
    if ((FEntries.size() + 1) * 5 > FSlotCount * 4)
        Grow();
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    std::uint64_t* const slots = Slots();
    for (std::size_t slot = HomeIn(check, FSlotCount);; slot = slot + 1 == FSlotCount ? 0 : slot + 1) {
        const std::uint64_t held = slots[slot];
        if (held == 0) {
            const auto id = static_cast<std::uint32_t>(FEntries.size());
            FEntries.emplace_back(TEntry{0, 0, s, event});
            slots[slot] = (std::uint64_t{check} << 32) | (std::uint64_t{id} + 1);
            if (FKeptBytes > 0) {
                if (value.size() <= kKeptLength && FKeptUsed + value.size() + 1 <= FKeptBytes) {
                    // Room for all at once, so that the texts are never
                    // copied: only the pages written are taken.
                    if (FKept.Bytes() == 0)
                        FKept = kx::TPageBlock(FKeptBytes);
                    FKeptAt.emplace_back(static_cast<std::uint32_t>(FKeptUsed));
                    char* const at = Kept() + FKeptUsed;
                    at[0] = static_cast<char>(value.size());
                    std::copy(value.begin(), value.end(), at + 1);
                    FKeptUsed += value.size() + 1;
                } else {
                    FKeptAt.emplace_back(kNotKept);
                }
            }
            return id;
        }
        if (static_cast<std::uint32_t>(held >> 32) != check)
            continue;
        const auto id = static_cast<std::uint32_t>(held) - 1;
        // The same hash is no proof: the texts decide.
        if (!Holds(sessions, id, value, scratch))
            continue;
        TEntry& entry = FEntries[id];
        // The place kept is the first in the order of the sessions, however
        // the updates went.
        if (s < entry.Session || (s == entry.Session && event < entry.Event)) {
            entry.Session = s;
            entry.Event = event;
        }
        return id;
    }
}

int TTopTables::TCounts::HoldsKept(std::uint32_t id, std::string_view value) const {
    if (FKeptBytes == 0)
        return -1;
    const std::uint32_t at = FKeptAt[id];
    if (at == kNotKept)
        return -1;
    const auto length = static_cast<unsigned char>(Kept()[at]);
    return std::string_view(Kept() + at + 1, length) == value ? 1 : 0;
}

bool TTopTables::TCounts::Holds(const TSessions& sessions, std::uint32_t id, std::string_view value,
                                TEventTexts& scratch) {
    if (const int kept = HoldsKept(id, value); kept >= 0)
        return kept == 1;
    if (FKnown.empty())
        FKnown.resize(kKnownTexts);
    TKnownText& known = FKnown[id % kKnownTexts];
    if (known.Id == id)
        return known.Text == value;
    const std::string& text = Text(sessions, FEntries[id], scratch);
    if (text.size() <= kKnownLength) {
        known.Id = id;
        known.Text = text;
    }
    return text == value;
}

void TTopTables::TCounts::Grow() {
    // Room for the entries foreseen with a margin (a tenth more, at most
    // four slots in five taken), bounded; at least twice the room.
    const std::size_t foreseen = std::min(FForeseen / 4 * 5 / 10 * 11, FSlotCount * 8);
    const std::size_t count = std::max({std::size_t{1024}, FSlotCount * 2, foreseen});
    kx::TPageBlock block(count * sizeof(std::uint64_t));
    std::uint64_t* const slots = block.Get<std::uint64_t>();
    const std::uint64_t* const old = Slots();
    for (std::size_t i = 0; i < FSlotCount; ++i) {
        const std::uint64_t held = old[i];
        if (held == 0)
            continue;
        std::size_t slot = HomeIn(static_cast<std::uint32_t>(held >> 32), count);
        while (slots[slot] != 0)
            slot = slot + 1 == count ? 0 : slot + 1;
        slots[slot] = held;
    }
    FSlots = std::move(block);
    FSlotCount = count;
}

TTopSnapshot::TTable TTopTables::TCounts::Top(const TSessions& sessions, std::size_t limit) const {
    TTopSnapshot::TTable table;
    table.Distinct = static_cast<std::int64_t>(FEntries.size());
    // The entries kept, chosen by their counts alone (ties: the earliest
    // place first): a heap whose front is the one that ranks last.
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        const TEntry& x = FEntries[a];
        const TEntry& y = FEntries[b];
        if (x.Requests != y.Requests)
            return x.Requests > y.Requests;
        if (x.Sessions != y.Sessions)
            return x.Sessions > y.Sessions;
        if (x.Session != y.Session)
            return x.Session < y.Session;
        return x.Event < y.Event;
    };
    std::vector<std::uint32_t> kept;
    kept.reserve(std::min(limit, FEntries.size()));
    for (std::uint32_t id = 0; id < FEntries.size() && limit > 0; ++id) {
        if (kept.size() < limit) {
            kept.push_back(id);
            std::push_heap(kept.begin(), kept.end(), before);
        } else if (before(id, kept.front())) {
            std::pop_heap(kept.begin(), kept.end(), before);
            kept.back() = id;
            std::push_heap(kept.begin(), kept.end(), before);
        }
    }

    // Their texts, then the order shown: by counts, then by value.
    TEventTexts scratch;
    table.Entries.reserve(kept.size());
    for (const std::uint32_t id : kept) {
        const TEntry& e = FEntries[id];
        table.Entries.push_back(TTopEntry{Text(sessions, e, scratch), e.Requests, e.Sessions});
    }
    std::sort(table.Entries.begin(), table.Entries.end(), [](const TTopEntry& a, const TTopEntry& b) {
        if (a.Requests != b.Requests)
            return a.Requests > b.Requests;
        if (a.Sessions != b.Sessions)
            return a.Sessions > b.Sessions;
        return a.Value < b.Value;
    });
    return table;
}

TTopSnapshot TTopTables::Snapshot(std::size_t limit) const {
    TTopSnapshot snapshot;
    for (int kind = 0; kind < kTopKindCount; ++kind) {
        if (FSessions != nullptr)
            snapshot.Tables[kind] = FCounts[kind].Top(*FSessions, limit);
    }
    snapshot.EventsCounted = FEventsCounted;
    return snapshot;
}

bool TTopTables::Update(const TSessions& sessions, const std::atomic<bool>& cancel) {
    return Update(sessions, [&cancel] { return !cancel.load(std::memory_order_relaxed); });
}

// Counts the paths and the addresses of the first count on a thread of its
// own, one step (a batch of requests) at a time, while the caller reads the
// next: the caller fills one batch while the other is counted, then gives it
// over. Only the thread counts into those two tables and keeps the entries
// of the sessions' addresses; the caller gives a request's address only
// when it is not the one of the session's request before. Each writes the
// slots of the records of its own batch.
class TTopTables::TRequestCounter {
public:
    struct TBatch {
        struct TItem {
            std::uint32_t Record;
            std::uint32_t Session;
            std::uint32_t Event;
            std::uint32_t PathLength;
            std::uint32_t AddressLength; // kSameAddress: not given, the session's last
            // The requests the session made from its address before this
            // one, since the one that gave it (that one included).
            std::uint32_t Before;
            std::size_t At; // the path, then the address, in the arena
            std::uint64_t PathHash;
            std::uint64_t AddressHash;
        };
        std::vector<TItem> Items;
        std::string Arena;

        static constexpr std::uint32_t kSameAddress = UINT32_MAX;

        // A request; address null when it is the one of the session's
        // request before.
        void Add(std::uint32_t record, std::uint32_t session, std::uint32_t event, std::string_view path,
                 const std::string_view* address, std::uint32_t before) {
            path = path.substr(0, UINT32_MAX);
            const std::string_view given =
                address != nullptr ? address->substr(0, kSameAddress - 1) : std::string_view();
            Items.push_back({record, session, event, static_cast<std::uint32_t>(path.size()),
                             address != nullptr ? static_cast<std::uint32_t>(given.size()) : kSameAddress, before,
                             Arena.size(), 0, 0});
            Arena += path;
            Arena += given;
        }
    };

    TRequestCounter(const TSessions& sessions, TCounts& paths, TCounts& addresses, TFilePass& pass)
        : FSessions(sessions), FPaths(paths), FAddresses(addresses), FPass(pass), FThread([this] { Run(); }) {}
    ~TRequestCounter() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FQuit = true;
        }
        FChanged.notify_all();
        // FThread, the last member, is joined first.
    }
    TRequestCounter(const TRequestCounter&) = delete;
    TRequestCounter& operator=(const TRequestCounter&) = delete;

    // The batch to fill: the one not being counted.
    TBatch& Filling() { return FBatches[FFilling]; }
    // Counts batch on its thread; the other one is filled next.
    void Give(TBatch& batch) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FGiven = &batch;
        }
        FChanged.notify_all();
        FFilling ^= 1;
    }
    // Waits until the batch given is counted; throws what counting it threw.
    void WaitIdle() {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FGiven == nullptr; });
        if (FFailure) {
            std::exception_ptr failure = std::exchange(FFailure, nullptr);
            std::rethrow_exception(failure);
        }
    }
    // Counts batch on the caller's thread (the thread is idle).
    void CountHere(TBatch& batch) { Count(batch, FScratch); }

private:
    void Run() {
        TEventTexts scratch;
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            FChanged.wait(lock, [this] { return FGiven != nullptr || FQuit; });
            if (FGiven == nullptr)
                return;
            TBatch& batch = *FGiven;
            lock.unlock();
            std::exception_ptr failure;
            try {
                Count(batch, scratch);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            FFailure = failure;
            FGiven = nullptr;
            FChanged.notify_all();
        }
    }
    void Count(TBatch& batch, TEventTexts& scratch);

    const TSessions& FSessions;
    TCounts& FPaths;
    TCounts& FAddresses;
    TFilePass& FPass;
    TBatch FBatches[2];
    int FFilling = 0;
    TEventTexts FScratch;
    std::mutex FMutex;
    std::condition_variable FChanged;
    TBatch* FGiven = nullptr;
    bool FQuit = false;
    std::exception_ptr FFailure;
    std::jthread FThread; // last: started once the rest is made, joined first
};

TTopTables::TTopTables() = default;
TTopTables::~TTopTables() = default;

void TTopTables::CoverSessions(std::int32_t count) {
    if (FDone.size() >= static_cast<std::size_t>(count))
        return;
    if (FDone.empty()) {
        ReserveLarge(FDone, static_cast<std::size_t>(count));
        ReserveLarge(FAgentOf, static_cast<std::size_t>(count));
    }
    FDone.resize(static_cast<std::size_t>(count), 0);
    FAgentOf.resize(static_cast<std::size_t>(count), -1);
}

bool TTopTables::Update(const TSessions& sessions, const TProceed& proceed) {
    FSessions = &sessions;
    if (!FFileOrderDone) {
        if (!CountInFileOrder(sessions, proceed))
            return false;
        FFileOrderDone = true;
    }
    return CountBySession(sessions, proceed);
}

// What the count in file order keeps between its steps. It goes through the
// records filed when it began (those below End; their sessions are those
// below SessionCount): first it notes the session of each, then counts them
// in their order, then counts the sessions of each value, session by
// session. Each step goes on from where a stop left it.
struct TTopTables::TFilePass {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // Set in a record's slot when its request made the entry of its path.
    static constexpr std::uint32_t kMade = 0x8000'0000u;

    std::uint32_t End = 0;
    std::int32_t SessionCount = 0;
    std::int32_t Placed = 0;   // sessions whose records are noted
    std::uint32_t Next = 0;    // the next record to count
    std::int32_t Finished = 0; // sessions whose values are counted
    // Per record: its session until it is counted; then the entry of its
    // path, with kMade when that request made it (and counted its session
    // there), kNone for an event that is no request.
    std::vector<std::uint32_t> Slot;
    // Per session, as the reading thread keeps it: its events met, the
    // address of its last request when it is short (to tell at once whether
    // the next comes from it) and the requests from that address since it
    // was given to the counting thread (that one included).
    struct TSessionState {
        static constexpr std::uint8_t kNoAddress = UINT8_MAX;
        static constexpr std::size_t kShort = 15;
        std::uint32_t Met = 0;
        std::uint32_t Run = 0;
        std::uint8_t Length = kNoAddress;
        char Address[kShort] = {};
    };
    std::vector<TSessionState> State;
    // Per session, as the counting thread keeps it: the entry of the address
    // last given (kNone: none yet).
    std::vector<std::uint32_t> Address;
    // The other addresses of the sessions whose address changed: the
    // session and the entry of the address it left.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Left;
    // Per session, as the counting thread keeps it: 1 once a request of it
    // carried a path whose entry another request made (only such sessions
    // are looked at again for the sessions of their paths).
    std::vector<std::uint8_t> MetAgain;
};

void TTopTables::TRequestCounter::Count(TBatch& batch, TEventTexts& scratch) {
    constexpr std::uint32_t kNone = TFilePass::kNone;
    constexpr std::size_t kAhead = 16;
    constexpr std::size_t kAheadEntry = 10;
    constexpr std::size_t kAheadText = 5;
    const std::string_view held(batch.Arena);
    const std::size_t count = batch.Items.size();
    const auto path = [&](const TBatch::TItem& item) { return held.substr(item.At, item.PathLength); };
    const auto address = [&](const TBatch::TItem& item) {
        return held.substr(item.At + item.PathLength, item.AddressLength);
    };
    const auto given = [](const TBatch::TItem& item) { return item.AddressLength != TBatch::kSameAddress; };
    // Past the first part of the file, the distinct values met so far
    // foretell how many the whole file has.
    if (count > 0 && batch.Items.front().Record >= std::max<std::uint32_t>(1, FPass.End / 64)) {
        const double whole = static_cast<double>(FPass.End) / batch.Items.front().Record;
        FPaths.Foresee(static_cast<std::size_t>(static_cast<double>(FPaths.Count()) * whole));
        FAddresses.Foresee(static_cast<std::size_t>(static_cast<double>(FAddresses.Count()) * whole));
    }
    // Asked for ahead of their use, in three rounds: the slot of the path
    // and, for an address given, the address the session had (the slot of
    // the address given at its first event, where it is looked up); that
    // address's entry and the place of its text; the text.
    const auto ask = [&](TBatch::TItem& item) {
        item.PathHash = TopValueHash(path(item));
        FPaths.Prefetch(item.PathHash);
        if (!given(item))
            return;
        item.AddressHash = TopValueHash(address(item));
        if (item.Event == 0)
            FAddresses.Prefetch(item.AddressHash);
        else
            kx::Prefetch(&FPass.Address[item.Session]);
    };
    const auto askEntry = [&](const TBatch::TItem& item) {
        if (given(item))
            if (const std::uint32_t last = FPass.Address[item.Session]; last != kNone)
                FAddresses.PrefetchEntry(last);
    };
    const auto askText = [&](const TBatch::TItem& item) {
        if (given(item))
            if (const std::uint32_t last = FPass.Address[item.Session]; last != kNone)
                FAddresses.PrefetchKept(last);
    };
    for (std::size_t i = 0; i < std::min(kAhead, count); ++i)
        ask(batch.Items[i]);
    for (std::size_t i = 0; i < std::min(kAheadEntry, count); ++i)
        askEntry(batch.Items[i]);
    for (std::size_t i = 0; i < std::min(kAheadText, count); ++i)
        askText(batch.Items[i]);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            ask(batch.Items[i + kAhead]);
        if (i + kAheadEntry < count)
            askEntry(batch.Items[i + kAheadEntry]);
        if (i + kAheadText < count)
            askText(batch.Items[i + kAheadText]);
        const TBatch::TItem& item = batch.Items[i];
        const auto s = static_cast<std::int32_t>(item.Session);
        // The requests of a session mostly come from one address: its entry
        // is looked up when another is given only. The requests from the
        // address before are added to its entry then; those from this one,
        // when the next is given or at the end.
        if (given(item)) {
            std::uint32_t& last = FPass.Address[item.Session];
            if (last != kNone)
                FAddresses.At(last).Requests += item.Before;
            if (last == kNone || FAddresses.HoldsKept(last, address(item)) != 1) {
                const std::uint32_t addressId =
                    FAddresses.Find(FSessions, address(item), item.AddressHash, s, item.Event, scratch);
                if (last != addressId) {
                    if (last != kNone)
                        FPass.Left.emplace_back(item.Session, last);
                    last = addressId;
                }
            }
        }
        const std::size_t known = FPaths.Count();
        const std::uint32_t pathId = FPaths.Find(FSessions, path(item), item.PathHash, s, item.Event, scratch);
        TCounts::TEntry& entry = FPaths.At(pathId);
        ++entry.Requests;
        // A path met first counts its session here, so that the sessions'
        // count need not come back to it (paths are often met once).
        if (FPaths.Count() != known && pathId < TFilePass::kMade - 1) {
            entry.Sessions = 1;
            FPass.Slot[item.Record] = pathId | TFilePass::kMade;
        } else {
            FPass.Slot[item.Record] = pathId;
            FPass.MetAgain[item.Session] = 1;
        }
    }
    batch.Items.clear();
    batch.Arena.clear();
}

bool TTopTables::CountInFileOrder(const TSessions& sessions, const TProceed& proceed) {
    using TPass = TFilePass;
    constexpr std::uint32_t kNone = TPass::kNone;
    if (!FFilePass) {
        if (proceed && !proceed())
            return false;
        FFilePass = std::make_unique<TPass>();
        TPass& pass = *FFilePass;
        pass.End = static_cast<std::uint32_t>(std::min<std::int64_t>(sessions.RecordsFiled(), kNone));
        pass.SessionCount = sessions.Count();
        CoverSessions(pass.SessionCount);
        const auto sessionCount = static_cast<std::size_t>(pass.SessionCount);
        ReserveLarge(pass.Slot, pass.End);
        pass.Slot.assign(pass.End, kNone);
        ReserveLarge(pass.State, sessionCount);
        pass.State.resize(sessionCount);
        ReserveLarge(pass.Address, sessionCount);
        pass.Address.assign(sessionCount, kNone);
        pass.MetAgain.assign(sessionCount, 0);
    }
    TPass& pass = *FFilePass;
    const std::int32_t sessionCount = pass.SessionCount;

    // The session of every record.
    for (; pass.Placed < sessionCount; ++pass.Placed) {
        if ((pass.Placed & 4095) == 0 && proceed && !proceed())
            return false;
        const TEventList& events = sessions.Session(pass.Placed)->Events();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::uint32_t record = events.RecordAt(i);
            if (record >= pass.End)
                break;
            pass.Slot[record] = static_cast<std::uint32_t>(pass.Placed);
        }
    }

    // The records in their order, a step at a time: the requests of a step
    // are counted on a thread of their own while the next step is read.
    TCounts& agents = Of(TTopKind::UserAgent);
    TRequestCounter counter(sessions, Of(TTopKind::Path), Of(TTopKind::RemoteAddr), pass);
    constexpr unsigned kRequestFields = FieldBit(rfRemoteAddr) | FieldBit(rfPathInfo);
    TEventTexts texts;
    TEventTexts scratch;
    TFieldView views[kRecordFieldCount];
    TRecordLayout layout;
    TBulkRead bulk;
    // The events of a few records: their sessions' lists lie all over, so
    // they are all asked for first, in a loop that does little else, and
    // read after.
    struct TMet {
        std::uint32_t Record;
        std::uint32_t Session;
        std::uint32_t Event;
        bool Request;
        TSessionEvent Of;
    };
    std::vector<TMet> group;
    group.reserve(kGroup);
    while (pass.Next < pass.End) {
        const std::uint32_t stop = pass.End - pass.Next > kStep ? pass.Next + kStep : pass.End;
        TRequestCounter::TBatch& batch = counter.Filling();
        for (std::uint32_t from = pass.Next; from < stop; from += kGroup) {
            const std::uint32_t to = std::min<std::uint32_t>(stop, from + kGroup);
            group.clear();
            for (std::uint32_t record = from; record < to; ++record) {
                // The state and the session of a record a group on, then the
                // events of one half a group on (their place is in the
                // session).
                if (record + kGroup < pass.End)
                    if (const std::uint32_t ahead = pass.Slot[record + kGroup]; ahead != kNone) {
                        kx::Prefetch(&pass.State[ahead]);
                        kx::Prefetch(&FAgentOf[ahead]);
                        kx::Prefetch(sessions.Session(static_cast<std::int32_t>(ahead)));
                    }
                if (record + kGroup / 2 < pass.End)
                    if (const std::uint32_t ahead = pass.Slot[record + kGroup / 2]; ahead != kNone)
                        sessions.Session(static_cast<std::int32_t>(ahead))->Events().Prefetch();
                const std::uint32_t s = pass.Slot[record];
                pass.Slot[record] = kNone;
                if (s == kNone)
                    continue;
                const std::uint32_t event = pass.State[s].Met++;
                const bool request = IsRequestKind(sessions.RecordKind(record));
                // The session's user agent is its first record's.
                if (request || event == 0)
                    group.push_back(TMet{record, s, event, request,
                                         sessions.Session(static_cast<std::int32_t>(s))->Events()[event]});
            }
            for (const TMet& m : group) {
                const bool agent = m.Event == 0;
                const std::uint32_t s = m.Session;
                const unsigned fields = (m.Request ? kRequestFields : 0u) | (agent ? FieldBit(rfBrowserUA) : 0u);
                // The texts where they lie; those of a record the registry
                // holds in its own form as ReadTexts makes them.
                m.Of.ReadFieldViews(views, fields, layout, &bulk);
                const auto text = [&](TRecordField field) {
                    return std::string_view(reinterpret_cast<const char*>(views[field].Bytes), views[field].Length);
                };
                std::string_view agentText = text(rfBrowserUA);
                std::string_view pathText = text(rfPathInfo);
                std::string_view addressText = text(rfRemoteAddr);
                if (layout.PrivateForm) {
                    m.Of.ReadTexts(texts, fields);
                    agentText = texts.BrowserUA;
                    pathText = texts.PathInfo;
                    addressText = texts.RemoteAddr;
                }
                if (agent) {
                    const std::uint32_t id = agents.Find(sessions, agentText, TopValueHash(agentText),
                                                         static_cast<std::int32_t>(s), 0, scratch);
                    FAgentOf[s] = static_cast<std::int32_t>(id);
                    ++agents.At(id).Sessions;
                }
                if (!m.Request)
                    continue;
                // The requests of its user agent: the session's first
                // record came before.
                ++agents.At(static_cast<std::uint32_t>(FAgentOf[s])).Requests;
                // The address is given when it is not the one of the
                // session's request before.
                TPass::TSessionState& state = pass.State[s];
                if (state.Length != TPass::TSessionState::kNoAddress &&
                    addressText == std::string_view(state.Address, state.Length)) {
                    ++state.Run;
                    batch.Add(m.Record, s, m.Event, pathText, nullptr, 0);
                    continue;
                }
                batch.Add(m.Record, s, m.Event, pathText, &addressText, state.Run);
                state.Run = 1;
                state.Length = TPass::TSessionState::kNoAddress;
                if (addressText.size() <= TPass::TSessionState::kShort) {
                    std::copy(addressText.begin(), addressText.end(), state.Address);
                    state.Length = static_cast<std::uint8_t>(addressText.size());
                }
            }
        }
        // The requests of the step before are counted by now. The registry
        // is read by no one while proceed is asked; on a stop, this step's
        // requests are counted here.
        counter.WaitIdle();
        FEventsCounted += stop - pass.Next;
        pass.Next = stop;
        if (proceed && !proceed()) {
            counter.CountHere(batch);
            return false;
        }
        counter.Give(batch);
    }
    counter.WaitIdle();

    // The sessions of each value: every session once for each value it met
    // (the paths whose entries it made are counted for it already: a
    // session that met no other path is not looked at for its paths).
    std::vector<std::uint32_t> met;
    std::vector<std::uint32_t> made;
    const auto countSessions = [&met, &made](TCounts& counts) {
        std::sort(met.begin(), met.end());
        met.erase(std::unique(met.begin(), met.end()), met.end());
        std::sort(made.begin(), made.end());
        for (const std::uint32_t id : met)
            if (!std::binary_search(made.begin(), made.end(), id))
                ++counts.At(id).Sessions;
        met.clear();
        made.clear();
    };
    if (pass.Finished == 0)
        std::sort(pass.Left.begin(), pass.Left.end());
    auto left = std::lower_bound(pass.Left.begin(), pass.Left.end(),
                                 std::pair<std::uint32_t, std::uint32_t>(pass.Finished, 0));
    for (; pass.Finished < sessionCount; ++pass.Finished) {
        const auto s = static_cast<std::uint32_t>(pass.Finished);
        if ((s & 4095) == 0 && proceed && !proceed())
            return false;
        const TPass::TSessionState& state = pass.State[s];
        if (pass.MetAgain[s] != 0) {
            const TEventList& events = sessions.Session(pass.Finished)->Events();
            for (std::uint32_t i = 0; i < state.Met; ++i) {
                const std::uint32_t path = pass.Slot[events.RecordAt(i)];
                if (path == kNone)
                    continue;
                if ((path & TPass::kMade) != 0)
                    made.push_back(path & ~TPass::kMade);
                else
                    met.push_back(path);
            }
            countSessions(Of(TTopKind::Path));
        }
        if (pass.Address[s] != kNone) {
            Of(TTopKind::RemoteAddr).At(pass.Address[s]).Requests += state.Run;
            met.push_back(pass.Address[s]);
        }
        for (; left != pass.Left.end() && left->first == s; ++left)
            met.push_back(left->second);
        countSessions(Of(TTopKind::RemoteAddr));
        FDone[s] = state.Met;
    }
    Of(TTopKind::Path).Foresee(0);
    Of(TTopKind::RemoteAddr).Foresee(0);
    FFilePass.reset();
    return true;
}

bool TTopTables::CountBySession(const TSessions& sessions, const TProceed& proceed) {
    // The first count may have let a writer in: sessions added meanwhile
    // are counted here too.
    const std::int32_t count = sessions.Count();
    CoverSessions(count);
    TCounts& addresses = Of(TTopKind::RemoteAddr);
    TCounts& agents = Of(TTopKind::UserAgent);
    TCounts& paths = Of(TTopKind::Path);
    constexpr unsigned kRequestFields = FieldBit(rfRemoteAddr) | FieldBit(rfPathInfo);
    TEventTexts texts;
    TEventTexts scratch;
    // Per session: the values it was counted for by an earlier update, and
    // those met in its new events; both sorted without repeats once filled.
    std::vector<std::uint32_t> seenAddresses;
    std::vector<std::uint32_t> seenPaths;
    std::vector<std::uint32_t> metAddresses;
    std::vector<std::uint32_t> metPaths;
    const auto sortUnique = [](std::vector<std::uint32_t>& ids) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    };
    // A session counts once for each value met that it was not counted for.
    // The requests read and waiting for their entries, their texts in one
    // arena.
    struct TPending {
        std::uint32_t Event = 0;
        std::pair<std::size_t, std::size_t> Path; // place and length in the arena
        std::uint64_t PathHash = 0;
        bool NewAddress = false; // another address than the request before
        std::pair<std::size_t, std::size_t> Address;
        std::uint64_t AddressHash = 0;
    };
    std::vector<TPending> pending;
    std::string arena;
    const auto countSessions = [&] {
        for (auto [counts, met, seen] : {std::tuple{&addresses, &metAddresses, &seenAddresses},
                                         std::tuple{&paths, &metPaths, &seenPaths}}) {
            sortUnique(*met);
            for (const std::uint32_t id : *met)
                if (!std::binary_search(seen->begin(), seen->end(), id))
                    ++counts->At(id).Sessions;
            met->clear();
        }
    };
    TReadAhead ahead(sessions, FDone, count);
    for (std::int32_t s = 0; s < count; ++s) {
        if ((s & 255) == 0 && proceed && !proceed())
            return false;
        const TSession& session = *sessions.Session(s);
        const TEventList& events = session.Events();
        std::uint32_t& done = FDone[static_cast<std::size_t>(s)];
        if (done >= events.size())
            continue;

        // A session counted by an earlier update: the values it was
        // counted for already.
        seenAddresses.clear();
        seenPaths.clear();
        for (std::uint32_t i = 0; i < done; ++i) {
            const TSessionEvent event = events[i];
            if (!IsRequestKind(event.EventId()))
                continue;
            event.ReadTexts(texts, kRequestFields);
            seenAddresses.push_back(
                addresses.Find(sessions, texts.RemoteAddr, TopValueHash(texts.RemoteAddr), s, i, scratch));
            seenPaths.push_back(paths.Find(sessions, texts.PathInfo, TopValueHash(texts.PathInfo), s, i, scratch));
        }
        sortUnique(seenAddresses);
        sortUnique(seenPaths);

        std::int32_t& agentOf = FAgentOf[static_cast<std::size_t>(s)];
        // The requests of a session mostly come from one address: its
        // entry is looked up when it changes only.
        std::string gatheredAddress;
        bool haveAddress = false;
        std::uint32_t addressId = 0;
        const auto size = static_cast<std::uint32_t>(events.size());
        for (std::uint32_t i = done; i < size;) {
            // A batch of requests read, their slots asked for; then their
            // entries looked up, by then mostly fetched.
            pending.clear();
            arena.clear();
            std::uint32_t end = i;
            for (; end < size && pending.size() < kBatch; ++end) {
                ahead.Step();
                const TSessionEvent event = events[end];
                const bool request = IsRequestKind(event.EventId());
                // The session's user agent is its first record's (a
                // session not met before starts at its first event).
                const bool agent = agentOf < 0;
                if (!request && !agent)
                    continue;
                event.ReadTexts(texts, (request ? kRequestFields : 0u) | (agent ? FieldBit(rfBrowserUA) : 0u));
                if (agent) {
                    agentOf = static_cast<std::int32_t>(
                        agents.Find(sessions, texts.BrowserUA, TopValueHash(texts.BrowserUA), s, 0, scratch));
                    ++agents.At(static_cast<std::uint32_t>(agentOf)).Sessions;
                }
                if (!request)
                    continue;
                TPending& p = pending.emplace_back();
                p.Event = end;
                p.Path = {arena.size(), texts.PathInfo.size()};
                arena += texts.PathInfo;
                p.PathHash = TopValueHash(texts.PathInfo);
                paths.Prefetch(p.PathHash);
                if (!haveAddress || texts.RemoteAddr != gatheredAddress) {
                    p.NewAddress = true;
                    p.Address = {arena.size(), texts.RemoteAddr.size()};
                    arena += texts.RemoteAddr;
                    p.AddressHash = TopValueHash(texts.RemoteAddr);
                    addresses.Prefetch(p.AddressHash);
                    gatheredAddress = texts.RemoteAddr;
                    haveAddress = true;
                }
            }
            const std::string_view held(arena);
            for (const TPending& p : pending) {
                if (p.NewAddress)
                    addressId = addresses.Find(sessions, held.substr(p.Address.first, p.Address.second),
                                               p.AddressHash, s, p.Event, scratch);
                ++addresses.At(addressId).Requests;
                metAddresses.push_back(addressId);
                const std::uint32_t pathId =
                    paths.Find(sessions, held.substr(p.Path.first, p.Path.second), p.PathHash, s, p.Event, scratch);
                ++paths.At(pathId).Requests;
                metPaths.push_back(pathId);
                ++agents.At(static_cast<std::uint32_t>(agentOf)).Requests;
            }
            const std::int64_t before = FEventsCounted;
            FEventsCounted += end - i;
            i = end;
            if ((before >> 12) != (FEventsCounted >> 12) && proceed && !proceed()) {
                countSessions();
                done = i;
                return false;
            }
        }
        countSessions();
        done = size;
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

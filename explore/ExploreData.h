// What the Explore window computes from a loaded registry, without widgets:
// the columns of the session table with their sort keys, the timeline of
// requests and live sessions, the top tables of remote addresses, user agents
// and paths, and the sessions active in a time range.
//
// Everything here only reads the registry; the caller makes sure that it is
// not written meanwhile (see the threads note in session_log/Sessions.h).
#pragma once

#include "query/SessionColumns.h"
#include "kit/ChunkedArray.h"
#include "kit/InternedText.h"
#include "kit/Memory.h"
#include "session_log/Sessions.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr double kNullReal = std::numeric_limits<double>::quiet_NaN();

// Asked between the steps of a long computation whether to go on (false:
// stop, keeping what was done). A reader that shares the registry with a
// writer lets it write in there. Empty: always go on.
using TProceed = std::function<bool()>;

// A millisecond count as MillisecondStamp gives it, for a valid date-time;
// kNoStamp for any other value.
inline constexpr std::int64_t kNoStamp = std::numeric_limits<std::int64_t>::min();
std::int64_t ValidMillisecondStamp(TDateTime value) noexcept;
// The date-time of a millisecond stamp (the inverse of MillisecondStamp).
TDateTime DateTimeOfStamp(std::int64_t ms) noexcept;
// 'YYYY-MM-DD HH:MM:SS.sss'; empty for a value that is not a valid date-time.
std::string TimeText(TDateTime value);

// The figures of one session that need no text of the file.
struct TSessionFacts {
    TDateTime Created = 0.0;
    TDateTime Destroyed = 0.0;  // shown only when above 0.1
    TDateTime LastAccess = 0.0; // shown only when above 0.1
    double DurationS = kNullReal; // NaN: NULL
    std::int64_t Events = 0;
    std::int64_t Requests = 0; // Created and Request events
    TSessionState State = TSessionState::Active;
    bool DestroyedEvent = false; // a Destroyed event was met
    // The first and the last valid time stamp among its events (millisecond
    // stamps); FirstMs is kNoStamp when no event has one.
    std::int64_t FirstMs = kNoStamp;
    std::int64_t LastMs = kNoStamp;

    bool HasDestroyed() const { return Destroyed > 0.1; }
    bool HasLastAccess() const { return LastAccess > 0.1; }
};

// The facts of a session. requestStamps, when given, receives the valid
// millisecond stamps of its Created and Request events from the event
// firstEvent on.
TSessionFacts ComputeSessionFacts(const TSessions& sessions, const TSession& session,
                                  std::vector<std::int64_t>* requestStamps = nullptr,
                                  std::size_t firstEvent = 0);

// "1,234": digits grouped by threes with commas.
std::string GroupedNumber(std::int64_t value);

// The columns whose texts are read from the file: id, remote_addr, browser,
// user_agent, new_id.
bool IsFileTextColumn(int column);
// Such a text of a session as SQL shows it (UTF-8).
std::string SessionText(const TSessions& sessions, std::int32_t session, int column);

// "h:mm:ss" of a duration in seconds, the part of a second dropped (hours
// go on past 24); empty for NaN (NULL) and a negative value.
std::string DurationClockText(double seconds);

// The sort key of a remote address: IPv4 addresses first, by their number,
// then IPv6 addresses, by theirs, then every other text, by its bytes.
struct TAddressKey {
    std::uint8_t Family = 2; // 0 IPv4, 1 IPv6, 2 not an address
    std::array<std::uint8_t, 16> Bytes{};
    auto operator<=>(const TAddressKey&) const = default;
};
TAddressKey AddressKeyOf(std::string_view text);

// Distinct texts, each kept once and numbered from 0 in the order they
// came (the kit's interned texts).
class TTextInterner {
public:
    TTextInterner() = default;
    // A copy numbers the same texts alike.
    TTextInterner(const TTextInterner& other) {
        for (std::uint32_t id = 0; id < other.Count(); ++id)
            FTexts.Intern(other.Text(id));
    }
    TTextInterner& operator=(const TTextInterner&) = delete;
    // The number of text, added when new. Texts longer than 4 GB are cut
    // there.
    std::uint32_t Find(std::string_view text) { return FTexts.Intern(text.substr(0, UINT32_MAX)); }
    std::string_view Text(std::uint32_t id) const { return FTexts.Text(id); }
    std::uint32_t Count() const { return FTexts.Size(); }

private:
    kx::TInternedText FTexts;
};

// The texts of one file text column as sort keys: each distinct text kept
// once, every session pointing at its own.
class TTextKeys {
public:
    explicit TTextKeys(int column = scId) : FColumn(column) {}

    int Column() const { return FColumn; }
    std::int32_t Count() const { return static_cast<std::int32_t>(FOf.size()); }
    // Reads the texts of the sessions from Count() on, up to upTo (-1: every
    // session). False when proceed said stop or cancel was set (what was read
    // stays).
    bool Extend(const TSessions& sessions, const TProceed& proceed, std::int32_t upTo = -1);
    bool Extend(const TSessions& sessions, const std::atomic<bool>* cancel = nullptr);
    // Reads the text of one session again.
    void Update(const TSessions& sessions, std::int32_t session);
    // Every session's rank: equal texts share one; the order is that of the
    // texts' UTF-8 bytes, which is the order of their code points; for
    // remote_addr that of the addresses (AddressKeyOf).
    const std::vector<std::uint32_t>& Ranks();

private:
    void Assign(std::int32_t session, std::string_view text);

    int FColumn;
    TTextInterner FTexts;
    std::vector<std::uint32_t> FOf;
    std::vector<std::uint32_t> FRanks; // empty: to compute
};

// The session table's data: the facts of every session, and the order of the
// sessions by any column. A copy shares the sort keys it was made with until
// either changes them.
class TSessionTable {
public:
    // Computes the facts of every session (null: no sessions). False when
    // proceed said stop: Refresh goes on from there.
    bool Reset(const TSessions* sessions, const TProceed& proceed = {});
    // After the registry grew (sessions at the end, events appended): walks
    // the events of the new and the grown sessions only, and takes the
    // expiry of the others again. False when proceed said stop; what was
    // done stays.
    bool Refresh(const TProceed& proceed = {});

    const TSessions* Sessions() const { return FSessions; }
    std::int32_t Count() const { return static_cast<std::int32_t>(FFacts.size()); }
    const TSessionFacts& Facts(std::int32_t session) const { return FFacts[static_cast<std::size_t>(session)]; }
    const std::vector<TSessionFacts>& AllFacts() const { return FFacts; }
    // The valid millisecond stamps of every Created and Request event.
    const std::vector<std::int64_t>& RequestStamps() const { return FRequestStamps; }

    // Every session in the order of column, ascending or descending; NULLs
    // sort below every value, ties in list order. A file text column whose
    // keys are missing has them read first; when proceed says stop there,
    // the order is empty.
    std::vector<std::int32_t> SortedOrder(int column, bool descending, const TProceed& proceed = {});

    // The keys of a file text column are read.
    bool HasTextKeys(int column) const;

    // The text of a cell of a text column as SQL shows it (UTF-8).
    std::string Text(std::int32_t session, int column) const;

private:
    // The facts of every session from none, the records in file order.
    // False when proceed said stop (nothing is kept).
    bool CountInFileOrder(const TProceed& proceed);
    // The keys of column, read as far as proceed lets; null when it said
    // stop first.
    TTextKeys* KeysOf(int column, const TProceed& proceed);
    // The keys of column to change: one of this table's own.
    TTextKeys& OwnKeys(std::shared_ptr<TTextKeys>& keys);

    const TSessions* FSessions = nullptr;
    std::vector<TSessionFacts> FFacts;
    std::vector<std::int64_t> FRequestStamps;
    std::unordered_map<int, std::shared_ptr<TTextKeys>> FTextKeys;
};

// The rows of the session table: the sessions shown, in order, and the row
// of every session (-1: not shown).
struct TSessionRows {
    std::vector<std::int32_t> Rows;
    std::vector<std::int32_t> RowOf;
};

// The sessions of order (every session, sorted) that pass both masks (null
// or empty: all pass; one entry per session).
TSessionRows ComposeRows(const std::vector<std::int32_t>& order, const std::vector<std::uint8_t>* pass1,
                         const std::vector<std::uint8_t>* pass2);

// Requests per bucket and live sessions over the span of the file's events.
enum class TBucketUnit { Second, Minute, Hour, Day };

struct TTimeline {
    static constexpr std::size_t kMaxBuckets = 1500;

    TBucketUnit Unit = TBucketUnit::Second;
    std::int64_t BucketMs = 0; // 0: no buckets
    std::int64_t StartMs = 0;  // start of bucket 0
    std::vector<std::int64_t> Requests;
    std::vector<std::int64_t> Live;
    std::int64_t MaxRequests = 0;
    std::int64_t MaxLive = 0;

    bool Empty() const { return Requests.empty(); }
    std::size_t Size() const { return Requests.size(); }
    std::int64_t BucketStartMs(std::size_t bucket) const {
        return StartMs + static_cast<std::int64_t>(bucket) * BucketMs;
    }
    // The bucket's start as shown: date, then the time to the unit.
    std::string BucketText(std::size_t bucket) const;
    // "second", "minute", "hour", "day" (or "N days").
    std::string UnitText() const;
};

// The unit: the smallest of second, minute, hour and day that gives at most
// kMaxBuckets buckets over the span; past that, a whole number of days.
// Requests count the Created and Request events by their time stamps; a
// session counts as live in every bucket from its first to its last event.
TTimeline BuildTimeline(const TSessionTable& table);

// Sessions with at least one event stamped in [fromMs, toMs): one entry per
// session, 1 for those.
std::vector<std::uint8_t> SessionsActiveBetween(const TSessions& sessions, std::int64_t fromMs,
                                                std::int64_t toMs);

// One value of a top table: the Created and Request events that carry it,
// and the sessions of those events.
struct TTopEntry {
    std::string Value;
    std::int64_t Requests = 0;
    std::int64_t Sessions = 0;
};

enum class TTopKind { RemoteAddr, UserAgent, Path };
inline constexpr int kTopKindCount = 3;

// The SQL condition over `sessions` that selects the sessions of an entry.
std::string TopFilterCondition(TTopKind kind, std::string_view value);

// What the window shows of the top tables: for each kind the entries with
// the most requests (at most the limit given to Snapshot) and how many
// distinct values there are.
struct TTopSnapshot {
    struct TTable {
        std::vector<TTopEntry> Entries;
        std::int64_t Distinct = 0;
    };
    TTable Tables[kTopKindCount];
    std::int64_t EventsCounted = 0;

    const TTable& Table(TTopKind kind) const { return Tables[static_cast<int>(kind)]; }
};

// The hash the top tables file values by. Its high half places a value in
// its table and is kept there; values whose halves match are compared by
// their texts.
std::uint64_t TopValueHash(std::string_view value);

// The counts behind the top tables, built by one pass over the events' texts
// and continued over the events appended since. Remote addresses and paths
// are the records'; the user agent is the session's. A distinct value costs
// a few words whatever its length: its text stays in the file, and the first
// event that carried it says where to read it again (to tell it from another
// value of the same hash, and for the entries shown). Short addresses and
// user agents, which come again and again, are also kept in memory, up to a
// bound.
//
// The first update goes through the records in the order of the file, which
// reads the mapping from front to back, and counts the requests read on a
// second thread while it reads on; the updates after it, which follow what
// was appended, go session by session on the caller's thread. Either way the
// counts, and so the tables, are the same.
class TTopTables {
public:
    static constexpr std::size_t kSnapshotLimit = 10'000;

    TTopTables();
    ~TTopTables();
    TTopTables(const TTopTables&) = delete;
    TTopTables& operator=(const TTopTables&) = delete;

    // Files the events not counted yet. False when proceed said stop or
    // cancel was set: what was counted stays and the next call goes on from
    // there. Every call is given the same registry. Throws what the registry
    // throws for a text it cannot read (EFileChanged).
    bool Update(const TSessions& sessions, const TProceed& proceed);
    bool Update(const TSessions& sessions, const std::atomic<bool>& cancel);
    std::int64_t EventsCounted() const { return FEventsCounted; }
    // The entries with the most requests, then the most sessions, then by
    // value; where more values tie at the limit than it takes, those of the
    // earliest sessions (in list order) are taken. The texts shown are read
    // from the registry of the last Update, which must not be written
    // meanwhile; throws what it throws.
    TTopSnapshot Snapshot(std::size_t limit = kSnapshotLimit) const;

private:
    // The distinct values of one field and their counts.
    class TCounts {
    public:
        struct TEntry {
            std::uint32_t Requests = 0;
            std::uint32_t Sessions = 0;
            // The first event that carried the value in the order of the
            // sessions: the session and its event's place in it.
            std::int32_t Session = 0;
            std::uint32_t Event = 0;
        };
        // keptBytes: the memory the texts kept in memory may take.
        TCounts(TRecordField field, std::size_t keptBytes) : FField(field), FKeptBytes(keptBytes) {}

        // The entry of value (hash: TopValueHash(value)), read from the
        // field of event `event` of session s; added when new. scratch
        // receives the texts of the entries compared.
        std::uint32_t Find(const TSessions& sessions, std::string_view value, std::uint64_t hash, std::int32_t s,
                           std::uint32_t event, TEventTexts& scratch);
        // Asks for the slot of hash to be fetched: a hint given a few
        // values ahead of their Find.
        void Prefetch(std::uint64_t hash) const;
        // Ask for entry id and the place of its text kept in memory to be
        // fetched; then for that text.
        void PrefetchEntry(std::uint32_t id) const;
        void PrefetchKept(std::uint32_t id) const;
        // The entries the caller expects in all, from what it counted so
        // far: the next growth makes room for them at once (at most eight
        // times the room it has) instead of doubling again and again.
        void Foresee(std::size_t entries) { FForeseen = entries; }
        TEntry& At(std::uint32_t id) { return FEntries[id]; }
        // Whether entry id holds value, when its text is kept in memory:
        // 1 yes, 0 no, -1 not kept.
        int HoldsKept(std::uint32_t id, std::string_view value) const;
        std::size_t Count() const { return FEntries.size(); }
        TTopSnapshot::TTable Top(const TSessions& sessions, std::size_t limit) const;

    private:
        // The text of entry, read into scratch.
        const std::string& Text(const TSessions& sessions, const TEntry& entry, TEventTexts& scratch) const;
        void Grow();
        std::uint64_t* Slots() const { return FSlots.Get<std::uint64_t>(); }

        // Whether entry id holds value: compared with its text as last
        // read, when that is still known.
        bool Holds(const TSessions& sessions, std::uint32_t id, std::string_view value, TEventTexts& scratch);

        TRecordField FField;
        TChunkedArray<TEntry, 17> FEntries;
        // The texts kept in memory: per entry its place in the arena
        // (kNotKept: read from the file), where a length byte precedes it.
        static constexpr std::uint32_t kNotKept = UINT32_MAX;
        static constexpr std::size_t kKeptLength = 255;
        std::size_t FKeptBytes;
        TChunkedArray<std::uint32_t, 17> FKeptAt;
        // Taken whole at the first text kept, in pages the system may back
        // with huge ones; only the pages written cost memory.
        kx::TPageBlock FKept;
        std::size_t FKeptUsed = 0;
        char* Kept() const { return FKept.Get<char>(); }
        // The texts of a few entries compared lately (short ones), so that
        // a value met again and again is not read again each time.
        struct TKnownText {
            std::uint32_t Id = UINT32_MAX;
            std::string Text;
        };
        static constexpr std::size_t kKnownTexts = 256;
        static constexpr std::size_t kKnownLength = 512;
        std::vector<TKnownText> FKnown;
        // Open addressing: the hash's high half (which also picks the home
        // slot) above the entry's number + 1; 0: empty.
        kx::TPageBlock FSlots;
        std::size_t FSlotCount = 0;
        std::size_t FForeseen = 0;
    };

    TCounts& Of(TTopKind kind) { return FCounts[static_cast<int>(kind)]; }
    class TRequestCounter;
    // The first count: the records filed when it began, in file order. True
    // when done; false when proceed said stop (it goes on from there).
    bool CountInFileOrder(const TSessions& sessions, const TProceed& proceed);
    // The events of the sessions that are not counted yet, session by
    // session.
    bool CountBySession(const TSessions& sessions, const TProceed& proceed);
    // Makes room in the per-session state for count sessions: each count
    // asks it once it has taken its measure of the registry, as a writer
    // let in by proceed may have added sessions before.
    void CoverSessions(std::int32_t count);

    const TSessions* FSessions = nullptr;
    TCounts FCounts[kTopKindCount] = {TCounts(rfRemoteAddr, std::size_t{64} << 20),
                                      TCounts(rfBrowserUA, std::size_t{16} << 20), TCounts(rfPathInfo, 0)};
    std::vector<std::uint32_t> FDone;   // events counted per session
    std::vector<std::int32_t> FAgentOf; // entry of each session's user agent
    std::int64_t FEventsCounted = 0;
    // The count in file order while it goes (null once done, or before it
    // began).
    struct TFilePass;
    std::unique_ptr<TFilePass> FFilePass;
    bool FFileOrderDone = false;
};

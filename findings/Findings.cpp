#include "findings/Findings.h"

#include "findings/FindingKeys.h"
#include "findings/TextIds.h"
#include "kit/FoldedSearch.h"
#include "kit/Memory.h"
#include "kit/ParallelSplit.h"
#include "platform/TextConv.h"
#include "platform/TimeText.h"
#include "query/LogFunctions.h"
#include "session_log/ChunkedArray.h"
#include "session_log/RecordCodec.h"
#include "session_log/SessionState.h"
#include "session_log/Sessions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_set>

namespace {

constexpr double kDay = 86400.0;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// An array of n zeros taken from the kernel (the kit's memory policy).
template <typename T>
using TZeros = kx::TZeroArray<T>;

// The kinds a rule counts as requests of a session: Created, Request and
// Reset Id (each answers a request of the client).
bool IsRequest(TSessionEventKind kind) {
    return kind == sekCreated || kind == sekRequest || kind == sekResetId;
}

std::string TimeText(TDateTime stamp) {
    return QueryTimeText(stamp).value_or("(no date)");
}

std::string Seconds(double s) {
    char text[40];
    std::snprintf(text, sizeof text, "%.0f s", s);
    return text;
}

// True when some k+1 of the sorted stamps lie within window seconds: the
// windows of SQL's lead(stamp, k) over the same stamps.
bool HasDenseWindow(const std::vector<double>& sorted, std::int64_t k, double window) {
    const auto offset = static_cast<std::size_t>(k);
    for (std::size_t i = 0; i + offset < sorted.size(); ++i)
        if ((sorted[i + offset] - sorted[i]) * kDay <= window)
            return true;
    return false;
}

// Whether a piece of a field list has one of the names, ignoring the case
// of ASCII letters: the list's entries are split further at CR LF and at
// "; ", each piece 'name=value' or a bare name. A list joined into one text
// (every entry followed by CR LF) ends with an empty piece that is not one;
// an entry on its own is one piece more than its separators, the last
// possibly empty: has_field() over the joined text, either way.
bool PiecesHave(std::string_view text, const std::vector<std::string>& names, bool joined) {
    const char* const data = text.data();
    const std::size_t n = text.size();
    // The first two-byte separator at or after from and before limit: c
    // followed by next; npos without one.
    auto find = [&](char c, char next, std::size_t from, std::size_t limit) {
        while (from < limit) {
            const void* hit = std::memchr(data + from, c, limit - from);
            if (hit == nullptr)
                break;
            const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            if (at + 1 < n && data[at + 1] == next)
                return at;
            from = at + 1;
        }
        return std::string_view::npos;
    };
    std::size_t i = 0;
    while (i < n || (!joined && i == n)) {
        const std::size_t crlf = find('\r', '\n', i, n);
        const std::size_t semicolon = find(';', ' ', i, crlf == std::string_view::npos ? n : crlf);
        const std::size_t end = semicolon != std::string_view::npos ? semicolon : crlf;
        const std::size_t stop = end == std::string_view::npos ? n : end;
        const void* equals = std::memchr(data + i, '=', stop - i);
        const std::size_t nameEnd =
            equals == nullptr ? stop : static_cast<std::size_t>(static_cast<const char*>(equals) - data);
        const std::string_view name(data + i, nameEnd - i);
        for (const std::string& wanted : names) {
            if (name.size() == wanted.size() && EqualIgnoringAsciiCase(name, wanted))
                return true;
        }
        if (end == std::string_view::npos)
            break;
        i = end + 2;
    }
    return false;
}

// Whether a field list, in place in its record, has one of the names.
bool FieldListHas(const TFieldView& list, const std::vector<std::string>& names) {
    if (list.Entries < 0)
        return PiecesHave({reinterpret_cast<const char*>(list.Bytes), list.Length}, names, true);
    bool has = false;
    ForEachEntry(list, [&](std::string_view entry) { has = has || PiecesHave(entry, names, false); });
    return has;
}

// The bytes of a field list (of its entries and their counts).
std::string_view BytesOf(const TFieldView& list) {
    return {reinterpret_cast<const char*>(list.Bytes), list.Length};
}

// Whether a field list has no entry.
bool IsEmptyList(const TFieldView& list) {
    return list.Entries < 0 ? list.Length == 0 : list.Entries == 0;
}

// What one address did, as the events name it and as the sessions' first
// records name it: counts here, stamps and samples in flat lists (a log has
// about as many addresses as sessions).
struct alignas(64) TAddressFacts {
    TNetworkKey Network; // of the address
    // Counts of records and sessions: a log has fewer than 2^32 records.
    std::uint32_t Requests = 0;
    std::uint32_t Logins = 0;
    std::uint32_t RequestSessions = 0;
    std::uint32_t LoginSessions = 0;
    std::uint32_t FirstSessions = 0;
    std::uint32_t Single = 0;
    std::uint32_t Agents = 0;
    std::uint32_t Unknown = 0;
    // The latest session sampled for its requests and its logins: a session
    // before it met later is sampled too (the walk is in file order, the
    // samples are the first sessions).
    std::int32_t LastRequestSample = -1;
    std::int32_t LastLoginSample = -1;
    bool AnyAgent = false;
    bool AllCrawlers = true;

    void Merge(const TAddressFacts& o) {
        Requests += o.Requests;
        Logins += o.Logins;
        RequestSessions += o.RequestSessions;
        LoginSessions += o.LoginSessions;
        FirstSessions += o.FirstSessions;
        Single += o.Single;
        Agents += o.Agents;
        Unknown += o.Unknown;
        AnyAgent = AnyAgent || o.AnyAgent;
        AllCrawlers = AllCrawlers && o.AllCrawlers;
    }
};

// A stamp of an address.
struct TAddressStamp {
    std::uint32_t Address;
    std::uint32_t Agent; // the agent's number, for the agents' stamps
    double Stamp;
};

// Stamps of addresses as the walk keeps them (of login requests, of
// sessions of one request): twelve bytes each, in two arrays.
struct TStamps {
    TChunkedArray<std::uint32_t, 19> Addresses;
    TChunkedArray<double, 18> Stamps;

    std::size_t size() const { return Addresses.size(); }
    void Add(std::uint32_t address, double stamp) {
        Addresses.emplace_back(address);
        Stamps.emplace_back(stamp);
    }
    TAddressStamp operator[](std::size_t i) const { return {Addresses[i], 0, Stamps[i]}; }
};

// A run of a session's requests from one address: the requests with a
// finite stamp among its events First to Last (places in its list of
// events). The request rules read the stamps of the few addresses with many
// requests from the registry afterwards instead of keeping every request's.
struct TRequestRun {
    std::uint32_t Address;
    std::int32_t Session;
    std::uint32_t First, Last;
};

// Which list of sample sessions of an address.
enum class TSampleKind : std::uint8_t { Request, Login, First };

struct TAddressSample {
    std::uint32_t Address;
    std::int32_t Session;
    std::int64_t Seq;
};

// A fact of a Reset Id chain (by its first session) or of a session alone.
template <typename T>
struct TFactOf {
    std::int32_t Key;
    T Value;
    friend bool operator<(const TFactOf& a, const TFactOf& b) {
        return a.Key != b.Key ? a.Key < b.Key : a.Value < b.Value;
    }
};

// What the Reset Id chains gathered, as flat lists by chain: their
// sessions, their agents (numbers) and networks, each as often as met, and
// their Reset Id stamps; the Reset Id stamps of sessions in no chain.
struct TChainFacts {
    std::vector<TFactOf<std::int32_t>> Members;
    std::vector<TFactOf<std::uint32_t>> Agents;
    std::vector<TFactOf<TNetworkKey>> Networks;
    std::vector<TFactOf<double>> Resets;
    std::vector<TFactOf<double>> LoneResets; // by session

    // The list of each chain in the order of the chains: [begin, end) of
    // each in turn, the lists sorted by chain.
    template <typename T>
    static std::pair<std::size_t, std::size_t> Next(const std::vector<TFactOf<T>>& list, std::size_t& at,
                                                    std::int32_t key) {
        while (at < list.size() && list[at].Key < key)
            ++at;
        const std::size_t begin = at;
        while (at < list.size() && list[at].Key == key)
            ++at;
        return {begin, at};
    }
};

// The Created, Destroyed and Request records of a minute, and a stamp in it.
struct TMinute {
    std::array<std::int64_t, 3> Counts{};
    double Stamp = 0.0;
};

// Values seen once each, in order of first sight: the first in place, a
// list for the usual few after it, with a set beside it once there are
// many.
template <typename T, typename Hash>
struct TSeen {
    T One{};
    bool HasOne = false;
    std::vector<T> More;
    std::unique_ptr<std::unordered_set<T, Hash>> Index;

    // Whether value is new (it is added then).
    bool Insert(const T& value) {
        if (!HasOne) {
            One = value;
            HasOne = true;
            return true;
        }
        if (value == One)
            return false;
        if (More.size() < kFew) {
            if (std::find(More.begin(), More.end(), value) != More.end())
                return false;
        } else {
            if (Index == nullptr)
                Index = std::make_unique<std::unordered_set<T, Hash>>(More.begin(), More.end());
            if (!Index->insert(value).second)
                return false;
        }
        More.push_back(value);
        return true;
    }
    std::size_t size() const { return HasOne ? More.size() + 1 : 0; }
    const T& operator[](std::size_t n) const { return n == 0 ? One : More[n - 1]; }
    void Clear() {
        HasOne = false;
        More.clear();
        Index.reset();
    }
    static constexpr std::size_t kFew = 16;
};

struct TIdHash {
    std::size_t operator()(std::uint32_t v) const { return v * 0x9E3779B97F4A7C15ULL >> 16; }
};
struct TNetworkHash {
    std::size_t operator()(const TNetworkKey& n) const {
        return (n.Bits * 0x9E3779B97F4A7C15ULL ^ static_cast<unsigned>(n.Family)) >> 8;
    }
};

// A network of a session and the address it was first seen with (whose
// network text names it).
struct TSessionNetwork {
    TNetworkKey Key;
    std::uint32_t Address = 0;
    friend bool operator==(const TSessionNetwork& a, const TSessionNetwork& b) { return a.Key == b.Key; }
};
struct TSessionNetworkHash {
    std::size_t operator()(const TSessionNetwork& n) const { return TNetworkHash()(n.Key); }
};

// What the walk gathered over a range of sessions: findings of single
// sessions, and the facts of addresses, agents, chains and minutes that the
// findings over several sessions are made of. Addresses and agents are
// numbered by the range's own tables.
struct TPart {
    TTextIds Addresses;
    TChunkedArray<TAddressFacts, 15> Facts;  // of each address
    TTextIds Agents;
    std::vector<bool> Crawlers; // of each agent
    TChunkedArray<TRequestRun, 16> RequestRuns;
    TStamps LoginStamps;
    TStamps SingleStamps;
    TChunkedArray<TAddressStamp, 17> AgentStamps;
    TChunkedArray<TAddressSample, 17> Samples[3]; // of each TSampleKind
    // A later range's addresses and agents by the numbers of all ranges
    // (empty for the first).
    std::vector<std::uint32_t> AddressInAll;
    std::vector<std::uint32_t> AgentInAll;
    std::vector<std::pair<std::uint32_t, std::int32_t>> Unknown; // first address, session; in session order
    TChainFacts Chains;
    std::map<std::int64_t, TMinute> Minutes;                      // by MinuteKeyOf
    std::vector<std::pair<std::int32_t, TFinding>> SessionFindings;

    // A later range's own addresses are numbered from here on.
    std::uint32_t Offset = 0;

    std::uint32_t InAll(std::uint32_t address) const {
        return AddressInAll.empty() ? address : AddressInAll[address];
    }
    std::uint32_t AgentIn(std::uint32_t agent) const { return AgentInAll.empty() ? agent : AgentInAll[agent]; }
};

// What the walks of all ranges read and do not change: the registry, the
// configuration and the Reset Id chains.
struct TShared {
    TShared(const TSessions& sessions, const TFindingConfig& config) : S(sessions), C(config) {}

    const TSessions& S;
    const TFindingConfig& C;
    double TimeoutS = 0.0; // the header's session timeout; 0 without one
    TZeros<std::int32_t> FirstIn; // the session that moved to this one's id, plus one (0: none)
    TZeros<std::int32_t> Root;    // the first session of its chain, of a session in one
    TZeros<bool> InChain;         // in a chain of more than one session

    bool On(TRule rule) const { return C.Enabled(rule); }
};

// The id of a session as UTF-8.
std::string IdOf(const TSessions& s, std::int32_t i) {
    return Utf16ToUtf8(s.Session(i)->Id());
}

// A finding about session i, with it as its one sample session.
TFinding SessionFindingOf(const TSessions& s, TRule rule, TSeverity severity, std::int32_t i, std::int64_t count,
                          double first, double last, std::string evidence, std::int64_t seq) {
    TFinding f;
    f.Rule = rule;
    f.Severity = severity;
    f.Subject = IdOf(s, i);
    f.Count = count;
    f.First = first;
    f.Last = last;
    f.Evidence = std::move(evidence);
    f.SessionCount = 1;
    f.Sessions.push_back({f.Subject, seq});
    return f;
}

// A span of a session's records: how many, the first one's place, its
// stamp and the one of the last.
struct TSpan {
    std::int64_t Count = 0;
    std::int64_t Seq = 0;
    double First = 0.0;
    double Last = 0.0;

    void Add(std::int64_t seq, double stamp) {
        if (Count++ == 0) {
            Seq = seq;
            First = stamp;
        }
        Last = stamp;
    }
};

// The walk over the records of a range of sessions in file order (the
// file's bytes are read front to back), keeping the state of each session
// from its first record to its last.
class TRangeWalk {
public:
    TRangeWalk(const TShared& shared, std::int32_t first, std::int32_t last, TPart& out)
        : X(shared), S(shared.S), C(shared.C), mFirst(first), mLast(last), P(out), mLoginPaths(C.LoginPaths),
          mIdNames(C.IdParameterNames), mCrawlers(C.Crawlers) {
        mWantContent = X.On(TRule::IdInParameter) && !C.IdParameterNames.empty();
        mWantPath = X.On(TRule::LoginBurst);
        mWantCookies = X.On(TRule::Automation);
        mLongLived = X.On(TRule::LongLived);
        mFirstFields = FieldBit(rfRemoteAddr) | FieldBit(rfBrowserUA) |
                       (mWantContent ? FieldBit(rfContentFields) : 0u) | (mWantPath ? FieldBit(rfPathInfo) : 0u) |
                       (mWantCookies ? FieldBit(rfCookieFields) : 0u);
    }

    // Walks every record of the range's sessions; stops early (false) when
    // proceed says so.
    template <typename Proceed>
    bool Run(Proceed proceed) {
        if (mFirst >= mLast)
            return true;
        // Which session of the range each record from the range's first
        // record on belongs to, plus one (0: another range's), in one pass
        // over the sessions' lists; the sessions are numbered in the order
        // of their first records.
        const std::uint32_t from = FirstRecordOf(mFirst);
        if (from == kNone)
            return true;
        std::uint32_t to = from;
        TZeros<std::int32_t> owner(static_cast<std::size_t>(S.RecordsFiled() - from));
        for (std::int32_t i = mFirst; i < mLast; ++i) {
            if (i + 8 < mLast)
                S.Session(i + 8)->Events().Prefetch();
            const TEventList& events = S.Session(i)->Events();
            for (std::size_t k = 0; k < events.size(); ++k)
                owner[events.RecordAt(k) - from] = i + 1;
            if (!events.empty())
                to = std::max(to, events.RecordAt(events.size() - 1) + 1);
        }
        mLiveOf = TZeros<std::int32_t>(static_cast<std::size_t>(mLast - mFirst));
        P.Addresses.Reserve(static_cast<std::size_t>(mLast - mFirst));
        mLive.reserve(1024);
        auto at = [&](std::uint32_t r) { return r < to ? owner[r - from] - 1 : -1; };
        // The records are walked at r; a session's first record is read
        // kAhead records before (at q), so that the slot of its address in
        // the table can be fetched meanwhile, and its session and id
        // fetched before that. A session's first record is the first
        // that names a later session than all records before it.
        std::int32_t newest[3] = {mFirst - 1, mFirst - 1, mFirst - 1};
        auto first = [&](std::uint32_t r, std::int32_t& newestSoFar) {
            const std::int32_t j = at(r);
            if (j <= newestSoFar)
                return -1;
            newestSoFar = j;
            return j;
        };
        for (std::uint32_t q = from; q < to + kAhead; ++q) {
            if (q < to && (q & 4095) == 0 && !proceed())
                return false;
            if (const std::int32_t j = first(q + 2 * kAhead, newest[0]); j >= 0)
                kx::Prefetch(S.Session(j));
            if (const std::int32_t j = first(q + kAhead, newest[1]); j >= 0)
                S.Session(j)->IdText().Prefetch();
            // The bytes of the range's records, a few records before the
            // first read of each.
            if (at(q + kAhead / 2) >= 0)
                S.PrefetchRecord(q + kAhead / 2);
            if (const std::int32_t j = first(q, newest[2]); j >= 0)
                ReadAhead(q, j);
            if (q < from + kAhead)
                continue;
            const std::uint32_t r = q - kAhead;
            // The state of the sessions of coming records is fetched ahead,
            // in stages: the slot's number, then the slot.
            if (const std::int32_t j = at(r + 24); j >= 0)
                kx::Prefetch(&mLiveOf[static_cast<std::size_t>(j - mFirst)]);
            if (const std::int32_t j = at(r + 12); j >= 0) {
                const std::int32_t slot = mLiveOf[static_cast<std::size_t>(j - mFirst)];
                if (slot > 0) {
                    // What every record reads, what a request reads; the
                    // session, which holds its id.
                    const char* live = reinterpret_cast<const char*>(&mLive[static_cast<std::size_t>(slot - 1)]);
                    for (std::size_t line = 0; line < 5 * 64; line += 64)
                        kx::Prefetch(live + line);
                    kx::Prefetch(S.Session(j));
                }
            }
            // The id, which the read of the record compares with the file's;
            // a session near its end adds to its address's facts.
            if (const std::int32_t j = at(r + 6); j >= 0) {
                const std::int32_t slot = mLiveOf[static_cast<std::size_t>(j - mFirst)];
                if (slot > 0) {
                    S.Session(j)->IdText().Prefetch();
                    const TLive& live = mLive[static_cast<std::size_t>(slot - 1)];
                    if (live.Next + 1 >= live.Count && live.LastAddress != kNone)
                        kx::Prefetch(&P.Facts[live.LastAddress]);
                }
            }
            if (const std::int32_t i = at(r); i >= 0)
                Step(i, r);
        }
        return true;
    }

private:
    // The first record of the range's first session with any (kNone: none).
    std::uint32_t FirstRecordOf(std::int32_t first) const {
        for (std::int32_t i = first; i < mLast; ++i)
            if (!S.Session(i)->Events().empty())
                return S.Session(i)->Events().RecordAt(0);
        return kNone;
    }

    // Addresses up to this long are compared in the session's state.
    static constexpr std::size_t kKeptAddress = 46;
    // The state of a session between its first and last record.
    struct alignas(64) TLive {
        // What every record reads: about one cache line.
        std::int32_t Session = -1;
        std::uint32_t Next = 0; // its next event
        std::uint32_t Count = 0; // its events
        TSessionEventKind FirstKind = 0;
        bool Cookies = false;
        bool LastAddressKept = false; // in LastAddressText, of LastAddressSize bytes
        std::uint8_t LastAddressSize = 0;
        std::uint32_t LastAddress = kNone; // of its last request
        std::uint32_t FirstAddress = kNone;
        std::int64_t Requests = 0;
        double PrevStamp = 0;
        // The requests of the address of the last request since it became
        // that address; added to the address's facts when it changes.
        std::uint32_t RunRequests = 0, RunLogins = 0;
        std::uint32_t RunFirst = 0, RunLast = 0; // its events with the first and last of them
        std::int64_t DestroyedSeq = -1;
        std::int64_t ResetSeq = -1;
        // What a request reads.
        TNetworkKey LastNet, PrevNet, ResetNet;
        std::int64_t RunRequestSeq = 0, RunLoginSeq = 0;
        char LastAddressText[kKeptAddress];
        double Created = 0; // the stamp of its first record
        std::int64_t Runs = 0;
        std::int64_t SwitchSeq = 0;
        unsigned Families = 0;
        double FirstRequest = NAN, LastRequest = NAN;
        std::int64_t FirstRequestSeq = 0;
        double DestroyedAt = 0;
        double ResetAt = 0;
        bool OldElsewhere = false;
        double IdleLongest = 0;
        TSpan After, Old, Idle, IdFields;
        std::int32_t Chain = -1; // its chain's first session (-1: none)
        TSeen<TSessionNetwork, TSessionNetworkHash> Nets; // in order of first use
        TSeen<std::uint32_t, TIdHash> Requested;           // addresses with a request counted
        TSeen<std::uint32_t, TIdHash> LoggedIn;            // addresses with a login counted

        // Back to the state before a session's first record; the lists keep
        // their storage.
        void Start(std::int32_t session, const TEventList& events) {
            Session = session;
            Next = 0;
            Count = static_cast<std::uint32_t>(events.size());
            FirstKind = 0;
            Cookies = false;
            LastAddressKept = false;
            LastAddressSize = 0;
            FirstAddress = LastAddress = kNone;
            Requests = 0;
            PrevStamp = 0;
            LastNet = PrevNet = ResetNet = TNetworkKey();
            RunRequests = RunLogins = 0;
            RunRequestSeq = RunLoginSeq = 0;
            Runs = SwitchSeq = 0;
            Families = 0;
            FirstRequest = LastRequest = NAN;
            FirstRequestSeq = 0;
            DestroyedSeq = ResetSeq = -1;
            DestroyedAt = ResetAt = 0;
            OldElsewhere = false;
            IdleLongest = 0;
            After = Old = Idle = IdFields = TSpan();
            Chain = -1;
            Nets.Clear();
            Requested.Clear();
            LoggedIn.Clear();
        }
    };

    // The texts of the record being walked, in place in the file; copied
    // where the record is in the registry's private form (which may hold
    // encoded surrogates that a copy makes well-formed).
    struct TTexts {
        std::string_view RemoteAddr, PathInfo, BrowserUA;
        TFieldView ContentFields, CookieFields;
    };

    // Reads the texts whose FieldBit is in fields (the others read empty)
    // into mTexts.
    void ReadTexts(const TSessionEvent& e, unsigned fields) {
        if (ReadViews(e, fields, mTexts))
            return;
        e.ReadTexts(mCopies, fields);
        mTexts = {mCopies.RemoteAddr, mCopies.PathInfo, mCopies.BrowserUA, Joined(mCopies.ContentFields),
                  Joined(mCopies.CookieFields)};
    }

    // The same in place in the file; false (nothing read) for a record in
    // the registry's private form.
    bool ReadViews(const TSessionEvent& e, unsigned fields, TTexts& out) {
        TFieldView views[kRecordFieldCount];
        TRecordLayout layout;
        e.ReadFieldViews(views, fields, layout, &mBulk);
        if (layout.PrivateForm)
            return false;
        auto text = [](const TFieldView& v) {
            return std::string_view(reinterpret_cast<const char*>(v.Bytes), v.Length);
        };
        out = {text(views[rfRemoteAddr]), text(views[rfPathInfo]), text(views[rfBrowserUA]),
               views[rfContentFields], views[rfCookieFields]};
        return true;
    }

    static TFieldView Joined(const std::string& list) {
        return TFieldView{reinterpret_cast<const unsigned char*>(list.data()), list.size(), -1};
    }

    // A session's first record read ahead of its turn, with the hash of its
    // address.
    struct TAhead {
        std::uint32_t Record = kNone;
        std::uint64_t AddressHash = 0;
        TTexts Texts;
    };
    static constexpr std::uint32_t kAhead = 16;

    // Reads record q, the first of session j, and asks for the slot of its
    // address in the table to be fetched. A record in the registry's
    // private form is read at its turn.
    void ReadAhead(std::uint32_t q, std::int32_t j) {
        TAhead& a = mAhead[q % (2 * kAhead)];
        a.Record = kNone;
        if (!ReadViews(S.Session(j)->EventOf(q), mFirstFields, a.Texts))
            return;
        a.Record = q;
        a.AddressHash = TTextIds::Hash(a.Texts.RemoteAddr);
        P.Addresses.Prefetch(a.AddressHash);
    }

    std::uint32_t AddressId(std::string_view address) { return AddressId(address, TTextIds::Hash(address)); }
    std::uint32_t AddressId(std::string_view address, std::uint64_t hash) {
        bool added = false;
        const std::uint32_t id = P.Addresses.Intern(address, hash, &added);
        if (added) {
            P.Facts.emplace_back().Network = NetworkKeyOf(address);
        }
        return id;
    }

    std::uint32_t AgentId(std::string_view agent) {
        bool added = false;
        const std::uint32_t id = P.Agents.Intern(agent, &added);
        if (added)
            P.Crawlers.push_back(mCrawlers.AnyIn(agent));
        return id;
    }

    // Samples a session for an address unless ten earlier ones are sampled.
    void Sample(std::uint32_t& sessions, std::int32_t& last, std::uint32_t address, TSampleKind kind, std::int32_t i,
                std::int64_t seq) {
        if (sessions++ < kMaxSampleSessions || i < last) {
            P.Samples[static_cast<std::size_t>(kind)].emplace_back(TAddressSample{address, i, seq});
            last = std::max(last, i);
        }
    }

    // Adds the requests of the session's current address to its facts; the
    // session counts for the address once.
    void EndRun(TLive& L) {
        if (L.RunRequests == 0)
            return;
        const std::uint32_t address = L.LastAddress;
        P.RequestRuns.emplace_back(TRequestRun{address, L.Session, L.RunFirst, L.RunLast});
        TAddressFacts& facts = P.Facts[address];
        facts.Requests += L.RunRequests;
        if (L.Requested.Insert(address))
            Sample(facts.RequestSessions, facts.LastRequestSample, address, TSampleKind::Request, L.Session,
                   L.RunRequestSeq);
        if (L.RunLogins > 0) {
            facts.Logins += L.RunLogins;
            if (L.LoggedIn.Insert(address))
                Sample(facts.LoginSessions, facts.LastLoginSample, address, TSampleKind::Login, L.Session,
                       L.RunLoginSeq);
        }
        L.RunRequests = L.RunLogins = 0;
    }

    // Whether the address of a request is the session's last one.
    bool SameAddress(const TLive& L, std::string_view address) const {
        if (L.LastAddress == kNone)
            return false;
        if (L.LastAddressKept)
            return address.size() == L.LastAddressSize &&
                   std::memcmp(address.data(), L.LastAddressText, address.size()) == 0;
        return address == P.Addresses.Text(L.LastAddress);
    }

    void SetAddress(TLive& L, std::uint32_t id, std::string_view text) {
        L.LastAddress = id;
        L.LastNet = P.Facts[id].Network;
        L.LastAddressKept = text.size() <= kKeptAddress;
        if (L.LastAddressKept) {
            L.LastAddressSize = static_cast<std::uint8_t>(text.size());
            std::memcpy(L.LastAddressText, text.data(), text.size());
        }
    }

    void Step(std::int32_t i, std::uint32_t record) {
        // The session's slot plus one (0: none yet).
        std::int32_t& slot = mLiveOf[static_cast<std::size_t>(i - mFirst)];
        if (slot == 0) {
            if (mFree.empty()) {
                mFree.push_back(static_cast<std::int32_t>(mLive.size()));
                mLive.emplace_back();
            }
            slot = mFree.back() + 1;
            mFree.pop_back();
            mLive[static_cast<std::size_t>(slot - 1)].Start(i, S.Session(i)->Events());
        }
        TLive& L = mLive[static_cast<std::size_t>(slot - 1)];
        const std::uint32_t k = L.Next++;
        const TSessionEvent e = S.Session(i)->EventOf(record);
        const TSessionEventKind kind = S.RecordKind(record);
        const double stamp = S.RecordStamp(record);
        const std::int64_t seq = static_cast<std::int64_t>(record) + 1;
        const bool request = IsRequest(kind);

        unsigned fields = mWantContent ? FieldBit(rfContentFields) : 0u;
        if (k == 0 || request)
            fields |= FieldBit(rfRemoteAddr);
        if (request && mWantPath)
            fields |= FieldBit(rfPathInfo);
        if (k == 0 && kind == sekCreated)
            fields |= FieldBit(rfBrowserUA);
        // Cookies matter to a session of one request only: they are read
        // until its second request.
        const bool cookies = mWantCookies && (L.Requests == 0 || (L.Requests == 1 && !request));
        if (cookies)
            fields |= FieldBit(rfCookieFields);
        const TAhead& ahead = mAhead[record % (2 * kAhead)];
        const bool readAhead = k == 0 && ahead.Record == record;
        if (readAhead)
            mTexts = ahead.Texts;
        else
            ReadTexts(e, fields);
        const TTexts& t = mTexts;

        if (k == 0)
            StartSession(L, i, kind, stamp, seq, readAhead ? ahead.AddressHash : TTextIds::Hash(t.RemoteAddr));
        MinuteOf(kind, stamp);
        if (cookies && !IsEmptyList(t.CookieFields))
            L.Cookies = true;
        // A list holds a field of one of the names only where its bytes hold
        // the name: most are passed over by that first look.
        if (mWantContent && mIdNames.AnyIn(BytesOf(t.ContentFields)) &&
            FieldListHas(t.ContentFields, C.IdParameterNames))
            L.IdFields.Add(seq, stamp);
        if (request) {
            if (L.Requests++ == 0) {
                L.FirstRequest = stamp;
                L.FirstRequestSeq = seq;
            }
            L.LastRequest = stamp;
            if (!SameAddress(L, t.RemoteAddr)) {
                EndRun(L);
                SetAddress(L, AddressId(t.RemoteAddr), t.RemoteAddr);
            }
            const std::uint32_t address = L.LastAddress;
            const TNetworkKey net = L.LastNet;
            if (net.Known() && net != L.PrevNet) {
                // The previous network is in the list already.
                L.Nets.Insert({net, address});
                if (++L.Runs == 2)
                    L.SwitchSeq = seq;
                L.PrevNet = net;
                L.Families |= 1u << net.Family;
            }
            if (L.DestroyedSeq >= 0 && (stamp - L.DestroyedAt) * kDay > C.AfterDestroyGraceS)
                L.After.Add(seq, stamp);
            if (L.ResetSeq >= 0 && (stamp - L.ResetAt) * kDay > C.OldIdGraceS) {
                L.Old.Add(seq, stamp);
                if (net.Known() && L.ResetNet.Known() && net != L.ResetNet)
                    L.OldElsewhere = true;
            }
            if (X.TimeoutS > 0 && k > 0 && (stamp - L.PrevStamp) * kDay > X.TimeoutS) {
                L.Idle.Add(seq, stamp);
                L.IdleLongest = std::max(L.IdleLongest, (stamp - L.PrevStamp) * kDay);
            }
            if (std::isfinite(stamp)) {
                if (L.RunRequests++ == 0) {
                    L.RunRequestSeq = seq;
                    L.RunFirst = k;
                }
                L.RunLast = k;
                if (mWantPath && IsLoginPath(t.PathInfo)) {
                    if (L.RunLogins++ == 0)
                        L.RunLoginSeq = seq;
                    P.LoginStamps.Add(address, stamp);
                }
            }
            if (kind == sekResetId && L.ResetSeq < 0) {
                L.ResetSeq = seq;
                L.ResetAt = stamp;
                L.ResetNet = net;
            }
        }
        if (kind == sekResetId && std::isfinite(stamp)) {
            if (L.Chain >= 0)
                P.Chains.Resets.push_back({L.Chain, stamp});
            else
                P.Chains.LoneResets.push_back({i, stamp});
        }
        if (kind == sekDestroyed && L.DestroyedSeq < 0) {
            L.DestroyedSeq = seq;
            L.DestroyedAt = stamp;
        }
        L.PrevStamp = stamp;
        if (L.Next == L.Count) {
            EndRun(L);
            EndSession(L, *S.Session(i));
            mFree.push_back(slot - 1);
            slot = 0;
        }
    }

    // Whether a path holds one of the login paths, ignoring the case of
    // ASCII letters.
    bool IsLoginPath(std::string_view path) { return mLoginPaths.AnyIn(path); }

    // What the first record tells: the session's first address and agent,
    // its chain, whether its id was never issued.
    void StartSession(TLive& L, std::int32_t i, TSessionEventKind kind, double created, std::int64_t seq,
                      std::uint64_t addressHash) {
        const auto u = static_cast<std::size_t>(i);
        const TTexts& t = mTexts;
        L.FirstKind = kind;
        L.Created = created;
        if (X.InChain[u]) {
            L.Chain = X.Root[u];
            P.Chains.Members.push_back({L.Chain, i});
        }
        const std::uint32_t firstAddress = AddressId(t.RemoteAddr, addressHash);
        L.FirstAddress = firstAddress;
        // Taken as the last address too: a request from it needs no lookup.
        SetAddress(L, firstAddress, t.RemoteAddr);
        TAddressFacts& first = P.Facts[firstAddress];
        if (first.FirstSessions++ < kMaxSampleSessions)
            P.Samples[static_cast<std::size_t>(TSampleKind::First)].emplace_back(
                TAddressSample{firstAddress, i, seq});
        if (kind != sekCreated && X.FirstIn[u] == 0 && S.RecordsFiled() > 0 &&
            (created - S.RecordStamp(0)) * kDay > X.TimeoutS) {
            ++first.Unknown;
            P.Unknown.emplace_back(firstAddress, i);
        }
        if (kind != sekCreated || t.BrowserUA.empty())
            return;
        const std::uint32_t agent = AgentId(t.BrowserUA);
        if (std::isfinite(created)) {
            ++first.Agents;
            P.AgentStamps.emplace_back(TAddressStamp{firstAddress, agent, created});
        }
        first.AnyAgent = true;
        if (!P.Crawlers[agent])
            first.AllCrawlers = false;
        if (L.Chain >= 0)
            P.Chains.Agents.push_back({L.Chain, agent});
    }

    // Counts the record in its minute.
    void MinuteOf(TSessionEventKind kind, double stamp) {
        // A stamp whose milliseconds round into the current minute needs no
        // look at its date: the bounds are half a millisecond inside it.
        const double ms = stamp * static_cast<double>(kMillisecondsPerDay);
        if (!(ms > mMinuteLow && ms < mMinuteHigh)) {
            const std::optional<std::int64_t> key = MinuteKeyOf(stamp);
            mMinuteLow = mMinuteHigh = NAN;
            if (!key) {
                mMinute = nullptr;
            } else {
                if (mMinute == nullptr || *key != mMinuteKey) {
                    mMinuteKey = *key;
                    const auto [it, added] = P.Minutes.try_emplace(*key);
                    if (added)
                        it->second.Stamp = stamp;
                    mMinute = &it->second;
                }
                // From the day on (no earlier), a minute's milliseconds
                // are the key's times 60,000.
                if (*key >= 0 && stamp >= 0) {
                    mMinuteLow = static_cast<double>(*key * 60'000) - 0.5;
                    mMinuteHigh = static_cast<double>((*key + 1) * 60'000) - 0.5;
                }
            }
        }
        if (mMinute != nullptr && kind <= sekRequest)
            ++mMinute->Counts[kind];
    }

    TFinding SessionFinding(TRule rule, TSeverity severity, std::int32_t i, std::int64_t count, double first,
                            double last, std::string evidence, std::int64_t seq) const {
        return SessionFindingOf(S, rule, severity, i, count, first, last, std::move(evidence), seq);
    }

    void Add(std::int32_t i, TFinding finding) {
        if (!C.IsSuppressed(finding.Rule, finding.Subject))
            P.SessionFindings.emplace_back(i, std::move(finding));
    }

    // The findings of the session alone, and what its chain and its first
    // address learn from the whole of it.
    void EndSession(TLive& L, const TSession& s) {
        const std::int32_t i = L.Session;
        const TSeen<TSessionNetwork, TSessionNetworkHash>& nets = L.Nets;
        if (L.Chain >= 0)
            for (std::size_t n = 0; n < nets.size(); ++n)
                P.Chains.Networks.push_back({L.Chain, nets[n].Key});
        if (nets.size() > 1 && X.On(TRule::SeveralNetworks)) {
            std::string evidence = "networks";
            for (std::size_t n = 0; n < std::min<std::size_t>(nets.size(), 10); ++n)
                evidence += (n == 0 ? " " : ", ") + NetworkOf(P.Addresses.Text(nets[n].Address));
            if (nets.size() > 10)
                evidence += ", ...";
            const bool alternating = L.Runs > static_cast<std::int64_t>(nets.size());
            if (alternating)
                evidence += " (alternating)";
            Add(i, SessionFinding(TRule::SeveralNetworks, alternating ? TSeverity::High : TSeverity::Low, i,
                                  static_cast<std::int64_t>(nets.size()), L.FirstRequest, L.LastRequest, evidence,
                                  L.SwitchSeq));
        }
        if (L.Families == ((1u << 4) | (1u << 6)) && X.On(TRule::FamilySwitch))
            Add(i, SessionFinding(TRule::FamilySwitch, TSeverity::Info, i, L.Requests, L.FirstRequest, L.LastRequest,
                                  "IPv4 and IPv6 addresses", L.FirstRequestSeq));
        if (L.After.Count > 0 && X.On(TRule::AfterDestroy))
            Add(i, SessionFinding(TRule::AfterDestroy, TSeverity::High, i, L.After.Count, L.After.First, L.After.Last,
                                  "destroyed at " + TimeText(L.DestroyedAt) + "; " + std::to_string(L.After.Count) +
                                      " requests later",
                                  L.After.Seq));
        if (L.Old.Count > 0 && X.On(TRule::OldIdUsed))
            Add(i, SessionFinding(TRule::OldIdUsed, L.OldElsewhere ? TSeverity::High : TSeverity::Low, i, L.Old.Count,
                                  L.Old.First, L.Old.Last,
                                  "id reset at " + TimeText(L.ResetAt) + "; " + std::to_string(L.Old.Count) +
                                      " requests on the old id" + (L.OldElsewhere ? ", from another network" : ""),
                                  L.Old.Seq));
        if (L.Idle.Count > 0 && X.On(TRule::IdleBeyondTimeout))
            Add(i, SessionFinding(TRule::IdleBeyondTimeout, TSeverity::Medium, i, L.Idle.Count, L.Idle.First,
                                  L.Idle.Last,
                                  "longest silence " + Seconds(L.IdleLongest) + "; timeout " +
                                      std::to_string(S.SessionTimeout()) + " min",
                                  L.Idle.Seq));
        if (L.IdFields.Count > 0 && X.On(TRule::IdInParameter))
            Add(i, SessionFinding(TRule::IdInParameter, TSeverity::High, i, L.IdFields.Count, L.IdFields.First,
                                  L.IdFields.Last, std::to_string(L.IdFields.Count) + " records with a session id field",
                                  L.IdFields.Seq));
        if (mLongLived) {
            // A span clearly shorter needs no look at the dates (their
            // rounding to milliseconds moves it by a millisecond at most).
            const double span = (s.LastAccess() - L.Created) * kDay;
            const std::optional<double> duration = span < C.LongLivedHours * 3600.0 - 1.0
                                                       ? std::nullopt
                                                       : SessionDurationS(L.Created, s.LastAccess());
            if (duration && *duration > C.LongLivedHours * 3600.0)
                Add(i, SessionFinding(TRule::LongLived, TSeverity::Low, i, L.Requests, L.Created, s.LastAccess(),
                                      "lived " + Seconds(*duration), s.Events()[0].Seq()));
        }
        const double created = L.Created;
        if (std::isfinite(created) && L.Requests == 1 && !L.Cookies && mWantCookies) {
            ++P.Facts[L.FirstAddress].Single;
            P.SingleStamps.Add(L.FirstAddress, created);
        }
    }

    const TShared& X;
    const TSessions& S;
    const TFindingConfig& C;
    const std::int32_t mFirst, mLast;
    TPart& P;
    bool mWantContent = false, mWantPath = false, mWantCookies = false, mLongLived = false;
    kx::TFoldedSearch mLoginPaths;
    kx::TFoldedSearch mIdNames;
    kx::TFoldedSearch mCrawlers;
    TTexts mTexts;
    TAhead mAhead[2 * kAhead]; // by record
    unsigned mFirstFields = 0; // what a session's first record may need read
    TBulkRead mBulk;
    TEventTexts mCopies; // of a record in the registry's private form
    std::vector<TLive> mLive;          // the sessions between their first and last record, and free slots
    std::vector<std::int32_t> mFree;   // the free slots of mLive
    TZeros<std::int32_t> mLiveOf;      // each session's slot plus one (0: none)
    double mMinuteLow = NAN, mMinuteHigh = NAN; // the current minute's milliseconds, within
    std::int64_t mMinuteKey = 0;
    TMinute* mMinute = nullptr;
};

class TFinder {
public:
    TFinder(const TSessions& sessions, const TFindingConfig& config, std::function<bool()> proceed)
        : S(sessions), C(config), X(sessions, config), mProceed(std::move(proceed)) {
        X.TimeoutS = S.SessionTimeout() > 0 ? S.SessionTimeout() * 60.0 : 0.0;
    }

    std::vector<TFinding> Run() {
        const std::int32_t cut = Cut();
        LinkChains(cut);
        mParts = WalkRanges(cut);
        TPart& all = mParts.front();
        for (std::size_t p = 1; p < mParts.size(); ++p)
            Merge(all, mParts[p], mParts[p - 1].Offset + mParts[p - 1].Addresses.Size());
        // Each range's findings in order of their sessions, as one walk
        // session by session would add them (the ranges' sessions follow
        // each other): their places sorted, each finding moved once.
        std::size_t sessionFindings = 0;
        for (const TPart& part : mParts)
            sessionFindings += part.SessionFindings.size();
        mFindings.reserve(sessionFindings);
        std::vector<std::pair<std::int32_t, std::uint32_t>> bySession;
        for (TPart& part : mParts) {
            bySession.resize(part.SessionFindings.size());
            for (std::size_t f = 0; f < bySession.size(); ++f)
                bySession[f] = {part.SessionFindings[f].first, static_cast<std::uint32_t>(f)};
            std::sort(bySession.begin(), bySession.end());
            for (const auto& [session, f] : bySession)
                mFindings.push_back(std::move(part.SessionFindings[f].second));
        }
        if (!mStopped) {
            FinishChains(all);
            FinishAddresses();
            FindSiteBursts(all);
        }
        std::vector<std::uint32_t> order(mFindings.size());
        for (std::size_t f = 0; f < order.size(); ++f)
            order[f] = static_cast<std::uint32_t>(f);
        // What the ranges gathered is given back, the first range's on a
        // thread of its own while the findings are put in order (which
        // throws nothing).
        if (mParts.size() > 1) {
            kx::RunParts(2, [&](std::size_t part, std::stop_source) {
                if (part == 0) {
                    Release(mParts.front());
                    return;
                }
                for (std::size_t p = 1; p < mParts.size(); ++p)
                    Release(mParts[p]);
                PutInOrder(order);
            });
        } else {
            for (TPart& part : mParts)
                Release(part);
            PutInOrder(order);
        }
        return std::move(mFindings);
    }

    // Whether proceed said stop (the findings are then incomplete).
    bool Stopped() const { return mStopped; }

private:
    // Puts the findings in order: their places sorted, each finding moved
    // once; the same order as a sort of the findings themselves, whose steps
    // depend on the comparisons only.
    void PutInOrder(std::vector<std::uint32_t>& order) {
        std::sort(order.begin(), order.end(), [this](std::uint32_t x, std::uint32_t y) {
            const TFinding& a = mFindings[x];
            const TFinding& b = mFindings[y];
            if (a.Rule != b.Rule)
                return a.Rule < b.Rule;
            if (a.Severity != b.Severity)
                return a.Severity > b.Severity;
            // Undated findings (a stamp no date) after the dated ones: every
            // pair is ordered the same way, as a sort requires.
            const bool aUndated = std::isnan(a.First), bUndated = std::isnan(b.First);
            if (aUndated != bUndated)
                return bUndated;
            if (!aUndated && a.First != b.First)
                return a.First < b.First;
            return a.Subject < b.Subject;
        });
        // In place, a cycle of the order at a time: the finding that
        // belongs at f is the one at order[f].
        for (std::uint32_t f = 0; f < order.size(); ++f) {
            if (order[f] == f)
                continue;
            TFinding first = std::move(mFindings[f]);
            std::uint32_t to = f;
            while (order[to] != f) {
                const std::uint32_t from = order[to];
                mFindings[to] = std::move(mFindings[from]);
                order[to] = to;
                to = from;
            }
            mFindings[to] = std::move(first);
            order[to] = to;
        }
    }

    // Gives back the memory of what a range gathered: the range is empty
    // afterwards.
    static void Release(TPart& part) {
        std::destroy_at(&part);
        std::construct_at(&part);
    }

    bool On(TRule rule) const { return C.Enabled(rule); }

    void Add(TFinding finding) {
        if (C.IsSuppressed(finding.Rule, finding.Subject))
            return;
        mFindings.push_back(std::move(finding));
    }

    // The chains of Reset Ids: a session links to the later session that
    // carries its new id; a session reached from several belongs to the
    // first of them. Chains of one session keep no facts.
    void LinkChains(std::int32_t cut) {
        const std::int32_t count = S.Count();
        const auto n = static_cast<std::size_t>(count);
        X.FirstIn = TZeros<std::int32_t>(n);
        X.Root = TZeros<std::int32_t>(n);
        X.InChain = TZeros<bool>(n);
        // Each session with a later session carrying its new id, and that
        // one, in the order of the sessions; the ids are read in two ranges
        // at once.
        std::vector<std::pair<std::int32_t, std::int32_t>> links[2];
        OnTwoThreads(cut, [&](std::int32_t first, std::int32_t last, std::size_t range,
                              const std::function<bool()>& proceed) {
            // The sessions with a Reset Id (a few of all), then the new id
            // of the last one of each: the session and the record's bytes
            // are fetched a few sessions ahead.
            std::vector<std::int32_t> resets;
            for (std::int32_t i = first; i < last; ++i) {
                if ((i & 16383) == 0 && !proceed())
                    return false;
                if (S.Session(i)->HasReset())
                    resets.push_back(i);
            }
            constexpr std::size_t kAhead = 8;
            std::u16string id;
            for (std::size_t k = 0; k < resets.size(); ++k) {
                if ((k & 1023) == 0 && !proceed())
                    return false;
                if (k + 2 * kAhead < resets.size())
                    kx::Prefetch(S.Session(resets[k + 2 * kAhead]));
                if (k + kAhead < resets.size()) {
                    const TSession& ahead = *S.Session(resets[k + kAhead]);
                    ahead.LastReset().Prefetch();
                    ahead.IdText().Prefetch();
                }
                const std::int32_t i = resets[k];
                TFieldView views[kRecordFieldCount];
                TRecordLayout layout;
                S.Session(i)->LastReset().ReadFieldViews(views, FieldBit(rfNewAppId), layout);
                const TFieldView& newId = views[rfNewAppId];
                id.clear();
                AppendRecordText(id, std::string_view(reinterpret_cast<const char*>(newId.Bytes), newId.Length),
                                 layout);
                if (id.empty())
                    continue;
                if (const std::int32_t j = S.IndexOf(id); j > i)
                    links[range].emplace_back(i, j);
            }
            return true;
        });
        // A session no earlier one moved to is its chain's first; Root is
        // kept for the sessions of chains only.
        for (const auto& range : links) {
            for (const auto& [i, j] : range) {
                const auto u = static_cast<std::size_t>(i), v = static_cast<std::size_t>(j);
                if (X.FirstIn[v] != 0)
                    continue;
                X.FirstIn[v] = i + 1;
                if (X.FirstIn[u] == 0)
                    X.Root[u] = i;
                X.Root[v] = X.Root[u];
                X.InChain[u] = true;
                X.InChain[v] = true;
            }
        }
    }

    // The first record of session i (sessions are numbered in the order of
    // their first records).
    std::uint32_t FirstRecord(std::int32_t i) const {
        const TEventList& events = S.Session(i)->Events();
        return events.empty() ? kNone : events.RecordAt(0);
    }

    // Where the sessions are cut in two ranges of about equal records: the
    // first session whose first record lies in the file's second half; 0
    // when one range takes all (one core, or fewer than two sessions).
    std::int32_t Cut() const {
        const std::int32_t count = S.Count();
        if (kx::SplitWays(static_cast<std::size_t>(count), 2) < 2)
            return 0;
        const auto middle = static_cast<std::uint32_t>(S.RecordsFiled() / 2);
        std::int32_t lo = 1, hi = count - 1;
        while (lo < hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            if (FirstRecord(mid) < middle)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // Runs work(first, last, range, proceed) over the sessions [0, cut) on
    // a thread of its own and [cut, count) here, or over all here when cut
    // is 0. Only this thread asks mProceed; the other is stopped through the
    // split's stop. Work returns false when proceed said stop; an exception
    // of either ends both and is thrown here.
    using TWork = std::function<bool(std::int32_t, std::int32_t, std::size_t, const std::function<bool()>&)>;
    void OnTwoThreads(std::int32_t cut, const TWork& work) {
        const std::int32_t count = S.Count();
        if (mStopped)
            return;
        if (cut == 0) {
            mStopped = !work(0, count, 0, mProceed);
            return;
        }
        // The first range on a thread of its own, the second here; the
        // first stops through the shared stop, which proceed's answer and a
        // failure of either ask.
        auto ask = [this](std::stop_source& stop) {
            if (stop.stop_requested())
                return false;
            if (!mProceed()) {
                stop.request_stop();
                return false;
            }
            return true;
        };
        const bool stopped = kx::RunParts(
            2,
            [&](std::size_t range, std::stop_source stop) {
                const bool done = range == 0 ? work(0, cut, 0, [&stop] { return !stop.stop_requested(); })
                                             : work(cut, count, 1, [&] { return ask(stop); });
                if (!done)
                    stop.request_stop();
            },
            // The other range may take longer: proceed is still asked
            // meanwhile.
            [&](std::stop_source& stop) { ask(stop); });
        if (stopped)
            mStopped = true;
    }

    // Walks the sessions of each range in file order.
    std::vector<TPart> WalkRanges(std::int32_t cut) {
        std::vector<TPart> parts(cut == 0 ? 1 : 2);
        OnTwoThreads(cut, [&](std::int32_t first, std::int32_t last, std::size_t range,
                              const std::function<bool()>& proceed) {
            TRangeWalk walk(X, first, last, parts[range]);
            return walk.Run(proceed);
        });
        return parts;
    }

    // Takes what a later range gathered into all: its addresses found in
    // all's table get all's numbers, their facts added to all's, the others
    // numbers from offset on (their facts stay in the range); its agents
    // numbered by all's table; its chains, resets and minutes moved to
    // all's. Its stamps, samples, unknown ids and findings of single
    // sessions stay, read through the new numbers.
    static void Merge(TPart& all, TPart& part, std::uint32_t offset) {
        part.Offset = offset;
        const std::uint32_t count = part.Addresses.Size();
        part.AddressInAll.resize(count);
        // Looked up in two halves at once: all's table is only read, and
        // two addresses of the range are never one of all's.
        auto look = [&all, &part, offset](std::uint32_t from, std::uint32_t to) {
            // The hashes are taken a few addresses ahead, their slots fetched
            // meanwhile.
            constexpr std::uint32_t kAhead = 8;
            std::uint64_t hashes[2 * kAhead];
            for (std::uint32_t a = from; a < to + kAhead; ++a) {
                if (a < to) {
                    hashes[a % (2 * kAhead)] = TTextIds::Hash(part.Addresses.Text(a));
                    all.Addresses.Prefetch(hashes[a % (2 * kAhead)]);
                }
                if (a < from + kAhead)
                    continue;
                const std::uint32_t b = a - kAhead;
                const std::uint32_t id = all.Addresses.Find(part.Addresses.Text(b), hashes[b % (2 * kAhead)]);
                if (id != TTextIds::kNone)
                    all.Facts[id].Merge(part.Facts[b]);
                part.AddressInAll[b] = id != TTextIds::kNone ? id : offset + b;
            }
        };
        kx::SplitRange(count, kx::SplitWays(count, 4096), [&look](std::size_t from, std::size_t to) {
            look(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
        });
        part.AgentInAll.resize(part.Agents.Size());
        for (std::uint32_t g = 0; g < part.Agents.Size(); ++g) {
            bool added = false;
            part.AgentInAll[g] = all.Agents.Intern(part.Agents.Text(g), &added);
            if (added)
                all.Crawlers.push_back(part.Crawlers[g]);
        }
        TChainFacts& to = all.Chains;
        const TChainFacts& from = part.Chains;
        to.Members.insert(to.Members.end(), from.Members.begin(), from.Members.end());
        for (const auto& [root, g] : from.Agents)
            to.Agents.push_back({root, part.AgentInAll[g]});
        to.Networks.insert(to.Networks.end(), from.Networks.begin(), from.Networks.end());
        to.Resets.insert(to.Resets.end(), from.Resets.begin(), from.Resets.end());
        to.LoneResets.insert(to.LoneResets.end(), from.LoneResets.begin(), from.LoneResets.end());
        for (const auto& [key, minute] : part.Minutes) {
            const auto [it, added] = all.Minutes.try_emplace(key, minute);
            if (!added)
                for (std::size_t k = 0; k < 3; ++k)
                    it->second.Counts[k] += minute.Counts[k];
        }
    }

    TFinding ChainFinding(TRule rule, TSeverity severity, std::int32_t root, std::span<const std::int32_t> members,
                          std::int64_t count, std::string evidence) {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = IdOf(S, root);
        f.Count = count;
        f.First = S.Session(members.front())->CreatedAt();
        f.Last = S.Session(members.back())->LastAccess();
        f.Evidence = std::move(evidence);
        f.SessionCount = static_cast<std::int64_t>(members.size());
        for (const std::int32_t m : members) {
            if (f.Sessions.size() == kMaxSampleSessions)
                break;
            f.Sessions.push_back({IdOf(S, m), S.Session(m)->Events()[0].Seq()});
        }
        return f;
    }

    // Each chain's findings in the order of the chains (by their first
    // session, sessions in order), then those of sessions in no chain.
    void FinishChains(TPart& all) {
        TChainFacts& c = all.Chains;
        // Each range's sessions come in order, the later range's after.
        std::stable_sort(c.Members.begin(), c.Members.end(),
                         [](const auto& a, const auto& b) { return a.Key < b.Key; });
        std::sort(c.Agents.begin(), c.Agents.end());
        std::sort(c.Networks.begin(), c.Networks.end());
        std::sort(c.Resets.begin(), c.Resets.end());
        std::sort(c.LoneResets.begin(), c.LoneResets.end());
        std::vector<std::int32_t> members;
        std::vector<double> resets;
        std::size_t agentAt = 0, networkAt = 0, resetAt = 0;
        for (std::size_t m = 0; m < c.Members.size();) {
            const std::int32_t root = c.Members[m].Key;
            members.clear();
            for (; m < c.Members.size() && c.Members[m].Key == root; ++m)
                members.push_back(c.Members[m].Value);
            const auto [agentsBegin, agentsEnd] = TChainFacts::Next(c.Agents, agentAt, root);
            const auto [networksBegin, networksEnd] = TChainFacts::Next(c.Networks, networkAt, root);
            const auto [resetsBegin, resetsEnd] = TChainFacts::Next(c.Resets, resetAt, root);
            const std::size_t agents = DistinctValues(c.Agents, agentsBegin, agentsEnd);
            if (agents > 1 && On(TRule::AgentChanged)) {
                const std::size_t networks = DistinctValues(c.Networks, networksBegin, networksEnd);
                Add(ChainFinding(TRule::AgentChanged, networks > 1 ? TSeverity::High : TSeverity::Medium, root,
                                 members, static_cast<std::int64_t>(agents),
                                 std::to_string(agents) + " user agents across " + std::to_string(members.size()) +
                                     " sessions" +
                                     (networks > 1 ? ", from " + std::to_string(networks) + " networks" : "")));
            }
            resets.clear();
            for (std::size_t r = resetsBegin; r < resetsEnd; ++r)
                resets.push_back(c.Resets[r].Value);
            Churn(root, resets, members);
        }
        for (std::size_t r = 0; r < c.LoneResets.size();) {
            const std::int32_t session = c.LoneResets[r].Key;
            resets.clear();
            for (; r < c.LoneResets.size() && c.LoneResets[r].Key == session; ++r)
                resets.push_back(c.LoneResets[r].Value);
            Churn(session, resets, std::span<const std::int32_t>(&session, 1));
        }
    }

    // The distinct values among list[begin, end), sorted.
    template <typename T>
    static std::size_t DistinctValues(const std::vector<TFactOf<T>>& list, std::size_t begin, std::size_t end) {
        std::size_t distinct = 0;
        for (std::size_t i = begin; i < end; ++i)
            if (i == begin || list[i - 1].Value < list[i].Value)
                ++distinct;
        return distinct;
    }

    // resets: sorted.
    void Churn(std::int32_t root, const std::vector<double>& resets, std::span<const std::int32_t> members) {
        if (!On(TRule::IdChurn) || !HasDenseWindow(resets, C.ChurnResets, C.ChurnWindowS))
            return;
        TFinding f = ChainFinding(TRule::IdChurn, TSeverity::Medium, root, members,
                                  static_cast<std::int64_t>(resets.size()),
                                  std::to_string(resets.size()) + " Reset Ids in " + std::to_string(members.size()) +
                                      " sessions; more than " + std::to_string(C.ChurnResets) + " within " +
                                      Seconds(C.ChurnWindowS));
        f.First = resets.front();
        f.Last = resets.back();
        Add(std::move(f));
    }

    // What an address has more of than a rule's threshold, as bits.
    enum : std::uint8_t { kManyLogins = 1, kManyRequests = 2, kManySingle = 4, kManyAgents = 8 };

    // The bits of every address by its number over all ranges, in one pass
    // over their facts: the lists of stamps then look up a byte each.
    void MarkCrowded() {
        mCrowded.assign(AddressCount(), 0);
        for (const TPart& part : mParts) {
            for (std::uint32_t b = 0; b < part.Addresses.Size(); ++b) {
                const TAddressFacts& f = part.Facts[b];
                mCrowded[part.Offset + b] =
                    static_cast<std::uint8_t>((f.Logins > C.LoginRequests ? kManyLogins : 0) |
                                              (f.Requests > C.AutomationRequests ? kManyRequests : 0) |
                                              (f.Single > C.AutomationSingleSessions - 1 ? kManySingle : 0) |
                                              (f.Agents > C.AutomationAgents ? kManyAgents : 0));
            }
        }
    }

    // The stamps (the list of each range) of the addresses with the bit
    // many, sorted by address and stamp.
    template <typename List>
    std::vector<TAddressStamp> Crowded(List TPart::*list, std::uint8_t many) const {
        std::vector<TAddressStamp> crowded;
        for (const TPart& part : mParts) {
            const List& stamps = part.*list;
            for (std::size_t i = 0; i < stamps.size(); ++i) {
                const TAddressStamp s = stamps[i];
                const std::uint32_t address = part.InAll(s.Address);
                if ((mCrowded[address] & many) != 0)
                    crowded.push_back({address, std::is_same_v<List, TStamps> ? 0 : part.AgentIn(s.Agent), s.Stamp});
            }
        }
        SortByAddress(crowded);
        return crowded;
    }

    // The same for the requests of the addresses with more of them than
    // the automation rule's threshold, read from the registry.
    std::vector<TAddressStamp> CrowdedRequests() const {
        std::vector<TAddressStamp> crowded;
        for (const TPart& part : mParts) {
            for (std::size_t i = 0; i < part.RequestRuns.size(); ++i) {
                const TRequestRun& run = part.RequestRuns[i];
                const std::uint32_t address = part.InAll(run.Address);
                if ((mCrowded[address] & kManyRequests) == 0)
                    continue;
                const TEventList& events = S.Session(run.Session)->Events();
                for (std::uint32_t e = run.First; e <= run.Last; ++e) {
                    const std::uint32_t record = events.RecordAt(e);
                    const double stamp = S.RecordStamp(record);
                    if (IsRequest(S.RecordKind(record)) && std::isfinite(stamp))
                        crowded.push_back({address, 0, stamp});
                }
            }
        }
        SortByAddress(crowded);
        return crowded;
    }

    static void SortByAddress(std::vector<TAddressStamp>& stamps) {
        std::sort(stamps.begin(), stamps.end(), [](const TAddressStamp& a, const TAddressStamp& b) {
            return a.Address != b.Address ? a.Address < b.Address : a.Stamp < b.Stamp;
        });
    }

    // The addresses among sorted stamps with k+1 of them within window
    // seconds: the windows of SQL's lead(stamp, k) over the same stamps.
    static std::vector<std::uint32_t> DenseAddresses(const std::vector<TAddressStamp>& sorted, std::int64_t k,
                                                     double window) {
        std::vector<std::uint32_t> dense;
        const auto offset = static_cast<std::size_t>(k);
        for (std::size_t i = 0; i + offset < sorted.size(); ++i) {
            const TAddressStamp& a = sorted[i];
            if ((dense.empty() || dense.back() != a.Address) && sorted[i + offset].Address == a.Address &&
                (sorted[i + offset].Stamp - a.Stamp) * kDay <= window)
                dense.push_back(a.Address);
        }
        return dense;
    }

    // The addresses among sorted agent stamps with more than limit different
    // agents within window seconds. A window starts at the first of equal
    // stamps, as SQL's does.
    static std::vector<std::uint32_t> ManyAgents(const std::vector<TAddressStamp>& sorted, std::int64_t limit,
                                                 double window) {
        std::vector<std::uint32_t> many;
        std::unordered_map<std::uint32_t, std::int64_t> inWindow;
        std::size_t begin = 0;
        while (begin < sorted.size()) {
            std::size_t stop = begin;
            while (stop < sorted.size() && sorted[stop].Address == sorted[begin].Address)
                ++stop;
            inWindow.clear();
            std::size_t end = begin;
            for (std::size_t i = begin; i < stop; ++i) {
                if (i > begin && --inWindow[sorted[i - 1].Agent] == 0)
                    inWindow.erase(sorted[i - 1].Agent);
                while (end < stop && (sorted[end].Stamp - sorted[i].Stamp) * kDay <= window)
                    ++inWindow[sorted[end++].Agent];
                if ((i == begin || sorted[i].Stamp != sorted[i - 1].Stamp) &&
                    static_cast<std::int64_t>(inWindow.size()) > limit) {
                    many.push_back(sorted[begin].Address);
                    break;
                }
            }
            begin = stop;
        }
        return many;
    }

    // An address by its number over all ranges: the range that numbered it.
    const TPart& RangeOf(std::uint32_t address) const {
        std::size_t p = mParts.size() - 1;
        while (p > 0 && address < mParts[p].Offset)
            --p;
        return mParts[p];
    }
    const TAddressFacts& FactsOf(std::uint32_t address) const {
        const TPart& part = RangeOf(address);
        return part.Facts[address - part.Offset];
    }
    std::string_view AddressText(std::uint32_t address) const {
        const TPart& part = RangeOf(address);
        return part.Addresses.Text(address - part.Offset);
    }
    std::uint32_t AddressCount() const { return mParts.back().Offset + mParts.back().Addresses.Size(); }

    // The sample sessions of an address, of one kind: the first ones.
    std::vector<TFindingSession> SamplesOf(std::uint32_t address, TSampleKind kind) {
        const auto k = static_cast<std::size_t>(kind);
        std::vector<std::size_t>& starts = mSampleStarts[k];
        std::vector<TAddressSample>& grouped = mSamples[k];
        if (starts.empty()) {
            // The samples of every range by address, once.
            starts.assign(AddressCount() + 1, 0);
            for (const TPart& part : mParts)
                for (std::size_t i = 0; i < part.Samples[k].size(); ++i)
                    ++starts[part.InAll(part.Samples[k][i].Address) + 1];
            for (std::size_t a = 1; a < starts.size(); ++a)
                starts[a] += starts[a - 1];
            grouped.resize(starts.back());
            std::vector<std::size_t> at(starts.begin(), starts.end() - 1);
            for (const TPart& part : mParts)
                for (std::size_t i = 0; i < part.Samples[k].size(); ++i) {
                    const TAddressSample& s = part.Samples[k][i];
                    const std::uint32_t a = part.InAll(s.Address);
                    grouped[at[a]++] = {a, s.Session, s.Seq};
                }
        }
        std::vector<TAddressSample> samples(grouped.begin() + static_cast<std::ptrdiff_t>(starts[address]),
                                            grouped.begin() + static_cast<std::ptrdiff_t>(starts[address + 1]));
        std::sort(samples.begin(), samples.end(),
                  [](const TAddressSample& a, const TAddressSample& b) { return a.Session < b.Session; });
        std::vector<TFindingSession> list;
        for (const TAddressSample& s : samples) {
            if (list.size() == kMaxSampleSessions)
                break;
            list.push_back({IdOf(S, s.Session), s.Seq});
        }
        return list;
    }

    TFinding AddressFinding(TRule rule, TSeverity severity, std::uint32_t address, std::int64_t count,
                            const std::vector<TAddressStamp>& sorted, TSampleKind kind, std::int64_t sessions,
                            std::string evidence) {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = std::string(AddressText(address));
        f.Count = count;
        const auto range = std::equal_range(sorted.begin(), sorted.end(), TAddressStamp{address, 0, 0.0},
                                            [](const TAddressStamp& a, const TAddressStamp& b) {
                                                return a.Address < b.Address;
                                            });
        if (range.first != range.second) {
            f.First = range.first->Stamp;
            f.Last = (range.second - 1)->Stamp;
        }
        f.Evidence = std::move(evidence);
        f.SessionCount = sessions;
        f.Sessions = SamplesOf(address, kind);
        return f;
    }

    void FinishAddresses() {
        MarkCrowded();
        if (On(TRule::LoginBurst)) {
            const std::vector<TAddressStamp> logins = Crowded(&TPart::LoginStamps, kManyLogins);
            for (const std::uint32_t a : DenseAddresses(logins, C.LoginRequests, C.LoginWindowS)) {
                const TAddressFacts& facts = FactsOf(a);
                Add(AddressFinding(TRule::LoginBurst, TSeverity::High, a, facts.Logins, logins, TSampleKind::Login,
                                   facts.LoginSessions,
                                   std::to_string(facts.Logins) + " login requests from " +
                                       std::to_string(facts.LoginSessions) + " sessions; more than " +
                                       std::to_string(C.LoginRequests) + " within " + Seconds(C.LoginWindowS)));
            }
        }
        if (On(TRule::UnknownId)) {
            for (const TPart& part : mParts)
            for (const auto& [local, i] : part.Unknown) {
                const std::uint32_t address = part.InAll(local);
                const std::int64_t from = FactsOf(address).Unknown;
                const TSession& s = *S.Session(i);
                Add(SessionFinding(TRule::UnknownId, from >= C.UnknownPerAddress ? TSeverity::High : TSeverity::Medium,
                                   i, 1, s.CreatedAt(), s.CreatedAt(),
                                   "first record is no Created one, from " + std::string(AddressText(address)) + "; " +
                                       std::to_string(from) + " such sessions from it",
                                   s.Events()[0].Seq()));
            }
        }
        if (!On(TRule::Automation))
            return;
        std::map<std::uint32_t, TAutomated> automated;
        const std::vector<TAddressStamp> requests = CrowdedRequests();
        for (const std::uint32_t a : DenseAddresses(requests, C.AutomationRequests, C.AutomationWindowS))
            automated[a].Fast = true;
        const std::vector<TAddressStamp> singles = Crowded(&TPart::SingleStamps, kManySingle);
        for (const std::uint32_t a : DenseAddresses(singles, C.AutomationSingleSessions - 1, C.AutomationSingleWindowS))
            automated[a].Single = true;
        const std::vector<TAddressStamp> agents = Crowded(&TPart::AgentStamps, kManyAgents);
        for (const std::uint32_t a : ManyAgents(agents, C.AutomationAgents, C.AutomationAgentsWindowS))
            automated[a].Agents = true;
        for (const auto& [address, how] : automated) {
            const TAddressFacts& facts = FactsOf(address);
            const bool crawler = facts.AnyAgent && facts.AllCrawlers;
            const TSeverity severity = crawler ? TSeverity::Info : how.Fast ? TSeverity::Medium : TSeverity::Low;
            std::string evidence;
            auto part = [&evidence](const std::string& text) { evidence += (evidence.empty() ? "" : "; ") + text; };
            if (how.Fast)
                part(std::to_string(facts.Requests) + " requests; more than " + std::to_string(C.AutomationRequests) +
                     " within " + Seconds(C.AutomationWindowS));
            if (how.Single)
                part(std::to_string(C.AutomationSingleSessions) +
                     " or more single-request sessions without cookies within " + Seconds(C.AutomationSingleWindowS));
            if (how.Agents)
                part("more than " + std::to_string(C.AutomationAgents) + " user agents within " +
                     Seconds(C.AutomationAgentsWindowS));
            if (crawler)
                part("a known crawler");
            if (how.Fast)
                Add(AddressFinding(TRule::Automation, severity, address, facts.Requests, requests,
                                   TSampleKind::Request, facts.RequestSessions, evidence));
            else
                Add(AddressFinding(TRule::Automation, severity, address, facts.FirstSessions,
                                   how.Single ? singles : agents, TSampleKind::First, facts.FirstSessions, evidence));
        }
    }

    TFinding SessionFinding(TRule rule, TSeverity severity, std::int32_t i, std::int64_t count, double first,
                            double last, std::string evidence, std::int64_t seq) const {
        return SessionFindingOf(S, rule, severity, i, count, first, last, std::move(evidence), seq);
    }

    // The robust deviation of a minute's count: the MAD scaled to match a
    // standard deviation, at least the square root of the median (a count's
    // own noise) and at least 1, so that a steady log does not turn a few
    // more requests into a surge.
    static double Deviation(double median, double mad) {
        return std::max({1.4826 * mad, std::sqrt(median), 1.0});
    }

    // Minutes whose Created, Destroyed or Request count lies the configured
    // number of robust deviations (median and MAD of the file's minutes)
    // above the median.
    void FindSiteBursts(const TPart& all) {
        if (!On(TRule::SiteBurst))
            return;
        const std::map<std::int64_t, TMinute>& minutes = all.Minutes;
        const auto n = static_cast<std::int64_t>(minutes.size());
        if (n == 0 || n < C.BurstMinMinutes)
            return;
        std::array<double, 3> median{}, mad{};
        for (std::size_t k = 0; k < 3; ++k) {
            std::vector<double> counts;
            counts.reserve(minutes.size());
            for (const auto& [key, m] : minutes)
                counts.push_back(static_cast<double>(m.Counts[k]));
            median[k] = Median(counts);
            for (double& c : counts)
                c = std::fabs(c - median[k]);
            mad[k] = Median(counts);
        }
        static const char* const kNames[3] = {"created", "destroyed", "requests"};
        for (const auto& [key, m] : minutes) {
            const std::array<std::int64_t, 3>& c = m.Counts;
            std::string evidence;
            std::int64_t count = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                if (static_cast<double>(c[k]) - median[k] >= C.BurstDeviations * Deviation(median[k], mad[k])) {
                    char text[120];
                    std::snprintf(text, sizeof text, "%s%s %lld (median %g, MAD %g)", evidence.empty() ? "" : "; ",
                                  kNames[k], static_cast<long long>(c[k]), median[k], mad[k]);
                    evidence += text;
                }
                count = std::max(count, c[k]);
            }
            if (evidence.empty())
                continue;
            TFinding f;
            f.Rule = TRule::SiteBurst;
            f.Severity = TSeverity::Medium;
            // The minute's text: any stamp of it gives the same.
            f.Subject = TimeText(m.Stamp).substr(0, 16);
            f.Count = count;
            f.Evidence = evidence;
            // The minute's span, from its text.
            f.First = MinuteStart(f.Subject);
            f.Last = f.First + 59.999 / kDay;
            Add(std::move(f));
        }
    }

    // The median as SQL's avg() of the middle one or two sorted values.
    static double Median(std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        if (n % 2 == 1)
            return values[n / 2];
        return (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }

    static double MinuteStart(const std::string& key) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        if (std::sscanf(key.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi) != 5)
            return 0.0;
        // Days since 30 December 1899 (the stamps' epoch) by the civil calendar.
        const int yy = mo <= 2 ? y - 1 : y;
        const int era = (yy >= 0 ? yy : yy - 399) / 400;
        const int yoe = yy - era * 400;
        const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        const double days = era * 146097.0 + doe - 719468.0 + 25569.0;
        return days + (h * 60 + mi) / 1440.0;
    }

    struct TAutomated {
        bool Fast = false;
        bool Single = false;
        bool Agents = false;
    };

    const TSessions& S;
    const TFindingConfig& C;
    TShared X;
    std::function<bool()> mProceed;
    bool mStopped = false;
    std::vector<TFinding> mFindings;
    std::vector<TPart> mParts; // of each range walked, in order
    // The samples of each kind grouped by address: mSamples[k][mSampleStarts[k][a], mSampleStarts[k][a + 1]).
    std::vector<std::size_t> mSampleStarts[3];
    std::vector<TAddressSample> mSamples[3];
    std::vector<std::uint8_t> mCrowded; // the bits of each address by its number over all ranges
};

} // namespace

std::vector<TFinding> FindFindings(const TSessions& sessions, const TFindingConfig& config,
                                   const std::atomic<bool>* cancel) {
    TFinder finder(sessions, config, [cancel] {
        return cancel == nullptr || !cancel->load(std::memory_order_relaxed);
    });
    return finder.Run();
}

std::optional<std::vector<TFinding>> FindFindings(const TSessions& sessions, const TFindingConfig& config,
                                                  const std::function<bool()>& proceed) {
    TFinder finder(sessions, config, proceed);
    std::vector<TFinding> findings = finder.Run();
    if (finder.Stopped())
        return std::nullopt;
    return findings;
}

std::optional<TSeverity> HighestSeverity(const std::vector<TFinding>& findings) {
    std::optional<TSeverity> highest;
    for (const TFinding& f : findings)
        if (!highest || f.Severity > *highest)
            highest = f.Severity;
    return highest;
}

#include "findings/Findings.h"

#include "findings/FindingKeys.h"
#include "findings/TextIds.h"
#include "platform/TextConv.h"
#include "query/LogFunctions.h"
#include "query/LogQuery.h"
#include "session_log/SessionState.h"
#include "session_log/Sessions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace {

constexpr double kDay = 86400.0;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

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
bool HasDenseWindow(std::vector<double>& stamps, std::int64_t k, double window) {
    std::sort(stamps.begin(), stamps.end());
    const auto offset = static_cast<std::size_t>(k);
    for (std::size_t i = 0; i + offset < stamps.size(); ++i)
        if ((stamps[i + offset] - stamps[i]) * kDay <= window)
            return true;
    return false;
}

// Whether text holds one of the (lower-case) entries, ignoring the case of
// ASCII letters.
bool ContainsAny(std::string_view text, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const auto found = std::search(text.begin(), text.end(), entry.begin(), entry.end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
        });
        if (found != text.end() || entry.empty())
            return true;
    }
    return false;
}

// The number of distinct values.
template <typename T>
std::size_t DistinctCount(std::vector<T>& values) {
    std::sort(values.begin(), values.end());
    return static_cast<std::size_t>(std::unique(values.begin(), values.end()) - values.begin());
}

// What one address did, as the events name it and as the sessions' first
// records name it: counts here, stamps and samples in flat lists (a log has
// about as many addresses as sessions).
struct TAddressFacts {
    std::int64_t Requests = 0;
    std::int64_t Logins = 0;
    std::int64_t RequestSessions = 0;
    std::int64_t LoginSessions = 0;
    std::int64_t FirstSessions = 0;
    std::int64_t Single = 0;
    std::int64_t Agents = 0;
    std::int64_t Unknown = 0;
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

// Which list of sample sessions of an address.
enum class TSampleKind : std::uint8_t { Request, Login, First };

struct TAddressSample {
    std::uint32_t Address;
    TSampleKind Kind;
    std::int32_t Session;
    std::int64_t Seq;
};

// A Reset Id chain: its sessions, their agents (numbers) and networks, each
// as often as met, and its Reset Id stamps.
struct TChainFacts {
    std::vector<std::int32_t> Members;
    std::vector<std::uint32_t> Agents;
    std::vector<TNetworkKey> Networks;
    std::vector<double> Resets;
};

// The Created, Destroyed and Request records of a minute, and a stamp in it.
struct TMinute {
    std::array<std::int64_t, 3> Counts{};
    double Stamp = 0.0;
};

// Values seen once each, in order of first sight: a list for the usual few,
// with a set beside it once there are many.
template <typename T, typename Hash>
struct TSeen {
    std::vector<T> Items;
    std::unordered_set<T, Hash> Index;

    // Whether value is new (it is added then).
    bool Insert(const T& value) {
        if (Items.size() < kFew) {
            if (std::find(Items.begin(), Items.end(), value) != Items.end())
                return false;
        } else {
            if (Index.empty())
                Index.insert(Items.begin(), Items.end());
            if (!Index.insert(value).second)
                return false;
        }
        Items.push_back(value);
        return true;
    }
    void Clear() {
        Items.clear();
        Index.clear();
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
    std::uint32_t Address;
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
    std::vector<TNetworkKey> Networks; // of each address
    std::vector<TAddressFacts> Facts;  // of each address
    TTextIds Agents;
    std::vector<bool> Crawlers; // of each agent
    std::vector<TAddressStamp> RequestStamps;
    std::vector<TAddressStamp> LoginStamps;
    std::vector<TAddressStamp> SingleStamps;
    std::vector<TAddressStamp> AgentStamps;
    std::vector<TAddressSample> Samples;
    std::vector<std::pair<std::uint32_t, std::int32_t>> Unknown; // first address, session; in session order
    std::map<std::int32_t, TChainFacts> Chains;                   // by first session
    std::map<std::int32_t, std::vector<double>> LoneResets;       // by session
    std::map<std::int64_t, TMinute> Minutes;                      // by MinuteKeyOf
    std::vector<std::pair<std::int32_t, TFinding>> SessionFindings;
};

// What the walks of all ranges read and do not change: the registry, the
// configuration and the Reset Id chains.
struct TShared {
    TShared(const TSessions& sessions, const TFindingConfig& config) : S(sessions), C(config) {}

    const TSessions& S;
    const TFindingConfig& C;
    double TimeoutS = 0.0; // the header's session timeout; 0 without one
    std::vector<std::int32_t> FirstIn; // the session that moved to this one's id, or -1
    std::vector<std::int32_t> Root;    // the first session of its chain
    std::vector<bool> InChain;         // in a chain of more than one session

    bool On(TRule rule) const { return C.Enabled(rule); }
};

// The id of a session as UTF-8.
std::string IdOf(const TSessions& s, std::int32_t i) {
    return Utf16ToUtf8(s.Session(i)->Id());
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
        : X(shared), S(shared.S), C(shared.C), mFirst(first), mLast(last), P(out) {
        mWantContent = X.On(TRule::IdInParameter) && !C.IdParameterNames.empty();
        mWantPath = X.On(TRule::LoginBurst);
        mWantCookies = X.On(TRule::Automation);
    }

    // Walks every record of the range's sessions; stops early (false) when
    // proceed says so.
    template <typename Proceed>
    bool Run(Proceed proceed) {
        if (mFirst >= mLast)
            return true;
        // Which session of the range each record between the range's first
        // and last record belongs to.
        std::uint32_t from = kNone, to = 0;
        for (std::int32_t i = mFirst; i < mLast; ++i) {
            const TEventList& events = S.Session(i)->Events();
            if (events.empty())
                continue;
            from = std::min(from, events.RecordAt(0));
            to = std::max(to, events.RecordAt(events.size() - 1) + 1);
        }
        if (from == kNone)
            return true;
        std::vector<std::int32_t> owner(to - from, -1);
        for (std::int32_t i = mFirst; i < mLast; ++i) {
            const TEventList& events = S.Session(i)->Events();
            for (std::size_t k = 0; k < events.size(); ++k)
                owner[events.RecordAt(k) - from] = i;
        }
        if (getenv("KXT")) fprintf(stderr, "  range %d-%d records %u-%u\n", mFirst, mLast, from, to);
        mLiveOf.assign(static_cast<std::size_t>(mLast - mFirst), -1);
        P.Addresses.Reserve(static_cast<std::size_t>(mLast - mFirst));
        for (std::uint32_t r = from; r < to; ++r) {
            if ((r & 4095) == 0 && !proceed())
                return false;
            const std::int32_t i = owner[r - from];
            if (i >= 0)
                Step(i, r);
        }
        return true;
    }

private:
    // The state of a session between its first and last record.
    struct TLive {
        std::int32_t Session = -1;
        std::uint32_t Next = 0; // its next event
        TSessionEventKind FirstKind = 0;
        bool WantCookies = false;
        bool Cookies = false;
        std::uint32_t FirstAddress = kNone;
        std::uint32_t LastAddress = kNone; // of its last request
        TNetworkKey LastNet, PrevNet, ResetNet;
        TSeen<TSessionNetwork, TSessionNetworkHash> Nets; // in order of first use
        TSeen<std::uint32_t, TIdHash> Requested;           // addresses with a request counted
        TSeen<std::uint32_t, TIdHash> LoggedIn;            // addresses with a login counted
        TChainFacts* Chain = nullptr;
        std::vector<double>* LoneResets = nullptr;
        std::int64_t Runs = 0;
        std::int64_t SwitchSeq = 0;
        unsigned Families = 0;
        std::int64_t Requests = 0;
        double FirstRequest = NAN, LastRequest = NAN;
        std::int64_t FirstRequestSeq = 0;
        std::int64_t DestroyedSeq = -1;
        double DestroyedAt = 0;
        std::int64_t ResetSeq = -1;
        double ResetAt = 0;
        bool OldElsewhere = false;
        double IdleLongest = 0;
        double PrevStamp = 0;
        TSpan After, Old, Idle, IdFields;

        // Back to the state before a session's first record; the lists keep
        // their storage.
        void Start(std::int32_t session) {
            Session = session;
            Next = 0;
            FirstKind = 0;
            WantCookies = Cookies = false;
            FirstAddress = LastAddress = kNone;
            LastNet = PrevNet = ResetNet = TNetworkKey();
            Nets.Clear();
            Requested.Clear();
            LoggedIn.Clear();
            Chain = nullptr;
            LoneResets = nullptr;
            Runs = SwitchSeq = 0;
            Families = 0;
            Requests = 0;
            FirstRequest = LastRequest = NAN;
            FirstRequestSeq = 0;
            DestroyedSeq = ResetSeq = -1;
            DestroyedAt = ResetAt = 0;
            OldElsewhere = false;
            IdleLongest = PrevStamp = 0;
            After = Old = Idle = IdFields = TSpan();
        }
    };

    std::uint32_t AddressId(std::string_view address) {
        bool added = false;
        const std::uint32_t id = P.Addresses.Intern(address, &added);
        if (added) {
            P.Networks.push_back(NetworkKeyOf(address));
            P.Facts.emplace_back();
        }
        return id;
    }

    std::uint32_t AgentId(std::string_view agent) {
        bool added = false;
        const std::uint32_t id = P.Agents.Intern(agent, &added);
        if (added)
            P.Crawlers.push_back(ContainsAny(agent, C.Crawlers));
        return id;
    }

    // Samples a session for an address unless ten earlier ones are sampled.
    void Sample(std::int64_t& sessions, std::int32_t& last, std::uint32_t address, TSampleKind kind, std::int32_t i,
                std::int64_t seq) {
        if (sessions++ < static_cast<std::int64_t>(kMaxSampleSessions) || i < last) {
            P.Samples.push_back({address, kind, i, seq});
            last = std::max(last, i);
        }
    }

    void Step(std::int32_t i, std::uint32_t record) {
        const TSession& s = *S.Session(i);
        const TEventList& events = s.Events();
        std::int32_t& slot = mLiveOf[static_cast<std::size_t>(i - mFirst)];
        if (slot < 0) {
            if (mFree.empty()) {
                mFree.push_back(static_cast<std::int32_t>(mLive.size()));
                mLive.emplace_back();
            }
            slot = mFree.back();
            mFree.pop_back();
            mLive[static_cast<std::size_t>(slot)].Start(i);
        }
        TLive& L = mLive[static_cast<std::size_t>(slot)];
        const std::uint32_t k = L.Next++;
        const TSessionEvent e = events[k];
        const TSessionEventKind kind = S.RecordKind(record);
        const double stamp = S.RecordStamp(record);
        const std::int64_t seq = static_cast<std::int64_t>(record) + 1;
        const bool request = IsRequest(kind);

        unsigned fields = mWantContent ? FieldBit(rfContentFields) : 0u;
        if (k == 0 || request)
            fields |= FieldBit(rfRemoteAddr);
        if (request && mWantPath)
            fields |= FieldBit(rfPathInfo);
        if (k == 0) {
            // Cookies matter to a session of one request only.
            std::int64_t requests = 0;
            for (std::size_t j = 0; j < events.size() && requests < 2; ++j)
                requests += IsRequest(S.RecordKind(events.RecordAt(j))) ? 1 : 0;
            L.WantCookies = mWantCookies && requests == 1;
            if (kind == sekCreated)
                fields |= FieldBit(rfBrowserUA);
        }
        if (L.WantCookies)
            fields |= FieldBit(rfCookieFields);
        TEventTexts& t = mTexts;
        e.ReadTexts(t, fields);

        if (k == 0)
            StartSession(L, i, kind, stamp, seq);
        MinuteOf(kind, stamp);
        if (L.WantCookies && !t.CookieFields.empty())
            L.Cookies = true;
        if (mWantContent && HasFieldNamed(t.ContentFields, C.IdParameterNames))
            L.IdFields.Add(seq, stamp);
        if (request) {
            if (L.Requests++ == 0) {
                L.FirstRequest = stamp;
                L.FirstRequestSeq = seq;
            }
            L.LastRequest = stamp;
            if (L.LastAddress == kNone || t.RemoteAddr != P.Addresses.Text(L.LastAddress)) {
                L.LastAddress = AddressId(t.RemoteAddr);
                L.LastNet = P.Networks[L.LastAddress];
            }
            const std::uint32_t address = L.LastAddress;
            const TNetworkKey net = L.LastNet;
            if (net.Known()) {
                L.Nets.Insert({net, address});
                if (net != L.PrevNet) {
                    if (++L.Runs == 2)
                        L.SwitchSeq = seq;
                    L.PrevNet = net;
                }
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
                TAddressFacts& facts = P.Facts[address];
                ++facts.Requests;
                P.RequestStamps.push_back({address, 0, stamp});
                if (L.Requested.Insert(address))
                    Sample(facts.RequestSessions, facts.LastRequestSample, address, TSampleKind::Request, i, seq);
                if (mWantPath && ContainsAny(t.PathInfo, C.LoginPaths)) {
                    ++facts.Logins;
                    P.LoginStamps.push_back({address, 0, stamp});
                    if (L.LoggedIn.Insert(address))
                        Sample(facts.LoginSessions, facts.LastLoginSample, address, TSampleKind::Login, i, seq);
                }
            }
            if (kind == sekResetId && L.ResetSeq < 0) {
                L.ResetSeq = seq;
                L.ResetAt = stamp;
                L.ResetNet = net;
            }
        }
        if (kind == sekResetId && std::isfinite(stamp)) {
            if (L.Chain != nullptr) {
                L.Chain->Resets.push_back(stamp);
            } else {
                if (L.LoneResets == nullptr)
                    L.LoneResets = &P.LoneResets[i];
                L.LoneResets->push_back(stamp);
            }
        }
        if (kind == sekDestroyed && L.DestroyedSeq < 0) {
            L.DestroyedSeq = seq;
            L.DestroyedAt = stamp;
        }
        L.PrevStamp = stamp;
        if (L.Next == events.size()) {
            EndSession(L, s);
            mFree.push_back(slot);
            slot = -1;
        }
    }

    // What the first record tells: the session's first address and agent,
    // its chain, whether its id was never issued.
    void StartSession(TLive& L, std::int32_t i, TSessionEventKind kind, double created, std::int64_t seq) {
        const auto u = static_cast<std::size_t>(i);
        const TEventTexts& t = mTexts;
        L.FirstKind = kind;
        if (X.InChain[u]) {
            L.Chain = &P.Chains[X.Root[u]];
            L.Chain->Members.push_back(i);
        }
        const std::uint32_t firstAddress = AddressId(t.RemoteAddr);
        L.FirstAddress = firstAddress;
        TAddressFacts& first = P.Facts[firstAddress];
        if (first.FirstSessions++ < static_cast<std::int64_t>(kMaxSampleSessions))
            P.Samples.push_back({firstAddress, TSampleKind::First, i, seq});
        if (kind != sekCreated && X.FirstIn[u] < 0 && S.RecordsFiled() > 0 &&
            (created - S.RecordStamp(0)) * kDay > X.TimeoutS) {
            ++first.Unknown;
            P.Unknown.emplace_back(firstAddress, i);
        }
        if (kind != sekCreated || t.BrowserUA.empty())
            return;
        const std::uint32_t agent = AgentId(t.BrowserUA);
        if (std::isfinite(created)) {
            ++first.Agents;
            P.AgentStamps.push_back({firstAddress, agent, created});
        }
        first.AnyAgent = true;
        if (!P.Crawlers[agent])
            first.AllCrawlers = false;
        if (L.Chain != nullptr)
            L.Chain->Agents.push_back(agent);
    }

    // Counts the record in its minute.
    void MinuteOf(TSessionEventKind kind, double stamp) {
        if (!(stamp == mMinuteStamp)) {
            mMinuteStamp = stamp;
            const std::optional<std::int64_t> key = MinuteKeyOf(stamp);
            if (!key) {
                mMinute = nullptr;
            } else if (mMinute == nullptr || *key != mMinuteKey) {
                mMinuteKey = *key;
                const auto [it, added] = P.Minutes.try_emplace(*key);
                if (added)
                    it->second.Stamp = stamp;
                mMinute = &it->second;
            }
        }
        if (mMinute != nullptr && kind <= sekRequest)
            ++mMinute->Counts[kind];
    }

    TFinding SessionFinding(TRule rule, TSeverity severity, std::int32_t i, std::int64_t count, double first,
                            double last, std::string evidence, std::int64_t seq) const {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = IdOf(S, i);
        f.Count = count;
        f.First = first;
        f.Last = last;
        f.Evidence = std::move(evidence);
        f.SessionCount = 1;
        f.Sessions.push_back({f.Subject, seq});
        return f;
    }

    void Add(std::int32_t i, TFinding finding) {
        if (!C.IsSuppressed(finding.Rule, finding.Subject))
            P.SessionFindings.emplace_back(i, std::move(finding));
    }

    // The findings of the session alone, and what its chain and its first
    // address learn from the whole of it.
    void EndSession(TLive& L, const TSession& s) {
        const std::int32_t i = L.Session;
        const std::vector<TSessionNetwork>& nets = L.Nets.Items;
        if (L.Chain != nullptr)
            for (const TSessionNetwork& n : nets)
                L.Chain->Networks.push_back(n.Key);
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
        if (X.On(TRule::LongLived)) {
            const std::optional<double> duration = SessionDurationS(s.CreatedAt(), s.LastAccess());
            if (duration && *duration > C.LongLivedHours * 3600.0)
                Add(i, SessionFinding(TRule::LongLived, TSeverity::Low, i, L.Requests, s.CreatedAt(), s.LastAccess(),
                                      "lived " + Seconds(*duration), s.Events()[0].Seq()));
        }
        const double created = s.CreatedAt();
        if (std::isfinite(created) && L.Requests == 1 && !L.Cookies && L.WantCookies) {
            ++P.Facts[L.FirstAddress].Single;
            P.SingleStamps.push_back({L.FirstAddress, 0, created});
        }
    }

    const TShared& X;
    const TSessions& S;
    const TFindingConfig& C;
    const std::int32_t mFirst, mLast;
    TPart& P;
    bool mWantContent = false, mWantPath = false, mWantCookies = false;
    TEventTexts mTexts;
    std::vector<TLive> mLive;          // the sessions between their first and last record, and free slots
    std::vector<std::int32_t> mFree;   // the free slots of mLive
    std::vector<std::int32_t> mLiveOf; // each session's slot, or -1
    double mMinuteStamp = NAN;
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
        auto T0 = std::chrono::steady_clock::now();
        auto lap = [&](const char* what) { auto t = std::chrono::steady_clock::now(); if (getenv("KXT")) fprintf(stderr, "%s %.3f\n", what, std::chrono::duration<double>(t - T0).count()); T0 = t; };
        LinkChains();
        lap("link");
        std::vector<TPart> parts = WalkRanges();
        lap("walk");
        TPart& all = parts.front();
        for (std::size_t p = 1; p < parts.size(); ++p)
            Merge(all, parts[p]);
        lap("merge");
        // Each range's findings in order of their sessions, as one walk
        // session by session would add them.
        std::stable_sort(all.SessionFindings.begin(), all.SessionFindings.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [session, finding] : all.SessionFindings)
            mFindings.push_back(std::move(finding));
        if (!mStopped) {
            FinishChains(all);
            FinishAddresses(all);
            FindSiteBursts(all);
        }
        lap("finish");
        std::sort(mFindings.begin(), mFindings.end(), [](const TFinding& a, const TFinding& b) {
            if (a.Rule != b.Rule)
                return a.Rule < b.Rule;
            if (a.Severity != b.Severity)
                return a.Severity > b.Severity;
            if (a.First != b.First && !std::isnan(a.First) && !std::isnan(b.First))
                return a.First < b.First;
            return a.Subject < b.Subject;
        });
        return std::move(mFindings);
    }

    // Whether proceed said stop (the findings are then incomplete).
    bool Stopped() const { return mStopped; }

private:
    bool On(TRule rule) const { return C.Enabled(rule); }

    void Add(TFinding finding) {
        if (C.IsSuppressed(finding.Rule, finding.Subject))
            return;
        mFindings.push_back(std::move(finding));
    }

    // The chains of Reset Ids: a session links to the later session that
    // carries its new id; a session reached from several belongs to the
    // first of them. Chains of one session keep no facts.
    void LinkChains() {
        const std::int32_t count = S.Count();
        X.FirstIn.assign(static_cast<std::size_t>(count), -1);
        X.Root.resize(static_cast<std::size_t>(count));
        std::vector<bool> hasNext(static_cast<std::size_t>(count), false);
        for (std::int32_t i = 0; i < count; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (X.FirstIn[u] < 0)
                X.Root[u] = i;
            // NewId is empty without a Reset Id.
            const std::u16string next = S.Session(i)->NewId();
            if (next.empty())
                continue;
            const std::int32_t j = S.IndexOf(next);
            if (j > i && X.FirstIn[static_cast<std::size_t>(j)] < 0) {
                X.FirstIn[static_cast<std::size_t>(j)] = i;
                X.Root[static_cast<std::size_t>(j)] = X.Root[u];
                hasNext[u] = true;
            }
        }
        X.InChain.resize(static_cast<std::size_t>(count));
        for (std::size_t u = 0; u < X.InChain.size(); ++u)
            X.InChain[u] = hasNext[u] || X.FirstIn[u] >= 0;
    }

    // The first record of session i (sessions are numbered in the order of
    // their first records).
    std::uint32_t FirstRecord(std::int32_t i) const {
        const TEventList& events = S.Session(i)->Events();
        return events.empty() ? kNone : events.RecordAt(0);
    }

    // Walks the sessions in two ranges at once when there are two cores:
    // the sessions up to the one whose first record is the file's middle on
    // a thread of its own, the others here. Only this thread asks proceed;
    // it stops the other through a flag.
    std::vector<TPart> WalkRanges() {
        const std::int32_t count = S.Count();
        const bool split = count >= 2 && std::thread::hardware_concurrency() >= 2;
        std::vector<TPart> parts(split ? 2 : 1);
        if (!split) {
            TRangeWalk walk(X, 0, count, parts[0]);
            mStopped = !walk.Run([this] { return mProceed(); });
            return parts;
        }
        const auto middle = static_cast<std::uint32_t>(S.RecordsFiled() / 2);
        std::int32_t lo = 1, hi = count - 1;
        while (lo < hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            if (FirstRecord(mid) < middle)
                lo = mid + 1;
            else
                hi = mid;
        }
        const std::int32_t cut = lo;
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable doneChanged;
        bool done = false;
        std::exception_ptr error;
        std::thread other([&] {
            try {
                TRangeWalk walk(X, 0, cut, parts[0]);
                if (!walk.Run([&stop] { return !stop.load(std::memory_order_relaxed); }))
                    stop = true;
            } catch (...) {
                error = std::current_exception();
                stop = true;
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            doneChanged.notify_one();
        });
        auto ask = [&] {
            if (stop.load(std::memory_order_relaxed))
                return false;
            if (!mProceed()) {
                mStopped = true;
                stop = true;
                return false;
            }
            return true;
        };
        try {
            TRangeWalk walk(X, cut, count, parts[1]);
            walk.Run(ask);
        } catch (...) {
            stop = true;
            other.join();
            throw;
        }
        // The other range may take longer: proceed is still asked meanwhile.
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!done) {
                if (doneChanged.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; }))
                    break;
                lock.unlock();
                ask();
                lock.lock();
            }
        }
        other.join();
        if (error)
            std::rethrow_exception(error);
        if (stop.load())
            mStopped = true;
        return parts;
    }

    // Adds what a later range gathered to all: its addresses and agents
    // renumbered by all's tables.
    static void Merge(TPart& all, TPart& part) {
        auto T0 = std::chrono::steady_clock::now();
        auto lap = [&](const char* what) { auto t = std::chrono::steady_clock::now(); if (getenv("KXT")) fprintf(stderr, "  %s %.3f\n", what, std::chrono::duration<double>(t - T0).count()); T0 = t; };
        std::vector<std::uint32_t> address(part.Addresses.Size());
        for (std::uint32_t a = 0; a < part.Addresses.Size(); ++a) {
            bool added = false;
            const std::uint32_t id = all.Addresses.Intern(part.Addresses.Text(a), &added);
            if (added) {
                all.Networks.push_back(part.Networks[a]);
                all.Facts.emplace_back();
            }
            all.Facts[id].Merge(part.Facts[a]);
            address[a] = id;
        }
        lap("addresses");
        std::vector<std::uint32_t> agent(part.Agents.Size());
        for (std::uint32_t g = 0; g < part.Agents.Size(); ++g) {
            bool added = false;
            agent[g] = all.Agents.Intern(part.Agents.Text(g), &added);
            if (added)
                all.Crawlers.push_back(part.Crawlers[g]);
        }
        auto stamps = [&](std::vector<TAddressStamp>& to, const std::vector<TAddressStamp>& from, bool agents) {
            to.reserve(to.size() + from.size());
            for (const TAddressStamp& s : from)
                to.push_back({address[s.Address], agents ? agent[s.Agent] : s.Agent, s.Stamp});
        };
        stamps(all.RequestStamps, part.RequestStamps, false);
        stamps(all.LoginStamps, part.LoginStamps, false);
        stamps(all.SingleStamps, part.SingleStamps, false);
        stamps(all.AgentStamps, part.AgentStamps, true);
        lap("agents, stamps");
        for (const TAddressSample& s : part.Samples)
            all.Samples.push_back({address[s.Address], s.Kind, s.Session, s.Seq});
        for (const auto& [a, session] : part.Unknown)
            all.Unknown.emplace_back(address[a], session);
        for (auto& [root, chain] : part.Chains) {
            TChainFacts& to = all.Chains[root];
            to.Members.insert(to.Members.end(), chain.Members.begin(), chain.Members.end());
            for (const std::uint32_t g : chain.Agents)
                to.Agents.push_back(agent[g]);
            to.Networks.insert(to.Networks.end(), chain.Networks.begin(), chain.Networks.end());
            to.Resets.insert(to.Resets.end(), chain.Resets.begin(), chain.Resets.end());
        }
        for (auto& [session, resets] : part.LoneResets)
            all.LoneResets[session] = std::move(resets);
        for (const auto& [key, minute] : part.Minutes) {
            const auto [it, added] = all.Minutes.try_emplace(key, minute);
            if (!added)
                for (std::size_t k = 0; k < 3; ++k)
                    it->second.Counts[k] += minute.Counts[k];
        }
        lap("rest");
        for (auto& f : part.SessionFindings)
            all.SessionFindings.push_back(std::move(f));
        lap("findings");
    }

    TFinding ChainFinding(TRule rule, TSeverity severity, std::int32_t root, const std::vector<std::int32_t>& members,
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

    void FinishChains(TPart& all) {
        for (auto& [root, chain] : all.Chains) {
            const std::size_t agents = DistinctCount(chain.Agents);
            if (agents > 1 && On(TRule::AgentChanged)) {
                const std::size_t networks = DistinctCount(chain.Networks);
                Add(ChainFinding(TRule::AgentChanged, networks > 1 ? TSeverity::High : TSeverity::Medium, root,
                                 chain.Members, static_cast<std::int64_t>(agents),
                                 std::to_string(agents) + " user agents across " +
                                     std::to_string(chain.Members.size()) + " sessions" +
                                     (networks > 1 ? ", from " + std::to_string(networks) + " networks" : "")));
            }
            Churn(root, chain.Resets, chain.Members);
        }
        for (auto& [root, resets] : all.LoneResets)
            Churn(root, resets, {root});
    }

    void Churn(std::int32_t root, std::vector<double>& resets, const std::vector<std::int32_t>& members) {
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

    // The stamps of the addresses that have more than k of them (counted
    // by count), sorted by address and stamp.
    template <typename Count>
    static std::vector<TAddressStamp> Crowded(const TPart& all, const std::vector<TAddressStamp>& stamps, std::int64_t k,
                                              Count count) {
        std::vector<TAddressStamp> crowded;
        for (const TAddressStamp& a : stamps)
            if (count(all.Facts[a.Address]) > k)
                crowded.push_back(a);
        std::sort(crowded.begin(), crowded.end(), [](const TAddressStamp& a, const TAddressStamp& b) {
            return a.Address != b.Address ? a.Address < b.Address : a.Stamp < b.Stamp;
        });
        return crowded;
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

    // The sample sessions of an address, of one kind: the first ones.
    std::vector<TFindingSession> SamplesOf(const TPart& all, std::uint32_t address, TSampleKind kind) {
        if (mSampleStarts.empty()) {
            // The samples by address, once.
            mSampleStarts.assign(all.Addresses.Size() + 1, 0);
            for (const TAddressSample& s : all.Samples)
                ++mSampleStarts[s.Address + 1];
            for (std::size_t a = 1; a < mSampleStarts.size(); ++a)
                mSampleStarts[a] += mSampleStarts[a - 1];
            mSampleOrder.resize(all.Samples.size());
            std::vector<std::size_t> at(mSampleStarts.begin(), mSampleStarts.end() - 1);
            for (std::size_t i = 0; i < all.Samples.size(); ++i)
                mSampleOrder[at[all.Samples[i].Address]++] = i;
        }
        std::vector<const TAddressSample*> samples;
        for (std::size_t i = mSampleStarts[address]; i < mSampleStarts[address + 1]; ++i) {
            const TAddressSample& s = all.Samples[mSampleOrder[i]];
            if (s.Kind == kind)
                samples.push_back(&s);
        }
        std::sort(samples.begin(), samples.end(),
                  [](const TAddressSample* a, const TAddressSample* b) { return a->Session < b->Session; });
        std::vector<TFindingSession> list;
        for (const TAddressSample* s : samples) {
            if (list.size() == kMaxSampleSessions)
                break;
            list.push_back({IdOf(S, s->Session), s->Seq});
        }
        return list;
    }

    TFinding AddressFinding(const TPart& all, TRule rule, TSeverity severity, std::uint32_t address, std::int64_t count,
                            const std::vector<TAddressStamp>& sorted, TSampleKind kind, std::int64_t sessions,
                            std::string evidence) {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = std::string(all.Addresses.Text(address));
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
        f.Sessions = SamplesOf(all, address, kind);
        return f;
    }

    void FinishAddresses(const TPart& all) {
        if (On(TRule::LoginBurst)) {
            const std::vector<TAddressStamp> logins =
                Crowded(all, all.LoginStamps, C.LoginRequests, [](const TAddressFacts& f) { return f.Logins; });
            for (const std::uint32_t a : DenseAddresses(logins, C.LoginRequests, C.LoginWindowS)) {
                const TAddressFacts& facts = all.Facts[a];
                Add(AddressFinding(all, TRule::LoginBurst, TSeverity::High, a, facts.Logins, logins, TSampleKind::Login,
                                   facts.LoginSessions,
                                   std::to_string(facts.Logins) + " login requests from " +
                                       std::to_string(facts.LoginSessions) + " sessions; more than " +
                                       std::to_string(C.LoginRequests) + " within " + Seconds(C.LoginWindowS)));
            }
        }
        if (On(TRule::UnknownId)) {
            for (const auto& [address, i] : all.Unknown) {
                const std::int64_t from = all.Facts[address].Unknown;
                const TSession& s = *S.Session(i);
                Add(SessionFinding(TRule::UnknownId, from >= C.UnknownPerAddress ? TSeverity::High : TSeverity::Medium,
                                   i, 1, s.CreatedAt(), s.CreatedAt(),
                                   "first record is no Created one, from " + std::string(all.Addresses.Text(address)) + "; " +
                                       std::to_string(from) + " such sessions from it",
                                   s.Events()[0].Seq()));
            }
        }
        if (!On(TRule::Automation))
            return;
        std::map<std::uint32_t, TAutomated> automated;
        const std::vector<TAddressStamp> requests =
            Crowded(all, all.RequestStamps, C.AutomationRequests, [](const TAddressFacts& f) { return f.Requests; });
        for (const std::uint32_t a : DenseAddresses(requests, C.AutomationRequests, C.AutomationWindowS))
            automated[a].Fast = true;
        const std::vector<TAddressStamp> singles = Crowded(all, all.SingleStamps, C.AutomationSingleSessions - 1,
                                                           [](const TAddressFacts& f) { return f.Single; });
        for (const std::uint32_t a : DenseAddresses(singles, C.AutomationSingleSessions - 1, C.AutomationSingleWindowS))
            automated[a].Single = true;
        const std::vector<TAddressStamp> agents =
            Crowded(all, all.AgentStamps, C.AutomationAgents, [](const TAddressFacts& f) { return f.Agents; });
        for (const std::uint32_t a : ManyAgents(agents, C.AutomationAgents, C.AutomationAgentsWindowS))
            automated[a].Agents = true;
        for (const auto& [address, how] : automated) {
            const TAddressFacts& facts = all.Facts[address];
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
                Add(AddressFinding(all, TRule::Automation, severity, address, facts.Requests, requests,
                                   TSampleKind::Request, facts.RequestSessions, evidence));
            else
                Add(AddressFinding(all, TRule::Automation, severity, address, facts.FirstSessions,
                                   how.Single ? singles : agents, TSampleKind::First, facts.FirstSessions, evidence));
        }
    }


    TFinding SessionFinding(TRule rule, TSeverity severity, std::int32_t i, std::int64_t count, double first,
                            double last, std::string evidence, std::int64_t seq) const {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = IdOf(S, i);
        f.Count = count;
        f.First = first;
        f.Last = last;
        f.Evidence = std::move(evidence);
        f.SessionCount = 1;
        f.Sessions.push_back({f.Subject, seq});
        return f;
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
    // The samples grouped by address: mSampleOrder[mSampleStarts[a], mSampleStarts[a + 1]).
    std::vector<std::size_t> mSampleStarts;
    std::vector<std::size_t> mSampleOrder;
};

} // namespace

std::vector<TFinding> FindFindings(const TSessions& sessions, const TFindingConfig& config,
                                   const std::atomic<bool>* cancel) {
    return TFinder(sessions, config, [cancel] {
               return cancel == nullptr || !cancel->load(std::memory_order_relaxed);
           }).Run();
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

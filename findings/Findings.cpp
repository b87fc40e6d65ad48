#include "findings/Findings.h"

#include "platform/TextConv.h"
#include "query/LogFunctions.h"
#include "query/LogQuery.h"
#include "session_log/Expiry.h"
#include "session_log/SessionState.h"
#include "session_log/Sessions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr double kDay = 86400.0;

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

// What one address did, as the events name it and as the sessions' first
// records name it: counts here, stamps and samples in the finder's flat
// lists (a log has about as many addresses as sessions).
struct TAddressFacts {
    std::int64_t Requests = 0;
    std::int64_t Logins = 0;
    std::int64_t RequestSessions = 0;
    std::int64_t LoginSessions = 0;
    std::int64_t FirstSessions = 0;
    std::int32_t LastRequestSession = -1;
    std::int32_t LastLoginSession = -1;
    std::int64_t Single = 0;
    std::int64_t Agents = 0;
    std::int64_t Unknown = 0;
    bool AnyAgent = false;
    bool AllCrawlers = true;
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

// A Reset Id chain: its sessions' agents and networks, its Reset Id stamps.
struct TChainFacts {
    std::vector<std::int32_t> Members;
    std::unordered_set<std::string> Agents;
    std::unordered_set<std::string> Networks;
    std::vector<double> Resets;
};

class TFinder {
public:
    TFinder(const TSessions& sessions, const TFindingConfig& config, std::function<bool()> proceed)
        : S(sessions), C(config), mProceed(std::move(proceed)) {}

    std::vector<TFinding> Run() {
        const std::int32_t count = S.Count();
        mIds.resize(static_cast<std::size_t>(count));
        // About one address per session, one stamp per record.
        mAddressIds.reserve(static_cast<std::size_t>(count));
        mFacts.reserve(static_cast<std::size_t>(count));
        mAddresses.reserve(static_cast<std::size_t>(count));
        mRequestStamps.reserve(static_cast<std::size_t>(S.RecordsFiled()));
        LinkChains();
        for (std::int32_t i = 0; i < count; ++i) {
            if ((i & 255) == 0 && !mProceed())
                mStopped = true;
            if (mStopped)
                break;
            WalkSession(i);
        }
        if (!mStopped) {
            FinishChains();
            FinishAddresses();
            FindSiteBursts();
        }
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

private:
public:
    // Whether proceed said stop (the findings are then incomplete).
    bool Stopped() const { return mStopped; }

private:
    bool On(TRule rule) const { return C.Enabled(rule); }

    const std::string& Id(std::int32_t i) {
        std::string& id = mIds[static_cast<std::size_t>(i)];
        if (id.empty())
            id = Utf16ToUtf8(S.Session(i)->Id());
        return id;
    }

    void Add(TFinding finding) {
        if (C.IsSuppressed(finding.Rule, finding.Subject))
            return;
        mFindings.push_back(std::move(finding));
    }

    TFinding SessionFinding(TRule rule, TSeverity severity, std::int32_t i, std::int64_t count, double first,
                            double last, std::string evidence, std::int64_t seq) {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = Id(i);
        f.Count = count;
        f.First = first;
        f.Last = last;
        f.Evidence = std::move(evidence);
        f.SessionCount = 1;
        f.Sessions.push_back({Id(i), seq});
        return f;
    }

    // The chains of Reset Ids: a session links to the later session that
    // carries its new id; a session reached from several belongs to the
    // first of them. Chains of one session keep no facts.
    void LinkChains() {
        const std::int32_t count = S.Count();
        mFirstIn.assign(static_cast<std::size_t>(count), -1);
        mRoot.resize(static_cast<std::size_t>(count));
        std::vector<bool> hasNext(static_cast<std::size_t>(count), false);
        for (std::int32_t i = 0; i < count; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (mFirstIn[u] < 0)
                mRoot[u] = i;
            const TSession& s = *S.Session(i);
            if (!s.HasNewId())
                continue;
            const std::u16string next = s.NewId();
            if (next.empty())
                continue;
            const std::int32_t j = S.IndexOf(next);
            if (j > i && mFirstIn[static_cast<std::size_t>(j)] < 0) {
                mFirstIn[static_cast<std::size_t>(j)] = i;
                mRoot[static_cast<std::size_t>(j)] = mRoot[u];
                hasNext[u] = true;
            }
        }
        mInChain.resize(static_cast<std::size_t>(count));
        for (std::size_t u = 0; u < mInChain.size(); ++u)
            mInChain[u] = hasNext[u] || mFirstIn[u] >= 0;
    }

    void WalkSession(std::int32_t i) {
        const TSession& s = *S.Session(i);
        const TEventList& events = s.Events();
        if (events.empty())
            return;
        const auto u = static_cast<std::size_t>(i);
        const double timeoutS = S.SessionTimeout() > 0 ? S.SessionTimeout() * 60.0 : 0.0;
        const unsigned fields =
            FieldBit(rfRemoteAddr) | FieldBit(rfPathInfo) | FieldBit(rfContentFields) | FieldBit(rfCookieFields);

        TChainFacts* chain = mInChain[u] ? &mChains[mRoot[u]] : nullptr;
        if (chain != nullptr)
            chain->Members.push_back(i);

        // Texts kept between sessions, so that their storage is reused.
        std::vector<std::string>& nets = mScratch.Nets; // in order of first use; few per session
        std::string& prevNet = mScratch.PrevNet;
        nets.clear();
        prevNet.clear();
        std::int64_t runs = 0;
        std::int64_t switchSeq = 0;
        unsigned families = 0;
        std::int64_t requests = 0;
        double firstRequest = NAN, lastRequest = NAN;
        std::int64_t firstRequestSeq = 0;
        bool cookies = false;

        std::int64_t destroyedSeq = -1;
        double destroyedAt = 0;
        std::int64_t after = 0, afterSeq = 0;
        double afterFirst = 0, afterLast = 0;

        std::int64_t resetSeq = -1;
        double resetAt = 0;
        std::string& resetNet = mScratch.ResetNet;
        resetNet.clear();
        std::int64_t old = 0, oldSeq = 0;
        bool oldElsewhere = false;
        double oldFirst = 0, oldLast = 0;

        std::int64_t idle = 0, idleSeq = 0;
        double idleFirst = 0, idleLast = 0, idleLongest = 0;
        double prevStamp = 0;

        std::int64_t idFields = 0, idSeq = 0;
        double idFirst = 0, idLast = 0;

        std::string& lastAddr = mScratch.LastAddr;
        std::string& lastNet = mScratch.LastNet;
        lastAddr.clear();
        lastNet.clear();
        int lastFamily = 0;
        std::uint32_t address = 0;
        bool addressKnown = false;
        std::string& firstAddr = mScratch.FirstAddr;
        std::string& firstAgent = mScratch.FirstAgent;
        firstAddr.clear();
        firstAgent.clear();
        TSessionEventKind firstKind = 0;

        TEventTexts& t = mScratch.Texts;
        for (std::size_t k = 0; k < events.size(); ++k) {
            if (k + 4 < events.size())
                events[k + 4].Prefetch();
            const TSessionEvent e = events[k];
            const TSessionEventKind kind = e.EventId();
            const double stamp = e.TimeStamp();
            const std::int64_t seq = e.Seq();
            if (k == 0) {
                t.BrowserUA.clear();
                e.ReadTexts(t, fields | (kind == sekCreated ? FieldBit(rfBrowserUA) : 0u));
                firstKind = kind;
                firstAddr = t.RemoteAddr;
                if (kind == sekCreated)
                    firstAgent = t.BrowserUA;
            } else {
                e.ReadTexts(t, fields);
            }
            if (!t.CookieFields.empty())
                cookies = true;
            if (!C.IdParameterNames.empty() && HasFieldNamed(t.ContentFields, C.IdParameterNames)) {
                if (idFields++ == 0) {
                    idSeq = seq;
                    idFirst = stamp;
                }
                idLast = stamp;
            }
            if (IsRequest(kind)) {
                if (requests++ == 0) {
                    firstRequest = stamp;
                    firstRequestSeq = seq;
                }
                lastRequest = stamp;
                if (!addressKnown || t.RemoteAddr != lastAddr) {
                    lastAddr = t.RemoteAddr;
                    lastNet = NetworkOf(lastAddr);
                    lastFamily = IpFamilyOf(lastAddr);
                    address = AddressId(lastAddr);
                    addressKnown = true;
                }
                if (!lastNet.empty()) {
                    if (std::find(nets.begin(), nets.end(), lastNet) == nets.end())
                        nets.push_back(lastNet);
                    if (lastNet != prevNet) {
                        if (++runs == 2)
                            switchSeq = seq;
                        prevNet = lastNet;
                    }
                }
                if (lastFamily != 0)
                    families |= 1u << lastFamily;
                if (destroyedSeq >= 0 && (stamp - destroyedAt) * kDay > C.AfterDestroyGraceS) {
                    if (after++ == 0) {
                        afterSeq = seq;
                        afterFirst = stamp;
                    }
                    afterLast = stamp;
                }
                if (resetSeq >= 0 && (stamp - resetAt) * kDay > C.OldIdGraceS) {
                    if (old++ == 0) {
                        oldSeq = seq;
                        oldFirst = stamp;
                    }
                    oldLast = stamp;
                    if (!lastNet.empty() && !resetNet.empty() && lastNet != resetNet)
                        oldElsewhere = true;
                }
                if (timeoutS > 0 && k > 0 && (stamp - prevStamp) * kDay > timeoutS) {
                    if (idle++ == 0) {
                        idleSeq = seq;
                        idleFirst = stamp;
                    }
                    idleLast = stamp;
                    idleLongest = std::max(idleLongest, (stamp - prevStamp) * kDay);
                }
                if (std::isfinite(stamp)) {
                    TAddressFacts& facts = mFacts[address];
                    ++facts.Requests;
                    mRequestStamps.push_back({address, 0, stamp});
                    if (facts.LastRequestSession != i) {
                        facts.LastRequestSession = i;
                        if (facts.RequestSessions++ < static_cast<std::int64_t>(kMaxSampleSessions))
                            mSamples.push_back({address, TSampleKind::Request, i, seq});
                    }
                    if (IsLoginPath(t.PathInfo)) {
                        ++facts.Logins;
                        mLoginStamps.push_back({address, 0, stamp});
                        if (facts.LastLoginSession != i) {
                            facts.LastLoginSession = i;
                            if (facts.LoginSessions++ < static_cast<std::int64_t>(kMaxSampleSessions))
                                mSamples.push_back({address, TSampleKind::Login, i, seq});
                        }
                    }
                }
                if (kind == sekResetId && resetSeq < 0) {
                    resetSeq = seq;
                    resetAt = stamp;
                    resetNet = lastNet;
                }
            }
            if (kind == sekResetId && std::isfinite(stamp))
                ResetsOf(i).push_back(stamp);
            if (kind == sekDestroyed && destroyedSeq < 0) {
                destroyedSeq = seq;
                destroyedAt = stamp;
            }
            prevStamp = stamp;
        }

        if (chain != nullptr)
            chain->Networks.insert(nets.begin(), nets.end());
        if (nets.size() > 1 && On(TRule::SeveralNetworks)) {
            std::string evidence = "networks";
            for (std::size_t n = 0; n < std::min<std::size_t>(nets.size(), 10); ++n)
                evidence += (n == 0 ? " " : ", ") + nets[n];
            if (nets.size() > 10)
                evidence += ", ...";
            const bool alternating = runs > static_cast<std::int64_t>(nets.size());
            if (alternating)
                evidence += " (alternating)";
            Add(SessionFinding(TRule::SeveralNetworks, alternating ? TSeverity::High : TSeverity::Low, i,
                               static_cast<std::int64_t>(nets.size()), firstRequest, lastRequest, evidence,
                               switchSeq));
        }
        if (families == ((1u << 4) | (1u << 6)) && On(TRule::FamilySwitch))
            Add(SessionFinding(TRule::FamilySwitch, TSeverity::Info, i, requests, firstRequest, lastRequest,
                               "IPv4 and IPv6 addresses", firstRequestSeq));
        if (after > 0 && On(TRule::AfterDestroy))
            Add(SessionFinding(TRule::AfterDestroy, TSeverity::High, i, after, afterFirst, afterLast,
                               "destroyed at " + TimeText(destroyedAt) + "; " + std::to_string(after) +
                                   " requests later",
                               afterSeq));
        if (old > 0 && On(TRule::OldIdUsed))
            Add(SessionFinding(TRule::OldIdUsed, oldElsewhere ? TSeverity::High : TSeverity::Low, i, old, oldFirst,
                               oldLast,
                               "id reset at " + TimeText(resetAt) + "; " + std::to_string(old) +
                                   " requests on the old id" + (oldElsewhere ? ", from another network" : ""),
                               oldSeq));
        if (idle > 0 && On(TRule::IdleBeyondTimeout))
            Add(SessionFinding(TRule::IdleBeyondTimeout, TSeverity::Medium, i, idle, idleFirst, idleLast,
                               "longest silence " + Seconds(idleLongest) + "; timeout " +
                                   std::to_string(S.SessionTimeout()) + " min",
                               idleSeq));
        if (idFields > 0 && On(TRule::IdInParameter))
            Add(SessionFinding(TRule::IdInParameter, TSeverity::High, i, idFields, idFirst, idLast,
                               std::to_string(idFields) + " records with a session id field", idSeq));
        if (On(TRule::LongLived)) {
            const std::optional<double> duration = SessionDurationS(s.CreatedAt(), ScanSessionEvents(s).LastAccess);
            if (duration && *duration > C.LongLivedHours * 3600.0)
                Add(SessionFinding(TRule::LongLived, TSeverity::Low, i, requests, s.CreatedAt(),
                                   ScanSessionEvents(s).LastAccess, "lived " + Seconds(*duration),
                                   events[0].Seq()));
        }

        const double created = s.CreatedAt();
        const std::uint32_t firstAddress =
            addressKnown && firstAddr == lastAddr ? address : AddressId(firstAddr);
        TAddressFacts& first = mFacts[firstAddress];
        if (first.FirstSessions++ < static_cast<std::int64_t>(kMaxSampleSessions))
            mSamples.push_back({firstAddress, TSampleKind::First, i, events[0].Seq()});
        if (firstKind != sekCreated && mFirstIn[u] < 0 && S.RecordsFiled() > 0 &&
            (created - S.RecordStamp(0)) * kDay > timeoutS) {
            ++first.Unknown;
            mUnknown.emplace_back(firstAddress, i);
        }
        if (std::isfinite(created)) {
            if (requests == 1 && !cookies) {
                ++first.Single;
                mSingleStamps.push_back({firstAddress, 0, created});
            }
            if (!firstAgent.empty()) {
                ++first.Agents;
                mAgentStamps.push_back({firstAddress, AgentId(firstAgent), created});
            }
        }
        if (!firstAgent.empty()) {
            first.AnyAgent = true;
            if (!mCrawlerAgents[AgentId(firstAgent)])
                first.AllCrawlers = false;
            if (chain != nullptr)
                chain->Agents.insert(firstAgent);
        }
    }

    std::vector<double>& ResetsOf(std::int32_t i) {
        const std::int32_t root = mRoot[static_cast<std::size_t>(i)];
        if (mInChain[static_cast<std::size_t>(i)])
            return mChains[root].Resets;
        return mLoneResets[root];
    }

    // Whether text holds one of the (lower-case) entries, ignoring the case
    // of ASCII letters.
    static bool ContainsAny(std::string_view text, const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            const auto found = std::search(text.begin(), text.end(), entry.begin(), entry.end(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
            });
            if (found != text.end() || entry.empty())
                return true;
        }
        return false;
    }

    bool IsLoginPath(const std::string& path) const { return ContainsAny(path, C.LoginPaths); }

    TFinding ChainFinding(TRule rule, TSeverity severity, std::int32_t root, const std::vector<std::int32_t>& members,
                          std::int64_t count, std::string evidence) {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = Id(root);
        f.Count = count;
        f.First = S.Session(members.front())->CreatedAt();
        f.Last = ScanSessionEvents(*S.Session(members.back())).LastAccess;
        f.Evidence = std::move(evidence);
        f.SessionCount = static_cast<std::int64_t>(members.size());
        for (const std::int32_t m : members) {
            if (f.Sessions.size() == kMaxSampleSessions)
                break;
            f.Sessions.push_back({Id(m), S.Session(m)->Events()[0].Seq()});
        }
        return f;
    }

    void FinishChains() {
        for (auto& [root, chain] : mChains) {
            if (chain.Agents.size() > 1 && On(TRule::AgentChanged)) {
                const bool networks = chain.Networks.size() > 1;
                Add(ChainFinding(TRule::AgentChanged, networks ? TSeverity::High : TSeverity::Medium, root,
                                 chain.Members, static_cast<std::int64_t>(chain.Agents.size()),
                                 std::to_string(chain.Agents.size()) + " user agents across " +
                                     std::to_string(chain.Members.size()) + " sessions" +
                                     (networks ? ", from " + std::to_string(chain.Networks.size()) + " networks"
                                               : "")));
            }
            Churn(root, chain.Resets, chain.Members);
        }
        for (auto& [root, resets] : mLoneResets)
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

    std::uint32_t AddressId(const std::string& address) {
        const auto [it, added] = mAddressIds.try_emplace(address, static_cast<std::uint32_t>(mAddresses.size()));
        if (added) {
            mAddresses.push_back(&it->first);
            mFacts.emplace_back();
        }
        return it->second;
    }

    std::uint32_t AgentId(const std::string& agent) {
        const auto [it, added] = mAgentIds.try_emplace(agent, static_cast<std::uint32_t>(mAgentIds.size()));
        if (added)
            mCrawlerAgents.push_back(ContainsAny(agent, C.Crawlers));
        return it->second;
    }

    // The stamps of the addresses that have more than k of them (counted
    // by count), sorted by address and stamp.
    template <typename Count>
    std::vector<TAddressStamp> Crowded(const std::vector<TAddressStamp>& stamps, std::int64_t k, Count count) const {
        std::vector<TAddressStamp> crowded;
        for (const TAddressStamp& a : stamps)
            if (count(mFacts[a.Address]) > k)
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

    // The sample sessions of the addresses, of one kind.
    std::vector<TFindingSession> SamplesOf(std::uint32_t address, TSampleKind kind) {
        std::vector<TFindingSession> list;
        for (const TAddressSample& sample : mSamples)
            if (sample.Address == address && sample.Kind == kind)
                list.push_back({Id(sample.Session), sample.Seq});
        return list;
    }

    TFinding AddressFinding(TRule rule, TSeverity severity, std::uint32_t address, std::int64_t count,
                            const std::vector<TAddressStamp>& sorted, TSampleKind kind, std::int64_t sessions,
                            std::string evidence) {
        TFinding f;
        f.Rule = rule;
        f.Severity = severity;
        f.Subject = *mAddresses[address];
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
        if (On(TRule::LoginBurst)) {
            const std::vector<TAddressStamp> logins =
                Crowded(mLoginStamps, C.LoginRequests, [](const TAddressFacts& f) { return f.Logins; });
            for (const std::uint32_t a : DenseAddresses(logins, C.LoginRequests, C.LoginWindowS)) {
                const TAddressFacts& facts = mFacts[a];
                Add(AddressFinding(TRule::LoginBurst, TSeverity::High, a, facts.Logins, logins, TSampleKind::Login,
                                   facts.LoginSessions,
                                   std::to_string(facts.Logins) + " login requests from " +
                                       std::to_string(facts.LoginSessions) + " sessions; more than " +
                                       std::to_string(C.LoginRequests) + " within " + Seconds(C.LoginWindowS)));
            }
        }
        if (On(TRule::UnknownId)) {
            for (const auto& [address, i] : mUnknown) {
                const std::int64_t from = mFacts[address].Unknown;
                const TSession& s = *S.Session(i);
                Add(SessionFinding(TRule::UnknownId, from >= C.UnknownPerAddress ? TSeverity::High : TSeverity::Medium,
                                   i, 1, s.CreatedAt(), s.CreatedAt(),
                                   "first record is no Created one, from " + *mAddresses[address] + "; " +
                                       std::to_string(from) + " such sessions from it",
                                   s.Events()[0].Seq()));
            }
        }
        if (!On(TRule::Automation))
            return;
        std::map<std::uint32_t, TAutomated> automated;
        const std::vector<TAddressStamp> requests =
            Crowded(mRequestStamps, C.AutomationRequests, [](const TAddressFacts& f) { return f.Requests; });
        for (const std::uint32_t a : DenseAddresses(requests, C.AutomationRequests, C.AutomationWindowS))
            automated[a].Fast = true;
        const std::vector<TAddressStamp> singles = Crowded(mSingleStamps, C.AutomationSingleSessions - 1,
                                                           [](const TAddressFacts& f) { return f.Single; });
        for (const std::uint32_t a : DenseAddresses(singles, C.AutomationSingleSessions - 1, C.AutomationSingleWindowS))
            automated[a].Single = true;
        const std::vector<TAddressStamp> agents =
            Crowded(mAgentStamps, C.AutomationAgents, [](const TAddressFacts& f) { return f.Agents; });
        for (const std::uint32_t a : ManyAgents(agents, C.AutomationAgents, C.AutomationAgentsWindowS))
            automated[a].Agents = true;
        for (const auto& [address, how] : automated) {
            const TAddressFacts& facts = mFacts[address];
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
    void FindSiteBursts() {
        if (!On(TRule::SiteBurst))
            return;
        std::map<std::string, std::array<std::int64_t, 3>> minutes;
        std::array<std::int64_t, 3>* current = nullptr;
        std::string currentKey;
        double lastStamp = NAN;
        for (std::int64_t r = 0; r < S.RecordsFiled(); ++r) {
            const auto record = static_cast<std::uint32_t>(r);
            const double stamp = S.RecordStamp(record);
            if (!(stamp == lastStamp)) {
                const std::optional<std::string> time = QueryTimeText(stamp);
                lastStamp = stamp;
                if (!time) {
                    current = nullptr;
                    continue;
                }
                const std::string key = time->substr(0, 16);
                if (current == nullptr || key != currentKey) {
                    currentKey = key;
                    current = &minutes[key];
                }
            }
            if (current == nullptr)
                continue;
            const TSessionEventKind kind = S.RecordKind(record);
            if (kind <= sekRequest)
                ++(*current)[static_cast<std::size_t>(kind)];
        }
        const auto n = static_cast<std::int64_t>(minutes.size());
        if (n == 0 || n < C.BurstMinMinutes)
            return;
        std::array<double, 3> median{}, mad{};
        for (std::size_t k = 0; k < 3; ++k) {
            std::vector<double> counts;
            for (const auto& [key, c] : minutes)
                counts.push_back(static_cast<double>(c[k]));
            median[k] = Median(counts);
            for (double& c : counts)
                c = std::fabs(c - median[k]);
            mad[k] = Median(counts);
        }
        static const char* const kNames[3] = {"created", "destroyed", "requests"};
        for (const auto& [key, c] : minutes) {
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
            f.Subject = key;
            f.Count = count;
            f.Evidence = evidence;
            // The minute's span, from its text.
            f.First = MinuteStart(key);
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

    // A session's texts, kept from one session to the next.
    struct TScratch {
        TEventTexts Texts;
        std::vector<std::string> Nets;
        std::string PrevNet, ResetNet, LastAddr, LastNet, FirstAddr, FirstAgent;
    };

    const TSessions& S;
    const TFindingConfig& C;
    TScratch mScratch;
    std::function<bool()> mProceed;
    bool mStopped = false;
    std::vector<std::string> mIds;
    std::vector<std::int32_t> mFirstIn;
    std::vector<std::int32_t> mRoot;
    std::vector<bool> mInChain;
    std::map<std::int32_t, TChainFacts> mChains;
    std::map<std::int32_t, std::vector<double>> mLoneResets;
    // The addresses by number, their facts, and the stamps and samples
    // the address rules look at.
    std::unordered_map<std::string, std::uint32_t> mAddressIds;
    std::vector<const std::string*> mAddresses;
    std::vector<TAddressFacts> mFacts;
    std::unordered_map<std::string, std::uint32_t> mAgentIds;
    std::vector<bool> mCrawlerAgents;
    std::vector<TAddressStamp> mRequestStamps;
    std::vector<TAddressStamp> mLoginStamps;
    std::vector<TAddressStamp> mSingleStamps;
    std::vector<TAddressStamp> mAgentStamps;
    std::vector<std::pair<std::uint32_t, std::int32_t>> mUnknown;
    std::vector<TAddressSample> mSamples;
    std::vector<TFinding> mFindings;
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

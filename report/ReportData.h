// What a report of a loaded log holds, without HTML and without widgets: the
// part of the log it covers, the application summary, the timeline of
// requests and live sessions, the top addresses, user agents and paths, the
// findings from the most severe down, and, for the findings of medium
// severity and above, their sessions' requests along time with the network
// each came from. It is assembled from what the Explore window computes
// (explore/ExploreData.h) and from the findings pass (findings/Findings.h);
// ReportHtml.h writes it as one page.
//
// The part covered (the scope) is the Explore window's: the sessions that
// pass an SQL condition over `sessions` and that have an event stamped in a
// time range. The application summary and the timeline's grey series are of
// the whole log; the rest is of the scope. A finding belongs to the scope
// when a session it is about does: a sample session for a session subject,
// a session whose first address it is for an address, one created in it for
// a minute.
//
// Everything here only reads the registry; the caller keeps writers out
// while it runs (see the threads note in session_log/Sessions.h).
#pragma once

#include "explore/ExploreData.h"
#include "findings/Findings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSessions;

// The part of the log a report covers.
struct TReportScope {
    // An SQL condition over `sessions`, as the Explore window's filter takes
    // it (UTF-8); empty: every session.
    std::string Where;
    // Sessions with an event stamped in [FromMs, ToMs) (millisecond stamps);
    // kNoStamp leaves that side open.
    std::int64_t FromMs = kNoStamp;
    std::int64_t ToMs = kNoStamp;

    bool HasRange() const { return FromMs != kNoStamp || ToMs != kNoStamp; }
    bool Narrowed() const { return !Where.empty() || HasRange(); }
    // Whether a millisecond stamp lies in the range.
    bool InRange(std::int64_t ms) const {
        return ms != kNoStamp && (FromMs == kNoStamp || ms >= FromMs) && (ToMs == kNoStamp || ms < ToMs);
    }
};

// A time as the tables write it, 'YYYY-MM-DD HH:MM:SS.sss', or its leading
// part up to the day, the minute or the second ('2024-03-05',
// '2024-03-05 14:05'), as a millisecond stamp; empty for any other text and
// for a day the calendar does not have.
std::optional<std::int64_t> ParseTableTime(std::string_view text);

// The sessions that pass condition, run as the Explore window runs its
// filter: one entry per session, 1 for those. Throws EQueryError with
// SQLite's message for a condition that cannot run, EQueryInterrupted once
// cancel reads true.
std::vector<std::uint8_t> SessionsWhere(const TSessions& sessions, const std::string& condition,
                                        const std::atomic<bool>* cancel = nullptr);
// Checks that condition is a condition over `sessions` without running it
// (an empty registry): throws as SessionsWhere does.
void CheckSessionsCondition(const std::string& condition);

// How much of each list a report shows; what is left out is counted.
struct TReportLimits {
    std::size_t TopEntries = 20;
    std::size_t Findings = 300;
    // Findings of medium severity and above shown with their sessions'
    // request strips (each with at most kMaxSampleSessions sessions).
    std::size_t EvidenceFindings = 30;
};

// One request of a strip: its stamp and the place of its network in the
// finding's legend.
struct TStripRequest {
    std::int64_t Ms = 0;
    std::uint32_t Network = 0;
};

// A session shown with a finding: its requests along time.
struct TStripSession {
    std::string Id;         // UTF-8
    std::string RemoteAddr; // of its first event
    std::string UserAgent;
    std::int64_t Requests = 0; // with or without a valid stamp
    bool InScope = true;
    bool Found = true; // false: the registry has no session of that id
    std::vector<TStripRequest> Marks;   // the requests with a valid stamp
    std::vector<std::int64_t> Destroyed; // stamps of its Destroyed events
    std::vector<std::int64_t> Resets;    // stamps of its Reset Id events
};

// The sessions of one finding of medium severity or above.
struct TFindingEvidence {
    std::size_t Finding = 0; // its place in TReportData::Findings
    // The networks of the requests (network(), or the address itself where
    // that is NULL), in the order first met; a strip colours each by its
    // place here.
    std::vector<std::string> Networks;
    // The span every strip of the finding is drawn over; FromMs is
    // kNoStamp when no request has a valid stamp.
    std::int64_t FromMs = kNoStamp;
    std::int64_t ToMs = kNoStamp;
    std::vector<TStripSession> Sessions;
};

struct TReportData {
    std::vector<std::string> Files; // UTF-8, as given
    std::vector<std::string> SummaryLines; // the application summary of the whole log
    TReportScope Scope;

    std::int64_t Sessions = 0;       // of the whole log
    std::int64_t ScopeSessions = 0;  // in the scope
    std::int64_t Requests = 0;       // Created and Request events of the whole log
    std::int64_t ScopeRequests = 0;  // of the scope's sessions, stamped in its range when it has one

    // The timeline of the whole log (as the Explore window draws it), and
    // the scope's requests and live sessions in the same buckets (empty when
    // the report covers the whole log). Buckets [ShownFrom, ShownTo) are
    // drawn: those that meet the scope's range, or all.
    TTimeline Timeline;
    std::vector<std::int64_t> ScopeRequestBuckets;
    std::vector<std::int64_t> ScopeLiveBuckets;
    std::size_t ShownFrom = 0;
    std::size_t ShownTo = 0;

    TTopSnapshot Top; // of the scope, at most TReportLimits::TopEntries each

    // The findings of the scope, the most severe first (then in the order
    // of the rules, then by their first stamp), at most
    // TReportLimits::Findings of them; FindingCounts counts every one by
    // severity (TSeverity as the index).
    std::vector<TFinding> Findings;
    std::array<std::int64_t, 4> FindingCounts{};
    std::int64_t FindingsTotal() const {
        return FindingCounts[0] + FindingCounts[1] + FindingCounts[2] + FindingCounts[3];
    }
    std::vector<TFindingEvidence> Evidence;
    std::int64_t EvidenceLeftOut = 0; // findings of medium and above without their strips
};

struct TReportRequest {
    std::vector<std::string> Files;
    TReportScope Scope;
    // The sessions that pass Scope.Where (one entry per session; sessions
    // beyond its end do not pass); null: every session passes.
    const std::vector<std::uint8_t>* WherePass = nullptr;
    TFindingConfig Config;
    TReportLimits Limits;
};

// Computes the report of sessions. Asks proceed between its steps and within
// the long ones; nothing when it said stop. Throws what the registry throws
// for a text it cannot read (EFileChanged).
std::optional<TReportData> ComputeReport(const TSessions& sessions, const TReportRequest& request,
                                         const TProceed& proceed = {});

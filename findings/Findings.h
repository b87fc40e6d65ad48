// The findings of a loaded log: every rule of FindingRules.h computed in
// one native walk over the registry's records in file order (not one SQL
// scan per rule), answering what each rule's statement (RuleSql.h) answers.
// With two cores the sessions are walked in two ranges at once (the kit's
// parallel split); the answers are the same.
#pragma once

#include "findings/FindingRules.h"
#include "platform/DateTime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TSessions;

// A session a finding names: its id and the place (1-based record number in
// the file) of the record that shows the finding best (its first request,
// the request after the destruction, ...).
struct TFindingSession {
    std::string Id; // UTF-8
    std::int64_t Seq = 0;
};

struct TFinding {
    TRule Rule = TRule::SeveralNetworks;
    TSeverity Severity = TSeverity::Info;
    std::string Subject; // a session id, an address or a minute (UTF-8)
    std::int64_t Count = 0; // what the rule counts: networks, requests, resets, ...
    TDateTime First = 0.0;  // the span of what was counted (stamps)
    TDateTime Last = 0.0;
    std::string Evidence; // one line for people: the networks seen, the figures
    std::int64_t SessionCount = 0; // the sessions involved
    std::vector<TFindingSession> Sessions; // up to kMaxSampleSessions of them
};

inline constexpr std::size_t kMaxSampleSessions = 10;

// Every finding of the enabled rules that is not suppressed, ordered by rule,
// then severity (highest first), then first stamp and subject. Stops with
// what it has when cancel reads true. Throws what the registry throws
// (EFileChanged) when a text cannot be read.
std::vector<TFinding> FindFindings(const TSessions& sessions, const TFindingConfig& config,
                                   const std::atomic<bool>* cancel = nullptr);
// The same, asking proceed every few thousand records, always from the
// calling thread; when it says stop, the pass ends with nothing (its
// findings would be incomplete).
std::optional<std::vector<TFinding>> FindFindings(const TSessions& sessions, const TFindingConfig& config,
                                                  const std::function<bool()>& proceed);

// The highest severity among findings; nothing when there are none.
std::optional<TSeverity> HighestSeverity(const std::vector<TFinding>& findings);

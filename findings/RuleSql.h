// Each rule as one SQL statement over the tables `sessions` and `events`
// (with the query layer's functions network(), ip_family() and
// has_field()): what the rule states, shown to the user and runnable with
// `kxlog sql` or as an Explore filter. The native pass (Findings.h) computes
// the same answers in one walk over the registry; the tests hold the two
// together.
//
// Every statement gives the columns subject, severity and count: one row per
// subject found, its severity as text.
#pragma once

#include "findings/FindingRules.h"

#include <cstdint>
#include <string>
#include <vector>

// The rule's statement with the configuration's thresholds written in (texts
// as SQL string literals); timeoutMin is the log header's session timeout.
std::string RuleSql(TRule rule, const TFindingConfig& config, std::int32_t timeoutMin);

// A condition over `sessions` (the Explore window's filter) that keeps the
// sessions of the statement's subjects: by id, by first address or by the
// minute they were created in, as the rule's subjects are.
std::string RuleFilterSql(TRule rule, const std::string& statement);

// A condition over `sessions` that keeps the sessions of one finding: its
// sample sessions for a session subject, the sessions whose first address it
// is for an address, those created in it for a minute.
std::string SubjectFilterSql(TRule rule, const std::string& subject, const std::vector<std::string>& sessions);

// text as an SQL string literal: quoted, quotes doubled.
std::string SqlLiteral(const std::string& text);

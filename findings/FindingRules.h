// The finding rules: the signs of session abuse a log shows, each with a
// stable id, a revision (raised when what the rule finds changes), a
// severity, a title and what its findings are about; and the thresholds
// they use, with their defaults and the configuration file that changes
// them (described in findings/README.md).
#pragma once

#include "platform/Exceptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class TSeverity : std::uint8_t { Info, Low, Medium, High };

// "info", "low", "medium", "high".
const char* SeverityText(TSeverity severity);
std::optional<TSeverity> ParseSeverity(std::string_view text);

// The rules, in the order they are listed and reported.
enum class TRule : std::uint8_t {
    SeveralNetworks,
    FamilySwitch,
    AgentChanged,
    AfterDestroy,
    OldIdUsed,
    IdChurn,
    IdleBeyondTimeout,
    LongLived,
    UnknownId,
    IdInParameter,
    LoginBurst,
    Automation,
    SiteBurst,
};
inline constexpr int kRuleCount = 13;

// What a finding names as its subject.
enum class TSubjectKind : std::uint8_t {
    Session, // a session id (of a Reset Id chain: its first session)
    Address, // a remote address
    Minute,  // a minute of the file, 'YYYY-MM-DD HH:MM'
};

struct TRuleInfo {
    TRule Rule;
    const char* Id; // stable: scripts and configuration files name rules by it
    int Rev;
    const char* Title;
    TSubjectKind Subject;
};

const TRuleInfo& RuleInfo(TRule rule);
// The rule with that id, exactly as written.
std::optional<TRule> RuleById(std::string_view id);
// Every rule, in order.
std::vector<TRule> AllRules();

// The thresholds of the rules; the defaults are the sources' usual values.
// Seconds are doubles; counts are whole numbers from 1 up.
struct TFindingConfig {
    double AfterDestroyGraceS = 2;      // after-destroy.grace_s
    double OldIdGraceS = 2;             // old-id-used.grace_s
    std::int64_t ChurnResets = 3;       // id-churn.resets: more than this many
    double ChurnWindowS = 600;          // id-churn.window_s
    double LongLivedHours = 8;          // long-lived.hours
    std::int64_t UnknownPerAddress = 5; // unknown-id.high_per_address
    std::vector<std::string> IdParameterNames{"jsessionid", "phpsessid", "session_id", "sid"};
    std::int64_t LoginRequests = 10; // login-burst.requests: more than this many
    double LoginWindowS = 60;        // login-burst.window_s
    std::vector<std::string> LoginPaths{"login", "signin"};
    std::int64_t AutomationRequests = 100;     // automation.requests: more than
    double AutomationWindowS = 60;             // automation.window_s
    std::int64_t AutomationSingleSessions = 20; // automation.single_sessions: at least
    double AutomationSingleWindowS = 600;      // automation.single_window_s
    std::int64_t AutomationAgents = 5;         // automation.agents: more than
    double AutomationAgentsWindowS = 300;      // automation.agents_window_s
    std::vector<std::string> Crawlers{"googlebot", "bingbot", "duckduckbot", "baiduspider", "yandexbot",
                                      "applebot"};
    double BurstDeviations = 5;       // site-burst.deviations
    std::int64_t BurstMinMinutes = 10; // site-burst.min_minutes
    // Rules turned off (RULE.enabled = no).
    std::vector<TRule> Disabled;
    // Subjects of a rule not to report (suppress = RULE SUBJECT).
    std::vector<std::pair<TRule, std::string>> Suppressed;

    bool Enabled(TRule rule) const;
    bool IsSuppressed(TRule rule, std::string_view subject) const;
};

// A configuration text that cannot be used: what() names the line.
class EFindingConfigError : public Exception {
public:
    using Exception::Exception;
};

// Reads a configuration text (UTF-8) over the defaults. Throws
// EFindingConfigError "line N: ..." at the first line it cannot use.
TFindingConfig ParseFindingConfig(std::string_view text);
// Reads the configuration file at path (UTF-8 path); its error messages
// start with the path. At most kMaxConfigBytes are read.
TFindingConfig LoadFindingConfig(const std::string& path);
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;
// The configuration as a text that ParseFindingConfig reads back the same:
// the settings that differ from the defaults, then the suppressions.
std::string FormatFindingConfig(const TFindingConfig& config);

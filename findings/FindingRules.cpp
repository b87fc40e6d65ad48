/*
 * Holds the table of rules and turns configuration text into thresholds and back. Reading starts
 * from the defaults and goes line by line: a key is a suppression, a rule's on/off switch or an
 * entry of the settings table, whose member pointer says where the checked value goes. Writing
 * walks the same table, so a setting added there is both read and written. The first unusable line
 * throws with its number, and loading from a path puts the path before that message.
 */
#include "findings/FindingRules.h"

#include "query/LogFunctions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// RuleInfo indexes this by the enum's value, so the entries must stand in the order of TRule and
// number kRuleCount. A missing entry would be zero-filled, and comparing an id with its null Id in
// RuleById would be undefined behaviour.
constexpr TRuleInfo kRules[kRuleCount] = {
    {TRule::SeveralNetworks, "several-networks", 1, "Session used from more than one network",
     TSubjectKind::Session},
    {TRule::FamilySwitch, "family-switch", 1, "Session used over both IPv4 and IPv6", TSubjectKind::Session},
    {TRule::AgentChanged, "agent-changed", 1, "User agent changed across a Reset Id chain",
     TSubjectKind::Session},
    {TRule::AfterDestroy, "after-destroy", 1, "Requests after the session was destroyed", TSubjectKind::Session},
    {TRule::OldIdUsed, "old-id-used", 1, "Old id used after a Reset Id", TSubjectKind::Session},
    {TRule::IdChurn, "id-churn", 1, "Many Reset Ids in a short time", TSubjectKind::Session},
    {TRule::IdleBeyondTimeout, "idle-beyond-timeout", 1, "Request after a silence longer than the timeout",
     TSubjectKind::Session},
    {TRule::LongLived, "long-lived", 1, "Session lived very long", TSubjectKind::Session},
    {TRule::UnknownId, "unknown-id", 1, "Session id that was never issued", TSubjectKind::Session},
    {TRule::IdInParameter, "id-in-parameter", 1, "Session id passed as a parameter", TSubjectKind::Session},
    {TRule::LoginBurst, "login-burst", 1, "Burst of login requests from one address", TSubjectKind::Address},
    {TRule::Automation, "automation", 1, "Automated traffic from one address", TSubjectKind::Address},
    {TRule::SiteBurst, "site-burst", 1, "Site-wide surge in one minute", TSubjectKind::Minute},
};

// One setting of the configuration file: RULE.NAME and where it goes.
struct TSetting {
    const char* Key;
    // Says which one of the three member pointers below is set; the other two stay null and must
    // not be followed.
    enum class TType { Seconds, Count, List } Type;
    double TFindingConfig::*Seconds = nullptr;
    std::int64_t TFindingConfig::*Count = nullptr;
    std::vector<std::string> TFindingConfig::*List = nullptr;
};

using T = TSetting::TType;
// The order here is the order FormatFindingConfig writes. Hours and deviations use the Seconds
// type too, since it only means a double within the limit below.
const TSetting kSettings[] = {
    {"after-destroy.grace_s", T::Seconds, &TFindingConfig::AfterDestroyGraceS},
    {"old-id-used.grace_s", T::Seconds, &TFindingConfig::OldIdGraceS},
    {"id-churn.resets", T::Count, nullptr, &TFindingConfig::ChurnResets},
    {"id-churn.window_s", T::Seconds, &TFindingConfig::ChurnWindowS},
    {"long-lived.hours", T::Seconds, &TFindingConfig::LongLivedHours},
    {"unknown-id.high_per_address", T::Count, nullptr, &TFindingConfig::UnknownPerAddress},
    {"id-in-parameter.names", T::List, nullptr, nullptr, &TFindingConfig::IdParameterNames},
    {"login-burst.requests", T::Count, nullptr, &TFindingConfig::LoginRequests},
    {"login-burst.window_s", T::Seconds, &TFindingConfig::LoginWindowS},
    {"login-burst.paths", T::List, nullptr, nullptr, &TFindingConfig::LoginPaths},
    {"automation.requests", T::Count, nullptr, &TFindingConfig::AutomationRequests},
    {"automation.window_s", T::Seconds, &TFindingConfig::AutomationWindowS},
    {"automation.single_sessions", T::Count, nullptr, &TFindingConfig::AutomationSingleSessions},
    {"automation.single_window_s", T::Seconds, &TFindingConfig::AutomationSingleWindowS},
    {"automation.agents", T::Count, nullptr, &TFindingConfig::AutomationAgents},
    {"automation.agents_window_s", T::Seconds, &TFindingConfig::AutomationAgentsWindowS},
    {"automation.crawlers", T::List, nullptr, nullptr, &TFindingConfig::Crawlers},
    {"site-burst.deviations", T::Seconds, &TFindingConfig::BurstDeviations},
    {"site-burst.min_minutes", T::Count, nullptr, &TFindingConfig::BurstMinMinutes},
};

// Seconds, hours and deviations: up to ten years of seconds.
constexpr double kMaxSeconds = 10.0 * 366 * 86400;
// Counts: up to a billion.
constexpr std::int64_t kMaxCount = 1000000000;
// A list: at most 100 entries of at most 200 bytes.
constexpr std::size_t kMaxListEntries = 100;
constexpr std::size_t kMaxEntryBytes = 200;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The carriage return is dropped at the end only, which lets lines ending in CR LF parse like
    // those ending in LF.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

[[noreturn]] void Fail(std::size_t line, const std::string& what) {
    throw EFindingConfigError(("line " + std::to_string(line) + ": " + what).c_str());
}

// Printable ASCII only in messages: a damaged file must not garble them.
std::string Shown(std::string_view text) {
    std::string shown;
    // Goes by bytes, so a two-byte character shows as two question marks.
    for (const char c : text.substr(0, 60))
        shown += c >= ' ' && c < 0x7F ? c : '?';
    if (text.size() > 60)
        shown += "...";
    return shown;
}

bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces; 9 marks a byte that
        // cannot start a character.
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // Lead bytes C0 and C1 could only encode ASCII the long way. A cut character is refused
        // here too: with one byte left and n = 1, i + n equals the size, so the loop below never
        // reads past the end.
        if (n == 9 || (n > 0 && c < 0xC2) || i + n >= s.size() + (n == 0 ? 1 : 0))
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

void ParseSetting(const TSetting& setting, std::string_view value, std::size_t line, TFindingConfig& config) {
    switch (setting.Type) {
    case T::Seconds: {
        double v = 0;
        // The parse must end where the value ends, so '5s' is refused. from_chars accepts 'inf'
        // and 'nan', and a nan would slip through both range comparisons, hence the separate
        // isfinite test.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(v) || v < 0 ||
            v > kMaxSeconds)
            Fail(line, std::string(setting.Key) + " needs a number from 0 to " +
                           std::to_string(static_cast<std::int64_t>(kMaxSeconds)) + ", not '" + Shown(value) + "'");
        config.*setting.Seconds = v;
        break;
    }
    case T::Count: {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // '2.5' stops at the point and so fails the end test; 0 fails the lower limit.
        if (ec != std::errc() || end != value.data() + value.size() || v < 1 || v > kMaxCount)
            Fail(line, std::string(setting.Key) + " needs a whole number from 1 to " + std::to_string(kMaxCount) +
                           ", not '" + Shown(value) + "'");
        config.*setting.Count = v;
        break;
    }
    case T::List: {
        std::vector<std::string> entries;
        while (true) {
            const std::size_t comma = value.find(',');
            // With no comma left, substr takes the whole rest. 'a, b,' yields 'a', 'b' and then an
            // empty entry, so a trailing comma is an error.
            const std::string_view entry = Trim(value.substr(0, comma));
            if (entry.empty())
                Fail(line, std::string(setting.Key) + " has an empty entry");
            if (entry.size() > kMaxEntryBytes)
                Fail(line, std::string(setting.Key) + " has an entry longer than " +
                               std::to_string(kMaxEntryBytes) + " bytes");
            if (entries.size() == kMaxListEntries)
                Fail(line, std::string(setting.Key) + " has more than " + std::to_string(kMaxListEntries) +
                               " entries");
            // Matched ignoring the case of ASCII letters: kept in lower case.
            entries.push_back(AsciiLower(entry));
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
        // Replaces the default list as a whole; a line cannot add to it.
        config.*setting.List = std::move(entries);
        break;
    }
    }
}

std::string FormatSeconds(double v) {
    char text[40];
    // to_chars without a format writes the shortest text that reads back to the same double: 0.5
    // gives '0.5' and 100000 gives '1e+05', which ParseSetting accepts.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return std::string(text, ec == std::errc() ? end : text);
}

} // namespace

const char* SeverityText(TSeverity severity) {
    switch (severity) {
    case TSeverity::Info:
        return "info";
    case TSeverity::Low:
        return "low";
    case TSeverity::Medium:
        return "medium";
    case TSeverity::High:
        return "high";
    }
    // Reached only by a value outside the enum.
    return "info";
}

std::optional<TSeverity> ParseSeverity(std::string_view text) {
    // Compares with SeverityText itself, so both directions use the same words; case matters.
    for (const TSeverity s : {TSeverity::Info, TSeverity::Low, TSeverity::Medium, TSeverity::High})
        if (text == SeverityText(s))
            return s;
    return std::nullopt;
}

const TRuleInfo& RuleInfo(TRule rule) {
    // There is no bounds check: the value must be one of the enumerators. The reference stays
    // valid, as the table is static.
    return kRules[static_cast<int>(rule)];
}

std::optional<TRule> RuleById(std::string_view id) {
    for (const TRuleInfo& info : kRules)
        if (id == info.Id)
            return info.Rule;
    return std::nullopt;
}

std::vector<TRule> AllRules() {
    std::vector<TRule> rules;
    for (const TRuleInfo& info : kRules)
        rules.push_back(info.Rule);
    return rules;
}

bool TFindingConfig::Enabled(TRule rule) const {
    return std::find(Disabled.begin(), Disabled.end(), rule) == Disabled.end();
}

bool TFindingConfig::IsSuppressed(TRule rule, std::string_view subject) const {
    // An exact match of bytes: case and inner spaces count.
    for (const auto& [r, s] : Suppressed)
        if (r == rule && s == subject)
            return true;
    return false;
}

// A later line for the same setting or switch replaces the earlier one, while suppressions add up.
// A failing line throws, so callers never receive a half-read configuration.
TFindingConfig ParseFindingConfig(std::string_view text) {
    TFindingConfig config;
    if (text.size() > kMaxConfigBytes)
        throw EFindingConfigError("the configuration is larger than 1 MiB");
    std::size_t line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // The last line may lack its newline, and a newline at the very end starts no further
        // line. Blank lines and comments were counted above, so the numbers in messages match the
        // file.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!ValidUtf8(raw))
            Fail(line, "the line is not valid UTF-8");
        // A NUL is valid UTF-8, so the check above lets it through.
        if (raw.find('\0') != std::string_view::npos)
            Fail(line, "the line holds a NUL byte");
        const std::string_view content = Trim(raw);
        if (content.empty() || content.front() == '#')
            continue;
        // Only the first equals sign splits, so a value may contain more of them.
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            Fail(line, "expected KEY = VALUE, not '" + Shown(content) + "'");
        const std::string_view key = Trim(content.substr(0, equals));
        const std::string_view value = Trim(content.substr(equals + 1));
        if (value.empty())
            Fail(line, "'" + Shown(key) + "' has no value");
        if (key == "suppress") {
            // The id ends at the first blank and the rest is the subject, inner spaces included,
            // as a minute's subject has one between day and time.
            const std::size_t space = value.find_first_of(" \t");
            const std::string_view id = value.substr(0, space);
            const std::optional<TRule> rule = RuleById(id);
            if (!rule)
                Fail(line, "unknown rule '" + Shown(id) + "'");
            const std::string_view subject =
                space == std::string_view::npos ? std::string_view() : Trim(value.substr(space));
            if (subject.empty())
                Fail(line, "suppress needs a rule and a subject");
            config.Suppressed.emplace_back(*rule, std::string(subject));
            continue;
        }
        const std::size_t dot = key.find('.');
        // Handled apart from the settings table, so every rule has the switch without an entry
        // there. Rule ids hold no dot, so the first one ends the id.
        if (dot != std::string_view::npos && key.substr(dot + 1) == "enabled") {
            const std::optional<TRule> rule = RuleById(key.substr(0, dot));
            if (!rule)
                Fail(line, "unknown rule '" + Shown(key.substr(0, dot)) + "'");
            if (value != "yes" && value != "no")
                Fail(line, std::string(key) + " needs yes or no, not '" + Shown(value) + "'");
            // Removed first, so that repeated 'no' lines leave one entry and a later 'yes' turns
            // the rule on again.
            std::erase(config.Disabled, *rule);
            if (value == "no")
                config.Disabled.push_back(*rule);
            continue;
        }
        const TSetting* setting = nullptr;
        for (const TSetting& s : kSettings)
            if (key == s.Key)
                setting = &s;
        if (setting == nullptr)
            Fail(line, "unknown setting '" + Shown(key) + "'");
        ParseSetting(*setting, value, line, config);
    }
    return config;
}

TFindingConfig LoadFindingConfig(const std::string& path) {
    // A FIFO or device would block the read or never end.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EFindingConfigError((path + ": not a regular file").c_str());
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw EFindingConfigError((path + ": cannot be opened").c_str());
    std::string text;
    // One byte over the limit is enough for ParseFindingConfig to see that the file is too large,
    // without reading the rest.
    text.resize(kMaxConfigBytes + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read with eofbit and failbit set, which is the
    // normal case; only badbit counts as an error here.
    if (file.bad())
        throw EFindingConfigError((path + ": cannot be read").c_str());
    text.resize(static_cast<std::size_t>(file.gcount()));
    try {
        return ParseFindingConfig(text);
    } catch (const EFindingConfigError& e) {
        throw EFindingConfigError((path + ": " + e.what()).c_str());
    }
}

std::string FormatFindingConfig(const TFindingConfig& config) {
    const TFindingConfig defaults;
    std::string text;
    for (const TSetting& s : kSettings) {
        std::string value;
        switch (s.Type) {
        case T::Seconds:
            // The continue applies to the loop around the switch, so a setting at its default
            // writes no line at all.
            if (config.*s.Seconds == defaults.*s.Seconds)
                continue;
            value = FormatSeconds(config.*s.Seconds);
            break;
        case T::Count:
            if (config.*s.Count == defaults.*s.Count)
                continue;
            value = std::to_string(config.*s.Count);
            break;
        case T::List:
            if (config.*s.List == defaults.*s.List)
                continue;
            // ParseSetting trims the blank after each comma, so a list read from a file comes back
            // with the same entries.
            for (const std::string& entry : config.*s.List)
                value += (value.empty() ? "" : ", ") + entry;
            break;
        }
        text += std::string(s.Key) + " = " + value + "\n";
    }
    // Only 'no' is written, as a rule is on unless listed.
    for (const TRule rule : config.Disabled)
        text += std::string(RuleInfo(rule).Id) + ".enabled = no\n";
    for (const auto& [rule, subject] : config.Suppressed)
        text += "suppress = " + std::string(RuleInfo(rule).Id) + " " + subject + "\n";
    return text;
}

/*
 * Turns the text of a settings file into pairs of rule and subject, then drops the findings that
 * match one. ViewerSettingsPath derives the location from the environment, ReadViewerSuppressions
 * loads that file and hands its text to ParseViewerSuppressions, and RemoveSuppressed applies the
 * resulting list to a vector of findings in place. The parser works on views into the text and
 * copies only the decoded subjects, so its result outlives the text.
 */
#include "tools/kxlog/ViewerSuppressions.h"

#include "query/LogFunctions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kxlog {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return is stripped only here, at the end, so files with CRLF line ends parse
    // like those with LF.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes in one pass, so decoded characters are not decoded again: %2541 gives %41. A percent
// sign without two hex digits after it fails the whole text.
std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Digits past the end count as invalid (-1). For %2C, high is 2 and low is 12, giving 44,
        // a comma.
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

} // namespace

std::string ViewerSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // A relative XDG_CONFIG_HOME is treated as unset and falls back to HOME.
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return {};
        folder = std::string(home) + "/.config";
    }
    return folder + "/Kestrix/kxlogviewer.conf";
}

TSuppressions ParseViewerSuppressions(std::string_view fileText) {
    TSuppressions suppressions;
    bool inFindings = false;
    while (!fileText.empty()) {
        const std::size_t end = fileText.find('\n');
        const std::string_view line = Trimmed(fileText.substr(0, end));
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inFindings = line == "[findings]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inFindings || equals == std::string_view::npos || Trimmed(line.substr(0, equals)) != "suppressed")
            continue;
        suppressions.clear(); // the last line of the key counts
        std::string_view value = Trimmed(line.substr(equals + 1));
        while (!value.empty()) {
            // Splitting comes before decoding, so a comma encoded as %2C stays inside its subject.
            const std::size_t comma = value.find(',');
            std::string_view entry = Trimmed(value.substr(0, comma));
            value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
            if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
                entry = entry.substr(1, entry.size() - 2);
            // Only the first blank separates rule from subject; later ones belong to the subject.
            const std::size_t blank = entry.find(' ');
            if (blank == std::string_view::npos || blank == 0)
                continue;
            const std::optional<TRule> rule = RuleById(entry.substr(0, blank));
            const std::optional<std::string> subject = PercentDecoded(entry.substr(blank + 1));
            if (rule && subject && !subject->empty())
                suppressions.emplace_back(*rule, *subject);
        }
    }
    return suppressions;
}

std::optional<TSuppressions> ReadViewerSuppressions(const std::string& path) {
    if (path.empty())
        return TSuppressions{};
    // If the check itself fails, error is set and the open below decides the outcome.
    std::error_code error;
    // A missing file means no suppressions; one that is there but cannot be
    // read is an error.
    if (!std::filesystem::exists(path, error) && !error)
        return TSuppressions{};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return ParseViewerSuppressions(text.str());
}

std::size_t RemoveSuppressed(std::vector<TFinding>& findings, const TSuppressions& suppressions) {
    if (suppressions.empty())
        return 0;
    // One suppression removes every finding it matches, and those left keep their order.
    return std::erase_if(findings, [&](const TFinding& f) {
        return std::any_of(suppressions.begin(), suppressions.end(), [&](const auto& s) {
            return s.first == f.Rule && EqualIgnoringAsciiCase(s.second, f.Subject);
        });
    });
}

} // namespace kxlog

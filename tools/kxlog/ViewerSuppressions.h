// The findings the viewer's user suppressed, read by kxlog from the viewer's
// settings file without Qt: $XDG_CONFIG_HOME/Kestrix/kxlogviewer.conf (else
// ~/.config/...), section [findings], key suppressed. The viewer writes the
// value (viewer/ViewerSettings.h): entries "RULE-ID SUBJECT" separated by
// commas, the subject percent-encoded, so that no entry holds a character
// the settings file quotes or escapes. Entries that name no rule or cannot be
// decoded are skipped; a missing file or key means none.
#pragma once

#include "findings/FindingRules.h"
#include "findings/Findings.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxlog {

using TSuppressions = std::vector<std::pair<TRule, std::string>>;

// The settings file's path; empty when neither XDG_CONFIG_HOME nor HOME is
// set.
std::string ViewerSettingsPath();
// The suppressions in the text of a settings file.
TSuppressions ParseViewerSuppressions(std::string_view fileText);
// The suppressions of the file at path (none when it does not exist);
// nothing when it exists but cannot be read.
std::optional<TSuppressions> ReadViewerSuppressions(const std::string& path);
// Removes the findings whose rule and subject a suppression names, the
// subject compared ignoring the case of ASCII letters; the number removed.
std::size_t RemoveSuppressed(std::vector<TFinding>& findings, const TSuppressions& suppressions);

} // namespace kxlog

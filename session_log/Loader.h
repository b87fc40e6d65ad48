// Loading a session log file by its path, and the application summary.
#pragma once

#include "session_log/LogReader.h"
#include "session_log/Sessions.h"

#include <cstdint>
#include <locale>
#include <string>
#include <vector>

struct TLoadResult {
    std::int32_t Version = 0;      // the header's format version
    std::int64_t Records = 0;      // records filed
    std::int64_t DroppedBytes = 0; // bytes of an incomplete last record (0: none)
};

// Resets sessions to the state of a new registry, opens the file read-only,
// files every record and counts the expired sessions. Errors propagate
// (EFOpenError, the not-valid and newer-format messages, EEncodingError);
// the file is closed on every path.
TLoadResult LoadLogFile(const std::u16string& path, TSessions& sessions);

// "True" or "False".
std::u16string BooleanToText(bool value);

// The application summary lines of a loaded registry.
std::vector<std::u16string> ApplicationSummaryLines(const TSessions& sessions,
                                                    std::int32_t version,
                                                    const std::locale& loc = std::locale());

// Sessions that the detail view marks as expired: last access above 0.1, not
// destroyed, id not changed, a timeout above 0, and more whole minutes from
// the last access to the file's last write than the timeout.
std::int32_t CountExpiredSessions(const TSessions& sessions);

// The text of an error box: the message, with a full stop added when its
// last character's code is above that of ".".
std::u16string ErrorBoxText(const std::u16string& message);

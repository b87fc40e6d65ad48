// The state and the duration of a session as the session views show them
// beside its dates: the state column of the SQL table `sessions` and of the
// Explore window, and the duration in seconds.
#pragma once

#include "platform/DateTime.h"
#include "session_log/Expiry.h"
#include "session_log/Sessions.h"

#include <cstdint>
#include <optional>

// A session's state, in the order of its texts.
enum class TSessionState : std::uint8_t { Active, Destroyed, Expired, IdChanged };
// "active", "destroyed", "expired", "id changed".
const char* SessionStateText(TSessionState state);

// The state of a session whose events gave scan: expired (as the summary
// tells it), else destroyed (a destruction time is set), else id changed,
// else active. Throws what the registry throws when the new id cannot be read.
TSessionState SessionStateOf(const TSessions& sessions, const TSession& session, const TSessionScan& scan);

// The duration in seconds: the whole milliseconds from created to the last
// access (as the time texts show them); nothing when the last access is not
// set or either is not a valid date-time.
std::optional<double> SessionDurationS(TDateTime created, TDateTime lastAccess);

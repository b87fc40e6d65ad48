// The columns of the SQL table `sessions` and the figures of a session that
// only they show (its state and duration), for the table and for every other
// view of it (the viewer's session table).
#pragma once

#include "platform/DateTime.h"
#include "session_log/Expiry.h"
#include "session_log/Sessions.h"

#include <cstdint>
#include <optional>

// The columns of the SQL table `sessions`, in its order.
enum TSessionColumn : int {
    scId,
    scListRow,
    scCreated,
    scDestroyed,
    scLastAccess,
    scCreatedStamp,
    scLastStamp,
    scEvents,
    scRequests,
    scRemoteAddr,
    scBrowser,
    scUserAgent,
    scNewId,
    scState,
    scDurationS,
    kSessionColumnCount
};

// The column's SQL name ("id", "list_row", ...); "" for no column.
const char* SessionColumnName(int column);
// The column's SQL type ("TEXT", "INTEGER" or "REAL"); "" for no column.
const char* SessionColumnType(int column);

// The state column, in the order of its texts.
enum class TSessionState : std::uint8_t { Active, Destroyed, Expired, IdChanged };
// "active", "destroyed", "expired", "id changed".
const char* SessionStateText(TSessionState state);

// The state of a session whose events gave scan: expired (as the summary
// tells it), else destroyed (a destruction time is set), else id changed,
// else active. Throws what the registry throws when the new id cannot be read.
TSessionState SessionStateOf(const TSessions& sessions, const TSession& session, const TSessionScan& scan);

// The duration_s column: the whole milliseconds from created to the last
// access (as the time texts show them) in seconds; nothing when the last
// access is not set or either is not a valid date-time.
std::optional<double> SessionDurationS(TDateTime created, TDateTime lastAccess);

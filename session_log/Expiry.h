// The expiry rule: whether a session has outlived the session timeout, for
// the session summary and for the count of expired sessions.
#pragma once

#include "session_log/Sessions.h"

#include <cstdint>

// What a scan of a session's events yields: the time stamp of the last
// Created, Request or Reset Id event (0 when there is none) and whether a
// Destroyed event was met.
struct TSessionScan {
    TDateTime LastAccess = 0.0;
    bool Destroyed = false;
};
TSessionScan ScanSessionEvents(const TSession& session);

// The outcome of the expiry test for one session.
enum class TExpiry { NotApplicable, Expired, Remaining };

// The expiry test of the session summary: applicable when the last access is
// set (above 0.1), the session was not destroyed, its id did not change and
// the timeout is above 0. A last access or last write that is not a valid
// date-time (not a number, infinite, outside the years 1 to 9999) gives
// NotApplicable rather than a made-up span. minutes, when given, receives the
// whole minutes from the last access to the file's last write.
TExpiry SessionExpiry(const TSessions& sessions, const TSession& session, const TSessionScan& scan,
                      std::int64_t* minutes = nullptr);
// The same test for a session not scanned yet.
TExpiry SessionExpiry(const TSessions& sessions, const TSession& session);

// Sessions that the detail view marks as expired: last access above 0.1, not
// destroyed, id not changed, a timeout above 0, and more whole minutes from
// the last access to the file's last write than the timeout.
std::int32_t CountExpiredSessions(const TSessions& sessions);

// A date-time counts as set when it is above 0.1; not a number never is.
inline bool IsDateTimeSet(TDateTime value) {
    return value > 0.1;
}

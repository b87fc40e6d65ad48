#include "session_log/Expiry.h"

#include "session_log/Duration.h"

namespace {

// Values well inside the calendar skip the full check.
bool IsValidStamp(TDateTime value) {
    return (value > 0.1 && value < 2'958'465.0) || IsValidDateTime(value);
}

} // namespace

TSessionScan ScanSessionEvents(const TSession& session) {
    // The registry keeps both while filing: no walk over the events.
    return TSessionScan{session.LastAccess(), session.Destroyed()};
}

TExpiry SessionExpiry(const TSessions& sessions, const TSession& session, const TSessionScan& scan,
                      std::int64_t* minutes) {
    if (!IsDateTimeSet(scan.LastAccess) || scan.Destroyed || sessions.SessionTimeout() <= 0)
        return TExpiry::NotApplicable;
    if (!IsValidStamp(scan.LastAccess) || !IsValidStamp(sessions.LastWritten()))
        return TExpiry::NotApplicable;
    // Reads the file: the last test.
    if (session.HasNewId())
        return TExpiry::NotApplicable;
    const std::int64_t m = SpanInWholeMinutes(scan.LastAccess, sessions.LastWritten());
    if (minutes != nullptr)
        *minutes = m;
    return m > sessions.SessionTimeout() ? TExpiry::Expired : TExpiry::Remaining;
}

TExpiry SessionExpiry(const TSessions& sessions, const TSession& session) {
    if (sessions.SessionTimeout() <= 0)
        return TExpiry::NotApplicable;
    return SessionExpiry(sessions, session, ScanSessionEvents(session));
}

std::int32_t CountExpiredSessions(const TSessions& sessions) {
    if (sessions.SessionTimeout() <= 0)
        return 0;
    const std::int32_t total = sessions.Count();
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < total; ++i)
        if (SessionExpiry(sessions, *sessions.Session(i)) == TExpiry::Expired)
            ++count;
    return count;
}

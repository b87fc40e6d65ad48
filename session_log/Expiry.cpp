#include "session_log/Expiry.h"

#include "kit/ParallelSplit.h"
#include "session_log/Duration.h"

#include <atomic>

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
    auto countRange = [&sessions](std::int32_t first, std::int32_t last) {
        std::int32_t count = 0;
        for (std::int32_t i = first; i < last; ++i)
            if (SessionExpiry(sessions, *sessions.Session(i)) == TExpiry::Expired)
                ++count;
        return count;
    };
    // Large registries are counted in parts at once (reading the registry
    // from several threads is safe; nothing writes it meanwhile).
    const auto total = static_cast<std::size_t>(sessions.Count());
    constexpr std::size_t kSplitFrom = 1 << 16;
    std::atomic<std::int32_t> count{0};
    kx::SplitRange(total, kx::SplitWays(total, kSplitFrom), [&](std::size_t first, std::size_t last) {
        count += countRange(static_cast<std::int32_t>(first), static_cast<std::int32_t>(last));
    });
    return count.load();
}

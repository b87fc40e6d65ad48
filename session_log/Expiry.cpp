#include "session_log/Expiry.h"

#include "session_log/Duration.h"

#include <exception>
#include <thread>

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
    // Large registries are counted in two halves at once (reading the
    // registry from two threads is safe; nothing writes it meanwhile).
    const std::int32_t total = sessions.Count();
    constexpr std::int32_t kSplitFrom = 1 << 16;
    if (total < kSplitFrom || std::thread::hardware_concurrency() < 2)
        return countRange(0, total);
    const std::int32_t half = total / 2;
    std::int32_t second = 0;
    std::exception_ptr error;
    std::thread other([&] {
        try {
            second = countRange(half, total);
        } catch (...) {
            error = std::current_exception();
        }
    });
    std::int32_t first = 0;
    try {
        first = countRange(0, half);
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (error)
        std::rethrow_exception(error);
    return first + second;
}

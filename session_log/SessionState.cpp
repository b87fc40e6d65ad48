/*
 * Derives a session's state and duration from values handed in and keeps nothing between calls.
 */
#include "session_log/SessionState.h"

#include <cstddef>
#include <iterator>

const char* SessionStateText(TSessionState state) {
    // In the order of TSessionState.
    constexpr const char* kStateTexts[] = {"active", "destroyed", "expired", "id changed"};
    // A state added after IdChanged without a text of its own stops the build here.
    static_assert(std::size(kStateTexts) == static_cast<std::size_t>(TSessionState::IdChanged) + 1);
    const auto index = static_cast<std::size_t>(state);
    return index < std::size(kStateTexts) ? kStateTexts[index] : "";
}

TSessionState SessionStateOf(const TSessions& sessions, const TSession& session, const TSessionScan& scan) {
    // The order of the tests decides when several apply: an expired session with a destruction
    // time reads "expired".
    if (SessionExpiry(sessions, session, scan) == TExpiry::Expired)
        return TSessionState::Expired;
    if (IsDateTimeSet(session.DestroyedAt()))
        return TSessionState::Destroyed;
    // HasNewId may have to read a record from the log, so it comes last and is skipped when an
    // earlier test settles the state.
    if (session.HasNewId())
        return TSessionState::IdChanged;
    return TSessionState::Active;
}

std::optional<double> SessionDurationS(TDateTime created, TDateTime lastAccess) {
    if (!IsDateTimeSet(lastAccess) || !IsValidDateTime(created) || !IsValidDateTime(lastAccess))
        return std::nullopt;
    const std::optional<std::int64_t> from = DaysToRoundedMilliseconds(created);
    const std::optional<std::int64_t> to = DaysToRoundedMilliseconds(lastAccess);
    if (!from || !to)
        return std::nullopt;
    // The ends 1000 and 2500 give 1.5.
    return static_cast<double>(*to - *from) / 1000.0;
}

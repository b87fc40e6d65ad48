#include "query/SessionColumns.h"

namespace {

struct TColumnInfo {
    const char* Name;
    const char* Type;
};

constexpr TColumnInfo kColumns[kSessionColumnCount] = {
    {"id", "TEXT"},
    {"list_row", "INTEGER"},
    {"created", "TEXT"},
    {"destroyed", "TEXT"},
    {"last_access", "TEXT"},
    {"created_stamp", "REAL"},
    {"last_stamp", "REAL"},
    {"events", "INTEGER"},
    {"requests", "INTEGER"},
    {"remote_addr", "TEXT"},
    {"browser", "TEXT"},
    {"user_agent", "TEXT"},
    {"new_id", "TEXT"},
    {"state", "TEXT"},
    {"duration_s", "REAL"},
};

bool IsColumn(int column) { return column >= 0 && column < kSessionColumnCount; }

} // namespace

const char* SessionColumnName(int column) { return IsColumn(column) ? kColumns[column].Name : ""; }

const char* SessionColumnType(int column) { return IsColumn(column) ? kColumns[column].Type : ""; }

const char* SessionStateText(TSessionState state) {
    switch (state) {
    case TSessionState::Active:
        return "active";
    case TSessionState::Destroyed:
        return "destroyed";
    case TSessionState::Expired:
        return "expired";
    case TSessionState::IdChanged:
        return "id changed";
    }
    return "";
}

TSessionState SessionStateOf(const TSessions& sessions, const TSession& session, const TSessionScan& scan) {
    if (SessionExpiry(sessions, session, scan) == TExpiry::Expired)
        return TSessionState::Expired;
    if (IsDateTimeSet(session.DestroyedAt()))
        return TSessionState::Destroyed;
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
    return static_cast<double>(*to - *from) / 1000.0;
}

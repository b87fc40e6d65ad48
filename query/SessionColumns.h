// The columns of the SQL tables `sessions` and `events`: one table each of
// their names, SQL types and kinds, in column order. The tables' schemas, the
// database export's schema and every other view of a session's columns (the
// Explore window's sort) are made from them. A session's state and duration
// (session_log/SessionState.h) come with this header.
#pragma once

#include "session_log/SessionState.h"

#include <cstdint>
#include <span>
#include <string>

// What a column holds, for sorting and showing it.
enum class TColumnKind : std::uint8_t {
    FileText, // a text read from the log file (ids, addresses, browsers, paths, fields)
    Text,     // a text the table derives (a session's state, an event's kind name)
    Number,   // an INTEGER or REAL figure (positions, counts, day-number stamps, seconds)
    Time,     // a time text 'YYYY-MM-DD HH:MM:SS.sss', NULL where the stamp is no date
};

struct TColumnInfo {
    const char* Name;    // the SQL name
    const char* SqlType; // "TEXT", "INTEGER" or "REAL"
    TColumnKind Kind;
};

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
    scFile,
    kSessionColumnCount
};

inline constexpr TColumnInfo kSessionColumns[kSessionColumnCount] = {
    {"id", "TEXT", TColumnKind::FileText},
    {"list_row", "INTEGER", TColumnKind::Number},
    {"created", "TEXT", TColumnKind::Time},
    {"destroyed", "TEXT", TColumnKind::Time},
    {"last_access", "TEXT", TColumnKind::Time},
    {"created_stamp", "REAL", TColumnKind::Number},
    {"last_stamp", "REAL", TColumnKind::Number},
    {"events", "INTEGER", TColumnKind::Number},
    {"requests", "INTEGER", TColumnKind::Number},
    {"remote_addr", "TEXT", TColumnKind::FileText},
    {"browser", "TEXT", TColumnKind::FileText},
    {"user_agent", "TEXT", TColumnKind::FileText},
    {"new_id", "TEXT", TColumnKind::FileText},
    {"state", "TEXT", TColumnKind::Text},
    {"duration_s", "REAL", TColumnKind::Number},
    {"file", "TEXT", TColumnKind::Text},
};

// The columns of the SQL table `events`, in its order.
enum TEventColumn : int {
    ecSessionId,
    ecRow,
    ecSeq,
    ecTime,
    ecStamp,
    ecKind,
    ecEvent,
    ecRemoteAddr,
    ecPath,
    ecCookies,
    ecContent,
    ecFile,
    kEventColumnCount
};

inline constexpr TColumnInfo kEventColumns[kEventColumnCount] = {
    {"session_id", "TEXT", TColumnKind::FileText},
    {"row", "INTEGER", TColumnKind::Number},
    {"seq", "INTEGER", TColumnKind::Number},
    {"time", "TEXT", TColumnKind::Time},
    {"stamp", "REAL", TColumnKind::Number},
    {"kind", "INTEGER", TColumnKind::Number},
    {"event", "TEXT", TColumnKind::Text},
    {"remote_addr", "TEXT", TColumnKind::FileText},
    {"path", "TEXT", TColumnKind::FileText},
    {"cookies", "TEXT", TColumnKind::FileText},
    {"content", "TEXT", TColumnKind::FileText},
    {"file", "TEXT", TColumnKind::Text},
};

// The column's SQL name ("id", "list_row", ...); "" for no column.
const char* SessionColumnName(int column);
// The column's SQL type ("TEXT", "INTEGER" or "REAL"); "" for no column.
const char* SessionColumnType(int column);
// The column's kind; Number for no column.
TColumnKind SessionColumnKind(int column);

// The column list of a CREATE TABLE statement: "name TYPE, name TYPE, ...";
// the column named primaryKey, when given, is declared INTEGER PRIMARY KEY.
std::string ColumnDeclarations(std::span<const TColumnInfo> columns, const char* primaryKey = nullptr);

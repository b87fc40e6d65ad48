// What the session detail view shows: the session summary lines and the
// cells of the events grid. The viewer and the command-line tool both use
// these, so they cannot disagree.
#pragma once

#include "session_log/Expiry.h"
#include "session_log/Sessions.h"

#include <array>
#include <cstdint>
#include <locale>
#include <string>
#include <vector>

// Grid columns by content (not by screen position).
enum TGridColumn : int {
    gcRowNumber = 0,
    gcDateTime = 1,
    gcEvent = 2,
    gcPathInfo = 3,
    gcCookieFields = 4,
    gcContentFields = 5,
    // After the designed columns: the address the event's request came from.
    gcRemoteAddr = 6,
};
inline constexpr int kGridColumnCount = 6;
// The designed columns and the remote address.
inline constexpr int kWideGridColumnCount = 7;

// Header texts: empty, "Date/Time", "Event", "Path Info", "Cookie Fields",
// "Content Fields".
const std::array<std::u16string, kGridColumnCount>& GridHeaders();
// The same and "Remote Address".
const std::array<std::u16string, kWideGridColumnCount>& WideGridHeaders();

// "Created", "Destroyed", "Request", "Reset Id"; "Unknown (N)" for 4 to 255.
std::u16string EventKindText(TSessionEventKind kind);

// Every CR LF pair, scanned from the left, replaced by "; ".
std::u16string ReplaceCrLf(std::u16string_view text);

// The text of one grid cell of the event at row (1-based) in its session.
std::u16string GridCellText(const TSessionEvent& event, std::int64_t row, TGridColumn column,
                            const std::locale& loc = std::locale());

struct TSessionSummary {
    std::vector<std::u16string> Lines;
    TExpiry Expiry = TExpiry::NotApplicable;
};

// The session summary lines as the detail view shows them.
TSessionSummary SessionSummary(const TSessions& sessions, const TSession& session,
                               const std::locale& loc = std::locale());

// Of a log read from a set of files, the line the window adds after the
// session summary's lines: "Files: " and the names of the files that hold
// the session's records, in the set's order ("File: " for one). Empty for a
// single file.
std::u16string SessionFilesLine(const TSessions& sessions, const TSession& session);


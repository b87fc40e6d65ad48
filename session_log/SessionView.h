// What the session detail view shows: the session summary lines and the
// cells of the events grid. The viewer and the command-line tool both use
// these, so they cannot disagree.
#pragma once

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
};
inline constexpr int kGridColumnCount = 6;

// Header texts: empty, "Date/Time", "Event", "Path Info", "Cookie Fields",
// "Content Fields".
const std::array<std::u16string, kGridColumnCount>& GridHeaders();

// "Created", "Destroyed", "Request", "Reset Id"; "Unknown (N)" for 4 to 255.
std::u16string EventKindText(TSessionEventKind kind);

// Every CR LF pair, scanned from the left, replaced by "; ".
std::u16string ReplaceCrLf(std::u16string_view text);

// The text of one grid cell of the event at row (1-based) in its session.
std::u16string GridCellText(const TSessionEvent& event, std::int64_t row, TGridColumn column,
                            const std::locale& loc = std::locale());

// The outcome of the expiry test for one session.
enum class TExpiry { NotApplicable, Expired, Remaining };

struct TSessionSummary {
    std::vector<std::u16string> Lines;
    TExpiry Expiry = TExpiry::NotApplicable;
};

// The session summary lines as the detail view shows them.
TSessionSummary SessionSummary(const TSessions& sessions, const TSession& session,
                               const std::locale& loc = std::locale());

// What a scan of a session's events yields: the time stamp of the last
// Created, Request or Reset Id event (0 when there is none) and whether a
// Destroyed event was met.
struct TSessionScan {
    TDateTime LastAccess = 0.0;
    bool Destroyed = false;
};
TSessionScan ScanSessionEvents(const TSession& session);

// The expiry test of the session summary: applicable when the last access is
// set (above 0.1), the session was not destroyed, its id did not change and
// the timeout is above 0. A last access or last write that is not a valid
// date-time (not a number, infinite, outside the years 1 to 9999) gives
// NotApplicable rather than a made-up span. minutes, when given, receives the
// whole minutes from the last access to the file's last write.
TExpiry SessionExpiry(const TSessions& sessions, const TSession& session, const TSessionScan& scan,
                      std::int64_t* minutes = nullptr);
// The same test for a session not scanned yet; cheap tests come first, so a
// destroyed or renamed session costs no scan.
TExpiry SessionExpiry(const TSessions& sessions, const TSession& session);

// A date-time counts as set when it is above 0.1; not a number never is.
inline bool IsDateTimeSet(TDateTime value) {
    return value > 0.1;
}

// The time text of a stamp as SQL and every listing show it: 'YYYY-MM-DD
// HH:MM:SS.sss', milliseconds rounded as the calendar decoding rounds them.
// Below the query layer, so that the findings, Explore and kxlog write it
// without the SQL tables.
//
// FormatQueryTime writes its kQueryTimeLength bytes to out (no terminator);
// false, and QueryTimeText nothing, where the stamp is not a valid date-time
// (not a number, infinite, outside the years 1 to 9999).
#pragma once

#include "platform/DateTime.h"

#include <optional>
#include <string>

inline constexpr int kQueryTimeLength = 23;
bool FormatQueryTime(double stamp, char* out);
std::optional<std::string> QueryTimeText(TDateTime stamp);

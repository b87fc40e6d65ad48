// Number and date-time texts for display. The locale-dependent functions take
// the locale to use, by default the global one (which programs set from the
// environment at start).
#pragma once

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DateTime.h"

// The locale the environment names (LC_ALL, the other LC_ variables, LANG),
// or the classic "C" locale when it names one the system does not know.
// Programs make it the global locale at start.
std::locale EnvironmentLocale();

// Decimal text: digits with a leading minus sign for negative values, no
// grouping; the same in every locale.
std::u16string IntToText(std::int64_t value);

// The locale's short date ("%x"), then, unless the time of day is exactly
// midnight (hours, minutes, seconds and milliseconds all 0 after rounding to
// whole milliseconds), one blank and the locale's long time ("%X").
// A value that is not a valid date-time (see IsValidDateTime) gives the
// number itself instead: "NaN", "Infinity", "-Infinity", or the shortest
// text that reads back as the same double, such as "1e+300" or "-693594".
std::u16string DateTimeToText(TDateTime value, const std::locale& loc = std::locale());

// DateTimeToText for many values, as UTF-8: the date part is made once per
// day and the time part once per second of the day, so that a long run of
// texts asks the locale a few thousand times instead of once per value. As in
// every locale, the short date must depend on the date alone and the long
// time on the time of day alone.
class TDateTimeTextCache {
public:
    explicit TDateTimeTextCache(const std::locale& loc = std::locale());
    // Valid until the next call.
    const std::string& Utf8(TDateTime value);

private:
    std::locale mLoc;
    std::ostringstream mStream; // in mLoc, reused for every text made
    std::unordered_map<std::int64_t, std::string> mDates;
    std::vector<std::string> mTimes; // by second of the day; empty: not made yet
    std::string mText;
};

// The pattern "0.000": an optional minus sign, at least one digit before the
// locale's decimal separator and exactly three after it, rounded from the
// exact binary value as printf's "%.3f" does; no thousands separator.
// A value that rounds to zero shows without a sign ("0.000", never "-0.000").
// A decimal separator that is not a 7-bit character is replaced by '.'.
// Not a number gives "NaN", infinities give "Infinity" and "-Infinity".
std::u16string FloatToText000(double value, const std::locale& loc = std::locale());

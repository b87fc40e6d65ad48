// Date-time values: a double counting days since 30 December 1899, 00:00,
// the fraction being the time of day; no time zone.
//
// A negative value keeps the same reading: its integer part (truncated toward
// zero) names the day and the absolute value of its fraction the time of day,
// so -1.25 is 29 December 1899, 06:00 and -0.25 is 30 December 1899, 06:00.
#pragma once

#include <cstdint>
#include <optional>

using TDateTime = double;

inline constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// Day numbers of the first and last day that a valid date-time can name:
// 1 January 0001 and 31 December 9999.
inline constexpr std::int64_t kFirstValidDay = -693'593;
inline constexpr std::int64_t kLastValidDay = 2'958'465;

// The calendar fields of a date-time, the time of day rounded to whole
// milliseconds.
struct TDateTimeParts {
    int Year = 0;         // 1 .. 9999
    int Month = 0;        // 1 .. 12
    int Day = 0;          // 1 .. 31
    int Hour = 0;         // 0 .. 23
    int Minute = 0;       // 0 .. 59
    int Second = 0;       // 0 .. 59
    int Millisecond = 0;  // 0 .. 999

    friend bool operator==(const TDateTimeParts&, const TDateTimeParts&) = default;
};

// A count of days times 86,400,000, rounded to the nearest integer with a
// tie going to the even integer. Empty for a value that is not finite or
// lies beyond +-100,000,000 days (far outside any calendar date), so the
// conversion to an integer is always in range.
std::optional<std::int64_t> DaysToRoundedMilliseconds(double days) noexcept;

// True when the value is finite and, with its time of day rounded to whole
// milliseconds, falls within the years 1 to 9999. This is roughly
// -693594.0 < value < 2958466.0; at the upper end a value whose rounding
// reaches 1 January 10000 is refused as well.
bool IsValidDateTime(TDateTime value) noexcept;

// Splits a valid date-time into its calendar fields; empty when
// IsValidDateTime(value) is false. The milliseconds are rounded half to even,
// so 0.99999999999 reads as midnight of the next day.
std::optional<TDateTimeParts> DecodeDateTimeParts(TDateTime value) noexcept;

// Builds the date-time of the given fields; empty when a field is out of its
// range (including a day the month does not have). The inverse of
// DecodeDateTimeParts: days before 30 December 1899 give negative values with
// the time of day as a fraction subtracted from the day number.
std::optional<TDateTime> EncodeDateTimeParts(const TDateTimeParts& parts) noexcept;

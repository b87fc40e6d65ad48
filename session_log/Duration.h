// Duration text and the date-time arithmetic beneath it: the millisecond
// stamp of a date-time, whole days and whole minutes between two date-times,
// and the hour, minute and second of a time of day.
//
// A date-time that is not a number, infinite or outside the years 1 to 9999
// (see IsValidDateTime in platform/DateTime.h) never yields a made-up figure:
// its stamp is 0, any span that involves it is 0 and its duration text is
// empty. Callers treat such values as "not set".
#pragma once

#include <cstdint>
#include <string>

#include "platform/DateTime.h"

// Hour, minute and second (and the dropped milliseconds) of a time of day.
struct TTimeOfDayParts {
    int Hour = 0;         // 0 .. 23
    int Minute = 0;       // 0 .. 59
    int Second = 0;       // 0 .. 59
    int Millisecond = 0;  // 0 .. 999

    friend bool operator==(const TTimeOfDayParts&, const TTimeOfDayParts&) = default;
};

// X as a count of milliseconds: X times 86,400,000 rounded half to even (R),
// then (R / 86,400,000 truncated + 693,594) * 86,400,000 + |R| mod
// 86,400,000. 0 when X is not a valid date-time.
std::int64_t MillisecondStamp(TDateTime x) noexcept;

// Whole days between A and B (the absolute stamp difference divided by
// 86,400,000, remainder dropped); never negative, the same for (A, B) and
// (B, A). 0 when A or B is not a valid date-time.
std::int64_t SpanInWholeDays(TDateTime a, TDateTime b) noexcept;

// Whole minutes between A and B (the absolute stamp difference divided by
// 60,000, remainder dropped); never negative, the same for (A, B) and (B, A).
// 0 when A or B is not a valid date-time.
std::int64_t SpanInWholeMinutes(TDateTime a, TDateTime b) noexcept;

// The time-of-day parts of V: |V| times 86,400,000 rounded half to even,
// modulo 86,400,000, split into hours, minutes, seconds and milliseconds.
// Whole days in V do not show. V may be a difference of two date-times and
// so negative or beyond the calendar; all parts are 0 when V is not finite or
// lies beyond +-100,000,000 days.
TTimeOfDayParts TimeOfDayParts(double v) noexcept;

// The span from B to A as English text: "<n> day(s)" then " <n> hour(s)",
// " <n> minute(s)", " <n> second(s)", each part left out when its number is 0
// and milliseconds dropped. A span under one day begins with a blank; a span
// under one second is empty. The same text for (A, B) and (B, A). Empty when
// A or B is not a valid date-time.
std::u16string FormatDuration(TDateTime a, TDateTime b);

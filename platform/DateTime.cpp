#include "platform/DateTime.h"

#include <chrono>
#include <cmath>

namespace {

// Day number of 1 January 1970 counted from 30 December 1899.
constexpr std::int64_t kUnixEpochDay = 25'569;

// Beyond this many days the millisecond count is no longer exact in a double
// (2^53 is about 1.04e8 days of milliseconds); every calendar date is far
// inside it.
constexpr double kMaxRoundableDays = 100'000'000.0;

// Day number and milliseconds within the day of a rounded millisecond count:
// the day is the count divided by a day's length truncated toward zero, the
// time of day the absolute remainder.
struct DayAndTime {
    std::int64_t Day;
    std::int64_t MsOfDay;
};

DayAndTime SplitMilliseconds(std::int64_t ms) noexcept {
    const std::int64_t day = ms / kMillisecondsPerDay;
    std::int64_t rest = ms % kMillisecondsPerDay;
    if (rest < 0) {
        rest = -rest;
    }
    return {day, rest};
}

std::optional<DayAndTime> ValidDayAndTime(TDateTime value) noexcept {
    const std::optional<std::int64_t> ms = DaysToRoundedMilliseconds(value);
    if (!ms) {
        return std::nullopt;
    }
    const DayAndTime split = SplitMilliseconds(*ms);
    if (split.Day < kFirstValidDay || split.Day > kLastValidDay) {
        return std::nullopt;
    }
    return split;
}

}  // namespace

std::optional<std::int64_t> DaysToRoundedMilliseconds(double days) noexcept {
    if (!std::isfinite(days) || std::fabs(days) > kMaxRoundableDays) {
        return std::nullopt;
    }
    const double scaled = days * static_cast<double>(kMillisecondsPerDay);
    // Round half to even without relying on the floating-point environment.
    // Both the floor and the difference are exact at this magnitude.
    double rounded = std::floor(scaled);
    const double fraction = scaled - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) {
        rounded += 1.0;
    }
    return static_cast<std::int64_t>(rounded);
}

bool IsValidDateTime(TDateTime value) noexcept {
    return ValidDayAndTime(value).has_value();
}

std::optional<TDateTimeParts> DecodeDateTimeParts(TDateTime value) noexcept {
    const std::optional<DayAndTime> split = ValidDayAndTime(value);
    if (!split) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{split->Day - kUnixEpochDay}}};
    const std::int64_t t = split->MsOfDay;

    TDateTimeParts parts;
    parts.Year = static_cast<int>(ymd.year());
    parts.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    parts.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    parts.Hour = static_cast<int>(t / 3'600'000);
    parts.Minute = static_cast<int>(t / 60'000 % 60);
    parts.Second = static_cast<int>(t / 1'000 % 60);
    parts.Millisecond = static_cast<int>(t % 1'000);
    return parts;
}

std::optional<TDateTime> EncodeDateTimeParts(const TDateTimeParts& parts) noexcept {
    if (parts.Year < 1 || parts.Year > 9999 || parts.Month < 1 || parts.Month > 12 ||
        parts.Day < 1 || parts.Day > 31 || parts.Hour < 0 || parts.Hour > 23 ||
        parts.Minute < 0 || parts.Minute > 59 || parts.Second < 0 || parts.Second > 59 ||
        parts.Millisecond < 0 || parts.Millisecond > 999) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day ymd{year{parts.Year}, month{static_cast<unsigned>(parts.Month)},
                             day{static_cast<unsigned>(parts.Day)}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const std::int64_t dayNumber =
        static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) + kUnixEpochDay;
    const std::int64_t msOfDay =
        ((static_cast<std::int64_t>(parts.Hour) * 60 + parts.Minute) * 60 + parts.Second) * 1000 +
        parts.Millisecond;
    const double fraction =
        static_cast<double>(msOfDay) / static_cast<double>(kMillisecondsPerDay);
    const double whole = static_cast<double>(dayNumber);
    return dayNumber < 0 ? whole - fraction : whole + fraction;
}

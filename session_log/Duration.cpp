/*
 * Turns date-times into whole-millisecond stamps and measures spans between them as integers, so
 * that day and minute counts carry no floating-point remainder. The day and minute spans go
 * through the stamp distance, which is empty when either side is not valid and then counts as 0.
 * The duration text takes its days from that distance, but its hours, minutes and seconds from the
 * plain difference of the two values. Nothing is shared between calls, so their order does not
 * matter.
 */
#include "session_log/Duration.h"

#include <optional>
#include <string_view>

namespace {

// Day number of 1 January 0001 is -693,593; adding this keeps every stamp of
// a valid date-time positive, so 0 never names one.
constexpr std::int64_t kStampDayOffset = 693'594;

std::optional<std::int64_t> ValidStamp(TDateTime x) noexcept {
    if (!IsValidDateTime(x)) {
        return std::nullopt;
    }
    // Cannot be empty: a valid date-time is always roundable.
    const std::int64_t r = DaysToRoundedMilliseconds(x).value_or(0);
    const std::int64_t d = r / kMillisecondsPerDay;
    // Below day 0 the whole part counts back while the fraction still counts forward from
    // midnight, so the remainder loses its sign: -1.25 rounds to -108,000,000 ms, which gives day
    // -1 and 21,600,000 ms, or 06:00 on that day.
    std::int64_t m = r % kMillisecondsPerDay;
    if (m < 0) {
        m = -m;
    }
    return (d + kStampDayOffset) * kMillisecondsPerDay + m;
}

// Absolute stamp difference; empty when either side is not valid.
std::optional<std::int64_t> StampDistance(TDateTime a, TDateTime b) noexcept {
    const std::optional<std::int64_t> sa = ValidStamp(a);
    const std::optional<std::int64_t> sb = ValidStamp(b);
    if (!sa || !sb) {
        return std::nullopt;
    }
    // Cannot overflow: a valid stamp stays below 3.2e14.
    const std::int64_t diff = *sa - *sb;
    return diff < 0 ? -diff : diff;
}

void AppendNumber(std::u16string& out, std::int64_t value) {
    // Only non-negative counts reach here.
    char16_t digits[20];
    std::size_t n = 0;
    // Digits come out lowest first and are copied back in reverse. The test at the end lets 0
    // still give one digit, and 20 places hold the 19 digits of the largest value.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) {
        out.push_back(digits[--n]);
    }
}

void AppendPart(std::u16string& out, std::int64_t count, std::u16string_view unit) {
    AppendNumber(out, count);
    out.append(unit);
    if (count > 1) {
        out.push_back(u's');
    }
}

}  // namespace

std::int64_t MillisecondStamp(TDateTime x) noexcept {
    return ValidStamp(x).value_or(0);
}

std::int64_t SpanInWholeDays(TDateTime a, TDateTime b) noexcept {
    return StampDistance(a, b).value_or(0) / kMillisecondsPerDay;
}

// The dropped remainder matters to SessionExpiry, which asks for more minutes than the timeout:
// with a timeout of 20, a span of 20 min 59 s counts as 20 and is not expired yet.
std::int64_t SpanInWholeMinutes(TDateTime a, TDateTime b) noexcept {
    return StampDistance(a, b).value_or(0) / 60'000;
}

TTimeOfDayParts TimeOfDayParts(double v) noexcept {
    const std::optional<std::int64_t> r = DaysToRoundedMilliseconds(v);
    if (!r) {
        return {};
    }
    std::int64_t t = *r % kMillisecondsPerDay;
    // The remainder takes the sign of v, so a - b and b - a give the same parts only once it is
    // dropped.
    if (t < 0) {
        t = -t;
    }
    TTimeOfDayParts parts;
    // For t = 5,025,678 the parts are 1, 83 % 60 = 23, 5,025 % 60 = 45 and 678.
    parts.Hour = static_cast<int>(t / 3'600'000);
    parts.Minute = static_cast<int>(t / 60'000 % 60);
    parts.Second = static_cast<int>(t / 1'000 % 60);
    parts.Millisecond = static_cast<int>(t % 1'000);
    return parts;
}

std::u16string FormatDuration(TDateTime a, TDateTime b) {
    std::u16string text;
    if (!IsValidDateTime(a) || !IsValidDateTime(b)) {
        return text;
    }
    // At most 3,652,058 for two dates within the years 1 to 9999.
    const auto days = static_cast<std::int32_t>(SpanInWholeDays(a, b));
    // From 2.5 and 1.25 come 1 day and, from the difference 1.25, 6 hours: "1 day 6 hours".
    const TTimeOfDayParts parts = TimeOfDayParts(a - b);

    if (days > 0) {
        AppendPart(text, days, u" day");
    }
    if (parts.Hour > 0) {
        text.push_back(u' ');
        AppendPart(text, parts.Hour, u" hour");
    }
    if (parts.Minute > 0) {
        text.push_back(u' ');
        AppendPart(text, parts.Minute, u" minute");
    }
    if (parts.Second > 0) {
        text.push_back(u' ');
        AppendPart(text, parts.Second, u" second");
    }
    return text;
}

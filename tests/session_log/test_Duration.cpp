/*
 * Checks the conversion of floating-point day counts into duration text, millisecond stamps, whole
 * minutes and days, and time-of-day parts. Each table row passes through a parameterized test that
 * calls the function and compares the exact result; two plain tests cover the calendar limits and
 * unusable input for the text. Functions taking two times are called in both argument orders,
 * because the sign of a span must not matter. Rows share constants but no mutable state, so they
 * can run in any order.
 */
#include "session_log/Duration.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using kxtest::CaseName;

// Spans are written in seconds and scaled to the day unit of TDateTime: 90 * kSecond is 90/86400
// of a day.
constexpr double kSecond = 1.0 / 86400.0;
constexpr std::int64_t kDayMs = 86'400'000;
using kxtest::kNaN;
using kxtest::kInf;

// A time of day that needs rounding and a date far from 0, so that the
// spans below are computed as real callers compute them.
constexpr TDateTime kBase = 45000.5;

struct DurationCase {
    const char* name;
    double spanSeconds;
    // Parts below a day carry their own leading space, so a text without days starts with one: " 1
    // hour", but "1 day 1 second".
    std::u16string expected;
};

class FormatDurationSpans : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationSpans, GivesTextInBothDirections) {
    const DurationCase& c = GetParam();
    // Near 45000 adjacent doubles are under a microsecond apart, so the addition cannot move a
    // span such as 0.999 s across a millisecond boundary.
    const TDateTime later = kBase + c.spanSeconds * kSecond;
    EXPECT_EQ(FormatDuration(later, kBase), c.expected);
    EXPECT_EQ(FormatDuration(kBase, later), c.expected);
}

// The rows fix two steps in this order: round to whole milliseconds, then drop what is below a
// second. 59.9996 s becomes 60000 ms and reads " 1 minute", while 1.9994 s becomes 1999 ms and
// stays " 1 second". Zero parts are left out, even between two others, as in " 3 hours 5 seconds".
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDurationSpans,
    ::testing::Values(
        DurationCase{"Equal", 0.0, u""},
        DurationCase{"HalfSecond", 0.5, u""},
        DurationCase{"MillisecondsDroppedNotRounded", 0.999, u""},
        DurationCase{"OneSecondSingular", 1.0, u" 1 second"},
        DurationCase{"MillisecondsBelowASecondDropped", 1.9994, u" 1 second"},
        DurationCase{"TwoSecondsPlural", 2.0, u" 2 seconds"},
        DurationCase{"RoundsUpToWholeMinute", 59.9996, u" 1 minute"},
        DurationCase{"NinetySeconds", 90.0, u" 1 minute 30 seconds"},
        DurationCase{"OneHour", 3600.0, u" 1 hour"},
        DurationCase{"HoursAndSecondsWithoutMinutes", 3 * 3600.0 + 5.0, u" 3 hours 5 seconds"},
        DurationCase{"JustBelowADay", 86399.0, u" 23 hours 59 minutes 59 seconds"},
        DurationCase{"ExactlyOneDay", 86400.0, u"1 day"},
        DurationCase{"DayAndSecond", 86401.0, u"1 day 1 second"},
        DurationCase{"AllPartsSingular", 86400.0 + 3661.0, u"1 day 1 hour 1 minute 1 second"},
        DurationCase{"TwoDaysOneHour", 2 * 86400.0 + 3600.0, u"2 days 1 hour"},
        DurationCase{"DaysAndMinutes", 10 * 86400.0 + 120.0, u"10 days 2 minutes"},
        DurationCase{"Years", 1000 * 86400.0 + 7 * 3600.0, u"1000 days 7 hours"}),
    CaseName());

// The longest span is 2958465.5 + 693593 = 3652058.5 days, hence the 12 hours; the day count is
// printed without digit grouping.
TEST(FormatDuration, WholeCalendarRange) {
    const TDateTime first = -693593.0;                      // 1 January 0001
    const TDateTime last = 2958465.0 + 43200.0 * kSecond;  // 31 December 9999, 12:00
    EXPECT_EQ(FormatDuration(last, first), u"3652058 days 12 hours");
    EXPECT_EQ(FormatDuration(first, last), u"3652058 days 12 hours");
}

TEST(FormatDuration, InvalidDateTimeGivesEmptyText) {
    // -693594.0 and 2958466.0 are the first whole days outside the accepted range on either side;
    // the others are not finite or are far beyond it.
    const double invalid[] = {kNaN, kInf, -kInf, 1e300, -1e300, -693594.0, 2958466.0,
                              std::numeric_limits<double>::max()};
    for (const double bad : invalid) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(FormatDuration(bad, kBase), u"");
        EXPECT_EQ(FormatDuration(kBase, bad), u"");
        // Two identical invalid values also give empty text, the same result as a valid span of
        // zero.
        EXPECT_EQ(FormatDuration(bad, bad), u"");
    }
}

struct StampCase {
    const char* name;
    TDateTime value;
    // 0 is the result for unusable input. It cannot be mistaken for a valid stamp, since the first
    // valid day already gives kDayMs.
    std::int64_t expected;
};

class MillisecondStampValues : public ::testing::TestWithParam<StampCase> {};

TEST_P(MillisecondStampValues, Stamp) {
    EXPECT_EQ(MillisecondStamp(GetParam().value), GetParam().expected);
}

// Stamp of day 0: day -693593 counts as day 1, so day 0 is day 693594. The product is about 6 *
// 10^13 and needs 64 bits.
constexpr std::int64_t kZeroStamp = 693'594 * kDayMs;

// The range must also hold after rounding. The double just below 2958466.0 is about 0.04 ms short
// of midnight, rounds up into the day after the last valid one and therefore gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MillisecondStampValues,
    ::testing::Values(
        StampCase{"Zero", 0.0, kZeroStamp},
        StampCase{"DayAndAHalf", 1.5, kZeroStamp + kDayMs + kDayMs / 2},
        // 2^-11 days is exactly 42187.5 ms: a tie goes to the even 42188.
        StampCase{"TieRoundsUpToEven", std::ldexp(1.0, -11), kZeroStamp + 42'188},
        // 3 * 2^-11 days is exactly 126562.5 ms: a tie goes to the even 126562.
        StampCase{"TieRoundsDownToEven", 3 * std::ldexp(1.0, -11), kZeroStamp + 126'562},
        StampCase{"NegativeTie", -std::ldexp(1.0, -11), kZeroStamp + 42'188},
        // Negative values: the integer part is the day, the fraction the time.
        StampCase{"NegativeWithTime", -1.25, kZeroStamp - kDayMs + kDayMs / 4},
        StampCase{"NegativeFractionOnly", -0.25, kZeroStamp + kDayMs / 4},
        StampCase{"FirstValidDay", -693593.0, kDayMs},
        StampCase{"NaN", kNaN, 0},
        StampCase{"Infinity", kInf, 0},
        StampCase{"MinusInfinity", -kInf, 0},
        StampCase{"Huge", 1e300, 0},
        StampCase{"BeforeYearOne", -693594.0, 0},
        StampCase{"YearTenThousand", 2958466.0, 0},
        StampCase{"RoundsIntoYearTenThousand", std::nextafter(2958466.0, 0.0), 0}),
    CaseName());

struct SpanCase {
    const char* name;
    TDateTime a;
    TDateTime b;
    std::int64_t minutes;
    std::int64_t days;
};

class SpanValues : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanValues, WholeMinutesAndDaysInBothOrders) {
    const SpanCase& c = GetParam();
    // Whole minutes are cut off, not rounded: 119 s is 1 minute, and 86399.999 s is 1439 minutes
    // and 0 days.
    EXPECT_EQ(SpanInWholeMinutes(c.a, c.b), c.minutes);
    EXPECT_EQ(SpanInWholeMinutes(c.b, c.a), c.minutes);
    EXPECT_EQ(SpanInWholeDays(c.a, c.b), c.days);
    EXPECT_EQ(SpanInWholeDays(c.b, c.a), c.days);
}

// WholeCalendar ends one second before the range does, so both counts fall one short of 3652059
// full days. Its minute count exceeds 32 bits, which is why the factor is written as LL.
INSTANTIATE_TEST_SUITE_P(
    Table, SpanValues,
    ::testing::Values(
        SpanCase{"Equal", kBase, kBase, 0, 0},
        SpanCase{"JustUnderAMinute", kBase + 59.999 * kSecond, kBase, 0, 0},
        SpanCase{"OneMinute", kBase + 60 * kSecond, kBase, 1, 0},
        SpanCase{"HundredNineteenSeconds", kBase + 119 * kSecond, kBase, 1, 0},
        SpanCase{"JustUnderADay", kBase + 86399.999 * kSecond, kBase, 1439, 0},
        SpanCase{"OneDay", kBase + 1.0, kBase, 1440, 1},
        SpanCase{"ManyDays", kBase + 400.75, kBase, 400 * 1440 + 1080, 400},
        // 29 Dec 1899 18:00 (-1.75) to 30 Dec 1899 00:00 (0.0) is six hours
        // on the calendar, not the 1.75 days between the raw numbers.
        SpanCase{"AcrossZeroByCalendar", -1.75, 0.0, 360, 0},
        // -0.25 and 0.25 both name 30 Dec 1899 06:00.
        SpanCase{"NegativeFractionSameTime", -0.25, 0.25, 0, 0},
        SpanCase{"WholeCalendar", -693593.0, 2958466.0 - kSecond,
                 3652059LL * 1440 - 1, 3652058},
        SpanCase{"NaN", kNaN, kBase, 0, 0},
        SpanCase{"BothNaN", kNaN, kNaN, 0, 0},
        SpanCase{"Infinity", kInf, kBase, 0, 0},
        SpanCase{"OutOfRange", 1e300, kBase, 0, 0},
        SpanCase{"BeforeYearOne", -700000.0, kBase, 0, 0}),
    CaseName());

struct PartsCase {
    const char* name;
    double value;
    TTimeOfDayParts expected;
};

class TimeOfDayValues : public ::testing::TestWithParam<PartsCase> {};

TEST_P(TimeOfDayValues, Parts) {
    EXPECT_EQ(TimeOfDayParts(GetParam().value), GetParam().expected);
}

// Only the fraction counts, without its sign: -1.25 gives 6:00. A fraction that rounds up to 24
// hours wraps to midnight, as 0.99999999999 does. Unlike the stamps, values outside the calendar
// still give a time; NaN and infinity give zeros, as does 1e300, a double too large to have a
// fraction.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeOfDayValues,
    ::testing::Values(
        PartsCase{"Midnight", 45000.0, {0, 0, 0, 0}},
        PartsCase{"Afternoon", 45356.604166666664, {14, 30, 0, 0}},
        PartsCase{"WholeDaysIgnored", 3.0 + 3723.456 * kSecond, {1, 2, 3, 456}},
        PartsCase{"LastMillisecond", 86399.999 * kSecond, {23, 59, 59, 999}},
        PartsCase{"RoundsIntoNextDay", 0.99999999999, {0, 0, 0, 0}},
        PartsCase{"NegativeUsesAbsoluteFraction", -1.25, {6, 0, 0, 0}},
        // Differences of two date-times may lie beyond the calendar.
        PartsCase{"LargeNegativeDifference", -3000000.5, {12, 0, 0, 0}},
        PartsCase{"NaN", kNaN, {0, 0, 0, 0}},
        PartsCase{"Infinity", -kInf, {0, 0, 0, 0}},
        PartsCase{"Huge", 1e300, {0, 0, 0, 0}}),
    CaseName());

}  // namespace

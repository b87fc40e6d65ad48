/*
 * Pins down how integers, dates and floats become text under a given locale, and how a TDateTime
 * number splits into calendar fields and back. The tests build their own locales from small facets
 * through WithFacet, so most expected texts do not depend on what the system has installed.
 * GlobalLocaleScope swaps the global locale for the tests of the default argument, and the
 * environment test changes LC_ALL and puts it back. The cache test uses DateTimeToText itself as
 * the reference.
 */
#include "TestSupport.h"
#include "platform/LocaleText.h"
#include "platform/TextConv.h"

#include "platform/DateTime.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale>
#include <string>

namespace {

using kxtest::CaseName;

using kxtest::kNaN;
using kxtest::kInf;
// One millisecond as a fraction of a day, the unit of TDateTime.
constexpr double kMs = 1.0 / 86'400'000.0;

// Sets the global locale for the life of the object.
class GlobalLocaleScope {
public:
    // std::locale::global returns the locale it replaces, so one call both installs the new one
    // and saves the old.
    explicit GlobalLocaleScope(const std::locale& loc) : mOld(std::locale::global(loc)) {}
    ~GlobalLocaleScope() { std::locale::global(mOld); }
    // A copy would restore the old locale a second time, perhaps after another scope had set its
    // own.
    GlobalLocaleScope(const GlobalLocaleScope&) = delete;
    GlobalLocaleScope& operator=(const GlobalLocaleScope&) = delete;

private:
    std::locale mOld;
};

// Decimal comma with dot grouping in threes, as in many European locales.
class CommaPunct : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The group size is the value of the char, so this is the byte 3 and not the digit '3'.
    std::string do_grouping() const override { return "\3"; }
};

// A decimal point that is one byte of a multibyte character.
class NonAsciiPunct : public std::numpunct<char> {
protected:
    // 0xC2 opens a two-byte UTF-8 sequence and is no character alone, so it cannot be put into the
    // text as it stands.
    char do_decimal_point() const override { return '\xC2'; }
};

// Writes the format letter and every field it is given, so the tests see
// which facet was used and how the date was broken down.
class FieldsTimePut : public std::time_put<char> {
protected:
    iter_type do_put(iter_type out, std::ios_base&, char, const std::tm* t, char format,
                     char) const override {
        // The result n is used as the length, so the buffer must hold the longest text; eight ints
        // of at most 11 characters and the fixed ones fit in 128.
        char buffer[128];
        const int n = std::snprintf(buffer, sizeof buffer, "[%c %d-%d-%d w%d y%d %d:%d:%d]", format,
                                    t->tm_year, t->tm_mon, t->tm_mday, t->tm_wday, t->tm_yday,
                                    t->tm_hour, t->tm_min, t->tm_sec);
        return std::copy(buffer, buffer + n, out);
    }
};

// Writes fixed bytes for the date and the time.
class BytesTimePut : public std::time_put<char> {
public:
    BytesTimePut(std::string date, std::string time) : mDate(std::move(date)), mTime(std::move(time)) {}

protected:
    iter_type do_put(iter_type out, std::ios_base&, char, const std::tm*, char format,
                     char) const override {
        // Every format other than 'x' gets the time bytes, which suits callers that ask for 'x'
        // and 'X' only.
        const std::string& s = format == 'x' ? mDate : mTime;
        return std::copy(s.begin(), s.end(), out);
    }

private:
    std::string mDate;
    std::string mTime;
};

// std::locale picks the slot to replace by the static type of the pointer, and a bare facet
// pointer names none, so the type must be found first. Only numpunct and time_put facets may be
// passed: what is not the first is cast to the second without a check. The facets here are made
// with a reference count of 0, so the last locale that holds one deletes it.
std::locale WithFacet(std::locale::facet* facet) {
    // The locale takes ownership of the facet.
    if (auto* punct = dynamic_cast<std::numpunct<char>*>(facet)) {
        return std::locale(std::locale::classic(), punct);
    }
    return std::locale(std::locale::classic(), static_cast<std::time_put<char>*>(facet));
}

// ---- Integer text ---------------------------------------------------------

TEST(IntToText, DecimalWithoutGrouping) {
    // The lowest int64 has no positive counterpart, so code that negates first and then prints
    // digits would overflow on it.
    struct {
        std::int64_t value;
        std::u16string expected;
    } const cases[] = {
        {0, u"0"},
        {7, u"7"},
        {-1, u"-1"},
        {1234567, u"1234567"},
        {std::numeric_limits<std::int64_t>::max(), u"9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), u"-9223372036854775808"},
    };
    // A global locale with grouping must not change the text.
    const GlobalLocaleScope scope(WithFacet(new CommaPunct));
    for (const auto& c : cases) {
        EXPECT_EQ(IntToText(c.value), c.expected) << c.value;
    }
}

// ---- Date decoding ----------------------------------------------------------

struct DecodeCase {
    const char* name;
    TDateTime value;
    TDateTimeParts expected;
};

// Each table row runs as a test of its own, so one bad date does not hide the others.
class DecodeValues : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeValues, DecodesAndEncodesBack) {
    const DecodeCase& c = GetParam();
    const std::optional<TDateTimeParts> parts = DecodeDateTimeParts(c.value);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(*parts, c.expected);

    const std::optional<TDateTime> encoded = EncodeDateTimeParts(c.expected);
    ASSERT_TRUE(encoded.has_value());
    // Compares fields and not doubles, because several inputs are not the exact number of their
    // fields: 0.99999999999 decodes to midnight of the next day, which encodes as 1.0.
    EXPECT_EQ(DecodeDateTimeParts(*encoded), c.expected);
}

// The whole part of the value counts days from 30 December 1899, and the size of the fraction is
// the time of day even for negative values: -1.25 is day -1 at 06:00, not 18:00 on day -2. Times
// round to the nearest millisecond, with ties to even. 0x1p-11 of a day is 42187.5 ms and goes up
// to 42188, while three times that is 126562.5 ms and goes down to 126562, or 2 min 6.562 s.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeValues,
    ::testing::Values(
        DecodeCase{"Zero", 0.0, {1899, 12, 30, 0, 0, 0, 0}},
        DecodeCase{"One", 1.0, {1899, 12, 31, 0, 0, 0, 0}},
        DecodeCase{"Two", 2.0, {1900, 1, 1, 0, 0, 0, 0}},
        DecodeCase{"NoLeapDay1900", 61.0, {1900, 3, 1, 0, 0, 0, 0}},
        DecodeCase{"LeapDay2000", 36585.0, {2000, 2, 29, 0, 0, 0, 0}},
        DecodeCase{"Afternoon", 45356.604166666664, {2024, 3, 5, 14, 30, 0, 0}},
        DecodeCase{"Milliseconds", 45356.0 + 3723456 * kMs, {2024, 3, 5, 1, 2, 3, 456}},
        DecodeCase{"RoundsIntoNextDay", 0.99999999999, {1899, 12, 31, 0, 0, 0, 0}},
        DecodeCase{"TieToEvenUp", 0x1p-11, {1899, 12, 30, 0, 0, 42, 188}},
        DecodeCase{"TieToEvenDown", 3 * 0x1p-11, {1899, 12, 30, 0, 2, 6, 562}},
        DecodeCase{"MinusOne", -1.0, {1899, 12, 29, 0, 0, 0, 0}},
        DecodeCase{"NegativeWithTime", -1.25, {1899, 12, 29, 6, 0, 0, 0}},
        DecodeCase{"NegativeFractionOnly", -0.25, {1899, 12, 30, 6, 0, 0, 0}},
        DecodeCase{"FirstDay", -693593.0, {1, 1, 1, 0, 0, 0, 0}},
        DecodeCase{"FirstDayNoon", -693593.5, {1, 1, 1, 12, 0, 0, 0}},
        DecodeCase{"LastMillisecond", 2958465.0 + 86399999 * kMs, {9999, 12, 31, 23, 59, 59, 999}}),
    CaseName());

TEST(DateTime, ValidityFollowsRoundedCalendarDay) {
    // The valid days run from -693593 (1 January of year 1) to 2958465 (31 December 9999). The
    // fraction is rounded before the limit is applied, so a value just inside a limit can still be
    // invalid. Values like 1e300 fit no integer type, and converting them to one is undefined in
    // C++, so the range has to be tested on the double.
    struct {
        double value;
        bool valid;
    } const cases[] = {
        {0.0, true},
        {std::numeric_limits<double>::denorm_min(), true},
        {-693593.0, true},
        {-693593.5, true},
        {2958465.5, true},
        {2958465.0 + 86399999 * kMs, true},
        {kNaN, false},
        {kInf, false},
        {-kInf, false},
        {1e300, false},
        {-1e300, false},
        {std::numeric_limits<double>::max(), false},
        {-693594.0, false},
        {std::nextafter(-693594.0, 0.0), false},  // rounds to day -693594
        {2958466.0, false},
        {std::nextafter(2958466.0, 0.0), false},  // rounds to 1 January 10000
    };
    for (const auto& c : cases) {
        // The check and the decoder must agree, or a value reported as valid would have no fields.
        EXPECT_EQ(IsValidDateTime(c.value), c.valid) << c.value;
        EXPECT_EQ(DecodeDateTimeParts(c.value).has_value(), c.valid) << c.value;
    }
}

TEST(DateTime, EncodeRefusesFieldsOutOfRange) {
    // Each entry has a single field out of range. 1900 had no 29 February, as a century is a leap
    // year only when 400 divides it, and 60 seconds are refused, so leap seconds cannot be
    // encoded.
    const TDateTimeParts bad[] = {
        {0, 1, 1, 0, 0, 0, 0},         {10000, 1, 1, 0, 0, 0, 0},    {2024, 0, 1, 0, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 0},     {2024, 1, 0, 0, 0, 0, 0},     {2024, 4, 31, 0, 0, 0, 0},
        {1900, 2, 29, 0, 0, 0, 0},     {2023, 2, 29, 0, 0, 0, 0},    {2024, 1, 1, 24, 0, 0, 0},
        {2024, 1, 1, -1, 0, 0, 0},     {2024, 1, 1, 0, 60, 0, 0},    {2024, 1, 1, 0, 0, 60, 0},
        {2024, 1, 1, 0, 0, 0, 1000},   {2024, 1, 1, 0, 0, 0, -1},
    };
    for (const TDateTimeParts& p : bad) {
        EXPECT_FALSE(EncodeDateTimeParts(p).has_value())
            << p.Year << '-' << p.Month << '-' << p.Day << ' ' << p.Hour << ':' << p.Minute << ':'
            << p.Second << '.' << p.Millisecond;
    }
    // On a day before day 0 the time is taken away from the day number: -1 - 0.25 = -1.25.
    EXPECT_EQ(EncodeDateTimeParts({1899, 12, 29, 6, 0, 0, 0}), -1.25);
    // Both -0.25 and 0.25 decode to this time on day 0; encoding gives the positive one.
    EXPECT_EQ(EncodeDateTimeParts({1899, 12, 30, 6, 0, 0, 0}), 0.25);
    EXPECT_EQ(EncodeDateTimeParts({2024, 2, 29, 0, 0, 0, 0}), 45351.0);
}

// ---- Date-time text -----------------------------------------------------------

TEST(DateTimeToText, ClassicLocale) {
    // The classic locale writes two-digit years, so 1899 and 9999 both end in 99. Milliseconds are
    // dropped from the text and not rounded: 23:59:59.999 stays 23:59:59. Whether a time is shown
    // is decided on the rounded milliseconds, so one millisecond past midnight still shows
    // 00:00:00.
    struct {
        TDateTime value;
        std::u16string expected;
    } const cases[] = {
        {45356.604166666664, u"03/05/24 14:30:00"},
        {45356.0, u"03/05/24"},                   // midnight: no time
        {0.0, u"12/30/99"},
        {-1.25, u"12/29/99 06:00:00"},
        {45356.0 + kMs, u"03/05/24 00:00:00"},    // one millisecond is not midnight
        {0.99999999999, u"12/31/99"},             // rounds to the next midnight
        {-693593.0, u"01/01/01"},
        {2958465.0 + 86399999 * kMs, u"12/31/99 23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToText(c.value, std::locale::classic()), c.expected) << c.value;
    }
}

TEST(DateTimeToText, UsesThePassedLocalesFacet) {
    // The facet prints the raw tm fields, with years from 1900 and months from 0, so 124-2-5 is 5
    // March 2024. The weekday and day of the year must be filled in too, because a locale's date
    // format may use them.
    const std::locale loc = WithFacet(new FieldsTimePut);
    // 5 March 2024 is a Tuesday, day 64 of a leap year.
    EXPECT_EQ(DateTimeToText(45356.604166666664, loc),
              u"[x 124-2-5 w2 y64 14:30:0] [X 124-2-5 w2 y64 14:30:0]");
    // Year 1 is tm_year -1899. At midnight the facet is asked for the date alone, so no X part
    // appears.
    EXPECT_EQ(DateTimeToText(-693593.0, loc), u"[x -1899-0-1 w1 y0 0:0:0]");
    EXPECT_EQ(DateTimeToText(2958465.0, loc), u"[x 8099-11-31 w5 y364 0:0:0]");
}

TEST(DateTimeToText, DefaultIsTheGlobalLocale) {
    // These bytes can come from this facet only, so the text proves that the global locale was
    // used when none is passed.
    const GlobalLocaleScope scope(WithFacet(new BytesTimePut("D", "T")));
    EXPECT_EQ(DateTimeToText(45356.5), u"D T");
    EXPECT_EQ(DateTimeToText(45356.0), u"D");
}

TEST(EnvironmentLocale, IsTheOneTheEnvironmentNamesOrTheClassicOne) {
    const char* const saved = std::getenv("LC_ALL");
    // setenv may overwrite or move the string that getenv returned, so the value is copied before
    // the loop. The pointer itself serves later only to tell an unset variable from an empty one.
    const std::string kept = saved != nullptr ? saved : "";
    const struct {
        const char* setting;
        const char* name;
    } cases[] = {
        {"C.UTF-8", "C.UTF-8"}, // built into the C library
        {"C", "C"},
        {"xx_NOWHERE.UTF-8", "C"}, // unknown to the system
        {"not a locale name", "C"},
    };
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.setting, 1);
        // The std::locale constructor throws on a name it does not know; EnvironmentLocale must
        // give the classic locale instead.
        EXPECT_EQ(EnvironmentLocale().name(), c.name) << c.setting;
    }
    // Other tests in the same process read this environment, so a variable that was unset is
    // removed and not left empty.
    if (saved != nullptr)
        ::setenv("LC_ALL", kept.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

// Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so the last case
// tells these two readings apart.
TEST(DateTimeToText, DecodesLocaleBytes) {
    // UTF-8, as the usual locales give.
    EXPECT_EQ(DateTimeToText(45356.5, WithFacet(new BytesTimePut("5. M\xC3\xA4rz 2024", "12 Uhr"))),
              u"5. M\u00E4rz 2024 12 Uhr");
    // Not UTF-8: read as the 8-bit code page rather than failing.
    EXPECT_EQ(DateTimeToText(45356.5, WithFacet(new BytesTimePut("\xE9t\xE9", "\x80"))),
              u"\u00E9t\u00E9 \u20AC");
}

TEST(DateTimeToText, InvalidValuesShowTheNumber) {
    // A value with no calendar day is shown as a number, with enough digits to tell the last case
    // from 2958466. The sign of a NaN is not shown.
    struct {
        double value;
        std::u16string expected;
    } const cases[] = {
        {kNaN, u"NaN"},
        {-kNaN, u"NaN"},
        {kInf, u"Infinity"},
        {-kInf, u"-Infinity"},
        {1e300, u"1e+300"},
        {-693594.0, u"-693594"},
        {2958466.0, u"2958466"},
        {std::nextafter(2958466.0, 0.0), u"2958465.9999999995"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToText(c.value, std::locale::classic()), c.expected) << c.value;
    }
}

// ---- Float text "0.000" -------------------------------------------------------

TEST(FloatToText000, RoundsToThreeDecimals) {
    // Rounding works on the exact value of the double, not on its decimal spelling. 0.0625 is
    // exactly 62.5 thousandths and goes to the even 62, and 0.1875 is 187.5 and goes to 188.
    // Multiplying by 1000 first could turn a near tie such as 1.0005 into an exact one and change
    // the result.
    struct {
        double value;
        std::u16string expected;
    } const cases[] = {
        {0.0, u"0.000"},
        {2.0 / 3600.0, u"0.001"},
        {0.0005, u"0.001"},      // the double is slightly above the tie
        {0.0004999, u"0.000"},
        {0.0015, u"0.002"},
        {0.0625, u"0.062"},      // an exact tie goes to even
        {0.1875, u"0.188"},      // an exact tie goes to even
        {1.0005, u"1.000"},      // the double is slightly below the tie
        {0.9995, u"1.000"},      // the double is slightly above the tie
        {0.99951, u"1.000"},
        {1234567.891, u"1234567.891"},
        {1e20, u"100000000000000000000.000"},
        {-1.5, u"-1.500"},
        {-0.0004, u"0.000"},     // no minus sign on a zero result
        {-0.0, u"0.000"},
        {kNaN, u"NaN"},
        {kInf, u"Infinity"},
        {-kInf, u"-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToText000(c.value, std::locale::classic()), c.expected) << c.value;
    }
}

TEST(FloatToText000, LargestDouble) {
    const std::u16string text = FloatToText000(std::numeric_limits<double>::max(), std::locale::classic());
    // The largest double, about 1.798e308, has 309 digits before the point; the point and three
    // decimals add 4. A small fixed buffer would not hold this text.
    ASSERT_EQ(text.size(), 309u + 4u);
    EXPECT_EQ(text.substr(0, 5), u"17976");
    EXPECT_EQ(text.substr(309), u".000");
}

TEST(FloatToText000, LocaleDecimalSeparatorWithoutGrouping) {
    // CommaPunct also asks for dots between groups of three, so 1234567,891 shows that only its
    // decimal point is used.
    const std::locale comma = WithFacet(new CommaPunct);
    EXPECT_EQ(FloatToText000(2.0 / 3600.0, comma), u"0,001");
    EXPECT_EQ(FloatToText000(1234567.891, comma), u"1234567,891");
    EXPECT_EQ(FloatToText000(-2.5, comma), u"-2,500");
    EXPECT_EQ(FloatToText000(kInf, comma), u"Infinity");

    // Without a locale argument the global one applies, so it has to be replaced for this check.
    const GlobalLocaleScope scope(comma);
    EXPECT_EQ(FloatToText000(0.25), u"0,250");
}

TEST(FloatToText000, NonAsciiSeparatorFallsBackToPoint) {
    EXPECT_EQ(FloatToText000(0.25, WithFacet(new NonAsciiPunct)), u"0.250");
}

// Dates from the date's fields, times from the time's, as locales make them.
class PartsTimePut : public std::time_put<char> {
protected:
    // Weekday and day of the year are part of the date text, so a cache that kept a stale field
    // would show. The time ends in a two-byte UTF-8 character, so a length counted in characters
    // would cut it short.
    iter_type do_put(iter_type out, std::ios_base&, char, const std::tm* t, char format, char) const override {
        char buffer[64];
        const int n = format == 'x'
                          ? std::snprintf(buffer, sizeof buffer, "%d/%d/%d w%d y%d", t->tm_mday, t->tm_mon + 1,
                                          t->tm_year + 1900, t->tm_wday, t->tm_yday)
                          : std::snprintf(buffer, sizeof buffer, "%d.%02d.%02d \xC3\xA9", t->tm_hour, t->tm_min,
                                          t->tm_sec);
        return std::copy(buffer, buffer + n, out);
    }
};

// The cache of many texts gives what DateTimeToText gives, value by value,
// also when days and seconds of the day repeat in any order.
TEST(DateTimeTextCache, GivesDateTimeToTextsTexts) {
    const std::locale locales[] = {std::locale::classic(), WithFacet(new PartsTimePut)};
    // Day 45000 comes back with several times, and noon on it comes back after other days, so kept
    // parts are both reused and replaced. 0.0004 s past midnight rounds to midnight and must show
    // no time, though 45000.0 is a different double. The infinite, NaN and 1e300 entries have no
    // day to look up and must not disturb the ones after them.
    const double values[] = {45000.5, 45000.0, 45001.0, 45000.5 + 1.0 / 86400, 45000.25, 45000.5,
                             45001.75, 2.0, -1.5, 45000.0 + 0.0004 / 86400, 1e300, kxtest::kNaN,
                             kxtest::kInf, 45000.999999, 45000.5 + 0.5 / 86400000};
    for (const std::locale& loc : locales) {
        // The texts depend on the locale, so each locale gets its own cache.
        TDateTimeTextCache cache(loc);
        // The second round meets a cache that the first has already filled.
        for (int round = 0; round < 2; ++round)
            for (const double v : values)
                EXPECT_EQ(Utf8ToUtf16(cache.Utf8(v)), DateTimeToText(v, loc)) << v;
    }
}

}  // namespace

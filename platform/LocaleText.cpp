/*
 * Makes display texts of numbers and date-times. Numbers go through std::to_chars, which ignores
 * the locale; dates and times go through the locale's time_put facet, and its bytes are then
 * converted to UTF-16. TDateTimeTextCache follows the same path as DateTimeToText but keeps the
 * finished date and time parts, so its results must stay equal to that function's.
 */
#include "platform/LocaleText.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/TextConv.h"

namespace {

// The locale's text comes as multibyte bytes: UTF-8 in the usual locales.
// Bytes that are not well-formed UTF-8 (a locale with an 8-bit code page) are
// read as Windows-1252 rather than failing a display text.
std::u16string LocaleBytesToUtf16(std::string_view bytes) {
    std::u16string out;
    if (TryAppendUtf8AsUtf16(out, bytes)) {
        return out;
    }
    // Starts again from the bytes, so whatever the failed attempt left in out is not used.
    return AnsiToUtf16(bytes);
}

// Fixed texts for the values that have no decimal form.
const char* NonFiniteText(double value) noexcept {
    // NaN has to be tested first: it compares false with 0 and would otherwise come out as
    // "Infinity".
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-Infinity" : "Infinity";
}

// Shortest text that reads back as the same double.
std::u16string ShortestNumberText(double value) {
    if (!std::isfinite(value)) {
        return AsciiToUtf16(NonFiniteText(value));
    }
    char buffer[64];
    const std::to_chars_result res = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToUtf16(std::string_view(buffer, static_cast<std::size_t>(res.ptr - buffer)));
}

// Fills the broken-down time by hand, without mktime, so the weekday and day of the year that a
// locale's format may ask for are computed here. 1 January 2024 gives tm_year 124, tm_mon 0,
// tm_wday 1 (Monday) and tm_yday 0. The parts must name a real date, as those from
// DecodeDateTimeParts do.
std::tm ToTm(const TDateTimeParts& parts) {
    using namespace std::chrono;
    const year_month_day ymd{year{parts.Year}, month{static_cast<unsigned>(parts.Month)},
                             day{static_cast<unsigned>(parts.Day)}};
    const sys_days date{ymd};
    const year_month_day firstOfYear{ymd.year(), January, day{1}};

    std::tm tm{};
    tm.tm_year = parts.Year - 1900;
    tm.tm_mon = parts.Month - 1;
    tm.tm_mday = parts.Day;
    tm.tm_hour = parts.Hour;
    tm.tm_min = parts.Minute;
    tm.tm_sec = parts.Second;
    tm.tm_wday = static_cast<int>(weekday{date}.c_encoding());
    tm.tm_yday = static_cast<int>((date - sys_days{firstOfYear}).count());
    tm.tm_isdst = 0;
    return tm;
}

// Takes the facet from the stream's own locale, so the stream must be imbued before the call.
void PutTime(std::ostringstream& os, const std::tm& tm, char format) {
    const auto& facet = std::use_facet<std::time_put<char>>(os.getloc());
    facet.put(std::ostreambuf_iterator<char>(os), os, ' ', &tm, format);
}

}  // namespace

std::locale EnvironmentLocale() {
    try {
        // The empty name asks for the environment's locale; the constructor throws runtime_error
        // when the system does not know it.
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

std::u16string IntToText(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters.
    char buffer[24];
    const std::to_chars_result res = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToUtf16(std::string_view(buffer, static_cast<std::size_t>(res.ptr - buffer)));
}

std::u16string DateTimeToText(TDateTime value, const std::locale& loc) {
    const std::optional<TDateTimeParts> parts = DecodeDateTimeParts(value);
    if (!parts) {
        return ShortestNumberText(value);
    }
    const std::tm tm = ToTm(*parts);
    std::ostringstream os;
    os.imbue(loc);
    PutTime(os, tm, 'x');
    // A time of 00:00:00.500 still gets its time part, although the broken-down time carries no
    // milliseconds.
    if (parts->Hour != 0 || parts->Minute != 0 || parts->Second != 0 ||
        parts->Millisecond != 0) {
        os << ' ';
        PutTime(os, tm, 'X');
    }
    return LocaleBytesToUtf16(os.str());
}

TDateTimeTextCache::TDateTimeTextCache(const std::locale& loc) : mLoc(loc), mTimes(86400) {
    mStream.imbue(mLoc);
}

const std::string& TDateTimeTextCache::Utf8(TDateTime value) {
    const std::optional<TDateTimeParts> parts = DecodeDateTimeParts(value);
    if (!parts) {
        mText = Utf16ToUtf8(ShortestNumberText(value));
        return mText;
    }
    // The parts are made as DateTimeToText makes them: %x of the day, then
    // %X of the time, each from the same broken-down time.
    auto format = [&](char which) {
        // str() empties the text and clear() resets the state flags; the imbued locale survives
        // both.
        mStream.str(std::string());
        mStream.clear();
        PutTime(mStream, ToTm(*parts), which);
        return Utf16ToUtf8(LocaleBytesToUtf16(mStream.str()));
    };
    // A unique key, not a count of days: months stay below 13 and days below 32, so no two dates
    // share one. 15 March 2024 gives (2024 * 13 + 3) * 32 + 15 = 842095.
    const std::int64_t day = (static_cast<std::int64_t>(parts->Year) * 13 + parts->Month) * 32 + parts->Day;
    auto found = mDates.find(day);
    if (found == mDates.end()) {
        // Bounds the memory used for dates. The map is emptied before the new entry goes in, so
        // found stays valid.
        if (mDates.size() >= 100000)
            mDates.clear();
        found = mDates.emplace(day, format('x')).first;
    }
    // A copy, because the time is appended to mText and the cached date must stay as it is.
    mText = found->second;
    if (parts->Hour != 0 || parts->Minute != 0 || parts->Second != 0 || parts->Millisecond != 0) {
        // The index runs from 0 to 86399 (23:59:59), which fits the 86400 slots made by the
        // constructor. Times that differ only in milliseconds share a slot.
        std::string& time = mTimes[static_cast<std::size_t>((parts->Hour * 60 + parts->Minute) * 60 + parts->Second)];
        if (time.empty())
            time = format('X');
        mText += ' ';
        mText += time;
    }
    return mText;
}

std::u16string FloatToText000(double value, const std::locale& loc) {
    if (!std::isfinite(value)) {
        return AsciiToUtf16(NonFiniteText(value));
    }
    // The largest double has 309 digits before the point.
    char buffer[400];
    const std::to_chars_result res = std::to_chars(buffer, buffer + sizeof buffer, value,
                                                   std::chars_format::fixed, 3);
    std::string_view text(buffer, static_cast<std::size_t>(res.ptr - buffer));
    // -0.0004 is rounded to "-0.000", which has no character outside "-0.", and loses its sign;
    // "-0.001" keeps it because of the 1.
    if (text.substr(0, 1) == "-" && text.find_first_not_of("-0.") == std::string_view::npos) {
        text.remove_prefix(1);
    }

    char separator = std::use_facet<std::numpunct<char>>(loc).decimal_point();
    if (static_cast<unsigned char>(separator) >= 0x80 || separator == '\0') {
        separator = '.';
    }
    std::u16string out;
    out.reserve(text.size());
    for (const char c : text) {
        out.push_back(c == '.' ? static_cast<char16_t>(separator) : static_cast<char16_t>(c));
    }
    return out;
}

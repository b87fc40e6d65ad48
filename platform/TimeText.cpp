/*
 * Writes a stamp as fixed-width text, each digit at its own offset, so neither locale nor printf
 * plays a part. QueryTimeText wraps FormatQueryTime with a stack buffer of exactly the needed
 * length.
 */
#include "platform/TimeText.h"

namespace {

// v must be 0 to 99; a larger value would give a first character that is no digit.
void Put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

} // namespace

bool FormatQueryTime(double stamp, char* out) {
    const std::optional<TDateTimeParts> p = DecodeDateTimeParts(stamp);
    if (!p)
        return false;
    const int y = p->Year;
    out[0] = static_cast<char>('0' + y / 1000);
    out[1] = static_cast<char>('0' + y / 100 % 10);
    out[2] = static_cast<char>('0' + y / 10 % 10);
    out[3] = static_cast<char>('0' + y % 10);
    out[4] = '-';
    Put2(out + 5, p->Month);
    out[7] = '-';
    Put2(out + 8, p->Day);
    out[10] = ' ';
    Put2(out + 11, p->Hour);
    out[13] = ':';
    Put2(out + 14, p->Minute);
    out[16] = ':';
    Put2(out + 17, p->Second);
    out[19] = '.';
    out[20] = static_cast<char>('0' + p->Millisecond / 100);
    // The remainder keeps its leading zero: 7 ms becomes '0' and then "07".
    Put2(out + 21, p->Millisecond % 100);
    return true;
}

std::optional<std::string> QueryTimeText(TDateTime stamp) {
    char buffer[kQueryTimeLength];
    if (!FormatQueryTime(stamp, buffer))
        return std::nullopt;
    // The length is passed because the buffer has no terminator.
    return std::string(buffer, kQueryTimeLength);
}

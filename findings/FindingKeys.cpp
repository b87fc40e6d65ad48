#include "findings/FindingKeys.h"

#include <arpa/inet.h>

#include <cstring>

TNetworkKey NetworkKeyOf(std::string_view address) {
    // Parsed as network() parses it: inet_pton as IPv4, else as IPv6, an
    // IPv4-mapped address taken as its IPv4 part.
    TNetworkKey key;
    if (address.empty() || address.size() > 45)
        return key;
    char text[46];
    std::memcpy(text, address.data(), address.size());
    text[address.size()] = '\0';
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1) {
        key.Family = 4;
        key.Bits = std::uint64_t{bytes[0]} << 16 | std::uint64_t{bytes[1]} << 8 | bytes[2];
        return key;
    }
    if (inet_pton(AF_INET6, text, bytes) != 1)
        return key;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        key.Family = 4;
        key.Bits = std::uint64_t{bytes[12]} << 16 | std::uint64_t{bytes[13]} << 8 | bytes[14];
        return key;
    }
    key.Family = 6;
    for (int i = 0; i < 8; ++i)
        key.Bits = key.Bits << 8 | bytes[i];
    return key;
}

std::optional<std::int64_t> MinuteKeyOf(TDateTime stamp) {
    // The time text's day and time of day: the stamp rounded to whole
    // milliseconds, the day truncated toward zero, the time of day the
    // remainder's absolute value.
    const std::optional<std::int64_t> ms = DaysToRoundedMilliseconds(stamp);
    if (!ms)
        return std::nullopt;
    const std::int64_t day = *ms / kMillisecondsPerDay;
    if (day < kFirstValidDay || day > kLastValidDay)
        return std::nullopt;
    std::int64_t rest = *ms % kMillisecondsPerDay;
    if (rest < 0)
        rest = -rest;
    return day * 1440 + rest / 60'000;
}

#include "findings/FindingKeys.h"

#include "platform/IpAddress.h"

TNetworkKey NetworkKeyOf(std::string_view address) {
    // Parsed as network() parses it: an IPv4-mapped address taken as its
    // IPv4 part.
    TNetworkKey key;
    const TIpAddress parsed = ParseIpAddress(address, TMappedIPv4::AsIPv4);
    const auto& bytes = parsed.Bytes;
    key.Family = parsed.Family;
    if (parsed.Family == 4)
        key.Bits = std::uint64_t{bytes[0]} << 16 | std::uint64_t{bytes[1]} << 8 | bytes[2];
    else if (parsed.Family == 6)
        for (int i = 0; i < 8; ++i)
            key.Bits = key.Bits << 8 | bytes[static_cast<std::size_t>(i)];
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

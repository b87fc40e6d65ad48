// Keys the findings pass compares instead of texts: the network of an
// address as a number and the minute of a stamp as a number, each equal
// exactly when the texts the query layer gives (network(), the first 16
// characters of a time) are equal.
#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The /24 of an IPv4 address (an IPv4-mapped IPv6 one included) or the /64
// of an IPv6 one; Family 0 where network() gives NULL.
struct TNetworkKey {
    std::uint64_t Bits = 0; // the network's leading bytes, big-endian
    int Family = 0;         // 4, 6 or 0

    bool Known() const { return Family != 0; }
    friend bool operator==(const TNetworkKey&, const TNetworkKey&) = default;
    friend bool operator<(const TNetworkKey& a, const TNetworkKey& b) {
        return a.Family != b.Family ? a.Family < b.Family : a.Bits < b.Bits;
    }
};

TNetworkKey NetworkKeyOf(std::string_view address);

// The minute of a stamp as the whole minutes since 30 December 1899 (the
// day as the time text reads it); nothing where the time text is NULL.
std::optional<std::int64_t> MinuteKeyOf(TDateTime stamp);

// The one parser of a remote address's text: network(), ip_family(), the
// findings' network keys and Explore's address order all read addresses
// through it.
//
// Contract:
// - A text is an IPv4 address when inet_pton reads it so (dotted quad),
//   else an IPv6 address when inet_pton reads it so; else it is none.
// - An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is read as its IPv4
//   address with TMappedIPv4::AsIPv4 (what SQL's network() and ip_family()
//   give, and the findings follow), as the IPv6 address it is written as
//   with TMappedIPv4::AsIPv6 (Explore's order: among the IPv6 addresses).
// - Bytes holds the address in network order: 4 bytes for IPv4, 16 for
//   IPv6, zeros after them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct TIpAddress {
    int Family = 0; // 4, 6, or 0: not an address
    std::array<std::uint8_t, 16> Bytes{};
};

enum class TMappedIPv4 { AsIPv4, AsIPv6 };

TIpAddress ParseIpAddress(std::string_view text, TMappedIPv4 mapped);

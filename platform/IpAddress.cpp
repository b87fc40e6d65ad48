/*
 * Turns an address text into its family and network-order bytes by trying inet_pton as IPv4 first,
 * then as IPv6. Family is set only after a successful parse, so the early returns leave it at 0.
 */
#include "platform/IpAddress.h"

#include <arpa/inet.h>

#include <cstring>

TIpAddress ParseIpAddress(std::string_view text, TMappedIPv4 mapped) {
    TIpAddress address;
    // inet_pton wants a terminated text; the longest it reads (IPv6 with an
    // embedded IPv4 part) has 45 characters.
    if (text.empty() || text.size() > 45)
        return address;
    char terminated[46];
    std::memcpy(terminated, text.data(), text.size());
    terminated[text.size()] = '\0';
    if (inet_pton(AF_INET, terminated, address.Bytes.data()) == 1) {
        address.Family = 4;
        return address;
    }
    if (inet_pton(AF_INET6, terminated, address.Bytes.data()) != 1)
        return address;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (mapped == TMappedIPv4::AsIPv4 && std::memcmp(address.Bytes.data(), kMapped, sizeof kMapped) == 0) {
        std::memmove(address.Bytes.data(), address.Bytes.data() + 12, 4);
        std::memset(address.Bytes.data() + 4, 0, 12);
        address.Family = 4;
        return address;
    }
    address.Family = 6;
    return address;
}

// IPv6 and endpoint texts: the one parser and the one writer of addresses of
// both families that the command line reads and writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrand {

using Ipv6Bytes = std::array<unsigned char, 16>;

// Any RFC 4291 text form of an IPv6 address ("::", "2001:db8::1", all eight
// groups, a dotted IPv4 tail "::ffff:1.2.3.4"), hex digits of either case, no
// zone, no brackets, no surrounding space; nullopt for anything else.
std::optional<Ipv6Bytes> ParseIpv6(std::string_view text);

// The RFC 5952 text: lower case, no leading zeros, the longest run of two or
// more zero groups (the first of equal runs) as "::"; an IPv4-mapped address
// (::ffff:0:0/96, only that block) as its dotted IPv4 form.
std::string FormatIpv6(const Ipv6Bytes& address);

// The IPv4 address that an IPv4-mapped IPv6 address carries.
std::optional<std::uint32_t> MappedIpv4(const Ipv6Bytes& address);

// "a.b.c.d:port" for IPv4 (the address's first four bytes), "[v6]:port" for
// IPv6, and the dotted form for a mapped IPv6 address.
std::string FormatEndpointText(bool ipv6, const Ipv6Bytes& address, std::uint16_t port);

}  // namespace ostrand

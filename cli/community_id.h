// The Community ID (version 1) of a flow, the identifier that Zeek, Suricata
// and the Elastic Common Schema (network.community_id) share, so that one
// connection recorded by several tools can be joined on one text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrand::cli {

// "1:" and the base64 of the SHA-1 over the seed, both addresses (4 or 16
// bytes each, network order, the same length), the IANA protocol number, a
// zero byte and both ports, the endpoint with the smaller address (then port)
// first, so that both directions of a flow get the same identifier. Empty for
// addresses of unequal or other lengths.
std::string CommunityId(std::string_view sourceAddress, std::uint16_t sourcePort,
                        std::string_view destinationAddress, std::uint16_t destinationPort,
                        int protocol, std::uint16_t seed = 0);

}  // namespace ostrand::cli

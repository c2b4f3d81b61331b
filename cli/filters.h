// The filters of `ostrand-cli list`: parsed once from the command line, then
// asked row by row. Each kind is an OR of its values; kinds combine with AND.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/snapshot.h"
#include "ipdb/ip_text.h"
#include "platform/sockets.h"

namespace ostrand::cli {

// The words a state may be given by, indexed as TcpStateNames: index 0 stands
// for any state outside 1..12.
extern const char* const kStateWords[13];
// `--state any`: every TCP state, and the UDP sockets, which have none.
constexpr int kAnyState = 13;

// The filters as typed (UTF-8), each list in the order given.
struct FilterArguments {
  std::vector<std::string> processes = {};
  std::vector<std::string> pids = {};
  std::vector<std::string> states = {};
  std::vector<std::string> ports = {};
  std::vector<std::string> remotes = {};
  std::vector<std::string> locations = {};
};

// An address block of either family. An IPv4 block is kept as the block of
// its IPv4-mapped addresses (::ffff:a.b.c.d, 96 bits more), so that one
// comparison serves both families and an IPv4 block also finds the IPv4
// ends that an IPv6 socket carries.
struct AddressPrefix {
  Ipv6Bytes address = {};  // the bits past `length` are zero
  int length = 0;          // 0 to 128
  bool Contains(const Ipv6Bytes& other) const;
};

struct ListFilter {
  std::vector<std::string> processes;  // wildcard patterns, UTF-8
  std::vector<std::int32_t> pids;
  std::vector<int> states;  // indexes into TcpStateNames, or kAnyState
  std::vector<std::int32_t> ports;
  std::vector<AddressPrefix> remotes;
  std::vector<std::string> locations;  // UTF-8 substrings

  bool NeedsName() const { return !processes.empty(); }
  bool NeedsLocation() const { return !locations.empty(); }
};

// "a.b.c.d[/0..32]" or an IPv6 address, bare or in brackets, "[/0..128]".
std::optional<AddressPrefix> ParsePrefix(std::string_view text);

// False, with a one-line message that names the valid forms, for an unknown
// state, a bad address or prefix, or a PID or port that is not a number.
bool ParseListFilter(const FilterArguments& given, ListFilter& filter, std::string& error);

// The tests that need neither a process name nor a location: PID, state,
// port (local or remote) and remote address, on the endpoint texts of either
// family. A UDP socket has no state: only `--state any` lets it through a
// state filter. Asked first, so a narrow filter spares the lookups.
bool MatchesRecord(const ListFilter& filter, const ConnectionRecord& record,
                   SocketProtocol protocol = SocketProtocol::kTcp);
bool MatchesProcessName(const ListFilter& filter, std::string_view nameUtf8);
bool MatchesLocation(const ListFilter& filter, std::string_view locationUtf8);

// `*` any run of characters, `?` one character (a UTF-8 sequence), ASCII
// letters in either case; every other character stands for itself.
bool MatchesWildcard(std::string_view pattern, std::string_view text);

// The address and port of an endpoint text "a.b.c.d:port" or "[v6]:port";
// EndpointAddress reads IPv4 ones only, EndpointAddressBytes either family,
// an IPv4 address as its IPv4-mapped form.
std::optional<std::uint32_t> EndpointAddress(std::string_view endpoint);
std::optional<Ipv6Bytes> EndpointAddressBytes(std::string_view endpoint);
std::optional<std::int32_t> EndpointPort(std::string_view endpoint);

// ::ffff:a.b.c.d for the IPv4 address a.b.c.d.
Ipv6Bytes MappedAddress(std::uint32_t ipv4);

}  // namespace ostrand::cli

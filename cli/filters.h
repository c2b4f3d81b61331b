// The filters of `ostrand-cli list`: parsed once from the command line, then
// asked row by row. Each kind is an OR of its values; kinds combine with AND.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/snapshot.h"

namespace ostrand::cli {

// The words a state may be given by, indexed as TcpStateNames: index 0 stands
// for any state outside 1..12.
extern const char* const kStateWords[13];

// The filters as typed (UTF-8), each list in the order given.
struct FilterArguments {
  std::vector<std::string> processes = {};
  std::vector<std::string> pids = {};
  std::vector<std::string> states = {};
  std::vector<std::string> ports = {};
  std::vector<std::string> remotes = {};
  std::vector<std::string> locations = {};
};

struct AddressPrefix {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
};

struct ListFilter {
  std::vector<std::string> processes;  // wildcard patterns, UTF-8
  std::vector<std::int32_t> pids;
  std::vector<int> states;  // indexes into TcpStateNames
  std::vector<std::int32_t> ports;
  std::vector<AddressPrefix> remotes;
  std::vector<std::string> locations;  // UTF-8 substrings

  bool NeedsName() const { return !processes.empty(); }
  bool NeedsLocation() const { return !locations.empty(); }
};

// False, with a one-line message that names the valid forms, for an unknown
// state, a bad address or prefix, or a PID or port that is not a number.
bool ParseListFilter(const FilterArguments& given, ListFilter& filter, std::string& error);

// The tests that need neither a process name nor a location: PID, state,
// port (local or remote) and remote address. Asked first, so a narrow filter
// spares the lookups.
bool MatchesRecord(const ListFilter& filter, const ConnectionRecord& record);
bool MatchesProcessName(const ListFilter& filter, std::string_view nameUtf8);
bool MatchesLocation(const ListFilter& filter, std::string_view locationUtf8);

// `*` any run of characters, `?` one character (a UTF-8 sequence), ASCII
// letters in either case; every other character stands for itself.
bool MatchesWildcard(std::string_view pattern, std::string_view text);

// The address and port of an endpoint text "a.b.c.d:port".
std::optional<std::uint32_t> EndpointAddress(std::string_view endpoint);
std::optional<std::int32_t> EndpointPort(std::string_view endpoint);

}  // namespace ostrand::cli

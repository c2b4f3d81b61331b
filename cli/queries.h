// What `ostrand-cli where` makes of each text it is given: an address to look
// up, a host name for the resolver, or neither. Unlike the window's lookup,
// which converts whatever the host's table holds, `where` reads texts from
// users and files and takes an address only when it is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ipdb/ip_text.h"
#include "platform/host.h"

namespace ostrand::cli {

// A text that is an address: a.b.c.d as ParseDottedQuad takes it (leading
// zeros read as decimal), optionally followed by ":PORT" of one to five
// digits worth 0..65535. `text` is the address without its port.
struct GivenAddress {
  std::string_view text;
  std::uint32_t number = 0;
};
std::optional<GivenAddress> ParseGivenAddress(std::string_view text);

// A text that is an IPv6 address: any text form ParseIpv6 takes, "[ADDRESS]"
// or "[ADDRESS]:PORT" (the port as for IPv4), and in either a zone index
// ("%eth0", "%25eth0" as in a URL) that is ignored.
std::optional<Ipv6Bytes> ParseGivenIpv6(std::string_view text);

enum class QueryKind {
  kEmpty,                // nothing given: answered empty, silently
  kAddress,              // `address` is looked up (an IPv4-mapped IPv6 address too)
  kIpv6Address,          // `ipv6` is looked up
  kNotAnAddress,         // digits, dots and colons only, but no address
  kNotAnIpv6Address,     // meant as IPv6 (brackets, or two colons before any dot), but none
  kNoSuchName,           // no name the resolver knows, or no possible name
  kResolverUnavailable,  // the resolver could not answer about the name
};

// The note on standard error for a kind that gets one, else nullptr.
const char* QueryNote(QueryKind kind);

// A given text as a note names it: visible, and never more than its first
// few dozen bytes, whatever the length of the line.
std::string NoteText(std::string_view given);

// Reads the texts of one run. Each distinct name goes to the resolver once
// (ResolveHostNameWithStatus), whatever it answered; the answers of the most
// recently used names are kept, a bounded number of them.
class Queries {
 public:
  struct Answer {
    QueryKind kind = QueryKind::kEmpty;
    GivenAddress address;  // for kAddress; its text valid until the next Read
    Ipv6Bytes ipv6{};      // for kIpv6Address
  };
  Answer Read(std::string_view text);

  static constexpr std::size_t kNamesKept = 4096;

 private:
  struct Resolved {
    ResolvedName name;
    std::optional<std::uint32_t> number;  // of the address found
  };
  using Entry = std::pair<std::string, Resolved>;
  const Resolved& Resolve(std::string_view name);
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> names_;
  std::string mapped_;  // the dotted text of the last IPv4-mapped address read
};

}  // namespace ostrand::cli

/*
 * Turns the list command's filter arguments into a ListFilter and tests connection rows against
 * it. Each kind of filter passes when it is empty or when any one of its values matches.
 * ParseListFilter checks PIDs, ports, states and address prefixes once. After that, MatchesRecord
 * tests the fields that need no lookup, and MatchesProcessName and MatchesLocation are asked
 * separately with UTF-8 texts. Addresses of both families are compared as 16-byte IPv6 values,
 * IPv4 ones in their mapped form, so one prefix test serves both.
 */
#include "cli/filters.h"

#include <charconv>
#include <cstring>

#include "ipdb/numbers.h"
#include "platform/text.h"

namespace ostrand::cli {

// The order must follow TcpStateNames, because ParseState returns the index it matches. Index 0
// makes "unknown" a state that can be given.
const char* const kStateWords[13] = {
    "unknown",    "closed",     "listen",  "syn-sent", "syn-received", "established", "fin-wait-1",
    "fin-wait-2", "close-wait", "closing", "last-ack", "time-wait",    "delete-tcb",
};

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return true;
}

// A whole decimal number of digits only, within [low, high].
std::optional<std::int64_t> ParseNumber(std::string_view text, std::int64_t low,
                                        std::int64_t high) {
  // At most 18 digits cannot overflow int64, whose largest value has 19 digits; the range check
  // comes after the number is built.
  if (text.empty() || text.size() > 18)
    return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high)
    return std::nullopt;
  return value;
}

std::optional<int> ParseState(const std::string& given) {
  // "any" is tested first and gives kAnyState (13), which lies past the end of the table.
  if (EqualIgnoringAsciiCase(given, "any"))
    return kAnyState;
  for (int i = 0; i < 13; ++i) {
    // A state matches either as its English word in any ASCII case or as the exact UTF-8 text of
    // the list's own name.
    if (EqualIgnoringAsciiCase(given, kStateWords[i]) || given == GbkToUtf8(TcpStateNames[i]))
      return i;
  }
  return std::nullopt;
}

std::string StateForms() {
  std::string forms;
  // The list starts at 1, so "unknown" is accepted but not offered.
  for (int i = 1; i < 13; ++i)
    forms += std::string(i > 1 ? ", " : "") + kStateWords[i];
  forms += "; or the state as the list writes it (";
  for (int i = 1; i < 13; ++i)
    forms += (i > 1 ? ", " : "") + GbkToUtf8(TcpStateNames[i]);
  return forms + "); or any (every state, and UDP sockets, which have none)";
}

// The length of the UTF-8 sequence that starts with this byte (1 for a byte
// that starts none, so that every byte is consumed).
std::size_t SequenceLength(unsigned char lead) {
  // For example, 0xE4 gives 3. A continuation byte, 0xC0, 0xC1 or 0xF5 and above give 1.
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  if (lead >= 0xE0)
    return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2)
    return 2;
  return 1;
}

}  // namespace

std::optional<AddressPrefix> ParsePrefix(std::string_view text) {
  // With no slash, substr takes the whole text as the address.
  const std::size_t slash = text.find('/');
  std::string_view address = text.substr(0, slash);
  AddressPrefix prefix;
  int longest = 128;
  if (const auto ipv4 = ParseDottedQuad(address)) {
    prefix.address = MappedAddress(*ipv4);
    longest = 32;
  } else {
    // An address as an endpoint writes it, in brackets, is taken too.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    const auto ipv6 = ParseIpv6(address);
    if (!ipv6)
      return std::nullopt;
    prefix.address = *ipv6;
  }
  // Without a slash the prefix covers the full address: 32 bits for IPv4, 128 for IPv6.
  std::optional<std::int64_t> length = longest;
  if (slash != std::string_view::npos)
    length = ParseNumber(text.substr(slash + 1), 0, longest);
  if (!length)
    return std::nullopt;
  // An IPv4 length is moved past the 96 mapped bits, so /8 becomes /104.
  prefix.length = static_cast<int>(*length) + (longest == 32 ? 96 : 0);
  for (int bit = prefix.length; bit < 128; ++bit)
    prefix.address[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
  return prefix;
}

std::optional<std::uint32_t> EndpointAddress(std::string_view endpoint) {
  // With no colon, find returns npos and the whole text is read as the address.
  return ParseDottedQuad(endpoint.substr(0, endpoint.find(':')));
}

Ipv6Bytes MappedAddress(std::uint32_t ipv4) {
  Ipv6Bytes bytes{};
  bytes[10] = bytes[11] = 0xFF;
  for (int i = 0; i < 4; ++i)
    bytes[12 + i] = static_cast<unsigned char>(ipv4 >> (24 - 8 * i));
  return bytes;
}

std::optional<Ipv6Bytes> EndpointAddressBytes(std::string_view endpoint) {
  if (endpoint.starts_with('[')) {
    const std::size_t close = endpoint.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    // Only the text between the brackets is parsed; whatever follows the closing bracket is
    // ignored.
    return ParseIpv6(endpoint.substr(1, close - 1));
  }
  if (const auto ipv4 = EndpointAddress(endpoint))
    return MappedAddress(*ipv4);
  return std::nullopt;
}

bool AddressPrefix::Contains(const Ipv6Bytes& other) const {
  const int whole = length / 8;
  for (int i = 0; i < whole; ++i) {
    if (other[i] != address[i])
      return false;
  }
  if (length % 8 == 0)
    return true;
  // The mask keeps the top length % 8 bits of the partial byte. For length 20: whole is 2, and
  // 0xFF00 >> 4 is 0x0FF0, which narrows to 0xF0. A length of 128 returns above, before index 16
  // is read.
  const auto mask = static_cast<unsigned char>(0xFF00u >> (length % 8));
  return (other[whole] & mask) == address[whole];
}

std::optional<std::int32_t> EndpointPort(std::string_view endpoint) {
  // The last colon: an IPv6 address has its own.
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::int32_t port = 0;
  const char* first = endpoint.data() + colon + 1;
  const char* last = endpoint.data() + endpoint.size();
  const auto [end, problem] = std::from_chars(first, last, port);
  // A text such as "*" after the colon, or a port with trailing characters, gives no port.
  if (problem != std::errc() || end != last)
    return std::nullopt;
  return port;
}

bool ParseListFilter(const FilterArguments& given, ListFilter& filter, std::string& error) {
  // Resetting the filter first keeps nothing from an earlier call.
  filter = ListFilter{};
  filter.processes = given.processes;
  filter.locations = given.locations;
  for (const std::string& pid : given.pids) {
    const auto value = ParseNumber(pid, 0, INT32_MAX);
    if (!value) {
      error = "--pid \"" + pid + "\": a process identifier is a whole number from 0 to 2147483647";
      return false;
    }
    filter.pids.push_back(static_cast<std::int32_t>(*value));
  }
  for (const std::string& port : given.ports) {
    const auto value = ParseNumber(port, 0, 65535);
    if (!value) {
      error = "--port \"" + port + "\": a port is a whole number from 0 to 65535";
      return false;
    }
    filter.ports.push_back(static_cast<std::int32_t>(*value));
  }
  for (const std::string& state : given.states) {
    const auto index = ParseState(state);
    if (!index) {
      error = "--state \"" + state + "\": a state is one of " + StateForms();
      return false;
    }
    filter.states.push_back(*index);
  }
  for (const std::string& remote : given.remotes) {
    const auto prefix = ParsePrefix(remote);
    if (!prefix) {
      error = "--remote \"" + remote +
              "\": an address is a.b.c.d (numbers 0 to 255) or an IPv6 address, optionally "
              "followed by /PREFIX (0 to 32, for IPv6 0 to 128), as 10.0.0.0/8 or 2001:db8::/32";
      return false;
    }
    filter.remotes.push_back(*prefix);
  }
  return true;
}

bool MatchesRecord(const ListFilter& filter, const ConnectionRecord& record,
                   SocketProtocol protocol) {
  // An empty list passes every row, which is what lets each unused kind of filter drop out of the
  // AND.
  auto any = [](const auto& values, auto&& test) {
    if (values.empty())
      return true;
    for (const auto& value : values) {
      if (test(value))
        return true;
    }
    return false;
  };
  if (!any(filter.pids, [&](std::int32_t pid) { return pid == record.pid; }))
    return false;
  const bool udp = protocol == SocketProtocol::kUdp;
  // States outside 1..12 count as 0, so they match only "unknown" or "any".
  const int stateIndex = record.state >= 1 && record.state <= 12 ? record.state : 0;
  if (!any(filter.states,
           [&](int state) { return state == kAnyState || (!udp && state == stateIndex); }))
    return false;
  if (!filter.ports.empty()) {
    const auto local = EndpointPort(record.localEndpoint);
    const auto remote = EndpointPort(record.remoteEndpoint);
    // When an endpoint has no readable port, the optional compares unequal to every port.
    if (!any(filter.ports, [&](std::int32_t port) { return port == local || port == remote; }))
      return false;
  }
  if (!filter.remotes.empty()) {
    const auto address = EndpointAddressBytes(record.remoteEndpoint);
    // A remote endpoint whose address cannot be read fails any remote filter.
    if (!address ||
        !any(filter.remotes, [&](const AddressPrefix& p) { return p.Contains(*address); }))
      return false;
  }
  return true;
}

bool MatchesProcessName(const ListFilter& filter, std::string_view nameUtf8) {
  if (filter.processes.empty())
    return true;
  for (const std::string& pattern : filter.processes) {
    if (MatchesWildcard(pattern, nameUtf8))
      return true;
  }
  return false;
}

bool MatchesLocation(const ListFilter& filter, std::string_view locationUtf8) {
  if (filter.locations.empty())
    return true;
  for (const std::string& part : filter.locations) {
    // A plain byte substring test, so it is case-sensitive.
    if (locationUtf8.find(part) != std::string_view::npos)
      return true;
  }
  return false;
}

bool MatchesWildcard(std::string_view pattern, std::string_view text) {
  // Greedy with one point of return: the last `*` seen and where in the text
  // it is tried next. Linear in practice, never exponential.
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    const std::size_t textLength = SequenceLength(static_cast<unsigned char>(text[t]));
    // The star is recorded as the point of return, starting with the star matching nothing.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
      continue;
    }
    if (p < pattern.size()) {
      const std::size_t patternLength = SequenceLength(static_cast<unsigned char>(pattern[p]));
      // `?` consumes one whole UTF-8 sequence of the text, not one byte.
      if (pattern[p] == '?') {
        ++p;
        t += textLength;
        continue;
      }
      // Single bytes compare with ASCII case folded; longer sequences must be equal byte for byte.
      if (patternLength == 1 && textLength == 1 && LowerAscii(pattern[p]) == LowerAscii(text[t])) {
        ++p;
        ++t;
        continue;
      }
      if (patternLength == textLength &&
          pattern.substr(p, patternLength) == text.substr(t, textLength)) {
        p += patternLength;
        t += textLength;
        continue;
      }
    }
    // On a mismatch, matching resumes just after the last star, which now swallows one more
    // sequence. For "a*c" against "abbc", the star grows from "" to "b" to "bb".
    if (starP == std::string_view::npos)
      return false;
    p = starP + 1;
    starT += SequenceLength(static_cast<unsigned char>(text[starT]));
    t = starT;
  }
  // Stars left at the end of the pattern match the empty rest.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace ostrand::cli

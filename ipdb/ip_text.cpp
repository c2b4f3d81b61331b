#include "ipdb/ip_text.h"

#include "ipdb/numbers.h"
#include "platform/visible_text.h"

// Written by hand rather than over inet_pton/inet_ntop: glibc and Windows
// differ in corner cases, and the annotate finder must know exactly what a
// parse takes.

namespace ostrand {

namespace {

constexpr int kGroups = 8;
using Groups = std::array<unsigned, kGroups>;

Groups ToGroups(const Ipv6Bytes& address) {
  Groups groups{};
  for (std::size_t i = 0; i < groups.size(); ++i)
    groups[i] = (unsigned{address[2 * i]} << 8) | address[2 * i + 1];
  return groups;
}

}  // namespace

std::optional<Ipv6Bytes> ParseIpv6(std::string_view text) {
  Groups groups{};
  int count = 0;
  int gap = -1;  // the group count where "::" stands, if it does
  std::size_t at = 0;
  if (text.substr(0, 2) == "::") {
    gap = 0;
    at = 2;
  }
  while (at < text.size()) {
    const std::size_t from = at;
    unsigned value = 0;
    int digit = 0;
    while (at < text.size() && at - from < 4 && (digit = HexValue(text[at])) >= 0) {
      value = value * 16 + static_cast<unsigned>(digit);
      ++at;
    }
    if (at == from)
      return std::nullopt;  // an empty group, ":::" or a stray character
    if (at < text.size() && text[at] == '.') {
      // The dotted IPv4 tail: the last 32 bits and the end of the text.
      const std::optional<std::uint32_t> ipv4 = ParseDottedQuad(text.substr(from));
      if (!ipv4 || count > kGroups - 2)
        return std::nullopt;
      groups[count++] = *ipv4 >> 16;
      groups[count++] = *ipv4 & 0xFFFF;
      break;
    }
    groups[count++] = value;
    if (at == text.size())
      break;
    if (text[at] != ':' || count == kGroups || at + 1 == text.size())
      return std::nullopt;
    ++at;
    if (text[at] == ':') {
      if (gap >= 0)
        return std::nullopt;
      gap = count;
      ++at;
      if (at == text.size())
        break;
    }
  }
  // "::" stands for at least one group; without it all eight are written.
  if (gap < 0 ? count != kGroups : count >= kGroups)
    return std::nullopt;
  Ipv6Bytes bytes{};
  const int zeros = kGroups - count;
  for (int i = 0; i < count; ++i) {
    const auto place = static_cast<std::size_t>(gap >= 0 && i >= gap ? i + zeros : i);
    bytes[2 * place] = static_cast<unsigned char>(groups[i] >> 8);
    bytes[2 * place + 1] = static_cast<unsigned char>(groups[i] & 0xFF);
  }
  return bytes;
}

std::optional<std::uint32_t> MappedIpv4(const Ipv6Bytes& address) {
  for (int i = 0; i < 10; ++i) {
    if (address[i] != 0)
      return std::nullopt;
  }
  if (address[10] != 0xFF || address[11] != 0xFF)
    return std::nullopt;
  return (std::uint32_t{address[12]} << 24) | (std::uint32_t{address[13]} << 16) |
         (std::uint32_t{address[14]} << 8) | address[15];
}

std::string FormatIpv6(const Ipv6Bytes& address) {
  if (const auto ipv4 = MappedIpv4(address))
    return DottedQuad(*ipv4);
  const Groups groups = ToGroups(address);
  // The first longest run of two or more zero groups.
  int runStart = -1;
  int runLength = 1;
  for (int i = 0; i < kGroups;) {
    int end = i;
    while (end < kGroups && groups[end] == 0)
      ++end;
    if (end - i > runLength) {
      runStart = i;
      runLength = end - i;
    }
    i = end > i ? end : i + 1;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < kGroups; ++i) {
    if (i == runStart) {
      text += "::";
      i += runLength - 1;
      continue;
    }
    if (i > 0 && i != runStart + runLength)
      text += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (groups[i] >> shift) & 0xF;
      if (leading && nibble == 0 && shift > 0)
        continue;
      leading = false;
      text += kDigits[nibble];
    }
  }
  return text;
}

std::string FormatEndpointText(bool ipv6, const Ipv6Bytes& address, std::uint16_t port) {
  std::string text;
  std::optional<std::uint32_t> ipv4;
  if (!ipv6)
    ipv4 = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | address[3];
  else
    ipv4 = MappedIpv4(address);
  if (ipv4) {
    AppendDottedQuad(text, *ipv4);
  } else {
    text += '[';
    text += FormatIpv6(address);
    text += ']';
  }
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace ostrand

/*
 * Classifies what a user typed as an address query. It may be an IPv4 address with an optional
 * port, an IPv6 address in or out of brackets with an optional zone and port, or a host name with
 * an optional port to resolve; anything else is refused with a note. Queries::Read tries these in
 * that order, so a text that parses as an address never reaches the resolver. The shape checks in
 * between keep texts that cannot be names from costing a lookup. Resolve keeps recent results in a
 * list indexed by a map and evicts the least recently used once kNamesKept are held.
 */
#include "cli/queries.h"

#include "cli/output.h"
#include "ipdb/lookup.h"
#include "ipdb/numbers.h"
#include "platform/host_names.h"

namespace ostrand::cli {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsPort(std::string_view text) {
  // A limit of five digits keeps the value small enough that the 65535 check is exact; an empty
  // port after a colon is refused.
  if (text.empty() || text.size() > 5)
    return false;
  unsigned value = 0;
  for (const char c : text) {
    if (!IsDigit(c))
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// A text of digits, dots and colons was meant as an address; no host name
// has only these.
bool IsNumericText(std::string_view text) {
  for (const char c : text) {
    if (!IsDigit(c) && c != '.' && c != ':')
      return false;
  }
  return true;
}

// Letters, digits, '-', '_' and '.', within a DNS name's length: anything
// else would only cost the resolver a query that cannot succeed.
bool IsNameText(std::string_view text) {
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !IsDigit(c) && c != '-' && c != '_' && c != '.')
      return false;
  }
  return CanBeHostName(text);
}

// A zone index after '%': what an interface name or number is made of.
bool IsZoneText(std::string_view text) {
  if (text.empty() || text.size() > 64)
    return false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !IsDigit(c) && c != '-' && c != '_' && c != '.')
      return false;
  }
  return true;
}

// Brackets, or two colons before any dot: a text meant as IPv6, which no
// host name (nor name:port) can be and which no IPv4 address starts like.
bool IsMeantAsIpv6(std::string_view text) {
  // The text must be nonempty, since front() is read; Read returns on an empty text before calling
  // this.
  if (text.front() == '[')
    return true;
  const std::size_t colon = text.find(':');
  // Example: a text with "::" before any dot is taken as IPv6. A name followed by ":80" has only
  // one colon, and an IPv4 address with a port has a dot before its colon, so neither is.
  return colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos &&
         text.substr(0, colon).find('.') == std::string_view::npos;
}

}  // namespace

std::optional<Ipv6Bytes> ParseGivenIpv6(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    // After the brackets only ':' and a valid port may follow; anything else after ']' refuses the
    // text.
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    const std::string_view after = text.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !IsPort(after.substr(1))))
      return std::nullopt;
    // The text inside the brackets, without any port, goes on to the zone and address checks.
    text = text.substr(1, close - 1);
  }
  // A zone after '%' is checked for its characters and then dropped, so the returned bytes carry
  // no zone.
  if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    if (!IsZoneText(text.substr(percent + 1)))
      return std::nullopt;
    text = text.substr(0, percent);
  }
  return ParseIpv6(text);
}

std::optional<GivenAddress> ParseGivenAddress(std::string_view text) {
  // Without a colon, substr(0, npos) takes the whole text as the address.
  const std::size_t colon = text.find(':');
  const std::string_view address = text.substr(0, colon);
  if (colon != std::string_view::npos && !IsPort(text.substr(colon + 1)))
    return std::nullopt;
  const std::optional<std::uint32_t> number = ParseDottedQuad(address);
  if (!number)
    return std::nullopt;
  return GivenAddress{address, *number};
}

const char* QueryNote(QueryKind kind) {
  switch (kind) {
    case QueryKind::kEmpty:
    case QueryKind::kAddress:
    case QueryKind::kIpv6Address:
      return nullptr;
    case QueryKind::kNotAnAddress:
      return "not an IPv4 address";
    case QueryKind::kNotAnIpv6Address:
      return "not an IPv6 address";
    case QueryKind::kNoSuchName:
      return LookupStatusText(LookupStatus::kNameNotResolved);
    case QueryKind::kResolverUnavailable:
      return "not resolved: the resolver is unavailable";
  }
  return nullptr;
}

std::string NoteText(std::string_view given) {
  constexpr std::size_t kShown = 64;
  if (given.size() <= kShown)
    return GivenText(given);
  // Cut before a UTF-8 sequence rather than inside it.
  std::size_t cut = kShown;
  // UTF-8 continuation bytes have 10 as their top bits. Stepping back over at most three of them
  // lands on a sequence's first byte, which is then cut off whole. Example: if byte 64 continues a
  // three-byte sequence that starts at byte 63, the cut moves to 63.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(given[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  return GivenText(given.substr(0, cut)) + "...";
}

Queries::Answer Queries::Read(std::string_view text) {
  if (text.empty())
    return {QueryKind::kEmpty, {}};
  if (const auto address = ParseGivenAddress(text))
    return {QueryKind::kAddress, *address};
  if (const auto ipv6 = ParseGivenIpv6(text)) {
    // Looked up as the IPv4 address it carries, as the command shows it.
    if (const auto ipv4 = MappedIpv4(*ipv6)) {
      // The text is kept in the member mapped_, overwritten by the next mapped query, so that it
      // outlives this call.
      mapped_ = DottedQuad(*ipv4);
      return {QueryKind::kAddress, {mapped_, *ipv4}};
    }
    return {QueryKind::kIpv6Address, {}, *ipv6};
  }
  if (IsMeantAsIpv6(text))
    return {QueryKind::kNotAnIpv6Address, {}};
  if (IsNumericText(text))
    return {QueryKind::kNotAnAddress, {}};
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  // A port that is not a valid one, or a name with characters no host name has, is refused without
  // asking the resolver.
  if ((colon != std::string_view::npos && !IsPort(text.substr(colon + 1))) || !IsNameText(name))
    return {QueryKind::kNoSuchName, {}};
  const Resolved& resolved = Resolve(name);
  switch (resolved.name.status) {
    case NameLookup::kFound:
      // A name found without a dotted-quad address gives no IPv4 number and is answered as no such
      // name.
      if (resolved.number)
        return {QueryKind::kAddress, {resolved.name.address, *resolved.number}};
      return {QueryKind::kNoSuchName, {}};
    case NameLookup::kNoSuchName:
      return {QueryKind::kNoSuchName, {}};
    case NameLookup::kUnavailable:
      return {QueryKind::kResolverUnavailable, {}};
  }
  return {QueryKind::kNoSuchName, {}};
}

const Queries::Resolved& Queries::Resolve(std::string_view name) {
  if (const auto found = names_.find(name); found != names_.end()) {
    // On a hit, splice moves the node to the front without copying, and the iterator stored in the
    // map stays valid.
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->second;
  }
  // Eviction comes before the insert, so at most kNamesKept names are ever held.
  if (recent_.size() >= kNamesKept) {
    names_.erase(recent_.back().first);
    recent_.pop_back();
  }
  std::string key(name);
  Resolved resolved{ResolveHostNameWithStatus(key), std::nullopt};
  resolved.number = ParseDottedQuad(resolved.name.address);
  recent_.emplace_front(std::move(key), std::move(resolved));
  // The map entry is made from the key as stored in the list node, placed first, and it points
  // back at that node.
  names_.emplace(recent_.front().first, recent_.begin());
  return recent_.front().second;
}

}  // namespace ostrand::cli

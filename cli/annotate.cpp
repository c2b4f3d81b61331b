#include "cli/annotate.h"

#include <cstring>

#include "ipdb/ip_text.h"

namespace ostrand::cli {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads one to three digits worth 0..255 at `at`, not followed by a fourth.
bool ReadNumber(std::string_view text, std::size_t& at) {
  int value = 0;
  std::size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) {
    if (++digits > 3)
      return false;
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  return digits > 0 && value <= 255;
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What an IPv6 address text is made of.
bool IsIpv6Char(char c) {
  return IsHexDigit(c) || c == ':' || c == '.';
}

// A letter or '_' next to a run of hex digits makes it part of a word.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The longest IPv6 text: six groups of four and a dotted IPv4 tail.
constexpr std::size_t kLongestIpv6 = 45;

// Moves `end` past a ":PORT" of one to five digits, not followed by a digit,
// that starts there.
void TakePort(std::string_view text, std::size_t& end) {
  const std::size_t at = end;
  if (at >= text.size() || text[at] != ':')
    return;
  std::size_t past = at + 1;
  while (past < text.size() && IsDigit(text[past]) && past - at <= 5)
    ++past;
  const std::size_t digits = past - at - 1;
  if (digits >= 1 && digits <= 5 && (past >= text.size() || !IsDigit(text[past])))
    end = past;
}

// The IPv6 address that is the run of address characters at `start`, where
// the run starts after a character that cannot be part of one. A dot or a
// single colon that ends the run ends a sentence or a field instead. "::"
// alone is taken for the separator it mostly is. Reads no further than a
// run that could be one: a long run costs no more than a short one.
std::optional<FoundAddress> Ipv6At(std::string_view text, std::size_t start) {
  std::size_t runEnd = start;
  while (runEnd < text.size() && IsIpv6Char(text[runEnd])) {
    if (++runEnd - start > kLongestIpv6 + 1)
      return std::nullopt;
  }
  std::size_t end = runEnd;
  if (text[end - 1] == '.' || (text[end - 1] == ':' && end - start > 1 && text[end - 2] != ':'))
    --end;
  if (runEnd < text.size() && IsWordChar(text[runEnd]))
    return std::nullopt;
  const std::string_view address = text.substr(start, end - start);
  if (address == "::" || !ParseIpv6(address))
    return std::nullopt;
  FoundAddress found{start, end, end};
  // In brackets the address takes them and a port after them.
  if (start > 0 && text[start - 1] == '[' && end < text.size() && text[end] == ']') {
    found.end = end + 1;
    TakePort(text, found.end);
  }
  return found;
}

// The address that starts exactly at `start`, if one does.
std::optional<FoundAddress> AddressAt(std::string_view text, std::size_t start) {
  std::size_t at = start;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.')
        return std::nullopt;
      ++at;
    }
    if (!ReadNumber(text, at))
      return std::nullopt;
  }
  if (at + 1 < text.size() && text[at] == '.' && IsDigit(text[at + 1]))
    return std::nullopt;
  FoundAddress found{start, at, at};
  TakePort(text, found.end);
  return found;
}

}  // namespace

std::optional<FoundAddress> FindAddress(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    // Jump to the next digit, hex letter or colon; most of a log is none.
    while (i < text.size() && (!IsIpv6Char(text[i]) || text[i] == '.'))
      ++i;
    if (i >= text.size())
      break;
    // A run of address characters that starts at a word's edge may be an
    // IPv6 address as a whole; one that `from` cuts is not whole.
    const char before = i > 0 ? text[i - 1] : ' ';
    if (!IsIpv6Char(before) && !IsWordChar(before)) {
      if (auto found = Ipv6At(text, i))
        return found;
    }
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    const bool afterDigit = i > 0 && IsDigit(text[i - 1]);
    const bool afterDottedDigit = i > 1 && text[i - 1] == '.' && IsDigit(text[i - 2]);
    if (!afterDigit && !afterDottedDigit) {
      if (auto found = AddressAt(text, i))
        return found;
    }
    // No address starts inside this run of digits either.
    while (i < text.size() && IsDigit(text[i]))
      ++i;
  }
  return std::nullopt;
}

}  // namespace ostrand::cli

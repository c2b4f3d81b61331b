#include "cli/annotate.h"

#include <cstring>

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
  if (at < text.size() && text[at] == ':') {
    std::size_t end = at + 1;
    while (end < text.size() && IsDigit(text[end]) && end - at <= 5)
      ++end;
    const std::size_t digits = end - at - 1;
    if (digits >= 1 && digits <= 5 && (end >= text.size() || !IsDigit(text[end])))
      found.end = end;
  }
  return found;
}

}  // namespace

std::optional<FoundAddress> FindAddress(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    // Jump to the next digit; most of a log is not.
    while (i < text.size() && !IsDigit(text[i]))
      ++i;
    if (i >= text.size())
      break;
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

// Finding IPv4 addresses in any text, for `ostrand-cli where --annotate`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrand::cli {

struct FoundAddress {
  std::size_t start = 0;       // the address's first digit
  std::size_t addressEnd = 0;  // just after its fourth number
  std::size_t end = 0;         // just after a ":PORT" that follows it, else addressEnd
};

// The first address that starts at or after `from`: four dot-separated
// decimal numbers 0..255 of one to three digits each, neither preceded by a
// digit or by a dot that follows a digit, nor followed by a digit or by a dot
// and a digit. A ":PORT" of one to five digits, not followed by a digit,
// belongs to it.
std::optional<FoundAddress> FindAddress(std::string_view text, std::size_t from);

// Appends text with " [LOCATION]" inserted after every address (and its port)
// for which `locate` gives a text that is not empty. Everything else passes
// through unchanged. Locate takes the address alone ("a.b.c.d").
template <typename Locate>
void AppendAnnotated(std::string& out, std::string_view text, Locate&& locate) {
  std::size_t copied = 0;
  for (auto found = FindAddress(text, 0); found; found = FindAddress(text, found->end)) {
    const auto& location = locate(text.substr(found->start, found->addressEnd - found->start));
    if (location.empty())
      continue;
    out.append(text.substr(copied, found->end - copied));
    out += " [";
    out += location;
    out += ']';
    copied = found->end;
  }
  out.append(text.substr(copied));
}

}  // namespace ostrand::cli

// Finding IPv4 and IPv6 addresses in any text, for `ostrand-cli where --annotate`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrand::cli {

struct FoundAddress {
  std::size_t start = 0;       // the address's first character
  std::size_t addressEnd = 0;  // just after its last
  std::size_t end = 0;         // just after a port or "]", "]:PORT" that follows, else addressEnd
};

// The first address that starts at or after `from`.
// IPv4: four dot-separated decimal numbers 0..255 of one to three digits
// each, neither preceded by a digit or by a dot that follows a digit, nor
// followed by a digit or by a dot and a digit. A ":PORT" of one to five
// digits, not followed by a digit, belongs to it.
// IPv6: a whole run of hex digits, colons and dots that ParseIpv6 takes (so
// it holds "::" or all eight groups), with no letter or '_' on either side,
// "::" alone excepted; a dot or a single colon that ends the run is left
// after it. In brackets the address takes the "]" and a ":PORT" after it.
// Times, MAC addresses and hex words are no such run; an IPv4-mapped address
// is one address, not also its IPv4 tail.
std::optional<FoundAddress> FindAddress(std::string_view text, std::size_t from);

// Appends text with " [LOCATION]" inserted after every address (and its port)
// for which `locate` gives a text that is not empty. Everything else passes
// through unchanged. Locate takes the address alone ("a.b.c.d", or the IPv6
// text as found, without brackets or port).
// Writes text from `copied` up to the end of a found address, then its
// location in brackets; `copied` moves past the address.
inline void AppendThroughLocation(std::string& out, std::string_view text, std::size_t& copied,
                                  std::size_t end, std::string_view location) {
  out.append(text.substr(copied, end - copied));
  out += " [";
  out += location;
  out += ']';
  copied = end;
}

template <typename Locate>
void AppendAnnotated(std::string& out, std::string_view text, Locate&& locate) {
  std::size_t copied = 0;
  for (auto found = FindAddress(text, 0); found; found = FindAddress(text, found->end)) {
    const auto& location = locate(text.substr(found->start, found->addressEnd - found->start));
    if (!location.empty())
      AppendThroughLocation(out, text, copied, found->end, location);
  }
  out.append(text.substr(copied));
}

// An address, its port and the bytes that decide them (a fourth digit, a
// dot and a digit after it, a sixth digit of the port; for IPv6 the end of
// its run, a letter after it, "]:" and a sixth digit of the port after the
// longest address of 45 bytes) lie within this many bytes from the
// address's first character.
inline constexpr std::size_t kAddressReach = 64;

// AppendAnnotated for a text that arrives in pieces, a line however long: the
// output is the same wherever the pieces are cut, and only the last few
// dozen bytes of a line wait for the next piece (a newline decides every
// address before it).
class AnnotatedStream {
 public:
  template <typename Locate>
  void Add(std::string& out, std::string_view piece, Locate&& locate) {
    held_.append(piece);
    std::size_t limit = held_.size() > kAddressReach ? held_.size() - kAddressReach : 0;
    const std::size_t newline = held_.rfind('\n');
    if (newline != std::string::npos && newline + 1 > limit)
      limit = newline + 1;
    if (limit > from_)
      Annotate(out, limit, locate);
  }
  // The end of the text: everything held is written.
  template <typename Locate>
  void Finish(std::string& out, Locate&& locate) {
    Annotate(out, held_.size(), locate);
    held_.clear();
    from_ = 0;
  }

 private:
  // Writes the held text up to `limit` or the end of an address that starts
  // before it, annotated; keeps the rest and the two bytes before it, which
  // tell whether a digit after them may start an address.
  template <typename Locate>
  void Annotate(std::string& out, std::size_t limit, Locate& locate) {
    const std::string_view text = held_;
    std::size_t copied = from_;
    std::size_t scanned = from_;
    for (auto found = FindAddress(text, from_); found && found->start < limit;
         found = FindAddress(text, found->end)) {
      scanned = found->end;
      const auto& location = locate(text.substr(found->start, found->addressEnd - found->start));
      if (!location.empty())
        AppendThroughLocation(out, text, copied, found->end, location);
    }
    const std::size_t cut = scanned > limit ? scanned : limit;
    out.append(text.substr(copied, cut - copied));
    from_ = cut < 2 ? cut : 2;
    held_.erase(0, cut - from_);
  }
  std::string held_;
  std::size_t from_ = 0;  // held_ before it was written already
};

}  // namespace ostrand::cli

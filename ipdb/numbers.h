// Conversions between dotted IPv4 texts, the database's little-endian byte
// groups and the numbers they stand for. IPv4 numbers live in signed 64-bit
// integers and always lie in 0..4294967295, so plain signed comparisons order
// addresses as unsigned 32-bit values; 0 also means "no conversion".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrand {

// One index record of a QQWry.dat: a 4-byte start address and a 3-byte
// offset of its location record.
inline constexpr std::int64_t kIndexRecordSize = 7;

using Bytes = std::span<const unsigned char>;

// The first four bytes as a little-endian two's-complement integer; missing
// high-order bytes count as zero. Inline: every level of a search reads one.
inline std::int32_t BytesToInteger(Bytes bytes) {
  std::uint32_t value = 0;
  const std::size_t n = bytes.size() < 4 ? bytes.size() : 4;
  for (std::size_t i = 0; i < n; ++i)
    value |= std::uint32_t{bytes[i]} << (8 * i);
  return static_cast<std::int32_t>(value);
}

// Upper-case hexadecimal of the value's 32 bits, without leading zeros
// (negative values as their two's complement, 0 as "0").
std::string UpperHex(std::int32_t value);

// Left-pads with "0" to eight bytes; longer texts come back unchanged.
std::string PadHex8(std::string_view text);

// Reads a hex text, last byte least significant; a byte that is no hex digit
// counts as 0 but keeps its place. ASCII letters are upper-cased first, except
// the second byte of a double-byte GBK character.
std::int64_t HexTextToNumber(std::string_view text);

// The first four bytes as an unsigned little-endian number: the value of
// HexTextToNumber(PadHex8(UpperHex(BytesToInteger(bytes)))), without the
// detour through text.
inline std::int64_t BytesToIpNumber(Bytes bytes) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(BytesToInteger(bytes)));
}

// The byte pairs 7-8, 5-6, 3-4, 1-2 of the text padded to eight bytes.
std::string ReverseHexPairs(std::string_view text);

// a.b.c.d to a*2^24 + b*2^16 + c*2^8 + d, each part by its low byte. A text
// that does not split into four parts is resolved as a host name first. Kept
// on purpose: docs/compatibility.md, "The lenient address conversion and its
// resolver".
std::int64_t Ipv4TextToNumber(std::string_view text);

// The same, with nullopt where Ipv4TextToNumber gives 0 for a name that did
// not resolve (so that a caller can tell it from 0.0.0.0).
std::optional<std::int64_t> TryIpv4TextToNumber(std::string_view text);

// a.b.c.d with four decimal numbers 0..255 of one to three digits (leading
// zeros allowed), nothing else; the first number most significant. Unlike
// Ipv4TextToNumber it refuses anything else, for texts a user or a file gives.
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text);

// a.b.c.d of an address, the first part most significant: appended without
// temporaries (a dump writes millions), or as a text of its own. Inline: the
// writer of test fixtures has them without the resolver that numbers.cpp needs.
inline void AppendDottedQuad(std::string& out, std::uint32_t ip) {
  char text[16];
  char* p = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (ip >> shift) & 255;
    if (part >= 100)
      *p++ = static_cast<char>('0' + part / 100);
    if (part >= 10)
      *p++ = static_cast<char>('0' + part / 10 % 10);
    *p++ = static_cast<char>('0' + part % 10);
    if (shift > 0)
      *p++ = '.';
  }
  out.append(text, static_cast<std::size_t>(p - text));
}

inline std::string DottedQuad(std::uint32_t ip) {
  std::string text;
  AppendDottedQuad(text, ip);
  return text;
}

}  // namespace ostrand

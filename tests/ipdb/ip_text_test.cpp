/*
 * Tests the text forms of addresses: ParseIpv6 turns text into sixteen bytes or refuses it,
 * FormatIpv6 writes bytes as text, FormatEndpointText adds a port, and MappedIpv4 picks out the
 * ::ffff:0:0/96 block. The helper G builds expected bytes from eight 16-bit groups, so each case
 * reads like the text it stands for. The parse and format tests each run a table of cases and
 * compare every result. A final test formats thousands of random addresses and checks that parsing
 * the text gives back the same bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "ipdb/ip_text.h"
#include "ipdb/numbers.h"

namespace ostrand {
namespace {

// Groups of 16 bits, first most significant, as the bytes they stand for.
Ipv6Bytes G(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, std::uint16_t e,
            std::uint16_t f, std::uint16_t g, std::uint16_t h) {
  // The array lets the loop walk the eight arguments in order, so group i fills bytes 2i and 2i+1.
  const std::uint16_t groups[] = {a, b, c, d, e, f, g, h};
  Ipv6Bytes bytes{};
  for (int i = 0; i < 8; ++i) {
    // The high byte comes first, so group 0x2001 becomes bytes 0x20 then 0x01, in the order the
    // text is read.
    bytes[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<unsigned char>(groups[i] & 0xFF);
  }
  return bytes;
}

// Each case pairs a text with the bytes it must parse to, or with nullopt where the parser must
// refuse it. The refused texts cover stray or doubled "::", wrong group counts, five-digit groups,
// signs and "0x", zone suffixes, brackets, surrounding whitespace, and dotted tails that are
// malformed or not at the end.
TEST(ParseIpv6, TextForms) {
  struct Case {
    const char* text;
    std::optional<Ipv6Bytes> expected;
  };
  const Case cases[] = {
      // RFC 4291 section 2.2's examples.
      {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789",
       G(0xABCD, 0xEF01, 0x2345, 0x6789, 0xABCD, 0xEF01, 0x2345, 0x6789)},
      {"2001:DB8:0:0:8:800:200C:417A", G(0x2001, 0xDB8, 0, 0, 8, 0x800, 0x200C, 0x417A)},
      {"2001:DB8::8:800:200C:417A", G(0x2001, 0xDB8, 0, 0, 8, 0x800, 0x200C, 0x417A)},
      {"FF01:0:0:0:0:0:0:101", G(0xFF01, 0, 0, 0, 0, 0, 0, 0x101)},
      {"FF01::101", G(0xFF01, 0, 0, 0, 0, 0, 0, 0x101)},
      {"0:0:0:0:0:0:0:1", G(0, 0, 0, 0, 0, 0, 0, 1)},
      {"::1", G(0, 0, 0, 0, 0, 0, 0, 1)},
      {"0:0:0:0:0:0:0:0", G(0, 0, 0, 0, 0, 0, 0, 0)},
      {"::", G(0, 0, 0, 0, 0, 0, 0, 0)},
      {"0:0:0:0:0:0:13.1.68.3", G(0, 0, 0, 0, 0, 0, 0x0D01, 0x4403)},
      {"0:0:0:0:0:FFFF:129.144.52.38", G(0, 0, 0, 0, 0, 0xFFFF, 0x8190, 0x3426)},
      {"::13.1.68.3", G(0, 0, 0, 0, 0, 0, 0x0D01, 0x4403)},
      {"::FFFF:129.144.52.38", G(0, 0, 0, 0, 0, 0xFFFF, 0x8190, 0x3426)},
      // "::" at either end and in the middle; case and leading zeros.
      {"1::", G(1, 0, 0, 0, 0, 0, 0, 0)},
      {"1:2:3:4:5:6:7::", G(1, 2, 3, 4, 5, 6, 7, 0)},
      {"::2:3:4:5:6:7:8", G(0, 2, 3, 4, 5, 6, 7, 8)},
      {"1:2:3::6:7:8", G(1, 2, 3, 0, 0, 6, 7, 8)},
      {"2001:db8::Ab:cD", G(0x2001, 0xDB8, 0, 0, 0, 0, 0xAB, 0xCD)},
      {"0001:0000:000a::00", G(1, 0, 0xA, 0, 0, 0, 0, 0)},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       G(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)},
      // Dotted tails in the last 32 bits.
      {"::ffff:1.2.3.4", G(0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304)},
      {"64:ff9b::192.0.2.1", G(0x64, 0xFF9B, 0, 0, 0, 0, 0xC000, 0x0201)},
      {"1:2:3:4:5:6:1.2.3.4", G(1, 2, 3, 4, 5, 6, 0x0102, 0x0304)},
      {"1:2:3:4:5::1.2.3.4", G(1, 2, 3, 4, 5, 0, 0x0102, 0x0304)},
      {"::255.255.255.255", G(0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF)},
      // Nothing else.
      {"", std::nullopt},
      {":", std::nullopt},
      {":::", std::nullopt},
      {"1:::2", std::nullopt},
      {"::1::", std::nullopt},
      {"a::b::c", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},      // seven groups, no "::"
      {"1:2:3:4:5:6:7:8:9", std::nullopt},  // nine
      {"1:2:3:4:5:6:7:8::", std::nullopt},  // "::" standing for no group
      {"::1:2:3:4:5:6:7:8", std::nullopt},
      {"1:2:3:4::5:6:7:8", std::nullopt},
      {"1:2", std::nullopt},
      {":1::", std::nullopt},  // an empty group not made by "::"
      {"1:", std::nullopt},
      {":1:2:3:4:5:6:7:8", std::nullopt},
      {"1:2:3:4:5:6:7:8:", std::nullopt},
      {"1::2:", std::nullopt},
      {"00001::", std::nullopt},  // five digits, even as leading zeros
      {"12345::", std::nullopt},
      {"g::1", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"fe80::1%25eth0", std::nullopt},
      {"[::1]", std::nullopt},
      {" ::1", std::nullopt},
      {"::1 ", std::nullopt},
      {"::1\n", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"::1.2.3.4.5", std::nullopt},
      {"::256.1.1.1", std::nullopt},
      {"::1.2.3.4:5", std::nullopt},  // the dotted part only at the end
      {"::1.2.3.4::", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"::a.2.3.4", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},  // 144 bits
      {"1:2:3:4:5:6::1.2.3.4", std::nullopt},   // "::" for no group
      {"1:2:3:4:5:1.2.3.4", std::nullopt},      // 112 bits, no "::"
      {"::ffff:1.2.3.4 ", std::nullopt},
      {"-1::", std::nullopt},
      {"+1::", std::nullopt},
      {"0x1::", std::nullopt},
  };
  // The text is printed in quotes, so a failing case with a leading or trailing space or newline
  // shows where the whitespace is.
  for (const auto& c : cases)
    EXPECT_EQ(ParseIpv6(c.text), c.expected) << '"' << c.text << '"';
  // A NUL inside the text is a character like any other.
  EXPECT_EQ(ParseIpv6(std::string_view("::1\0", 4)), std::nullopt);
}

// The expected texts follow one pattern: lower-case hex, no leading zeros, and the longest run of
// two or more zero groups written as "::". On a tie the first run wins: 2001:db8:0:0:1:0:0:1 gives
// "2001:db8::1:0:0:1". A lone zero group stays "0". Only the ::ffff:0:0/96 block is written as
// bare dotted IPv4.
TEST(FormatIpv6, Rfc5952Texts) {
  struct Case {
    Ipv6Bytes address;
    const char* expected;
  };
  const Case cases[] = {
      // RFC 5952 section 4's examples.
      {G(0x2001, 0xDB8, 0, 0, 0, 0, 0, 1), "2001:db8::1"},                // 4.1, 4.2.1
      {G(0x2001, 0xDB8, 0, 0, 0, 0, 2, 1), "2001:db8::2:1"},              // 4.2.1
      {G(0x2001, 0xDB8, 0, 1, 1, 1, 1, 1), "2001:db8:0:1:1:1:1:1"},       // 4.2.2
      {G(0x2001, 0xDB8, 0, 0, 1, 0, 0, 1), "2001:db8::1:0:0:1"},          // 4.2.3
      {G(0x2001, 0, 0, 1, 0, 0, 0, 1), "2001:0:0:1::1"},                  // 4.2.3
      {G(0x2001, 0xDB8, 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD, 0xEEEE, 0xAAAA),  // 4.3
       "2001:db8:aaaa:bbbb:cccc:dddd:eeee:aaaa"},
      {G(0x2001, 0xDB8, 0, 0, 0, 0, 0, 0x0001), "2001:db8::1"},  // 4.1: leading zeros go
      // The edges.
      {G(0, 0, 0, 0, 0, 0, 0, 0), "::"},
      {G(0, 0, 0, 0, 0, 0, 0, 1), "::1"},
      {G(1, 0, 0, 0, 0, 0, 0, 0), "1::"},
      {G(0, 0, 1, 0, 0, 0, 0, 0), "0:0:1::"},
      {G(0, 1, 0, 1, 0, 1, 0, 1), "0:1:0:1:0:1:0:1"},
      {G(1, 0, 0, 2, 0, 0, 0, 3), "1:0:0:2::3"},
      {G(0xFE80, 0, 0, 0, 0x200, 0x5EFF, 0xFE00, 0x5301), "fe80::200:5eff:fe00:5301"},
      {G(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {G(0xF, 0xF0, 0xF00, 0xF000, 0, 0xA, 0, 0), "f:f0:f00:f000:0:a::"},
      // Mapped addresses, and only those, as IPv4.
      {G(0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304), "1.2.3.4"},
      {G(0, 0, 0, 0, 0, 0xFFFF, 0, 0), "0.0.0.0"},
      {G(0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF), "255.255.255.255"},
      {G(0, 0, 0, 0, 0, 0, 0x0102, 0x0304), "::102:304"},                  // IPv4-compatible
      {G(0, 0, 0, 0, 0xFFFF, 0, 0x0102, 0x0304), "::ffff:0:102:304"},      // SIIT, not mapped
      {G(0, 0, 0, 0, 1, 0xFFFF, 0x0102, 0x0304), "::1:ffff:102:304"},      // not mapped
      {G(0x64, 0xFF9B, 0, 0, 0, 0, 0xC000, 0x0201), "64:ff9b::c000:201"},  // NAT64
      {G(0x2002, 0xC000, 0x0201, 0, 0, 0, 0, 1), "2002:c000:201::1"},      // 6to4
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatIpv6(c.address), c.expected);
}

// The first argument picks the family. With false, only bytes 0 to 3 are read, as IPv4. With true,
// the IPv6 text is written inside brackets before ":port", unless the address is mapped.
TEST(FormatEndpointText, BothFamiliesAndMapped) {
  Ipv6Bytes ipv4{};
  ipv4[0] = 192;
  ipv4[1] = 0;
  ipv4[2] = 2;
  ipv4[3] = 1;
  ipv4[15] = 9;  // bytes past the first four are no part of an IPv4 address
  EXPECT_EQ(FormatEndpointText(false, ipv4, 443), "192.0.2.1:443");
  EXPECT_EQ(FormatEndpointText(true, G(0x2001, 0xDB8, 0, 0, 0, 0, 0, 1), 65535),
            "[2001:db8::1]:65535");
  EXPECT_EQ(FormatEndpointText(true, G(0, 0, 0, 0, 0, 0, 0, 0), 0), "[::]:0");
  // A mapped address is written as plain IPv4 with no brackets, even with the IPv6 flag set.
  EXPECT_EQ(FormatEndpointText(true, G(0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 1), 80), "127.0.0.1:80");
}

// A result comes back only when bytes 0 to 9 are zero and bytes 10 and 11 are 0xFF. The last four
// bytes then form a big-endian number: 0xC000, 0x0201 gives 0xC0000201. Changing the prefix
// anywhere gives nullopt.
TEST(MappedIpv4, OnlyTheMappedBlock) {
  EXPECT_EQ(MappedIpv4(G(0, 0, 0, 0, 0, 0xFFFF, 0xC000, 0x0201)), 0xC0000201u);
  EXPECT_EQ(MappedIpv4(G(0, 0, 0, 0, 0, 0, 0xC000, 0x0201)), std::nullopt);
  EXPECT_EQ(MappedIpv4(G(0, 0, 0, 0, 0, 0xFFFE, 0xC000, 0x0201)), std::nullopt);
  EXPECT_EQ(MappedIpv4(G(0x100, 0, 0, 0, 0, 0xFFFF, 0xC000, 0x0201)), std::nullopt);
}

// Whatever the address, its text reads back as the same bytes; mapped
// addresses come back through their dotted form.
TEST(Ipv6Text, RoundTripOverRandomAddresses) {
  // The fixed seed makes a failing address come back on every run.
  std::mt19937 random(20261213);
  for (int i = 0; i < 20000; ++i) {
    Ipv6Bytes address{};
    // Mostly zero groups, so that runs of every length and place occur.
    for (int g = 0; g < 8; ++g) {
      // Kinds 0 and 1 (half of all groups) give zero, kind 2 gives a one-digit group, and kind 3
      // gives any 16-bit value.
      const auto kind = random() % 4;
      const auto value = kind < 2 ? 0u : kind == 2 ? random() % 16 : random() % 65536;
      address[2 * g] = static_cast<unsigned char>(value >> 8);
      address[2 * g + 1] = static_cast<unsigned char>(value & 0xFF);
    }
    // Random groups would almost never form the ::ffff prefix, so every tenth address is replaced
    // by a mapped one with four random trailing bytes.
    if (i % 10 == 0) {
      address = G(0, 0, 0, 0, 0, 0xFFFF, 0, 0);
      for (int b = 12; b < 16; ++b)
        address[b] = static_cast<unsigned char>(random());
    }
    const std::string text = FormatIpv6(address);
    // A mapped address formats as dotted IPv4 alone. It is checked as a dotted quad, and then with
    // "::ffff:" put back in front to recover all sixteen bytes.
    if (const auto ipv4 = MappedIpv4(address)) {
      EXPECT_EQ(ParseDottedQuad(text), ipv4) << text;
      EXPECT_EQ(ParseIpv6("::ffff:" + text), address) << text;
    } else {
      EXPECT_EQ(ParseIpv6(text), address) << text;
      // A ":::" would mean "::" placed beside another colon. The longest possible text is 39
      // characters: eight four-digit groups and seven colons.
      EXPECT_EQ(text.find(":::"), std::string::npos) << text;
      EXPECT_LE(text.size(), 39u);
    }
  }
}

}  // namespace
}  // namespace ostrand

// Reads the IPv4 part of an IPIP.net ipdb file into a table of ranges that
// BuildDatabase writes as a QQWry.dat.
//
// The file: a 4-byte big-endian length, that many bytes of JSON metadata,
// then a binary tree of 8-byte nodes (two big-endian child numbers) followed
// by the records (a 2-byte big-endian length, then UTF-8 field values joined
// by TAB). IPv4 lies under ::ffff:0:0/96.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipdb/progress.h"
#include "ipdb/qqwry_writer.h"

namespace ostrand {

struct IpdbTable {
  bool ok = false;
  std::string error;         // when not ok: what is wrong with the file, in English
  LocationTable table;       // GBK texts
  std::string language;      // the language whose fields were read
  std::size_t replaced = 0;  // characters that GBK lacks, written as "?"
  std::uint64_t leaves = 0;  // tree leaves that hold a record
  // True when reading stopped because the texts and ranges can no longer fit
  // below the 3-byte offsets of a QQWry.dat.
  bool tooLarge = false;
  // The joined texts (GBK) of the range holding 255.255.255.255, where the
  // data name their edition; read first, so that a file too large to build
  // still says which edition it is.
  std::string editionCountry;
  std::string editionArea;
};

// The IPv4 ranges in the language "CN", or else the one whose fields come
// first. The country text is country_name, region_name, city_name and
// district_name joined (an empty field is skipped, and one equal to the field
// written just before it is written once), the area text JoinAreaText of
// isp_domain and owner_domain. Adjacent ranges with the same texts are one range; ranges with
// both texts empty are left out. Every offset and length in the file is
// checked against its bounds, and a damaged tree ends the reading with an
// error, never a hang.
IpdbTable ReadIpdb(std::string_view file, const ProgressFn& progress = {});

// The area text of an ISP and an owner as the classic QQWry.dat writes it:
// "ISP/owner" when both are given and differ ("电信/DNS服务器"), otherwise the
// one given. UTF-8 or GBK alike: "/" is one byte in both.
std::string JoinAreaText(std::string_view isp, std::string_view owner);

// What the metadata of an ipdb file say about reading its tree and records,
// every number checked against the file's size.
struct IpdbLayout {
  const unsigned char* data = nullptr;  // the data section, inside the caller's bytes
  std::uint64_t dataSize = 0;
  std::uint32_t nodeCount = 0;        // 8 * nodeCount <= dataSize
  std::uint64_t ipVersion = 0;        // bit 1: IPv4, bit 2: IPv6; 0 when not given
  std::optional<std::int64_t> build;  // seconds since 1970, when given
  std::string language;               // the language whose fields are read
  std::uint64_t languageOffset = 0;
  std::uint64_t fieldCount = 0;
  // Positions in a language's field list, country parts then area parts.
  std::array<std::optional<std::uint64_t>, 4> countryFields;
  std::array<std::optional<std::uint64_t>, 2> areaFields;
};

// False, with what is wrong in `error`, for a file whose metadata do not
// describe a tree and records that fit in it.
bool ReadIpdbLayout(std::string_view file, IpdbLayout& layout, std::string& error);

// Child `bit` (0 or 1) of node `node`, which must be below the node count.
inline std::uint32_t IpdbChild(const IpdbLayout& layout, std::uint32_t node, int bit) {
  const unsigned char* p = layout.data + 8 * std::size_t{node} + 4 * static_cast<std::size_t>(bit);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Where in the data section the record of a leaf (a child above the node
// count) lies, unchecked.
std::uint64_t IpdbRecordOffset(const IpdbLayout& layout, std::uint32_t leaf);

// The texts `db build` makes of a record: the country text and the area text
// as ReadIpdb describes them (UTF-8). `values` is room the reading reuses.
struct IpdbRecordTexts {
  std::string country;
  std::string area;
  std::vector<std::string_view> values;
};

// False, with the reason in `error`, for a leaf whose record lies past the
// end of the data or holds too few fields.
bool ReadIpdbRecordTexts(const IpdbLayout& layout, std::uint32_t leaf, IpdbRecordTexts& texts,
                         std::string& error);

// A text of the ipdb (UTF-8) as a QQWry.dat stores it: GBK, with "?" for
// what GBK lacks and for bytes the QQWry.dat reader cannot give back (a 0x00
// or 0x1A, a first byte that reads as a redirect); `replaced` counts them.
std::string StoredIpdbText(std::string_view utf8, std::size_t& replaced);

}  // namespace ostrand

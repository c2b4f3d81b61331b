// Reads the IPv4 part of an IPIP.net ipdb file into a table of ranges that
// BuildDatabase writes as a QQWry.dat.
//
// The file: a 4-byte big-endian length, that many bytes of JSON metadata,
// then a binary tree of 8-byte nodes (two big-endian child numbers) followed
// by the records (a 2-byte big-endian length, then UTF-8 field values joined
// by TAB). IPv4 lies under ::ffff:0:0/96.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace ostrand

// Location databases held in memory for long runs of lookups: a QQWry.dat
// (IPv4) through its sorted index, and the tree of an ipdb file flattened
// into sorted ranges (IPv6). Both answer with the number of a GBK text, so
// that a caller can keep what it makes of each text (converted, escaped)
// once however many addresses share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipdb/db_file.h"
#include "ipdb/ip_text.h"
#include "ipdb/lookup.h"

namespace ostrand {

// The answer where no range holds an address: the empty text.
inline constexpr std::uint32_t kNoLocation = 0xFFFFFFFF;

// A QQWry.dat, opened once: read in place at first, and from a copy in
// memory with its sorted index once LoadQqwryCopy made one. The texts are
// read as the addresses meet them, each distinct text once.
struct QqwryInMemory {
  std::string path;
  DatabaseCopy copy;
  DbFile file;                       // the copy, or the file read in place
  std::optional<SortedIndex> index;  // where the copy allows one
  // Per index entry, apart from the index so that a lookup touches few
  // cache lines: its start, and its end address with its text's number
  // (kUnread until first met).
  struct Range {
    std::uint32_t last = 0;
    std::uint32_t text = 0;
  };
  std::vector<std::uint32_t> starts;
  std::vector<Range> ranges;
  // Without an index, the text of the location data at a position.
  std::unordered_map<std::int32_t, std::uint32_t> textAt;
  std::vector<std::string> texts;  // GBK, distinct
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::size_t textBytes = 0;
  // Rises whenever the texts read so far are forgotten (the copy replaced
  // the file, or a file of very many distinct texts passed the bound): a
  // text's number then names another text.
  std::uint64_t generation = 0;
  static constexpr std::uint32_t kUnread = 0xFFFFFFFE;
};

// Opens the file at path for reading in place; false, with the reason in
// `error`, when it cannot be opened.
bool OpenQqwryInMemory(const std::string& path, QqwryInMemory& db, std::string* error = nullptr);

// Reads what the reader can reach of the file into memory and makes its
// sorted index where the file allows one; false, the file still read in
// place, where no copy can be had.
bool LoadQqwryCopy(QqwryInMemory& db);

// The number of the location text (GBK, in db.texts) of an address, the
// first byte most significant; kNoLocation where no range holds it. The
// text is LookupLocationIn's for the address's dotted form.
std::uint32_t LocateIpv4(QqwryInMemory& db, std::uint32_t address);

// How much of each family an ipdb file locates.
struct IpdbCoverage {
  std::uint64_t ipv4Addresses = 0;  // IPv4 addresses (of 2^32) under a leaf with a record
  std::uint64_t ipv4Prefixes = 0;   // leaves with a record below the IPv4 root
  std::uint64_t ipv6Prefixes = 0;   // leaves with a record outside the IPv4 part
  std::uint64_t ipv6Ranges = 0;     // IPv6 ranges with a text, adjacent equal ones merged
};

// The IPv6 part of an ipdb file, read once: the tree flattened into ranges
// that rise by their start, each running to the next one's start, with the
// text that `db build` would write for them joined as the QQWry.dat reader
// joins a record's two texts, so that both families read alike. The IPv4
// part (below ::ffff:0:0/96) is left as one range without text: IPv4
// addresses are read from a QQWry.dat.
struct IpdbInMemory {
  std::vector<std::uint64_t> high;  // the first 8 bytes of each range's start
  std::vector<std::uint64_t> low;   // the last 8
  std::vector<std::uint32_t> textOf;
  // For each value of an address's first 16 bits, the number of ranges
  // whose start has smaller first 16 bits (65537 values).
  std::vector<std::uint32_t> below;
  std::vector<std::string> texts;     // GBK, distinct
  std::optional<std::int64_t> build;  // the metadata's build time, seconds since 1970
  IpdbCoverage coverage;              // ipv4 counts only when asked for
};

// The deepest a walk of the tree goes: an IPv6 address has 128 bits.
inline constexpr int kIpdbMaxDepth = 128;

// Reads `file` (an ipdb file's bytes) into `table`; false, with what is wrong
// in `error` (English), for a file that is not one or is damaged: every
// offset, node number and record length is checked, and a node met twice
// ends the walk. `countIpv4`: walk the IPv4 part too, for its coverage.
bool LoadIpdb(std::string_view file, IpdbInMemory& table, std::string& error,
              bool countIpv4 = false);

// The number of the location text (GBK, in table.texts) of an address, or
// kNoLocation.
std::uint32_t LocateIpv6(const IpdbInMemory& table, const Ipv6Bytes& address);

}  // namespace ostrand

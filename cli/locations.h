// The locations of both families for one command: IPv4 addresses from the
// QQWry.dat, IPv6 addresses from the ipdb (qqwry.ipdb beside it, or --db6),
// which is read into memory once, at the first IPv6 address met.
#pragma once

#include <optional>
#include <string>

#include "ipdb/db_file.h"
#include "ipdb/in_memory.h"
#include "ipdb/ip_text.h"

namespace ostrand::cli {

// The ipdb of a command, read when first needed.
struct Ipv6Database {
  std::string path;    // empty: none was found
  bool given = false;  // named with --db6: a failure to read it is the command's
  bool tried = false;
  std::optional<IpdbInMemory> table;  // when read
  std::string error;                  // when it could not be read: why (English)
};

// The table of the ipdb, read at the first call; nullptr when it cannot be
// had, said once on standard error (IPv6 locations are then left empty).
const IpdbInMemory* LoadIpv6Database(Ipv6Database& db);

// Reads the ipdb now; false, with the message on standard error, when a file
// given with --db6 cannot be read. For commands that check what they were
// given before they start.
bool CheckGivenIpv6Database(Ipv6Database& db);

// What `list` locates its rows with: IPv4 through positional reads of the
// open QQWry.dat (each lookup reads only the blocks it touches), IPv6 from
// the ipdb in memory.
struct FamilyLocations {
  DbFile* ipv4 = nullptr;  // none open: IPv4 locations are empty
  Ipv6Database ipv6;

  // The location (GBK) of an address: IPv4 when !ipv6 (the first four bytes,
  // the first most significant), IPv6 otherwise; an IPv4-mapped IPv6 address
  // is located as the IPv4 address it carries.
  std::string Locate(bool ipv6, const Ipv6Bytes& address);
};

}  // namespace ostrand::cli

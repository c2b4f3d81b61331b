/*
 * Reads the IPv6 location table on demand and locates addresses of either family. Read marks the
 * database tried before doing anything else, so however it ends, it runs at most once per
 * Ipv6Database and its message is given once. LoadIpv6Database and CheckGivenIpv6Database both go
 * through it.
 */
#include "cli/locations.h"

#include <iostream>

#include "cli/database.h"
#include "cli/output.h"
#include "ipdb/lookup.h"
#include "ipdb/numbers.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

bool Read(Ipv6Database& db) {
  db.tried = true;
  if (db.path.empty()) {
    db.error = std::string("found no ") + kIpdbName + " beside the location database";
    return false;
  }
  std::string content;
  std::string error;
  if (!ReadWholeFile(db.path, content, &error)) {
    db.error = "cannot read " + GivenText(db.path) + ": " + ForTerminal(error, false);
    return false;
  }
  IpdbInMemory table;
  if (!LoadIpdb(content, table, error)) {
    db.error = GivenText(db.path) + " is not a usable ipdb file: " + error;
    return false;
  }
  db.table = std::move(table);
  return true;
}

}  // namespace

const IpdbInMemory* LoadIpv6Database(Ipv6Database& db) {
  if (!db.tried && !Read(db))
    std::cerr << "ostrand-cli: " << db.error << "; IPv6 addresses get no location\n";
  // After a failed read the table stays empty, and each later call returns nullptr without a
  // second message.
  return db.table ? &*db.table : nullptr;
}

bool CheckGivenIpv6Database(Ipv6Database& db) {
  // True when no file was named with --db6, and also when a read was already made, whatever its
  // outcome.
  if (!db.given || db.tried)
    return true;
  if (Read(db))
    return true;
  std::cerr << "ostrand-cli: " << db.error << "\n";
  return false;
}

std::string FamilyLocations::Locate(bool isIpv6, const Ipv6Bytes& address) {
  std::optional<std::uint32_t> v4;
  // The first address byte becomes the most significant, as in network order.
  if (!isIpv6)
    v4 = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
         (std::uint32_t{address[2]} << 8) | address[3];
  else
    v4 = MappedIpv4(address);
  // Mapped IPv6 addresses take this IPv4 path too, so they never cause the ipdb to be read.
  if (v4) {
    if (ipv4 == nullptr || !ipv4->IsOpen())
      return {};
    return LookupLocationIn(*ipv4, DottedQuad(*v4));
  }
  const IpdbInMemory* table = LoadIpv6Database(ipv6);
  if (table == nullptr)
    return {};
  const std::uint32_t number = LocateIpv6(*table, address);
  return number == kNoLocation ? std::string() : table->texts[number];
}

}  // namespace ostrand::cli

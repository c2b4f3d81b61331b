// Writes the fuzz targets' starting inputs: small databases in every record
// layout (through the tests' fixture writer), addresses, number texts and TCP
// tables. Usage: make_seeds DIR; writes DIR/<target>/<n> for each target.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_host.h"
#include "tests/support/fixture_databases.h"
#include "tests/support/ipdb_writer.h"
#include "tests/support/qqwry_writer.h"

namespace {

namespace fs = std::filesystem;
using ostrand::testing::Le32;
using ostrand::testing::MappedDatabase;

// One target's seed folder. The constructor deletes and recreates it so seeds from an earlier run
// never mix in, and each Put writes a new file named by a running count 0, 1, 2 and so on.
class SeedDir {
 public:
  SeedDir(const fs::path& root, const std::string& target) : dir_(root / target) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void Put(const std::string& bytes) {
    // Binary mode keeps line feeds and zero bytes unchanged, and the temporary stream closes at
    // the end of the statement.
    std::ofstream(dir_ / std::to_string(n_++), std::ios::binary) << bytes;
  }

 private:
  fs::path dir_;
  int n_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the root folder, is required; anything else exits with status 2.
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  const fs::path root = argv[1];
  MappedDatabase sample;
  sample.bytes = ostrand::testing::SampleDatabase();
  // Beside plain addresses the sample keeps a port suffix, a host name and an empty octet, so
  // malformed inputs seed the lookup target too.
  sample.addresses = {"1.0.0.1", "1.0.2.9", "8.8.8.8", "1.0.0.1:80", "localhost", "1..0.1"};
  const std::vector<MappedDatabase> databases = {
      ostrand::testing::EveryLayoutDatabase(), sample, ostrand::testing::CountDatabase(1),
      ostrand::testing::CountDatabase(2), ostrand::testing::CountDatabase(3)};

  SeedDir lookup(root, "lookup");
  SeedDir record(root, "record");
  for (const MappedDatabase& db : databases) {
    // Each lookup seed is an address, a line feed, then the database bytes: the layout lookup_fuzz
    // splits at the first line feed.
    for (const std::string& address : db.addresses)
      lookup.Put(address + "\n" + db.bytes);
    // Each record seed is the record's position plus 4 as a 4-byte little-endian prefix, then the
    // database bytes, the layout record_fuzz reads back.
    for (const std::int32_t position : db.records)
      record.Put(Le32(static_cast<std::uint32_t>(position + 4)) + db.bytes);
  }

  SeedDir verify(root, "verify");
  for (const MappedDatabase& db : databases)
    verify.Put(db.bytes);

  // ipdb files: two languages, leaves at several depths, a shared record.
  SeedDir ipdb(root, "ipdb");
  // Six fields and two languages: EN starts at field 0 and CN at field 6, so each record holds
  // twelve texts.
  ostrand::testing::IpdbWriter ipdbFile(
      {"country_name", "region_name", "city_name", "district_name", "owner_domain", "isp_domain"},
      {{"EN", 0}, {"CN", 6}});
  const int beijing = ipdbFile.Record(
      {"China", "Beijing", "", "", "", "", "中国", "北京", "北京", "", "IDC机房", "电信"});
  const int empty = ipdbFile.Record({"x", "", "", "", "", "", "", "", "", "", "", ""});
  // Prefix lengths 8, 16, 32 and 1 put leaves at several depths; three leaves share the beijing
  // record.
  ipdbFile.Leaf(0x01000000u, 8, beijing);
  ipdbFile.Leaf(0x02000000u, 16, empty);
  ipdbFile.Leaf(0x03000000u, 32, beijing);
  ipdbFile.Leaf(0x80000000u, 1, beijing);
  ipdb.Put(ipdbFile.Finish());

  SeedDir numbers(root, "numbers");
  // Valid, out-of-range, signed, padded, dotted-wrong, lettered, non-ASCII, hex-like and
  // over-32-bit texts for the number parser.
  for (const char* text :
       {"1.2.3.4", "255.255.255.255", "0.0.0.0", "256.1.1.1", "-1.0.0.0", "1.2.3.4.", "1..3.4",
        "1.2.3.4:80", " +7.\t8.9.10", "a.b.c.d", "localhost", "three", "wide", "\xB1.\xB1.2.3",
        "ff", "00FFFFFF", "123456789", "ABC", "4294967296.0.0.1"})
    numbers.Put(text);

  SeedDir table(root, "tcp_table");
  using ostrand::fake::TcpRow;
  TcpRow a;
  a.state = 5;
  const unsigned char local[4] = {192, 168, 1, 2}, remote[4] = {8, 8, 8, 8};
  std::copy(local, local + 4, a.local);
  std::copy(remote, remote + 4, a.remote);
  ostrand::fake::PutPort(a.localPort, 50000);
  ostrand::fake::PutPort(a.remotePort, 443);
  a.pid = 1234;
  TcpRow b = a;
  b.state = 2;
  std::fill(b.remote, b.remote + 4, 0);
  auto bytes = [](const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); };
  table.Put(bytes(ostrand::fake::MakeTcpTable({a, b})));
  table.Put(bytes(ostrand::fake::MakeTcpTable({})));
  std::string claimsMore = bytes(ostrand::fake::MakeTcpTable({a}));
  // The first 4 bytes are the row count; 1000 is claimed while one row follows, so the decoder
  // must cut the count to the rows present.
  claimsMore.replace(0, 4, Le32(1000));
  table.Put(claimsMore);
  // The same claim with 5 bytes cut off, so the single row is incomplete.
  table.Put(claimsMore.substr(0, claimsMore.size() - 5));
  // A row count of 0xFFFFFFFF in front of a one-row body tests a count that no block size can
  // hold.
  table.Put(Le32(0xFFFFFFFFu) + bytes(ostrand::fake::MakeTcpTable({a})).substr(4));
  return 0;
}

// The parts of `ostrand-cli` one by one: filters, the CSV writer, the watch's
// comparison and view, and the address finder of --annotate.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <climits>
#include <map>
#include <sstream>
#include <vector>

#include "cli/annotate.h"
#include "cli/filters.h"
#include "cli/formats.h"
#include "cli/locations.h"
#include "cli/queries.h"
#include "cli/rows.h"
#include "cli/watch.h"
#include "ipdb/db_file.h"
#include "ipdb/ip_text.h"
#include "ipdb/numbers.h"
#include "platform/fake/fake_host.h"
#include "tests/support/ipdb_writer.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand::cli {
namespace {

// Builds a connection record whose state text comes from StateTextOf, the same function the code
// under test uses, so no expected cell spells a state by hand. The fields go in this order: state,
// state text, local endpoint, remote endpoint, PID.
ConnectionRecord Record(std::int32_t state, std::string local, std::string remote,
                        std::int32_t pid) {
  return {state, StateTextOf(state), std::move(local), std::move(remote), pid};
}

// Each case gives one bad value. ParseListFilter must refuse it, and its error must contain the
// fragment. The cases pin the bounds: "-1" and "2147483648", one past the largest 32-bit signed
// value, are no process identifiers, "65536" is one past the largest port, and "1.2.3.0004" fails
// for its four-digit part. Brackets around IPv4, zones and mapped text with a port are refused. In
// the "estab" case the first state is valid, yet the second still fails the whole parse.
TEST(FilterTest, BadValuesNameTheValidForms) {
  const struct {
    FilterArguments given;
    std::string inMessage;
  } cases[] = {
      {{.pids = {"12x"}}, "--pid \"12x\": a process identifier is a whole number"},
      {{.pids = {"-1"}}, "whole number"},
      {{.pids = {"2147483648"}}, "whole number"},
      {{.pids = {""}}, "whole number"},
      {{.ports = {"65536"}}, "--port \"65536\": a port is a whole number from 0 to 65535"},
      {{.ports = {"http"}}, "0 to 65535"},
      {{.states = {"open"}}, "--state \"open\": a state is one of closed, listen, syn-sent"},
      {{.states = {"established", "estab"}}, "已建立"},
      {{.remotes = {"1.2.3"}}, "--remote \"1.2.3\": an address is a.b.c.d"},
      {{.remotes = {"1.2.3.256"}}, "a.b.c.d"},
      {{.remotes = {"1.2.3.4/33"}}, "/PREFIX"},
      {{.remotes = {"1.2.3.4/"}}, "/PREFIX"},
      {{.remotes = {"1.2.3.4/x"}}, "/PREFIX"},
      {{.remotes = {"1.2.3.0004"}}, "a.b.c.d"},
      {{.remotes = {"example.com"}}, "a.b.c.d"},
      {{.remotes = {"2001:db8::/129"}}, "for IPv6 0 to 128"},
      {{.remotes = {"2001:db8::g"}}, "or an IPv6 address"},
      {{.remotes = {"[::1"}}, "or an IPv6 address"},
      {{.remotes = {"[::1]/"}}, "/PREFIX"},
      {{.remotes = {"::1/-1"}}, "/PREFIX"},
      {{.remotes = {"fe80::1%eth0"}}, "or an IPv6 address"},
      {{.remotes = {"[1.2.3.4]"}}, "a.b.c.d"},
      {{.remotes = {"::ffff:1.2.3.4:80"}}, "a.b.c.d"},
      {{.states = {"anything"}}, "any (every state, and UDP sockets"},
  };
  // A fresh filter and error for each case; the fragment is streamed on failure so the failing
  // case can be told apart.
  for (const auto& c : cases) {
    ListFilter filter;
    std::string error;
    EXPECT_FALSE(ParseListFilter(c.given, filter, error)) << c.inMessage;
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
  }
}

// Values of one kind combine as an OR, so PIDs 42 and 7 together take all three records. Kinds
// combine as an AND: PID 7 with port 443 matches nothing, because the PID-7 records use ports
// 8080/53 and 1/2. A port matches either endpoint, "053" is read as 53, and "50" is not matched as
// a prefix of 50000.
TEST(FilterTest, RecordsMatchEveryKindAsAnOrOfItsValues) {
  const ConnectionRecord established = Record(5, "10.0.0.2:50000", "192.168.7.9:443", 42);
  const ConnectionRecord timeWait = Record(11, "10.0.0.2:8080", "8.8.8.8:53", 7);
  const ConnectionRecord unknown = Record(99, "10.0.0.2:1", "8.8.4.4:2", 7);
  const struct {
    FilterArguments given;
    bool established, timeWait, unknown;
  } cases[] = {
      {{}, true, true, true},
      {{.pids = {"42"}}, true, false, false},
      {{.pids = {"42", "7"}}, true, true, true},
      {{.states = {"established"}}, true, false, false},
      {{.states = {"ESTABLISHED"}}, true, false, false},
      {{.states = {"已建立"}}, true, false, false},
      {{.states = {"time-wait", "FIN_WAIT1"}}, false, true, false},
      {{.states = {"延时等待"}}, false, true, false},
      {{.states = {"未知"}}, false, false, true},
      {{.ports = {"443"}}, true, false, false},   // remote port
      {{.ports = {"8080"}}, false, true, false},  // local port
      {{.ports = {"053"}}, false, true, false},
      {{.ports = {"50"}}, false, false, false},  // a port, not a prefix of one
      {{.remotes = {"192.168.0.0/16"}}, true, false, false},
      {{.remotes = {"8.8.8.8"}}, false, true, false},
      {{.remotes = {"8.8.0.0/16", "192.168.7.9/32"}}, true, true, true},
      {{.remotes = {"0.0.0.0/0"}}, true, true, true},
      {{.remotes = {"10.0.0.2"}}, false, false, false},  // a local address is no remote one
      {{.pids = {"7"}, .states = {"time-wait"}}, false, true, false},
      {{.pids = {"7"}, .ports = {"443"}}, false, false, false},
  };
  for (const auto& c : cases) {
    ListFilter filter;
    std::string error;
    // ASSERT rather than EXPECT, because a refused filter would leave the match results below
    // meaningless.
    ASSERT_TRUE(ParseListFilter(c.given, filter, error)) << error;
    EXPECT_EQ(MatchesRecord(filter, established), c.established)
        << ::testing::PrintToString(c.given.states);
    EXPECT_EQ(MatchesRecord(filter, timeWait), c.timeWait);
    EXPECT_EQ(MatchesRecord(filter, unknown), c.unknown);
  }
}

// Filters over rows of both families and protocols: prefixes of either
// family, one comparison for IPv4 blocks and the IPv4-mapped block, and UDP
// sockets, which have no state, only through `--state any`.
TEST(FilterTest, FiltersWorkAcrossFamilies) {
  const struct {
    const char* name;
    ConnectionRecord record;
    SocketProtocol protocol;
  } records[] = {
      {"a", Record(5, "10.0.0.2:50000", "192.168.7.9:443", 1), SocketProtocol::kTcp},
      {"b", Record(0, "10.0.0.2:5353", "8.8.8.8:53", 1), SocketProtocol::kUdp},
      {"c", Record(5, "[2001:db8::2]:50001", "[2001:db8:1::9]:443", 1), SocketProtocol::kTcp},
      {"d", Record(0, "[2001:db8::2]:5353", "[2001:4860:4860::8888]:53", 1), SocketProtocol::kUdp},
      {"e", Record(11, "10.0.0.2:8080", "1.2.3.4:5555", 1), SocketProtocol::kTcp},
      {"f", Record(5, "[2001:db8::2]:1", "[64:ff9b::102:304]:80", 1), SocketProtocol::kTcp},
  };
  const struct {
    FilterArguments given;
    std::string matched;
  } cases[] = {
      {{}, "abcdef"},
      {{.remotes = {"2001:db8::/32"}}, "c"},
      {{.remotes = {"2001:db8::/16"}}, "cd"},
      {{.remotes = {"2001:DB8:1::9"}}, "c"},
      {{.remotes = {"[2001:db8:1::9]"}}, "c"},
      {{.remotes = {"[2001:db8:1::9]/128"}}, "c"},
      {{.remotes = {"2001:db8:1::8/127"}}, "c"},
      {{.remotes = {"2001:db8:1::a/127"}}, ""},
      {{.remotes = {"::/0"}}, "abcdef"},
      {{.remotes = {"0.0.0.0/0"}}, "abe"},
      {{.remotes = {"::ffff:0:0/96"}}, "abe"},
      {{.remotes = {"::ffff:1.2.3.4"}}, "e"},
      {{.remotes = {"::ffff:192.168.0.0/112"}}, "a"},
      {{.remotes = {"1.2.3.4"}}, "e"},  // not the NAT64 address that carries it
      {{.remotes = {"64:ff9b::/96"}}, "f"},
      {{.remotes = {"8.8.8.8/32", "2001:4860::/32"}}, "bd"},
      {{.remotes = {"192.168.0.0/17"}}, "a"},
      {{.remotes = {"192.168.128.0/17"}}, ""},
      {{.states = {"any"}}, "abcdef"},
      {{.states = {"ANY"}}, "abcdef"},
      {{.states = {"established"}}, "acf"},
      {{.states = {"established", "any"}}, "abcdef"},
      {{.states = {"unknown"}}, ""},  // UDP has no state, not an unknown one
      {{.states = {"time-wait"}}, "e"},
      {{.ports = {"53"}}, "bd"},
      {{.ports = {"443"}}, "ac"},
      {{.ports = {"5353"}}, "bd"},
      {{.ports = {"1"}}, "f"},
      {{.ports = {"80"}}, "f"},
      {{.ports = {"8"}}, ""},
      {{.ports = {"443"}, .remotes = {"2001:db8::/32"}}, "c"},
      {{.states = {"any"}, .ports = {"53"}, .remotes = {"::/0"}}, "bd"},
  };
  // The protocol goes in as a third argument. With it, a state filter passes the UDP rows b and d
  // only through "any", and "unknown" matches neither.
  for (const auto& c : cases) {
    ListFilter filter;
    std::string error;
    ASSERT_TRUE(ParseListFilter(c.given, filter, error)) << error;
    std::string matched;
    for (const auto& r : records) {
      if (MatchesRecord(filter, r.record, r.protocol))
        matched += r.name;
    }
    EXPECT_EQ(matched, c.matched) << ::testing::PrintToString(c.given.remotes)
                                  << ::testing::PrintToString(c.given.states)
                                  << ::testing::PrintToString(c.given.ports);
  }
}

TEST(FilterTest, ProcessPatternsAndLocationTexts) {
  const struct {
    std::string pattern, name;
    bool matches;
  } names[] = {
      {"firefox", "firefox", true},
      {"FireFox", "firefox", true},
      {"fire*", "firefox", true},
      {"*fox", "firefox", true},
      {"f?r*x", "firefox", true},
      {"fire", "firefox", false},
      {"*", "", true},
      {"?", "", false},
      {"微信*", "微信.exe", true},
      {"??.exe", "微信.exe", true},
      {"?.exe", "微信.exe", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*.EXE", "chrome.exe", true},
      {"Ä*", "ä", false},  // only ASCII letters in either case
  };
  for (const auto& c : names)
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;

  // Process patterns and location texts share one filter. "nginx*" matches "nginx: worker", while
  // "sshd" needs the whole name and so misses "ssh". A location passes when it contains one of the
  // texts as typed, case included.
  ListFilter filter;
  std::string error;
  ASSERT_TRUE(ParseListFilter({.processes = {"sshd", "nginx*"}, .locations = {"北京", "Google"}},
                              filter, error));
  EXPECT_TRUE(MatchesProcessName(filter, "nginx: worker"));
  EXPECT_FALSE(MatchesProcessName(filter, "ssh"));
  EXPECT_TRUE(MatchesLocation(filter, "中国北京 电信"));
  EXPECT_FALSE(MatchesLocation(filter, "google"));  // a substring as typed
}

// Each part may carry leading zeros up to three digits and is read as decimal: "010" gives 10,
// hence 0x0A000001. Missing or extra parts, a port, an empty part, a leading space or sign, and
// the empty text all give no value.
TEST(FilterTest, DottedQuads) {
  const std::map<std::string, std::optional<std::uint32_t>> cases = {
      {"1.2.3.4", 0x01020304u}, {"255.255.255.255", 0xFFFFFFFFu}, {"010.0.0.001", 0x0A000001u},
      {"1.2.3", std::nullopt},  {"1.2.3.4.5", std::nullopt},      {"1.2.3.4:80", std::nullopt},
      {"1..3.4", std::nullopt}, {" 1.2.3.4", std::nullopt},       {"-1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(ParseDottedQuad(text), value) << text;
}

// Rows from a fake host: the filters that need no lookup run before it, and
// each PID is named once per collection.
TEST(CollectRowsTest, NarrowFiltersSpareLookupsAndNames) {
  // Reset clears the fake host, so the call counts checked below start from zero.
  fake::Reset();
  fake::SetProcesses({{42, "web"}, {7, "dns"}});
  // One range covers the whole IPv4 space with the location "where", so any lookup yields it and a
  // cell shows whether a lookup happened.
  testing::QqwryWriter w;
  w.Range(testing::Ip(0, 0, 0, 0), w.DirectRecord(testing::Ip(255, 255, 255, 255), "where", ""));
  const std::string database = w.Finish();
  DbFile db =
      OpenMemoryFile(reinterpret_cast<const unsigned char*>(database.data()), database.size());
  ConnectionSnapshot snapshot{
      true,
      {Record(5, "10.0.0.2:1000", "1.1.1.1:443", 42), Record(5, "10.0.0.2:1001", "1.1.1.2:443", 42),
       Record(5, "10.0.0.2:1002", "2.2.2.2:53", 7), Record(2, "0.0.0.0:80", "0.0.0.0:0", 42)}};

  LocationCache locations;
  locations.db = &db;
  ListFilter filter;
  std::string error;
  ASSERT_TRUE(ParseListFilter({.remotes = {"2.2.2.0/24"}}, filter, error));
  std::vector<ListRow> rows = CollectRows(snapshot, filter, false, locations);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cells,
            (ConnectionRow{"dns", "10.0.0.2:1002", "2.2.2.2:53", "where", StateTextOf(5), "7"}));
  EXPECT_EQ(locations.byAddress.size(), 1u);
  EXPECT_EQ(fake::ListProcessesCalls(), 1);

  // Process patterns compare without ASCII case, so "WEB" takes web's two established rows. Naming
  // every PID of the snapshot costs one call each.
  ASSERT_TRUE(ParseListFilter({.processes = {"WEB"}}, filter, error));
  rows = CollectRows(snapshot, filter, false, locations);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(fake::ListProcessesCalls(), 3);  // both PIDs named, each once
  rows = CollectRows(snapshot, filter, true, locations);
  EXPECT_EQ(rows.size(), 3u);  // --all: the listening socket too
  EXPECT_EQ(locations.byAddress.size(), 4u);
}

// A socket record from address texts: IPv6 when the local one has a colon.
SocketRecord Socket(SocketProtocol protocol, std::string_view local, std::uint16_t localPort,
                    std::string_view remote, std::uint16_t remotePort,
                    SocketState state = SocketState::kEstablished, std::int32_t pid = 42) {
  SocketRecord socket;
  socket.protocol = protocol;
  socket.family =
      local.find(':') != std::string_view::npos ? SocketFamily::kIpv6 : SocketFamily::kIpv4;
  auto address = [&socket](std::string_view text) {
    SocketAddress bytes{};
    if (socket.family == SocketFamily::kIpv6) {
      bytes = ParseIpv6(text).value();
    } else {
      const std::uint32_t v4 = ParseDottedQuad(text).value();
      for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(v4 >> (24 - 8 * i));
    }
    return bytes;
  };
  socket.local = address(local);
  socket.localPort = localPort;
  socket.remote = address(remote);
  socket.remotePort = remotePort;
  socket.state = protocol == SocketProtocol::kUdp ? SocketState::kNone : state;
  socket.pid = pid;
  return socket;
}

constexpr SocketProtocol kTcp = SocketProtocol::kTcp;
constexpr SocketProtocol kUdp = SocketProtocol::kUdp;

// Which sockets each family and protocol lists, with and without --all, over
// one host of every kind of socket; and how their endpoints are written.
TEST(CollectRowsTest, SocketsListedByFamilyProtocolAndAll) {
  // Each socket is checked for its endpoint texts from SocketConnection and then for which scopes
  // list it. IPv6 endpoints go in brackets, and IPv4-mapped ones are written as plain IPv4. NAT64
  // and IPv4-compatible addresses stay IPv6 in compressed hex, as in "[::102:304]:80". UDP rows
  // have an empty state text.
  fake::Reset();
  fake::SetProcesses({{42, "p"}});
  const struct {
    const char* name;
    SocketRecord socket;
    const char* local;
    const char* remote;
  } sockets[] = {
      {"t4", Socket(kTcp, "10.0.0.2", 50000, "192.168.7.9", 443), "10.0.0.2:50000",
       "192.168.7.9:443"},
      {"t4listen", Socket(kTcp, "0.0.0.0", 80, "0.0.0.0", 0, SocketState::kListen), "0.0.0.0:80",
       "0.0.0.0:0"},
      {"t4lo", Socket(kTcp, "127.0.0.1", 5000, "127.0.0.1", 6000), "127.0.0.1:5000",
       "127.0.0.1:6000"},
      {"u4", Socket(kUdp, "10.0.0.2", 5353, "8.8.8.8", 53), "10.0.0.2:5353", "8.8.8.8:53"},
      {"u4bound", Socket(kUdp, "0.0.0.0", 68, "0.0.0.0", 0), "0.0.0.0:68", "0.0.0.0:0"},
      {"u4addr", Socket(kUdp, "10.0.0.2", 123, "0.0.0.0", 0), "10.0.0.2:123", "0.0.0.0:0"},
      {"t6", Socket(kTcp, "2001:db8::2", 50001, "2001:db8:1::9", 443), "[2001:db8::2]:50001",
       "[2001:db8:1::9]:443"},
      {"t6listen", Socket(kTcp, "::", 443, "::", 0, SocketState::kListen), "[::]:443", "[::]:0"},
      {"t6listenAt", Socket(kTcp, "2001:db8::2", 8443, "::", 0, SocketState::kListen),
       "[2001:db8::2]:8443", "[::]:0"},
      {"t6bound", Socket(kTcp, "2001:db8::2", 7000, "::", 0, SocketState::kClosed),
       "[2001:db8::2]:7000", "[::]:0"},
      {"t6lo", Socket(kTcp, "::1", 5001, "::1", 6001), "[::1]:5001", "[::1]:6001"},
      {"t6mapped", Socket(kTcp, "::ffff:10.0.0.2", 8080, "::ffff:1.2.3.4", 5555), "10.0.0.2:8080",
       "1.2.3.4:5555"},
      {"t6mappedLo", Socket(kTcp, "::ffff:127.0.0.1", 8081, "::ffff:127.0.0.1", 5556),
       "127.0.0.1:8081", "127.0.0.1:5556"},
      {"t6to4", Socket(kTcp, "2002:c000:204::1", 50002, "2002:102:304::1", 443),
       "[2002:c000:204::1]:50002", "[2002:102:304::1]:443"},
      {"t6nat64", Socket(kTcp, "2001:db8::2", 50003, "64:ff9b::1.2.3.4", 80), "[2001:db8::2]:50003",
       "[64:ff9b::102:304]:80"},
      {"t6compat", Socket(kTcp, "2001:db8::2", 50004, "::1.2.3.4", 80), "[2001:db8::2]:50004",
       "[::102:304]:80"},
      {"t6remote0", Socket(kTcp, "2001:db8::2", 50005, "::", 80), "[2001:db8::2]:50005", "[::]:80"},
      {"u6", Socket(kUdp, "2001:db8::2", 5353, "2001:4860:4860::8888", 53), "[2001:db8::2]:5353",
       "[2001:4860:4860::8888]:53"},
      {"u6bound", Socket(kUdp, "::", 5353, "::", 0), "[::]:5353", "[::]:0"},
      {"u6boundAt", Socket(kUdp, "2001:db8::2", 5354, "::", 0), "[2001:db8::2]:5354", "[::]:0"},
      {"u6lo", Socket(kUdp, "::1", 5355, "::1", 53), "[::1]:5355", "[::1]:53"},
  };
  std::vector<SocketRecord> records;
  for (const auto& s : sockets) {
    records.push_back(s.socket);
    const ConnectionRecord texts = SocketConnection(s.socket);
    EXPECT_EQ(texts.localEndpoint, s.local) << s.name;
    EXPECT_EQ(texts.remoteEndpoint, s.remote) << s.name;
    EXPECT_EQ(texts.stateText, s.socket.protocol == kUdp ? "" : StateTextOf(texts.state)) << s.name;
  }
  // The first argument is the status QuerySockets will return; 0 lets the query succeed with these
  // records.
  fake::SetSockets(0, records);
  // The scope flags go ipv4, ipv6, tcp, udp, the order in which the trace label below prints them.
  // The default scope lists what v4tcp lists.
  const ListScope v4tcp{true, false, true, false}, v4udp{true, false, false, true},
      v6tcp{false, true, true, false}, v6udp{false, true, false, true},
      every{true, true, true, true};
  // Without --all, the table's listening, bound, loopback (mapped loopback included) and
  // all-zero-remote sockets are left out. With --all they appear, in table order. The every scope
  // without --all gives the union of the four single scopes, in table order.
  const struct {
    ListScope scope;
    bool all;
    std::string listed;
  } cases[] = {
      {ListScope{}, false, "t4"},
      {ListScope{}, true, "t4 t4listen t4lo"},
      {v4tcp, false, "t4"},
      {v4udp, false, "u4"},
      {v4udp, true, "u4 u4bound u4addr"},
      {v6tcp, false, "t6 t6mapped t6to4 t6nat64 t6compat"},
      {v6tcp, true,
       "t6 t6listen t6listenAt t6bound t6lo t6mapped t6mappedLo t6to4 t6nat64 t6compat "
       "t6remote0"},
      {v6udp, false, "u6"},
      {v6udp, true, "u6 u6bound u6boundAt u6lo"},
      {every, false, "t4 u4 t6 t6mapped t6to4 t6nat64 t6compat u6"},
  };
  // One location cache serves every case.
  LocationCache locations;
  for (const auto& c : cases) {
    const std::string scope = std::to_string(c.scope.ipv4) + std::to_string(c.scope.ipv6) +
                              std::to_string(c.scope.tcp) + std::to_string(c.scope.udp) +
                              (c.all ? " all" : "");
    std::vector<SocketRecord> got;
    ASSERT_EQ(QuerySockets(MakeSocketQuery(c.scope, c.all, false), got), 0);
    // The host is asked for listening sockets exactly when --all is given; the third argument,
    // byte counts, stays off.
    EXPECT_EQ(fake::LastSocketQuery().listening, c.all) << scope;
    std::string listed;
    // Rows are mapped back to table names by local text, remote text and protocol, in the order
    // CollectRows returns them. Every row must carry the name of PID 42.
    for (const ListRow& row : CollectRows(got, ListFilter{}, c.all, locations)) {
      for (const auto& s : sockets) {
        if (row.cells[ui::kColumnLocal] == s.local && row.cells[ui::kColumnRemote] == s.remote &&
            row.protocol == s.socket.protocol)
          listed += (listed.empty() ? "" : " ") + std::string(s.name);
      }
      EXPECT_EQ(row.cells[ui::kColumnProcess], "p");
    }
    EXPECT_EQ(listed, c.listed) << scope;
  }
}

// IPv6 rows located from the ipdb, read once and only once an IPv6 address
// is met; IPv4-mapped addresses, written as IPv4, from QQWry.dat; NAT64 and
// 6to4 addresses stay IPv6.
TEST(CollectRowsTest, Ipv6RowsAreLocatedFromTheIpdb) {
  // The ipdb holds one IPv6 leaf, 2400:3200::/24. It covers 2400:3200::1 and 2400:32ff::9 but not
  // 2400:3300::1.
  fake::Reset();
  testing::QqwryWriter w;
  w.Range(testing::Ip(0, 0, 0, 0), w.DirectRecord(testing::Ip(255, 255, 255, 255), "v4", ""));
  const std::string database = w.Finish();
  DbFile db =
      OpenMemoryFile(reinterpret_cast<const unsigned char*>(database.data()), database.size());
  testing::IpdbWriter ipdb({"country_name"}, {{"CN", 0}});
  ipdb.Leaf6({0x24, 0x00, 0x32}, 24, ipdb.Record({"中国"}));  // UTF-8 in the file, GBK out
  // The ipdb exists only as a fake file at this path. FamilyLocations holds the path, and
  // OpenCalls counts how often the file is opened.
  fake::SetFile("/data/qqwry.ipdb", ipdb.Finish());
  FamilyLocations families;
  families.ipv4 = &db;
  families.ipv6.path = "/data/qqwry.ipdb";
  LocationCache locations;
  locations.db = &db;
  locations.ipv6 = &families;

  const std::vector<SocketRecord> v4 = {Socket(kTcp, "10.0.0.2", 1, "1.1.1.1", 443)};
  ASSERT_EQ(CollectRows(v4, ListFilter{}, false, locations)[0].cells[ui::kColumnLocation], "v4");
  EXPECT_EQ(fake::OpenCalls(), 0);  // no IPv6 address: no ipdb read

  const std::vector<SocketRecord> v6 = {
      Socket(kTcp, "2001:db8::2", 1, "2400:3200::1", 443),
      Socket(kTcp, "2001:db8::2", 2, "2400:32ff::9", 443),
      Socket(kTcp, "2001:db8::2", 3, "::ffff:3.0.0.1", 443),
      Socket(kTcp, "2001:db8::2", 4, "64:ff9b::2400:3200", 443),
      Socket(kUdp, "2001:db8::2", 5, "2400:3300::1", 53),
  };
  std::vector<std::string> seen;
  for (const ListRow& row : CollectRows(v6, ListFilter{}, false, locations))
    seen.push_back(row.cells[ui::kColumnRemote] + " " + row.cells[ui::kColumnLocation]);
  EXPECT_EQ(seen, (std::vector<std::string>{"[2400:3200::1]:443 \xD6\xD0\xB9\xFA",
                                            "[2400:32ff::9]:443 \xD6\xD0\xB9\xFA", "3.0.0.1:443 v4",
                                            "[64:ff9b::2400:3200]:443 ", "[2400:3300::1]:53 "}));
  // One open covers all five rows: the ipdb is read once and kept.
  EXPECT_EQ(fake::OpenCalls(), 1);
}

// IPv4 TCP through the socket query gives the rows that the window's table
// gives for the same connections, in the same order.
TEST(CollectRowsTest, Ipv4TcpSocketsGiveTheWindowsRows) {
  fake::Reset();
  fake::SetProcesses({{42, "web"}, {7, "dns"}});
  const std::vector<SocketRecord> sockets = {
      Socket(kTcp, "10.0.0.2", 1000, "1.1.1.1", 443, SocketState::kEstablished, 42),
      Socket(kTcp, "0.0.0.0", 80, "0.0.0.0", 0, SocketState::kListen, 42),
      Socket(kTcp, "10.0.0.2", 1001, "2.2.2.2", 53, SocketState::kTimeWait, 7),
      Socket(kTcp, "127.0.0.1", 1002, "127.0.0.1", 1003, SocketState::kEstablished, 7),
      Socket(kTcp, "10.0.0.2", 1004, "3.3.3.3", 22, SocketState::kFinWait1, 42),
  };
  ConnectionSnapshot snapshot{true, {}};
  for (const SocketRecord& socket : sockets) {
    snapshot.records.push_back(Record(static_cast<std::int32_t>(socket.state),
                                      SocketConnection(socket).localEndpoint,
                                      SocketConnection(socket).remoteEndpoint, socket.pid));
  }
  LocationCache locations;
  for (const bool all : {false, true}) {
    const std::vector<ListRow> fromSockets = CollectRows(sockets, ListFilter{}, all, locations);
    const std::vector<ListRow> fromTable = CollectRows(snapshot, ListFilter{}, all, locations);
    ASSERT_EQ(fromSockets.size(), all ? 5u : 3u);
    ASSERT_EQ(fromSockets.size(), fromTable.size());
    for (std::size_t r = 0; r < fromSockets.size(); ++r)
      EXPECT_EQ(fromSockets[r].cells, fromTable[r].cells) << r;
  }
}

// The host holds counts, but they arrive only when the query asks for bytes: the first query
// leaves bytesSent empty, and the second brings 10 and 20 into the row. Status 24 makes
// QuerySockets return 24 and leave got empty, even though got held a record from the call before.
// SocketsCalls counts the failed query too, and the failure text quotes the number.
TEST(CollectRowsTest, AFailedQueryHasNoRowsAndBytesComeOnlyWhenAsked) {
  fake::Reset();
  SocketRecord counted = Socket(kTcp, "10.0.0.2", 1000, "1.1.1.1", 443);
  counted.bytesSent = 10;
  counted.bytesReceived = 20;
  fake::SetSockets(0, {counted});
  std::vector<SocketRecord> got;
  ASSERT_EQ(QuerySockets(MakeSocketQuery({}, false, false), got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].bytesSent);
  ASSERT_EQ(QuerySockets(MakeSocketQuery({}, false, true), got), 0);
  LocationCache locations;
  const std::vector<ListRow> rows = CollectRows(got, ListFilter{}, false, locations);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytesSent, 10u);
  EXPECT_EQ(rows[0].bytesReceived, 20u);
  fake::SetSockets(24, {counted});
  EXPECT_EQ(QuerySockets(MakeSocketQuery({}, false, true), got), 24);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(fake::SocketsCalls(), 3);
  EXPECT_NE(SocketsFailureText(24).find("(error 24)"), std::string::npos);
}

TEST(FormatTest, HumanBytesIn1024BasedUnits) {
  const struct {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1535, "1.4 KiB"},
      {1536, "1.5 KiB"},
      {(1u << 20) - 1, "1023.9 KiB"},  // cut, never rounded up to the next unit
      {1u << 20, "1.0 MiB"},
      {(1ull << 30) - 1, "1023.9 MiB"},
      {5ull << 30, "5.0 GiB"},
      {1ull << 40, "1.0 TiB"},
      {1ull << 50, "1.0 PiB"},
      {1ull << 60, "1.0 EiB"},
      {UINT64_MAX, "15.9 EiB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HumanBytes(c.bytes), c.text) << c.bytes;
}

// A TCP row of each family with byte counts and a UDP row without, in every
// format: the window's six columns unless asked for more, JSON always with
// the family, protocol and byte counts, null where there are none.
TEST(FormatTest, FamilyProtocolAndTrafficInEveryFormat) {
  // A row is its six window cells and its PID. Family and protocol default to IPv4 and TCP, as the
  // tcp row's "ipv4\ttcp" shows. The zero received count is still a count, written "0 B", while
  // the UDP row's unset counts write empty cells.
  ListRow tcp{{"web", "10.0.0.2:1000", "1.1.1.1:443", "", StateTextOf(5), "42"}, 42};
  tcp.bytesSent = 1024;
  tcp.bytesReceived = 0;
  ListRow udp{{"dns", "[2001:db8::2]:5353", "[2001:db8::53]:53", "", "", "7"}, 7};
  udp.family = SocketFamily::kIpv6;
  udp.protocol = kUdp;
  const std::vector<ListRow> rows = {tcp, udp};
  const std::string titles = "进程\t本地IP_端口\t远程IP_端口\t远程服务器\t状态\tPID";
  const std::string tcpCells = "web\t10.0.0.2:1000\t1.1.1.1:443\t\t已建立\t42";
  const std::string udpCells = "dns\t[2001:db8::2]:5353\t[2001:db8::53]:53\t\t\t7";
  // The two flags of ListColumns add the family and protocol columns and then the sent and
  // received columns, after PID. The first case, with neither flag, keeps the six window titles
  // alone.
  const struct {
    ListColumns columns;
    std::string titles, tcp, udp;
  } cases[] = {
      {{}, "", "", ""},
      {{true, false}, "\t地址族\t协议", "\tipv4\ttcp", "\tipv6\tudp"},
      {{false, true}, "\t发送\t接收", "\t1.0 KiB\t0 B", "\t\t"},
      {{true, true}, "\t地址族\t协议\t发送\t接收", "\tipv4\ttcp\t1.0 KiB\t0 B", "\tipv6\tudp\t\t"},
  };
  // The CSV expectation is the TSV one with commas. This holds only because no cell here needs
  // quoting or a formula guard. CSV lines end in CR LF, TSV lines in LF.
  auto commas = [](std::string text) {
    std::replace(text.begin(), text.end(), '\t', ',');
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.titles);
    std::string tsv;
    AppendTsv(tsv, rows, false, c.columns);
    EXPECT_EQ(tsv, titles + c.titles + "\n" + tcpCells + c.tcp + "\n" + udpCells + c.udp + "\n");
    std::string csv;
    AppendCsv(csv, rows, c.columns);
    EXPECT_EQ(csv, commas(titles + c.titles) + "\r\n" + commas(tcpCells + c.tcp) + "\r\n" +
                       commas(udpCells + c.udp) + "\r\n");
    std::vector<Cells> lines = {TitleCells(false, c.columns)};
    for (const ListRow& row : rows)
      lines.push_back(VisibleCells(row, false, c.columns));
    std::string table;
    AppendTable(table, lines, false);
    std::istringstream tableLines(table);
    std::string header;
    // Only the table's title line is checked: it holds no line feed and ends with the last title
    // asked for, which is PID when no column is added.
    std::getline(tableLines, header);
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 0);
    EXPECT_TRUE(
        header.ends_with(c.titles.empty() ? "PID" : c.titles.substr(c.titles.rfind('\t') + 1)))
        << header;
  }

  // JSON ignores the column choice: each object carries family, protocol and both counts, with
  // null for the UDP row's missing state and counts. The array's elements equal RowJson, and JSON
  // lines put each object on its own line with its keys in the order shown.
  std::string jsonLines;
  AppendJsonLines(jsonLines, rows);
  std::string json;
  AppendJson(json, rows);
  const auto array = nlohmann::ordered_json::parse(json);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0], RowJson(tcp));
  EXPECT_EQ(array[1], RowJson(udp));
  EXPECT_EQ(jsonLines,
            "{\"process\":\"web\",\"local\":\"10.0.0.2:1000\",\"remote\":\"1.1.1.1:443\","
            "\"location\":\"\",\"state\":\"已建立\",\"pid\":42,\"family\":\"ipv4\","
            "\"protocol\":\"tcp\",\"bytes_sent\":1024,\"bytes_received\":0}\n"
            "{\"process\":\"dns\",\"local\":\"[2001:db8::2]:5353\","
            "\"remote\":\"[2001:db8::53]:53\",\"location\":\"\",\"state\":null,\"pid\":7,"
            "\"family\":\"ipv6\",\"protocol\":\"udp\",\"bytes_sent\":null,"
            "\"bytes_received\":null}\n");
}

// A field is quoted when it holds a comma, a quote, a semicolon, CR or LF, and inner quotes are
// doubled. A field that begins with =, -, @, TAB or CR first gets an apostrophe and is then quoted
// as needed: "\rx" becomes "'\rx", quoted for its CR, and "@x,y" is quoted for its comma.
// Backslashes and non-ASCII text pass unchanged.
TEST(CsvTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::map<std::string, std::string> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"中国 北京", "中国 北京"},
      {"back\\slash", "back\\slash"},
      {"a;b", "\"a;b\""},
      {"=1+2", "'=1+2"},
      {"-", "'-"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"@x,y", "\"'@x,y\""},
  };
  for (const auto& [field, written] : cases) {
    std::string out;
    AppendCsvField(out, field);
    EXPECT_EQ(out, written) << field;
  }
  // One row through AppendCsv gives the title line and then the row, with "a,b" quoted and the
  // location's quotes doubled inside quotes.
  ListRow row{{"a,b", "1.2.3.4:5", "6.7.8.9:10", "\"q\"", StateTextOf(5), "3"}, 3};
  std::string csv;
  AppendCsv(csv, {row});
  EXPECT_EQ(csv,
            "进程,本地IP_端口,远程IP_端口,远程服务器,状态,PID\r\n"
            "\"a,b\",1.2.3.4:5,6.7.8.9:10,\"\"\"q\"\"\",已建立,3\r\n");
}

// A process name or location that a spreadsheet would take for a formula is
// text in CSV only; TSV and JSON carry it as it is. Each row's process name
// and location are the case's text (GBK).
TEST(CsvTest, CellsThatSpreadsheetsEvaluateBecomeText) {
  // The same GBK text serves as process name and location in three formats. TSV escapes a leading
  // TAB or CR as \t or \r, and CSV writes the same escape, so those cells start with a backslash
  // and get no apostrophe. The apostrophe goes before a leading =, +, - or @ only: "a;=1" is
  // quoted for its semicolon alone, and "a-b=c+d@e" is unchanged.
  const struct {
    std::string gbk;
    std::string shown;  // as TSV writes it
    std::string csv;
  } cases[] = {
      {"=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+2", "+1+2", "'+1+2"},
      {"-2+3", "-2+3", "'-2+3"},
      {"@SUM(1,2)", "@SUM(1,2)", "\"'@SUM(1,2)\""},
      {"=\"q\"", "=\"q\"", "\"'=\"\"q\"\"\""},
      {"=\xD6\xD0\xB9\xFA", "=中国", "'=中国"},
      {"\t=1", "\\t=1", "\\t=1"},  // escaped: no TAB leads the cell
      {"\r=1", "\\r=1", "\\r=1"},
      {"a;=1", "a;=1", "\"a;=1\""},
      {"\xD6\xD0\xB9\xFA \xB1\xB1\xBE\xA9", "中国 北京", "中国 北京"},
      {"a-b=c+d@e", "a-b=c+d@e", "a-b=c+d@e"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const ListRow row{{c.gbk, "1.2.3.4:5", "6.7.8.9:10", c.gbk, StateTextOf(5), "3"}, 3};
    std::string csv;
    AppendCsv(csv, {row});
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
              c.csv + ",1.2.3.4:5,6.7.8.9:10," + c.csv + ",已建立,3\r\n")
        << c.shown;
    std::string tsv;
    AppendTsv(tsv, {row}, false);
    EXPECT_EQ(tsv.substr(tsv.find('\n') + 1),
              c.shown + "\t1.2.3.4:5\t6.7.8.9:10\t" + c.shown + "\t已建立\t3\n")
        << c.shown;
    // JSON carries the text unescaped. For the TAB and CR cases the parsed process name is the raw
    // input; elsewhere it is the text TSV shows. Location must equal process because both cells
    // get the same input.
    const auto json = nlohmann::ordered_json::parse(JsonText(RowJson(row)));
    EXPECT_EQ(json["process"], c.shown.starts_with("\\") ? c.gbk : c.shown) << c.shown;
    EXPECT_EQ(json["location"], json["process"]) << c.shown;
  }
}

// A TCP row with process "p", no location, state 5 unless another is given, and the PID both as a
// cell and as the row's number.
ListRow Row(std::string local, std::string remote, std::int32_t pid, std::int32_t state = 5) {
  return {{"p", std::move(local), std::move(remote), "", StateTextOf(state), std::to_string(pid)},
          pid};
}

// Without cookies the key is local endpoint, remote endpoint and PID. Changes come in the
// after-snapshot's order, with removals last. a:7 is new, and a:1 changed state to 11. a:3 under
// PID 2 is new, while a:3 under PID 1 is removed. The unchanged a:5 gives nothing. Cells 1 and 5
// are the local endpoint and the PID.
TEST(WatchTest, DiffKeysOnEndpointsAndPid) {
  const std::vector<ListRow> before = {Row("a:1", "b:2", 1), Row("a:3", "b:4", 1),
                                       Row("a:5", "b:6", 1)};
  const std::vector<ListRow> after = {Row("a:7", "b:8", 1), Row("a:1", "b:2", 1, 11),
                                      Row("a:3", "b:4", 2), Row("a:5", "b:6", 1)};
  const auto changes = DiffRows(before, after);
  std::vector<std::pair<Change, std::string>> seen;
  for (const auto& change : changes)
    seen.emplace_back(change.kind, change.row.cells[1] + "/" + change.row.cells[5]);
  const std::vector<std::pair<Change, std::string>> expected = {
      {Change::kAdded, "a:7/1"},
      {Change::kChanged, "a:1/1"},
      {Change::kAdded, "a:3/2"},  // another PID: another connection
      {Change::kRemoved, "a:3/1"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(changes[1].row.cells[4], StateTextOf(11));  // the new state
  EXPECT_EQ(DiffRows({}, before).size(), 3u);           // the first snapshot: all added
}

// Rows are matched by cookie where there is one, else by protocol, family,
// endpoints and PID; with byte counts asked for, moved counts are a change.
TEST(WatchTest, DiffMatchesSocketsByCookieElseByProtocolAndEndpoints) {
  // The protocol is part of the key, so TCP and UDP rows with equal endpoints and PID are two
  // rows. Adding the UDP one or dropping the TCP one is one change each.
  ListRow tcp = Row("1.1.1.1:53", "2.2.2.2:53", 1);
  ListRow udp = tcp;
  udp.protocol = SocketProtocol::kUdp;
  udp.cells[ui::kColumnState].clear();
  auto kinds = [](const std::vector<RowChange>& changes) {
    std::string text;
    for (const RowChange& change : changes)
      text += (change.kind == Change::kAdded     ? "+"
               : change.kind == Change::kRemoved ? "-"
                                                 : "~") +
              std::string(ProtocolWord(change.row.protocol)) + change.row.cells[ui::kColumnPid] +
              " ";
    return text;
  };
  EXPECT_EQ(kinds(DiffRows({tcp}, {tcp, udp})), "+udp1 ");
  EXPECT_EQ(kinds(DiffRows({tcp, udp}, {udp})), "-tcp1 ");

  // One socket handed to another process keeps its cookie: a change of
  // owner, not a socket that went and one that came.
  ListRow owned = Row("1.1.1.1:1", "2.2.2.2:2", 1);
  owned.cookie = 77;
  ListRow handed = Row("1.1.1.1:1", "2.2.2.2:2", 2);
  handed.cookie = 77;
  EXPECT_EQ(kinds(DiffRows({owned}, {handed})), "~tcp2 ");
  // The same endpoints under another cookie: another socket.
  ListRow reopened = owned;
  reopened.cookie = 78;
  EXPECT_EQ(kinds(DiffRows({owned}, {reopened})), "+tcp1 -tcp1 ");
  // A cookie of 0 counts as none, so the key falls back to endpoints and PID, and a new PID
  // becomes an addition plus a removal.
  handed.cookie = 0;
  owned.cookie = 0;
  EXPECT_EQ(kinds(DiffRows({owned}, {handed})), "+tcp2 -tcp1 ");

  // Moved byte counts are a change only when the third argument asks for them. Sent going from 10
  // to 11 is silent by default and a change with it; equal counts are no change either way.
  ListRow busy = tcp;
  busy.bytesSent = 10;
  busy.bytesReceived = 0;
  ListRow busier = busy;
  busier.bytesSent = 11;
  EXPECT_EQ(kinds(DiffRows({busy}, {busier})), "");
  EXPECT_EQ(kinds(DiffRows({busy}, {busier}, true)), "~tcp1 ");
  EXPECT_EQ(kinds(DiffRows({busy}, {busy}, true)), "");
}

TEST(WatchTest, EventsAreJsonLinesWithTheRowKeys) {
  using namespace std::chrono;
  const auto when = sys_days{2026y / 12 / 12} + 16h + 34min + 27s + 123ms;
  EXPECT_EQ(EventTime(when), "2026-12-12T16:34:27.123Z");
  EXPECT_EQ(EventTime(sys_days{1999y / 1 / 2}), "1999-01-02T00:00:00.000Z");
  ListRow row = Row("1.2.3.4:5", "6.7.8.9:10", 3);
  row.cells[0] = "e\x1b[31mvil";
  row.cells[3] = "\xD6\xD0\xB9\xFA";
  row.bytesSent = 5;  // a consumer computes rates from the counts
  row.bytesReceived = 6;
  std::string out;
  AppendEvents(out, {{Change::kRemoved, row}}, "T");
  EXPECT_EQ(out,
            "{\"time\":\"T\",\"event\":\"removed\",\"process\":\"e\\u001b[31mvil\","
            "\"local\":\"1.2.3.4:5\",\"remote\":\"6.7.8.9:10\",\"location\":\"中国\","
            "\"state\":\"已建立\",\"pid\":3,\"family\":\"ipv4\",\"protocol\":\"tcp\","
            "\"bytes_sent\":5,\"bytes_received\":6}\n");
}

// The view as a sequence of snapshots: what each frame marks.
TEST(WatchTest, ViewMarksArrivalsAndKeepsDeparturesForThreeSnapshots) {
  // Rows are named by the last digit of their local endpoint: 1 for a, 3 for b, 5 for c. Row c
  // arrives in snapshot 1 and is marked "+" for three snapshots. Row b leaves in snapshot 2 and
  // stays in gone for three snapshots. appeared and went count only the latest diff.
  const ListRow a = Row("1.1.1.1:1", "2.2.2.2:2", 1), b = Row("1.1.1.1:3", "2.2.2.2:4", 1),
                c = Row("1.1.1.1:5", "2.2.2.2:6", 1);
  const std::vector<std::vector<ListRow>> snapshots = {{a, b}, {a, b, c}, {a, c},
                                                       {a, c}, {a, c},    {a, c}};
  // Per snapshot: the rows marked "+", the rows shown with "-", appeared, went.
  const struct {
    std::string added, gone;
    std::size_t appeared, went;
  } frames[] = {
      {"", "", 0, 0},   {"5", "", 1, 0}, {"5", "3", 0, 1},
      {"5", "3", 0, 0}, {"", "3", 0, 0}, {"", "", 0, 0},
  };
  WatchView view;
  std::vector<ListRow> previous;
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    // Each snapshot is diffed against the one before, and both go to AdvanceView.
    AdvanceView(view, snapshots[i], DiffRows(previous, snapshots[i]));
    previous = snapshots[i];
    std::string added, gone;
    for (const ViewRow& row : view.rows) {
      // A row counts as marked while its age is below kMarkedSnapshots.
      if (row.age < kMarkedSnapshots)
        added += row.row.cells[1].back();
    }
    for (const ViewRow& row : view.gone)
      gone += row.row.cells[1].back();
    EXPECT_EQ(added, frames[i].added) << "snapshot " << i;
    EXPECT_EQ(gone, frames[i].gone) << "snapshot " << i;
    EXPECT_EQ(view.appeared, frames[i].appeared) << "snapshot " << i;
    EXPECT_EQ(view.went, frames[i].went) << "snapshot " << i;
  }
}

// Thirty rows in a terminal 40 columns wide and 10 rows high; the first row has a long GBK name
// that must be cut to fit.
TEST(WatchTest, FramesFitTheTerminal) {
  WatchView view;
  std::vector<ListRow> rows;
  for (int i = 0; i < 30; ++i)
    rows.push_back(Row("10.0.0.1:" + std::to_string(1000 + i), "10.0.0.2:80", i));
  rows[0].cells[0] = "\xC3\xFB\xD7\xD6\xBA\xDC\xB3\xA4\xB5\xC4\xBD\xF8\xB3\xCC";  // a long GBK name
  AdvanceView(view, rows, DiffRows({}, rows));
  const std::string frame = RenderView(view, "12:00:00", {40, 10}, false);
  // Home, then lines that each clear their rest, then the rest of the screen.
  ASSERT_EQ(frame.rfind("\x1b[H", 0), 0u);
  ASSERT_EQ(frame.substr(frame.size() - 3), "\x1b[J");
  // Lines start after the 3-byte ESC[H. Each one ends at ESC[K and a line feed, and the next
  // begins 4 bytes later.
  std::vector<std::string> lines;
  for (std::size_t at = 3, end; (end = frame.find("\x1b[K\n", at)) != std::string::npos;
       at = end + 4)
    lines.push_back(frame.substr(at, end - at));
  ASSERT_EQ(lines.size(), 9u);  // the last line of the screen stays free
  // The status is cut at 40 columns: "12:00:00  30 rows  +0 appeared  -0 went " is exactly 40
  // characters, so everything after "went " is lost.
  EXPECT_EQ(lines[0], "12:00:00  30 rows  +0 appeared  -0 went ");
  EXPECT_EQ(lines[1].rfind("  进程", 0), 0u) << lines[1];
  // Nine lines hold the status, the titles and six of the thirty rows, so 30 − 6 = 24 rows are
  // counted as more.
  EXPECT_EQ(lines[8], "... 24 more rows");
  for (const std::string& line : lines)
    EXPECT_LE(DisplayWidth(line, false), 40u) << line;
}

// A frame as the terminal shows it: its lines without colours and line
// clearing, and the line feeds it sends.
struct ShownFrame {
  std::vector<std::string> lines;
  std::size_t lineFeeds = 0;
};

// A control sequence is ESC, "[" and the bytes up to a final byte from 0x40 to 0x7E, and all of it
// is dropped. A line feed closes a line and is counted. Text after the last line feed becomes a
// last line.
ShownFrame Shown(const std::string& frame) {
  ShownFrame shown;
  EXPECT_EQ(frame.rfind("\x1b[H", 0), 0u);
  EXPECT_TRUE(frame.ends_with("\x1b[J"));
  std::string line;
  for (std::size_t at = 0; at < frame.size(); ++at) {
    if (frame[at] == '\x1b' && at + 1 < frame.size() && frame[at + 1] == '[') {
      // The outer loop's increment steps over the final byte this loop stops on.
      for (at += 2; at < frame.size() && !(frame[at] >= 0x40 && frame[at] <= 0x7E);)
        ++at;
    } else if (frame[at] == '\n') {
      shown.lines.push_back(std::move(line));
      line.clear();
      ++shown.lineFeeds;
    } else {
      line += frame[at];
    }
  }
  if (!line.empty())
    shown.lines.push_back(std::move(line));
  return shown;
}

// Frames at every size a terminal may report, from one cell up and beyond
// reason: every line fits the width, and the line feeds leave the screen's
// last line free (one there would scroll the view up), so a screen of one
// line shows the status alone.
TEST(WatchTest, FramesFitEverySize) {
  // Thirty rows, then the same without row 0 and with a new row 30. The view holds 30 rows, one of
  // them marked, plus row 0 in gone: 31 entries below the titles.
  auto row = [](int i) { return Row("10.0.0.1:" + std::to_string(1000 + i), "10.0.0.2:80", i); };
  std::vector<ListRow> first;
  for (int i = 0; i < 30; ++i)
    first.push_back(row(i));
  first[1].cells[0] =
      "\xC3\xFB\xD7\xD6\xBA\xDC\xB3\xA4\xB5\xC4\xBD\xF8\xB3\xCC";  // a long GBK name
  std::vector<ListRow> second(first.begin() + 1, first.end());
  second.push_back(row(30));
  WatchView view;
  AdvanceView(view, first, DiffRows({}, first));
  AdvanceView(view, second, DiffRows(first, second));
  // Titles, 30 rows of which one marked "+", one row gone marked "-".
  ASSERT_EQ(view.rows.size(), 30u);
  ASSERT_EQ(view.gone.size(), 1u);

  const std::string status = "12:00:00  30 rows  +1 appeared  -1 went  (q quits)";
  // seen is the size after clamping: a zero or negative side becomes 80 columns or 24 rows, and a
  // side above 32767 becomes 32767. With 24 rows, 23 lines hold the status, the titles, 20 of the
  // 31 entries and "... 11 more rows". With 34 rows all 31 fit, so the last line is the gone row,
  // starting "- ". With 3 rows, two lines hold the status and "... 31 more rows".
  const struct {
    TerminalSize size;
    TerminalSize seen;  // as laid out
    std::size_t lines;
    std::string last;  // the last line, before it is cut to the width
  } cases[] = {
      {{1, 1}, {1, 1}, 1, status},
      {{2, 1}, {2, 1}, 1, status},
      {{1, 2}, {1, 2}, 1, status},
      {{2, 2}, {2, 2}, 1, status},
      {{1, 3}, {1, 3}, 2, "... 31 more rows"},
      {{1, 24}, {1, 24}, 23, "... 11 more rows"},
      {{2, 24}, {2, 24}, 23, "... 11 more rows"},
      {{3, 24}, {3, 24}, 23, "... 11 more rows"},
      {{80, 1}, {80, 1}, 1, status},
      {{80, 2}, {80, 2}, 1, status},
      {{80, 3}, {80, 3}, 2, "... 31 more rows"},
      {{80, 4}, {80, 4}, 3, "... 31 more rows"},
      {{80, 24}, {80, 24}, 23, "... 11 more rows"},
      {{80, 34}, {80, 34}, 33, "- "},
      {{300, 200}, {300, 200}, 33, "- "},
      {{0, 0}, {80, 24}, 23, "... 11 more rows"},
      {{-3, -7}, {80, 24}, 23, "... 11 more rows"},
      {{100000, 100000}, {32767, 32767}, 33, "- "},
      {{INT_MAX, INT_MIN}, {32767, 24}, 23, "... 11 more rows"},
  };
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows);
    const ShownFrame frame = Shown(RenderView(view, "12:00:00", c.size, false));
    ASSERT_EQ(frame.lines.size(), c.lines) << where;
    // Line feeds are compared against the clamped height, not the reported one.
    EXPECT_LE(frame.lineFeeds, static_cast<std::size_t>(c.seen.rows - 1)) << where;
    const auto width = static_cast<std::size_t>(c.seen.columns);
    for (const std::string& line : frame.lines)
      EXPECT_LE(DisplayWidth(line, false), width) << where << ": " << line;
    // Lines are compared as prefixes of the expected text cut to the width, since a narrow screen
    // cuts both the status and the last line.
    EXPECT_TRUE(frame.lines[0].starts_with(status.substr(0, width))) << where;
    EXPECT_TRUE(frame.lines.back().starts_with(c.last.substr(0, width)))
        << where << ": " << frame.lines.back();
  }
}

// Rates between two snapshots two seconds apart, the live view's columns,
// and 'r': highest rate first, rows without one after them.
TEST(WatchTest, RatesBetweenSnapshotsAndTheOrderByRate) {
  // Builds a row on the given port, with the same number as PID and optional counts.
  auto row = [](int port, std::optional<std::uint64_t> sent,
                std::optional<std::uint64_t> received) {
    ListRow r = Row("10.0.0.1:" + std::to_string(port), "10.0.0.2:80", port);
    r.bytesSent = sent;
    r.bytesReceived = received;
    return r;
  };
  const std::vector<ListRow> first = {row(1, 0, 0), row(2, 1000, 500), row(3, {}, {}),
                                      row(4, 5000, 5000)};
  const std::vector<ListRow> second = {
      row(1, 2048, 2048),               // 1 KiB/s each way
      row(2, 1000 + (20u << 20), 500),  // 10 MiB/s sent, nothing received
      row(3, {}, {}),                   // no counts (UDP)
      row(4, 10, 10),                   // counts went down: another socket
      row(5, 4096, 0)};                 // new: no rate yet
  // The first AdvanceView passes an interval of 0 and has no earlier counts, so no row gets a
  // rate. The second passes 2.0 seconds, and a rate is the count difference divided by it: 2048 /
  // 2.0 = 1024 B/s, and 20 MiB / 2.0 = 10 MiB/s.
  WatchView view;
  view.columns.traffic = true;
  AdvanceView(view, first, DiffRows({}, first), 0);
  for (const ViewRow& r : view.rows)
    EXPECT_FALSE(r.sendRate || r.receiveRate);
  AdvanceView(view, second, DiffRows(first, second), 2.0);
  const struct {
    std::optional<std::uint64_t> send, receive;
  } rates[] = {{1024, 1024}, {10u << 20, 0}, {}, {}, {}};
  ASSERT_EQ(view.rows.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(view.rows[i].sendRate, rates[i].send) << i;
    EXPECT_EQ(view.rows[i].receiveRate, rates[i].receive) << i;
  }

  // The rows' ports, top to bottom, and the cells of the first row.
  auto shown = [&view]() {
    // Renders a 200-by-40 frame and returns two things: the first digit of each row's port, from
    // the third line on, and every line with runs of two or more spaces turned into " | ". Runs
    // that start in the first three characters and trailing spaces are kept as they are.
    const ShownFrame frame = Shown(RenderView(view, "12:00:00", {200, 40}, false));
    std::string ports;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < frame.lines.size(); ++i) {
      // Cells apart by " | ": columns are two or more spaces apart.
      std::string line;
      for (std::size_t at = 0; at < frame.lines[i].size();) {
        const std::size_t run = frame.lines[i].find_first_not_of(' ', at) - at;
        if (run >= 2 && at + run < frame.lines[i].size() && at > 2) {
          line += " | ";
          at += run;
        } else {
          line += frame.lines[i][at++];
        }
      }
      lines.push_back(line);
      if (i >= 2)
        ports += frame.lines[i][frame.lines[i].find("10.0.0.1:") + 9];
    }
    return std::pair{ports, lines};
  };
  auto [ports, lines] = shown();
  // In listed order the ports read 12345.
  EXPECT_EQ(ports, "12345");
  EXPECT_TRUE(lines[0].ends_with("(q quits, r: by rate)")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("PID | 发送 | 接收 | 发送速率 | 接收速率")) << lines[1];
  // Row 1 moved 2048 bytes each way, shown as "2.0 KiB", with rates of 1.0 KiB/s.
  EXPECT_TRUE(lines[2].ends_with("1 | 2.0 KiB | 2.0 KiB | 1.0 KiB/s | 1.0 KiB/s")) << lines[2];
  view.byRate = true;
  std::tie(ports, lines) = shown();
  // By rate, row 2 with 10 MiB/s sent leads row 1, and the rows without a rate follow in listed
  // order, 3, 4, 5. The status names the order that 'r' switches to.
  EXPECT_EQ(ports, "21345");
  EXPECT_TRUE(lines[0].ends_with("(q quits, r: as listed)")) << lines[0];
  EXPECT_TRUE(lines[2].ends_with("2 | 20.0 MiB | 500 B | 10.0 MiB/s | 0 B/s")) << lines[2];
}

// What a system reports as its terminal's size, laid out safely.
TEST(WatchTest, ReportedTerminalSizesAreMadeUsable) {
  // Each side is clamped on its own: zero or negative gives the default of 80 columns or 24 rows,
  // and anything above 32767 gives 32767. The inputs are long long, so 2^40 columns also clamp.
  const struct {
    long long columns, rows;
    int usableColumns, usableRows;
  } cases[] = {
      {1, 1, 1, 1},
      {80, 2, 80, 2},
      {0, 0, 80, 24},
      {0, 5, 80, 5},
      {7, 0, 7, 24},
      {-1, -32768, 80, 24},
      {65535, 65535, 32767, 32767},
      {32767, 1, 32767, 1},
      {1LL << 40, 3, 32767, 3},
  };
  for (const auto& c : cases) {
    const TerminalSize size = UsableTerminalSize(c.columns, c.rows);
    EXPECT_EQ(size.columns, c.usableColumns) << c.columns << "x" << c.rows;
    EXPECT_EQ(size.rows, c.usableRows) << c.columns << "x" << c.rows;
  }
}

TEST(AnnotateTest, AddressesInText) {
  // Every address has a location but 9.9.9.9.
  auto locate = [](std::string_view address) -> std::string {
    return address == "9.9.9.9" ? "" : "L" + std::string(address);
  };
  const std::map<std::string, std::string> cases = {
      {"1.2.3.4", "1.2.3.4 [L1.2.3.4]"},
      {"from 1.2.3.4 to 5.6.7.8", "from 1.2.3.4 [L1.2.3.4] to 5.6.7.8 [L5.6.7.8]"},
      {"to 1.2.3.4.", "to 1.2.3.4 [L1.2.3.4]."},
      {"1.2.3.4:8080 up", "1.2.3.4:8080 [L1.2.3.4] up"},
      {"1.2.3.4:65535", "1.2.3.4:65535 [L1.2.3.4]"},
      {"1.2.3.4:123456", "1.2.3.4 [L1.2.3.4]:123456"},  // no port of six digits
      {"1.2.3.4:", "1.2.3.4 [L1.2.3.4]:"},
      {"1.2.3.4:x", "1.2.3.4 [L1.2.3.4]:x"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"1.2.3.4000", "1.2.3.4000"},
      {"0.1.2.3.4", "0.1.2.3.4"},
      {"11.2.3.4", "11.2.3.4 [L11.2.3.4]"},
      {"v1.2.3.4", "v1.2.3.4 [L1.2.3.4]"},  // letters are no digits
      {"1.2.3.4x", "1.2.3.4 [L1.2.3.4]x"},
      {"a.1.2.3.4", "a.1.2.3.4 [L1.2.3.4]"},
      {"1.2.3.256", "1.2.3.256"},
      {"256.1.2.3", "256.1.2.3"},
      {"1.2.3", "1.2.3"},
      {"1..2.3.4", "1..2.3.4"},
      {"001.002.003.004", "001.002.003.004 [L001.002.003.004]"},
      {"0001.2.3.4", "0001.2.3.4"},
      {"9.9.9.9 and 8.8.8.8", "9.9.9.9 and 8.8.8.8 [L8.8.8.8]"},
      {"[10.0.0.1]:22", "[10.0.0.1 [L10.0.0.1]]:22"},
      {"(1.2.3.4,5.6.7.8)", "(1.2.3.4 [L1.2.3.4],5.6.7.8 [L5.6.7.8])"},
      {"中1.2.3.4文", "中1.2.3.4 [L1.2.3.4]文"},
      {"line 1.2.3.4\n2.3.4.5 next\n", "line 1.2.3.4 [L1.2.3.4]\n2.3.4.5 [L2.3.4.5] next\n"},
      {"1.2.3.4\r\n", "1.2.3.4 [L1.2.3.4]\r\n"},
      {"", ""},
      {"no address here", "no address here"},
  };
  for (const auto& [text, annotated] : cases) {
    std::string out;
    AppendAnnotated(out, text, locate);
    EXPECT_EQ(out, annotated) << text;
  }
}

// IPv6 addresses among their look-alikes, and beside IPv4 addresses.
TEST(AnnotateTest, Ipv6AddressesInText) {
  // A location for the documentation block and the mapped address only.
  auto locate = [](std::string_view address) -> std::string {
    const auto ipv6 = ParseIpv6(address);
    if (ipv6 && (*ipv6)[0] == 0x20 && (*ipv6)[1] == 0x01)
      return "LOC";
    if (ipv6 && MappedIpv4(*ipv6) == 0x01020304u)
      return "MAPPED";
    return ParseDottedQuad(address) ? "L" + std::string(address) : "";
  };
  // A bracketed address takes its port into the annotated span; a bare one does not, so
  // "2001:db8::1: refused" leaves the colon out. A prefix length or a path follows the note. A
  // zone stays in the text. A mapped address is annotated as a whole; with an unbracketed port the
  // whole is no address, and only its IPv4 part with the port is found. Look-alikes fail for a
  // second "::", nine groups, five hex digits in a group, or a word character on either side.
  const struct {
    std::string text, annotated;
  } cases[] = {
      {"2001:db8::1", "2001:db8::1 [LOC]"},
      {"2001:db8::1 at start", "2001:db8::1 [LOC] at start"},
      {"at the end 2001:DB8::1", "at the end 2001:DB8::1 [LOC]"},
      {"see 2001:db8::1.", "see 2001:db8::1 [LOC]."},
      {"from 2001:db8::1: refused", "from 2001:db8::1 [LOC]: refused"},
      {"2001:db8:0:0:0:0:0:1", "2001:db8:0:0:0:0:0:1 [LOC]"},
      {"2001:db8:1:2:3:4:5:6 ok", "2001:db8:1:2:3:4:5:6 [LOC] ok"},
      {"[2001:db8::1]", "[2001:db8::1] [LOC]"},
      {"[2001:db8::1]:8080 up", "[2001:db8::1]:8080 [LOC] up"},
      {"[2001:db8::1]:123456", "[2001:db8::1] [LOC]:123456"},  // no port of six digits
      {"[2001:db8::1]:", "[2001:db8::1] [LOC]:"},
      {"http://[2001:db8::1]:8080/", "http://[2001:db8::1]:8080 [LOC]/"},
      {"http://[2001:db8::1]/x", "http://[2001:db8::1] [LOC]/x"},
      {"(2001:db8::1,2001:db8::2)", "(2001:db8::1 [LOC],2001:db8::2 [LOC])"},
      {"2001:db8::1/64", "2001:db8::1 [LOC]/64"},
      {"fe80::1%eth0", "fe80::1%eth0"},  // located, but no location
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4 [MAPPED]"},
      {"[::ffff:1.2.3.4]:443", "[::ffff:1.2.3.4]:443 [MAPPED]"},
      {"::ffff:5.6.7.8", "::ffff:5.6.7.8"},                   // the tail is not found apart
      {"::ffff:1.2.3.4:80", "::ffff:1.2.3.4:80 [L1.2.3.4]"},  // no address; its IPv4 part is
      {"1.2.3.4 2001:db8::1 5.6.7.8:80",
       "1.2.3.4 [L1.2.3.4] 2001:db8::1 [LOC] 5.6.7.8:80 [L5.6.7.8]"},
      {"2001:db8::1.2.3.4", "2001:db8::1.2.3.4 [LOC]"},
      // "::" alone is taken for a separator.
      {"::", "::"},
      {"a :: b [::]:80", "a :: b [::]:80"},
      // Look-alikes stay untouched.
      {"at 12:30:45 ok", "at 12:30:45 ok"},
      {"12:30:45.123", "12:30:45.123"},
      {"mac 00:1a:2b:3c:4d:5e.", "mac 00:1a:2b:3c:4d:5e."},
      {"2001:db8::1::2", "2001:db8::1::2"},
      {"2001:db8:::1", "2001:db8:::1"},
      {"cafe:babe dead:beef", "cafe:babe dead:beef"},
      {"2001:db8:1:2:3:4:5:6:7", "2001:db8:1:2:3:4:5:6:7"},  // nine groups
      {"12001:db8::1", "12001:db8::1"},
      {"x2001:db8::1", "x2001:db8::1"},  // part of a word
      {"2001:db8::1x", "2001:db8::1x"},
      {"2001:db8::1_", "2001:db8::1_"},
      {"std::string Foo::Bar", "std::string Foo::Bar"},
      {"deadbeef::", "deadbeef::"},
      {"2001:db8::1..", "2001:db8::1.."},
      {"2001:db8::1::", "2001:db8::1::"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendAnnotated(out, c.text, locate);
    EXPECT_EQ(out, c.annotated) << c.text;
  }
  // Locate takes the address alone: no brackets, no port, no zone.
  std::vector<std::string> asked;
  std::string out;
  AppendAnnotated(out, "[2001:db8::1]:80 fe80::1%eth0 [::ffff:1.2.3.4]", [&](std::string_view a) {
    asked.emplace_back(a);
    return std::string();
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"2001:db8::1", "fe80::1", "::ffff:1.2.3.4"}));
}

// Whatever the pieces, the stream writes what the whole text gives: an
// address cut between two pieces is found once and annotated once, and
// digits or dots on the far side of a cut still tell that it is none.
TEST(AnnotateTest, PiecesAnnotateAsTheWholeText) {
  auto locate = [](std::string_view address) -> std::string {
    return address == "9.9.9.9" || address == "::1" ? "" : "L" + std::string(address);
  };
  const std::string texts[] = {
      "from 1.2.3.4:8080 to 5.6.7.8.\n",
      "1.2.3.4.5 1.2.3.4000 11.2.3.4 9.9.9.9:80.1.2.3 001.002.003.004:65535x",
      "1.2.3.4:123456 0001.2.3.4 1.2.3.256 2.3.4.5\r\n6.7.8.9",
      "[10.0.0.1]:22,(1.2.3.4,5.6.7.8)\n\n1.2.3.4",
      std::string(100, '7') + "." + std::string(50, '1') + " 1.2.3.4 " + std::string(40, '.') +
          "1.2.3.4",
      "see [ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255]:65535x and 2001:db8::1.\n",
      "http://[2001:db8::1]:8080/ ::ffff:1.2.3.4 1.2.3.4 fe80::1%eth0 [::1]:123456",
      "12:30:45 00:1a:2b:3c:4d:5e cafe:babe 2001:db8::1::2 x2001:db8::1 2001:db8::1_\r\n::1",
      std::string(60, 'a') + "::1 " + std::string(70, 'f') + ":1::2 " + std::string(46, '1') +
          "::1 ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255.",
  };
  for (const std::string& text : texts) {
    std::string whole;
    AppendAnnotated(whole, text, locate);
    // Cuts the text at the given offsets, hands each piece to one stream in order, and closes it
    // with Finish so nothing held back is lost.
    auto feed = [&](const std::vector<std::size_t>& cuts) {
      AnnotatedStream stream;
      std::string out;
      std::size_t at = 0;
      for (const std::size_t cut : cuts) {
        stream.Add(out, std::string_view(text).substr(at, cut - at), locate);
        at = cut;
      }
      stream.Add(out, std::string_view(text).substr(at), locate);
      stream.Finish(out, locate);
      return out;
    };
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
      ASSERT_EQ(feed({cut}), whole) << text << " cut at " << cut;
    for (std::size_t step = 1; step <= 3; ++step) {
      std::vector<std::size_t> cuts;
      for (std::size_t cut = step; cut < text.size(); cut += step)
        cuts.push_back(cut);
      ASSERT_EQ(feed(cuts), whole) << text << " in pieces of " << step;
    }
  }
}

// A line of many megabytes in the pieces a read gives: the same output, and
// the text written as the pieces come rather than at the line's end.
TEST(AnnotateTest, ALongLineIsWrittenAsItComes) {
  auto locate = [](std::string_view address) -> std::string { return "L" + std::string(address); };
  std::string line;
  // The line grows past 4 MiB with no line feed: addresses with ports, runs of 0 to 96 nines
  // (line.size() % 97) and addresses ending in a dot.
  while (line.size() < (4u << 20))
    line += "abc 1.2.3.4:80 " + std::string(line.size() % 97, '9') + " 10.20.30.40.";
  std::string whole;
  AppendAnnotated(whole, line, locate);
  AnnotatedStream stream;
  std::string out;
  // The line is fed in 64 KiB pieces. After each piece the output must be a prefix of the one-shot
  // result and may fall short of the bytes fed by at most 2 * kAddressReach.
  for (std::size_t at = 0; at < line.size(); at += 65536) {
    stream.Add(out, std::string_view(line).substr(at, 65536), locate);
    const std::size_t fed = std::min(line.size(), at + 65536);
    // Annotations only add bytes: all but the last few of what was fed are out.
    ASSERT_GE(out.size() + 2 * kAddressReach, fed) << at;
    ASSERT_EQ(whole.compare(0, out.size(), out), 0) << at;
  }
  stream.Finish(out, locate);
  EXPECT_EQ(out, whole);
}

// An answer of `where` against a case: its kind, the address it names (for
// kAddress and kIpv6Address, as written back) and the note of its kind.
void ExpectAnswer(const Queries::Answer& answer, QueryKind kind, const std::string& address,
                  const char* note) {
  // For IPv6 the address is compared as its formatted text. For IPv4 both the text written back
  // and the number are compared, and the number must equal ParseDottedQuad of that text. A null
  // note is printed as "(none)" on both sides, so null and text compare.
  EXPECT_EQ(answer.kind, kind);
  if (kind == QueryKind::kIpv6Address) {
    EXPECT_EQ(FormatIpv6(answer.ipv6), address);
  }
  if (kind == QueryKind::kAddress) {
    EXPECT_EQ(answer.address.text, address);
    EXPECT_EQ(answer.address.number, ParseDottedQuad(address));
  }
  const char* given = QueryNote(answer.kind);
  EXPECT_EQ(given == nullptr ? std::string("(none)") : given,
            note == nullptr ? std::string("(none)") : note);
}

// What `where` makes of each text: strict addresses, names for the (fake)
// resolver, and the rest answered empty with a note that says which it was.
TEST(WhereQueryTest, TextsAreAddressesNamesOrNeither) {
  // The fake resolver maps two names and treats down.example as unavailable; nowhere.example, not
  // listed, does not resolve.
  fake::Reset();
  fake::SetResolver({{"www.example.co.uk", "1.0.0.5"}, {"a.b.c.d", "2.0.0.1"}}, {"down.example"});
  const char* const notAnAddress = "not an IPv4 address";
  const char* const noSuchName = "not an IPv4 address, nor a host name that resolves";
  const char* const unavailable = "not resolved: the resolver is unavailable";
  // A strict address has four decimal parts of up to three digits and may carry a port of up to
  // five digits from 0 to 65535: "00080" passes, "000080" and "65536" do not, and the answer drops
  // the port. Text that could be a host name goes to the resolver without its port. Text that
  // cannot be a host name is answered at once: a space, a NUL, a slash, non-ASCII, a named port,
  // or 254 letters.
  const struct {
    std::string text;
    QueryKind kind;
    std::string address;  // for kAddress
    const char* note;
    std::string asked = "";  // the name that goes to the resolver, if one does
  } cases[] = {
      {"1.2.3.4", QueryKind::kAddress, "1.2.3.4", nullptr},
      {"01.02.03.004", QueryKind::kAddress, "01.02.03.004", nullptr},
      {"1.2.3.4:80", QueryKind::kAddress, "1.2.3.4", nullptr},
      {"1.2.3.4:0", QueryKind::kAddress, "1.2.3.4", nullptr},
      {"1.2.3.4:65535", QueryKind::kAddress, "1.2.3.4", nullptr},
      {"1.2.3.4:00080", QueryKind::kAddress, "1.2.3.4", nullptr},
      {"255.255.255.255", QueryKind::kAddress, "255.255.255.255", nullptr},
      {"", QueryKind::kEmpty, "", nullptr},
      {"300.1.1.1", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.300", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1..1.1", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.4.5", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.4.", QueryKind::kNotAnAddress, "", notAnAddress},
      {"0001.2.3.4", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.4:65536", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.4:99999", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.4:000080", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.4:", QueryKind::kNotAnAddress, "", notAnAddress},
      {"1.2.3.4:80:80", QueryKind::kNotAnAddress, "", notAnAddress},
      {":80", QueryKind::kNotAnAddress, "", notAnAddress},
      {"12345678", QueryKind::kNotAnAddress, "", notAnAddress},
      {std::string(300, '7'), QueryKind::kNotAnAddress, "", notAnAddress},
      {"www.example.co.uk", QueryKind::kAddress, "1.0.0.5", nullptr, "www.example.co.uk"},
      {"www.example.co.uk:443", QueryKind::kAddress, "1.0.0.5", nullptr, "www.example.co.uk"},
      {"a.b.c.d", QueryKind::kAddress, "2.0.0.1", nullptr, "a.b.c.d"},
      {"8.8.8.8abc", QueryKind::kNoSuchName, "", noSuchName, "8.8.8.8abc"},
      {"nowhere.example", QueryKind::kNoSuchName, "", noSuchName, "nowhere.example"},
      {"down.example", QueryKind::kResolverUnavailable, "", unavailable, "down.example"},
      {"down.example:22", QueryKind::kResolverUnavailable, "", unavailable, "down.example"},
      // No possible name: answered without the resolver.
      {std::string("8.8.8.8\0junk", 12), QueryKind::kNoSuchName, "", noSuchName},
      {" 1.2.3.4", QueryKind::kNoSuchName, "", noSuchName},
      {"no such host", QueryKind::kNoSuchName, "", noSuchName},
      {"example.com:http", QueryKind::kNoSuchName, "", noSuchName},
      {"\xE5\x8C\x97\xE4\xBA\xAC", QueryKind::kNoSuchName, "", noSuchName},
      {"a/b", QueryKind::kNoSuchName, "", noSuchName},
      {std::string(254, 'a'), QueryKind::kNoSuchName, "", noSuchName},
  };
  Queries queries;
  std::vector<std::string> asked;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 40));
      ExpectAnswer(queries.Read(c.text), c.kind, c.address, c.note);
      if (round == 0 && !c.asked.empty() &&
          std::find(asked.begin(), asked.end(), c.asked) == asked.end())
        asked.push_back(c.asked);
    }
  }
  // Each distinct name once, whatever the resolver answered, port or not.
  EXPECT_EQ(fake::ResolverRequests(), asked);
}

// IPv6 texts of every form, with brackets, ports and zones, and the texts
// that only look like them: none of these goes to the resolver.
TEST(WhereQueryTest, Ipv6TextsAndLookAlikes) {
  // "dead" and "cafe" resolve here, yet none of the cases below reaches the resolver. "dead:beef"
  // has no decimal port and is not IPv6, so it is answered as no such name without asking.
  fake::Reset();
  fake::SetResolver({{"dead", "1.0.0.1"}, {"cafe", "1.0.0.2"}, {"example.com", "1.0.0.3"}}, {});
  const char* const notIpv6 = "not an IPv6 address";
  const char* const notIpv4 = "not an IPv4 address";
  const char* const noSuchName = "not an IPv4 address, nor a host name that resolves";
  // Compressed, upper-case and full forms come back as lower-case compressed text. Brackets, a
  // bracketed port and zones, including "%25" inside brackets, are dropped. An unbracketed
  // "::1:80" is an address whose last group is 80. Mapped forms, dotted or hex, give the IPv4
  // answer.
  const struct {
    std::string text;
    QueryKind kind;
    const char* address;  // for kIpv6Address its RFC 5952 text, for kAddress the dotted one
    const char* note;
  } cases[] = {
      {"::1", QueryKind::kIpv6Address, "::1", nullptr},
      {"::", QueryKind::kIpv6Address, "::", nullptr},
      {"2001:DB8::8:800:200C:417A", QueryKind::kIpv6Address, "2001:db8::8:800:200c:417a", nullptr},
      {"2001:db8:0:0:0:0:0:1", QueryKind::kIpv6Address, "2001:db8::1", nullptr},
      {"::1:80", QueryKind::kIpv6Address, "::1:80", nullptr},  // an address, not a port
      {"[::1]", QueryKind::kIpv6Address, "::1", nullptr},
      {"[::1]:80", QueryKind::kIpv6Address, "::1", nullptr},
      {"[2001:db8::1]:65535", QueryKind::kIpv6Address, "2001:db8::1", nullptr},
      {"fe80::1%eth0", QueryKind::kIpv6Address, "fe80::1", nullptr},
      {"fe80::1%7", QueryKind::kIpv6Address, "fe80::1", nullptr},
      {"[fe80::1%25eth0]:80", QueryKind::kIpv6Address, "fe80::1", nullptr},
      {"64:ff9b::192.0.2.1", QueryKind::kIpv6Address, "64:ff9b::c000:201", nullptr},
      {"::1.2.3.4", QueryKind::kIpv6Address, "::102:304", nullptr},
      // IPv4-mapped: looked up as the IPv4 address.
      {"::ffff:1.2.3.4", QueryKind::kAddress, "1.2.3.4", nullptr},
      {"::FFFF:102:304", QueryKind::kAddress, "1.2.3.4", nullptr},
      {"[::ffff:10.0.0.1]:443", QueryKind::kAddress, "10.0.0.1", nullptr},
      // Look-alikes and broken forms.
      {"12:30:45", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"12:30:45.123", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"00:1a:2b:3c:4d:5e", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"a::b::c", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"2001:db8::1::2", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {":::", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"::1:80:", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"1:2:3:4:5:6:7:8:9", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"::1:80000", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"fe80::1%", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"fe80::1%eth 0", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"fe80::1%eth0%1", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[::1", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[::1]:", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[::1]:65536", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[::1]80", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[::1]:80:80", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[1.2.3.4]", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[]", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"[example.com]", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"::ffff:1.2.3.4:80", QueryKind::kNotAnIpv6Address, "", notIpv6},  // a port needs brackets
      {" ::1", QueryKind::kNotAnIpv6Address, "", notIpv6},
      {"1:2", QueryKind::kNotAnAddress, "", notIpv4},
      {"dead:beef", QueryKind::kNoSuchName, "", noSuchName},  // a name with no port
      {"cafe:babe", QueryKind::kNoSuchName, "", noSuchName},
      {"example.com:http", QueryKind::kNoSuchName, "", noSuchName},
  };
  Queries queries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectAnswer(queries.Read(c.text), c.kind, c.address, c.note);
  }
  EXPECT_EQ(fake::ResolverRequests(), std::vector<std::string>{});
  // Names with a port still go to the resolver, without it.
  EXPECT_EQ(queries.Read("cafe:80").kind, QueryKind::kAddress);
  EXPECT_EQ(fake::ResolverRequests(), std::vector<std::string>{"cafe"});
}

// The names kept are bounded: the least recently used one goes first.
TEST(WhereQueryTest, NamesKeptAreBounded) {
  // first.example is read again after every new name, so it stays the most recently used.
  // kNamesKept new names plus first make kNamesKept + 1 resolver calls. Afterwards, first and the
  // last new name are still kept, while n0, the least recently used, must be asked for again.
  fake::Reset();
  Queries queries;
  queries.Read("first.example");
  for (std::size_t i = 0; i < Queries::kNamesKept; ++i) {
    queries.Read("n" + std::to_string(i) + ".example");
    queries.Read("first.example");  // used again: kept
  }
  const int asked = fake::ResolverCalls();
  EXPECT_EQ(asked, static_cast<int>(Queries::kNamesKept) + 1);
  queries.Read("first.example");
  queries.Read("n" + std::to_string(Queries::kNamesKept - 1) + ".example");
  EXPECT_EQ(fake::ResolverCalls(), asked);
  queries.Read("n0.example");  // the least recently used, no longer kept
  EXPECT_EQ(fake::ResolverCalls(), asked + 1);
}

// Returns the text repeated the given number of times; zero or fewer gives an empty string.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

// Notes show at most 64 bytes of the text, then "...". A control byte is written as \xNN but
// counts as one byte, so a megabyte of 0x01 shows 64 escapes, 256 characters. A cut never splits a
// UTF-8 sequence: 62 letters and then a three-byte character would end at byte 65, so the note
// stops after the 62 letters.
TEST(WhereQueryTest, NotesShowOnlyTheStartOfALongText) {
  const struct {
    std::string given, shown;
  } cases[] = {
      {"short", "short"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(64, 'a') + "..."},
      {std::string(1 << 20, '\x01'), Repeated("\\x01", 64) + "..."},  // escaped, 64 bytes shown
      // Not cut inside a UTF-8 sequence: 62 bytes, then one of three bytes.
      {std::string(62, 'a') + "\xE4\xB8\xAD" + std::string(100, 'b'), std::string(62, 'a') + "..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NoteText(c.given), c.shown) << c.given.substr(0, 70);
}

}  // namespace
}  // namespace ostrand::cli

// `ostrand-cli list` end to end against the live kernel. The test's own
// connections run between 127.0.0.2, 127.0.0.3 and 127.0.0.4 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/processes.h"
#include "platform/visible_text.h"
#include "tests/support/loopback.h"
#include "tests/support/qqwry_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::Ip;
using testing::QqwryWriter;
using testing::RunCommand;

using testing::Loopback;

std::string EndpointOf(int fd) {
  return testing::LocalEndpointOf(fd);
}

// A copy of sleep under the given file name that owns the client end of one
// connection of the loopback, and only that.
class NamedChild {
 public:
  NamedChild(const fs::path& dir, const std::string& name, Loopback& loopback) {
    const fs::path program = dir / name;
    fs::copy_file("/bin/sleep", program);
    const int inherited = loopback.Connect(0).client;
    client_ = EndpointOf(inherited);
    pid_ = testing::SpawnCommand({program.string(), "60"});
    EXPECT_GT(pid_, 0);
    loopback.Close(inherited);  // the child is now the socket's only owner
    std::string seen;
    for (int i = 0; i < 500 && seen != name; ++i) {
      usleep(10000);
      linux::ProcessNameUtf8(pid_, seen);
    }
    EXPECT_EQ(seen, name);
  }
  ~NamedChild() {
    if (pid_ <= 0)
      return;  // not started: a kill of 0 or -1 would reach other processes
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const std::string& clientEndpoint() const { return client_; }

 private:
  pid_t pid_ = 0;
  std::string client_;
};

// Terminal columns of a UTF-8 text: three-byte characters (CJK here) are
// two wide.
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xE0) {
      columns += 2;
      i += 2;
    } else if (c < 0x80) {
      columns += 1;
    }
  }
  return columns;
}

class ListTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // 127.0.0.0/8: 本机 + 回环 (GBK), which the reader joins with a space,
    // but 127.0.0.4 alone: 四号
    QqwryWriter w;
    w.Range(Ip(0, 0, 0, 0), w.DirectRecord(Ip(126, 255, 255, 255), "before", ""));
    const std::int32_t loopback =
        w.DirectRecord(Ip(127, 0, 0, 3), "\xB1\xBE\xBB\xFA", "\xBB\xD8\xBB\xB7");
    w.Range(Ip(127, 0, 0, 0), loopback);
    w.Range(Ip(127, 0, 0, 4), w.DirectRecord(Ip(127, 0, 0, 4), "\xCB\xC4\xBA\xC5", ""));
    w.Range(Ip(127, 0, 0, 5),
            w.DirectRecord(Ip(127, 255, 255, 255), "\xB1\xBE\xBB\xFA", "\xBB\xD8\xBB\xB7"));
    w.Range(Ip(128, 0, 0, 0), w.DirectRecord(Ip(255, 255, 255, 255), "after", ""));
    db_ = Write("QQWry.dat", w.Finish());
    ASSERT_TRUE(linux::ProcessNameUtf8(getpid(), selfName_));
  }

  // The rows of `list --format jsonl` with these options.
  std::vector<json> ListJsonLines(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {OSTRAND_CLI, "list", "--format", "jsonl", "--db", db_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<json> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      rows.push_back(json::parse(line));
    return rows;
  }

  json ListJson(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {OSTRAND_CLI, "list", "--format", "json", "--db", db_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return json::parse(r.out);
  }

  static const json* Find(const json& rows, const std::string& local, const std::string& remote) {
    for (const auto& row : rows) {
      if (row["local"] == local && row["remote"] == remote)
        return &row;
    }
    return nullptr;
  }

  std::string db_;
  std::string selfName_;
};

TEST_F(ListTest, JsonHoldsTheTestsOwnConnections) {
  Loopback loopback;
  const std::string client = EndpointOf(loopback.Connect().client);
  const std::string server = loopback.ListenEndpoint();
  const json rows = ListJson();
  ASSERT_TRUE(rows.is_array());
  for (const auto& [local, remote] : {std::pair{client, server}, std::pair{server, client}}) {
    const json* row = Find(rows, local, remote);
    ASSERT_NE(row, nullptr) << local << " -> " << remote << "\n" << rows.dump(1);
    EXPECT_EQ((*row)["process"], selfName_);
    EXPECT_EQ((*row)["pid"], getpid());
    EXPECT_TRUE((*row)["pid"].is_number());
    EXPECT_EQ((*row)["state"], "已建立");
    EXPECT_EQ((*row)["location"], "本机 回环");
  }
  // The listening socket is left out, as the window leaves it out.
  EXPECT_EQ(Find(rows, server, "0.0.0.0:0"), nullptr);
}

// What servers in Java, Node or Go hold: IPv4 connections on AF_INET6
// sockets, here ten with IPv6 sockets on both ends (listener on
// ::ffff:127.0.0.3) and ten plain IPv4 clients of a dual-stack listener on ::.
TEST_F(ListTest, ListsIpv4ConnectionsHeldThroughIpv6Sockets) {
  std::vector<int> fds;
  auto socket6 = [&](const char* address) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &sa.sin6_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << address;
    fds.push_back(fd);
    return fd;
  };
  auto port6 = [](int fd) {
    sockaddr_in6 sa{};
    socklen_t length = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin6_port);
  };
  const int mapped = socket6("::ffff:127.0.0.3");
  const int dual = socket6("::");
  ASSERT_EQ(listen(mapped, 16), 0);
  ASSERT_EQ(listen(dual, 16), 0);
  const std::string mappedServer = "127.0.0.3:" + std::to_string(port6(mapped));
  const std::string dualServer = "127.0.0.3:" + std::to_string(port6(dual));

  std::vector<std::pair<std::string, std::string>> expected;  // local, remote
  for (int i = 0; i < 10; ++i) {
    const int client = socket6("::ffff:127.0.0.4");
    sockaddr_in6 to{};
    socklen_t length = sizeof to;
    getsockname(mapped, reinterpret_cast<sockaddr*>(&to), &length);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    fds.push_back(accept4(mapped, nullptr, nullptr, SOCK_CLOEXEC));
    const std::string clientText = "127.0.0.4:" + std::to_string(port6(client));
    expected.emplace_back(clientText, mappedServer);
    expected.emplace_back(mappedServer, clientText);

    const int plain = testing::BoundSocket("127.0.0.2");
    fds.push_back(plain);
    sockaddr_in plainTo{};
    plainTo.sin_family = AF_INET;
    plainTo.sin_port = htons(port6(dual));
    inet_pton(AF_INET, "127.0.0.3", &plainTo.sin_addr);
    ASSERT_EQ(connect(plain, reinterpret_cast<sockaddr*>(&plainTo), sizeof plainTo), 0);
    fds.push_back(accept4(dual, nullptr, nullptr, SOCK_CLOEXEC));
    expected.emplace_back(dualServer, EndpointOf(plain));  // the mapped end
  }

  const json rows = ListJson();
  for (const auto& [local, remote] : expected) {
    const json* row = Find(rows, local, remote);
    ASSERT_NE(row, nullptr) << local << " -> " << remote;
    EXPECT_EQ((*row)["pid"], getpid());
    EXPECT_EQ((*row)["state"], "已建立");
  }
  for (int fd : fds)
    close(fd);
}

// Sockets of the test's own beyond IPv4 TCP: an IPv6 connection on ::1, a
// connected UDP socket and a bound one on loopback, found by their ports
// whatever else the host holds.
TEST_F(ListTest, FamilyAndProtocolListTheTestsIpv6AndUdpSockets) {
  std::vector<int> fds;
  auto make = [&fds](int family, int type, const char* address) {
    const int fd = testing::BoundSocketOf(family, type, address);
    if (fd >= 0)
      fds.push_back(fd);
    return std::pair{fd, fd >= 0};
  };
  auto endpoint = [](int fd) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    if (sa.ss_family == AF_INET6)
      return "[::1]:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port));
    return EndpointOf(fd);
  };
  const auto [listener, listening] = make(AF_INET6, SOCK_STREAM, "::1");
  if (!listening)
    GTEST_SKIP() << "no ::1 on this host";
  ASSERT_EQ(listen(listener, 4), 0);
  const int client = make(AF_INET6, SOCK_STREAM, "::1").first;
  ASSERT_TRUE(testing::ConnectToSocket(client, listener));
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  fds.push_back(server);
  ASSERT_EQ(write(client, "hello", 5), 5);
  char got[5];
  ASSERT_EQ(read(server, got, 5), 5);
  const auto [udpClient, udpBound] = make(AF_INET, SOCK_DGRAM, "127.0.0.2");
  const auto [udpServer, udpServerBound] = make(AF_INET, SOCK_DGRAM, "127.0.0.3");
  ASSERT_TRUE(udpBound && udpServerBound);
  ASSERT_TRUE(testing::ConnectToSocket(udpClient, udpServer));
  const std::string c6 = endpoint(client), s6 = endpoint(server), u = endpoint(udpClient),
                    us = endpoint(udpServer);

  // Rows by name: the IPv6 client and server ends, the connected UDP socket
  // and the one only bound.
  auto own = [&](const std::vector<std::string>& options) {
    std::map<std::string, json> rows;
    for (const json& row : ListJsonLines(options)) {
      const std::pair<std::string, std::string> ends{row["local"], row["remote"]};
      if (ends == std::pair{c6, s6})
        rows["c6"] = row;
      if (ends == std::pair{s6, c6})
        rows["s6"] = row;
      if (ends == std::pair{u, us})
        rows["udp"] = row;
      if (ends == std::pair{us, std::string("0.0.0.0:0")})
        rows["bound"] = row;
    }
    std::string names;
    for (const auto& [name, row] : rows)
      names += (names.empty() ? "" : " ") + name;
    return std::pair{names, rows};
  };
  const struct {
    std::vector<std::string> options;
    std::string names;
  } cases[] = {
      {{}, ""},
      {{"--all"}, ""},
      {{"--family", "all", "--protocol", "all"}, "udp"},  // ::1 is loopback
      {{"--all", "--family", "all", "--protocol", "all"}, "bound c6 s6 udp"},
      {{"--all", "--family", "ipv6", "--protocol", "all"}, "c6 s6"},
      {{"--all", "--protocol", "udp"}, "bound udp"},
      {{"--all", "--family", "all", "--protocol", "all", "--state", "established"}, "c6 s6"},
      {{"--all", "--family", "all", "--protocol", "all", "--state", "any", "--remote", "::1"},
       "c6 s6"},
      {{"--all", "--family", "all", "--protocol", "all", "--remote", "127.0.0.0/8"}, "udp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(own(c.options).first, c.names) << ::testing::PrintToString(c.options);

  const auto [names, rows] = own({"--all", "--family", "all", "--protocol", "all"});
  ASSERT_EQ(names, "bound c6 s6 udp");
  for (const char* name : {"c6", "s6"}) {
    const json& row = rows.at(name);
    EXPECT_EQ(row["family"], "ipv6") << name;
    EXPECT_EQ(row["protocol"], "tcp") << name;
    EXPECT_EQ(row["state"], "已建立") << name;
    EXPECT_EQ(row["pid"], getpid()) << name;
    EXPECT_EQ(row["location"], "") << name;
    EXPECT_TRUE(row["bytes_sent"].is_number()) << row;
    EXPECT_TRUE(row["bytes_received"].is_number()) << row;
  }
  EXPECT_GE(rows.at("s6")["bytes_received"].get<std::uint64_t>(), 5u);
  for (const char* name : {"udp", "bound"}) {
    const json& row = rows.at(name);
    EXPECT_EQ(row["family"], "ipv4") << name;
    EXPECT_EQ(row["protocol"], "udp") << name;
    EXPECT_TRUE(row["state"].is_null()) << row;
    EXPECT_TRUE(row["bytes_sent"].is_null()) << row;
    EXPECT_EQ(row["pid"], getpid()) << name;
  }
  EXPECT_EQ(rows.at("udp")["location"], "本机 回环");

  // The table's forms: family and protocol columns once either is given.
  const auto tsv = RunCommand({OSTRAND_CLI, "list", "--format", "tsv", "--all", "--family", "all",
                               "--protocol", "all", "--traffic", "--db", db_});
  EXPECT_EQ(tsv.exitStatus, 0) << tsv.err;
  EXPECT_TRUE(tsv.out.starts_with(
      "进程\t本地IP_端口\t远程IP_端口\t远程服务器\t状态\tPID\t地址族\t协议\t发送\t接收\n"))
      << tsv.out.substr(0, 200);
  EXPECT_NE(tsv.out.find("\t" + u + "\t" + us + "\t本机 回环\t\t" + std::to_string(getpid()) +
                         "\tipv4\tudp\t\t\n"),
            std::string::npos)
      << tsv.out;
  EXPECT_NE(tsv.out.find("\t" + s6 + "\t" + c6 + "\t\t已建立\t" + std::to_string(getpid()) +
                         "\tipv6\ttcp\t"),
            std::string::npos)
      << tsv.out;
  for (int fd : fds)
    close(fd);
}

// ostrand-cli.exe under Wine, when OSTRAND_LIST_EXE names it: Wine has no
// InternalGetTcpTable2, which the window reads, yet the command line's
// socket query lists the host's rows, the test's own connection among them.
TEST_F(ListTest, TheWindowsProgramListsUnderWine) {
  const char* exe = std::getenv("OSTRAND_LIST_EXE");
  if (exe == nullptr || exe[0] == '\0' || !fs::exists(exe))
    GTEST_SKIP() << "OSTRAND_LIST_EXE names no built ostrand-cli.exe";
  const char* wine = std::getenv("WINE_RUN");
  Loopback loopback;
  const std::string client = EndpointOf(loopback.Connect().client);
  const std::string server = loopback.ListenEndpoint();
  testing::CommandOptions options;
  options.timeoutSeconds = 120;  // Wine's first start is slow
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--all", "--family", "all", "--protocol", "all"}}) {
    std::vector<std::string> argv = {
        wine != nullptr ? wine : "wine", exe, "list", "--format", "jsonl", "--db", db_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = RunCommand(argv, options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    bool found = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const json row = json::parse(line, nullptr, false);
      ASSERT_FALSE(row.is_discarded()) << line;
      if (row["local"] != client || row["remote"] != server)
        continue;
      found = true;
      EXPECT_EQ(row["state"], "已建立");
      EXPECT_EQ(row["family"], "ipv4");
      EXPECT_EQ(row["protocol"], "tcp");
      EXPECT_EQ(row["location"], "本机 回环");
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(extra) << "\n" << r.out;
  }
}

TEST_F(ListTest, AllAddsTheListeningSockets) {
  Loopback loopback;
  const json rows = ListJson({"--all"});
  const json* row = Find(rows, loopback.ListenEndpoint(), "0.0.0.0:0");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ((*row)["state"], "正在监听");
  EXPECT_EQ((*row)["pid"], getpid());
  EXPECT_EQ((*row)["location"], "before");
}

TEST_F(ListTest, NamesTheChildThatOwnsAConnectionAndKeepsEachRowOnOneLine) {
  // A copy of sleep with a TAB and a newline in its name owns one socket.
  const std::string name = "odd\tname\n" + std::to_string(getpid());
  Loopback loopback;
  NamedChild holder(dir_, name, loopback);
  const std::string client = holder.clientEndpoint();
  const pid_t child = holder.pid();

  const json rows = ListJson();
  const json* row = Find(rows, client, loopback.ListenEndpoint());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ((*row)["process"], name);
  EXPECT_EQ((*row)["pid"], child);

  const auto tsv = RunCommand({OSTRAND_CLI, "list", "--format", "tsv", "--db", db_});
  EXPECT_EQ(tsv.exitStatus, 0) << tsv.err;
  std::istringstream lines(tsv.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "进程\t本地IP_端口\t远程IP_端口\t远程服务器\t状态\tPID");
  const std::string expected = "odd\\tname\\n" + std::to_string(getpid()) + "\t" + client + "\t" +
                               loopback.ListenEndpoint() + "\t本机 回环\t已建立\t" +
                               std::to_string(child);
  bool seen = false;
  while (std::getline(lines, line)) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
    seen = seen || line == expected;
  }
  EXPECT_TRUE(seen) << tsv.out;
}

TEST_F(ListTest, RawAndTableFormats) {
  Loopback loopback;
  const std::string client = EndpointOf(loopback.Connect().client);
  // A neighbour whose accepted end has a wider local endpoint than ours, as
  // any busy host has.
  Loopback wider("127.0.0.254");
  wider.Connect();
  const auto raw = RunCommand({OSTRAND_CLI, "list", "--format", "tsv", "--raw", "--db", db_});
  EXPECT_EQ(raw.exitStatus, 0) << raw.err;
  // GBK titles; the row's location and state as stored.
  EXPECT_EQ(raw.out.rfind("\xBD\xF8\xB3\xCC\t", 0), 0u);
  EXPECT_NE(raw.out.find("\t" + client + "\t" + loopback.ListenEndpoint() +
                         "\t\xB1\xBE\xBB\xFA \xBB\xD8\xBB\xB7\t\xD2\xD1\xBD\xA8\xC1\xA2\t"),
            std::string::npos);

  const auto table = RunCommand({OSTRAND_CLI, "list", "--db", db_});
  EXPECT_EQ(table.exitStatus, 0) << table.err;
  std::istringstream lines(table.out);
  std::string header;
  std::getline(lines, header);
  ASSERT_EQ(header.rfind("进程", 0), 0u);
  // Columns line up in terminal columns, Chinese characters two wide: each
  // row's local endpoint starts under its title.
  // Other connections of the host may be wider than ours and widen the
  // columns: find our row by its two endpoints alone, whatever lies between.
  const std::size_t localColumn = Columns(header.substr(0, header.find("本地IP_端口")));
  const std::size_t remoteColumn = Columns(header.substr(0, header.find("远程IP_端口")));
  const std::string remote = loopback.ListenEndpoint();
  bool seen = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(client + " ");
    if (at == std::string::npos)
      continue;
    const std::size_t gap = line.find_first_not_of(' ', at + client.size());
    if (gap == std::string::npos || line.compare(gap, remote.size() + 1, remote + " ") != 0)
      continue;
    seen = true;
    EXPECT_EQ(Columns(line.substr(0, at)), localColumn) << header << "\n" << line;
    EXPECT_EQ(Columns(line.substr(0, gap)), remoteColumn) << header << "\n" << line;
    EXPECT_EQ(line.rfind(selfName_, 0), 0u) << line;
  }
  EXPECT_TRUE(seen) << table.out;
}

TEST_F(ListTest, MissingDefaultDatabaseLeavesLocationsEmptyWithOneNotice) {
  Loopback loopback;
  const std::string client = EndpointOf(loopback.Connect().client);
  fs::remove(db_);
  if (fs::exists("/var/lib/ostrand/QQWry.dat"))
    GTEST_SKIP() << "this host has /var/lib/ostrand/QQWry.dat";
  const auto r = RunCommand(
      {OSTRAND_CLI, "list", "--format", "json"},
      {"",
       dir_.string(),
       false,
       false,
       {"XDG_DATA_HOME=" + (dir_ / "none").string(), "XDG_DATA_DIRS=" + (dir_ / "none").string()}});
  EXPECT_EQ(r.exitStatus, 0);
  const std::string notice = "cannot read the location database (locations are left empty)";
  EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(notice), r.err.rfind(notice)) << r.err;
  EXPECT_NE(r.err.find("\n  ./QQWry.dat\n"), std::string::npos) << r.err;
  const json rows = json::parse(r.out);
  const json* row = Find(rows, client, loopback.ListenEndpoint());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ((*row)["location"], "");
  EXPECT_EQ((*row)["state"], "已建立");
}

TEST_F(ListTest, RefusesBadDatabasesAndOptions) {
  const std::string missing = (dir_ / "nowhere.dat").string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string inMessage;
  } cases[] = {
      {{"--db", missing}, 1, missing},
      {{"--db", dir_.string()}, 1, dir_.string()},
      {{"--format", "json", "--raw"}, 2, "--raw"},
      {{"--format", "xml"}, 2, "xml"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {OSTRAND_CLI, "list"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.exitStatus, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Held connections under every kind of filter, alone and combined. Other
// programs may hold loopback connections too; only the test's own rows are
// looked at.
TEST_F(ListTest, FiltersSelectTheHeldConnections) {
  Loopback a;               // 127.0.0.2 -> 127.0.0.3
  Loopback b("127.0.0.4");  // 127.0.0.2 -> 127.0.0.4, located as 四号
  const std::string childName = "ostrand-probe-" + std::to_string(getpid());
  NamedChild child(dir_, childName, a);
  const std::string a1 = EndpointOf(a.Connect().client);
  const std::string b1 = EndpointOf(b.Connect().client);
  const std::string aServer = a.ListenEndpoint(), bServer = b.ListenEndpoint();
  const std::string self = std::to_string(getpid()), other = std::to_string(child.pid());
  const std::string aPort = aServer.substr(aServer.find(':') + 1);
  const std::string bPort = bServer.substr(bServer.find(':') + 1);
  // Each of the test's rows by a short name: local and remote endpoint.
  const std::map<std::string, std::pair<std::string, std::string>> own = {
      {"a1", {a1, aServer}},
      {"a1s", {aServer, a1}},
      {"b1", {b1, bServer}},
      {"b1s", {bServer, b1}},
      {"child", {child.clientEndpoint(), aServer}},
      {"childs", {aServer, child.clientEndpoint()}},
      {"aListen", {aServer, "0.0.0.0:0"}},
      {"bListen", {bServer, "0.0.0.0:0"}},
  };
  const std::string everyConnection = "a1 a1s b1 b1s child childs";
  const struct {
    std::vector<std::string> options;
    std::string rows;  // the test's own rows that are listed, by name
  } cases[] = {
      {{}, everyConnection},
      {{"--pid", self}, "a1 a1s b1 b1s childs"},
      {{"--pid", other}, "child"},
      {{"--pid", self, "--pid", other}, everyConnection},
      {{"--process", childName}, "child"},
      {{"--process", "OSTRAND-PROBE-*"}, "child"},
      {{"--process", "ostrand-pr?be-" + std::to_string(getpid())}, "child"},
      {{"--process", "ostrand-probe"}, ""},
      {{"--state", "established"}, everyConnection},
      {{"--state", "已建立"}, everyConnection},
      {{"--state", "time-wait", "--state", "syn-sent"}, ""},
      {{"--all", "--state", "listen"}, "aListen bListen"},
      {{"--all", "--state", "正在监听", "--port", bPort}, "bListen"},
      {{"--port", bPort}, "b1 b1s"},
      {{"--port", aPort, "--port", bPort}, everyConnection},
      {{"--remote", "127.0.0.4"}, "b1"},
      {{"--remote", "127.0.0.4/32", "--remote", "127.0.0.2"}, "a1s b1 b1s childs"},
      {{"--remote", "127.0.0.0/30"}, "a1 a1s b1s child childs"},
      {{"--remote", "127.0.0.0/8", "--pid", other}, "child"},
      {{"--location", "四号"}, "b1"},
      {{"--location", "回环", "--pid", other}, "child"},
      {{"--location", "四号", "--location", "本机"}, everyConnection},
      {{"--location", "before"}, ""},
      {{"--all", "--location", "before", "--pid", self}, "aListen bListen"},
      {{"--remote", "127.0.0.4", "--port", aPort}, ""},
  };
  for (const auto& c : cases) {
    std::string listed;
    for (const json& row : ListJsonLines(c.options)) {
      for (const auto& [name, endpoints] : own) {
        if (row["local"] == endpoints.first && row["remote"] == endpoints.second)
          listed += (listed.empty() ? "" : " ") + name;
      }
    }
    std::vector<std::string> sorted;
    std::istringstream words(listed);
    for (std::string word; words >> word;)
      sorted.push_back(word);
    std::sort(sorted.begin(), sorted.end());
    std::string got;
    for (const auto& word : sorted)
      got += (got.empty() ? "" : " ") + word;
    EXPECT_EQ(got, c.rows) << ::testing::PrintToString(c.options);
  }
}

TEST_F(ListTest, BadFilterValuesAreUsageErrors) {
  const struct {
    std::vector<std::string> options;
    std::string inMessage;
  } cases[] = {
      {{"--pid", "abc"}, "a process identifier is a whole number"},
      {{"--pid", "12", "--pid", "-3"}, "a process identifier is a whole number"},
      {{"--port", "70000"}, "a port is a whole number from 0 to 65535"},
      {{"--port", ""}, "a port is a whole number"},
      {{"--state", "up"}, "a state is one of closed, listen"},
      {{"--remote", "300.1.1.1"}, "an address is a.b.c.d"},
      {{"--remote", "10.0.0.0/40"}, "/PREFIX"},
      {{"--watch", "0.05"}, "0.1 or more"},
      {{"--watch", "soon"}, "0.1 or more"},
      {{"--format", "csv", "--raw"}, "--raw"},
      {{"--format", "jsonl", "--raw"}, "--raw"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {OSTRAND_CLI, "list", "--db", db_};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.exitStatus, 2) << ::testing::PrintToString(c.options);
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Records of an RFC 4180 text: fields split at commas, quoted fields with
// doubled quotes, records ended by CRLF.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = records.back().back();
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      records.emplace_back(1);
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "a quoted field is not closed";
  if (records.back() == std::vector<std::string>(1))
    records.pop_back();
  return records;
}

// A process named to harm the terminal that lists it: escape sequences
// that recolour and retitle, a BEL, a right-to-left override, and a comma
// and quotes for CSV. Every format shows the name; none lets one control
// character through, and the visible form reads back to the name.
TEST_F(ListTest, HostileProcessNamesReachNoOutputAsControlCodes) {
  const std::string names[] = {
      "ev\x1b[31mRED\x1b]0;title\x07" + std::to_string(getpid()),
      "ab\u202Edc,\"q\"\\" + std::to_string(getpid()),
      "=cmd|' calc'!A0;ss\u200Bhd\u061C" + std::to_string(getpid()),
  };
  Loopback loopback;
  std::vector<std::unique_ptr<NamedChild>> children;
  for (const std::string& name : names)
    children.push_back(std::make_unique<NamedChild>(dir_, name, loopback));

  auto hasNoControls = [](const std::string& out, const std::string& format) {
    for (const char* bad : {"\x1b", "\x07", "\u202E", "\xC2\x9B", "\u200B", "\u061C"})
      EXPECT_EQ(out.find(bad), std::string::npos) << format << ": " << out;
  };
  for (const std::string format : {"table", "tsv", "csv", "json", "jsonl"}) {
    const auto r = RunCommand({OSTRAND_CLI, "list", "--format", format, "--db", db_});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    hasNoControls(r.out, format);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const std::string& name = names[i];
      const std::string pid = std::to_string(children[i]->pid());
      std::string shown;  // the process cell of the child's row, as written
      if (format == "json" || format == "jsonl") {
        const std::regex escape(R"(\\u(200[EF]|202[A-E]|206[6-9]|00[0-1][0-9A-Fa-f]))");
        std::vector<json> rows;
        if (format == "json") {
          for (const json& row : json::parse(r.out))
            rows.push_back(row);
        } else {
          std::istringstream lines(r.out);
          for (std::string line; std::getline(lines, line);)
            rows.push_back(json::parse(line));
        }
        bool found = false;
        for (const json& row : rows)
          found = found || (row["pid"] == children[i]->pid() && row["process"] == name);
        EXPECT_TRUE(found) << format << " lacks " << name;
        EXPECT_TRUE(std::regex_search(r.out, escape)) << r.out;
        continue;
      }
      if (format == "csv") {
        for (const auto& record : ParseCsv(r.out)) {
          if (record.size() == 6 && record[5] == pid)
            shown = record[0];
        }
        if (name[0] == '=') {  // a spreadsheet would evaluate it: text in CSV
          EXPECT_EQ(shown.substr(0, 1), "'") << shown;
          shown.erase(0, 1);
        }
      } else {
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
          const std::size_t cut = format == "tsv" ? line.find('\t') : line.find("  ");
          if (line.size() > pid.size() && line.ends_with(" " + pid))
            shown = line.substr(0, cut);
          if (format == "tsv" && line.ends_with("\t" + pid))
            shown = line.substr(0, cut);
        }
      }
      const VisibleReadBack back = ReadVisible(shown);
      EXPECT_TRUE(back.ok) << format << ": " << shown << ": " << back.error;
      EXPECT_EQ(back.text, name) << format << ": " << shown;
    }
  }
  // The stored bytes for --raw, with the same escapes on whole GBK characters.
  const auto raw = RunCommand({OSTRAND_CLI, "list", "--format", "tsv", "--raw", "--db", db_});
  ASSERT_EQ(raw.exitStatus, 0);
  hasNoControls(raw.out, "raw tsv");
  EXPECT_NE(raw.out.find("ev\\x1B[31mRED\\x1B]0;title\\x07"), std::string::npos) << raw.out;
}

// Output of a running child, read as it comes, with a deadline for each
// condition instead of fixed waits.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Reads until the text read so far satisfies `done`, the child's output
  // ends, or ten seconds pass.
  template <typename Done>
  bool Until(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        return false;
      char buffer[4096];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0)
        return done(text);
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  std::string text;

 private:
  int fd_;
};

int WaitForExit(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ListTest, WatchStreamsWhatAppearsChangesAndGoes) {
  Loopback loopback;
  const std::string server = loopback.ListenEndpoint();
  const int first = loopback.Connect().client;
  const std::string c1 = EndpointOf(first);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string cli = OSTRAND_CLI, self = std::to_string(getpid());
  const pid_t child =
      testing::SpawnCommand({cli, "list", "--watch", "0.1", "--pid", self, "--db", db_}, &actions);
  ASSERT_GT(child, 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Reader reader(out[0]);

  // The events read so far, as "event local remote state".
  auto events = [](const std::string& text) {
    std::vector<std::string> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (lines.eof())
        break;  // a line still being written
      const auto event = nlohmann::ordered_json::parse(line);
      std::vector<std::string> keys;
      for (const auto& item : event.items())
        keys.push_back(item.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"time", "event", "process", "local", "remote",
                                                "location", "state", "pid", "family", "protocol",
                                                "bytes_sent", "bytes_received"}));
      EXPECT_TRUE(std::regex_match(event["time"].get<std::string>(),
                                   std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
      seen.push_back(event["event"].get<std::string>() + " " + event["local"].get<std::string>() +
                     " " + event["remote"].get<std::string>() + " " +
                     event["state"].get<std::string>());
    }
    return seen;
  };
  auto has = [&](std::vector<std::string> wanted) {
    return [&events, wanted](const std::string& text) {
      const auto seen = events(text);
      return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
        return std::find(seen.begin(), seen.end(), w) != seen.end();
      });
    };
  };
  EXPECT_TRUE(reader.Until(
      has({"added " + c1 + " " + server + " 已建立", "added " + server + " " + c1 + " 已建立"})))
      << reader.text;

  const Loopback::Connection second = loopback.Connect();
  const std::string c2 = EndpointOf(second.client);
  EXPECT_TRUE(reader.Until(
      has({"added " + c2 + " " + server + " 已建立", "added " + server + " " + c2 + " 已建立"})))
      << reader.text;

  // Half a close: the client waits for the server's FIN, the server is told
  // to close; both sockets are still the test's.
  shutdown(first, SHUT_WR);
  EXPECT_TRUE(reader.Until(has({"changed " + c1 + " " + server + " FIN_WAIT2",
                                "changed " + server + " " + c1 + " 关闭等待"})))
      << reader.text;

  loopback.Reset(second.client);
  loopback.Reset(second.server);
  EXPECT_TRUE(reader.Until(has(
      {"removed " + c2 + " " + server + " 已建立", "removed " + server + " " + c2 + " 已建立"})))
      << reader.text;
  // Nothing is reported twice while nothing changes.
  const auto seen = events(reader.text);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "added " + c1 + " " + server + " 已建立"), 1);

  kill(child, SIGINT);
  EXPECT_EQ(WaitForExit(child), 0);
  close(out[0]);
}

// The frames a terminal was sent: each starts at the top left; their lines
// without colours and line ends. A marked row keeps its mark as "+" or "-".
std::vector<std::vector<std::string>> Frames(const std::string& output) {
  std::vector<std::vector<std::string>> frames;
  std::size_t at = output.find("\x1b[H");
  while (at != std::string::npos) {
    const std::size_t next = output.find("\x1b[H", at + 3);
    std::string frame = output.substr(at + 3, next == std::string::npos ? next : next - at - 3);
    for (const char* drop : {"\x1b[32m", "\x1b[31m", "\x1b[0m", "\r"}) {
      for (std::size_t p; (p = frame.find(drop)) != std::string::npos;)
        frame.erase(p, std::strlen(drop));
    }
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = frame.find("\x1b[K\n", from)) != std::string::npos;
         from = end + 4)
      lines.push_back(frame.substr(from, end - from));
    if (frame.ends_with("\x1b[J"))  // a whole frame, not one still being written
      frames.push_back(std::move(lines));
    at = next;
  }
  return frames;
}

// The live view in a pseudo-terminal: it redraws in the alternate screen,
// marks what appeared and what went, and q or Ctrl-C end it and restore the
// terminal.
TEST_F(ListTest, WatchOnATerminalMarksChangesAndRestoresTheTerminal) {
  for (const char key : {'q', '\x03'}) {
    SCOPED_TRACE(key == 'q' ? "q" : "Ctrl-C");
    Loopback loopback;
    const std::string server = loopback.ListenEndpoint();
    loopback.Connect();
    const Loopback::Connection goes = loopback.Connect();
    const std::string c2 = EndpointOf(goes.client);

    winsize size{};
    size.ws_col = 160;
    size.ws_row = 40;
    int terminal = -1;
    const std::string self = std::to_string(getpid());
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(OSTRAND_CLI, OSTRAND_CLI, "list", "--watch", "0.1", "--pid", self.c_str(), "--db",
            db_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    termios before{};
    Reader reader(terminal);
    ASSERT_TRUE(reader.Until([&](const std::string& text) {
      const auto frames = Frames(text);
      return !frames.empty() && frames.back().size() >= 4 && frames.back()[1].starts_with("  进程");
    })) << reader.text;
    EXPECT_TRUE(reader.text.starts_with("\x1b[?1049h")) << "the alternate screen";
    tcgetattr(terminal, &before);
    EXPECT_FALSE(before.c_lflag & ECHO) << "keys are not echoed while the view runs";
    const auto firstFrame = Frames(reader.text).back();
    EXPECT_TRUE(std::regex_search(firstFrame[0], std::regex(R"(^\d\d:\d\d:\d\d  \d+ rows)")))
        << firstFrame[0];

    // Whether the last whole frame has a row of both endpoints that starts
    // with the mark ("+ ", "- " or "" for any).
    auto lastFrameRow = [](std::string mark, std::string a, std::string b, bool present = true) {
      return [=](const std::string& text) {
        const auto frames = Frames(text);
        if (frames.empty())
          return false;
        const bool found =
            std::any_of(frames.back().begin(), frames.back().end(), [&](const std::string& line) {
              return line.starts_with(mark) && line.find(a) != std::string::npos &&
                     line.find(b) != std::string::npos;
            });
        return found == present;
      };
    };
    const std::string c3 = EndpointOf(loopback.Connect().client);
    EXPECT_TRUE(reader.Until(lastFrameRow("+ ", c3, server))) << reader.text;
    loopback.Reset(goes.client);
    loopback.Reset(goes.server);
    EXPECT_TRUE(reader.Until(lastFrameRow("- ", c2, server))) << reader.text;
    // A row that went stays for three snapshots, then leaves the view.
    EXPECT_TRUE(reader.Until(lastFrameRow("", c2, server, false))) << reader.text;
    const auto frames = Frames(reader.text);
    std::size_t framesWithTheGoneRow = 0;
    for (const auto& frame : frames) {
      framesWithTheGoneRow += std::any_of(frame.begin(), frame.end(), [&](const std::string& line) {
        return line.starts_with("- ") && line.find(c2) != std::string::npos &&
               line.find(server) != std::string::npos;
      });
    }
    EXPECT_EQ(framesWithTheGoneRow, 3u);
    EXPECT_NE(frames.back()[0].find("rows"), std::string::npos);

    ASSERT_EQ(write(terminal, &key, 1), 1);
    reader.Until([](const std::string&) { return false; });  // to the end of its output
    EXPECT_EQ(WaitForExit(child), 0);
    EXPECT_TRUE(reader.text.ends_with("\x1b[?25h\x1b[?1049l")) << "the screen is restored";
    termios after{};
    tcgetattr(terminal, &after);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo is back";
    EXPECT_TRUE(after.c_lflag & ICANON) << "lines are back";
    close(terminal);
  }
}

// --traffic in the live view: the byte counts and their rates beside each
// row, and r switching between the snapshot's order and the rates' order.
TEST_F(ListTest, WatchWithTrafficShowsRatesAndROrdersByThem) {
  Loopback loopback;
  const Loopback::Connection busy = loopback.Connect();
  const std::string client = EndpointOf(busy.client);
  const std::string self = std::to_string(getpid());
  testing::TerminalCommand command = testing::StartOnTerminal(
      {OSTRAND_CLI, "list", "--watch", "0.1", "--traffic", "--pid", self, "--db", db_}, 200, 40);
  ASSERT_GE(command.pid, 0);
  Reader reader(command.terminal);
  // The last whole frame's status line ends so, and the client's row shows
  // a rate of its bytes sent.
  auto frameWith = [&](const std::string& keys, const std::string& rate) {
    return [=](const std::string& text) {
      const auto frames = Frames(text);
      if (frames.empty() || frames.back().size() < 2 || !frames.back()[0].ends_with(keys) ||
          frames.back()[1].find("发送速率") == std::string::npos)
        return false;
      return std::any_of(frames.back().begin(), frames.back().end(), [&](const std::string& line) {
        return line.find(client + " ") != std::string::npos && line.find(rate) != std::string::npos;
      });
    };
  };
  EXPECT_TRUE(reader.Until(frameWith("(q quits, r: by rate)", "B/s"))) << reader.text;
  ASSERT_EQ(write(command.terminal, "r", 1), 1);
  EXPECT_TRUE(reader.Until(frameWith("(q quits, r: as listed)", "B/s"))) << reader.text;
  ASSERT_EQ(write(command.terminal, "q", 1), 1);
  reader.Until([](const std::string&) { return false; });  // to the end of its output
  EXPECT_EQ(WaitForExit(command.pid), 0);
  close(command.terminal);
}

// Every way out of the live view, on terminals down to one cell: the view
// ends without a crash, its last words leave the alternate screen and show
// the cursor, and the terminal's modes are back as they were before it.
TEST_F(ListTest, WatchOnATerminalRestoresItOnEveryWayOut) {
  const struct {
    const char* name;
    char key;    // typed, or
    int signal;  // sent
  } ways[] = {
      {"q", 'q', 0},           {"Ctrl-C", '\x03', 0}, {"Ctrl-\\", '\x1c', 0},
      {"SIGTERM", 0, SIGTERM}, {"SIGHUP", 0, SIGHUP},
  };
  const struct {
    unsigned short columns, rows;
  } sizes[] = {{1, 1}, {2, 1}, {1, 2}, {80, 1}, {80, 2}, {80, 3}, {200, 60}};
  const std::string self = std::to_string(getpid());
  for (const auto& way : ways) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(way.name) + " at " + std::to_string(size.columns) + "x" +
                   std::to_string(size.rows));
      testing::TerminalCommand command = testing::StartOnTerminal(
          {OSTRAND_CLI, "list", "--watch", "0.1", "--pid", self, "--db", db_}, size.columns,
          size.rows);
      ASSERT_GE(command.pid, 0);
      Reader reader(command.terminal);
      // A whole frame: the view runs, with its keys and signals caught.
      EXPECT_TRUE(reader.Until([](const std::string& text) {
        return text.find("\x1b[J") != std::string::npos;
      })) << reader.text;
      termios during{};
      tcgetattr(command.terminal, &during);
      EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
      if (way.key != 0)
        ASSERT_EQ(write(command.terminal, &way.key, 1), 1);
      else
        kill(command.pid, way.signal);
      reader.Until([](const std::string&) { return false; });  // to the end of its output
      EXPECT_EQ(WaitForExit(command.pid), 0);
      EXPECT_TRUE(reader.text.ends_with("\x1b[?25h\x1b[?1049l")) << "the screen is restored";
      termios after{};
      tcgetattr(command.terminal, &after);
      EXPECT_EQ(after.c_lflag, command.modes.c_lflag) << "echo and lines are back";
      EXPECT_TRUE(after.c_lflag & ECHO);
      EXPECT_TRUE(after.c_lflag & ICANON);
      close(command.terminal);
    }
  }
}

TEST_F(ListTest, WatchIntervalOutsideItsBoundsIsAUsageError) {
  const std::string bounds = "0.1 or more and at most 86400";
  const struct {
    std::string interval;
    std::string inMessage;
  } cases[] = {
      {"9999999999", bounds},
      {"999999999999", bounds},
      {"86400.001", bounds},
      {"86401", bounds},
      {"100000", bounds},
      {"0", bounds},
      {"0.0", bounds},
      {"0.09", bounds},
      {"0.0000000001", bounds},
      {"-1", bounds},
      {"-0.5", bounds},
      {"-inf", "-inf"},  // an option to the command line's parser
      {"nan", bounds},
      {"NaN", bounds},
      {"inf", bounds},
      {"1e3", bounds},
      {"0x10", bounds},
      {"1.5.", bounds},
      {".", bounds},
      {" 1", bounds},
      {"1 ", bounds},
      {"\xEF\xBC\x91", bounds},  // a fullwidth 1
  };
  testing::CommandOptions options;
  options.timeoutSeconds = 5;  // one taken would run until then
  for (const auto& c : cases) {
    const auto r = RunCommand({OSTRAND_CLI, "list", "--db", db_, "--watch", c.interval}, options);
    EXPECT_FALSE(r.timedOut) << c.interval;
    EXPECT_EQ(r.exitStatus, 2) << c.interval;
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A stream whose reader has gone ends soon, even while nothing changes and
// so nothing is written, whatever the interval: whether the reader went
// before the stream began or while it ran.
TEST_F(ListTest, WatchEndsWhenItsReaderHasGone) {
  using namespace std::chrono;
  const std::string self = std::to_string(getpid());
  for (const char* interval : {"0.1", "86400"}) {
    SCOPED_TRACE(interval);
    const std::vector<std::string> argv = {OSTRAND_CLI, "list",  "--watch", interval, "--format",
                                           "jsonl",     "--pid", self,      "--db",   db_};
    testing::CommandOptions options;
    options.outputClosed = true;
    options.timeoutSeconds = 10;
    auto started = steady_clock::now();
    const auto r = RunCommand(argv, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_LT(steady_clock::now() - started, 3s);

    testing::RunningCommand running = testing::StartCommand(argv);
    ASSERT_GE(running.pid, 0);
    usleep(300000);
    close(running.output);
    running.output = -1;
    started = steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(running.pid, &status, WNOHANG)) == 0 &&
           steady_clock::now() - started < 10s)
      usleep(10000);
    if (ended == 0) {
      kill(running.pid, SIGKILL);
      waitpid(running.pid, nullptr, 0);
      ADD_FAILURE() << "still running with nobody reading";
    }
    close(running.input);
    EXPECT_LT(steady_clock::now() - started, 3s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace ostrand

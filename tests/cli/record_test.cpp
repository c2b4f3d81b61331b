// `ostrand-cli record` end to end against the live kernel: real loopback
// connections between 127.0.0.2 and 127.0.0.3 recorded and then read back
// with Python's sqlite3 module (the file is an ordinary database), a kill -9
// in the middle of the writes, two recorders on one file, the files' modes,
// a link planted at the path and the options' bad values. The host holds
// other connections: the test's own rows are found by their ports.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_events.h"
#include "tests/support/loopback.h"
#include "tests/support/qqwry_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::Loopback;
using testing::RunCommand;

// Every row of the file with its names, as JSON objects, read by Python's
// own sqlite3 module; a "failure" object when the file does not open or is
// damaged.
constexpr const char* kReadRows = R"py(
import json, sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
check = db.execute("PRAGMA integrity_check").fetchone()[0]
if check != "ok":
    print(json.dumps({"failure": check}))
    sys.exit(0)
for row in db.execute("""SELECT c.local_address, c.local_port, c.remote_port, c.family,
        c.protocol, c.pid, p.name, c.state, c.bytes_sent, c.bytes_received, c.closed,
        c.first_seen, c.last_seen, l.text
        FROM connections c LEFT JOIN processes p ON p.id = c.process_id
        LEFT JOIN locations l ON l.id = c.location_id"""):
    keys = ["local", "local_port", "remote_port", "family", "protocol", "pid", "process",
            "state", "sent", "received", "closed", "first_seen", "last_seen", "location"]
    row = list(row)
    row[0] = row[0].hex()
    print(json.dumps(dict(zip(keys, row))))
)py";

bool SendAll(int fd, std::size_t bytes) {
  const std::string data(bytes, 'x');
  return send(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(bytes);
}

void Receive(int fd, std::size_t bytes) {
  std::string buffer(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = recv(fd, buffer.data() + got, bytes - got, 0);
    if (n <= 0)
      return;
    got += static_cast<std::size_t>(n);
  }
}

class RecordTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // 127.0.0.0/8: 本机 + 回环 (GBK), as list shows it: "本机 回环".
    testing::QqwryWriter w;
    w.Range(testing::Ip(0, 0, 0, 0), w.DirectRecord(testing::Ip(126, 255, 255, 255), "before", ""));
    w.Range(testing::Ip(127, 0, 0, 0), w.DirectRecord(testing::Ip(127, 255, 255, 255),
                                                      "\xB1\xBE\xBB\xFA", "\xBB\xD8\xBB\xB7"));
    w.Range(testing::Ip(128, 0, 0, 0),
            w.DirectRecord(testing::Ip(255, 255, 255, 255), "after", ""));
    db_ = Write("QQWry.dat", w.Finish());
  }

  void TearDown() override {
    for (const pid_t pid : recorders_) {
      if (pid <= 0)
        continue;  // not started: a kill of -1 would reach every process of ours
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    TempDirTest::TearDown();
  }

  std::string History() const { return Path("history.sqlite"); }

  // A recorder running in the background, its standard error into a file.
  pid_t Start(const std::vector<std::string>& extra, const std::string& errors = "errors") {
    std::vector<std::string> args = {OSTRAND_CLI, "record", "--history", History(), "--db", db_};
    args.insert(args.end(), extra.begin(), extra.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, Path(errors).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const pid_t pid = testing::SpawnCommand(args, &actions);
    EXPECT_GT(pid, 0);
    posix_spawn_file_actions_destroy(&actions);
    recorders_.push_back(pid);
    return pid;
  }

  // Its exit status after the signal, or -1.
  // A recorder that never started is not signalled: a kill of 0 or -1
  // would reach our process group or every process we may signal.
  int Stop(pid_t pid, int signal) {
    const auto held = std::find(recorders_.begin(), recorders_.end(), pid);
    if (pid <= 0 || held == recorders_.end())
      return -1;
    recorders_.erase(held);
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<json> Rows() {
    if (!fs::exists(History()))
      return {};
    const auto r = RunCommand({"/usr/bin/env", "python3", "-c", kReadRows, History()});
    std::vector<json> rows;
    std::size_t start = 0;
    while (start < r.out.size()) {
      const std::size_t end = r.out.find('\n', start);
      rows.push_back(json::parse(r.out.substr(start, end - start)));
      start = end == std::string::npos ? r.out.size() : end + 1;
    }
    return rows;
  }

  // The row of the socket on 127.0.0.x:port, or null.
  json RowOf(int port, const std::string& localHex = "7f000002") {
    for (const json& row : Rows()) {
      if (row.contains("failure"))
        return row;
      if (row["local_port"] == port && row["local"] == localHex && row["protocol"] == 6)
        return row;
    }
    return nullptr;
  }

  // Waits up to 15 s for the socket's row to satisfy `ready`.
  json WaitForRow(int port, const std::function<bool(const json&)>& ready) {
    json row;
    for (int i = 0; i < 150; ++i) {
      row = RowOf(port);
      if (!row.is_null() && (row.contains("failure") || ready(row)))
        return row;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return row;
  }

  std::vector<pid_t> recorders_;
  std::string db_;
};

TEST_F(RecordTest, LoopbackConnectionsAreRecordedWithOwnerCountsAndClose) {
  Loopback loopback;
  ASSERT_TRUE(loopback.ok());
  const pid_t recorder = Start({"--interval", "0.2"});
  const Loopback::Connection c = loopback.Connect();
  ASSERT_GE(c.client, 0);
  const int port = testing::LocalPortOf(c.client);
  ASSERT_TRUE(SendAll(c.client, 3000));
  Receive(c.server, 3000);
  json row = WaitForRow(port, [](const json& r) { return r["sent"] >= 3000; });
  ASSERT_FALSE(row.is_null()) << testing::FileContent(Path("errors"));
  ASSERT_FALSE(row.contains("failure")) << row.dump();
  EXPECT_EQ(row["pid"], getpid());
  EXPECT_EQ(row["process"], fs::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(row["family"], 4);
  EXPECT_EQ(row["remote_port"], loopback.ListenPort());
  EXPECT_EQ(row["state"], 5) << "established";
  EXPECT_EQ(row["location"], "本机 回环") << "as list shows it";
  EXPECT_EQ(row["closed"], 0);
  // While it runs, the file and its companions are the user's alone.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(stat((History() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << suffix;
  }
  loopback.Close(c.client);
  loopback.Close(c.server);
  row = WaitForRow(port, [](const json& r) { return r["closed"] == 1; });
  EXPECT_EQ(row["closed"], 1) << row.dump();
  EXPECT_EQ(row["pid"], getpid()) << "the owner stays after the close";
  EXPECT_EQ(Stop(recorder, SIGTERM), 0) << testing::FileContent(Path("errors"));
  // One row per socket lifetime, however many polls saw it.
  int rows = 0;
  for (const json& r : Rows())
    rows += r["local_port"] == port && r["local"] == "7f000002";
  EXPECT_EQ(rows, 1);
}

TEST_F(RecordTest, AShortConnectionBetweenPollsIsHeardWhenPrivileged) {
  SocketEventSource events;
  const std::int32_t code = OpenSocketEvents(events);
  CloseSocketEvents(events);
  if (code != 0)
    GTEST_SKIP() << "the kernel's notices of closed sockets need CAP_NET_ADMIN (error " << code
                 << ")";
  Loopback loopback;
  ASSERT_TRUE(loopback.ok());
  // A poll every minute: the short connection lives and goes between the
  // first poll and the last, which SIGTERM asks for.
  const Loopback::Connection marker = loopback.Connect();
  const pid_t recorder = Start({"--interval", "60"});
  ASSERT_FALSE(
      WaitForRow(testing::LocalPortOf(marker.client), [](const json&) { return true; }).is_null());
  const Loopback::Connection c = loopback.Connect();
  const int port = testing::LocalPortOf(c.client);
  ASSERT_TRUE(SendAll(c.client, 1234));
  Receive(c.server, 1234);
  loopback.Close(c.client);
  loopback.Close(c.server);
  // The kernel sends its notices from a work queue: a moment for them.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Stop(recorder, SIGTERM), 0) << testing::FileContent(Path("errors"));
  const json row = RowOf(port);
  ASSERT_FALSE(row.is_null()) << "the short connection was not recorded";
  EXPECT_TRUE(row["pid"].is_null()) << "no poll saw its owner";
  EXPECT_EQ(row["closed"], 1);
  EXPECT_GE(row["sent"], 1234);
  EXPECT_EQ(row["location"], "本机 回环");
  EXPECT_EQ(testing::FileContent(Path("errors")), "") << "nothing to warn of";
}

TEST_F(RecordTest, KillNineInTheMiddleOfWritesKeepsEveryEarlierPoll) {
  Loopback loopback;
  ASSERT_TRUE(loopback.ok());
  const Loopback::Connection marker = loopback.Connect();
  const int markerPort = testing::LocalPortOf(marker.client);
  const pid_t recorder = Start({"--interval", "0.1"});
  const json seen = WaitForRow(markerPort, [](const json&) { return true; });
  ASSERT_FALSE(seen.is_null());
  // Connections come and go while the recorder writes poll after poll; it
  // dies at an arbitrary moment among them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  json lastSeen = seen;
  int round = 0;
  while (std::chrono::steady_clock::now() < until) {
    const Loopback::Connection c = loopback.Connect();
    loopback.Reset(c.client);
    loopback.Reset(c.server);
    if (++round % 50 == 0)
      lastSeen = RowOf(markerPort);
  }
  EXPECT_EQ(Stop(recorder, SIGKILL), -1);
  const json row = RowOf(markerPort);
  ASSERT_FALSE(row.is_null());
  ASSERT_FALSE(row.contains("failure")) << row.dump();
  EXPECT_GE(row["last_seen"], lastSeen["last_seen"]) << "a committed poll was lost";
  EXPECT_EQ(row["closed"], 0);
  // The dead recorder's hold went with it: the file takes another, which
  // writes on.
  const pid_t again = Start({"--interval", "0.1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Stop(again, SIGTERM), 0) << testing::FileContent(Path("errors"));
  EXPECT_GE(RowOf(markerPort)["last_seen"], row["last_seen"]);
}

TEST_F(RecordTest, ASecondRecorderOnTheSameFileRefusesToStart) {
  const pid_t first = Start({"--interval", "0.2"});
  for (int i = 0; i < 100 && !fs::exists(History() + "-wal"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  testing::CommandOptions options;
  options.timeoutSeconds = 10;
  const auto second =
      RunCommand({OSTRAND_CLI, "record", "--history", History(), "--interval", "0.2"}, options);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_NE(second.err.find("is in use by another recorder"), std::string::npos) << second.err;
  EXPECT_EQ(Stop(first, SIGINT), 0) << "the first goes on undisturbed";
}

TEST_F(RecordTest, TheDefaultFileIsUnderTheStateFolderMadePrivate) {
  const struct {
    std::vector<std::string> environment;
    const char* file;
  } cases[] = {
      {{"XDG_STATE_HOME=" + Path("xdg"), "HOME=" + Path("home")}, "xdg/ostrand/history.sqlite"},
      // A relative XDG_STATE_HOME is no folder of the user's.
      {{"XDG_STATE_HOME=relative", "HOME=" + Path("home")},
       "home/.local/state/ostrand/history.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::CommandOptions options;
    options.environment = c.environment;
    options.timeoutSeconds = 1.5;
    const auto r = RunCommand({OSTRAND_CLI, "record", "--db", db_, "--interval", "0.1"}, options);
    EXPECT_TRUE(r.timedOut) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / c.file)) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir_ / c.file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST_F(RecordTest, ALinkPlantedAtThePathIsRefused) {
  const std::string victim = Write("victim", "precious");
  fs::create_symlink(victim, History());
  testing::CommandOptions options;
  options.timeoutSeconds = 10;
  const auto r = RunCommand({OSTRAND_CLI, "record", "--history", History()}, options);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(testing::FileContent(victim), "precious");
}

TEST_F(RecordTest, BadOptionValuesAreRefusedWithTheValidForms) {
  const struct {
    std::vector<std::string> args;
    const char* inMessage;
  } cases[] = {
      {{"--interval", "0.05"}, "--interval \"0.05\": the interval is a number of seconds, 0.1"},
      {{"--interval", "0"}, "0.1 or more"},
      {{"--interval", "fast"}, "0.1 or more"},
      {{"--interval", "1e3"}, "0.1 or more"},
      {{"--interval", "-1"}, "0.1 or more"},
      {{"--interval", "86401"}, "at most 86400"},
      {{"--interval", "1s"}, "0.1 or more"},
      {{"--keep", "30"}, "--keep \"30\": a duration is a whole number with s, m, h or d"},
      {{"--keep", "0d"}, "as 90s, 30m, 2h or 7d"},
      {{"--keep", "1y"}, "as 90s, 30m, 2h or 7d"},
      {{"--max-size", "1000"}, "--max-size \"1000\": a size is a whole number of bytes"},
      {{"--max-size", "1T"}, "at least 64K"},
      {{"--max-size", "-5M"}, "at least 64K"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {OSTRAND_CLI, "record", "--history", History()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::CommandOptions options;
    options.timeoutSeconds = 10;
    const auto r = RunCommand(args, options);
    EXPECT_EQ(r.exitStatus, 2) << c.args[1];
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(History())) << "nothing is made for a refused command";
  }
}

}  // namespace
}  // namespace ostrand

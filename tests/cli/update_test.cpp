// ostrand-cli db update against a loopback HTTP server that this test runs:
// the first update, the conditional second, every way a download can fail
// (after each the target folder is byte for byte as it was, no temporary
// left), Ctrl-C, two updates at once, and the service's command line.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "tests/support/ipdb_writer.h"
#include "tests/support/qqwry_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Ip;
using testing::RunCommand;

const std::string kEdition = "纯真网络 2026年09月16日IP数据";

// A small ipdb whose edition record names the day given.
std::string MakeIpdb(const std::string& day, const std::string& beijing = "北京") {
  // Records take six texts, and each Record call below fills them in this field order.
  testing::IpdbWriter ipdb(
      {"country_name", "region_name", "city_name", "district_name", "owner_domain", "isp_domain"},
      {{"CN", 0}});
  ipdb.Leaf(Ip(220, 181, 0, 0), 16, ipdb.Record({"中国", beijing, beijing, "", "", "电信"}));
  // The last /24 holds the edition record, whose first and last fields make the edition text that
  // the update prints, records and compares with the installed one.
  ipdb.Leaf(Ip(255, 255, 255, 0), 24, ipdb.Record({"纯真网络", "", "", "", "", day + "IP数据"}));
  return ipdb.Finish();
}

// An edition whose texts need more than the 16 MiB that 3-byte offsets
// reach: 300 ranges of 60000 distinct bytes each.
std::string MakeTooLargeIpdb() {
  testing::IpdbWriter ipdb(
      {"country_name", "region_name", "city_name", "district_name", "owner_domain", "isp_domain"},
      {{"CN", 0}});
  for (int i = 0; i < 300; ++i)
    ipdb.Leaf(Ip(1, i / 256, i % 256, 0), 24,
              ipdb.Record({std::to_string(i) + std::string(60000, 'a'), "", "", "", "", ""}));
  // Its day is later than the installed edition's, so the refusal comes from the size and not from
  // age.
  ipdb.Leaf(Ip(255, 255, 255, 0), 24,
            ipdb.Record({"纯真网络", "", "", "", "", "2026年09月30日IP数据"}));
  return ipdb.Finish();
}

// `ostrand-cli db update ...`: the native program, or, when the environment
// names OSTRAND_UPDATE_EXE, the Windows one under Wine (through WINE_RUN), so
// that one table of cases serves libcurl and WinHTTP alike. `where` is
// always the native one: it reads what either wrote.
const char* WindowsExe() {
  // Unset and empty both choose the native program.
  const char* exe = std::getenv("OSTRAND_UPDATE_EXE");
  return exe != nullptr && exe[0] != '\0' ? exe : nullptr;
}

std::vector<std::string> UpdateCommand(std::vector<std::string> arguments) {
  std::vector<std::string> argv;
  // The runner comes first and takes the executable as its argument; without WINE_RUN the plain
  // name wine is the program run.
  if (const char* exe = WindowsExe()) {
    const char* wine = std::getenv("WINE_RUN");
    argv = {wine != nullptr ? wine : "wine", exe};
  } else {
    argv = {OSTRAND_CLI};
  }
  // The subcommand words go after the program and before the caller's arguments, which keep their
  // order.
  argv.insert(argv.end(), {"db", "update"});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// What an update leaves beside the database (Windows adds its lock file,
// empty, since it can lock only files).
std::vector<std::string> PairNames() {
  // Kept in byte order, because Names lists a Snapshot's std::map keys and the tests compare whole
  // vectors: upper-case QQWry.dat sorts before the lower-case names.
  if (WindowsExe())
    return {"QQWry.dat", "ostrand-update.lock", "qqwry.ipdb", "qqwry.ipdb.json"};
  return {"QQWry.dat", "qqwry.ipdb", "qqwry.ipdb.json"};
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file under a folder, by relative name, with its bytes.
struct Snapshot {
  // Keyed by path relative to the folder, so comparisons ignore directory iteration order and
  // where the folder itself lies.
  std::map<std::string, std::string> files;
  // Equal only when the same names hold the same bytes, so a leftover temporary, a missing file or
  // one changed byte makes snapshots differ.
  bool operator==(const Snapshot&) const = default;
};
Snapshot SnapshotOf(const fs::path& folder) {
  Snapshot snapshot;
  auto& files = snapshot.files;
  std::error_code code;
  // The error_code overloads make a folder that does not exist give an empty snapshot rather than
  // throw. Subfolders are recorded with a marker instead of bytes, so even an empty leftover
  // folder shows.
  for (auto it = fs::recursive_directory_iterator(folder, code);
       it != fs::recursive_directory_iterator(); it.increment(code))
    files[fs::relative(it->path(), folder).string()] =
        it->is_regular_file() ? Content(it->path()) : std::string("<folder>");
  return snapshot;
}

// Names and sizes, for a failure's message: the bytes would drown it.
void PrintTo(const Snapshot& snapshot, std::ostream* out) {
  // googletest calls this when a Snapshot comparison fails; it prints each file's size and only
  // the first 12 hex digits of its SHA-256.
  for (const auto& [name, bytes] : snapshot.files)
    *out << name << " (" << bytes.size() << " bytes, " << Sha256Hex(bytes).substr(0, 12) << ") ";
}

// Returns the names in the map's sorted order, which PairNames' lists follow.
std::vector<std::string> Names(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : snapshot.files)
    names.push_back(name);
  return names;
}

// What the server does for /qqwry.ipdb.
enum class Behaviour {
  kServe,      // the file, with validators, 304 when they match
  kNotFound,   // 404
  kError,      // 500
  kShort,      // a Content-Length larger than the body that comes
  kGarbage,    // 200 and bytes that are no ipdb
  kStall,      // never answers until the server stops
  kSlowServe,  // waits a second, then serves
  kChain,      // three redirects, then the file
  kLoop,       // redirects to itself
};

// An HTTP server on a loopback port the system picks, answering on its own thread. Tests switch
// its Behaviour and file between runs of the command. The counters tell how many requests reached
// /qqwry.ipdb and how many Serve answered with 304.
class Server {
 public:
  Server() {
    server_.Get("/qqwry.ipdb",
                [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    // Under kChain the client goes from /qqwry.ipdb to /hop1, /hop2, /hop3 and then /file: four
    // redirects, fewer than the 5 that the redirect-loop case goes beyond.
    server_.Get(R"(/hop(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int hop = std::stoi(req.matches[1]);
      res.set_redirect(hop < 3 ? "/hop" + std::to_string(hop + 1) : "/file");
    });
    server_.Get("/file",
                [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    server_.Get("/loop",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // Returns the chosen port, which Url builds on.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until
    // the thread accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    // Set before stop so that a kStall handler leaves its wait within 50 ms; without it, join
    // could wait out the whole 300 × 50 ms = 15 s.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string Url(const std::string& path = "/qqwry.ipdb") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // An empty file keeps the bytes and ETag already set, so switching to a failing behaviour keeps
  // the installed edition's validator. Each new file gets the next number in quotes as its ETag;
  // the first is "1", which the first test finds in the state file.
  void Set(Behaviour behaviour, std::string file = "") {
    std::lock_guard<std::mutex> hold(mutex_);
    behaviour_ = behaviour;
    if (!file.empty()) {
      file_ = std::move(file);
      etag_ = "\"" + std::to_string(++version_) + "\"";
    }
  }
  // The counters are atomic because handlers run on server threads while tests read them.
  int requests() const { return requests_; }
  int notModified() const { return notModified_; }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res) {
    // Counted before the behaviour is chosen, so stalled and slow requests count the moment they
    // arrive; the Ctrl-C and concurrent tests wait on that.
    ++requests_;
    Behaviour behaviour;
    {
      // Only the copy holds the lock, so kStall and kSlowServe wait without it and Set from the
      // test thread is not blocked.
      std::lock_guard<std::mutex> hold(mutex_);
      behaviour = behaviour_;
    }
    switch (behaviour) {
      case Behaviour::kServe:
        return Serve(req, res);
      case Behaviour::kNotFound:
        res.status = 404;
        return;
      case Behaviour::kError:
        res.status = 500;
        res.set_content("internal error", "text/plain");
        return;
      case Behaviour::kShort: {
        const std::string file = File();
        // Announces the whole length but writes half of it, and returning false ends the response,
        // so the client sees the connection close short of the length; a 1000-byte file would send
        // 500.
        res.set_content_provider(file.size(), "application/octet-stream",
                                 [file](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write(file.data(), file.size() / 2);
                                   return false;  // the connection ends here
                                 });
        return;
      }
      case Behaviour::kGarbage:
        res.set_content(std::string(5000, 'x'), "application/octet-stream");
        return;
      case Behaviour::kStall:
        // Waits at most 300 × 50 ms = 15 s, and stops sooner once the destructor sets stopping_.
        for (int i = 0; i < 300 && !stopping_; ++i)
          std::this_thread::sleep_for(50ms);
        res.status = 500;
        return;
      case Behaviour::kSlowServe:
        // Long enough for a second program to start meanwhile; Wine starts
        // one in seconds.
        std::this_thread::sleep_for(WindowsExe() ? 10s : 1s);
        return Serve(req, res);
      case Behaviour::kChain:
        res.set_redirect("/hop1");
        return;
      case Behaviour::kLoop:
        res.set_redirect("/loop");
        return;
    }
  }

  std::string File() {
    std::lock_guard<std::mutex> hold(mutex_);
    return file_;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only an exact match with the current ETag, quotes included, gets 304 with no body; any other
    // header, or none, gets the full file.
    if (req.get_header_value("If-None-Match") == etag_) {
      ++notModified_;
      res.status = 304;
      return;
    }
    res.set_header("ETag", etag_);
    // Every file gets the same Last-Modified, so only the ETag tells versions apart.
    res.set_header("Last-Modified", "Wed, 16 Sep 2026 00:00:00 GMT");
    res.set_content(file_, "application/octet-stream");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  Behaviour behaviour_ = Behaviour::kServe;
  std::string file_;
  std::string etag_;
  int version_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<int> notModified_{0};
  std::atomic<bool> stopping_{false};
};

// Each test gets a temporary folder from TempDirTest and its own Server, which is built and
// destroyed with the fixture.
class UpdateTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // Skips when OSTRAND_UPDATE_EXE names a program that is not there. This runs before
    // TempDirTest::SetUp, so nothing is made for a skipped test.
    if (WindowsExe() != nullptr && !fs::exists(WindowsExe()))
      GTEST_SKIP() << WindowsExe() << " is not built (windows preset)";
    TempDirTest::SetUp();
    // The data folder does not exist yet, so the first update must make it, and snapshots of it
    // see only what updates put there.
    target_ = dir_ / "data" / "QQWry.dat";
  }

  testing::CommandResult Update(std::vector<std::string> extra) {
    // --db goes before the caller's options.
    extra.insert(extra.begin(), {"--db", target_.string()});
    return RunCommand(UpdateCommand(extra));
  }

  // The first update from the server, checked.
  void Install(const std::string& file) {
    // Serves a new file, so later steps start from a finished install whose state records this
    // file's ETag.
    server_.Set(Behaviour::kServe, file);
    const auto first = Update({"--from", server_.Url()});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
  }

  std::string Where(const std::string& address) {
    // From another folder: the database is where --db says, not here.
    const auto where =
        RunCommand({OSTRAND_CLI, "where", "--db", target_.string(), address}, "", "/");
    // The empty string passed above is the standard input; only standard output is returned.
    return where.out;
  }

  Server server_;
  fs::path target_;
};

TEST_F(UpdateTest, FirstUpdateInstallsThePairAndTheSecondIsAnswered304) {
  const std::string ipdb = MakeIpdb("2026年09月16日");
  server_.Set(Behaviour::kServe, ipdb);
  const auto first = Update({"--from", server_.Url()});
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // The first run finds nothing installed and says so before naming the new edition.
  EXPECT_NE(first.out.find("installed: none\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("updated: " + kEdition), std::string::npos) << first.out;
  EXPECT_EQ(Where("220.181.38.148"), "220.181.38.148\t中国北京 电信\n");
  const Snapshot installed = SnapshotOf(target_.parent_path());
  EXPECT_EQ(Names(installed), PairNames());
  EXPECT_EQ(installed.files.at("qqwry.ipdb"), ipdb);
  const std::string state = installed.files.at("qqwry.ipdb.json");
  // The state file stores the ETag with its own quotes escaped inside the JSON string, \"1\" for
  // the first file; sha256 is taken over the bytes served.
  for (const std::string& part : std::vector<std::string>{
           "\"url\": \"" + server_.Url() + "\"", "\"etag\": \"\\\"1\\\"\"",
           "\"sha256\": \"" + Sha256Hex(ipdb) + "\"", "\"edition\": \"" + kEdition + "\""})
    EXPECT_NE(state.find(part), std::string::npos) << part << " in " << state;

  // The second run must cost exactly one request, answered with 304 because its If-None-Match
  // carries the stored ETag.
  const int before = server_.requests();
  const auto second = Update({"--from", server_.Url()});
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_NE(second.out.find("already current: " + kEdition + "\n"), std::string::npos)
      << second.out;
  EXPECT_EQ(server_.requests(), before + 1);
  EXPECT_EQ(server_.notModified(), 1);
  // A 304 rewrites nothing, not even the state file.
  EXPECT_EQ(SnapshotOf(target_.parent_path()), installed);

  // A new edition replaces both, the previous database kept beside.
  const std::string previous = installed.files.at("QQWry.dat");
  // The new file gets ETag "2", so the stored "1" no longer matches and the whole file is fetched.
  server_.Set(Behaviour::kServe, MakeIpdb("2026年09月20日", "上海"));
  const auto third = Update({"--from", server_.Url()});
  ASSERT_EQ(third.exitStatus, 0) << third.err;
  EXPECT_NE(third.out.find("installed: " + kEdition), std::string::npos) << third.out;
  EXPECT_NE(third.out.find("updated: 纯真网络 2026年09月20日IP数据"), std::string::npos);
  EXPECT_EQ(Where("220.181.38.148"), "220.181.38.148\t中国上海 电信\n");
  // The previous database is kept at the target path with .old appended.
  EXPECT_EQ(Content(target_.string() + ".old"), previous);
}

// The validators stand for the pair only while its ipdb is the one fetched.
TEST_F(UpdateTest, AnIpdbChangedBesideTheDatabaseIsFetchedAgain) {
  const std::string ipdb = MakeIpdb("2026年09月16日");
  Install(ipdb);
  const fs::path kept = target_.parent_path() / "qqwry.ipdb";
  // Truncating the file to 100 bytes makes the ipdb differ from the recorded sha256, so the run
  // must ask without validators: notModified stays 0 and the served file is written again.
  fs::resize_file(kept, 100);
  const auto run = Update({"--from", server_.Url()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(server_.notModified(), 0);
  EXPECT_EQ(Content(kept), ipdb);
}

// Each way the server can fail: the folder stays byte for byte as it was.
TEST_F(UpdateTest, EveryFailureLeavesTheFolderAsItWas) {
  Install(MakeIpdb("2026年09月16日"));
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string file;  // served when not empty
    std::vector<std::string> options;
    std::string message;
  };
  // This edition is newer than the installed one, so cases that serve it fail for their own reason
  // and not for age.
  const std::string newer = MakeIpdb("2026年09月20日");
  // Every file served here gets a fresh ETag, never the "1" recorded at install, so kServe cases
  // download instead of getting 304. The stall case passes --timeout 1 so that it fails well
  // inside the 10 s bound below and before the server's 15 s wait ends.
  const std::vector<Case> cases = {
      {"404", Behaviour::kNotFound, "", {}, "answered HTTP 404"},
      {"500", Behaviour::kError, "", {}, "answered HTTP 500"},
      {"short body", Behaviour::kShort, newer, {}, "the connection ended after"},
      {"garbage", Behaviour::kGarbage, "", {}, "is no usable ipdb file"},
      {"stall", Behaviour::kStall, "", {"--timeout", "1"}, "no data arrived for 1 seconds"},
      {"redirect loop", Behaviour::kLoop, "", {}, "more than 5 redirects"},
      {"too large", Behaviour::kServe, newer, {"--max-size", "100"}, "larger than the 100 bytes"},
      {"older edition", Behaviour::kServe, MakeIpdb("2026年09月01日"), {}, "is older than"},
      {"does not fit",
       Behaviour::kServe,
       MakeTooLargeIpdb(),
       {},
       "edition 纯真网络 2026年09月30日IP数据 does not fit"},
  };
  const fs::path folder = target_.parent_path();
  // Cases run in turn against the one installed folder, and each takes its own before-snapshot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot before = SnapshotOf(folder);
    server_.Set(c.behaviour, c.file);
    std::vector<std::string> options = {"--from", server_.Url()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const auto start = std::chrono::steady_clock::now();
    const auto run = Update(options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The error must be exactly one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The folder must be equal byte for byte, so no temporary file or folder may remain.
    EXPECT_EQ(SnapshotOf(folder), before);
  }
}

TEST_F(UpdateTest, ARedirectChainIsFollowed) {
  server_.Set(Behaviour::kChain, MakeIpdb("2026年09月16日"));
  const auto run = Update({"--from", server_.Url()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(Where("220.181.38.148"), "220.181.38.148\t中国北京 电信\n");
}

TEST_F(UpdateTest, AnOlderEditionNeedsForce) {
  Install(MakeIpdb("2026年09月16日"));
  server_.Set(Behaviour::kServe, MakeIpdb("2026年09月01日", "上海"));
  // Refused, because the served edition is older than the installed one.
  const auto refused = Update({"--from", server_.Url()});
  EXPECT_EQ(refused.exitStatus, 1);
  const auto forced = Update({"--from", server_.Url(), "--force"});
  ASSERT_EQ(forced.exitStatus, 0) << forced.err;
  EXPECT_NE(forced.out.find("updated: 纯真网络 2026年09月01日IP数据"), std::string::npos);
  EXPECT_EQ(Where("220.181.38.148"), "220.181.38.148\t中国上海 电信\n");
}

TEST_F(UpdateTest, ATargetWhoseParentIsAFileFails) {
  Write("file", "not a folder");
  const Snapshot before = SnapshotOf(dir_);
  server_.Set(Behaviour::kServe, MakeIpdb("2026年09月16日"));
  const auto run =
      RunCommand(UpdateCommand({"--db", Path("file") + "/QQWry.dat", "--from", server_.Url()}));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("cannot make the folder"), std::string::npos) << run.err;
  // The snapshot covers the whole temporary folder, so nothing may appear beside the file either.
  EXPECT_EQ(SnapshotOf(dir_), before);
}

TEST_F(UpdateTest, CtrlCDuringAStalledDownloadLeavesTheFolderAsItWas) {
  Install(MakeIpdb("2026年09月16日"));
  const fs::path folder = target_.parent_path();
  const Snapshot before = SnapshotOf(folder);
  server_.Set(Behaviour::kStall);
  const int requests = server_.requests();
  // Started without waiting, so the test can signal it in the middle of the download.
  testing::RunningCommand running =
      testing::StartCommand(UpdateCommand({"--db", target_.string(), "--from", server_.Url()}));
  ASSERT_GT(running.pid, 0);
  // Waits up to 200 × 20 ms = 4 s for the request to reach the server, where kStall then holds it
  // unanswered.
  for (int i = 0; i < 200 && server_.requests() == requests; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_GT(server_.requests(), requests);
  EXPECT_NE(SnapshotOf(folder), before);  // the download's temporary is there
  // Sends SIGINT while the download waits; FinishCommand then reaps the program before the folder
  // is compared.
  kill(running.pid, SIGINT);
  testing::FinishCommand(running);
  EXPECT_EQ(SnapshotOf(folder), before);
}

TEST_F(UpdateTest, TwoUpdatesAtOnceTakeTurns) {
  // kSlowServe holds each answer for 1 s (10 s for the Windows program), so the second run starts
  // while the first still holds the update.
  server_.Set(Behaviour::kSlowServe, MakeIpdb("2026年09月16日"));
  testing::CommandResult first;
  // The first run goes on another thread. The loop below waits up to 200 × 10 ms = 2 s for its
  // request to arrive before the second run starts.
  std::thread firstRun([&] { first = Update({"--from", server_.Url()}); });
  for (int i = 0; i < 200 && server_.requests() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  // This run must wait for the first and say so on standard error. Its own request also goes
  // through the slow wait, but it carries the first run's ETag.
  const auto second = Update({"--from", server_.Url()});
  firstRun.join();
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_NE(second.err.find("waiting for another update"), std::string::npos) << second.err;
  // The second began after the first had finished, so it asked conditionally.
  EXPECT_NE(second.out.find("already current: " + kEdition), std::string::npos) << second.out;
  // Only the pair remains, as PairNames lists it: no temporary and no extra file.
  EXPECT_EQ(Names(SnapshotOf(target_.parent_path())), PairNames());
}

// Lookups meanwhile answer from the old file or the new one, never fail.
TEST_F(UpdateTest, WhereDuringUpdatesAnswersFromOneEditionOrTheOther) {
  Install(MakeIpdb("2026年09月10日", "北京"));
  std::atomic<bool> updating{true};
  std::vector<std::string> answers;
  // Lookups run on their own thread until the updates end; only that thread touches answers until
  // join.
  std::thread lookups([&] {
    while (updating)
      answers.push_back(Where("220.181.38.148"));
  });
  for (int day = 11; day <= 16; ++day) {
    // Odd days serve 上海 and even days 北京, so each of the six updates changes the answer Where
    // gives.
    server_.Set(Behaviour::kServe,
                MakeIpdb("2026年09月" + std::to_string(day) + "日", day % 2 ? "上海" : "北京"));
    EXPECT_EQ(Update({"--from", server_.Url()}).exitStatus, 0);
  }
  updating = false;
  lookups.join();
  EXPECT_FALSE(answers.empty());
  for (const std::string& answer : answers)
    EXPECT_TRUE(answer == "220.181.38.148\t中国北京 电信\n" ||
                answer == "220.181.38.148\t中国上海 电信\n")
        << answer;
}

// The data package's service runs exactly this command line.
TEST_F(UpdateTest, TheServiceCommandLineWithALocalFile) {
  // Write returns the path of the file it made, which serves as the source here.
  const std::string ipdb = Write("qqwry.ipdb", MakeIpdb("2026年09月16日"));
  const std::string db = Path("lib/QQWry.dat");
  const auto first = RunCommand(UpdateCommand({"--db", db, "--from", ipdb}));
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_NE(first.out.find("updated: " + kEdition), std::string::npos) << first.out;
  const Snapshot installed = SnapshotOf(Path("lib"));
  const auto second = RunCommand(UpdateCommand({"--db", db, "--from", ipdb}));
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_NE(second.out.find("already current: " + kEdition), std::string::npos) << second.out;
  EXPECT_EQ(SnapshotOf(Path("lib")), installed);
  // A source that does not exist fails with exit status 1 and leaves the installed pair as it was.
  const auto missing = RunCommand(UpdateCommand({"--db", db, "--from", Path("absent.ipdb")}));
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(SnapshotOf(Path("lib")), installed);
}

TEST(RedirectRule, NeverFromHttpsToHttp) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  // The scheme comparison ignores case, so HTTPS to HTTP is refused just as https to http is. http
  // to https is allowed, and any target other than http or https is refused.
  for (const Case& c : std::vector<Case>{
           {"https://unpkg.com/a", "https://cdn.example/b", true},
           {"http://127.0.0.1/a", "https://127.0.0.1/b", true},
           {"http://127.0.0.1/a", "http://127.0.0.1/b", true},
           {"https://unpkg.com/a", "http://unpkg.com/a", false},
           {"HTTPS://unpkg.com/a", "HTTP://unpkg.com/a", false},
           {"http://127.0.0.1/a", "file:///etc/passwd", false},
           {"http://127.0.0.1/a", "ftp://127.0.0.1/a", false},
       })
    EXPECT_EQ(RedirectAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

}  // namespace
}  // namespace ostrand

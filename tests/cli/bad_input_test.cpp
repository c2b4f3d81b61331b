// ostrand-cli under bad input: databases that cannot be read or that change
// while it runs, addresses that are empty, huge, binary or not valid text,
// and an output that is closed early. Every case gets an answer line per
// address or a clear error, the documented exit status, and never a crash or
// a hang (each run is bounded by timeout(1), whose 124 would show a hang).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/loopback.h"
#include "tests/support/qqwry_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using testing::CountLines;
using testing::Ip;
using testing::QqwryWriter;
using testing::RunCli;

class BadInputTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = Write("QQWry.dat", Database("ONE"));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "locked.dat", fs::perms::owner_all, ignored);
    TempDirTest::TearDown();
  }
  // A failed conversion looks up 0.0.0.0, so "ZERO" shows where one happened;
  // `where` answers a name that does not resolve with the empty text instead.
  static std::string Database(const std::string& one) {
    QqwryWriter w;
    w.Range(Ip(0, 0, 0, 0), w.DirectRecord(Ip(0, 255, 255, 255), "ZERO", ""));
    w.Range(Ip(1, 0, 0, 0), w.DirectRecord(Ip(1, 0, 0, 255), one, ""));
    return w.Finish();
  }
  std::string db_;
};

TEST_F(BadInputTest, DatabasesThatCannotBeReadAreClearErrors) {
  // The directory, missing, empty and short files are covered with the
  // ordinary runs; these are the files that are there but no database.
  const std::string fifo = (dir_ / "fifo.dat").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it must not wait for one
  const std::string plain = Write("plain", "x");
  for (const std::string& path :
       {fifo, std::string("/dev/null"), std::string("/dev/zero"), plain + "/below-a-file"}) {
    const auto r = RunCli({"where", "--db", path, "1.0.0.1"});
    EXPECT_EQ(r.exitStatus, 1) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_NE(r.err.find("cannot read the location database " + path), std::string::npos) << r.err;
  }
}

TEST_F(BadInputTest, DatabaseWithoutReadPermissionIsAClearError) {
  const std::string locked = Write("locked.dat", Database("ONE"));
  fs::permissions(locked, fs::perms::none);
  std::vector<std::string> args = {"where", "--db", locked, "1.0.0.1"};
  if (geteuid() == 0) {
    // Root reads files whatever their mode: run as nobody instead.
    if (!fs::exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "running as root without setpriv";
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", OSTRAND_CLI});
    args.insert(args.begin(), {"/usr/bin/timeout", "60"});
  } else {
    args.insert(args.begin(), {"/usr/bin/timeout", "60", OSTRAND_CLI});
  }
  const auto r = testing::RunCommand(args);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
}

TEST_F(BadInputTest, DatabaseChangingWhileItRuns) {
  // The file is rewritten over and over, now one database, now another, now
  // cut short or empty: a run sees one of them whole, or reports the file.
  const std::string one = Database("ONE");
  const std::string other = Database("OTHER ONE");
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      const std::string& content = i % 2 ? one : other;
      std::ofstream file(db_, std::ios::binary | std::ios::trunc);
      file << content.substr(0, i % 3 == 2 ? static_cast<std::size_t>(i % 40) : content.size());
    }
  });
  std::string input;
  for (int i = 0; i < 5000; ++i)
    input += "1.0.0." + std::to_string(i % 256) + "\n";
  for (int run = 0; run < 20; ++run) {
    const auto r = RunCli({"where", "--db", db_}, input);
    ASSERT_EQ(r.signal, 0) << "run " << run;
    if (r.exitStatus == 0) {
      EXPECT_EQ(CountLines(r.out), 5000u) << "run " << run;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitStatus, 1) << "run " << run << ": " << r.err;
      EXPECT_NE(r.err.find(db_), std::string::npos) << r.err;
    }
  }
  done = true;
  writer.join();
}

TEST_F(BadInputTest, EveryAddressGetsItsLine) {
  const std::string mebibyte(1 << 20, 'a');
  // The notes of the texts that get no location. None of these texts is a
  // name that reaches the resolver.
  const std::string noAddress = ": not an IPv4 address\n";
  const std::string noName = ": not an IPv4 address, nor a host name that resolves\n";
  struct Case {
    std::string name;
    std::string address;  // one line of standard input
    std::string location;
    std::string note;
    std::string echoed = "";  // the address as written back, when it is not as given
  };
  const Case cases[] = {
      {"empty", "", "", ""},
      {"1 MiB of letters", mebibyte, "", noName},
      {"1 MiB of dotted letters", std::string(1 << 20, '.').replace(0, 3, "a.b"), "", noName},
      {"1 MiB last part", "1.0.0." + std::string(1 << 20, '7'), "", noAddress},
      {"binary", std::string("\0\x01\xFF\xFE\x80 1.0.0.1", 12), "", noName,
       "\\x00\\x01\\xFF\\xFE\\x80 1.0.0."},
      {"NUL after the address", std::string("1.0.0.1\0garbage", 15), "", noName,
       "1.0.0.1\\x00garbage"},
      {"not UTF-8 (GBK)", "\xB1\xB1\xBE\xA9", "", noName, "\\xB1\\xB1\\xBE\\xA9"},
      {"four parts, not numbers", "a.b.c.*", "", noName},  // never the steps' 0.0.0.0
      {"cut UTF-8 sequence", "1.0.0.1\xE4\xB8", "", noName, "1.0.0.1\\xE4\\xB8"},
      {"lone lead byte", "1.0.0.\xB1", "", noName, "1.0.0.\\xB1"},
      {"carriage return inside", "1.0\r.0.1", "", noName, "1.0\\r.0.1"},
      {"backslash", "1.0.0.1\\", "", noName, "1.0.0.1\\\\"},
      {"an address", "1.0.0.1", "ONE", ""},
  };
  std::string input;
  std::string expected;
  for (const Case& c : cases) {
    input += c.address + "\n";
    expected += (c.echoed.empty() ? c.address : c.echoed) + "\t" + c.location + "\n";
  }
  const auto r = RunCli({"where", "--db", db_}, input);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.signal, 0);
  // One note for each text without a location, never more than the start
  // of the text it names.
  auto count = [](const std::string& err, const std::string& note) {
    std::size_t n = 0;
    for (std::size_t at = err.find(note); at != std::string::npos; at = err.find(note, at + 1))
      ++n;
    return n;
  };
  auto notes = [&](const std::string& err) { return count(err, noAddress) + count(err, noName); };
  std::size_t wantNoAddress = 0;
  std::size_t wantNoName = 0;
  for (const Case& c : cases) {
    wantNoAddress += c.note == noAddress;
    wantNoName += c.note == noName;
  }
  EXPECT_EQ(count(r.err, noAddress), wantNoAddress);
  EXPECT_EQ(count(r.err, noName), wantNoName);
  EXPECT_EQ(CountLines(r.err), wantNoAddress + wantNoName);
  for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_LT(end - at, 200u) << r.err.substr(at, 200);
  EXPECT_EQ(CountLines(r.out), std::size(cases));
  // Line by line, so that a mismatch names its case rather than 3 MiB.
  std::size_t at = 0;
  std::size_t want = 0;
  for (const Case& c : cases) {
    const std::size_t end = r.out.find('\n', at);
    const std::size_t wantEnd = expected.find('\n', want);
    ASSERT_NE(end, std::string::npos) << c.name;
    EXPECT_TRUE(r.out.compare(at, end - at, expected, want, wantEnd - want) == 0)
        << c.name << ": " << r.out.substr(at, std::min<std::size_t>(end - at, 80));
    at = end + 1;
    want = wantEnd + 1;
  }

  // The stored bytes as given (--raw), and addresses as arguments (an
  // argument may hold 128 KiB at most).
  const auto raw = RunCli({"where", "--raw", "--db", db_}, input);
  EXPECT_EQ(raw.exitStatus, 0);
  EXPECT_EQ(notes(raw.err), wantNoAddress + wantNoName);
  EXPECT_EQ(CountLines(raw.out), std::size(cases));
  const auto args =
      RunCli({"where", "--db", db_, std::string(100000, 'a'), "\xFF\xFE", "", "1.0.0.1"});
  EXPECT_EQ(args.exitStatus, 0);
  EXPECT_EQ(notes(args.err), 2u);
  EXPECT_EQ(args.out, std::string(100000, 'a') + "\t\n\\xFF\\xFE\t\n\t\n1.0.0.1\tONE\n");
}

// A line of hundreds of megabytes, without a newline, is read through a
// bounded window: under a 512 MiB limit of memory `where` and `--annotate`
// write it back whole. (AddressSanitizer reserves far more address space
// than that, so its build bounds single allocations instead.)
TEST_F(BadInputTest, HugeLinesInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  const char* existing = std::getenv("ASAN_OPTIONS");
  const std::string limit = std::string("export ASAN_OPTIONS='") +
                            (existing != nullptr ? existing : "") +
                            ":allocator_may_return_null=1:max_allocation_size_mb=512'; ";
#else
  const std::string limit = "ulimit -v 524288; ";
#endif
  // The command under the limit, its status on standard error.
  auto bounded = [&](const std::string& arguments) {
    return "(" + limit + OSTRAND_CLI + " where --db '" + db_ + "' " + arguments +
           " 2>/dev/null; echo \"status $?\" >&2)";
  };
  constexpr long kBytes = 320L << 20;
  const std::string zeros = "head -c " + std::to_string(kBytes) + " /dev/zero";
  const struct {
    std::string pipeline;
    long outBytes;
  } cases[] = {
      {zeros + " | tr '\\0' a | " + bounded("") + " | wc -c", kBytes + 2},
      {zeros + " | " + bounded("--annotate") + " | wc -c", kBytes},
      {zeros + " | " + bounded("--annotate -") + " | wc -c", kBytes},
  };
  for (const auto& c : cases) {
    const auto r = testing::RunCommand({"/usr/bin/timeout", "300", "/bin/sh", "-c", c.pipeline});
    EXPECT_EQ(r.exitStatus, 0) << c.pipeline;
    EXPECT_EQ(r.err, "status 0\n") << c.pipeline;
    EXPECT_EQ(r.out, std::to_string(c.outBytes) + "\n") << c.pipeline;
  }
}

// A reader that goes away (`| head`) ends every command quietly: exit 0, or
// the default end by SIGPIPE where the command leaves SIGPIPE alone, and
// nothing on standard error. `list` ignores SIGPIPE itself, so it always
// exits 0, with rows of its own to write or not.
TEST_F(BadInputTest, OutputClosedEarlyEndsQuietly) {
  testing::Loopback loopback;  // rows beyond the title line, whatever the host has
  for (int i = 0; i < 20; ++i)
    loopback.Connect();
  const struct {
    std::vector<std::string> argv;
    bool mayEndBySigpipe;
  } cases[] = {
      {{OSTRAND_CLI, "list", "--all", "--db", db_}, false},
      {{OSTRAND_CLI, "list", "--all", "--db", db_, "--format", "json"}, false},
      {{OSTRAND_CLI, "list", "--all", "--db", db_, "--format", "tsv"}, false},
      {{OSTRAND_CLI, "where", "--db", db_, "1.0.0.1", "1.0.0.2"}, true},
      {{OSTRAND_CLI, "where", "--db", db_}, true},
  };
  for (const auto& c : cases) {
    for (const bool ignored : {false, true}) {
      testing::CommandOptions options;
      options.outputClosed = true;
      options.sigpipeIgnored = ignored;
      const auto r = testing::RunCommand(c.argv, options);
      const std::string what =
          c.argv[1] + " " + c.argv.back() + (ignored ? ", SIGPIPE ignored" : ", SIGPIPE default");
      EXPECT_TRUE(r.exitStatus == 0 || (c.mayEndBySigpipe && r.signal == SIGPIPE))
          << what << ": exit " << r.exitStatus << ", signal " << r.signal;
      EXPECT_EQ(r.err, "") << what;
    }
  }
  // As a shell pipeline: `list | head -1` gives the title line and nothing else.
  const auto r = testing::RunCommand(
      {"/bin/sh", "-c", std::string(OSTRAND_CLI) + " list --all --db '" + db_ + "' | head -1"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(CountLines(r.out), 1u);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ostrand

// The history file's write path and the recorder's bookkeeping, over
// generated sockets and a clock that the tests set: one row per socket
// lifetime, notices of sockets gone between polls, retention, and the file's
// refusals of what is planted at its path.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/durations.h"
#include "cli/history_schema.h"
#include "cli/history_store.h"
#include "cli/recorder.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand::cli {
namespace {

namespace fs = std::filesystem;

// The clock that the tests hand to each poll, in seconds; later polls add offsets to it.
constexpr std::int64_t kStart = 1'765'000'000;

// Builds an IPv4 TCP socket to port 443 with fixed addresses. received is always twice sent, so
// sent 40 reads back as 80 received.
SocketRecord Tcp(std::uint64_t cookie, std::uint16_t localPort, std::int32_t pid,
                 std::uint64_t sent = 0, SocketState state = SocketState::kEstablished) {
  SocketRecord s;
  s.local = {10, 0, 0, 2};
  s.remote = {93, 184, 216, 34};
  s.localPort = localPort;
  s.remotePort = 443;
  s.pid = pid;
  s.cookie = cookie;
  s.state = state;
  s.bytesSent = sent;
  s.bytesReceived = sent * 2;
  return s;
}

// One row as the file holds it, names resolved.
struct Row {
  // Columns that may hold NULL are optional; the rest read as plain numbers or texts.
  std::int64_t firstSeen = 0, lastSeen = 0, family = 0, protocol = 0, localPort = 0;
  std::string local;
  std::optional<std::int64_t> pid, state, sent, received;
  std::string process, location;
  std::int64_t closed = 0;
};

class HistoryStoreTest : public testing::TempDirTest {
 protected:
  // The file sits two folders deep, so the store must make those folders itself.
  std::string History() const { return Path("state/ostrand/history.sqlite"); }

  bool Open() { return store_.OpenForRecording(History()); }

  Recorder MakeRecorder(RecorderSettings settings = {}) {
    return Recorder(
        store_, settings,
        [this](std::int32_t pid) {
          ++namesAsked_;
          return "prog" + std::to_string(pid);
        },
        [](const SocketRecord& s) { return "place " + std::to_string(s.remote[0]); });
  }

  // Every row by local port, read through a second connection as a reader
  // would.
  std::map<std::int64_t, Row> Rows() {
    // This second connection, apart from store_, reads the file as another process would.
    SqliteDatabase reader;
    EXPECT_TRUE(reader.Open(History(), true, false)) << reader.error();
    SqliteStatement q = reader.Prepare(
        "SELECT first_seen, last_seen, family, protocol, local_address, local_port, pid, "
        "processes.name, locations.text, state, bytes_sent, bytes_received, closed "
        "FROM connections LEFT JOIN processes ON processes.id = process_id "
        "LEFT JOIN locations ON locations.id = location_id");
    std::map<std::int64_t, Row> rows;
    auto optional = [&q](int column) -> std::optional<std::int64_t> {
      if (q.IsNull(column))
        return std::nullopt;
      return q.Number(column);
    };
    while (q.Step()) {
      // Initialisation follows Row's field order, not the SELECT's. localPort comes from column 5
      // and local from column 4. The nullable pid, state and counts come next, then the two names
      // and closed.
      Row r{q.Number(0), q.Number(1), q.Number(2), q.Number(3),  q.Number(5),
            q.Blob(4),   optional(6), optional(9), optional(10), optional(11),
            q.Text(7),   q.Text(8),   q.Number(12)};
      // The map is keyed by local port, so each test gives every socket it checks a port of its
      // own.
      EXPECT_EQ(rows.count(r.localPort), 0u) << "two rows for port " << r.localPort;
      rows[r.localPort] = r;
    }
    EXPECT_FALSE(q.Failed()) << reader.error();
    return rows;
  }

  std::int64_t Count(const char* sql) {
    SqliteDatabase reader;
    EXPECT_TRUE(reader.Open(History(), true, false));
    // -1 stands for a query that gives no number.
    return reader.QueryNumber(sql).value_or(-1);
  }

  HistoryStore store_;
  // Counts calls of the name callback.
  int namesAsked_ = 0;
};

TEST_F(HistoryStoreTest, OneRowPerSocketLifetimeWithTheLastStateAndCounts) {
  ASSERT_TRUE(Open()) << store_.error();
  Recorder recorder = MakeRecorder();
  // Two sockets of one process, and a third socket later on the first one's
  // endpoints: a new lifetime (a new cookie) is a new row.
  ASSERT_TRUE(recorder.Poll(kStart, {Tcp(1, 5001, 77, 10), Tcp(2, 5002, 77, 20)}, {}));
  ASSERT_TRUE(recorder.Poll(kStart + 1, {Tcp(1, 5001, 77, 15), Tcp(2, 5002, 77, 20)}, {}));
  ASSERT_TRUE(recorder.Poll(
      kStart + 2, {Tcp(1, 5001, 77, 40, SocketState::kFinWait1), Tcp(3, 5003, 78, 1)}, {}));
  ASSERT_TRUE(recorder.Poll(kStart + 3, {Tcp(3, 5003, 78, 2)}, {}));

  // Cookie 2 is absent from the third poll and cookie 1 from the fourth, so both rows close with
  // the time of the last poll that saw them.
  std::map<std::int64_t, Row> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  const Row& first = rows[5001];
  EXPECT_EQ(first.firstSeen, kStart);
  EXPECT_EQ(first.lastSeen, kStart + 2);
  EXPECT_EQ(first.family, 4);
  EXPECT_EQ(first.protocol, 6);
  EXPECT_EQ(first.local, std::string("\x0a\x00\x00\x02", 4));
  EXPECT_EQ(first.pid, 77);
  EXPECT_EQ(first.process, "prog77");
  EXPECT_EQ(first.location, "place 93");
  EXPECT_EQ(first.state, static_cast<int>(SocketState::kFinWait1));
  EXPECT_EQ(first.sent, 40);
  EXPECT_EQ(first.received, 80);
  EXPECT_EQ(first.closed, 1) << "gone from the last poll";
  EXPECT_EQ(rows[5002].lastSeen, kStart + 1);
  EXPECT_EQ(rows[5002].closed, 1);
  EXPECT_EQ(rows[5003].closed, 0) << "still open at the last poll";
  EXPECT_EQ(rows[5003].process, "prog78");
  // Each text is stored once, each owner named once per poll that needs it.
  EXPECT_EQ(Count("SELECT count(*) FROM processes"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM locations"), 1);
  // Names were asked for twice: pid 77 when cookies 1 and 2 first appeared, pid 78 when cookie 3
  // did. Polls that saw only known sockets asked nothing.
  EXPECT_EQ(namesAsked_, 2);
  EXPECT_EQ(Count("PRAGMA user_version"), kHistorySchemaVersion);
  // Of the three cookies, only two are still held after the fourth poll.
  EXPECT_EQ(recorder.Remembered(), 2u) << "the closed are forgotten after a few polls";
}

TEST_F(HistoryStoreTest, SocketsHeardGoingBetweenPollsAreRecordedWithTheirFinalCounts) {
  ASSERT_TRUE(Open()) << store_.error();
  Recorder recorder = MakeRecorder();
  ASSERT_TRUE(recorder.Poll(kStart, {Tcp(1, 6001, 90, 5)}, {}));
  // 6001 went with more bytes than the poll saw; 6002 lived and went
  // between two polls, so no poll saw its owner; 6001 then lingers in
  // time-wait under its cookie.
  SocketRecord gone1 = Tcp(1, 6001, 0, 500, SocketState::kClosed);
  SocketRecord gone2 = Tcp(2, 6002, 0, 300, SocketState::kClosed);
  ASSERT_TRUE(recorder.Poll(kStart + 1, {Tcp(1, 6001, 0, 0, SocketState::kTimeWait)},
                            {{gone1, kStart}, {gone2, kStart + 1}}));
  // Time-wait sockets carry no counts; the final ones stay.
  SocketRecord timeWait = Tcp(1, 6001, 0, 0, SocketState::kTimeWait);
  timeWait.bytesSent.reset();
  timeWait.bytesReceived.reset();
  // 6002's time-wait comes under a cookie of its own: the kernel gave the
  // socket its cookie only as it went, after the time-wait was made.
  SocketRecord timeWait2 = timeWait;
  timeWait2.cookie = 99;
  timeWait2.localPort = 6002;
  ASSERT_TRUE(recorder.Poll(kStart + 2, {timeWait, timeWait2}, {}));
  ASSERT_TRUE(recorder.Poll(kStart + 3, {}, {}));

  std::map<std::int64_t, Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[6001].pid, 90) << "the owner that a poll saw stays";
  EXPECT_EQ(rows[6001].process, "prog90");
  // 6001's row runs to the time-wait poll at kStart + 2, and the empty poll after it closes the
  // row.
  EXPECT_EQ(rows[6001].lastSeen, kStart + 2);
  EXPECT_EQ(rows[6001].closed, 1);
  EXPECT_EQ(rows[6001].state, static_cast<int>(SocketState::kTimeWait));
  // 6002 starts at the time its notice gave, since no poll saw it earlier, and keeps the notice's
  // final counts: 300 sent and 600 received.
  EXPECT_EQ(rows[6002].firstSeen, kStart + 1);
  EXPECT_EQ(rows[6002].pid, std::nullopt);
  EXPECT_EQ(rows[6002].process, "");
  EXPECT_EQ(rows[6002].location, "place 93");
  EXPECT_EQ(rows[6002].sent, 300);
  EXPECT_EQ(rows[6002].received, 600);
  EXPECT_EQ(rows[6002].closed, 1);
  // The time-wait under cookie 99 on port 6002 extends that row instead of opening a third one, as
  // the row count of 2 shows.
  EXPECT_EQ(rows[6002].lastSeen, kStart + 2);
  EXPECT_EQ(rows[6002].state, static_cast<int>(SocketState::kTimeWait));
}

TEST_F(HistoryStoreTest, ANewRecorderContinuesTheRowsOfSocketsStillOpen) {
  ASSERT_TRUE(Open()) << store_.error();
  {
    // This recorder goes out of scope before the second is made, as at a restart.
    Recorder first = MakeRecorder();
    ASSERT_TRUE(first.Poll(kStart, {Tcp(1, 6101, 50, 10), Tcp(2, 6102, 50, 10)}, {}));
  }
  // Restarted (the file keeps no cookie): 6101 is still open, 6102 went
  // while no recorder ran.
  Recorder second = MakeRecorder();
  // Resume runs before the new recorder's first poll, so the rows still open in the file are known
  // when that poll arrives.
  ASSERT_TRUE(second.Resume()) << store_.error();
  ASSERT_TRUE(second.Poll(kStart + 60, {Tcp(1, 6101, 50, 99), Tcp(3, 6103, 50, 1)}, {}));
  std::map<std::int64_t, Row> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // 6101 continued its old row: firstSeen comes from the first recorder, lastSeen and the counts
  // from the new poll.
  EXPECT_EQ(rows[6101].firstSeen, kStart);
  EXPECT_EQ(rows[6101].lastSeen, kStart + 60);
  EXPECT_EQ(rows[6101].sent, 99);
  EXPECT_EQ(rows[6101].closed, 0);
  // 6102 was missing from the first poll after the restart, so its row closes with the time it was
  // last seen.
  EXPECT_EQ(rows[6102].lastSeen, kStart);
  EXPECT_EQ(rows[6102].closed, 1);
  EXPECT_EQ(rows[6103].closed, 0);
}

TEST_F(HistoryStoreTest, UdpAndIpv6RowsKeepTheirFamiliesAndNoState) {
  ASSERT_TRUE(Open()) << store_.error();
  Recorder recorder = MakeRecorder();
  SocketRecord udp = Tcp(1, 7001, 5);
  // This UDP socket carries no state and no byte counts, so those columns must read NULL.
  udp.protocol = SocketProtocol::kUdp;
  udp.state = SocketState::kNone;
  udp.bytesSent.reset();
  udp.bytesReceived.reset();
  SocketRecord v6 = Tcp(2, 7002, 5);
  v6.family = SocketFamily::kIpv6;
  v6.local = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(recorder.Poll(kStart, {udp, v6}, {}));
  std::map<std::int64_t, Row> rows = Rows();
  // Protocols are stored as IP protocol numbers, 17 for UDP and 6 for TCP; families as 4 or 6.
  EXPECT_EQ(rows[7001].protocol, 17);
  EXPECT_EQ(rows[7001].state, std::nullopt);
  EXPECT_EQ(rows[7001].sent, std::nullopt);
  // Local addresses are stored as raw bytes: 4 for IPv4, 16 for IPv6.
  EXPECT_EQ(rows[7001].local.size(), 4u);
  EXPECT_EQ(rows[7002].family, 6);
  EXPECT_EQ(rows[7002].local, std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
}

TEST_F(HistoryStoreTest, RetentionRunsHourlyOnTheGivenClock) {
  ASSERT_TRUE(Open()) << store_.error();
  RecorderSettings settings;
  settings.keepSeconds = 60;
  Recorder recorder = MakeRecorder(settings);
  ASSERT_TRUE(recorder.Poll(kStart, {Tcp(1, 8001, 10)}, {}));
  ASSERT_TRUE(recorder.Poll(kStart + 1, {Tcp(2, 8002, 11)}, {}));
  // Older than --keep, but the hour since the last pruning has not passed.
  ASSERT_TRUE(recorder.Poll(kStart + 3599, {Tcp(2, 8002, 11)}, {}));
  // At kStart + 3599, both rows are still there.
  EXPECT_EQ(Rows().size(), 2u);
  // At kStart + 3600, pruning runs with the cutoff at kStart + 3540. 8001, last seen at kStart,
  // goes; 8002, seen at this poll, stays.
  ASSERT_TRUE(recorder.Poll(kStart + 3600, {Tcp(2, 8002, 11)}, {}));
  std::map<std::int64_t, Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.count(8002), 1u) << "seen within the last minute";
  EXPECT_EQ(Count("SELECT count(*) FROM processes"), 1) << "prog10 is no row's any more";
  // Gone since, and older than --keep at the next hour.
  ASSERT_TRUE(recorder.Poll(kStart + 3600 + 7200, {}, {}));
  // 8002 was last seen at kStart + 3600, before the cutoff of kStart + 10740, so no row remains.
  EXPECT_EQ(Rows().size(), 0u);
}

TEST_F(HistoryStoreTest, MaxSizeDeletesTheOldestRows) {
  ASSERT_TRUE(Open()) << store_.error();
  RecorderSettings settings;
  // 256 KiB is far too small for all 10000 rows of the loop below.
  settings.maxBytes = 256 * 1024;
  Recorder recorder = MakeRecorder(settings);
  std::uint64_t cookie = 1;
  for (int poll = 0; poll < 100; ++poll) {
    std::vector<SocketRecord> sockets;
    for (int i = 0; i < 100; ++i) {
      // Each poll brings 100 new cookies whose local port is the poll number. Pids run from 1000
      // to 1099 and the remote's last byte from 0 to 99, so names and places repeat across polls.
      // Ports repeat within a poll, so only Count is used here.
      SocketRecord s = Tcp(cookie++, static_cast<std::uint16_t>(poll), 1000 + i);
      s.remote[3] = static_cast<unsigned char>(i);
      sockets.push_back(s);
    }
    ASSERT_TRUE(recorder.Poll(kStart + poll, sockets, {})) << store_.error();
    // The limit must hold after every poll, not only at the end.
    EXPECT_LE(store_.UsedBytes(), settings.maxBytes) << "poll " << poll;
  }
  EXPECT_EQ(Count("SELECT max(last_seen) FROM connections"), kStart + 99);
  // The oldest rows go first: the newest poll survives, the first ten polls are gone, and more
  // than 500 rows remain.
  EXPECT_GT(Count("SELECT min(last_seen) FROM connections"), kStart + 10);
  EXPECT_GT(Count("SELECT count(*) FROM connections"), 500);
  store_.Close();
  // The file's size is measured after Close, with 64 KiB allowed above the limit.
  EXPECT_LE(fs::file_size(History()), settings.maxBytes + 64 * 1024)
      << "the pages that the deletes freed went back";
}

TEST_F(HistoryStoreTest, FilesArePrivateAndTheFolderIsMade) {
  // With umask 022, files would be made 0644 and folders 0755, so the 0600 and 0700 checked below
  // come from the store.
  umask(022);
  ASSERT_TRUE(Open()) << store_.error();
  Recorder recorder = MakeRecorder();
  ASSERT_TRUE(recorder.Poll(kStart, {Tcp(1, 9001, 1)}, {}));
  // The database and the WAL and shared-memory files beside it must all be private.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(stat((History() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << suffix;
  }
  struct stat folder {};
  ASSERT_EQ(stat(Path("state/ostrand").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  // A file that was readable by all before is made private.
  store_.Close();
  // Reopening must narrow the mode back to 0600.
  chmod(History().c_str(), 0644);
  ASSERT_TRUE(Open()) << store_.error();
  struct stat st {};
  ASSERT_EQ(stat(History().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(HistoryStoreTest, OnlyOneWriterAtATime) {
  ASSERT_TRUE(Open()) << store_.error();
  HistoryStore second;
  // The second store is refused while the first holds the file, and its error says why.
  EXPECT_FALSE(second.OpenForRecording(History()));
  EXPECT_NE(second.error().find("in use by another recorder"), std::string::npos) << second.error();
  store_.Close();
  // Once the first store closes, the second opens.
  EXPECT_TRUE(second.OpenForRecording(History())) << second.error();
}

TEST_F(HistoryStoreTest, WhatIsPlantedAtThePathIsRefusedAndLeftAlone) {
  const std::string victim = Write("victim", "precious");
  const struct {
    const char* name;
    // Each case plants something at the path or beside it, and the store's error must contain
    // inMessage.
    std::function<void(const std::string& path)> plant;
    const char* inMessage;
  } cases[] = {
      {"symbolic link", [&](const std::string& p) { fs::create_symlink(victim, p); },
       "is a symbolic link"},
      {"dangling link", [&](const std::string& p) { fs::create_symlink(p + ".none", p); },
       "is a symbolic link"},
      {"link as -wal", [&](const std::string& p) { fs::create_symlink(victim, p + "-wal"); },
       "is a symbolic link"},
      {"link as -shm", [&](const std::string& p) { fs::create_symlink(victim, p + "-shm"); },
       "is a symbolic link"},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
      {"pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"hard link", [&](const std::string& p) { fs::create_hard_link(victim, p); }, "other names"},
      {"open folder", [](const std::string& p) { chmod(fs::path(p).parent_path().c_str(), 0777); },
       "can be written by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, made 0700, so only the open-folder case leaves a folder that
    // others can write.
    const fs::path folder = dir_ / c.name;
    fs::create_directories(folder);
    chmod(folder.c_str(), 0700);
    const std::string path = (folder / "history.sqlite").string();
    c.plant(path);
    HistoryStore store;
    EXPECT_FALSE(store.OpenForRecording(path));
    EXPECT_NE(store.error().find(c.inMessage), std::string::npos) << store.error();
    // Whatever was planted, victim's content is unchanged.
    EXPECT_EQ(testing::FileContent(victim), "precious");
  }
}

TEST_F(HistoryStoreTest, FilesOfOtherSchemasOrProgramsAreRefused) {
  const struct {
    const char* name;
    const char* sql;
    const char* inMessage;
  } cases[] = {
      {"newer", "PRAGMA user_version = 99", "schema version 99"},
      {"foreign", "CREATE TABLE notes (text TEXT)", "tables of another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".sqlite");
    {
      // This other database is closed at the end of the block, before the store tries the file.
      SqliteDatabase other;
      ASSERT_TRUE(other.Open(path, false, true));
      ASSERT_TRUE(other.Execute(c.sql));
    }
    HistoryStore store;
    EXPECT_FALSE(store.OpenForRecording(path));
    EXPECT_NE(store.error().find(c.inMessage), std::string::npos) << store.error();
  }
  // A plain text file must be refused and left unchanged.
  const std::string text = Write("text.sqlite", "not a database at all, only words in a file");
  HistoryStore store;
  EXPECT_FALSE(store.OpenForRecording(text));
  EXPECT_EQ(testing::FileContent(text), "not a database at all, only words in a file");
}

TEST(DurationTest, UnitsAndRefusals) {
  // A refusal is recorded as -1, so both outcomes compare in one column. 36500d is accepted and
  // 36501d is one day too many. Zero, signs, spaces, uppercase units, fractions, a missing number
  // or unit, and an overflowing count are all refused.
  const struct {
    const char* text;
    std::int64_t seconds;  // -1: refused
  } cases[] = {
      {"90s", 90},
      {"30m", 1800},
      {"2h", 7200},
      {"7d", 604800},
      {"36500d", 36500 * 86400LL},
      {"36501d", -1},
      {"0s", -1},
      {"5", -1},
      {"d", -1},
      {"-5d", -1},
      {"+5d", -1},
      {"5 d", -1},
      {"5D", -1},
      {"1.5h", -1},
      {"", -1},
      {"99999999999999999d", -1},
  };
  for (const auto& c : cases) {
    std::int64_t seconds = -1;
    const bool ok = ParseDuration(c.text, seconds);
    EXPECT_EQ(ok ? seconds : -1, c.seconds) << c.text;
  }
}

TEST(DurationTest, IntervalsAsWatchTakesThem) {
  // Intervals are plain decimal seconds from 0.1 to 86400: 0.09 is below that and 86401 above it.
  // An exponent, a unit, a leading space and 0000000000001 are refused, even where the value would
  // be in range.
  const struct {
    const char* text;
    double seconds;  // -1: refused
  } cases[] = {
      {"1", 1},  {"0.1", 0.1},  {"2.5", 2.5}, {".5", 0.5},           {"86400", 86400}, {"0.09", -1},
      {"0", -1}, {"86401", -1}, {"-1", -1},   {"1e3", -1},           {"1.2.3", -1},    {".", -1},
      {"", -1},  {"1s", -1},    {" 1", -1},   {"0000000000001", -1},
  };
  for (const auto& c : cases) {
    double seconds = -1;
    const bool ok = ParseIntervalSeconds(c.text, seconds);
    EXPECT_EQ(ok ? seconds : -1, c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace ostrand::cli

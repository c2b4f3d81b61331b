#include "cli/record.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <vector>

#include "cli/database.h"
#include "cli/locations.h"
#include "cli/output.h"
#include "cli/recorder.h"
#include "cli/rows.h"
#include "connections/snapshot.h"
#include "ipdb/db_file.h"
#include "platform/history_file.h"
#include "platform/host.h"
#include "platform/socket_events.h"
#include "platform/sockets.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

// How long one wait for the kernel's notices lasts at most: a quit request
// that comes just before a wait is seen this soon.
constexpr double kLongestWait = 0.25;
// Notices held for one poll at most; a flood past this writes a poll early
// rather than growing without end.
constexpr std::size_t kMostHeard = 200000;

// The sockets that `list --family all --protocol all` shows.
bool IsRecorded(const SocketRecord& s) {
  return IsListedSocket(s, SocketConnection(s));
}

// Remote addresses whose locations a recorder remembers; past that it starts
// afresh, so that a host that talks with the whole world for months keeps
// its memory flat.
constexpr std::size_t kRememberedLocations = 65536;

// The location text that `list` shows for the socket's remote end, UTF-8.
std::string LocationText(LocationCache& locations, const SocketRecord& s) {
  if (locations.byAddress.size() >= kRememberedLocations)
    locations.byAddress.clear();
  return locations.Find(SocketConnection(s).remoteEndpoint).utf8;
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int RunRecord(const RecordOptions& options) {
  RecordPlan plan;
  if (!ReadRecordOptions(options, plan))
    return kUsage;
  const std::string path = options.history.empty() ? DefaultHistoryPath() : options.history;
  if (path.empty()) {
    std::cerr << "ostrand-cli: no home folder to keep the history in; name a file with "
                 "--history\n";
    return kFailure;
  }
  CommandLocations opened;
  if (!StartSocketCommand(options.db, options.db6, opened))
    return kFailure;

  HistoryStore store;
  if (!store.OpenForRecording(path)) {
    std::cerr << "ostrand-cli: " << store.error() << "\n";
    return kFailure;
  }
  SocketEventSource events;
  if (const std::int32_t code = OpenSocketEvents(events); code != 0) {
    std::cerr << "ostrand-cli: "
              << (IsMissingPrivilege(code)
                      ? "without the privilege to hear of closed sockets (CAP_NET_ADMIN, as "
                        "root has it)"
                      : "cannot hear of closed sockets (" +
                            ForTerminal(HostErrorText(code), false) + ")")
              << ", only the polls record: a connection that opens and closes between two "
                 "polls may be missed\n";
  }
  CatchQuitSignals();

  RecorderSettings settings;
  settings.keepSeconds = plan.keepSeconds;
  settings.maxBytes = plan.maxBytes;
  Recorder recorder(
      store, settings, [](std::int32_t pid) { return GbkToUtf8(ProcessNameOf(pid)); },
      [&opened](const SocketRecord& s) { return LocationText(opened.cache, s); });
  if (!recorder.Resume()) {
    std::cerr << "ostrand-cli: cannot read the history file \"" << GivenText(path)
              << "\": " << store.error() << "\n";
    return kFailure;
  }

  const SocketQuery query = MakeSocketQuery({true, true, true, true}, false, true);
  SocketOwnerMemory owners;
  std::vector<SocketRecord> sockets, listed, heard;
  std::vector<GoneSocket> gone;
  bool lostSaid = false;
  int status = kOk;
  using clock = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<clock::duration>(
      std::chrono::duration<double>(plan.intervalSeconds));
  auto next = clock::now();
  while (true) {
    // A quit request is answered with one more poll, written like the rest.
    const bool last = QuitRequested();
    sockets.clear();
    if (const std::int32_t error = QuerySockets(query, sockets, &owners); error != 0) {
      std::cerr << "ostrand-cli: " << ForTerminal(SocketsFailureText(error), false) << "\n";
      status = kFailure;
      break;
    }
    listed.clear();
    std::copy_if(sockets.begin(), sockets.end(), std::back_inserter(listed), IsRecorded);
    if (!recorder.Poll(UnixNow(), listed, gone)) {
      std::cerr << "ostrand-cli: cannot write the history file \"" << GivenText(path)
                << "\": " << store.error() << "\n";
      status = kFailure;
      break;
    }
    gone.clear();
    if (last)
      break;
    if (events.lost != 0 && !lostSaid) {
      lostSaid = true;
      std::cerr << "ostrand-cli: the system dropped notices of closed sockets that came faster "
                   "than they were read; some short connections are missing\n";
    }
    next = std::max(next + interval, clock::now());
    while (!QuitRequested() && gone.size() < kMostHeard) {
      const double left = std::chrono::duration<double>(next - clock::now()).count();
      if (left <= 0)
        break;
      heard.clear();
      if (const std::int32_t error =
              WaitForSocketEvents(events, std::min(left, kLongestWait), heard);
          error != 0) {
        std::cerr << "ostrand-cli: stopped hearing of closed sockets ("
                  << ForTerminal(HostErrorText(error), false) << ")\n";
        CloseSocketEvents(events);
      }
      const std::int64_t now = UnixNow();
      for (const SocketRecord& s : heard) {
        if (IsRecorded(s))
          gone.push_back({s, now});
      }
    }
  }
  CloseSocketEvents(events);
  store.Close();
  return status;
}

}  // namespace ostrand::cli

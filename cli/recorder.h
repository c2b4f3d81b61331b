// What `ostrand-cli record` does with each poll: one row per connection
// lifetime (per socket, by the system's cookie), brought up to date while the
// socket is seen, closed when it is gone, and the retention on the clock that
// the caller passes in (tests pass their own).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/history_store.h"
#include "platform/sockets.h"

namespace ostrand::cli {

struct RecorderSettings {
  std::int64_t keepSeconds = std::int64_t{30} * 86400;  // --keep
  std::uint64_t maxBytes = 0;                           // --max-size; 0: no limit
  std::int64_t pruneEverySeconds = 3600;                // rows older than keep go this often
};

// A socket that the system said was destroyed, at `when` (Unix seconds).
struct GoneSocket {
  SocketRecord socket;
  std::int64_t when = 0;
};

class Recorder {
 public:
  // UTF-8 texts, empty when there is none; asked only for a row that is new
  // or whose owner was not known before.
  using NameOf = std::function<std::string(std::int32_t pid)>;
  using LocationOf = std::function<std::string(const SocketRecord& socket)>;

  Recorder(HistoryStore& store, RecorderSettings settings, NameOf nameOf, LocationOf locationOf);

  // Takes up the rows that an earlier recorder left open (the file keeps no
  // cookie): a socket that the next poll lists with the same endpoints
  // continues its row, and that poll closes the others. False when the file
  // cannot be read.
  bool Resume();

  // One poll, in one transaction: the sockets that went since the last poll
  // (final state and counts, no owner), then the sockets listed now; a row
  // seen before that is neither is closed. The retention runs when it is due
  // by `now`. False when the file refused (the store's error()); nothing of
  // this poll is then written.
  bool Poll(std::int64_t now, const std::vector<SocketRecord>& listed,
            const std::vector<GoneSocket>& gone);

  // Sockets remembered from earlier polls (bounded by what one poll lists).
  std::size_t Remembered() const { return live_.size(); }

 private:
  struct Live {
    std::int64_t id = 0;
    std::int64_t lastSeen = 0;
    SocketState state = SocketState::kNone;
    std::optional<std::uint64_t> bytesSent, bytesReceived;
    std::int32_t pid = 0;
    bool closed = false;
    std::uint64_t poll = 0;  // the last poll that saw it or heard it go
    std::uint64_t endpoints = 0;
  };
  // What a socket seen at `seen` leaves of itself in row `id`, for a row the
  // recorder starts and for one that a restart finds open.
  static Live LiveOf(std::int64_t id, std::int64_t seen, const SocketRecord& socket);

  bool See(std::int64_t now, const SocketRecord& socket, bool gone);
  bool Retain(std::int64_t now);

  HistoryStore& store_;
  RecorderSettings settings_;
  NameOf nameOf_;
  LocationOf locationOf_;
  std::unordered_map<std::uint64_t, Live> live_;
  // TCP sockets heard gone that no poll saw, by endpoints: their time-wait
  // comes under another cookie.
  std::unordered_map<std::uint64_t, std::uint64_t> heardGone_;
  std::unordered_map<std::int32_t, std::string> names_;  // this poll's
  // The rows that Resume found open, by endpoints, until the next poll.
  std::unordered_map<std::uint64_t, Live> resumable_;
  std::uint64_t poll_ = 0;
  std::int64_t nextPrune_ = INT64_MIN;
};

}  // namespace ostrand::cli

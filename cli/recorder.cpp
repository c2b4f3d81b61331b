#include "cli/recorder.h"

#include <utility>

namespace ostrand::cli {

namespace {

// Polls that a closed socket stays remembered: a TCP socket that the kernel
// reported destroyed lives on for a while in time-wait under the same cookie,
// and the next polls must find its row rather than start another.
constexpr std::uint64_t kClosedPollsRemembered = 2;

// A socket's endpoints (and owner, when `withOwner`) folded into a number.
std::uint64_t EndpointHash(const SocketRecord& s, bool withOwner) {
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](const void* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= static_cast<const unsigned char*>(bytes)[i];
      hash *= 1099511628211ull;
    }
  };
  mix(&s.family, sizeof s.family);
  mix(&s.protocol, sizeof s.protocol);
  mix(s.local.data(), s.local.size());
  mix(&s.localPort, sizeof s.localPort);
  mix(s.remote.data(), s.remote.size());
  mix(&s.remotePort, sizeof s.remotePort);
  if (withOwner)
    mix(&s.pid, sizeof s.pid);
  return hash;
}

// The key of a socket: its cookie, or where the system gives none, its
// endpoints and owner with the top bit set.
std::uint64_t KeyOf(const SocketRecord& s) {
  if (s.cookie != 0)
    return s.cookie;
  return EndpointHash(s, true) | (std::uint64_t{1} << 63);
}

}  // namespace

Recorder::Recorder(HistoryStore& store, RecorderSettings settings, NameOf nameOf,
                   LocationOf locationOf)
    : store_(store),
      settings_(settings),
      nameOf_(std::move(nameOf)),
      locationOf_(std::move(locationOf)) {}

bool Recorder::See(std::int64_t now, const SocketRecord& socket, bool gone) {
  const std::uint64_t key = KeyOf(socket);
  auto found = live_.find(key);
  if (found == live_.end() && !gone && socket.state == SocketState::kTimeWait) {
    // A socket that no poll saw before it went gets its cookie only as it
    // goes, after its time-wait was made with none: that time-wait, with
    // a cookie of its own, is the lifetime already heard gone.
    const auto heard = heardGone_.find(EndpointHash(socket, false));
    if (heard != heardGone_.end()) {
      const auto earlier = live_.find(heard->second);
      if (earlier != live_.end())
        found = live_.emplace(key, earlier->second).first;
      heardGone_.erase(heard);
    }
  }
  HistoryConnection row;
  row.socket = socket;
  row.firstSeen = now;
  row.lastSeen = now;
  row.closed = gone;
  if (found == live_.end() && !gone && !resumable_.empty()) {
    const auto open = resumable_.find(EndpointHash(socket, false));
    if (open != resumable_.end()) {
      found = live_.emplace(key, open->second).first;
      found->second.poll = poll_;
      resumable_.erase(open);
    }
  }
  const bool newOwner = socket.pid > 0 && (found == live_.end() || found->second.pid <= 0);
  if (newOwner) {
    auto name = names_.find(socket.pid);
    if (name == names_.end())
      name = names_.emplace(socket.pid, nameOf_(socket.pid)).first;
    row.process = name->second;
  }
  if (found != live_.end()) {
    Live& live = found->second;
    live.poll = poll_;
    // A write only for what changed: a socket seen again within the same
    // second in the same state with the same counts costs nothing.
    const bool changed = live.lastSeen != now || live.state != socket.state ||
                         (socket.bytesSent && socket.bytesSent != live.bytesSent) ||
                         (socket.bytesReceived && socket.bytesReceived != live.bytesReceived) ||
                         newOwner || (gone && !live.closed);
    if (!changed)
      return true;
    const HistoryStore::Written written = store_.Update(live.id, row);
    if (written == HistoryStore::Written::kFailed)
      return false;
    if (written == HistoryStore::Written::kOk) {
      live.lastSeen = now;
      live.state = socket.state;
      if (socket.bytesSent)
        live.bytesSent = socket.bytesSent;
      if (socket.bytesReceived)
        live.bytesReceived = socket.bytesReceived;
      if (newOwner)
        live.pid = socket.pid;
      live.closed = live.closed || gone;
      return true;
    }
    // The retention took its row: what is left of it starts a new one.
    if (!newOwner && socket.pid > 0) {
      row.process = nameOf_(socket.pid);
    }
    live_.erase(found);
    found = live_.end();
  }
  row.location = locationOf_(socket);
  const std::int64_t id = store_.Insert(row);
  if (id == 0)
    return false;
  Live live = LiveOf(id, now, socket);
  live.closed = gone;
  live.poll = poll_;
  live_.emplace(key, live);
  if (gone && socket.protocol == SocketProtocol::kTcp)
    heardGone_[EndpointHash(socket, false)] = key;
  return true;
}

bool Recorder::Retain(std::int64_t now) {
  bool pruned = false;
  if (now >= nextPrune_) {
    nextPrune_ = now + settings_.pruneEverySeconds;
    const std::int64_t deleted = store_.DeleteLastSeenBefore(now - settings_.keepSeconds);
    if (deleted < 0)
      return false;
    pruned = deleted > 0;
  }
  if (settings_.maxBytes > 0) {
    const std::uint64_t used = store_.UsedBytes();
    if (used > settings_.maxBytes) {
      // Down to nine tenths of the limit, so that the next polls do not
      // prune again at once; the rows' share of the pages stands for their
      // share of the bytes.
      const std::int64_t rows = store_.RowCount();
      const std::uint64_t target = settings_.maxBytes / 10 * 9;
      const auto excess = static_cast<double>(used - target) / static_cast<double>(used);
      const auto count = static_cast<std::int64_t>(static_cast<double>(rows) * excess) + 1;
      if (store_.DeleteOldest(count) < 0)
        return false;
      pruned = true;
    }
  }
  if (pruned && (!store_.ForgetUnusedNames() || !store_.Shrink()))
    return false;
  return true;
}

Recorder::Live Recorder::LiveOf(std::int64_t id, std::int64_t seen, const SocketRecord& socket) {
  Live live;
  live.id = id;
  live.lastSeen = seen;
  live.state = socket.state;
  live.bytesSent = socket.bytesSent;
  live.bytesReceived = socket.bytesReceived;
  live.pid = socket.pid;
  live.endpoints = EndpointHash(socket, false);
  return live;
}

bool Recorder::Resume() {
  std::vector<HistoryStore::OpenRow> rows;
  if (!store_.OpenRows(rows))
    return false;
  for (const HistoryStore::OpenRow& open : rows) {
    const Live live = LiveOf(open.id, open.row.lastSeen, open.row.socket);
    resumable_.emplace(live.endpoints, live);
  }
  return true;
}

bool Recorder::Poll(std::int64_t now, const std::vector<SocketRecord>& listed,
                    const std::vector<GoneSocket>& gone) {
  ++poll_;
  names_.clear();
  if (!store_.Begin())
    return false;
  bool ok = true;
  for (const GoneSocket& g : gone)
    ok = ok && See(g.when, g.socket, true);
  for (const SocketRecord& socket : listed)
    ok = ok && See(now, socket, false);
  // Left open by an earlier recorder and not listed now: closed meanwhile.
  for (auto it = resumable_.begin(); ok && it != resumable_.end(); ++it)
    ok = store_.MarkClosed(it->second.id) != HistoryStore::Written::kFailed;
  resumable_.clear();
  // Not listed now: closed since the last poll. Closed ones are forgotten
  // once they have stayed away a few polls.
  for (auto it = live_.begin(); ok && it != live_.end();) {
    Live& live = it->second;
    if (live.poll != poll_ && !live.closed) {
      ok = store_.MarkClosed(live.id) != HistoryStore::Written::kFailed;
      live.closed = true;
    }
    if (live.closed && poll_ - live.poll >= kClosedPollsRemembered) {
      if (const auto heard = heardGone_.find(it->second.endpoints);
          heard != heardGone_.end() && heard->second == it->first)
        heardGone_.erase(heard);
      it = live_.erase(it);
    } else
      ++it;
  }
  ok = ok && Retain(now);
  if (ok && store_.Commit())
    return true;
  store_.Rollback();
  // What this poll wrote is gone with the transaction, ids of new rows among
  // it: the next poll starts the connections that it saw afresh.
  live_.clear();
  heardGone_.clear();
  return false;
}

}  // namespace ostrand::cli

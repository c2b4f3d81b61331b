// `ostrand-cli list --watch`: snapshots compared one with the next, written
// as an event stream or drawn in place on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/formats.h"
#include "cli/rows.h"
#include "platform/sockets.h"
#include "platform/terminal.h"

namespace ostrand::cli {

enum class Change { kAdded, kRemoved, kChanged };

struct RowChange {
  Change kind = Change::kAdded;
  ListRow row;  // as it is now; a removed row as it was last seen
};

// The same socket in two snapshots: the same cookie where the system gives
// one, else the same protocol, family, local and remote endpoints and PID.
// A new state or owner is a change, and with `bytes` new byte counts as
// well. Added and changed rows come in the order of `after`, then the
// removed ones in the order of `before`.
std::vector<RowChange> DiffRows(const std::vector<ListRow>& before,
                                const std::vector<ListRow>& after, bool bytes = false);

// 2026-12-12T16:34:27.123Z
std::string EventTime(std::chrono::system_clock::time_point when);

// One JSON object per change and line: time, event, then the row's keys.
void AppendEvents(std::string& out, const std::vector<RowChange>& changes, std::string_view time);

// How many snapshots a row that appeared keeps its "+", and a row that went
// stays in the view with its "-".
constexpr int kMarkedSnapshots = 3;

struct ViewRow {
  ListRow row;
  int age = kMarkedSnapshots;  // snapshots since it appeared or went
  // Bytes a second since the previous snapshot, where both counts are known.
  std::optional<std::uint64_t> sendRate = {};
  std::optional<std::uint64_t> receiveRate = {};
};

struct WatchView {
  ListColumns columns;        // with traffic, the rates beside the byte counts
  bool byRate = false;        // rows by their rate, highest first ('r')
  std::vector<ViewRow> rows;  // this snapshot's, in its order
  std::vector<ViewRow> gone;  // went within the last kMarkedSnapshots snapshots
  std::size_t appeared = 0;   // since the previous snapshot
  std::size_t went = 0;
  bool started = false;
};

// Takes the next snapshot's rows and its changes against the previous one,
// taken `seconds` before (0: no rates). The first snapshot marks nothing:
// everything would be new.
void AdvanceView(WatchView& view, const std::vector<ListRow>& now,
                 const std::vector<RowChange>& changes, double seconds = 0);

// One frame, drawn from the top left over the previous one: a status line
// (clock, rows, appeared, went), the titles, the rows; every line cut to the
// terminal's width and the rows to its height.
std::string RenderView(const WatchView& view, std::string_view clock, TerminalSize size, bool raw);

// What each snapshot of a watch asks and shows.
struct WatchSettings {
  SocketQuery query;
  ListFilter filter;
  bool all = false;
  bool raw = false;
  ListColumns columns;
};

// Takes a snapshot every `seconds` until interrupted; the view on a terminal
// when `terminalView`, the event stream otherwise.
int RunWatch(double seconds, bool terminalView, const WatchSettings& settings,
             LocationCache& locations);

}  // namespace ostrand::cli

// `ostrand-cli list --watch`: snapshots compared one with the next, written
// as an event stream or drawn in place on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/rows.h"
#include "platform/terminal.h"

namespace ostrand::cli {

enum class Change { kAdded, kRemoved, kChanged };

struct RowChange {
  Change kind = Change::kAdded;
  ListRow row;  // as it is now; a removed row as it was last seen
};

// The same connection in two snapshots has equal local and remote endpoints
// and PID; a new state of it is a change. Added and changed rows come in the
// order of `after`, then the removed ones in the order of `before`.
std::vector<RowChange> DiffRows(const std::vector<ListRow>& before,
                                const std::vector<ListRow>& after);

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
};

struct WatchView {
  std::vector<ViewRow> rows;  // this snapshot's, in its order
  std::vector<ViewRow> gone;  // went within the last kMarkedSnapshots snapshots
  std::size_t appeared = 0;   // since the previous snapshot
  std::size_t went = 0;
  bool started = false;
};

// Takes the next snapshot's rows and its changes against the previous one.
// The first snapshot marks nothing: everything would be new.
void AdvanceView(WatchView& view, const std::vector<ListRow>& now,
                 const std::vector<RowChange>& changes);

// One frame, drawn from the top left over the previous one: a status line
// (clock, rows, appeared, went), the titles, the rows; every line cut to the
// terminal's width and the rows to its height.
std::string RenderView(const WatchView& view, std::string_view clock, TerminalSize size, bool raw);

// Takes a snapshot every `seconds` until interrupted; the view on a terminal
// when `terminalView`, the event stream otherwise.
int RunWatch(double seconds, bool terminalView, const ListFilter& filter, bool all, bool raw,
             LocationCache& locations);

}  // namespace ostrand::cli

#include "cli/watch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/output.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

std::string RowKey(const ListRow& row) {
  // A cookie names one socket for its whole life, whoever owns it; without
  // one, a TCP and a UDP socket may share both endpoints and the PID.
  if (row.cookie != 0)
    return '#' + std::to_string(row.cookie);
  return std::string(ProtocolWord(row.protocol)) + FamilyWord(row.family) + ' ' +
         row.cells[ui::kColumnLocal] + ' ' + row.cells[ui::kColumnRemote] + ' ' +
         row.cells[ui::kColumnPid];
}

// Bytes a second from two counts `seconds` apart; none where either count is
// unknown or the later is smaller (another socket, or a count that restarted).
std::optional<std::uint64_t> Rate(const std::optional<std::uint64_t>& before,
                                  const std::optional<std::uint64_t>& now, double seconds) {
  if (!before || !now || *now < *before || !(seconds > 0))
    return std::nullopt;
  return static_cast<std::uint64_t>(static_cast<double>(*now - *before) / seconds);
}

std::optional<std::uint64_t> RateSum(const ViewRow& row) {
  if (!row.sendRate && !row.receiveRate)
    return std::nullopt;
  return row.sendRate.value_or(0) + row.receiveRate.value_or(0);
}

// The titles of the live view's rate columns (GBK).
constexpr const char* kSendRateTitle = "\xB7\xA2\xCB\xCD\xCB\xD9\xC2\xCA";     // 发送速率
constexpr const char* kReceiveRateTitle = "\xBD\xD3\xCA\xD5\xCB\xD9\xC2\xCA";  // 接收速率

std::string RateCell(const std::optional<std::uint64_t>& rate) {
  return rate ? HumanBytes(*rate) + "/s" : std::string();
}

const char* EventName(Change kind) {
  switch (kind) {
    case Change::kAdded:
      return "added";
    case Change::kRemoved:
      return "removed";
    case Change::kChanged:
      return "changed";
  }
  return "";
}

// The longest start of a line that fits in `columns` terminal columns.
std::string_view CutToWidth(std::string_view line, std::size_t columns, bool raw) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto lead = static_cast<unsigned char>(line[at]);
    std::size_t length = 1;
    if (raw)
      length = lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    else if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    length = std::min(length, line.size() - at);
    const std::size_t width = DisplayWidth(line.substr(at, length), raw);
    if (used + width > columns)
      break;
    used += width;
    at += length;
  }
  return line.substr(0, at);
}

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l";
constexpr std::string_view kAddedMark = "\x1b[32m+\x1b[0m ";
constexpr std::string_view kGoneMark = "\x1b[31m-\x1b[0m ";
constexpr std::string_view kEndOfLine = "\x1b[K\n";

// The live view's hold on the terminal, let go however the view ends: a
// quit, an error, an exception on its way out (the platform's crash handler
// does the same for a process that dies).
class TerminalHold {
 public:
  explicit TerminalHold(Output& out) : out_(out) {
    EnterKeyMode();
    SetTerminalRestoreText(kLeaveScreen);
    out_.Put(kEnterScreen);
  }
  ~TerminalHold() {
    // Written as it stands, without taking memory: this may run because
    // there was none.
    out_.Flush();
    std::fwrite(kLeaveScreen.data(), 1, kLeaveScreen.size(), stdout);
    std::fflush(stdout);
    SetTerminalRestoreText({});
    LeaveKeyMode();
  }
  TerminalHold(const TerminalHold&) = delete;
  TerminalHold& operator=(const TerminalHold&) = delete;

 private:
  Output& out_;
};

std::string LocalClock(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  char text[16] = "";
  if (const std::tm* local = std::localtime(&seconds))
    std::strftime(text, sizeof text, "%H:%M:%S", local);
  return text;
}

}  // namespace

std::vector<RowChange> DiffRows(const std::vector<ListRow>& before,
                                const std::vector<ListRow>& after, bool bytes) {
  std::unordered_map<std::string, const ListRow*> old;
  old.reserve(before.size());
  for (const ListRow& row : before)
    old.emplace(RowKey(row), &row);
  std::vector<RowChange> changes;
  std::unordered_set<std::string> seen;
  seen.reserve(after.size());
  for (const ListRow& row : after) {
    std::string key = RowKey(row);
    const auto found = old.find(key);
    if (found == old.end())
      changes.push_back({Change::kAdded, row});
    else if (const ListRow& was = *found->second;
             was.cells[ui::kColumnState] != row.cells[ui::kColumnState] || was.pid != row.pid ||
             (bytes && (was.bytesSent != row.bytesSent || was.bytesReceived != row.bytesReceived)))
      changes.push_back({Change::kChanged, row});
    seen.insert(std::move(key));
  }
  for (const ListRow& row : before) {
    if (!seen.count(RowKey(row)))
      changes.push_back({Change::kRemoved, row});
  }
  return changes;
}

std::string EventTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(when);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss time{milliseconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

void AppendEvents(std::string& out, const std::vector<RowChange>& changes, std::string_view time) {
  for (const RowChange& change : changes) {
    nlohmann::ordered_json event = {{"time", time}, {"event", EventName(change.kind)}};
    const nlohmann::ordered_json row = RowJson(change.row);
    for (const auto& [key, value] : row.items())
      event[key] = value;
    out += JsonText(event);
    out += '\n';
  }
}

void AdvanceView(WatchView& view, const std::vector<ListRow>& now,
                 const std::vector<RowChange>& changes, double seconds) {
  std::unordered_map<std::string, const ViewRow*> previous;
  previous.reserve(view.rows.size());
  for (const ViewRow& row : view.rows)
    previous.emplace(RowKey(row.row), &row);
  std::vector<ViewRow> rows;
  rows.reserve(now.size());
  std::unordered_set<std::string> present;
  for (const ListRow& row : now) {
    std::string key = RowKey(row);
    const auto found = previous.find(key);
    ViewRow shown{row, kMarkedSnapshots};
    if (found != previous.end()) {
      const ViewRow& was = *found->second;
      shown.age = std::min(was.age + 1, kMarkedSnapshots);
      shown.sendRate = Rate(was.row.bytesSent, row.bytesSent, seconds);
      shown.receiveRate = Rate(was.row.bytesReceived, row.bytesReceived, seconds);
    } else if (view.started) {
      shown.age = 0;
    }
    rows.push_back(std::move(shown));
    present.insert(std::move(key));
  }
  std::vector<ViewRow> gone;
  for (ViewRow& row : view.gone) {
    if (row.age + 1 < kMarkedSnapshots && !present.count(RowKey(row.row)))
      gone.push_back({std::move(row.row), row.age + 1});
  }
  view.appeared = view.went = 0;
  for (const RowChange& change : changes) {
    if (change.kind == Change::kAdded)
      ++view.appeared;
    if (change.kind == Change::kRemoved) {
      ++view.went;
      gone.push_back({change.row, 0});
    }
  }
  if (!view.started)
    view.appeared = 0;
  view.rows = std::move(rows);
  view.gone = std::move(gone);
  view.started = true;
}

std::string RenderView(const WatchView& view, std::string_view clock, TerminalSize size, bool raw) {
  size = UsableTerminalSize(size.columns, size.rows);
  const auto width = static_cast<std::size_t>(size.columns);
  const auto height = static_cast<std::size_t>(size.rows);
  std::string frame = "\x1b[H";
  const char* keys = !view.columns.traffic ? "(q quits)"
                     : view.byRate         ? "(q quits, r: as listed)"
                                           : "(q quits, r: by rate)";
  std::string status = std::string(clock) + "  " + std::to_string(view.rows.size()) + " rows  +" +
                       std::to_string(view.appeared) + " appeared  -" + std::to_string(view.went) +
                       " went  " + keys;
  frame += CutToWidth(status, width, false);
  // The last line of the screen stays free: a line feed there would scroll
  // the whole view up by one. A screen of one line shows the status alone.
  if (height < 2) {
    frame += "\x1b[K\x1b[J";
    return frame;
  }
  frame += kEndOfLine;

  const bool traffic = view.columns.traffic;
  auto cells = [&](const ViewRow& row) {
    Cells line = VisibleCells(row.row, raw, view.columns);
    if (traffic) {
      line.push_back(RateCell(row.sendRate));
      line.push_back(RateCell(row.receiveRate));
    }
    return line;
  };
  std::vector<Cells> lines;
  std::vector<std::string_view> marks;
  lines.push_back(TitleCells(raw, view.columns));
  if (traffic) {
    lines[0].push_back(raw ? std::string(kSendRateTitle) : GbkToUtf8(kSendRateTitle));
    lines[0].push_back(raw ? std::string(kReceiveRateTitle) : GbkToUtf8(kReceiveRateTitle));
  }
  marks.emplace_back("  ");
  std::vector<const ViewRow*> order;
  order.reserve(view.rows.size());
  for (const ViewRow& row : view.rows)
    order.push_back(&row);
  if (view.byRate) {
    // Highest first; rows without a rate after every row with one, each
    // group in the snapshot's order.
    std::stable_sort(order.begin(), order.end(), [](const ViewRow* a, const ViewRow* b) {
      const auto rateA = RateSum(*a), rateB = RateSum(*b);
      return rateA && (!rateB || *rateA > *rateB);
    });
  }
  for (const ViewRow* row : order) {
    lines.push_back(cells(*row));
    marks.push_back(row->age < kMarkedSnapshots ? kAddedMark : "  ");
  }
  for (const ViewRow& row : view.gone) {
    lines.push_back(cells(row));
    marks.push_back(kGoneMark);
  }
  std::string table;
  AppendTable(table, lines, raw);

  // Below the status line: the table, or as much of it as leaves a line for
  // how many rows are not shown.
  const std::size_t room = height - 2;
  const bool cut = lines.size() > room;
  const std::size_t shown = cut ? std::max<std::size_t>(room, 1) - 1 : lines.size();
  std::size_t at = 0;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::size_t end = table.find('\n', at);
    const std::string_view line = std::string_view(table).substr(at, end - at);
    at = end + 1;
    std::string_view mark = marks[i];
    if (width < 2)
      mark.remove_suffix(1);  // the sign alone, without its space
    frame += mark;
    if (width > 2)
      frame += CutToWidth(line, width - 2, raw);
    frame += kEndOfLine;
  }
  if (cut && room > 0) {
    // The titles are no row.
    const std::string more =
        "... " + std::to_string(lines.size() - std::max<std::size_t>(shown, 1)) + " more rows";
    frame += CutToWidth(more, width, false);
    frame += kEndOfLine;
  }
  frame += "\x1b[J";
  return frame;
}

int RunWatch(double seconds, bool terminalView, const WatchSettings& settings,
             LocationCache& locations) {
  using clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  CatchQuitSignals();
  Output out;
  // On the heap: GCC takes an optional's member for one that may be unset.
  std::unique_ptr<TerminalHold> hold;
  if (terminalView)
    hold = std::make_unique<TerminalHold>(out);
  int status = kOk;
  std::int32_t queryError = 0;
  bool quit = false;
  std::vector<ListRow> previous;
  WatchView view;
  view.columns = settings.columns;
  SocketOwnerMemory owners;
  std::vector<SocketRecord> sockets;
  std::optional<clock::time_point> lastTaken;
  auto next = clock::now();
  while (!quit && !QuitRequested()) {
    const auto when = std::chrono::system_clock::now();
    const auto taken = clock::now();
    if (const std::int32_t error = QuerySockets(settings.query, sockets, &owners); error != 0) {
      status = kFailure;
      queryError = error;
      break;
    }
    std::vector<ListRow> rows = CollectRows(sockets, settings.filter, settings.all, locations);
    // With --traffic, moved byte counts are news to the stream too.
    const std::vector<RowChange> changes =
        DiffRows(previous, rows, !terminalView && settings.columns.traffic);
    const double elapsed =
        lastTaken ? std::chrono::duration<double>(taken - *lastTaken).count() : 0;
    lastTaken = taken;
    if (terminalView) {
      AdvanceView(view, rows, changes, elapsed);
      out.Put(RenderView(view, LocalClock(when), OutputTerminalSize(), settings.raw));
    } else {
      AppendEvents(out.buffer(), changes, EventTime(when));
    }
    if (!out.Flush())
      break;
    previous = std::move(rows);

    // The next snapshot is due one interval after this one began; a snapshot
    // that took longer than that is followed at once, never by a burst. Keys
    // and a reader that has gone are looked at in between either way.
    next = std::max(next + interval, clock::now());
    do {
      const int key = WaitForKey(std::chrono::duration<double>(next - clock::now()).count());
      quit = key == 'q' || key == 'Q' || key == 3;
      if (terminalView && settings.columns.traffic && (key == 'r' || key == 'R')) {
        // Redrawn at once in the other order, from the same snapshot.
        view.byRate = !view.byRate;
        out.Put(RenderView(view, LocalClock(when), OutputTerminalSize(), settings.raw));
        if (!out.Flush())
          quit = true;
      }
    } while (!quit && !QuitRequested() && clock::now() < next);
  }
  hold.reset();
  if (status == kFailure)
    std::cerr << "ostrand-cli: " << ForTerminal(SocketsFailureText(queryError), false) << "\n";
  else if (out.failed() && !out.ReaderWentAway()) {
    std::cerr << "ostrand-cli: cannot write the list: " << std::strerror(out.error()) << "\n";
    status = kFailure;
  }
  return status;
}

}  // namespace ostrand::cli

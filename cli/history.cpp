/*
 * Runs the history subcommand: checks the options into a HistoryFilter, opens the history file,
 * then writes either the matching rows or per-key sums in the chosen format through one Output.
 * Option problems return kUsage before the file is opened; open, query and write failures return
 * kFailure. Rows are streamed and flushed as they are read, and the JSON array brackets are
 * written around them by hand, so no format except grouping holds the full result.
 */
#include <cstring>
#include <ctime>
#include <iostream>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/history_formats.h"
#include "cli/history_query.h"
#include "cli/history_time.h"
#include "cli/output.h"
#include "platform/history_file.h"
#include "platform/terminal.h"

namespace ostrand::cli {

namespace {

// The problem may hold text from the command line, so it goes through GivenText.
int Usage(const std::string& problem) {
  std::cerr << "ostrand-cli: " << GivenText(problem) << "\n";
  return kUsage;
}

// Writes the rows as they are read, but for the table, which needs every
// cell's width first.
// The JSON array a line per object, written as they come.
void PutJsonElement(Output& out, const nlohmann::ordered_json& value, bool& first) {
  // The flag is shared with EndJsonArray: an array that never got an element closes as "[]".
  out.Put(first ? "[\n  " : ",\n  ");
  out.Put(JsonText(value));
  first = false;
}

void EndJsonArray(Output& out, bool first) {
  out.Put(first ? "[]\n" : "\n]\n");
}

// Writes the rows as they are read. The table takes its widths from a first
// pass over the same rows, in the same read transaction, so that a table of
// any length is never held whole.
bool WriteRows(HistoryFile& file, const HistoryFilter& filter, const std::string& format,
               Output& out, std::string& error) {
  // Widths start from the field names, so the header fits; the first pass only measures, the
  // second writes.
  if (format == "table") {
    std::vector<std::size_t> widths;
    WidenColumns(widths, HistoryFieldNames());
    // Both passes read inside one transaction, so they see the same rows. If BEGIN fails the
    // passes run anyway, and AppendTableLine still keeps two spaces after any cell wider than its
    // column; COMMIT runs only after a successful BEGIN.
    const bool snapshot = file.db.Execute("BEGIN");
    bool ok = ForEachHistoryRow(
        file, filter, [&](const HistoryRow& row) { WidenColumns(widths, HistoryRowCells(row)); },
        error);
    if (ok) {
      AppendTableLine(out.buffer(), HistoryFieldNames(), widths);
      ok = ForEachHistoryRow(
          file, filter,
          [&](const HistoryRow& row) {
            AppendTableLine(out.buffer(), HistoryRowCells(row), widths);
            // Keeps the buffer bounded however many rows there are.
            out.FlushWhenFull();
          },
          error);
    }
    if (snapshot)
      file.db.Execute("COMMIT");
    return ok;
  }
  bool first = true;
  if (format == "csv")
    AppendCsvRecord(out.buffer(), HistoryFieldNames());
  const bool ok = ForEachHistoryRow(
      file, filter,
      [&](const HistoryRow& row) {
        if (format == "csv") {
          AppendCsvRecord(out.buffer(), HistoryRowCells(row));
        } else if (format == "json") {
          PutJsonElement(out, HistoryRowJson(row), first);
        } else {
          // The jsonl and ecs formats: one compact object per line.
          out.Put(JsonText(format == "ecs" ? HistoryEcsJson(row) : HistoryRowJson(row)));
          out.Put("\n");
        }
        out.FlushWhenFull();
      },
      error);
  // Closed even after a failed read, so the rows written so far form a complete array.
  if (format == "json")
    EndJsonArray(out, first);
  return ok;
}

// The groups are already in memory, so the table measures them all before it writes its header.
void WriteGroups(GroupKey key, const std::vector<HistoryGroup>& groups, const std::string& format,
                 Output& out) {
  std::vector<std::size_t> widths;
  if (format == "table") {
    WidenColumns(widths, GroupFieldNames(key));
    for (const HistoryGroup& group : groups)
      WidenColumns(widths, GroupCells(group));
    AppendTableLine(out.buffer(), GroupFieldNames(key), widths);
  } else if (format == "csv") {
    AppendCsvRecord(out.buffer(), GroupFieldNames(key));
  }
  bool first = true;
  for (const HistoryGroup& group : groups) {
    if (format == "table") {
      AppendTableLine(out.buffer(), GroupCells(group), widths);
    } else if (format == "csv") {
      AppendCsvRecord(out.buffer(), GroupCells(group));
    } else if (format == "json") {
      PutJsonElement(out, GroupJson(key, group), first);
    } else {
      out.Put(JsonText(GroupJson(key, group)));
      out.Put("\n");
    }
    out.FlushWhenFull();
  }
  if (format == "json")
    EndJsonArray(out, first);
}

}  // namespace

int RunHistory(const HistoryOptions& options) {
  HistoryFilter filter;
  std::string problem;
  if (!ParseListFilter(options.filters, filter.list, problem))
    return Usage(problem);
  filter.families = FamilyNumbers(options.family);
  filter.protocols = ProtocolNumbers(options.protocol);
  // One instant for both bounds, so relative times such as 2h and 90s are measured from the same
  // now.
  const std::int64_t now = std::time(nullptr);
  if (!options.since.empty()) {
    filter.since = ParseHistoryTime(options.since, now, problem);
    if (!filter.since)
      return Usage("--since " + problem);
  }
  if (!options.until.empty()) {
    filter.until = ParseHistoryTime(options.until, now, problem);
    if (!filter.until)
      return Usage("--until " + problem);
  }
  // Equal bounds are allowed; only a since later than until is refused.
  if (filter.since && filter.until && *filter.since > *filter.until)
    return Usage("--since \"" + options.since + "\" is later than --until \"" + options.until +
                 "\": no connection can lie between them");
  const bool grouped = !options.groupBy.empty();
  // The default key is only used when grouped is true.
  const GroupKey key = ParseGroupKey(options.groupBy).value_or(GroupKey::kProcess);
  if (grouped && options.format == "ecs")
    return Usage("--group-by cannot be used with --format ecs, whose lines are single connections");

  const std::string path = options.history.empty() ? DefaultHistoryPath() : options.history;
  if (path.empty()) {
    std::cerr << "ostrand-cli: no home folder where a history would be; name a file with "
                 "--history\n";
    return kFailure;
  }
  HistoryFile file;
  if (!OpenHistory(path, file, problem)) {
    std::cerr << "ostrand-cli: " << GivenText(problem) << "\n";
    return kFailure;
  }
  // Set before anything is written, so a reader that closes early shows up through Output as
  // ReaderWentAway rather than a failure.
  IgnoreBrokenPipes();
  Output out;
  bool ok = true;
  if (grouped) {
    std::vector<HistoryGroup> groups;
    ok = GroupHistory(file, filter, key, groups, problem);
    if (ok)
      WriteGroups(key, groups, options.format, out);
  } else {
    ok = WriteRows(file, filter, options.format, out, problem);
  }
  // Flushed before a query error is reported, so the rows read before the failure still reach the
  // reader.
  if (!out.Flush() && !out.ReaderWentAway()) {
    std::cerr << "ostrand-cli: cannot write the history: " << std::strerror(out.error()) << "\n";
    return kFailure;
  }
  if (!ok) {
    std::cerr << "ostrand-cli: " << GivenText(path) << ": " << GivenText(problem) << "\n";
    return kFailure;
  }
  return kOk;
}

}  // namespace ostrand::cli

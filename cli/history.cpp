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

int Usage(const std::string& problem) {
  std::cerr << "ostrand-cli: " << GivenText(problem) << "\n";
  return kUsage;
}

// Writes the rows as they are read, but for the table, which needs every
// cell's width first.
bool WriteRows(HistoryFile& file, const HistoryFilter& filter, const std::string& format,
               Output& out, std::string& error) {
  std::vector<std::vector<std::string>> table;
  bool first = true;
  if (format == "table")
    table.push_back(HistoryFieldNames());
  else if (format == "csv")
    AppendCsvRecord(out.buffer(), HistoryFieldNames());
  else if (format == "json")
    out.Put("[");
  const bool ok = ForEachHistoryRow(
      file, filter,
      [&](const HistoryRow& row) {
        if (format == "table") {
          table.push_back(HistoryRowCells(row));
          return;
        }
        std::string& text = out.buffer();
        if (format == "csv") {
          AppendCsvRecord(text, HistoryRowCells(row));
        } else if (format == "json") {
          text += first ? "\n  " : ",\n  ";
          text += JsonText(HistoryRowJson(row));
        } else {
          text += JsonText(format == "ecs" ? HistoryEcsJson(row) : HistoryRowJson(row));
          text += '\n';
        }
        first = false;
        out.FlushWhenFull();
      },
      error);
  if (format == "table")
    AppendTextTable(out.buffer(), table);
  else if (format == "json")
    out.Put(first ? "]\n" : "\n]\n");
  return ok;
}

void WriteGroups(GroupKey key, const std::vector<HistoryGroup>& groups, const std::string& format,
                 Output& out) {
  std::string& text = out.buffer();
  if (format == "table" || format == "csv") {
    std::vector<std::vector<std::string>> lines{GroupFieldNames(key)};
    for (const HistoryGroup& group : groups)
      lines.push_back(GroupCells(group));
    if (format == "table") {
      AppendTextTable(text, lines);
    } else {
      for (const auto& line : lines)
        AppendCsvRecord(text, line);
    }
    return;
  }
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const HistoryGroup& group : groups) {
    if (format == "jsonl")
      text += JsonText(GroupJson(key, group)) + "\n";
    else
      all.push_back(GroupJson(key, group));
  }
  if (format == "json")
    text += JsonText(all, 2) + "\n";
}

}  // namespace

int RunHistory(const HistoryOptions& options) {
  HistoryFilter filter;
  std::string problem;
  if (!ParseListFilter(options.filters, filter.list, problem) ||
      !ParseProtocols(options.protocols, filter.protocols, problem))
    return Usage(problem);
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
  if (filter.since && filter.until && *filter.since > *filter.until)
    return Usage("--since \"" + options.since + "\" is later than --until \"" + options.until +
                 "\": no connection can lie between them");
  const bool grouped = !options.groupBy.empty();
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

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/history_formats.h"
#include "cli/history_query.h"
#include "cli/history_time.h"
#include "cli/output.h"
#include "platform/terminal.h"

namespace ostrand::cli {

namespace {

// The user's own history: $XDG_STATE_HOME/ostrand/history.sqlite, else
// ~/.local/state/ostrand/history.sqlite; empty when neither is known.
std::string DefaultHistoryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/')
    return std::string(state) + "/ostrand/history.sqlite";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return std::string(home) + "/.local/state/ostrand/history.sqlite";
  return {};
}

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

CLI::App* AddHistoryCommand(CLI::App& app, HistoryOptions& options) {
  CLI::App* history = app.add_subcommand(
      "history", "Ask what `ostrand-cli record` wrote: the connections seen over a time");
  history->add_option("--history", options.history,
                      "History file (default: $XDG_STATE_HOME/ostrand/history.sqlite, else "
                      "~/.local/state/ostrand/history.sqlite)");
  history->add_option("--format", options.format, "table (default), csv, json, jsonl or ecs")
      ->check(CLI::IsMember({"table", "csv", "json", "jsonl", "ecs"}));
  history->add_option("--since", options.since,
                      "Only connections seen at or after this time: 2h, 7d, 90s back from now, "
                      "or 2026-12-13T08:00:00 (local time unless Z or +08:00 follows)");
  history->add_option("--until", options.until, "Only connections seen at or before this time");
  history
      ->add_option("--group-by", options.groupBy,
                   "Sum connections and bytes per process, remote address, location or remote "
                   "port, largest first")
      ->check(CLI::IsMember({"process", "remote", "location", "port"}));
  FilterArguments& f = options.filters;
  history->add_option("--process", f.processes,
                      "Only this executable name (* and ? as wildcards, letters in either case)");
  history->add_option("--pid", f.pids, "Only this process identifier");
  history->add_option("--state", f.states, "Only this TCP state, as list takes it");
  history->add_option("--port", f.ports, "Only this port, local or remote");
  history->add_option("--remote", f.remotes, "Only remote addresses in ADDRESS[/PREFIX]");
  history->add_option("--location", f.locations, "Only locations that contain this text");
  history->add_option("--protocol", options.protocols, "Only tcp or only udp");
  return history;
}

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
    std::cerr << "ostrand-cli: no history file: neither XDG_STATE_HOME nor HOME is set; "
                 "name one with --history\n";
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

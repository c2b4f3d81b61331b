/*
 * Defines the `list` subcommand's options and runs it. RunList checks what the parser cannot:
 * --raw with a text-only format, the filters, and the watch interval. It then opens the location
 * databases once and turns --family and --protocol into a socket query. From there it either hands
 * everything to the watch loop, or takes one snapshot, filters it into rows and renders them in
 * the chosen format through a buffered Output. A reader that leaves the pipe early ends the run
 * with success.
 */
#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string_view>

#include "cli/commands.h"
#include "cli/durations.h"
#include "cli/database.h"
#include "cli/formats.h"
#include "cli/locations.h"
#include "cli/output.h"
#include "cli/rows.h"
#include "cli/watch.h"
#include "connections/snapshot.h"
#include "platform/sockets.h"
#include "ipdb/db_file.h"
#include "ipdb/lookup.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

// "from 0.1 to 86400"
std::string WatchRangeText() {
  // The bounds come from the watch's constants, so the help text follows them if they change.
  std::ostringstream text;
  text << "from " << kShortestIntervalSeconds << " to " << kLongestIntervalSeconds;
  return text.str();
}

}  // namespace

CLI::App* AddListCommand(CLI::App& app, ListOptions& options) {
  CLI::App* list = app.add_subcommand(
      "list",
      "Print the host's connections, as the window's list would show them, in the system's order");
  list->add_option("--format", options.format,
                   "table (default), tsv, csv, json or jsonl; JSON always carries family, "
                   "protocol, bytes_sent and bytes_received")
      ->check(CLI::IsMember({"table", "tsv", "csv", "json", "jsonl"}));
  list->add_option("--db", options.db, kDbOptionHelp);
  list->add_option("--db6", options.db6, kDb6OptionHelp);
  list->add_flag("--all", options.all,
                 "Also list the sockets that the window leaves out (listening, only bound, "
                 "loopback, ...)");
  list->add_option("--family", options.family,
                   "ipv4 (default), ipv6 or all; given, the table gains family and protocol "
                   "columns")
      ->check(CLI::IsMember({"ipv4", "ipv6", "all"}));
  list->add_option("--protocol", options.protocol,
                   "tcp (default), udp or all; a UDP socket is listed once connected, and has no "
                   "state; given, the table gains family and protocol columns")
      ->check(CLI::IsMember({"tcp", "udp", "all"}));
  list->add_flag("--traffic", options.traffic,
                 "Columns of the bytes sent and received (TCP; 1024-based units); with --watch "
                 "their rates too, and r orders the live table by rate");
  list->add_flag("--raw", options.raw,
                 "Write the stored GBK bytes instead of UTF-8 (table and tsv only)");
  FilterArguments& f = options.filters;
  list->add_option("--process", f.processes,
                   "Only this executable name (* and ? as wildcards, letters in either case)");
  list->add_option("--pid", f.pids, "Only this process identifier");
  list->add_option("--state", f.states,
                   "Only this state: established, listen, time-wait, ... or as listed (已建立); "
                   "any for every state and UDP");
  list->add_option("--port", f.ports, "Only this port, local or remote");
  list->add_option("--remote", f.remotes,
                   "Only remote addresses in ADDRESS[/PREFIX], IPv4 or IPv6 (2001:db8::/32)");
  list->add_option("--location", f.locations, "Only locations that contain this text");
  // --watch takes zero or one value; given alone it leaves watchSeconds empty, and RunList then
  // keeps kDefaultIntervalSeconds.
  list->add_option("--watch", options.watchSeconds,
                   "A snapshot every SECONDS (default 1, " + WatchRangeText() +
                       ") until interrupted: on a terminal a live table, otherwise JSON lines "
                       "of what changed")
      ->expected(0, 1)
      ->option_text("[SECONDS]");
  // The callback runs after parsing and records whether --watch was given at all, which an empty
  // watchSeconds cannot tell apart from the flag given without a value. It captures `options` by
  // reference, so the options must outlive parsing.
  list->callback([&options, list]() { options.watch = list->count("--watch") > 0; });
  return list;
}

int RunList(const ListOptions& options) {
  // csv, json and jsonl are always UTF-8, which --raw would contradict; only table and tsv can
  // carry the stored bytes.
  const bool textOnly =
      options.format == "json" || options.format == "jsonl" || options.format == "csv";
  if (options.raw && textOnly) {
    std::cerr << "ostrand-cli: --raw cannot be used with --format " << options.format
              << " (it is UTF-8); --raw goes with table and tsv\n";
    return kUsage;
  }
  ListFilter filter;
  std::string problem;
  if (!ParseListFilter(options.filters, filter, problem)) {
    std::cerr << "ostrand-cli: " << GivenText(problem) << "\n";
    return kUsage;
  }
  double watchSeconds = kDefaultIntervalSeconds;
  // An interval is parsed only when one was written; --watch alone keeps the default.
  if (options.watch && !options.watchSeconds.empty() &&
      !ParseIntervalSeconds(options.watchSeconds, watchSeconds)) {
    std::cerr << "ostrand-cli: --watch \"" << GivenText(options.watchSeconds)
              << "\": the interval is " << IntervalFormsText() << "\n";
    return kUsage;
  }

  // One open of the database serves every row. Its reads go through the
  // file's block cache rather than a copy of the whole file: a list touches
  // few of its pages, and reading all of it would cost more than the rest of
  // the run together.
  CommandLocations opened;
  if (!StartSocketCommand(options.db, options.db6, opened))
    return kFailure;

  // An empty --family or --protocol counts as the default: IPv4 is on unless only ipv6 was asked
  // for, and TCP unless only udp. Example: --family all turns on both IPv4 and IPv6, while
  // --protocol udp gives TCP off and UDP on.
  const ListScope scope{
      options.family != "ipv6", options.family == "ipv6" || options.family == "all",
      options.protocol != "udp", options.protocol == "udp" || options.protocol == "all"};
  // The family and protocol columns appear whenever either option was given, even when it names
  // the default value.
  const ListColumns columns{!options.family.empty() || !options.protocol.empty(), options.traffic};
  const bool json = options.format == "json" || options.format == "jsonl";
  // The live table needs both the table format and a terminal; any other watch writes JSON lines
  // of changes.
  const bool terminalView =
      options.watch && options.format == "table" && StandardOutputIsTerminal();
  // Byte counts cost the system more: asked for only where they are shown,
  // and JSON (the watch's event stream included) always carries them.
  const bool bytes = options.traffic || json || (options.watch && !terminalView);
  const SocketQuery query = MakeSocketQuery(scope, options.all, bytes);

  // The watch loop owns the rest of the run and its status is returned; the one-shot path below
  // then does not run.
  if (options.watch)
    return RunWatch(watchSeconds, terminalView, {query, filter, options.all, options.raw, columns},
                    opened.cache);

  std::vector<SocketRecord> sockets;
  // A nonzero error from the query ends the run before any output is written.
  if (const std::int32_t error = QuerySockets(query, sockets); error != 0) {
    std::cerr << "ostrand-cli: " << ForTerminal(SocketsFailureText(error), false) << "\n";
    return kFailure;
  }
  // Rows are filtered and located here, against the location cache opened above.
  const std::vector<ListRow> rows = CollectRows(sockets, filter, options.all, opened.cache);

  Output out;
  std::string& text = out.buffer();
  if (options.format == "json") {
    AppendJson(text, rows);
  } else if (options.format == "jsonl") {
    AppendJsonLines(text, rows);
  } else if (options.format == "csv") {
    AppendCsv(text, rows, columns);
  } else if (options.format == "tsv") {
    AppendTsv(text, rows, options.raw, columns);
  } else {
    // The title is the first of the lines handed to AppendTable, in the same Cells form as every
    // row after it.
    std::vector<Cells> lines;
    lines.reserve(rows.size() + 1);
    lines.push_back(TitleCells(options.raw, columns));
    for (const ListRow& row : rows)
      lines.push_back(VisibleCells(row, options.raw, columns));
    AppendTable(text, lines, options.raw);
  }
  // A failed write is reported only while the reader is still there; a closed pipe, as with `|
  // head`, ends with success.
  if (!out.Flush() && !out.ReaderWentAway()) {
    std::cerr << "ostrand-cli: cannot write the list: " << std::strerror(out.error()) << "\n";
    return kFailure;
  }
  return kOk;
}

}  // namespace ostrand::cli

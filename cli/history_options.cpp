/*
 * Registers the history subcommand on a CLI11 app and binds each option to a field of the caller's
 * HistoryOptions or its FilterArguments, which are filled when the app parses. CLI11 checks the
 * format, group-by, family and protocol values against fixed sets, so later code sees only those
 * words or an empty string.
 */
#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace ostrand::cli {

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
  // The words must match GroupKeyName, which ParseGroupKey compares against.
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
  // For "all", FamilyNumbers returns an empty list, which adds no family condition.
  history->add_option("--family", options.family, "ipv4, ipv6 or all (default)")
      ->check(CLI::IsMember({"ipv4", "ipv6", "all"}));
  // For "all", ProtocolNumbers likewise returns an empty list and adds no protocol condition.
  history->add_option("--protocol", options.protocol, "tcp, udp or all (default)")
      ->check(CLI::IsMember({"tcp", "udp", "all"}));
  return history;
}

}  // namespace ostrand::cli

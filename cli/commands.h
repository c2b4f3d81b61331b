// The subcommands of ostrand-cli. Each Add* declares its options on the
// application; each Run* returns the process exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/filters.h"

namespace CLI {
class App;
}

namespace ostrand::cli {

enum ExitStatus { kOk = 0, kFailure = 1, kUsage = 2 };

struct WhereOptions {
  std::string db;
  std::string db6;  // the ipdb for IPv6 addresses; empty: beside the database
  bool raw = false;
  bool annotate = false;
  std::vector<std::string> addresses;  // files with annotate
};
CLI::App* AddWhereCommand(CLI::App& app, WhereOptions& options);
int RunWhere(const WhereOptions& options);

struct ListOptions {
  std::string format = "table";  // table, tsv, csv, json or jsonl
  std::string db;
  std::string db6;  // the ipdb for IPv6 addresses; empty: beside the database
  bool all = false;
  bool raw = false;
  std::string family;    // ipv4, ipv6 or all; empty when not given (ipv4)
  std::string protocol;  // tcp, udp or all; empty when not given (tcp)
  bool traffic = false;
  FilterArguments filters;
  bool watch = false;
  std::string watchSeconds;  // as given; empty for the default
};
CLI::App* AddListCommand(CLI::App& app, ListOptions& options);
int RunList(const ListOptions& options);

struct UpdateOptions {
  std::string from;  // an http or https address or a file; empty: the package's
  std::string db;    // empty: the user's data folder
  bool force = false;
  int timeoutSeconds = 30;
  std::uint64_t maxSize = std::uint64_t{256} << 20;
};

struct DbOptions {
  std::string command;  // info, verify, dump, build or update
  std::string db;
  std::string db6;              // info: the ipdb; empty: beside the database
  std::string format = "text";  // info: text or json
  bool pathOnly = false;        // info: only the path of the database chosen
  bool raw = false;             // dump: GBK bytes as stored
  std::string fromIpdb;
  std::string fromTsv;
  std::string output;
  UpdateOptions update;
};
CLI::App* AddDbCommand(CLI::App& app, DbOptions& options);
int RunDb(const DbOptions& options);
struct HistoryOptions {
  std::string history;           // the file; empty for the user's own
  std::string format = "table";  // table, csv, json, jsonl or ecs
  std::string since;             // as given; empty for all kept history
  std::string until;
  std::string groupBy;  // process, remote, location or port; empty for the rows
  FilterArguments filters;
  std::string family = "all";    // ipv4, ipv6 or all, as list takes them
  std::string protocol = "all";  // tcp, udp or all
};
CLI::App* AddHistoryCommand(CLI::App& app, HistoryOptions& options);
int RunHistory(const HistoryOptions& options);

// db update (update.cpp)
void AddUpdateCommand(CLI::App& db, DbOptions& options);
int RunUpdate(const UpdateOptions& options);

struct RecordOptions {
  std::string history;   // empty: DefaultHistoryPath()
  std::string interval;  // as given; empty for the default
  std::string keep = "30d";
  std::string maxSize;  // as given; empty: no limit
  std::string db;
  std::string db6;
};
// The options (record_options.cpp) are the same everywhere; the recording
// itself is the system's (record.cpp on Linux, record_unavailable.cpp).
CLI::App* AddRecordCommand(CLI::App& app, RecordOptions& options);
int RunRecord(const RecordOptions& options);

}  // namespace ostrand::cli

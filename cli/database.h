// Which location database a command reads: the one named with --db, else the
// first regular file of the host's search order (platform/data_paths.h).
#pragma once

#include <string>
#include <vector>

#include "ipdb/db_file.h"

namespace ostrand::cli {

inline constexpr const char* kDbOptionHelp =
    "Database file (default: the first QQWry.dat of the search order that `db info` lists)";

// The ipdb file that `db update` keeps beside the QQWry.dat it builds, where
// IPv6 addresses are located.
inline constexpr const char* kIpdbName = "qqwry.ipdb";

inline constexpr const char* kDb6OptionHelp =
    "ipdb file for IPv6 addresses (default: qqwry.ipdb beside the database chosen)";

struct DatabaseChoice {
  std::string path;                   // what to read; empty when the search found none
  std::vector<std::string> searched;  // the search order; empty when --db named the file
  std::size_t chosen = 0;             // path's place in searched, when found there
};

// given: the value of --db, or the empty text to search.
DatabaseChoice ChooseDatabase(const std::string& given);

// The ipdb of a run: given (the value of --db6), else kIpdbName in the folder
// of the chosen database; empty when there is neither.
std::string ChooseIpdb(const std::string& given, const DatabaseChoice& database);

// The lines that say a search found nothing: the places tried, one a line, and
// how to get data. `consequence` follows "cannot read the location
// database", as "" or " (locations are left empty)".
std::string NoDatabaseMessage(const DatabaseChoice& choice, const std::string& consequence);

// Opens the database that `choice` names, reading through the file's block
// cache, and checks that it holds its 8-byte header; says on standard error
// why it cannot be had. `goesOn`: the command goes on without locations,
// which the messages then say, and a short file is left to the lookups.
bool OpenDatabase(const DatabaseChoice& choice, DbFile& db, bool goesOn);

}  // namespace ostrand::cli

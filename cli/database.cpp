/*
 * Decides which location database and IPv6 ipdb a command uses, and opens the database with its
 * reasons for failing written to standard error. ChooseDatabase takes a --db path as it is or
 * walks the platform's search order. ChooseIpdb derives the ipdb from that choice. OpenDatabase
 * reads the choice, falling back on NoDatabaseMessage when the search found nothing.
 */
#include "cli/database.h"

#include <filesystem>
#include <iostream>

#include "cli/output.h"
#include "platform/data_paths.h"
#include "platform/text.h"

namespace ostrand::cli {

DatabaseChoice ChooseDatabase(const std::string& given) {
  DatabaseChoice choice;
  // A given path is not checked here and searched stays empty; OpenDatabase finds out whether it
  // can be read.
  if (!given.empty()) {
    choice.path = given;
    return choice;
  }
  choice.searched = DatabaseSearchPaths();
  for (std::size_t i = 0; i < choice.searched.size(); ++i) {
    // The first regular file wins; when none does, path stays empty and chosen stays 0, so chosen
    // counts only when path is set.
    if (IsRegularFile(choice.searched[i])) {
      choice.path = choice.searched[i];
      choice.chosen = i;
      break;
    }
  }
  return choice;
}

std::string ChooseIpdb(const std::string& given, const DatabaseChoice& database) {
  if (!given.empty())
    return given;
  if (database.path.empty())
    return {};
  // For example, /data/QQWry.dat gives /data/qqwry.ipdb, whether or not that file exists.
  return (std::filesystem::path(database.path).parent_path() / kIpdbName).string();
}

std::string NoDatabaseMessage(const DatabaseChoice& choice, const std::string& consequence) {
  std::string text = "ostrand-cli: cannot read the location database" + consequence +
                     ": found no file at any of these places:\n";
  for (const std::string& place : choice.searched)
    text += "  " + GivenText(place) + "\n";
  text += "ostrand-cli: " + HowToGetLocationData() + ", or name a database with --db\n";
  return text;
}

bool OpenDatabase(const DatabaseChoice& choice, DbFile& db, bool goesOn) {
  // An empty path comes only from a search that found nothing, since a given path is always kept.
  if (choice.path.empty()) {
    std::cerr << NoDatabaseMessage(choice, goesOn ? " (locations are left empty)" : "");
    return false;
  }
  std::string error;
  db = OpenFileForReading(choice.path, &error);
  if (!db.IsOpen()) {
    std::cerr << "ostrand-cli: cannot read the location database " << GivenText(choice.path) << ": "
              << ForTerminal(error, false) << (goesOn ? "; locations are left empty\n" : "\n");
    return false;
  }
  unsigned char header[8];
  // Thanks to the && order, the header is read only when the command cannot go on; with goesOn a
  // file under 8 bytes is left to the lookups.
  if (!goesOn && ReadFileBytes(db, header, sizeof header) < static_cast<int>(sizeof header)) {
    std::cerr << "ostrand-cli: " << GivenText(choice.path)
              << " is not a location database: it is shorter than its 8-byte header\n";
    return false;
  }
  return true;
}

}  // namespace ostrand::cli

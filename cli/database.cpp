#include "cli/database.h"

#include "cli/output.h"
#include "platform/data_paths.h"

namespace ostrand::cli {

DatabaseChoice ChooseDatabase(const std::string& given) {
  DatabaseChoice choice;
  if (!given.empty()) {
    choice.path = given;
    return choice;
  }
  choice.searched = DatabaseSearchPaths();
  for (std::size_t i = 0; i < choice.searched.size(); ++i) {
    if (IsRegularFile(choice.searched[i])) {
      choice.path = choice.searched[i];
      choice.chosen = i;
      break;
    }
  }
  return choice;
}

std::string NoDatabaseMessage(const DatabaseChoice& choice, const std::string& consequence) {
  std::string text = "ostrand-cli: cannot read the location database" + consequence +
                     ": found no file at any of these places:\n";
  for (const std::string& place : choice.searched)
    text += "  " + GivenText(place) + "\n";
  text += "ostrand-cli: " + HowToGetLocationData() + ", or name a database with --db\n";
  return text;
}

}  // namespace ostrand::cli

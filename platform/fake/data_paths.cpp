/*
 * Answers from the in-memory host's state in fake_host, so a test sets the search order and user
 * folder there and each call reads them back.
 */
#include "platform/data_paths.h"
#include "platform/fake/fake_host.h"

namespace ostrand {

std::vector<std::string> DatabaseSearchPaths() {
  return fake::DatabaseSearchPathsSet();
}

// A file is what a test put there with SetFile.
bool IsRegularFile(const std::string& path) {
  return fake::HasFile(path);
}

std::string UserDataFolder() {
  return fake::UserDataFolderSet();
}

std::string UserDatabasePath(std::string& note) {
  note.clear();
  const std::string folder = UserDataFolder();
  // An unset folder gives no path rather than a bare "/QQWry.dat".
  return folder.empty() ? std::string() : folder + "/QQWry.dat";
}

std::string HowToGetLocationData() {
  return "install ostrand-data or run `ostrand-cli db update`";
}

}  // namespace ostrand

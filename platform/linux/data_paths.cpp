/*
 * Finds where the Linux build looks for the location database and where a user's own copy belongs.
 * The environment (XDG_DATA_HOME, XDG_DATA_DIRS and a home folder) is read again on each call and
 * handed to the generic XDG helpers, which turn it into paths. The search list starts with the
 * current-directory default.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/data_paths.h"
#include "platform/generic/data_paths.h"
#include "platform/host.h"

namespace ostrand {

namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// $HOME, or the account's home folder where HOME is unset (a service, su -).
std::optional<std::string> Home() {
  if (auto home = Variable("HOME"))
    return home;
  // sysconf may report no fixed limit (-1); getpwuid_r then gets a 16384-byte buffer.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return std::string(found->pw_dir);
  return std::nullopt;
}

generic::XdgValues ReadXdgValues() {
  return {Variable("XDG_DATA_HOME"), Variable("XDG_DATA_DIRS"), Home()};
}

}  // namespace

std::vector<std::string> DatabaseSearchPaths() {
  std::vector<std::string> paths{DefaultDatabasePath()};
  for (std::string& path : generic::XdgDatabasePaths(ReadXdgValues()))
    paths.push_back(std::move(path));
  return paths;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string UserDataFolder() {
  return generic::XdgUserDataFolder(ReadXdgValues());
}

std::string UserDatabasePath(std::string& note) {
  // note is always left empty here, and the path is empty when no data folder can be found.
  note.clear();
  const std::string folder = UserDataFolder();
  return folder.empty() ? std::string() : folder + "/" + generic::kDatabaseFileName;
}

std::string HowToGetLocationData() {
  return "install ostrand-data or run `ostrand-cli db update`";
}

}  // namespace ostrand

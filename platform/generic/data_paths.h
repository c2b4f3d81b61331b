// The search orders of the location database, as pure functions of the
// values that a system's platform/<system>/data_paths.cpp reads (environment
// variables, the home and program folders), so that every order can be
// checked on a table of cases without touching the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrand::generic {

inline constexpr const char* kDatabaseFileName = "QQWry.dat";

// What the XDG base directory rules read; nullopt for a variable that is not
// set. Relative values are ignored, as those rules say.
struct XdgValues {
  std::optional<std::string> dataHome;  // $XDG_DATA_HOME
  std::optional<std::string> dataDirs;  // $XDG_DATA_DIRS
  std::optional<std::string> home;      // $HOME, or the account's home folder
};

// After the current directory: the user's data folder (UserDataFolder's),
// /var/lib/ostrand, then ostrand/ under each folder of $XDG_DATA_DIRS
// (default /usr/local/share:/usr/share), each ending in QQWry.dat. Empty and
// relative entries are skipped, a place named twice is listed once.
std::vector<std::string> XdgDatabasePaths(const XdgValues& values);
// $XDG_DATA_HOME/ostrand, else $HOME/.local/share/ostrand; empty when
// neither is an absolute path.
std::string XdgUserDataFolder(const XdgValues& values);

struct WindowsValues {
  std::string programFolder;                // the executable's folder; empty if unknown
  bool programFolderWritable = false;       // a file can be made there
  std::optional<std::string> localAppData;  // %LOCALAPPDATA%
};

// After the current directory: the program's folder, then
// %LOCALAPPDATA%\Ostrand, each ending in QQWry.dat.
std::vector<std::string> WindowsDatabasePaths(const WindowsValues& values);
// The program's folder where the user may write there (an unpacked zip),
// else %LOCALAPPDATA%\Ostrand; empty when neither is known.
std::string WindowsUserDataFolder(const WindowsValues& values);

}  // namespace ostrand::generic

// Where the location database is looked for, and where the user's own copy
// belongs. One implementation per system (platform/linux/, platform/win32/,
// platform/fake/), like host.h; the orders themselves are written once, in
// platform/generic/data_paths.h, over values that the system hands in.
#pragma once

#include <string>
#include <vector>

namespace ostrand {

// Every place where a QQWry.dat may lie, in the order they are tried: the
// current directory's (DefaultDatabasePath) first, then the user's own, then
// the system's. The command line reads the first that is a regular file.
std::vector<std::string> DatabaseSearchPaths();

// True when path names an existing regular file (a directory or a device
// named QQWry.dat is none), following symbolic links.
bool IsRegularFile(const std::string& path);

// The folder that holds the user's own copy of the database, where an update
// writes unless told otherwise; the empty text when this system gives none.
std::string UserDataFolder();

// QQWry.dat in UserDataFolder(): the database `db update` writes when no --db
// is given; the empty text when there is no such folder. `note` receives a
// line for the user when the window will not find the file there (Windows:
// %LOCALAPPDATA%, away from the program's own folder), else the empty text.
std::string UserDatabasePath(std::string& note);

// How to get location data on this system, for a message that found none.
std::string HowToGetLocationData();

}  // namespace ostrand

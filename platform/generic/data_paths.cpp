/*
 * Builds database search orders and user folders from values handed in, without touching the host.
 * The absolute-path tests decide which values count at all, Join puts exactly one separator
 * between parts, and AddOnce keeps only the first occurrence of a path, so the order holds while
 * duplicates drop.
 */
#include "platform/generic/data_paths.h"

#include <algorithm>
#include <string_view>

namespace ostrand::generic {

namespace {

bool IsAbsolutePosix(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// C:\... or \\server\...: a path that does not depend on the current
// directory or drive.
bool IsAbsoluteWindows(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
    return true;
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/');
}

// base and name with one separator between them, however many base ends in.
std::string Join(std::string_view base, std::string_view name, char separator) {
  const auto isSeparator = [&](char c) { return c == separator || c == '/'; };
  // Trailing separators are trimmed but a lone one is kept, so Join("/", "x") gives "/x" and
  // Join("/a//", "x") gives "/a/x". A '/' counts as a separator even when the separator is '\\'.
  while (base.size() > 1 && isSeparator(base.back()))
    base.remove_suffix(1);
  std::string joined(base);
  // An empty base gives the separator followed by the name.
  if (joined.empty() || !isSeparator(joined.back()))
    joined += separator;
  joined += name;
  return joined;
}

void AddOnce(std::vector<std::string>& paths, std::string path) {
  // Only the first copy keeps its place, so an earlier, higher-priority entry is never moved back.
  if (std::find(paths.begin(), paths.end(), path) == paths.end())
    paths.push_back(std::move(path));
}

}  // namespace

std::string XdgUserDataFolder(const XdgValues& values) {
  if (values.dataHome && IsAbsolutePosix(*values.dataHome))
    return Join(*values.dataHome, "ostrand", '/');
  if (values.home && IsAbsolutePosix(*values.home))
    return Join(Join(*values.home, ".local/share", '/'), "ostrand", '/');
  return {};
}

std::vector<std::string> XdgDatabasePaths(const XdgValues& values) {
  std::vector<std::string> paths;
  if (const std::string user = XdgUserDataFolder(values); !user.empty())
    AddOnce(paths, Join(user, kDatabaseFileName, '/'));
  AddOnce(paths, Join("/var/lib/ostrand", kDatabaseFileName, '/'));
  // An unset or empty $XDG_DATA_DIRS falls back to the default list.
  const std::string_view dirs = values.dataDirs && !values.dataDirs->empty()
                                    ? std::string_view(*values.dataDirs)
                                    : std::string_view("/usr/local/share:/usr/share");
  // from may equal the size so that the piece after the last colon, even an empty one, is visited;
  // "a::b" yields a, an empty piece and b, and the empty piece fails IsAbsolutePosix.
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t colon = dirs.find(':', from);
    if (colon == std::string_view::npos)
      colon = dirs.size();
    const std::string_view dir = dirs.substr(from, colon - from);
    if (IsAbsolutePosix(dir))
      AddOnce(paths, Join(Join(dir, "ostrand", '/'), kDatabaseFileName, '/'));
    from = colon + 1;
  }
  return paths;
}

std::string WindowsUserDataFolder(const WindowsValues& values) {
  // The program's folder wins only when it is absolute and writable; otherwise an absolute
  // %LOCALAPPDATA% gives its Ostrand folder.
  if (IsAbsoluteWindows(values.programFolder) && values.programFolderWritable)
    return values.programFolder;
  if (values.localAppData && IsAbsoluteWindows(*values.localAppData))
    return Join(*values.localAppData, "Ostrand", '\\');
  return {};
}

std::vector<std::string> WindowsDatabasePaths(const WindowsValues& values) {
  std::vector<std::string> paths;
  if (IsAbsoluteWindows(values.programFolder))
    AddOnce(paths, Join(values.programFolder, kDatabaseFileName, '\\'));
  if (values.localAppData && IsAbsoluteWindows(*values.localAppData))
    AddOnce(paths, Join(Join(*values.localAppData, "Ostrand", '\\'), kDatabaseFileName, '\\'));
  return paths;
}

}  // namespace ostrand::generic

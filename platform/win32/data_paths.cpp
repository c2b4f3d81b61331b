/*
 * Finds, on Windows, where the location database and the user's data live. The executable's
 * folder, whether a file can be made there, and LOCALAPPDATA are gathered here and handed to the
 * generic rules, which choose among them. Paths come back from the wide system calls and leave as
 * GBK. The search list puts the default path first, ahead of the generic ones.
 */
#include <windows.h>

#include <optional>
#include <string>

#include "platform/data_paths.h"
#include "platform/generic/data_paths.h"
#include "platform/host.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace {

// The folder of this executable (GBK), or the empty text.
std::string ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    // When the name was cut, GetModuleFileNameW returns the buffer size, so a count below the size
    // means the whole name fit. The buffer doubles from MAX_PATH, and the search gives up at
    // 32768.
    const DWORD got = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (got == 0)
      return {};
    if (got < name.size()) {
      name.resize(got);
      break;
    }
    if (name.size() >= 32768)
      return {};
    name.resize(name.size() * 2);
  }
  // Either kind of slash ends the folder. The folder is the text before the last slash, and a name
  // with no slash gives the empty text.
  const std::size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : WideToGbk(name.substr(0, slash));
}

// Whether a file can be made in folder: the one sure answer is to make one.
bool CanWriteIn(const std::string& folder) {
  if (folder.empty())
    return false;
  const std::wstring probe =
      GbkToWide(folder) + L"\\.ostrand-write-test-" + std::to_wstring(GetCurrentProcessId());
  // CREATE_NEW fails rather than touch a file that already exists. Delete-on-close removes the
  // probe when its handle closes, so a successful test leaves nothing behind.
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(file);
  return true;
}

std::optional<std::string> LocalAppData() {
  // Called with no buffer, it returns the size needed, terminator included. The second call
  // returns the length without the terminator, so a value at or above size means the variable
  // changed between the two calls.
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
  if (got == 0 || got >= size)
    return std::nullopt;
  value.resize(got);
  return WideToGbk(value);
}

}  // namespace

std::vector<std::string> DatabaseSearchPaths() {
  std::vector<std::string> paths{DefaultDatabasePath()};
  // Whether the folder is writable does not change the order: not asked.
  for (std::string& path : generic::WindowsDatabasePaths({ProgramFolder(), false, LocalAppData()}))
    paths.push_back(std::move(path));
  return paths;
}

bool IsRegularFile(const std::string& path) {
  if (path.empty())
    return false;
  const DWORD attributes = GetFileAttributesW(GbkToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::string UserDataFolder() {
  const std::string program = ProgramFolder();
  return generic::WindowsUserDataFolder({program, CanWriteIn(program), LocalAppData()});
}

// The note is set only when the chosen folder is not the program's own, because the window looks
// for the database only in its current folder.
std::string UserDatabasePath(std::string& note) {
  note.clear();
  const std::string program = ProgramFolder();
  const std::string folder =
      generic::WindowsUserDataFolder({program, CanWriteIn(program), LocalAppData()});
  if (folder.empty())
    return {};
  std::string path = folder + "\\" + generic::kDatabaseFileName;
  if (folder != program)
    note = "the window reads only QQWry.dat in its current folder: copy " + path +
           " there, or name it with --db";
  return path;
}

std::string HowToGetLocationData() {
  return "put QQWry.dat beside ostrand-cli.exe or run `ostrand-cli db update`";
}

}  // namespace ostrand

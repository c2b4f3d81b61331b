#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/replace.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace {

std::string Reason(DWORD code) {
  wchar_t* message = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"error " + std::to_wstring(code);
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  return WideToGbk(text);
}

// The wide paths of each pending file, by its temporary's name: a followed
// link's target may hold characters that GBK lacks, so the GBK texts in
// PendingFile are for messages only.
struct Paths {
  std::wstring target;
  std::wstring temporary;
};
std::mutex pendingLock;
std::map<std::string, Paths> pending;

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or the console's
// closing would end the process: the temporaries go (a file still open is
// removed as its handle closes at exit, which FILE_SHARE_DELETE allows), and
// the next handler, in the end the system's, ends the process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    std::lock_guard<std::mutex> hold(pendingLock);
    for (const auto& [name, paths] : pending)
      DeleteFileW(paths.temporary.c_str());
  }
  return FALSE;
}

void CatchInterruptions() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Where the file name begins: after the last separator, or after "C:".
std::size_t NameStart(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos)
    return slash + 1;
  return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// The folder as a path of its own: "." for none, a root keeps its separator.
std::wstring FolderOf(const std::wstring& path) {
  std::wstring folder = path.substr(0, NameStart(path));
  if (folder.empty())
    return L".";
  if (folder.size() >= 2 && IsSeparator(folder.back()) && folder[folder.size() - 2] != L':' &&
      folder.find_first_not_of(L"\\/") != std::wstring::npos)
    folder.pop_back();
  return folder;
}

// A final path as the user would write it: without the "\\?\" prefix.
std::wstring Displayed(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0)
    return path.substr(4);
  return path;
}

std::wstring RandomPart() {
  unsigned char bytes[8] = {};
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // The name is still created exclusively: only guessable then.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::uint64_t mix = static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^
                              GetCurrentProcessId() ^ (std::uint64_t{GetCurrentThreadId()} << 32);
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (const unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// Where the new file goes: the target, or the file a link at it names. Only
// a regular file (or nothing) may lie there.
bool ResolveTarget(const std::string& target, const std::wstring& wide, std::wstring& resolved,
                   bool& followed, std::string& error) {
  const std::string cannot = "cannot write " + target + ": ";
  resolved = wide;
  followed = false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Opening follows links and reaches devices ("NUL", "CON"), which the
  // attributes alone do not tell apart from files.
  HANDLE existing = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND && link) {
      error = cannot + "it is a link to a missing file";
      return false;
    }
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY)
      return true;  // a new file; its folder is checked next
    error = cannot + Reason(code);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
  const bool folder = disk && GetFileInformationByHandle(existing, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!disk || folder) {
    CloseHandle(existing);
    error = (link ? cannot + "it is a link to " : "will not replace " + target + ": it is ") +
            (folder ? "a folder" : "a device") + ", not a regular file";
    return false;
  }
  if (link) {
    std::wstring named(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(existing, named.data(), static_cast<DWORD>(named.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const DWORD code = GetLastError();
    CloseHandle(existing);
    if (length == 0 || length >= named.size()) {
      error = cannot + "its link cannot be followed: " + Reason(code);
      return false;
    }
    named.resize(length);
    resolved = named;
    followed = true;
    return true;
  }
  CloseHandle(existing);
  return true;
}

bool CheckFolder(const std::string& target, const std::wstring& folder, std::string& error) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  const std::string shown = WideToGbk(Displayed(folder));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    error = "cannot write " + target + ": its folder " + shown +
            (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? " does not exist"
             : code == ERROR_DIRECTORY                                    ? " is not a folder"
                                                                          : ": " + Reason(code));
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = "cannot write " + target + ": its folder " + shown + " is not a folder";
    return false;
  }
  return true;
}

HANDLE HandleOf(const PendingFile& file) {
  return reinterpret_cast<HANDLE>(file.handle);
}

Paths Forget(const PendingFile& file) {
  std::lock_guard<std::mutex> hold(pendingLock);
  Paths paths;
  const auto found = pending.find(file.temporary);
  if (found != pending.end()) {
    paths = found->second;
    pending.erase(found);
  }
  return paths;
}

}  // namespace

bool BeginFileReplacement(const std::string& target, PendingFile& file, std::string& error,
                          std::string* note) {
  file = PendingFile{};
  if (target.empty()) {
    error = "cannot write an empty path";
    return false;
  }
  const std::wstring wide = GbkToWide(target);
  if (wide.empty() || IsSeparator(wide.back())) {
    error = "cannot write " + target + ": the path names a folder";
    return false;
  }
  std::wstring resolved;
  bool followed = false;
  if (!ResolveTarget(target, wide, resolved, followed, error))
    return false;
  if (!CheckFolder(target, FolderOf(resolved), error))
    return false;
  CatchInterruptions();
  const std::size_t nameAt = NameStart(resolved);
  std::wstring stem = resolved.substr(nameAt);
  if (stem.size() > 200)
    stem.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temporary =
        resolved.substr(0, nameAt) + stem + L"." + RandomPart() + L".partial";
    // CREATE_NEW never opens what is there, a link included. Others may
    // delete it (the console handler does, at an interrupt) but not open it.
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        continue;
      error = "cannot write " + target + ": cannot create a file in " +
              WideToGbk(Displayed(FolderOf(resolved))) + ": " + Reason(code);
      return false;
    }
    file.target = WideToGbk(Displayed(resolved));
    file.temporary = WideToGbk(Displayed(temporary));
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    {
      std::lock_guard<std::mutex> hold(pendingLock);
      pending[file.temporary] = Paths{resolved, temporary};
    }
    if (followed && note != nullptr)
      *note = target + " is a link: the file it names, " + file.target + ", is replaced";
    return true;
  }
  error = "cannot write " + target + ": no free name for a temporary file in " +
          WideToGbk(Displayed(FolderOf(resolved)));
  return false;
}

bool WritePendingFile(PendingFile& file, const void* data, std::size_t size, std::string& error) {
  if (file.handle == -1) {
    error = "cannot write " + file.target + ": no file is open";
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(HandleOf(file), p, chunk, &written, nullptr)) {
      error = "cannot write " + file.temporary + ": " + Reason(GetLastError());
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

bool CommitFileReplacement(PendingFile& file, std::string& error) {
  if (file.handle == -1) {
    error = "cannot replace " + file.target + ": no file is open";
    return false;
  }
  if (!FlushFileBuffers(HandleOf(file))) {
    error = "cannot write " + file.temporary + ": " + Reason(GetLastError());
    AbandonFileReplacement(file);
    return false;
  }
  CloseHandle(HandleOf(file));
  file.handle = -1;
  Paths paths;
  {
    std::lock_guard<std::mutex> hold(pendingLock);
    const auto found = pending.find(file.temporary);
    if (found != pending.end())
      paths = found->second;
  }
  // What lay at the target when the replacement began may have changed
  // while the temporary was written.
  const DWORD attributes = GetFileAttributesW(paths.target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    error = "will not replace " + file.target + ": it is now a folder or a link";
    AbandonFileReplacement(file);
    return false;
  }
  // Another program may hold the target open for a moment (a reader, a
  // virus scanner): the rename is tried again for about a second.
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(paths.temporary.c_str(), paths.target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = ERROR_SUCCESS;
      break;
    }
    code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)
      break;
    Sleep(50);
  }
  if (code != ERROR_SUCCESS) {
    error = "cannot replace " + file.target + ": " + Reason(code);
    AbandonFileReplacement(file);
    return false;
  }
  Forget(file);
  file.temporary.clear();
  return true;
}

void AbandonFileReplacement(PendingFile& file) {
  if (file.handle != -1)
    CloseHandle(HandleOf(file));
  file.handle = -1;
  if (!file.temporary.empty()) {
    const Paths paths = Forget(file);
    if (!paths.temporary.empty())
      DeleteFileW(paths.temporary.c_str());
  }
  file.temporary.clear();
}

}  // namespace ostrand

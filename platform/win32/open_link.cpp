// Opens the site link's address: the shell's "open" first, then the browser
// that the registry names for ".htm" pages.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/controls.h"
#include "platform/generic/link_handler.h"
#include "platform/win32/wide.h"

namespace ostrand::ui {

namespace {

// The default value of a key under HKEY_CLASSES_ROOT, or false.
bool ReadClassesRootDefault(const std::wstring& subKey, std::wstring& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  wchar_t buffer[MAX_PATH] = {};
  LONG size = sizeof buffer;
  const LONG status = RegQueryValueW(key, nullptr, buffer, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    return false;
  value.assign(buffer, wcsnlen(buffer, MAX_PATH));
  return true;
}

}  // namespace

bool OpenLinkTarget(const std::string& address) {
  if (address.empty())
    return false;
  // The address and the handler's command line are texts like any other:
  // GBK inside, code page 936 at the wide APIs.
  const std::wstring wideAddress = GbkToWide(address);
  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wideAddress.c_str(), nullptr, nullptr, SW_SHOW));
  if (opened > 32)
    return true;

  std::wstring handler;
  if (!ReadClassesRootDefault(L".htm", handler))
    return false;
  std::wstring command;
  if (!ReadClassesRootDefault(handler + L"\\shell\\open\\command", command))
    return false;
  std::wstring commandLine = GbkToWide(generic::HandlerCommandLine(WideToGbk(command), address));

  // What WinExec does, through the wide API so that the command line is read
  // in code page 936 whatever the system's ANSI code page.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace ostrand::ui

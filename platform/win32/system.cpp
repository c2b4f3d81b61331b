#include <windows.h>

#include "platform/host.h"
#include "platform/win32/wide.h"

namespace ostrand {

int CompareTextsForUser(const std::string& a, const std::string& b) {
  // What lstrcmpA does on a Chinese system, for every system code page: the
  // user's locale order of the texts' characters.
  const std::wstring x = GbkToWide(a.c_str());
  const std::wstring y = GbkToWide(b.c_str());
  const int result = CompareStringW(LOCALE_USER_DEFAULT, 0, x.c_str(), -1, y.c_str(), -1);
  if (result == 0) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return result - CSTR_EQUAL;
}

std::string HostErrorText(std::int32_t code) {
  wchar_t* message = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"unknown error";
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  return WideToGbk(text);
}

// CompareStringW has a sort key of its own (LCMapStringEx), but its order is
// not known to match the comparison's for every text; the window's order must
// not change, so each comparison converts as the classic tool's does.
std::string UserSortKey(const std::string& text) {
  return text.c_str();
}

int CompareUserSortKeys(const char* a, const char* b) {
  return CompareTextsForUser(a, b);
}

ScreenSize PrimaryScreenSize() {
  return ScreenSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::int64_t LargestProcessId() {
  return 0;
}

}  // namespace ostrand

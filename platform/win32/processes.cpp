#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <optional>

#include "platform/host.h"
#include "platform/win32/host_internal.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace win32 {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty())
    return a.empty() && b.empty();
  const std::wstring x = GbkToWide(a);
  const std::wstring y = GbkToWide(b);
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace win32

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Walks a fresh process snapshot in its own order until visit returns false.
template <typename Visit>
void WalkProcesses(Visit visit) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid())
    return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // Names are converted as the list shows them, so a name that GBK cannot
    // spell compares the way the user sees it.
    if (!visit(static_cast<std::int32_t>(entry.th32ProcessID), WideToGbk(entry.szExeFile)))
      return;
  }
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> processes;
  WalkProcesses([&](std::int32_t pid, std::string name) {
    processes.push_back({pid, std::move(name)});
    return true;
  });
  return processes;
}

std::optional<std::string> QueryProcessName(std::int32_t) {
  // Only the snapshot knows names as the list shows them.
  return std::nullopt;
}

namespace win32 {

std::int32_t TerminationTarget(
    const std::string& name,
    const std::function<std::optional<std::int32_t>(const std::string&)>& ownerOfWindowTitled) {
  if (name.empty())
    return 0;
  // A window of that title names the target (kept on purpose:
  // docs/compatibility.md, "The window-title step of the end by name"); an
  // owner that cannot be read gives 0, and that ends the attempt rather than a
  // snapshot walk (mended: "A titled window whose owner cannot be read").
  if (const std::optional<std::int32_t> owner = ownerOfWindowTitled(name))
    return *owner;
  std::int32_t pid = 0;
  WalkProcesses([&](std::int32_t processId, const std::string& exeName) {
    if (!SameNameIgnoringCase(exeName, name))
      return true;
    pid = processId;
    return false;  // the first process of that name only
  });
  return pid;
}

}  // namespace win32

bool TerminateProcessByName(const std::string& name) {
  const std::int32_t pid = win32::TerminationTarget(name, [](const std::string& title) {
    const HWND window = FindWindowW(nullptr, GbkToWide(title).c_str());
    if (window == nullptr)
      return std::optional<std::int32_t>();
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return std::optional<std::int32_t>(static_cast<std::int32_t>(owner));
  });
  if (pid == 0)
    return false;
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid())
    return false;
  return TerminateProcess(process.get(), 0) != FALSE;
}

}  // namespace ostrand

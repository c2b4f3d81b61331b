#include <windows.h>

#include <cstring>

#include "platform/host.h"
#include "platform/texts.h"
#include "platform/win32/host_internal.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace {

constexpr char kLibrary[] = "Iphlpapi.dll";
constexpr char kFunction[] = "InternalGetTcpTable2";

// Set by the window program at its start (win32::EndProgramOnMissingFunction).
bool missingFunctionEndsProgram = false;

}  // namespace

namespace win32 {

std::string MissingFunctionMessage(const std::string& library, const std::string& function) {
  return texts::kMissingFunctionIn + library + texts::kMissingFunctionFind + function +
         texts::kMissingFunctionEnd;
}

void EndProgramOnMissingFunction() {
  missingFunctionEndsProgram = true;
}

}  // namespace win32

namespace {

// Iphlpapi's undocumented table call: the table is allocated on the heap
// passed in; the third argument is always 1.
using InternalGetTcpTable2Fn = DWORD(WINAPI*)(void** table, HANDLE heap, DWORD flags);

// Bound by name on the first call; nullptr when Iphlpapi.dll lacks it.
InternalGetTcpTable2Fn BoundInternalGetTcpTable2() {
  static const InternalGetTcpTable2Fn function = [] {
    HMODULE module = LoadLibraryA(kLibrary);
    FARPROC address = module != nullptr ? GetProcAddress(module, kFunction) : nullptr;
    return reinterpret_cast<InternalGetTcpTable2Fn>(reinterpret_cast<void*>(address));
  }();
  return function;
}

// The window says which function is missing and ends (kept on purpose:
// docs/compatibility.md, "The missing-function message"); a command line
// gets the failure code and reports it as any other failure.
void ReportMissingFunction() {
  if (!missingFunctionEndsProgram)
    return;
  const std::wstring text = GbkToWide(win32::MissingFunctionMessage(kLibrary, kFunction));
  const std::wstring caption = GbkToWide(texts::kErrorCaption);
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
  ExitProcess(1);
}

}  // namespace

std::int32_t QueryTcpTable(std::vector<unsigned char>& block) {
  block.clear();
  const InternalGetTcpTable2Fn get = BoundInternalGetTcpTable2();
  if (get == nullptr) {
    ReportMissingFunction();
    return ERROR_PROC_NOT_FOUND;
  }
  HANDLE heap = GetProcessHeap();
  void* table = nullptr;
  const DWORD result = get(&table, heap, 1);
  if (result != 0 || table == nullptr) {
    if (table != nullptr)
      HeapFree(heap, 0, table);
    return result != 0 ? static_cast<std::int32_t>(result) : ERROR_INVALID_DATA;
  }
  // The block's own size bounds what is read: the decoder never trusts the
  // row count beyond it.
  const SIZE_T size = HeapSize(heap, 0, table);
  if (size == static_cast<SIZE_T>(-1)) {
    HeapFree(heap, 0, table);
    return ERROR_INVALID_DATA;
  }
  block.resize(size);
  std::memcpy(block.data(), table, size);
  HeapFree(heap, 0, table);
  return 0;
}

}  // namespace ostrand

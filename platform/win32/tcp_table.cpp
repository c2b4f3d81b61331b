#include <windows.h>

#include <cstring>

#include "platform/host.h"
#include "platform/texts.h"
#include "platform/win32/host_internal.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace win32 {

std::string MissingFunctionMessage(const std::string& library, const std::string& function) {
  return texts::kMissingFunctionIn + library + texts::kMissingFunctionFind + function +
         texts::kMissingFunctionEnd;
}

}  // namespace win32

namespace {

// Iphlpapi's undocumented table call: the table is allocated on the heap
// passed in; the third argument is always 1.
using InternalGetTcpTable2Fn = DWORD(WINAPI*)(void** table, HANDLE heap, DWORD flags);

// Bound by name on the first call; without it the program says which
// function is missing and ends (kept on purpose: docs/compatibility.md,
// "The missing-function message").
InternalGetTcpTable2Fn BoundInternalGetTcpTable2() {
  static const InternalGetTcpTable2Fn function = [] {
    static constexpr char kLibrary[] = "Iphlpapi.dll";
    static constexpr char kFunction[] = "InternalGetTcpTable2";
    HMODULE module = LoadLibraryW(L"Iphlpapi.dll");
    FARPROC address = module != nullptr ? GetProcAddress(module, kFunction) : nullptr;
    if (address == nullptr) {
      const std::wstring text = GbkToWide(win32::MissingFunctionMessage(kLibrary, kFunction));
      const std::wstring caption = GbkToWide(texts::kErrorCaption);
      MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
      ExitProcess(1);
    }
    return reinterpret_cast<InternalGetTcpTable2Fn>(reinterpret_cast<void*>(address));
  }();
  return function;
}

}  // namespace

std::int32_t QueryTcpTable(std::vector<unsigned char>& block) {
  block.clear();
  const InternalGetTcpTable2Fn get = BoundInternalGetTcpTable2();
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

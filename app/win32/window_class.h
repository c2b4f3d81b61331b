// The program's own window classes: each procedure runs behind one guard that
// keeps exceptions out of Windows, and each class is registered the same way.
#pragma once

#include <windows.h>

namespace ostrand::win32 {

using MessageHandler = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// An operation that runs out of memory leaves its work unfinished; it must
// not unwind into the window system, which cannot pass it on.
template <MessageHandler handle>
LRESULT CALLBACK GuardedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return handle(window, message, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

struct WindowClassLook {
  int systemCursor = 32512;  // IDC_ARROW
  HICON icon = nullptr;
  HBRUSH background = nullptr;  // none: the procedure paints everything
};

// Registers the class once per process; true also when it exists already.
template <MessageHandler handle>
bool RegisterWindowClass(HINSTANCE instance, const wchar_t* name, const WindowClassLook& look) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = GuardedWindowProc<handle>;
  windowClass.hInstance = instance;
  windowClass.hIcon = look.icon;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(look.systemCursor));
  windowClass.hbrBackground = look.background;
  windowClass.lpszClassName = name;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace ostrand::win32

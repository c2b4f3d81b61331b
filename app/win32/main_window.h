// MainWindow of the Windows program with its four controls.
#pragma once

#include <windows.h>

namespace ostrand::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"OstrandMainWindow";

// Builds MainWindow hidden, with its controls and resources from `instance`,
// binds the window operations to it and lays it out once. nullptr when the
// window or one of its controls cannot be made.
HWND BuildMainWindow(HINSTANCE instance);

}  // namespace ostrand::win32

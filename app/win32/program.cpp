/*
 * Runs the Windows program: builds MainWindow, shows it and pumps messages. HandleWindowKeys gets
 * Esc and Tab first for MainWindow and every window inside it. Focus moves from the direct child
 * that holds the focus, which ControlHolding finds. Because of this, focus inside a control's own
 * children still steps between MainWindow's tab stops.
 */
#include "app/win32/program.h"

#include <cstdlib>

#include "app/shell.h"
#include "app/win32/main_window.h"
#include "platform/texts.h"
#include "platform/win32/wide.h"

namespace ostrand::win32 {

namespace {

bool KeyHeld(int key) {
  // GetKeyState sets the high bit while the key is down, which makes the result negative.
  return GetKeyState(key) < 0;
}

// The child of mainWindow that holds `window`, or nullptr.
HWND ControlHolding(HWND mainWindow, HWND window) {
  // Climbs the parent chain. For a window outside mainWindow's tree, the walk ends at nullptr.
  while (window != nullptr && GetParent(window) != mainWindow)
    window = GetParent(window);
  return window;
}

}  // namespace

bool HandleWindowKeys(HWND mainWindow, const MSG& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
    return false;
  if (message.hwnd != mainWindow && !IsChild(mainWindow, message.hwnd))
    return false;
  const bool control = KeyHeld(VK_CONTROL);
  const bool shift = KeyHeld(VK_SHIFT);
  const bool alt = KeyHeld(VK_MENU);
  if (message.wParam == VK_ESCAPE && !control && !shift && !alt) {
    SendMessageW(mainWindow, WM_CLOSE, 0, 0);
    return true;
  }
  // Shift only picks the direction. Tab with Ctrl or Alt held is passed on.
  if (message.wParam == VK_TAB && !control && !alt) {
    const HWND next =
        GetNextDlgTabItem(mainWindow, ControlHolding(mainWindow, GetFocus()), shift ? TRUE : FALSE);
    if (next != nullptr)
      SetFocus(next);
    // Tab counts as used even when no next stop exists, so it never reaches a control.
    return true;
  }
  return false;
}

int RunMessageLoop(HWND mainWindow) {
  MSG message{};
  // GetMessageW returns 0 on WM_QUIT and -1 on an error; either one ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (HandleWindowKeys(mainWindow, message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

int RunProgram(HINSTANCE instance, HWND (*build)(HINSTANCE)) {
  std::atexit(ReleaseAtExit);
  const HWND mainWindow = build(instance);
  if (mainWindow == nullptr) {
    MessageBoxW(nullptr, GbkToWide(texts::kMainWindowLoadFailed).c_str(),
                GbkToWide(texts::kWindowTitle).c_str(), MB_OK | MB_ICONERROR);
    // At once: neither a message loop nor the exit routines run (kept on
    // purpose: docs/compatibility.md, "A main window that cannot be built").
    std::_Exit(-1);
  }
  ShowWindow(mainWindow, SW_SHOW);
  return RunMessageLoop(mainWindow);
}

}  // namespace ostrand::win32

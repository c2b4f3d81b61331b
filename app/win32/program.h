// The program's run: build MainWindow, show it, take messages until it is
// gone.
#pragma once

#include <windows.h>

#include "app/win32/main_window.h"

namespace ostrand::win32 {

// The keys that MainWindow takes before any control sees them: Esc closes it,
// Tab and Shift+Tab move between the tab stops. True when the message was
// used and must not be dispatched.
bool HandleWindowKeys(HWND mainWindow, const MSG& message);

// Runs until MainWindow is destroyed; returns 0.
int RunMessageLoop(HWND mainWindow);

// The whole program: build (with build, BuildMainWindow unless a test injects
// a fault), show, loop. On a window that cannot be built it tells the user
// and ends the process with exit code -1, without its exit routines.
int RunProgram(HINSTANCE instance, HWND (*build)(HINSTANCE) = BuildMainWindow);

}  // namespace ostrand::win32

/*
 * Windows entry point: any exception that escapes the program's run ends it with exit code -1.
 */
#include <windows.h>

#include "app/win32/program.h"
#include "platform/win32/host_internal.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  try {
    ostrand::win32::EndProgramOnMissingFunction();
    return ostrand::win32::RunProgram(instance);
  } catch (...) {
    return -1;
  }
}

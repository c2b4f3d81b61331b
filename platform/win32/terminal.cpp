#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cmath>

namespace ostrand {

namespace {

bool keyMode = false;
DWORD savedInputMode = 0;
DWORD savedOutputMode = 0;
bool outputModeSaved = false;
std::atomic<bool> quitRequested{false};
HANDLE quitEvent = nullptr;

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

BOOL WINAPI OnConsoleControl(DWORD) {
  quitRequested = true;
  if (quitEvent != nullptr)
    SetEvent(quitEvent);
  return TRUE;
}

}  // namespace

bool StandardInputIsTerminal() {
  return IsConsole(STD_INPUT_HANDLE);
}
bool StandardOutputIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}

TerminalSize OutputTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return {};
  const SMALL_RECT& shown = info.srWindow;
  return UsableTerminalSize(static_cast<long long>(shown.Right) - shown.Left + 1,
                            static_cast<long long>(shown.Bottom) - shown.Top + 1);
}

bool EnterKeyMode() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!outputModeSaved && GetConsoleMode(output, &savedOutputMode)) {
    outputModeSaved = true;
    SetConsoleMode(output,
                   savedOutputMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (keyMode || !GetConsoleMode(input, &savedInputMode))
    return keyMode;
  const DWORD keys = savedInputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  keyMode = SetConsoleMode(input, keys) != 0;
  return keyMode;
}

void LeaveKeyMode() {
  if (keyMode)
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedInputMode);
  if (outputModeSaved)
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), savedOutputMode);
  keyMode = false;
  outputModeSaved = false;
}

static HANDLE QuitEvent() {
  if (quitEvent == nullptr)
    quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return quitEvent;
}

void CatchQuitSignals() {
  QuitEvent();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool QuitRequested() {
  return quitRequested;
}

int WaitForKey(double seconds) {
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(std::ceil(std::max(seconds, 0.0) * 1000));
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (!quitRequested) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline)
      return -1;
    HANDLE handles[2] = {QuitEvent(), input};
    const DWORD count = keyMode ? 2 : 1;
    const DWORD got =
        WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(deadline - now));
    if (got != WAIT_OBJECT_0 + 1)
      return -1;
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputA(input, &record, 1, &read) || read == 0) {
      quitRequested = true;
      return -1;
    }
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.uChar.AsciiChar != 0)
      return static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
  }
  return -1;
}

std::ptrdiff_t ReadStandardInput(char* buffer, std::size_t size) {
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _read(0, buffer, chunk);
}

}  // namespace ostrand

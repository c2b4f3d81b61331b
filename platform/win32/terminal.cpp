#include "platform/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>

#include "platform/generic/restore_text.h"

namespace ostrand {

namespace {

bool keyMode = false;
DWORD savedInputMode = 0;
DWORD savedOutputMode = 0;
bool outputModeSaved = false;
std::atomic<bool> quitRequested{false};
HANDLE quitEvent = nullptr;
RestoreText restore;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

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

// Before the console's modes: the text is written while it still
// understands ANSI sequences.
void RestoreAfterCrash() {
  if (const std::string_view text = restore.Kept(); !text.empty()) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  }
  LeaveKeyMode();
}

// The runtime has put the default back by now: abort goes on to end the
// process as it would have.
void OnAbort(int) {
  RestoreAfterCrash();
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  RestoreAfterCrash();
  return previousFilter != nullptr ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void CatchCrashes() {
  static bool caught = false;
  if (caught)
    return;
  caught = true;
  std::signal(SIGABRT, OnAbort);
  previousFilter = SetUnhandledExceptionFilter(OnUnhandledException);
}

// Whether standard output is a pipe whose other end has been closed: the
// pipe's own state, asked of the system without writing (an empty write
// would reach a reader as the end of its input).
bool OutputReaderGone() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_PIPE)
    return false;
  using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query == nullptr)
    return false;
  constexpr ULONG kPipeClosing = 4;  // FILE_PIPE_CLOSING_STATE
  IO_STATUS_BLOCK status{};
  FILE_PIPE_LOCAL_INFORMATION pipe{};
  return query(output, &status, &pipe, sizeof pipe, FilePipeLocalInformation) >= 0 &&
         pipe.NamedPipeState == kPipeClosing;
}

}  // namespace

bool StandardInputIsTerminal() {
  return IsConsole(STD_INPUT_HANDLE);
}
bool StandardOutputIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}
bool StandardErrorIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

void MakeStandardStreamsByteExact() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

// A write to a pipe without a reader fails here by itself.
void IgnoreBrokenPipes() {}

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
  CatchCrashes();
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

void SetTerminalRestoreText(std::string_view text) {
  if (restore.Keep(text))
    CatchCrashes();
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
  // Longer than a day is waited in several calls.
  constexpr double kLongestWait = 86400;
  const ULONGLONG deadline =
      GetTickCount64() +
      (seconds > 0 ? static_cast<ULONGLONG>(std::ceil(std::min(seconds, kLongestWait) * 1000)) : 0);
  // The reader of the output is looked at every second of the wait.
  constexpr ULONGLONG kReaderCheckMilliseconds = 1000;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (!quitRequested) {
    if (OutputReaderGone()) {
      quitRequested = true;  // nobody reads what we would write
      break;
    }
    // A key already typed is taken even when the time is up.
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = now < deadline ? deadline - now : 0;
    HANDLE handles[2] = {QuitEvent(), input};
    const DWORD count = keyMode ? 2 : 1;
    const DWORD got = WaitForMultipleObjects(
        count, handles, FALSE, static_cast<DWORD>(std::min(left, kReaderCheckMilliseconds)));
    if (got == WAIT_TIMEOUT && left > kReaderCheckMilliseconds)
      continue;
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

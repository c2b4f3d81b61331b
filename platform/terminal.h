// The standard streams and the terminal, for the command line's live view:
// one implementation per system (platform/<system>/terminal.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrand {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};
// The size of the terminal on standard output; 80 x 24 when it has none.
TerminalSize OutputTerminalSize();

// Keys arrive one at a time, unechoed, Ctrl-C among them, and the output
// understands ANSI sequences. False when standard input is no terminal (keys
// are then not read) or cannot be switched; LeaveKeyMode restores what
// EnterKeyMode changed, and is harmless without it.
bool EnterKeyMode();
void LeaveKeyMode();

// From now on an interrupt (Ctrl-C), a termination request or a hang-up ends
// the next WaitForKey and sets QuitRequested() instead of ending the process.
void CatchQuitSignals();
bool QuitRequested();

// Waits up to `seconds` for a key (read only in key mode) and returns it, or
// -1 when the time ran out, a quit was requested or the input ended.
int WaitForKey(double seconds);

// One read of standard input: what is there, at most `size` bytes, waiting
// only while nothing is. 0 at its end, -1 on an error.
std::ptrdiff_t ReadStandardInput(char* buffer, std::size_t size);

}  // namespace ostrand

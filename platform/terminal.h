// The standard streams and the terminal, for the command line's live view:
// one implementation per system (platform/<system>/terminal.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrand {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

// Standard input and output pass bytes unchanged: no newline translation on
// Windows, and its console takes UTF-8.
void MakeStandardStreamsByteExact();

// Writing to a pipe whose reader has gone becomes a write error instead of
// ending the process.
void IgnoreBrokenPipes();

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

// A Windows console's largest side; a terminal that reports more is wrong.
constexpr long long kLargestTerminalSide = 32767;

// A size as a system reports it, made safe to lay out: a side of 0 or less
// is unknown and takes the default's, a side beyond kLargestTerminalSide is
// cut to it.
constexpr TerminalSize UsableTerminalSize(long long columns, long long rows) {
  const TerminalSize fallback;
  auto side = [](long long reported, int unknown) {
    if (reported <= 0)
      return unknown;
    return static_cast<int>(reported < kLargestTerminalSide ? reported : kLargestTerminalSide);
  };
  return {side(columns, fallback.columns), side(rows, fallback.rows)};
}

// The size of the terminal on standard output, through UsableTerminalSize;
// 80 x 24 when it has none.
TerminalSize OutputTerminalSize();

// Keys arrive one at a time, unechoed, Ctrl-C among them, and the output
// understands ANSI sequences. False when standard input is no terminal (keys
// are then not read) or cannot be switched; LeaveKeyMode restores what
// EnterKeyMode changed, and is harmless without it.
bool EnterKeyMode();
void LeaveKeyMode();

// What puts the terminal on standard output back as it was (leaves the
// alternate screen, shows the cursor), while the output has changed it; empty
// when there is nothing to undo. A process that dies of a crash (an abort, as
// an exception that nobody catches ends in, or a fault) writes it and leaves
// key mode on its way out. At most 64 bytes; a longer text is not kept.
void SetTerminalRestoreText(std::string_view text);

// From now on an interrupt (Ctrl-C), a quit (Ctrl-\), a termination request
// or a hang-up ends the next WaitForKey and sets QuitRequested() instead of
// ending the process.
void CatchQuitSignals();
bool QuitRequested();

// Waits up to `seconds` (none when 0 or less) for a key (read only in key
// mode) and returns it, or -1 when the time ran out, a quit was requested or
// nobody is watching any more: the input ended or the reader of standard
// output has gone; QuitRequested() is then true as well.
int WaitForKey(double seconds);

// One read of standard input: what is there, at most `size` bytes, waiting
// only while nothing is. 0 at its end, -1 on an error.
std::ptrdiff_t ReadStandardInput(char* buffer, std::size_t size);

}  // namespace ostrand

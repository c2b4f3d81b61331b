// Runs a program to its end with the given standard input, collecting its
// standard output, standard error and exit status (POSIX hosts only). The
// program starts with SIGPIPE at its default, as a shell starts it, unless
// the options say otherwise.
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrand::testing {

struct CommandResult {
  int exitStatus = -1;    // -1 when it did not exit normally
  int signal = 0;         // the signal that ended it, if one did
  bool timedOut = false;  // it was still running after the options' timeout
  std::string out;
  std::string err;
};

struct CommandOptions {
  std::string input;
  std::string workingDirectory;  // empty: this process's
  // Standard output is a pipe whose reader has already gone.
  bool outputClosed = false;
  bool sigpipeIgnored = false;
  // Changes to this process's environment: "NAME=VALUE" sets, "NAME" unsets.
  std::vector<std::string> environment;
  // When more than 0: the program is killed (SIGKILL) once it has run this
  // long, and timedOut set.
  double timeoutSeconds = 0;
  // The program's address space in bytes (RLIMIT_AS); 0 leaves it as ours.
  std::uint64_t addressSpaceLimit = 0;
};

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options);

inline CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                                const std::string& workingDirectory = "") {
  CommandOptions options;
  options.input = input;
  options.workingDirectory = workingDirectory;
  return RunCommand(argv, options);
}

// A program left running with pipes on its standard input (`input`, ours to
// write) and standard output (`output`, ours to read), for tests that talk
// with it line by line; its standard error is this process's. pid is -1 when
// it could not be started.
struct RunningCommand {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

RunningCommand StartCommand(const std::vector<std::string>& argv);

// A program started in the background with this process's environment,
// `actions` (none when null) applied to its descriptors, and not waited for:
// its pid, or -1 when it could not be started.
pid_t SpawnCommand(const std::vector<std::string>& argv,
                   const posix_spawn_file_actions_t* actions = nullptr);

// Closes whichever of our pipe ends are still open and waits for the
// program: its exit status, or -1 when it did not exit normally.
int FinishCommand(RunningCommand& command);

// A program started on a new pseudo-terminal of the given size, as its
// controlling terminal and its three standard streams. `terminal` is our
// side of it (reads what the program writes, writes what it reads as typed
// keys; tcgetattr on it gives the program's modes); `modes` are the
// terminal's modes before the program ran. pid is -1 when it could not be
// started.
struct TerminalCommand {
  pid_t pid = -1;
  int terminal = -1;
  struct termios modes {};
};

TerminalCommand StartOnTerminal(const std::vector<std::string>& argv, unsigned short columns,
                                unsigned short rows);

}  // namespace ostrand::testing

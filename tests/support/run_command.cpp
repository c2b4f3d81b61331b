/*
 * Starts programs as child processes for tests, in four ways. RunCommand forks, wires three
 * close-on-exec pipes to the child's standard streams and runs one poll loop that feeds the input
 * and drains both outputs until they close, then reaps the child. StartCommand and StartOnTerminal
 * fork and hand back our pipe or pseudo-terminal ends for the caller to drive; FinishCommand
 * closes those pipes and reaps the child. SpawnCommand uses posix_spawn. Each way runs argv[0] as
 * a file path without searching PATH, and RunCommand leaves this process ignoring SIGPIPE from
 * then on.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace ostrand::testing {

namespace {

// This process's environment with the changes applied, made before fork
// (nothing that allocates is safe between fork and exec).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e)
    entries.emplace_back(*e);
  // Each change first drops every entry of its name, then adds itself only if it has '='. For
  // "PATH=/bin" the prefix is "PATH=", so the old PATH goes and the new one is added. For "HOME"
  // the prefix becomes "HOME=", so HOME is only removed. Keeping the '=' in the prefix stops
  // "PATH" from removing "PATHX=...".
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('=')) + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    if (change.find('=') != std::string::npos)
      entries.push_back(change);
  }
  return entries;
}

// The pointers stay valid only while texts is alive and unchanged; the trailing null ends the list
// as exec-style calls require.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const auto& t : texts)
    pointers.push_back(const_cast<char*>(t.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: becomes the program, or ends with 127 as a shell does.
[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv keeps this process's environment and takes argv[0] as a path.
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  const std::string& input = options.input;
  const std::string& workingDirectory = options.workingDirectory;
  CommandResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies that dup2 puts on 0,
  // 1 and 2 lack the flag, so only those survive exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return result;
  }
  const std::vector<std::string> environment = EnvironmentWith(options.environment);
  std::vector<char*> envp = Pointers(environment);
  std::vector<char*> argp = Pointers(argv);
  bool outOpen = true;
  // With the read end closed before fork no process holds it, so the program's writes to standard
  // output fail with EPIPE or raise SIGPIPE.
  if (options.outputClosed) {
    close(out[0]);  // nobody will ever read
    outOpen = false;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Set either way because an ignored SIGPIPE is inherited across exec, and an earlier
    // RunCommand leaves this process ignoring it.
    signal(SIGPIPE, options.sigpipeIgnored ? SIG_IGN : SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // 126 for a failed chdir or setrlimit, kept apart from 127 for a failed execve.
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
      _exit(126);
    if (options.addressSpaceLimit > 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(126);
    }
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // Without closing our copies of the child's ends, the output pipes would never report end of
  // file and the loop below would not end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed the input and drain both outputs together, so that neither side
  // blocks on a full pipe.
  std::size_t written = 0;
  int inFd = in[1];
  fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);  // a full pipe must not block us
  // Empty input: closing at once gives the program end of file on its first read.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  // A write to a program that has already exited then fails with EPIPE instead of ending this
  // process.
  signal(SIGPIPE, SIG_IGN);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options.timeoutSeconds));
  // Milliseconds left for poll, -1 without a timeout; at the deadline the
  // program is killed, which closes its pipes and ends the loops below.
  auto waitLeft = [&]() {
    if (options.timeoutSeconds <= 0)
      return -1;
    // Rounded up: 0.3 ms left gives 1 ms, not 0, which would make poll return at once and the loop
    // spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() > 0)
      return static_cast<int>(left.count());
    // The kill is sent only once; later calls past the deadline just return -1, so poll then waits
    // for the pipes to close.
    if (!result.timedOut && child > 0)
      kill(child, SIGKILL);
    result.timedOut = true;
    return -1;
  };
  bool errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {
        {outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (poll(fds, inFd >= 0 ? 3 : 2, waitLeft()) < 0 && errno != EINTR)
      break;
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      bool& open = k == 0 ? outOpen : errOpen;
      // POLLHUP is included so that the read at end of file returns 0 and marks the stream closed;
      // a read cut short by a signal leaves it open for the next pass.
      if (open && (fds[k].revents & (POLLIN | POLLHUP))) {
        const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
        if (got > 0) {
          (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          open = false;
        }
      }
    }
    // POLLERR and POLLHUP let the write fail with EPIPE once the program stops reading, which
    // closes our end; EAGAIN only means the pipe is full for now.
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0)
        written += static_cast<std::size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  // The loop ends when both outputs close, which can leave input unwritten; it is dropped here.
  if (inFd >= 0)
    close(inFd);
  // out[0] was already closed before fork when outputClosed was set.
  if (!options.outputClosed)
    close(out[0]);
  close(err[0]);
  int status = 0;
  while (true) {
    // With a timeout, WNOHANG checks every 10 ms so waitLeft can still kill a program that closed
    // its outputs but keeps running; without one, waitpid blocks.
    const pid_t ended = waitpid(child, &status, options.timeoutSeconds > 0 ? WNOHANG : 0);
    if (ended == child || (ended < 0 && errno != EINTR))
      break;
    if (ended == 0 && waitLeft() >= 0)
      usleep(10000);
  }
  // exitStatus stays -1 and signal 0 unless the status says otherwise.
  if (WIFEXITED(status))
    result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

pid_t SpawnCommand(const std::vector<std::string>& argv,
                   const posix_spawn_file_actions_t* actions) {
  const std::vector<char*> pointers = Pointers(argv);
  pid_t pid = -1;
  // posix_spawn reports failure by its return value, not errno.
  if (posix_spawn(&pid, pointers[0], actions, nullptr, pointers.data(), environ) != 0)
    return -1;
  return pid;
}

RunningCommand StartCommand(const std::vector<std::string>& argv) {
  RunningCommand command;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    return command;
  // The first pipe is closed when the second cannot be made.
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return command;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    Exec(argv);
  }
  // Closing the child's ends lets reads of output see end of file once the program exits.
  close(in[0]);
  close(out[1]);
  if (child < 0) {
    close(in[1]);
    close(out[0]);
    return command;
  }
  command.pid = child;
  command.input = in[1];
  command.output = out[0];
  return command;
}

int FinishCommand(RunningCommand& command) {
  // Closing input gives the program end of file; closing output means a program still writing gets
  // EPIPE or SIGPIPE instead of blocking on a full pipe while we wait.
  for (int* fd : {&command.input, &command.output}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
  if (command.pid < 0)
    return -1;
  int status = 0;
  while (waitpid(command.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // pid -1 makes a second call return -1 without waiting again.
  command.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TerminalCommand StartOnTerminal(const std::vector<std::string>& argv, unsigned short columns,
                                unsigned short rows) {
  TerminalCommand command;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  int program = -1;
  if (openpty(&command.terminal, &program, nullptr, nullptr, &size) != 0)
    return command;
  // Our side is close-on-exec so the program does not inherit it.
  fcntl(command.terminal, F_SETFD, FD_CLOEXEC);
  // Read from the program side before fork, so these are the modes it starts with.
  tcgetattr(program, &command.modes);
  const pid_t child = fork();
  if (child == 0) {
    // login_tty makes the program side the controlling terminal and the three standard streams of
    // a new session.
    if (login_tty(program) != 0)
      _exit(126);
    Exec(argv);
  }
  // Our copy of the program side is closed, leaving the program's copies as the only ones.
  close(program);
  if (child < 0) {
    close(command.terminal);
    command.terminal = -1;
    return command;
  }
  command.pid = child;
  return command;
}

}  // namespace ostrand::testing

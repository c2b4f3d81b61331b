// The terminal as the live view leaves it when the process dies of a crash,
// on a pseudo-terminal: the restoring text written, key mode left, and the
// death the crash's own.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "platform/terminal.h"

namespace ostrand {
namespace {

void Abort() {
  std::abort();
}
// Where an exception that nobody catches ends, as memory that ran out.
void Terminate() {
  std::terminate();
}
void Fault() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}
void SentSegv() {
  raise(SIGSEGV);
}

TEST(LinuxTerminal, ACrashPutsTheTerminalBack) {
  const struct {
    const char* name;
    void (*crash)();
    int signal;
  } crashes[] = {
      {"abort", Abort, SIGABRT},
      {"an exception nobody catches", Terminate, SIGABRT},
      {"a fault", Fault, SIGSEGV},
      {"a SIGSEGV sent", SentSegv, SIGSEGV},
  };
  const std::string restore = "\x1b[?25h\x1b[?1049l";
  for (const auto& c : crashes) {
    SCOPED_TRACE(c.name);
    int terminal = -1, program = -1;
    ASSERT_EQ(openpty(&terminal, &program, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(program, &before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(terminal);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (login_tty(program) != 0 || !EnterKeyMode())
        _exit(126);
      SetTerminalRestoreText(restore);
      c.crash();
      _exit(0);
    }
    close(program);
    std::string output;
    char buffer[256];
    for (pollfd ready{terminal, POLLIN, 0}; poll(&ready, 1, 10000) > 0;) {
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0)
        break;
      output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Or, where a sanitizer takes faults over, its own failing status.
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == c.signal : WEXITSTATUS(status) != 0)
        << status;
    // A sanitizer's report may follow it.
    EXPECT_NE(output.find(restore), std::string::npos) << output;
    termios after{};
    tcgetattr(terminal, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    close(terminal);
  }
}

}  // namespace
}  // namespace ostrand

#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>

#include "platform/generic/restore_text.h"

namespace ostrand {

namespace {

// Read by the crash handler too.
std::atomic<bool> keyMode{false};
termios savedInput{};
RestoreText restore;

std::atomic<bool> quitRequested{false};
// The signal handler writes a byte here, so a wait in poll() ends at once,
// even for a signal that arrives just before the wait begins.
int wakePipe[2] = {-1, -1};

void OnQuitSignal(int) {
  quitRequested = true;
  if (wakePipe[1] >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t ignored = write(wakePipe[1], "q", 1);
    errno = saved;
  }
}

constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction crashActions[std::size(kCrashSignals)];  // as they were

// Only async-signal-safe calls: the process may be anywhere, its heap broken.
void OnCrash(int signal, siginfo_t* info, void*) {
  if (const std::string_view text = restore.Kept(); !text.empty()) {
    [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  }
  if (keyMode)
    tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
  // What the signal did before takes over: the process ends as it would
  // have, with the same status, or a sanitizer reports first. A fault comes
  // back by itself when the instruction runs again, with its own details; a
  // signal that was sent is sent again.
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal)
      sigaction(signal, &crashActions[i], nullptr);
  }
  if (info == nullptr || info->si_code <= 0)
    raise(signal);
}

void CatchCrashes() {
  static bool caught = false;
  if (caught)
    return;
  caught = true;
  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
    sigaction(kCrashSignals[i], &action, &crashActions[i]);
}

}  // namespace

bool StandardInputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}
bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}
bool StandardErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

// The streams carry bytes as they are here already.
void MakeStandardStreamsByteExact() {}

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

TerminalSize OutputTerminalSize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0)
    return {};
  return UsableTerminalSize(ws.ws_col, ws.ws_row);
}

bool EnterKeyMode() {
  if (keyMode || !StandardInputIsTerminal() || tcgetattr(STDIN_FILENO, &savedInput) != 0)
    return keyMode;
  termios keys = savedInput;
  // Ctrl-C stays a signal: it then also ends the view while a snapshot is
  // being taken, not only while keys are awaited.
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  CatchCrashes();
  keyMode = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  return keyMode;
}

void LeaveKeyMode() {
  if (keyMode)
    tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
  keyMode = false;
}

void SetTerminalRestoreText(std::string_view text) {
  if (restore.Keep(text))
    CatchCrashes();
}

void CatchQuitSignals() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    wakePipe[0] = wakePipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

bool QuitRequested() {
  return quitRequested;
}

int WaitForKey(double seconds) {
  if (quitRequested)
    return -1;
  // Standard output is watched for its reader going: poll reports an error
  // (a pipe nobody reads) or a hang-up unasked. A closed one is left to fail
  // on its next write.
  const int output = fcntl(STDOUT_FILENO, F_GETFL) >= 0 ? STDOUT_FILENO : -1;
  pollfd fds[3] = {
      {wakePipe[0], POLLIN, 0}, {keyMode ? STDIN_FILENO : -1, POLLIN, 0}, {output, 0, 0}};
  // Longer than poll can wait is waited in several calls.
  constexpr double kLongestWait = std::numeric_limits<int>::max() / 1000.0;
  const int timeout =
      seconds > 0 ? static_cast<int>(std::ceil(std::min(seconds, kLongestWait) * 1000)) : 0;
  const int ready = poll(fds, 3, timeout);
  if (ready <= 0 || quitRequested)
    return -1;
  if (fds[2].revents & (POLLERR | POLLHUP)) {
    quitRequested = true;  // nobody reads what we would write
    return -1;
  }
  if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
    unsigned char key = 0;
    if (read(STDIN_FILENO, &key, 1) == 1)
      return key;
    quitRequested = true;  // the terminal has gone: nobody is watching
  }
  return -1;
}

std::ptrdiff_t ReadStandardInput(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got >= 0 || errno != EINTR)
      return got;
  }
}

}  // namespace ostrand

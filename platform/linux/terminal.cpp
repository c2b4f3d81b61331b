#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

namespace ostrand {

namespace {

bool keyMode = false;
termios savedInput{};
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

}  // namespace

bool StandardInputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}
bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

TerminalSize OutputTerminalSize() {
  TerminalSize size;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
  }
  return size;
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
  keyMode = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  return keyMode;
}

void LeaveKeyMode() {
  if (keyMode)
    tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
  keyMode = false;
}

void CatchQuitSignals() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    wakePipe[0] = wakePipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

bool QuitRequested() {
  return quitRequested;
}

int WaitForKey(double seconds) {
  pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {keyMode ? STDIN_FILENO : -1, POLLIN, 0}};
  const int timeout = static_cast<int>(std::ceil(std::max(seconds, 0.0) * 1000));
  if (quitRequested)
    return -1;
  const int ready = poll(fds, 2, timeout);
  if (ready <= 0 || quitRequested)
    return -1;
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

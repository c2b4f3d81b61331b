// A soak of the window's main task: refreshes into the real Qt list over the
// real host and the real database, with loopback connections (127.0.0.2 to
// 127.0.0.3, some through IPv6 sockets) opened and closed between refreshes,
// so that every refresh lists a different set of rows. Prints the resident
// memory after refresh 100 and after the last; exits 1 when it grew by more
// than the allowed amount. Run it in the folder that holds QQWry.dat
// (bench/soak.sh does).
//
//   refresh_soak [REFRESHES [ALLOWED_KB]]        (default 2000 and 1024)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>

#include "app/qt/main_window.h"
#include "connections/refresh.h"
#include "platform/controls.h"

namespace {

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// One connection and its accepted end, reset when closed so that no
// time-wait socket outlives the run.
struct Held {
  int client = -1;
  int server = -1;
};

void Close(const Held& held) {
  const linger reset{1, 0};
  for (const int fd : {held.client, held.server}) {
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
  }
}

class Connections {
 public:
  Connections() {
    listener4_ = Listener(AF_INET, "127.0.0.3");
    listener6_ = Listener(AF_INET6, "::ffff:127.0.0.3");
  }
  ~Connections() {
    for (const Held& h : held_)
      Close(h);
    close(listener4_);
    close(listener6_);
  }
  bool ok() const { return listener4_ >= 0 && listener6_ >= 0; }

  // Opens `open` connections and closes the oldest beyond `keep`.
  void Churn(int step, int open, std::size_t keep) {
    for (int i = 0; i < open; ++i) {
      const bool six = (step + i) % 3 == 0;
      Held h;
      h.client = Connect(six ? listener6_ : listener4_, six);
      if (h.client < 0)
        continue;
      h.server = accept(six ? listener6_ : listener4_, nullptr, nullptr);
      held_.push_back(h);
    }
    while (held_.size() > keep) {
      Close(held_.front());
      held_.pop_front();
    }
  }

 private:
  static int Listener(int family, const char* address) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return -1;
    if (family == AF_INET) {
      sockaddr_in at{};
      at.sin_family = AF_INET;
      inet_pton(AF_INET, address, &at.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        return -1;
    } else {
      sockaddr_in6 at{};
      at.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &at.sin6_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        return -1;
    }
    return listen(fd, 256) == 0 ? fd : -1;
  }

  static int Connect(int listener, bool six) {
    sockaddr_storage to{};
    socklen_t length = sizeof to;
    getsockname(listener, reinterpret_cast<sockaddr*>(&to), &length);
    const int fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (six) {
      sockaddr_in6 from{};
      from.sin6_family = AF_INET6;
      inet_pton(AF_INET6, "::ffff:127.0.0.2", &from.sin6_addr);
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    } else {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int listener4_ = -1;
  int listener6_ = -1;
  std::deque<Held> held_;
};

}  // namespace

int main(int argc, char** argv) {
  const int refreshes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const long allowedKb = argc > 2 ? std::atol(argv[2]) : 1024;
  if (refreshes < 100) {
    std::fprintf(stderr, "refresh_soak: at least 100 refreshes\n");
    return 2;
  }
  if (access("QQWry.dat", R_OK) != 0)
    std::fprintf(stderr, "refresh_soak: no QQWry.dat here; locations stay empty\n");
  static char name[] = "refresh_soak";
  int qtArgc = 1;
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  std::unique_ptr<QWidget> window = ostrand::qt::BuildMainWindow();
  if (!window) {
    std::fprintf(stderr, "refresh_soak: MainWindow could not be built\n");
    return 2;
  }
  window->show();
  Connections connections;
  if (!connections.ok()) {
    std::perror("refresh_soak: listeners on 127.0.0.3");
    return 2;
  }

  long after100 = 0;
  int rows = 0;
  for (int refresh = 1; refresh <= refreshes; ++refresh) {
    // Between 20 and 60 connections, a few new and a few gone each time.
    connections.Churn(refresh, 1 + refresh % 5, static_cast<std::size_t>(20 + refresh % 41));
    ostrand::RefreshConnections();
    QCoreApplication::processEvents();  // the list repaints its rows
    rows = ostrand::ui::RowCount();
    if (refresh == 100) {
      after100 = ResidentKb();
      std::printf("after refresh 100: %ld kB resident, %d rows\n", after100, rows);
    }
  }
  const long last = ResidentKb();
  std::printf("after refresh %d: %ld kB resident, %d rows\n", refreshes, last, rows);
  std::printf("growth: %ld kB (allowed %ld kB)\n", last - after100, allowedKb);
  window.reset();
  return last - after100 > allowedKb ? 1 : 0;
}

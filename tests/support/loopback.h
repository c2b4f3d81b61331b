// TCP connections from 127.0.0.2 to a listener on 127.0.0.3 (or another
// loopback address), both ends held
// by this process until they are closed or the holder goes (Linux only).
// Loopback only: nothing leaves the machine.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace ostrand::testing {

// "a.b.c.d:port" of a socket's own end; the empty text when it has none.
std::string LocalEndpointOf(int fd);
// The port of a socket's own end, or 0.
int LocalPortOf(int fd);

// An IPv4 TCP socket bound to ip on a free port, with flags beside
// SOCK_STREAM (SOCK_CLOEXEC unless a child is to inherit it); -1 on failure.
int BoundSocket(const char* ip, int flags = SOCK_CLOEXEC);

// A socket of the family (AF_INET, AF_INET6) and type (SOCK_STREAM,
// SOCK_DGRAM) bound to the address on a free port, close-on-exec; -1 on
// failure.
int BoundSocketOf(int family, int type, const char* address);
// Connects fd to the address that `to` is bound to.
bool ConnectToSocket(int fd, int to);

class Loopback {
 public:
  struct Connection {
    int client = -1;  // on 127.0.0.2
    int server = -1;  // the accepted end, on 127.0.0.3
  };

  // The listener, on 127.0.0.3 unless another loopback address is given;
  // ok() says whether it could be made.
  explicit Loopback(const char* serverAddress = "127.0.0.3");
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  bool ok() const { return listener_ >= 0; }
  int ListenPort() const;
  std::string ListenEndpoint() const { return LocalEndpointOf(listener_); }

  // Connects once and holds both ends; -1 in each when that fails. The
  // client socket gets clientFlags (SOCK_CLOEXEC unless a child is to
  // inherit it).
  Connection Connect(int clientFlags = -1);

  // Closes one held socket now, normally (a closed connection goes on
  // through the kernel's closing states).
  void Close(int fd);
  // Closes one held socket with a reset: the connection is gone at once,
  // with no closing states left behind.
  void Reset(int fd);

 private:
  std::string serverAddress_;
  int listener_ = -1;
  std::vector<int> held_;
};

}  // namespace ostrand::testing

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace ostrand::testing {

namespace {

sockaddr_in Address(const char* ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is converted to network byte order, and with 0, bind picks a free port.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

}  // namespace

// The flags are OR-ed into the stream type, such as SOCK_CLOEXEC. If bind fails, the descriptor is
// closed and -1 is returned.
int BoundSocket(const char* ip, int flags) {
  const int fd = socket(AF_INET, SOCK_STREAM | flags, 0);
  if (fd < 0)
    return -1;
  const sockaddr_in address = Address(ip, 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int BoundSocketOf(int family, int type, const char* address) {
  // Takes the family and the socket type, stream or datagram, and always adds SOCK_CLOEXEC. The
  // port stays 0.
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  sockaddr_storage sa{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, address, &in->sin_addr);
    length = sizeof *in;
  }
  // A socket that failed to open is returned as its negative value, without trying to bind it.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects fd to whatever address and port `to` is bound to; for UDP this only fixes the default
// peer.
bool ConnectToSocket(int fd, int to) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  return getsockname(to, reinterpret_cast<sockaddr*>(&sa), &length) == 0 &&
         connect(fd, reinterpret_cast<sockaddr*>(&sa), length) == 0;
}

std::string LocalEndpointOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

Loopback::Loopback(const char* serverAddress) : serverAddress_(serverAddress) {
  listener_ = BoundSocket(serverAddress, SOCK_CLOEXEC);
  // A listener that cannot listen is closed and set to -1, which Connect checks.
  if (listener_ >= 0 && listen(listener_, 1024) != 0) {
    close(listener_);
    listener_ = -1;
  }
}

Loopback::~Loopback() {
  // Reset rather than close, so no TIME_WAIT sockets linger into the next run.
  const linger reset{1, 0};
  for (const int fd : held_) {
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
  }
  if (listener_ >= 0)
    close(listener_);
}

int LocalPortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // Gives 0 when fd is negative or getsockname fails.
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  return ntohs(address.sin_port);
}

int Loopback::ListenPort() const {
  return LocalPortOf(listener_);
}

Loopback::Connection Loopback::Connect(int clientFlags) {
  if (listener_ < 0)
    return {};
  // A negative clientFlags means the default, SOCK_CLOEXEC, while 0 gives a socket without it.
  const int client = BoundSocket("127.0.0.2", clientFlags < 0 ? SOCK_CLOEXEC : clientFlags);
  if (client < 0)
    return {};
  // The port is read back from the listener on each call.
  const sockaddr_in target = Address(serverAddress_.c_str(), ListenPort());
  if (connect(client, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    close(client);
    return {};
  }
  // The listener is blocking, so accept waits for a pending connection and takes the first one in
  // the queue.
  const int server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (server < 0) {
    close(client);
    return {};
  }
  // Both ends go into held_, so the destructor resets them unless Close or Reset has already taken
  // them.
  held_.push_back(client);
  held_.push_back(server);
  return {client, server};
}

void Loopback::Close(int fd) {
  // A descriptor this Loopback does not hold is ignored, so closing one twice closes it only once.
  const auto found = std::find(held_.begin(), held_.end(), fd);
  if (found == held_.end())
    return;
  held_.erase(found);
  close(fd);
}

void Loopback::Reset(int fd) {
  if (std::find(held_.begin(), held_.end(), fd) == held_.end())
    return;
  const linger reset{1, 0};
  // With zero linger, close sends a reset, so the peer sees an abortive close instead of an
  // orderly one.
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close(fd);
}

}  // namespace ostrand::testing

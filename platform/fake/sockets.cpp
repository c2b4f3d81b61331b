#include "platform/sockets.h"

#include "platform/fake/fake_host.h"

namespace ostrand {

namespace fake {

namespace {

struct SocketState {
  std::int32_t result = 0;
  std::vector<SocketRecord> sockets;
  int calls = 0;
  SocketQuery lastQuery;
  const SocketOwnerMemory* lastMemory = nullptr;
};

SocketState& Sockets() {
  static SocketState state;
  return state;
}

}  // namespace

void ResetSockets() {
  Sockets() = SocketState{};
}

void SetSockets(std::int32_t result, std::vector<SocketRecord> sockets) {
  Sockets().result = result;
  Sockets().sockets = std::move(sockets);
}

int SocketsCalls() {
  return Sockets().calls;
}

const SocketQuery& LastSocketQuery() {
  return Sockets().lastQuery;
}

const SocketOwnerMemory* LastSocketOwnerMemory() {
  return Sockets().lastMemory;
}

}  // namespace fake

// The families and protocols asked for, in the order set; byte counts only
// when asked, as a system leaves them out. Listening and only-bound sockets
// stay whatever the query says: the callers' own rule must drop them.
std::int32_t QuerySockets(const SocketQuery& query, std::vector<SocketRecord>& sockets,
                          SocketOwnerMemory* memory) {
  fake::SocketState& state = fake::Sockets();
  ++state.calls;
  state.lastQuery = query;
  state.lastMemory = memory;
  sockets.clear();
  if (state.result != 0)
    return state.result;
  for (const SocketRecord& socket : state.sockets) {
    const bool family = socket.family == SocketFamily::kIpv4 ? query.ipv4 : query.ipv6;
    const bool protocol = socket.protocol == SocketProtocol::kTcp ? query.tcp : query.udp;
    if (!family || !protocol)
      continue;
    sockets.push_back(socket);
    if (!query.bytes) {
      sockets.back().bytesSent.reset();
      sockets.back().bytesReceived.reset();
    }
  }
  return 0;
}

}  // namespace ostrand

// One line of /proc/net/tcp, tcp6, udp or udp6 for the parsers' tests.
#pragma once

#include <string>

namespace ostrand::testing {

// The fields the parsers read as given, the ones between them (queues,
// timers, retransmits, uid, timeout) as the kernel writes them; `tail` is
// what follows the inode.
inline std::string ProcNetLine(int slot, const std::string& local, const std::string& remote,
                               const std::string& state, const std::string& inode,
                               const std::string& timers = "00:00000000",
                               const std::string& tail = "1 0000000000000000 100 0 0 10 0") {
  return "   " + std::to_string(slot) + ": " + local + " " + remote + " " + state +
         " 00000000:00000000 " + timers + " 00000000     0        0 " + inode + " " + tail + "\n";
}

}  // namespace ostrand::testing

// Waiting for the system to catch up, in tests of the real host.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ostrand::testing {

// Polls until the condition holds, for up to two seconds: a spawned child
// needs a moment to exec, and the kernel a moment to move a connection on.
inline bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace ostrand::testing

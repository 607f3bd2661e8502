// Waiting for something another process or thread does, without a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// How long a test waits for something that will happen: a child process started, a
// thread scheduled, a result posted. Generous: on a loaded machine a sanitized child
// can take seconds to start. A wait whose condition holds ends at once.
inline constexpr std::chrono::seconds kEventualLimit{30};

// Polls `done` every 10 ms for up to `limit`; false when it never held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventualLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport

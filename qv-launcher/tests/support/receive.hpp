// Waiting in a test for a job's message: jobs answer from their own threads.
#pragma once

#include <chrono>
#include <optional>
#include <thread>

#include "core/channel.hpp"
#include "testsupport/eventually.hpp"

namespace qv_launcher::testing {

// The next message on `rx`, waiting up to `limit`. A message that must come waits the
// shared limit; a short `limit` is for proving that none comes, once the test has seen
// the step that would have sent it.
template <class M>
std::optional<M> next(Receiver<M>& rx, std::chrono::milliseconds limit = testsupport::kEventualLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto m = rx.try_recv()) return m;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qv_launcher::testing

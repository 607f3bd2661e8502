// Waiting in a test for a job's message: jobs answer from their own threads.
#pragma once

#include <chrono>
#include <optional>
#include <thread>

#include "core/channel.hpp"

namespace qv_launcher::testing {

// The next message on `rx`, waiting up to `limit`.
template <class M>
std::optional<M> next(Receiver<M>& rx, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto m = rx.try_recv()) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

}  // namespace qv_launcher::testing

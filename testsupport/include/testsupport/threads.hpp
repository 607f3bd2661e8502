// Counting this process's threads, for tests that prove a thread is gone rather than
// merely idle, and timing the call that should have ended it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "testsupport/eventually.hpp"

namespace testsupport {

inline std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits up to `limit` for the count to come down to `n`.
inline bool threads_back_to(std::size_t n, std::chrono::milliseconds limit = kEventualLimit) {
  return eventually([&] { return thread_count() <= n; }, limit);
}

// How long `f` took.
template <class F>
std::chrono::steady_clock::duration time_of(F&& f) {
  const auto begin = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - begin;
}

}  // namespace testsupport

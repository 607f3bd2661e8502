// Counting this process's threads, for tests that prove a thread is gone rather than
// merely idle, and timing the call that should have ended it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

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

// This process's threads by their kernel ids. A thread an earlier case left ending may go
// at any moment, so a test that means its own threads names them rather than counting.
inline std::set<long> thread_ids() {
  std::set<long> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(std::stol(task.path().filename().string()));
  return ids;
}

// The threads running now that `before` does not name.
inline std::set<long> threads_since(const std::set<long>& before) {
  std::set<long> since;
  for (const long id : thread_ids())
    if (!before.contains(id)) since.insert(id);
  return since;
}

// Waits up to `limit` until every thread begun since `before` has ended.
inline bool threads_back_to(const std::set<long>& before, std::chrono::milliseconds limit = kEventualLimit) {
  return eventually([&] { return threads_since(before).empty(); }, limit);
}

// How long `f` took.
template <class F>
std::chrono::steady_clock::duration time_of(F&& f) {
  const auto begin = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - begin;
}

}  // namespace testsupport

// Checks that a blocking call running on another thread ends exactly when an injected clock
// reaches its limit: still running 1 ms before, done (within a real grace period) at it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "testsupport/manual_clock.hpp"

namespace testsupport {

template <class T>
testing::AssertionResult ends_at_limit(std::future<T>& pending, ManualClock& clock, std::chrono::nanoseconds limit) {
  using namespace std::chrono_literals;
  clock.advance(limit - 1ms);
  if (pending.wait_for(100ms) != std::future_status::timeout)
    return testing::AssertionFailure() << "ended before the limit";
  clock.advance(1ms);
  if (pending.wait_for(2s) != std::future_status::ready) return testing::AssertionFailure() << "still running at the limit";
  return testing::AssertionSuccess();
}

}  // namespace testsupport

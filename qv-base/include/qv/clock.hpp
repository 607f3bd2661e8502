// Injectable clocks: every time the launcher compares against comes through a
// Clock, so tests check exact boundaries without sleeping.
// SystemClock is stateless and thread-safe; tests use testsupport's ManualClock.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv {

// The sleep-counting clock (CLOCK_BOOTTIME): keeps counting while suspended.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual BootClock::time_point boot_now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;

  // Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
  std::uint64_t wall_ms() const;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  BootClock::time_point boot_now() const override { return BootClock::now(); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock.
const Clock& system_clock();

}  // namespace qv

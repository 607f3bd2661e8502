// A Clock that only moves when a test moves it. Thread-safe.
#pragma once

#include <mutex>

#include "qv/clock.hpp"

namespace testsupport {

class ManualClock final : public qv::Clock {
 public:
  ManualClock();
  std::chrono::steady_clock::time_point steady_now() const override;
  qv::BootClock::time_point boot_now() const override;
  std::chrono::system_clock::time_point wall_now() const override;

  // Moves all three clocks forward.
  void advance(std::chrono::nanoseconds d);
  void set_wall(std::chrono::system_clock::time_point t);

 private:
  mutable std::mutex mu_;
  // Guarded by mu_
  std::chrono::steady_clock::time_point steady_;
  qv::BootClock::time_point boot_;
  std::chrono::system_clock::time_point wall_;
};

}  // namespace testsupport

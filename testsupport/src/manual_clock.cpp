/*
 * Holds three clocks that stand still until a test moves them. One mutex guards all three, so
 * advance() shifts them as one step, while set_wall() changes the wall clock alone.
 */
#include "testsupport/manual_clock.hpp"

namespace testsupport {

// Starting at 1000 hours leaves room to subtract durations without going below zero.
ManualClock::ManualClock()
    : steady_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))),
      boot_(qv::BootClock::time_point(std::chrono::hours(1000))),
      wall_(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mu_);
  return steady_;
}
qv::BootClock::time_point ManualClock::boot_now() const {
  std::lock_guard lock(mu_);
  return boot_;
}
std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_;
}
void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  steady_ += d;
  boot_ += d;
  // system_clock may tick more coarsely than a nanosecond, so the cast is needed.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}
void ManualClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

}  // namespace testsupport

/*
 * Reads the boot-time clock, converts wall time to unsigned milliseconds and shares one clock
 * object.
 */
#include "qv/clock.hpp"

#include <time.h>

namespace qv {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::uint64_t Clock::wall_ms() const {
  const auto since = wall_now().time_since_epoch();
  // A time before the epoch becomes 0; cast unsigned, it would be huge.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace qv

// Samples of the sleep-counting clock (CLOCK_BOOTTIME through qv::Clock::boot_now): it keeps
// counting while the computer is suspended and is not moved by wall-clock changes, so a
// lifetime measured on it is neither stretched by sleep nor shortened by a clock change.
// Plain values; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

#include "qv/clock.hpp"
#include "qv/error.hpp"

namespace qv_stream::lease_clock {

struct ClockSample {
  std::int64_t seconds = 0;      // never negative
  std::uint32_t nanoseconds = 0;  // below 1000000000

  static qv::Result<ClockSample> now(const qv::Clock& clock = qv::system_clock());
  // A reading taken apart into seconds and nanoseconds, range-checked.
  static qv::Result<ClockSample> from(std::chrono::nanoseconds since_boot);
  // "continuous lease clock moved backwards" when `later` is before `earlier`.
  static qv::Result<std::chrono::nanoseconds> duration_since(const ClockSample& later, const ClockSample& earlier);
};

}  // namespace qv_stream::lease_clock

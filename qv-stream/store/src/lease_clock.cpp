/*
 * Splits a time since boot into whole seconds and leftover nanoseconds, and measures the time
 * between two such samples. Samples in the wrong order give an error instead of a negative
 * duration.
 */
#include "qv_stream/lease_clock.hpp"

namespace qv_stream::lease_clock {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
}

qv::Result<ClockSample> ClockSample::now(const qv::Clock& clock) { return from(clock.boot_now().time_since_epoch()); }

qv::Result<ClockSample> ClockSample::from(std::chrono::nanoseconds since_boot) {
  const std::int64_t total = since_boot.count();
  if (total < 0) return qv::fail("invalid continuous lease clock seconds");
  const auto nanos = total % kNanosPerSecond;
  if (nanos >= kNanosPerSecond) return qv::fail("invalid continuous lease clock nanoseconds");
  return ClockSample{total / kNanosPerSecond, static_cast<std::uint32_t>(nanos)};
}

qv::Result<std::chrono::nanoseconds> ClockSample::duration_since(const ClockSample& later, const ClockSample& earlier) {
  if (later.seconds < earlier.seconds || (later.seconds == earlier.seconds && later.nanoseconds < earlier.nanoseconds))
    return qv::fail("continuous lease clock moved backwards");
  std::int64_t seconds = later.seconds - earlier.seconds;
  std::int64_t nanos = static_cast<std::int64_t>(later.nanoseconds) - earlier.nanoseconds;
  // Borrows a second: from 4 s 900000000 ns to 6 s 100000000 ns the differences are 2 s and
  // -800000000 ns, which become 1 s and 200000000 ns.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
}

}  // namespace qv_stream::lease_clock

// When the service-sharing panel may trust a runtime report of the installed service:
// only while it is fresh, both by the service's own sampling time and by when it
// reached the launcher. Pure; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv_launcher::service_sharing {

inline constexpr std::uint64_t kReceiptLimitMs = 5000;
inline constexpr std::chrono::seconds kShownFor{5};

// A report sampled in the future or more than 5000 ms before `now_ms` has expired.
bool sample_fresh(std::uint64_t sampled_ms, std::uint64_t now_ms);

// Shown while received less than 5 s ago and its sample still fresh (checked every frame).
bool report_shown(std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point now,
                  std::uint64_t sampled_ms, std::uint64_t now_ms);

}  // namespace qv_launcher::service_sharing

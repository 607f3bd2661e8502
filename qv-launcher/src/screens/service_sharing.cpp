#include "screens/service_sharing.hpp"

namespace qv_launcher::service_sharing {

bool sample_fresh(std::uint64_t sampled_ms, std::uint64_t now_ms) {
  return sampled_ms <= now_ms && now_ms - sampled_ms <= kReceiptLimitMs;
}

bool report_shown(std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point now,
                  std::uint64_t sampled_ms, std::uint64_t now_ms) {
  return now - received < kShownFor && sample_fresh(sampled_ms, now_ms);
}

}  // namespace qv_launcher::service_sharing

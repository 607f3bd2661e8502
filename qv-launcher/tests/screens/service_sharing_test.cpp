#include "screens/service_sharing.hpp"

#include <gtest/gtest.h>

namespace ss = qv_launcher::service_sharing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;

TEST(ServiceSharingReport, OnlyAFreshReportIsTrusted) {
  struct Case {
    const char* what;
    std::chrono::milliseconds since_received;
    std::uint64_t sampled_ms;
    bool fresh_sample, shown;
  } cases[] = {
      {"just read", 0ms, kNow, true, true},
      {"received 4.9 s ago", 4900ms, kNow, true, true},
      {"received 5.0 s ago", 5000ms, kNow, true, false},
      {"sampled 5000 ms before", 0ms, kNow - 5000, true, true},
      {"sampled 5001 ms before", 0ms, kNow - 5001, false, false},
      {"sampled 1 ms in the future", 0ms, kNow + 1, false, false},
  };
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    EXPECT_EQ(ss::sample_fresh(c.sampled_ms, kNow), c.fresh_sample) << c.what;
    EXPECT_EQ(ss::report_shown(now - c.since_received, now, c.sampled_ms, kNow), c.shown) << c.what;
  }
}

}  // namespace

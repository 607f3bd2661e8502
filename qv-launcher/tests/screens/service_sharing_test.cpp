/*
 * Checks when a service sharing report still counts as current and how an unavailable service
 * explains itself. The first test hands sample_fresh and report_shown explicit times, so ages are
 * exact and nothing waits. The second fills a ServiceSharing by hand and sends it through
 * panel_view, which gives both the runtime error and the admission detail. That text follows the
 * process-wide interface language, so the test sets Korean first and puts English back.
 */
#include "screens/service_sharing.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"

namespace ss = qv_launcher::service_sharing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kSharingNow = 1'800'000'000'000;

TEST(ServiceSharingReport, OnlyAFreshReportIsTrusted) {
  struct Case {
    const char* what;
    std::chrono::milliseconds since_received;
    std::uint64_t sampled_ms;
    // A fresh sample is not enough: 5.0 s after receipt the sample still counts as fresh but the
    // report is hidden. A receipt age of 5000 ms is already too old, while a sample age of exactly
    // 5000 ms still passes.
    bool fresh_sample, shown;
  } cases[] = {
      {"just read", 0ms, kSharingNow, true, true},
      {"received 4.9 s ago", 4900ms, kSharingNow, true, true},
      {"received 5.0 s ago", 5000ms, kSharingNow, true, false},
      {"sampled 5000 ms before", 0ms, kSharingNow - 5000, true, true},
      {"sampled 5001 ms before", 0ms, kSharingNow - 5001, false, false},
      {"sampled 1 ms in the future", 0ms, kSharingNow + 1, false, false},
  };
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    EXPECT_EQ(ss::sample_fresh(c.sampled_ms, kSharingNow), c.fresh_sample) << c.what;
    EXPECT_EQ(ss::report_shown(now - c.since_received, now, c.sampled_ms, kSharingNow), c.shown) << c.what;
  }
}

// A missing service fails both reads on the same file: its reason is said once, and
// every reason stands inside a sentence of the interface language, the system's words
// for a missing file in it too.
TEST(ServiceSharingPanel, AnUnavailableServiceSaysWhyOnceInTheInterfaceLanguage) {
  using qv_stream::mac_session_service::LocalSharingKind;
  const std::string folder = "/Library/PrivilegedHelperTools/app.quorvel.session-service";
  const std::string missing = folder + ": No such file or directory";
  const std::string missing_shown = "시스템이 알린 원인: " + folder + ": 파일 또는 디렉터리가 없습니다";
  struct Case {
    const char* what;
    std::string runtime, admission;
    std::string runtime_shown;  // in Korean
    // Empty when the runtime line has already given the same reason.
    std::optional<std::string> admission_shown;
  } cases[] = {
      {"the same missing file", missing, missing, missing_shown, std::nullopt},
      {"two reasons", "control socket owned by another user", missing,
       "시스템이 알린 원인: control socket owned by another user", missing_shown},
      {"the launcher's own sentence", "Service operation timed out without a receipt.", missing,
       "서비스 작업이 확인 없이 시간 초과되었습니다.", missing_shown},
  };
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Korean);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    qv_launcher::security::ServiceSharing s;
    s.result = qv_launcher::security::RuntimeResult{.error = c.runtime};
    s.result_at = now;
    qv_stream::mac_session_service::LocalSharingStatus status;
    status.state = {LocalSharingKind::Unavailable, c.admission};
    s.admission = status;
    const auto v = ss::panel_view(s, now, kSharingNow);
    EXPECT_EQ(v.runtime, ss::Runtime::Unavailable) << c.what;
    EXPECT_EQ(v.runtime_error, c.runtime_shown) << c.what;
    EXPECT_EQ(v.admission_detail, c.admission_shown) << c.what;
  }
  // Reached even after failures, because EXPECT does not leave the test as ASSERT would; otherwise
  // later tests would read Korean.
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English);
}

}  // namespace

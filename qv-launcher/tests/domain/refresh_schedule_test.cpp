// The retry schedule of the personal directory's refreshes: wanted refreshes that fail
// transiently come back after 2, 5 and 10 seconds and give up at the fourth failure; the
// scheduled refreshes, the company's among them, run only once their retry time has come.
#include "domain/refresh_schedule.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using directory_sync::RefreshState;

TEST(RefreshSchedule, TransientFailuresRetryAfterTwoFiveAndTenSecondsThenGiveUp) {
  const Instant t0 = Instant{} + 100s;
  RefreshState r;
  r.refresh_wanted = true;
  std::vector<std::optional<Instant>> retries;
  for (int i = 0; i < 4; ++i) {
    refresh_schedule::started(r);
    refresh_schedule::failed(r, true, t0);
    retries.push_back(r.retry_at);
  }
  EXPECT_EQ(retries, (std::vector<std::optional<Instant>>{t0 + 2s, t0 + 5s, t0 + 10s, std::nullopt}));
  EXPECT_TRUE(r.gave_up);
  EXPECT_EQ(r.failures, 3u) << "the count stays, so the exhaustion notice can be told apart";
  EXPECT_FALSE(r.refreshing);

  refresh_schedule::succeeded(r);
  EXPECT_EQ(r.failures, 0u);
  EXPECT_FALSE(r.gave_up || r.retry_at);
}

TEST(RefreshSchedule, AFailureThatCannotPassOrWasNotWantedIsNotRetried) {
  for (bool retryable : {false, true}) {
    RefreshState r;
    r.refresh_wanted = retryable ? false : true;
    r.failures = 2;
    refresh_schedule::started(r);
    refresh_schedule::failed(r, retryable, Instant{});
    EXPECT_FALSE(r.retry_at);
    EXPECT_TRUE(r.gave_up);
    EXPECT_EQ(r.failures, 0u);
    EXPECT_FALSE(r.refresh_wanted);
  }
}

TEST(RefreshSchedule, RefreshesRunWhenLiveWantedAndDue) {
  testing::Harness h;
  auto& sync = h->directory.sync;
  const Instant t0 = Instant{} + 50s;
  std::string status;
  auto run = [&](Instant now) {
    Pass pass{h->services, status, now};
    refresh_schedule::run(h->directory, h->team, h->account, pass);
    return h.take_log();
  };
  h.take_log();
  sync.slots[0].refresh = {.retry_at = t0 + 2s, .failures = 1, .live = true, .refresh_wanted = true};
  h->team.refresh.phase = company_refresh::Due{company_refresh::Ask::Workspaces, t0 + 5s};
  EXPECT_EQ(run(t0), testing::Log{});
  EXPECT_EQ(run(t0 + 2s), (testing::Log{"refresh", "refresh_profile"}));
  EXPECT_EQ(run(t0 + 5s), (testing::Log{"refresh", "refresh_profile", "refresh_team_workspaces"}));
  EXPECT_EQ(run(t0 + 5s), (testing::Log{"refresh", "refresh_profile"})) << "the company's retry runs";
  sync.slots[0].refresh.live = false;
  EXPECT_EQ(run(t0 + 5s), testing::Log{}) << "a personal stream that is down asks nothing";
}

}  // namespace
}  // namespace qv_launcher

// The retry schedule of the directory refreshes: wanted refreshes that fail transiently
// come back after 2, 5 and 10 seconds and give up at the fourth failure; the scheduled
// refreshes run only once their retry time has come.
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
  sync.slots[1].refresh = {.retry_at = t0 + 5s, .failures = 2, .live = true, .refresh_wanted = true};
  EXPECT_EQ(run(t0), testing::Log{});
  EXPECT_EQ(run(t0 + 2s), (testing::Log{"refresh", "refresh_profile"}));
  EXPECT_EQ(run(t0 + 5s), (testing::Log{"refresh", "refresh_profile", "refresh_team_workspaces"}));
  h->team.refreshing = true;
  EXPECT_EQ(run(t0 + 5s), (testing::Log{"refresh", "refresh_profile"})) << "a Team refresh already runs";
  h->team.refreshing = false;
  sync.team_refresh_requested = true;
  sync.slots[0].refresh.live = false;
  sync.slots[1].refresh.gave_up = true;
  EXPECT_EQ(run(t0 + 5s), (testing::Log{"refresh_team_workspaces"}));
  EXPECT_FALSE(sync.team_refresh_requested);

  // Asked again while a company list runs, and a company stream started meanwhile: asked
  // for once that list ended, as nothing was checked for the new stream yet; once a check
  // was made for it, that stream and the check's retries ask instead.
  sync.team_refresh_requested = true;
  h->team.refreshing = true;
  EXPECT_EQ(run(t0 + 5s), testing::Log{});
  const std::string company = "wss://company.quorvel.example";
  ASSERT_TRUE(sync.replace(1, directory_sync::Wanted{{company}, directory_sync::DirectorySource{company, {}, {}}},
                           [](std::move_only_function<void(std::stop_token)>) { return true; }));
  h->team.refreshing = false;
  EXPECT_EQ(run(t0 + 5s), (testing::Log{"refresh_team_workspaces"}));
  refresh_schedule::company_check_started(sync.slots[1].refresh);
  sync.team_refresh_requested = true;
  EXPECT_EQ(run(t0 + 5s), testing::Log{});
  EXPECT_FALSE(sync.team_refresh_requested);
}

}  // namespace
}  // namespace qv_launcher

#include "app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::Log;

// A live-sync worker; dropping it is how the state stops it.
class FakeWorker final : public directory_sync::Worker {
 public:
  FakeWorker(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~FakeWorker() override { log_.push_back(name_ + " stopped"); }

 private:
  // Held by reference, so the log has to outlive the worker; the Drop test therefore resets only
  // the app and reads the log from the harness afterwards.
  Log& log_;
  std::string name_;
};

// Fills slots 0 and 1 and sets a retry two seconds ahead on the first, so a test can see the
// workers dropped and the pending retry cleared.
void start_workers(Harness& h) {
  h->directory_sync.slots[0].worker = std::make_unique<FakeWorker>(h.log, "personal sync");
  h->directory_sync.slots[1].worker = std::make_unique<FakeWorker>(h.log, "team sync");
  h->directory_sync.slots[0].refresh.retry_at = h.clock.steady_now() + 2s;
}

TEST(Quit, AbandonsCancelsStopsThenLeavesTheLoop) {
  Harness h;
  start_workers(h);
  auto team_cancel = std::make_shared<EnrollmentCancellation>();
  auto login_cancel = std::make_shared<std::atomic<bool>>(false);
  h->team_enrollment_cancel = team_cancel;
  h->team_enrollment.phase = 1;
  h->team_enrollment.message = "Waiting for approval";
  h->login_cancel = login_cancel;
  h->login_pending = true;
  bool team_cancelled_first = false;
  // Runs inside quit, so it catches the state midway: team enrollment is already cancelled and its
  // message cleared, while the login is not yet cancelled.
  h.services.on_abandon_company = [&](App& app) {
    team_cancelled_first = team_cancel->cancelled() && !login_cancel->load() && !app.team_enrollment.message;
  };
  h.take_log();
  h->quit(h.loop);
  EXPECT_TRUE(team_cancelled_first);
  EXPECT_TRUE(login_cancel->load());
  EXPECT_FALSE(h->login_pending);
  EXPECT_EQ(h->team_enrollment.phase, 0);
  EXPECT_EQ(h->team_enrollment.generation, 1u);
  EXPECT_EQ(h.take_log(), (Log{"abandon_company_host_enrollment", "personal sync stopped", "team sync stopped",
                               "loop.exit"}));
  EXPECT_FALSE(h->directory_sync.earliest_retry());
}

TEST(Drop, StopsSyncCancelsEnrollmentsDiscardsHostResultsThenStopsHosts) {
  Harness h;
  start_workers(h);
  auto team_cancel = std::make_shared<EnrollmentCancellation>();
  auto company_cancel = std::make_shared<EnrollmentCancellation>();
  h->team_enrollment_cancel = team_cancel;
  h->company_host_enrollment_cancel = company_cancel;
  Log& log = h.log;
  // Builds a stop callback that reads both cancellations when it runs, not when it is made, so
  // "after cancel" in the log proves the order. It holds its own shared pointers, so the flags
  // stay readable while the app is torn down.
  auto note = [&](std::string what) {
    return [&log, what, team_cancel, company_cancel] {
      log.push_back(what + (team_cancel->cancelled() && company_cancel->cancelled() ? " after cancel" : ""));
    };
  };
  // A result still on its way holds a started host; so do the owned slots.
  h->managed_host_updates.tx.send({1, ManagedHostChild(10, note("queued company host stopped"))});
  h->personal_host_updates.tx.send({1, ManagedHostChild(11, note("queued personal host stopped"))});
  h->managed_host_child.emplace(20, note("company host stopped"));
  h->personal_host_child.emplace(21, note("personal host stopped"));
  // A copy of the sender that outlives the app, as a background job would hold.
  Sender<host_effects::ManagedHostUpdate> late_sender = h->managed_host_updates.tx;
  h.take_log();
  h.app.reset();
  EXPECT_EQ(h.take_log(), (Log{"personal sync stopped", "team sync stopped", "queued company host stopped after cancel",
                               "queued personal host stopped after cancel", "company host stopped after cancel",
                               "personal host stopped after cancel"}));
  // A job that reports after the launcher ended finds nobody to deliver to.
  bool stopped = false;
  // The refused send destroys the child it was given, which runs its stop callback, so no started
  // host is left behind.
  EXPECT_FALSE(late_sender.send({2, ManagedHostChild(30, [&] { stopped = true; })}));
  EXPECT_TRUE(stopped);
}

TEST(CloseWindow, QuitsWithoutAStatusItem) {
  Harness h;
  h->close_requested(h.loop);
  EXPECT_TRUE(h.loop.exited);
}

TEST(CloseWindow, OnlyHidesWhileAStatusItemExists) {
  struct Item final : StatusItem {};
  Harness h;
  h->status_item = std::make_unique<Item>();
  h->close_requested(h.loop);
  EXPECT_FALSE(h.loop.exited);
  EXPECT_TRUE(h->window_hidden);
  EXPECT_FALSE(h.window->visible);
  // The command goes through the menu channel, so the window is checked only after
  // process_background has had its turn.
  h->menu.tx.send(MenuAction::ShowLauncher);
  h->process_background(h.loop);
  EXPECT_FALSE(h->window_hidden);
  EXPECT_TRUE(h.window->visible);
}

TEST(StatusItem, NoneOnThisPlatform) { EXPECT_EQ(install_status_item({}), nullptr); }

TEST(InitialJobs, RunInOrderAndArmTheAutomaticHostRule) {
  Harness h;
  h->account_context = startup::AccountContext{"wss://quorvel.example/v1/registry", 5};
  // Read before the call: the exact deadlines below hold only if the harness clock stands still in
  // between.
  const auto now = h.clock.steady_now();
  h->start_initial_jobs();
  EXPECT_EQ(h.take_log(), (Log{"reconcile_directory_sync", "refresh", "refresh_profile", "refresh_team_workspaces",
                               "refresh_company_host_registration"}));
  ASSERT_TRUE(h->auto_host);
  EXPECT_EQ(h->auto_host->context, h->account_context);
  EXPECT_EQ(h->auto_host->deadline, now + 120s);
  EXPECT_EQ(h->auto_host->next_try, now + 10s);
  EXPECT_TRUE(h->auto_host->armed);
  EXPECT_FALSE(h->auto_host->enrollment_started);
  EXPECT_EQ(h->auto_host->tries_left, 2);
}

TEST(InitialJobs, ModeFromTheClientSettings) {
  struct Row {
    std::vector<std::string> keys;
    std::optional<std::uint8_t> mode;  // none: not armed
  };
  // auto-host gives 3 with or without auto-personal-host, and automatic-team-host-disabled beats
  // auto-host and leaves the rule unarmed.
  const std::vector<Row> rows = {
      {{}, 2},
      {{"auto-personal-host"}, 1},
      {{"auto-host"}, 3},
      {{"auto-personal-host", "auto-host"}, 3},
      {{"auto-host", "automatic-team-host-disabled"}, std::nullopt},
  };
  for (const Row& row : rows) {
    Harness h;
    for (const auto& key : row.keys) h->settings.client.set(key, "");
    h->arm_automatic_host_at_startup();
    ASSERT_EQ(h->auto_host.has_value(), row.mode.has_value());
    if (row.mode) { EXPECT_EQ(h->auto_host->mode, *row.mode); }
  }
}

}  // namespace
}  // namespace qv_launcher

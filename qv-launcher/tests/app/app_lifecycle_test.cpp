/*
 * Checks how the launcher starts its first jobs, answers a closed window, and winds itself down on
 * quit or when the app object is destroyed. The cases build a `Harness`, prepare the app state
 * through `h->`, call one entry point, and then look at the state and at the ordered calls in the
 * harness log. Several of them empty the log after the setup, so that the comparison covers only
 * the step under test. Workers that log their own destruction, jobs that run until stopped and
 * child processes checked by pid show that owned work has really ended and was not merely
 * forgotten.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "testsupport/host_runtime.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::Log;

// A live-sync worker; dropping it is how the state stops it.
class FakeWorker final : public directory_sync::Worker {
 public:
  FakeWorker(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  // Logging from the destructor places the moment a slot lets go of its worker among the other
  // logged calls.
  ~FakeWorker() override { log_.push_back(name_ + " stopped"); }

 private:
  // Held by reference because the destructor still writes to it, so the log has to outlive the
  // worker.
  Log& log_;
  std::string name_;
};

// Fills both sync slots and gives slot 0 a retry 2 s ahead, so that a case can check that the
// workers go and the waiting retry goes with them.
void start_workers(Harness& h) {
  h->directory.sync.slots[0].worker = std::make_unique<FakeWorker>(h.log, "personal sync");
  h->directory.sync.slots[1].worker = std::make_unique<FakeWorker>(h.log, "team sync");
  h->directory.sync.slots[0].refresh.retry_at = h.clock.steady_now() + 2s;
}

TEST(Quit, AbandonsCancelsStopsThenLeavesTheLoop) {
  Harness h;
  start_workers(h);
  EnrollmentCancellation team_cancel;
  auto sign_in_stopped = std::make_shared<std::atomic<bool>>(false);
  testing::start_until_stopped(h.jobs, jobs::sign_in::kJob, sign_in_stopped);
  auto other_stopped = std::make_shared<std::atomic<bool>>(false);
  testing::start_until_stopped(h.jobs, JobKind{"team refresh"}, other_stopped);
  // The app's copy shares its state with the local one, which is how `team_cancel.check()` sees a
  // cancellation made inside the app.
  h->team.enrollment_cancel = team_cancel;
  h->team.enrollment.phase = enrollment::kTeamRequesting;
  h->team.enrollment.message = "Waiting for approval";
  h->sign_in.pending = true;
  bool team_cancelled_first = false;
  // The hook runs during the call that abandons the company enrollment. At that moment the team
  // enrollment must already be cancelled and its message cleared while the sign-in job still runs;
  // a check after `quit` has returned could not show this order.
  h.services.host.on_abandon_company = [&] {
    team_cancelled_first = team_cancel.check() && !*sign_in_stopped && !h->team.enrollment.message;
  };
  h.take_log();
  h->quit(h.loop);
  EXPECT_TRUE(team_cancelled_first);
  EXPECT_TRUE(*sign_in_stopped);
  EXPECT_TRUE(*other_stopped);  // every job has ended before the loop is left
  EXPECT_EQ(h.jobs.size(), 0u);
  EXPECT_FALSE(h->sign_in.pending);
  EXPECT_EQ(h->team.enrollment.phase, enrollment::kTeamIdle);
  EXPECT_EQ(h->team.enrollment.generation, 1u);
  // Both worker entries come from destructors, so the slots are emptied inside `quit`, slot 0
  // before slot 1, and the loop is left last.
  EXPECT_EQ(h.take_log(), (Log{"abandon_company_host_enrollment", "personal sync stopped", "team sync stopped",
                               "loop.exit"}));
  EXPECT_FALSE(h->directory.sync.earliest_retry());
}

// Destroying the app ends the same kinds of work as `quit` does, but the log then holds the two
// worker entries alone: neither the abandon call nor `loop.exit` is made.
TEST(Drop, StopsSyncCancelsEnrollmentsAndJobsDiscardsHostResultsThenStopsHosts) {
  Harness h;
  start_workers(h);
  EnrollmentCancellation team_cancel, company_cancel;
  h->team.enrollment_cancel = team_cancel;
  h->hosting.company_host_enrollment_cancel = company_cancel;
  auto job_stopped = std::make_shared<std::atomic<bool>>(false);
  testing::start_until_stopped(h.jobs, JobKind{"host start"}, job_stopped);
  // A result still on its way holds a started host; so do the owned slots.
  std::vector<pid_t> hosts;
  auto host = [&] {
    ManagedHostChild child = testing::host_child();
    // The pid is noted before the child is handed over, because afterwards it is the one way left
    // to ask whether the process ended.
    hosts.push_back(child.id());
    return child;
  };
  h->managed_host_updates.tx.send({host_effects::ManagedHostUpdate::Started{host()}, 1});
  h->personal_host_updates.tx.send({host_effects::PersonalHostUpdate::Started{{}, host()}, 1});
  h->hosting.managed_host_child.emplace(host());
  h->hosting.personal_host_child.emplace(host());
  // This copy of the sender survives the app and plays the part of a job that finishes late.
  Sender<host_effects::ManagedHostUpdate> late_sender = h->managed_host_updates.tx;
  h.take_log();
  h.app.reset();
  EXPECT_EQ(h.take_log(), (Log{"personal sync stopped", "team sync stopped"}));
  EXPECT_TRUE(team_cancel.check() && company_cancel.check());
  EXPECT_TRUE(*job_stopped);
  EXPECT_EQ(h.jobs.size(), 0u);
  for (pid_t pid : hosts) EXPECT_TRUE(testing::process_ended(pid)) << pid;
  // A job that reports after the launcher ended finds nobody to deliver to; its host stops.
  ManagedHostChild late = testing::host_child();
  // Read before the move below, after which `late` no longer stands for the process.
  const pid_t late_pid = late.id();
  // With the receiver gone `send` returns false, and the child inside the undelivered message is
  // destroyed with it, which ends the process.
  EXPECT_FALSE(late_sender.send({host_effects::ManagedHostUpdate::Started{std::move(late)}, 2}));
  EXPECT_TRUE(testing::process_ended(late_pid));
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
  // The command only waits in its channel; the window comes back in the pump pass that follows.
  h->menu.tx.send(MenuAction::ShowLauncher);
  h->process_background(h.loop);
  EXPECT_FALSE(h->window_hidden);
  EXPECT_TRUE(h.window->visible);
}

// Actions the last frames queued when the window was hidden: no frame comes to hand them
// out, so the next pump pass carries them out, in order.
TEST(CloseWindow, WhatTheFramesQueuedIsCarriedOutWhileHidden) {
  struct Item final : StatusItem {};
  Harness h;
  h->status_item = std::make_unique<Item>();
  h->waiting_actions.push_back(actions::KickAll{});
  h->waiting_actions.push_back(actions::RemoveConnection{"office"});
  h->close_requested(h.loop);
  // Emptied after the close, so the calls found below were made by the pump pass and not by
  // `close_requested`.
  h.take_log();
  h->process_background(h.loop);
  const Log calls = h.take_log();
  const auto kick = std::ranges::find(calls, "request_kick_all");
  const auto remove = std::ranges::find(calls, "remove_connection office");
  // Both entries must be present before their positions are compared, since a missing one would
  // sit at the end and could still look correctly ordered.
  EXPECT_TRUE(kick != calls.end() && remove != calls.end() && kick < remove) << ::testing::PrintToString(calls);
  EXPECT_TRUE(h->waiting_actions.empty());
  EXPECT_TRUE(h->window_hidden);
}

TEST(InitialJobs, RunInOrderAndArmTheAutomaticHostRule) {
  Harness h;
  h->account.context = startup::AccountContext{"wss://quorvel.example/v1/registry", 5};
  // The harness clock moves only when a case advances it, so the times measured from this reading
  // can be compared exactly.
  const auto now = h.clock.steady_now();
  h->start_initial_jobs();
  EXPECT_EQ(h.take_log(), (Log{"sync_profile_context", "reconcile_directory_sync", "refresh", "refresh_profile",
                               "refresh_team_workspaces", "refresh_company_host_registration"}));
  EXPECT_TRUE(h->team.select_first_workspace) << "the company is shown when its lists come";
  ASSERT_TRUE(h->hosting.auto_host);
  EXPECT_EQ(h->hosting.auto_host->context, h->account.context);
  EXPECT_EQ(h->hosting.auto_host->deadline, now + 120s);
  EXPECT_EQ(h->hosting.auto_host->next_try, now + 10s);
  EXPECT_TRUE(h->hosting.auto_host->armed);
  EXPECT_FALSE(h->hosting.auto_host->enrollment_started);
  EXPECT_EQ(h->hosting.auto_host->tries_left, 2);
}

// After a restart under "auto-personal-host", the Host credential an earlier run saved is
// the account's Personal Host registration: the Personal Host starts once the profile is in.
TEST(InitialJobs, ASavedHostCredentialStartsThePersonalHostUnderAutoPersonalHost) {
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "Host credential saved" : "no Host credential");
    const testsupport::EmptyHostRuntime empty;  // the program's profile, as no earlier case left it
    Harness h;
    namespace account = qv_stream::account;
    if (saved) {
      ASSERT_TRUE(account::save_token_for(account::CredentialKind::Host, "host-a"));
    } else {
      // The credential is a file outside the harness, so the run without one removes whatever may
      // be there.
      if (const auto dir = qv_stream::configdir::dir()) std::filesystem::remove(*dir / "host-token");
    }
    h->settings.client.set("auto-personal-host", "1");
    h->account.context = startup::AccountContext{"wss://quorvel.example/v1/registry", 5};
    h.services.account.context_changes = true;  // the first synchronisation finds the account
    h->start_initial_jobs();
    // Switched off again so that the pass below finds the same account and does not handle a
    // second change.
    h.services.account.context_changes = false;
    EXPECT_EQ(h->hosting.personal_host_registered, saved);
    ASSERT_TRUE(h->hosting.auto_host);

    // The rule is given its remaining answers: the profile and the company registration are set
    // directly, and the company list arrives through the channel as the reply to the request that
    // the initial jobs started.
    h->account.profile = AccountProfile{};
    h->hosting.registration.kind = startup::CompanyHostRegistrationState::Kind::NotRegistered;
    // The company the start-up looked for: none.
    h->team_updates.tx.send({account_effects::TeamUpdate::Workspaces{std::nullopt, account_effects::TeamUpdate::NoCompany{}},
                             *testing::running_request(h->team)});
    h.take_log();
    h->process_background(h.loop);
    const Log log = h.take_log();
    // The rule is settled in both runs. With a saved credential it starts the Personal Host once;
    // without one it is dropped and nothing starts.
    EXPECT_EQ(std::count(log.begin(), log.end(), "start_personal_host"), saved ? 1 : 0);
    EXPECT_FALSE(h->hosting.auto_host);
  }
}

TEST(InitialJobs, ModeFromTheClientSettings) {
  struct Row {
    std::vector<std::string> keys;
    std::optional<hosting::AutoHostMode> mode;  // none: not armed
  };
  using enum hosting::AutoHostMode;
  // The keys combine: `auto-host` prevails over `auto-personal-host`, and
  // `automatic-team-host-disabled` leaves the rule unarmed even when `auto-host` is set.
  const std::vector<Row> rows = {
      {{}, Default},
      {{"auto-personal-host"}, PersonalHostOnly},
      {{"auto-host"}, CompanyOrPersonalHost},
      {{"auto-personal-host", "auto-host"}, CompanyOrPersonalHost},
      {{"auto-host", "automatic-team-host-disabled"}, std::nullopt},
  };
  for (const Row& row : rows) {
    Harness h;
    for (const auto& key : row.keys) h->settings.client.set(key, "");
    h->arm_automatic_host_at_startup();
    // An assertion rather than an expectation, because the mode below is read through the
    // optional.
    ASSERT_EQ(h->hosting.auto_host.has_value(), row.mode.has_value());
    if (row.mode) { EXPECT_EQ(h->hosting.auto_host->mode, *row.mode) << label(*row.mode); }
  }
}

}  // namespace
}  // namespace qv_launcher

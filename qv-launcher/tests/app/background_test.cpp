/*
 * Drives the launcher's pump, `process_background`, one pass at a time and checks what each step
 * of it does. The cases put messages into the app's channels or set its state directly, run a
 * pass, and then look at the state, the logged calls, the redraw count and the deadline left for
 * the loop. Results carry the generation of the request they answer, and much of the checking is
 * that an outdated one changes nothing. The steps run in a fixed order and a quit ends the pass
 * early, so some cases queue work for a later step to show that it is not reached. Time comes from
 * a clock that the cases advance by hand.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domain/enrollment.hpp"
#include "domain/refresh_schedule.hpp"
#include "fakes.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/app_reopen.hpp"
#include "qv_stream/configdir.hpp"
#include "testsupport/host_runtime.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::Log;
using account_effects::BrowserOpenUpdate;
using account_effects::BrowserPage;
using account_effects::EmailStep;
using account_effects::EmailStepMessage;
using account_effects::ProfileRefreshFailure;
using account_effects::ProfileUpdate;
using account_effects::SessionCleanup;

// Calls of the pump that happen on every pass; tests look at the rest.
Log without_routine(Log log) {
  // Names are matched as whole strings, so a call logged with arguments is kept, and the order of
  // the remaining entries does not change.
  std::erase_if(log, [](const std::string& s) {
    return s == "sync_profile_context" || s == "reconcile_directory_sync" || s == "read_pending_approvals";
  });
  return log;
}

// ---- steps 1 and 2: reopen and menu commands ----

TEST(Menu, BeforeConsentCommandsOnlyShowTheWindow) {
  // Without consent a pass goes no further than the menu. The log is compared unfiltered here,
  // which shows that even the routine calls are left out, and the queued cleanup error never
  // reaches the status.
  Harness h(/*consent_complete=*/false);
  h->window_hidden = true;
  h->menu.tx.send(MenuAction::OpenHostSettings);
  h->session_cleanup.tx.send(SessionCleanup{{"boom"}, 0});
  h->process_background(h.loop);
  EXPECT_EQ(h.take_log(), Log{"window.show"});
  EXPECT_FALSE(h->window_hidden);
  EXPECT_EQ(h->tab, Tab::Remote);  // no host settings before the consent
  EXPECT_EQ(h->status, "");        // later steps did not run
  // Nothing before the consent is timed: the loop sleeps until an event, never spins.
  EXPECT_EQ(h.loop.deadline, std::chrono::steady_clock::time_point::max());
}

TEST(Menu, BeforeConsentQuitStillQuits) {
  Harness h(false);
  h->menu.tx.send(MenuAction::Quit);
  // Queued behind the quit to show that the rest of the menu channel is not carried out: the log
  // below has no `window.show`.
  h->menu.tx.send(MenuAction::ShowLauncher);
  h->process_background(h.loop);
  EXPECT_TRUE(h.loop.exited);
  EXPECT_EQ(h.take_log(), (Log{"abandon_company_host_enrollment", "loop.exit"}));
}

// Equal commands are not merged. Each one reloads the settings first and then shows the window, so
// the pair of calls appears twice.
TEST(Menu, TwoOpenHostSettingsApplyTwiceAndShowTwice) {
  Harness h;
  h->menu.tx.send(MenuAction::OpenHostSettings);
  h->menu.tx.send(MenuAction::OpenHostSettings);
  h->process_background(h.loop);
  const Log log = without_routine(h.take_log());
  EXPECT_EQ(log, (Log{"reload_settings_if_clean", "window.show", "reload_settings_if_clean", "window.show"}));
  EXPECT_EQ(h->tab, Tab::Settings);
  EXPECT_EQ(h->settings.section, settings::Section::Host);
  EXPECT_GE(h.window->redraws, 1);
}

TEST(Menu, QuitEndsTheCallBeforeLaterChannels) {
  Harness h;
  h->menu.tx.send(MenuAction::Quit);
  h->session_cleanup.tx.send(SessionCleanup{{"boom"}, 0});
  h->process_background(h.loop);
  EXPECT_TRUE(h.loop.exited);
  EXPECT_EQ(h->status, "");
  // The pass ends at the quit, before it would set a time for the loop to wake, so the deadline is
  // still unset.
  EXPECT_FALSE(h.loop.deadline);
}

TEST(Reopen, ShowsTheHiddenWindowOnce) {
  Harness h;
  h->window_hidden = true;
  h.window->visible = false;
  // This flag is global and not part of the harness. The pass has to clear it, or the next pass,
  // and later cases too, would show the window again.
  qv_stream::app_reopen::REOPEN_PENDING = true;
  h->process_background(h.loop);
  EXPECT_FALSE(qv_stream::app_reopen::REOPEN_PENDING);
  EXPECT_FALSE(h->window_hidden);
  EXPECT_TRUE(h.window->visible);
  h.take_log();
  h->process_background(h.loop);
  EXPECT_EQ(without_routine(h.take_log()), Log{});
}

// ---- steps 3 and 4: account context, directory of a sign-in ----

TEST(AccountContext, AChangeRefreshesTheProfileAndStopsWhatBelongedToTheOldAccount) {
  Harness h;
  h.services.account.context_changes = true;
  // Work marked busy for the old account must not hold up the new one: the change clears the mark
  // and moves the generation on to 1.
  h->hosting.personal_host_busy = true;
  h->process_background(h.loop);
  EXPECT_EQ(without_routine(h.take_log()), (Log{"refresh_profile", "stop_support_viewers account_context_changed"}));
  EXPECT_FALSE(h->hosting.personal_host_busy);
  EXPECT_EQ(h->hosting.personal_host_generation, 1u);
  EXPECT_GE(h.window->redraws, 1);
}

// Whoever finds that the account changed, what belonged to the previous account ends: its
// support viewers and its running Personal Host stop, and the saved Host credential is
// read again as the new account's registration.
TEST(AccountContext, EveryCheckThatFindsAChangeEndsTheOldAccountsHosting) {
  // `run` takes the app through one of the places where a changed account can be noticed; `finder`
  // names the row when an expectation fails.
  struct Row {
    const char* finder;
    std::function<void(Harness&)> run;
  };
  const auto refused_profile = [](Harness& h) {
    h->account.context = startup::AccountContext{"wss://quorvel.example/v1/registry", 77};
    h->account.profile_refreshing = true;
    h.services.account.change_at_check = 2;  // the pass's own check comes first
    // The update carries the current context and generation, so it is not dropped as outdated and
    // the refusal is acted on. That leads to the second account check, the one set to find the
    // change.
    h->profile_updates.tx.send(ProfileUpdate{ProfileRefreshFailure::AuthenticationRejected, *h->account.context,
                                             qv::Secret("token-1"), h->account.profile_generation});
    h->process_background(h.loop);
  };
  const Row rows[] = {
      {"the pump's check",
       [](Harness& h) {
         h.services.account.change_at_check = 1;
         h->process_background(h.loop);
       }},
      {"Refresh account",
       [](Harness& h) {
         h.services.account.refresh_finds_change = true;
         h->apply(actions::RefreshAccount{});
       }},
      {"Refresh all",
       [](Harness& h) {
         h.services.account.refresh_finds_change = true;
         h->apply(actions::RefreshAll{});
       }},
      {"the scheduled personal refresh",
       [](Harness& h) {
         auto& slot = h->directory.sync.slots[0].refresh;
         // Live, wanted and with no retry time set, the slot is due at once, so this very pass
         // starts the refresh that finds the change.
         slot.live = true;
         slot.refresh_wanted = true;
         h.services.account.refresh_finds_change = true;
         h->process_background(h.loop);
       }},
      {"a refused profile", refused_profile},
  };
  namespace account = qv_stream::account;
  testsupport::EmptyHostRuntime empty_profile;  // before the token names a profile
  ASSERT_TRUE(account::save_token_for(account::CredentialKind::Host, "host-a"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.finder);
    Harness h;
    ManagedHostChild child = testing::host_child();
    const pid_t pid = child.id();
    h->hosting.personal_host_child.emplace(std::move(child));
    // One pass before the row lets the app settle with its running host. The log is then emptied,
    // so the count below covers only what the row itself causes.
    h->process_background(h.loop);
    h.take_log();
    row.run(h);
    const Log log = h.take_log();
    // Exactly one entry: a change noticed at one place must not be handled a second time by
    // another check in the same run.
    EXPECT_EQ(std::count(log.begin(), log.end(), "stop_support_viewers account_context_changed"), 1);
    EXPECT_FALSE(h->hosting.personal_host_child);
    EXPECT_TRUE(testing::process_ended(pid));
    EXPECT_EQ(h->hosting.personal_host_message, "Personal Host stopped because the signed-in account changed.");
    EXPECT_TRUE(h->hosting.personal_host_registered);
  }
  // The token is a file that outlives the harnesses; left behind, it would give later cases a
  // registered Personal Host.
  if (const auto dir = qv_stream::configdir::dir()) std::filesystem::remove(*dir / "host-token");
}

// An employee registration refused because the company sign-in is no longer authorized:
// the company data is read again, and shows as loading meanwhile.
TEST(CompanyHostEnrollment, AnEmployeeNoLongerAuthorizedReloadsTheCompanyData) {
  Harness h;
  h->team.data = team::Data::Loaded;
  auto& attempt = h->hosting.company_host_enrollment.attempt;
  attempt.phase = enrollment::PhaseRequesting{};
  // Sent with the attempt's own generation, so the refusal counts as the answer to the current
  // attempt.
  h->company_host_enrollment_updates.tx.send(
      {enrollment::CompanyHostEnrollmentUpdate::Finished{enrollment::kHostEmployeeSignIn}, attempt.generation});
  h->process_background(h.loop);
  EXPECT_EQ(h->team.data, team::Data::Loading);
  const Log log = h.take_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "refresh_team_workspaces"), 1);
}

TEST(SignInDirectory, ChangedDirectoryCancelsTheSignIn) {
  struct Row {
    std::optional<std::string> login, configured;
    bool cancelled;
  };
  // Two absent directories count as equal. One that is present against one that is absent is a
  // change in either direction, just like two different addresses.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, false},
      {"wss://a.example/v1/registry", "wss://a.example/v1/registry", false},
      {"wss://a.example/v1/registry", "wss://b.example/v1/registry", true},
      {"wss://a.example/v1/registry", std::nullopt, true},
      {std::nullopt, "wss://a.example/v1/registry", true},
  };
  for (const Row& row : rows) {
    Harness h;
    h->sign_in.pending = true;
    h->sign_in.directory = row.login;
    h.services.stores.configured = row.configured;
    h->process_background(h.loop);
    EXPECT_EQ(h->sign_in.pending, !row.cancelled);
    EXPECT_EQ(h->status, row.cancelled ? "Directory changed — start sign in again" : "");
  }
}

// ---- step 5: account-management request ----

using qv_stream::account_browser::BrowserFailure;
using BrowserResult = std::variant<std::string, BrowserFailure>;

// Builds the result of an account-management request. The context is the same for each row,
// because the fake account service, and not this value, decides through `browser_context_current`
// whether it still holds.
account_browser_effects::Completion completion(std::uint64_t generation, BrowserResult r) {
  return {account_browser_effects::Context{"wss://quorvel.example", std::nullopt, 0, 0}, generation, std::move(r)};
}

TEST(AccountBrowser, CompletionsByGenerationContextAndResult) {
  struct Row {
    std::string name;
    std::uint64_t generation;
    BrowserResult result;
    bool context_current;
    bool open_fails;
    bool pending_after;
    std::string message;
    Log calls;
  };
  // The request under way has generation 5, so the result with 4 leaves it pending and untouched.
  // A changed context or a failure ends it without calling the browser. A good address keeps it
  // pending, since the browser's own result is still to come; if the browser cannot be started,
  // the call is logged but the request ends. The `file:` address is turned down before any
  // `open_browser` call and gives the same text as a failed start.
  const std::vector<Row> rows = {
      {"stale", 4, std::string("https://quorvel.example/m"), true, false, true, "", {}},
      {"changed", 5, std::string("https://quorvel.example/m"), false, false, false,
       account_browser_effects::kContextChangedMessage, {}},
      {"failure", 5, BrowserFailure::MissingTeamCredential, true, false, false,
       "Refresh your company sign-in before opening company management.", {}},
      {"opens", 5, std::string("https://quorvel.example/m"), true, false, true,
       "Opening the account confirmation page…", {"open_browser https://quorvel.example/m"}},
      {"cannot start", 5, std::string("https://quorvel.example/m"), true, true, false,
       "The browser could not open account management. Try again.", {"open_browser https://quorvel.example/m"}},
      {"not https", 5, std::string("file:///etc/passwd"), true, false, false,
       "The browser could not open account management. Try again.", {}},
  };
  for (const Row& row : rows) {
    Harness h;
    h->account.browser.pending = true;
    h->account.browser.generation = 5;
    h.services.account.browser_context_current = row.context_current;
    if (row.open_fails) h.services.account.open_browser_result = qv::fail("no opener");
    h->account.browser.completion_tx.send(completion(row.generation, row.result));
    h->process_background(h.loop);
    EXPECT_EQ(without_routine(h.take_log()), row.calls) << row.name;
    EXPECT_EQ(h->account.browser.pending, row.pending_after) << row.name;
    EXPECT_EQ(h->account.browser.message, row.message) << row.name;
  }
}

// No result arrives here: the pass itself notices that the context no longer holds. Moving the
// generation on to 1 makes a result still on its way for the old request outdated.
TEST(AccountBrowser, APendingRequestWhoseContextChangedIsInvalidated) {
  Harness h;
  h->account.browser.pending = true;
  h->account.browser.context = account_browser_effects::Context{"wss://quorvel.example", std::nullopt, 0, 0};
  h.services.account.browser_context_current = false;
  h->process_background(h.loop);
  EXPECT_FALSE(h->account.browser.pending);
  EXPECT_EQ(h->account.browser.generation, 1u);
  EXPECT_EQ(h->account.browser.message, account_browser_effects::kContextChangedMessage);
}

// ---- step 6: browser hand-off results ----

TEST(BrowserOpen, ResultsByPageKind) {
  struct Row {
    std::string name;
    BrowserPage page;
    bool failed;
    std::string status;
    std::string approval_message;
  };
  // The sign-in under way has generation 3 and the approval attempt 9, so the rows with 2 and 8
  // change no text. Sign-in results go to the status line, with a separate wording for Google,
  // while approval results go to the notice of the company host enrollment. Other pages carry no
  // generation: their failure is reported and their success says nothing.
  const std::vector<Row> rows = {
      {"sign-in google failed", {BrowserPage::SignInPage{true, 3}}, true,
       "Could not open Google sign-in. Use Open sign-in page again to retry.", ""},
      {"sign-in failed", {BrowserPage::SignInPage{false, 3}}, true,
       "Could not open the sign-in page. Use Open sign-in page again to retry.", ""},
      {"sign-in google opened", {BrowserPage::SignInPage{true, 3}}, false,
       "Google sign-in opened. Choose your Google account in the browser…", ""},
      {"sign-in opened", {BrowserPage::SignInPage{false, 3}}, false,
       "Sign-in page opened. Complete sign-in in your browser…", ""},
      {"sign-in of an older login", {BrowserPage::SignInPage{false, 2}}, true, "", ""},
      {"approval failed", {BrowserPage::ApprovalPage{9}}, true, "",
       "Could not open the approval page. Open it again to retry."},
      {"approval opened", {BrowserPage::ApprovalPage{9}}, false, "", "Approval page opened in your browser."},
      {"approval of an older attempt", {BrowserPage::ApprovalPage{8}}, false, "", ""},
      {"other failed", {BrowserPage::Other{}}, true, "The browser could not open that page.", ""},
      {"other opened", {BrowserPage::Other{}}, false, "", ""},
  };
  for (const Row& row : rows) {
    Harness h;
    h->sign_in.pending = true;
    h->sign_in.generation = 3;
    h->hosting.company_host_enrollment.attempt.generation = 9;
    // Each row sends one result into a fresh app where both a sign-in and an approval attempt
    // exist, so a text put in the wrong place would show up in one of the two expectations.
    h->browser_open.tx.send(BrowserOpenUpdate{row.page, row.failed});
    h->process_background(h.loop);
    EXPECT_EQ(h->status, row.status) << row.name;
    EXPECT_EQ(h->hosting.company_host_enrollment.notice.value_or(""), row.approval_message) << row.name;
  }
}

TEST(BrowserOpen, AccountManagementPage) {
  Harness h;
  h->account.browser.pending = true;
  h->account.browser.generation = 2;
  h->account.browser.context = account_browser_effects::Context{"wss://quorvel.example", std::nullopt, 0, 0};
  h->browser_open.tx.send(BrowserOpenUpdate{{BrowserPage::AccountManagement{1}}, false});  // older request
  h->process_background(h.loop);
  EXPECT_TRUE(h->account.browser.pending);
  // The matching generation ends the request. Until the browser reports that the page opened, the
  // request stays pending, as the outdated result above has just shown.
  h->browser_open.tx.send(BrowserOpenUpdate{{BrowserPage::AccountManagement{2}}, false});
  h->process_background(h.loop);
  EXPECT_FALSE(h->account.browser.pending);
  EXPECT_EQ(h->account.browser.message,
            "Review your account and selected company in the browser, then confirm to continue.");
}

// ---- step 7: e-mail sign-in steps ----

TEST(EmailSteps, CurrentStepsReplaceTheStepAndStaleOnesAreDropped) {
  Harness h;
  h->sign_in.pending = true;
  h->sign_in.generation = 4;
  h->sign_in.email_login.step = {EmailStep::EnterEmail{}};
  h->sign_in.email_login.code = "12";
  h->sign_in.email_login.choice = true;
  h->status = "working";
  h->sign_in.email_step_tx.send(EmailStepMessage{3, {EmailStep::EnterCode{}}, "stale"});
  // Only this message has the current generation 4. It brings a different kind of step, so the
  // typed "12" and the choice are cleared, its text becomes the notice and the old status goes
  // away.
  h->sign_in.email_step_tx.send(EmailStepMessage{4, {EmailStep::EnterCode{}}, "Check your inbox"});
  h->process_background(h.loop);
  EXPECT_EQ(h->sign_in.email_login.step.kind(), 2u);
  EXPECT_EQ(h->sign_in.email_login.code, "");  // a new kind of step starts empty
  EXPECT_FALSE(h->sign_in.email_login.choice);
  EXPECT_FALSE(h->sign_in.email_login.submitted);
  EXPECT_EQ(h->sign_in.notice, "Check your inbox");
  EXPECT_EQ(h->status, "");

  h->sign_in.email_login.code = "123456";
  // A message without text takes the earlier notice away, although the step itself stays the same.
  h->sign_in.email_step_tx.send(EmailStepMessage{4, {EmailStep::EnterCode{}}, std::nullopt});
  h->process_background(h.loop);
  EXPECT_EQ(h->sign_in.email_login.code, "123456");  // same kind: the typed code stays
  EXPECT_FALSE(h->sign_in.notice);

  // The final step expects no typing, so it counts as submitted as soon as it arrives.
  h->sign_in.email_step_tx.send(EmailStepMessage{4, {EmailStep::Completing{}}, std::nullopt});
  h->process_background(h.loop);
  EXPECT_TRUE(h->sign_in.email_login.submitted);  // the last step without text waits
}

TEST(EmailSteps, DroppedWhenNoSignInIsPending) {
  Harness h;
  // With no sign-in pending the message is dropped whatever it holds, and the step keeps the kind
  // 0 it started with.
  h->sign_in.email_step_tx.send(EmailStepMessage{0, {EmailStep::EnterCode{}}, "x"});
  h->process_background(h.loop);
  EXPECT_EQ(h->sign_in.email_login.step.kind(), 0u);
  EXPECT_FALSE(h->sign_in.notice);
}

// ---- step 8: finished viewers ----

TEST(Viewers, AViewerOfTheSelectedWorkspaceMarksItsHostsStale) {
  Harness h;
  h->team.selected_workspace = "w1";
  // Three viewers ended, two of them in the selected workspace. Together they cause a single
  // refresh of w1, and the one in w2 causes none. The flag after the list tells whether a viewer
  // failed, and it is false here, so the status is left alone.
  h.services.directory.reaped = {{{"w2", "h9"}, {"w1", "h1"}, {"w1", "h2"}}, false};
  h->process_background(h.loop);
  EXPECT_TRUE(h->team.hosts_stale);
  EXPECT_EQ(without_routine(h.take_log()), Log{"refresh_team_hosts w1"});
  EXPECT_EQ(h->status, "");
}

TEST(Viewers, NoRefreshWhileOneRunsAndAFailureIsShown) {
  Harness h;
  h->team.selected_workspace = "w1";
  // A host list request is already running. The ended viewer still marks the hosts stale, so the
  // need is remembered, but no second request is started beside the first.
  testing::company_request(h->team, company_refresh::Ask::Hosts);
  h.services.directory.reaped = {{{"w1", "h1"}}, true};
  h->process_background(h.loop);
  EXPECT_TRUE(h->team.hosts_stale);
  EXPECT_EQ(without_routine(h.take_log()), Log{});
  EXPECT_EQ(h->status, "Could not connect. Check that the computer is running and screen recording is allowed.");
}

// ---- step 9: sign-out cleanup ----

TEST(SessionCleanupResults, TextsByErrorsAndIncompleteSignOut) {
  struct Row {
    std::vector<std::string> errors;
    std::optional<std::string> incomplete;
    std::uint64_t generation;
    std::string status;
  };
  // The sign-in under way has generation 1. Several errors are joined with "; ", so a and b give
  // "a; b". A text about an incomplete sign-out takes the place of the "Signed out" wording, and
  // errors are added after it. The generation matters only for a cleanup without errors: with 0
  // the good news is dropped, while an error is still reported.
  const std::vector<Row> rows = {
      {{}, std::nullopt, 1, "Signed out — active Quorvel sessions closed"},
      {{"a", "b"}, std::nullopt, 1, "Signed out, but cleanup failed: a; b"},
      {{}, "Sign-out incomplete.", 1, "Sign-out incomplete."},
      {{"a"}, "Sign-out incomplete.", 1, "Sign-out incomplete.; session cleanup: a"},
      {{}, std::nullopt, 0, "unchanged"},                                    // a new sign-in started: dropped
      {{"a"}, std::nullopt, 0, "Signed out, but cleanup failed: a"},  // errors are shown all the same
  };
  for (const Row& row : rows) {
    Harness h;
    h->sign_in.generation = 1;
    h->status = "unchanged";
    h->account.sign_out_incomplete = row.incomplete;
    h->session_cleanup.tx.send(SessionCleanup{row.errors, row.generation});
    h->process_background(h.loop);
    EXPECT_EQ(i18n::english(h->status), row.status);
  }
}

// ---- step 10: account profile ----

AccountProfile signed_in(std::string email, std::vector<AccountTeam> teams = {}) {
  return AccountProfile{.teams = std::move(teams), .signed_in = true, .email = std::move(email)};
}

// Starts each case in the middle of a profile refresh, with generation 6 and a known account, so
// that a reply sent with the default arguments is accepted. The older verified e-mail lets a case
// see whether a reply keeps, replaces or clears it.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    h->account.context = context;
    h->account.profile_generation = 6;
    h->hosting.account_generation = 6;  // the hosting state already belongs to this account
    h->account.profile_refreshing = true;
    h->account.verified_email = "old@example.com";
  }
  // Queues one reply and runs the pass that takes it. The defaults repeat the context and
  // generation of `SetUp`; a case overrides one of them to make the reply outdated or foreign.
  void send(std::variant<AccountProfile, ProfileRefreshFailure> result, std::uint64_t generation = 6,
            startup::AccountContext ctx = {"wss://quorvel.example/v1/registry", 77}) {
    h->profile_updates.tx.send(ProfileUpdate{std::move(result), std::move(ctx), qv::Secret("token-1"), generation});
    h->process_background(h.loop);
  }
  const startup::AccountContext context{"wss://quorvel.example/v1/registry", 77};
  Harness h;
};

TEST_F(Profile, StaleGenerationOrOtherAccountIsDropped) {
  send(signed_in("me@example.com"), 5);
  // The generation alone is not enough: this reply and the next have the right one, but differ
  // from the current context in one field each. The refresh therefore still counts as running,
  // since its own reply has not come.
  send(signed_in("me@example.com"), 6, {"wss://quorvel.example/v1/registry", 78});
  send(signed_in("me@example.com"), 6, {"wss://other.example/v1/registry", 77});
  EXPECT_FALSE(h->account.profile);
  EXPECT_TRUE(h->account.profile_refreshing);
}

TEST_F(Profile, TransientFailure) {
  h->account.profile = AccountProfile{};
  send(ProfileRefreshFailure::Other);
  // A failed refresh drops the profile held so far but keeps the verified e-mail, unlike a refused
  // credential, which clears the e-mail as well.
  EXPECT_FALSE(h->account.profile);
  EXPECT_FALSE(h->account.profile_refreshing);
  EXPECT_EQ(h->account.profile_notice, "Account refresh failed. Check your connection and try again.");
  EXPECT_EQ(h->account.verified_email, "old@example.com");
}

TEST_F(Profile, RejectedCredentialIsForgottenAndExpires) {
  send(ProfileRefreshFailure::AuthenticationRejected);
  const Log log = h.take_log();
  // The call names the token that was refused, so a different one saved in the meantime is not
  // removed. The entry is searched for because the pass logs other calls too.
  EXPECT_NE(std::find(log.begin(), log.end(), "compare_and_forget_viewer_token token-1"), log.end());
  EXPECT_EQ(h->account.profile_notice, "Your sign-in expired. Sign in again to view this account.");
  EXPECT_FALSE(h->account.verified_email);
}

TEST_F(Profile, RejectedCredentialAlreadyReplacedIsSilentlySuperseded) {
  h.services.stores.forget_token_result = false;  // the saved credential differed
  // The first check belongs to the pass and finds nothing; the second follows the refusal and
  // finds the new account. The refusal then concerns a credential no longer in use, so no expiry
  // notice appears and the e-mail stays.
  h.services.account.change_at_check = 2;          // a new sign-in changed the context
  send(ProfileRefreshFailure::AuthenticationRejected);
  EXPECT_FALSE(h->account.profile_notice);
  EXPECT_EQ(h->account.verified_email, "old@example.com");
}

TEST_F(Profile, SuccessStoresTheProfileAndAsksForCompanies) {
  // Set beforehand to show that a profile with a new company clears it and asks for the company
  // lists again.
  h->team.login_found_nothing = true;
  send(signed_in("me@example.com", {AccountTeam{"t1", "Acme", "owner"}}));
  ASSERT_TRUE(h->account.profile);
  EXPECT_EQ(h->account.verified_email, "me@example.com");
  EXPECT_FALSE(h->account.profile_notice);
  EXPECT_FALSE(h->account.profile_refreshing);
  EXPECT_TRUE(h->team.select_first_workspace);
  EXPECT_FALSE(h->team.login_found_nothing);
  // The save of the verified e-mail failed; that changes nothing.
  EXPECT_EQ(without_routine(h.take_log()),
            (Log{"save_verified_display_email wss://quorvel.example/v1/registry me@example.com",
                 "refresh_team_workspaces"}));
}

// A profile naming a company that is not listed asks for the company's lists only while
// nothing asks already: not while a check runs or is due, nor once a check stopped (a
// profile is read at every personal change). A ready after a check made while its stream
// connected asks for nothing; a stream the server lacks asks once itself for the lists it
// will never announce. Either way the first company is chosen once the lists come.
TEST(ProfileAndCompanyStream, TheCompanyListsAreAskedForOnceForTheCompanyStreamThatRuns) {
  using directory_sync::StreamEvent;
  // `news` holds the stream events, published one per pass. `asked_for_news` counts the passes
  // that asked for the company lists because of them, and `asked_for_profile` is the count for the
  // profile that arrives afterwards. In the "reopening" row the ready asks once and the disconnect
  // asks for nothing, so the counts are 1 and 0.
  const struct {
    const char* what;
    bool stream;
    bool checked_while_connecting;
    std::vector<StreamEvent> news;
    int asked_for_news, asked_for_profile;
  } rows[] = {
      {"no company stream", false, false, {}, 0, 1},
      {"connecting, nothing checked", true, false, {}, 0, 1},
      {"connecting, checked", true, true, {}, 0, 0},
      {"live after its check", true, true, {StreamEvent::Ready}, 0, 0},
      {"failing to connect after its check", true, true, {StreamEvent::Disconnected, StreamEvent::CertificateRefused},
       0, 0},
      {"live, its list out", true, false, {StreamEvent::Ready}, 1, 0},
      {"reopening", true, false, {StreamEvent::Ready, StreamEvent::Disconnected}, 1, 0},
      {"lacking on the server", true, false, {StreamEvent::Unavailable}, 1, 0},
      {"refused", true, true, {StreamEvent::Rejected}, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h;
    h->window_hidden = true;
    h->account.context = startup::AccountContext{"wss://quorvel.example/v1/registry", 77};
    h->account.profile_generation = 6;
    h->hosting.account_generation = 6;
    h->account.profile_refreshing = true;
    auto& sync = h->directory.sync;
    if (row.stream) {
      // Slot 1 is the company's. The start function given to `replace` returns true without
      // running anything, so the stream counts as started while its events come only from this
      // case. The company's refresh state is then told of the stream separately.
      const std::string company = "wss://company.quorvel.example";
      ASSERT_TRUE(sync.replace(1, directory_sync::Wanted{{company}, directory_sync::DirectorySource{company, {}, {}}},
                               [](std::move_only_function<void(std::stop_token)>) { return true; }));
      team::on(h->team, company_refresh::StreamStarted{true}, h.clock.steady_now(), h.services.directory);
    }
    // The check that runs ends at once, as one that failed and will not be retried.
    auto check_fails = [&] {
      // Needs a request under way, because the reply must name it to be accepted. The pass then
      // takes the failure, and the calls it logged are thrown away so that they are not counted
      // later.
      const auto asked = testing::running_request(h->team);
      ASSERT_TRUE(asked);
      h->team_updates.tx.send(
          {account_effects::TeamUpdate::Workspaces{std::nullopt, account_effects::TeamRefreshFailure::Other}, *asked});
      h->process_background(h.loop);
      h.take_pass_calls();
    };
    if (row.checked_while_connecting) {
      // Starts a check before the stream has reported anything, then lets it fail, which leaves
      // the state as checked with nothing running.
      team::want(h->team, company_refresh::Cause::Press, h.clock.steady_now(), h.services.directory);
      check_fails();
    }
    int asked_for_news = 0;
    for (const StreamEvent e : row.news) {
      sync.slots[1].mailbox->publish(e, nullptr);
      h->process_background(h.loop);
      const Log calls = h.take_pass_calls();
      // An event that asked for nothing needs no reply. One that did ask has its check ended
      // below, so that the next event does not meet a running request.
      if (std::ranges::count(calls, "refresh_team_workspaces") == 0) continue;
      ++asked_for_news;
      check_fails();
    }
    EXPECT_EQ(asked_for_news, row.asked_for_news);

    h->profile_updates.tx.send(ProfileUpdate{signed_in("me@example.com", {AccountTeam{"t1", "Acme", "member"}}),
                                             *h->account.context, qv::Secret("token-1"), 6});
    h->process_background(h.loop);
    const Log at_profile = h.take_pass_calls();
    EXPECT_EQ(std::ranges::count(at_profile, "refresh_team_workspaces"), row.asked_for_profile)
        << ::testing::PrintToString(at_profile);
    // Holds for each row, including those where the profile asked for nothing: the choice of the
    // first company waits for the lists whoever asked for them.
    EXPECT_TRUE(h->team.select_first_workspace);
  }
}

TEST_F(Profile, SameCompaniesAfterALoginThatFoundNothingAskNoMore) {
  const std::vector<AccountTeam> teams = {AccountTeam{"t1", "Acme", "member"}};
  // The app already holds this same company list, so the profile brings nothing new. The earlier
  // finding stands and only the e-mail is saved, with no request for the company lists.
  h->account.profile = signed_in("me@example.com", teams);
  h->team.login_found_nothing = true;
  send(signed_in("me@example.com", teams));
  EXPECT_EQ(without_routine(h.take_log()),
            Log{"save_verified_display_email wss://quorvel.example/v1/registry me@example.com"});
  EXPECT_TRUE(h->team.login_found_nothing);
}

// ---- steps 13-19: registration and host results ----

TEST(HostResults, EachChannelIsDrainedInOnePassAndAStaleHostIsStopped) {
  Harness h;
  h->hosting.registration_generation = 3;
  // Generation 2 is outdated while 3 is current, so the state must come from the second message.
  // Both are read in the same pass.
  h->registration_updates.tx.send({startup::CompanyHostRegistrationState{
                                       .kind = startup::CompanyHostRegistrationState::Kind::NotRegistered},
                                   2});
  h->registration_updates.tx.send({startup::CompanyHostRegistrationState{
                                       .kind = startup::CompanyHostRegistrationState::Kind::Active},
                                   3});
  h->hosting.managed_host.phase = host_effects::ManagedHostPhase::Starting;
  h->hosting.managed_host.generation = 5;
  ManagedHostChild stale = testing::host_child();
  ManagedHostChild current = testing::host_child();
  // The pids are read before the children are moved into the messages; later they tell which
  // process was kept and which was stopped.
  const pid_t stale_pid = stale.id(), current_pid = current.id();
  // The state waits for the start with generation 5. The host of generation 4 cannot simply be
  // ignored, because its process runs: dropping the message has to end it.
  h->managed_host_updates.tx.send({host_effects::ManagedHostUpdate::Started{std::move(stale)}, 4});
  h->managed_host_updates.tx.send({host_effects::ManagedHostUpdate::Started{std::move(current)}, 5});
  h->process_background(h.loop);
  EXPECT_EQ(h->hosting.registration.kind, startup::CompanyHostRegistrationState::Kind::Active);
  EXPECT_EQ(h->hosting.managed_host.phase, host_effects::ManagedHostPhase::Running);
  ASSERT_TRUE(h->hosting.managed_host_child);
  EXPECT_EQ(h->hosting.managed_host_child->id(), current_pid);
  EXPECT_TRUE(testing::process_ended(stale_pid));
  EXPECT_GE(h.window->redraws, 1);
}

// ---- steps 25 and 26: redraw and wait deadline ----

TEST(Deadline, WakesWithinASecondOrAtTheEarliestStepDeadline) {
  struct Row {
    const char* what;
    std::function<void(App&, Instant now)> set;
    std::chrono::milliseconds after;
  };
  // Slot 0 the personal list's retry, 1 the company check's.
  auto waiting_retry = [](App& a, std::size_t slot, Instant at) {
    // The company check keeps its time in its own refresh state and not in the sync slot, hence
    // the separate branch.
    if (slot == 1) {
      a.team.refresh.phase = company_refresh::Due{company_refresh::Ask::Workspaces, at};
      return;
    }
    auto& r = a.directory.sync.slots[slot].refresh;
    // A retry time counts only while the slot is live and its refresh is wanted. The row that sets
    // `retry_at` alone leaves both unset, and its 100 ms are passed over.
    r.live = r.refresh_wanted = true;
    r.retry_at = at;
  };
  // The wait is the smallest time that applies, at most 1000 ms. A shown window brings it down to
  // 500 ms through the host poll, so with retries at 400 ms and 5 s the result is 400 ms. Work
  // held back by the credential store is tried again after 20 ms. Rows that hide the window do so
  // to keep the 500 ms poll out of the comparison.
  const Row rows[] = {
      {"hidden, nothing due", [](App& a, Instant) { a.window_hidden = true; }, 1000ms},
      {"shown: the host poll reads again", [](App&, Instant) {}, 500ms},
      {"the earlier of two retries",
       [&](App& a, Instant now) {
         waiting_retry(a, 1, now + 400ms);
         waiting_retry(a, 0, now + 5s);
       },
       400ms},
      {"a retry its stream will not use",
       [](App& a, Instant now) {
         a.window_hidden = true;
         a.directory.sync.slots[0].refresh.retry_at = now + 100ms;
       },
       1000ms},
      {"a spinner's repaint", [](App& a, Instant now) { a.repaint_at = now + 50ms; }, 50ms},
      {"a host list that found the credential store held",
       [](App& a, Instant) {
         a.window_hidden = true;
         a.directory.list_refresh_waiting = true;
       },
       20ms},
      {"a profile refresh that found the credential store held",
       [](App& a, Instant) {
         a.window_hidden = true;
         a.account.profile_refresh_waiting = true;
       },
       20ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h;
    // Taken before the pass; the clock stands still meanwhile, so the deadline can be compared
    // exactly instead of within a margin.
    const auto now = h.clock.steady_now();
    row.set(*h, now);
    h->process_background(h.loop);
    EXPECT_EQ(h.loop.deadline, now + row.after);
  }
}

// ---- steps 11, 22 and 24: failed directory refreshes and their retries ----

// A result can reach the pump well after its job ended (a frame being drawn, a loaded
// machine); its retry is still due 2 s after the failure, and the loop wakes for it then.
TEST(Retries, TheFirstIsDueTwoSecondsAfterTheFailureNotAfterThePassThatTookIt) {
  // `fail` delivers a failure stamped with the given time, `retry_at` reads the planned retry from
  // wherever that list keeps it, and `retry` is the log expected when the retry runs.
  struct Row {
    const char* what;
    std::function<void(Harness&, Instant)> fail;
    std::function<std::optional<Instant>(const App&)> retry_at;
    Log retry;
  };
  const Row rows[] = {
      {"company data",
       [](Harness& h, Instant at) {
         // The reply carries the time of the failure beside the request it answers, which lets a
         // late pass count from the failure itself.
         h->team_updates.tx.send(
             {account_effects::TeamUpdate::Workspaces{std::nullopt, account_effects::TeamRefreshFailure::Transient},
              testing::company_request(h->team), at});
       },
       [](const App& a) { return company_refresh::due_at(a.team.refresh); }, Log{"refresh_team_workspaces"}},
      {"personal list",
       [](Harness& h, Instant at) {
         // The slot is put in the middle of a refresh, so that the failure published next, under
         // the current hosts generation, is taken as the end of that refresh.
         h->directory.sync.slots[0].refresh = {.live = true, .refreshing = true, .wanted_before_refresh = true};
         h->directory.sync.snapshots->publish(h->directory.hosts_generation, directory_sync::ListFailure{"down", true, at});
       },
       [](const App& a) { return a.directory.sync.slots[0].refresh.retry_at; }, Log{"refresh", "refresh_profile"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h;
    h->window_hidden = true;
    const Instant failed = h.clock.steady_now();
    row.fail(h, failed);
    // The failure is taken 1.5 s late. Counted from this pass the retry would come at 3.5 s;
    // counted from the failure it is due at 2 s, only 500 ms away.
    h.clock.advance(1500ms);
    h->process_background(h.loop);
    EXPECT_EQ(row.retry_at(*h), failed + 2s);
    EXPECT_EQ(h.loop.deadline, failed + 2s);
    h.take_pass_calls();
    // 1500 ms and 499 ms make 1999 ms, one short of the retry, so the pass must call nothing. The
    // further 1 ms reaches 2000 ms exactly, and that already counts as due.
    h.clock.advance(499ms);
    h->process_background(h.loop);
    EXPECT_EQ(h.take_pass_calls(), Log{});
    h.clock.advance(1ms);
    h->process_background(h.loop);
    EXPECT_EQ(h.take_pass_calls(), row.retry);
  }
}

// Each stream's "ready" asks for its own list again; the other list's retries keep their
// count and their time.
TEST(Retries, OneStreamsReadyLeavesTheOtherListsSeriesAsItWas) {
  // `ready` is the slot whose stream reports and `waiting` the one with a retry pending, 0 for the
  // personal list and 1 for the company. `at_ready` and `at_retry` are the calls expected at those
  // two moments.
  struct Row {
    const char* what;
    std::size_t ready, waiting;
    Log at_ready, at_retry;
  };
  const Row rows[] = {
      {"company ready, personal retry pending", 1, 0, Log{"refresh_team_workspaces"},
       Log{"refresh", "refresh_profile"}},
      {"personal ready, company retry pending", 0, 1, Log{"refresh", "refresh_profile"},
       Log{"refresh_team_workspaces"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h;
    h->window_hidden = true;
    auto& sync = h->directory.sync;
    // Both slots get a worker and a mailbox, so either stream can report; the events themselves
    // are published by the case.
    for (auto& slot : sync.slots) {
      slot.worker = std::make_unique<directory_sync::Worker>(directory_sync::Key{}, 1);
      slot.mailbox = std::make_shared<directory_sync::StreamMailbox>();
      slot.refresh.live = true;
    }
    const Instant failed = h.clock.steady_now();
    // The waiting list already has two failures and a retry 5 s ahead. Both values must come
    // through the other stream's ready unchanged.
    if (row.waiting == 1) {
      h->team.refresh = {.phase = company_refresh::Due{company_refresh::Ask::Workspaces, failed + 5s},
                         .stream = company_refresh::Stream::Live,
                         .failures = 2,
                         .checked = true};
    } else {
      sync.slots[0].refresh = {.retry_at = failed + 5s, .failures = 2, .live = true, .refresh_wanted = true};
      // The company's stream is left connecting, so its ready is news and asks for the company
      // lists.
      h->team.refresh.stream = company_refresh::Stream::Connecting;
    }
    h.clock.advance(1s);
    sync.slots[row.ready].mailbox->publish(directory_sync::StreamEvent::Ready, nullptr);
    h->process_background(h.loop);
    EXPECT_EQ(h.take_pass_calls(), row.at_ready);
    if (row.waiting == 1) {
      EXPECT_EQ(company_refresh::due_at(h->team.refresh), failed + 5s);
      EXPECT_EQ(h->team.refresh.failures, 2u);
      refresh_schedule::started(sync.slots[0].refresh);  // what the real list job's start does
    } else {
      EXPECT_EQ(sync.slots[0].refresh.retry_at, failed + 5s);
      EXPECT_EQ(sync.slots[0].refresh.failures, 2u);
      // The company's list the ready asked for ends.
      h->team_updates.tx.send({account_effects::TeamUpdate::Workspaces{
                                   std::nullopt, account_effects::TeamUpdate::WorkspaceList{}},
                               *testing::running_request(h->team)});
    }
    // Together with the 1 s before the ready this makes 5 s, exactly the time of the waiting
    // retry. The expected calls name that list alone, so the list asked for by the ready is not
    // asked for again.
    h.clock.advance(4s);
    h->process_background(h.loop);
    EXPECT_EQ(h.take_pass_calls(), row.at_retry);
  }
}

TEST(Redraw, OnlyWhenSomethingChangedOrARepaintIsDue) {
  testsupport::reset_host_runtime();  // files an earlier case of the program left would be a change
  Harness h;
  h->process_background(h.loop);
  EXPECT_EQ(h.window->redraws, 0);  // idle: no frame
  // A repaint planned for later does not draw a frame by itself: the pass at once after this still
  // counts 0 redraws, and the one at exactly 100 ms draws the first.
  h->repaint_at = h.clock.steady_now() + 100ms;
  h->process_background(h.loop);
  EXPECT_EQ(h.window->redraws, 0);
  h.clock.advance(100ms);
  h->process_background(h.loop);
  EXPECT_EQ(h.window->redraws, 1);
}

}  // namespace
}  // namespace qv_launcher

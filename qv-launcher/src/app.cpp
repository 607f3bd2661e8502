/*
 * Builds the launcher's state, takes it down again and holds the operations that change it without
 * waiting for a job. The constructor ties the result channels to the event loop's waker; the
 * destructor stops the work that feeds them before it drops the host children. Cancelling a flow
 * signals its job and also raises a generation number, because a result may already be on its way
 * when the signal is given.
 */
#include "app.hpp"

#include <utility>

namespace qv_launcher {

namespace {

constexpr auto kAutoHostLifetime = std::chrono::seconds(120);
constexpr auto kAutoHostRetry = std::chrono::seconds(10);
constexpr std::uint8_t kAutoHostTries = 2;

}  // namespace

// init.services and init.clock must not be null and must outlive App, which keeps references to
// both.
App::App(AppInit init)
    : services(*init.services),
      clock(*init.clock),
      start_hidden(init.start_hidden),
      setup_purpose(init.setup_purpose),
      support(std::move(init.support)),
      settings(std::move(init.settings)),
      first_run(init.first_run),
      updates(make_channel<LauncherUpdate>(init.waker)),
      browser_open(make_channel<account_effects::BrowserOpenUpdate>(init.waker)),
      session_cleanup(make_channel<account_effects::SessionCleanup>(init.waker)),
      profile_updates(make_channel<account_effects::ProfileUpdate>(init.waker)),
      team_updates(make_channel<account_effects::TeamUpdate>(init.waker)),
      team_enrollment_updates(make_channel<enrollment::TeamEnrollmentUpdate>(init.waker)),
      registration_updates(make_channel<enrollment::CompanyHostRegistrationUpdate>(init.waker)),
      company_host_enrollment_updates(make_channel<enrollment::CompanyHostEnrollmentUpdate>(init.waker)),
      managed_host_updates(make_channel<host_effects::ManagedHostUpdate>(init.waker)),
      personal_host_updates(make_channel<host_effects::PersonalHostUpdate>(init.waker)),
      menu(std::move(init.menu)),
      directory_sync(init.waker),
      viewer_token_present(init.viewer_token_present),
      default_viewer_name(std::move(init.default_viewer_name)),
      default_host_name(std::move(init.default_host_name)) {
  // This channel is split: App keeps the sender to hand to jobs, while the receiver lives with the
  // email sign-in state that its messages concern.
  auto steps = make_channel<account_effects::EmailStepMessage>(init.waker);
  email_step_tx = steps.tx;
  email_login.steps = std::move(steps.rx);
  auto completions = make_channel<account_browser_effects::Completion>(init.waker);
  account_browser.completion_tx = completions.tx;
  account_browser.completions = std::move(completions.rx);
}

App::~App() {
  // Workers first: they would otherwise keep delivering into channels being torn down.
  directory_sync.stop();
  // The exchange empties the member before the call, so a token already cancelled by
  // abandon_team_enrollment() is not signalled again.
  if (auto c = std::exchange(team_enrollment_cancel, nullptr)) c->cancel();
  if (auto c = std::exchange(company_host_enrollment_cancel, nullptr)) c->cancel();
  // Fresh receivers discard host results still on their way; a child inside one stops.
  managed_host_updates.rx = Receiver<host_effects::ManagedHostUpdate>();
  personal_host_updates.rx = Receiver<host_effects::PersonalHostUpdate>();
  // Dropping an owned host child stops the host it owns.
  managed_host_child.reset();
  personal_host_child.reset();
}

void App::quit(EventLoop& loop) {
  abandon_team_enrollment();
  services.abandon_company_host_enrollment(*this);
  cancel_login();
  // The destructor stops the sync once more, which also covers an App destroyed without quit();
  // stop() therefore has to bear a second call.
  directory_sync.stop();
  loop.exit();
}

void App::show_window() {
  if (window) {
    window->show();
    window->request_redraw();
  }
  window_hidden = false;
}

void App::close_requested(EventLoop& loop) {
  if (status_item) {
    if (window) window->hide();
    window_hidden = true;
  } else {
    quit(loop);
  }
}

void App::cancel_login() {
  account_browser.invalidate();
  // Outdates results that carry the old number; the cancel flag below can only ask a job that is
  // still running to stop.
  ++login_generation;
  login_pending = false;
  login_google = false;
  login_company = false;
  email_login.email.clear();
  email_login.code.clear();
  email_login.step = {};
  email_login.choice = false;
  email_login.submitted = false;
  email_login.commands.reset();
  email_login.awaiting_guest_address = false;
  sign_in_page.reset();
  login_directory.reset();
  // The flag is shared, so a job holding its own pointer can still read it after App lets go.
  if (auto cancel = std::exchange(login_cancel, nullptr)) cancel->store(true);
}

void App::abandon_team_enrollment() {
  if (auto c = std::exchange(team_enrollment_cancel, nullptr)) c->cancel();
  // Raised even when there was no token to cancel, so a result from before this call can be told
  // from a later attempt's.
  ++team_enrollment.generation;
  team_enrollment.phase = 0;
  team_enrollment.retry_offered = false;
  team_enrollment.message.reset();
}

void App::clear_team_rows() {
  account_browser.invalidate();
  ++team_generation;
  team_hosts.clear();
  team_hosts_loaded = false;
  team_hosts_stale = false;
}

void App::arm_automatic_host_at_startup() {
  // The first setting present wins: "automatic-team-host-disabled" overrides the other two, and
  // "auto-host" with "auto-personal-host" gives 3. With none of them the mode stays 2.
  std::uint8_t mode = 2;
  if (settings.client.has("automatic-team-host-disabled")) {
    mode = 0;
  } else if (settings.client.has("auto-host")) {
    mode = 3;
  } else if (settings.client.has("auto-personal-host")) {
    mode = 1;
  }
  // Leaves auto_host as it was; an earlier rule is not cleared here.
  if (mode == 0) return;
  // One reading serves both times: the first try is due 10 seconds from now and the rule ends at
  // 120, leaving 110 seconds between them.
  const Instant now = clock.steady_now();
  auto_host = AutoHostRule{
      .context = account_context,
      .deadline = now + kAutoHostLifetime,
      .next_try = now + kAutoHostRetry,
      .armed = true,
      .enrollment_started = false,
      .mode = mode,
      .tries_left = kAutoHostTries,
  };
}

void App::start_initial_jobs() {
  services.reconcile_directory_sync(*this);
  services.refresh(*this);
  services.refresh_profile(*this);
  // Copies account_context as it stands at this moment, so the rule remembers the account it was
  // armed for even if the context changes later.
  arm_automatic_host_at_startup();
  services.refresh_team_workspaces(*this);
  services.refresh_company_host_registration(*this);
}

}  // namespace qv_launcher

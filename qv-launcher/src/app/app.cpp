#include "app/app.hpp"

#include <utility>

namespace qv_launcher {

App::App(AppInit init)
    : services(*init.services),
      runner(*init.runner),
      clock(*init.clock),
      start_hidden(init.start_hidden),
      setup_purpose(init.setup_purpose),
      first_run(init.first_run),
      directory(init.waker),
      support(std::move(init.support)),
      settings(std::move(init.settings)),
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
      menu(std::move(init.menu)) {
  account.viewer_token_present = init.viewer_token_present;
  account.default_viewer_name = std::move(init.default_viewer_name);
  account.default_host_name = std::move(init.default_host_name);
  account.profile_tx = profile_updates.tx;
  auto steps = make_channel<account_effects::EmailStepMessage>(init.waker);
  sign_in.email_step_tx = steps.tx;
  sign_in.updates_tx = updates.tx;
  team.updates_tx = team_updates.tx;
  sign_in.email_login.steps = std::move(steps.rx);
  auto completions = make_channel<account_browser_effects::Completion>(init.waker);
  account.browser.completion_tx = completions.tx;
  account.browser.completions = std::move(completions.rx);
  auto readbacks = make_channel<security::Readback>(init.waker);
  security.readback_tx = readbacks.tx;
  security.readbacks = std::move(readbacks.rx);
  credential_facts::Facts credential = services.credentials.viewer_credential_facts();
  const bool present = credential.found == credential_facts::Found::Present;
  store_facts = {present, std::move(credential), services.settings.configured_directory(), false,
                 services.settings.directory_setting()};
  hosting.registration_tx = registration_updates.tx;
  hosting.enrollment_tx = company_host_enrollment_updates.tx;
  team.enrollment_tx = team_enrollment_updates.tx;
  hosting.managed_host_tx = managed_host_updates.tx;
  hosting.personal_host_tx = personal_host_updates.tx;
  hosting.support = &support;
  hosting.settings_page = &settings.page;
}

App::~App() {
  // Workers first: they would otherwise keep delivering into channels being torn down.
  directory.sync.stop();
  if (auto c = std::exchange(team.enrollment_cancel, std::nullopt)) c->cancel();
  if (auto c = std::exchange(hosting.company_host_enrollment_cancel, std::nullopt)) c->cancel();
  runner.stop_all();
  // Fresh receivers discard host results still on their way; a child inside one stops.
  managed_host_updates.rx = Receiver<host_effects::ManagedHostUpdate>();
  personal_host_updates.rx = Receiver<host_effects::PersonalHostUpdate>();
  // Dropping an owned host child stops the host it owns.
  hosting.managed_host_child.reset();
  hosting.personal_host_child.reset();
}

void App::quit(EventLoop& loop) {
  abandon_team_enrollment();
  services.host.abandon_company_host_enrollment(hosting);
  cancel_login();
  directory.sync.stop();
  runner.stop_all();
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

void App::cancel_login() { sign_in::end(sign_in, account, runner); }

void App::begin_sign_in(bool google, bool guest) {
  sign_in::begin(sign_in, google, guest, {account, team, directory, hosting}, services, runner, status);
}

void App::take_return_tab() {
  if (return_tab) tab = *return_tab;
  return_tab.reset();
}

void App::abandon_team_enrollment() { team::abandon_enrollment(team); }

void App::clear_team_rows() { team::clear_rows(team, account); }

void App::arm_automatic_host_at_startup() {
  if (auto rule = hosting::startup_rule(settings.client, account.context, clock.steady_now())) hosting.auto_host = rule;
}

void App::start_initial_jobs() {
  // The account is known before the streams open for it (a stream opened without it would
  // be reopened at the next pass, the company checked for it dropped) and before the
  // start-up rule is armed for it.
  services.account.sync_profile_context(account);
  services.directory.reconcile_directory_sync(directory, team, account);
  services.directory.refresh(directory, status);
  services.account.refresh_profile(account);
  follow_account_context();
  arm_automatic_host_at_startup();
  // The company is checked now, whatever its stream does, and shown when its lists come,
  // as a profile naming it would.
  if (team::company_in_reach(services)) {
    team.select_first_workspace = true;
    team::want(team, company_refresh::Cause::Start, clock.steady_now(), services.directory);
  }
  services.host.refresh_company_host_registration(hosting);
}

// A change of the account context may be found by the pump's own check, by any profile
// refresh (it checks first) or by a refused profile; whoever found it, what belonged to
// the previous account ends here. True when the context had changed.
bool App::follow_account_context() {
  return hosting::follow_account(hosting, support, services, account.profile_generation);
}

account_browser_effects::Facts App::account_browser_facts() {
  return account::browser_facts(account, sign_in, team, store_facts.directory);
}

}  // namespace qv_launcher

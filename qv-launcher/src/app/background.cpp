// App::process_background: applies every background result, in a fixed order, on the
// main thread, each through its domain's step (domain/). Each channel is drained before
// the next step; a result whose generation (or account context) is no longer current is
// dropped by its step. Never blocks: receives are non-blocking, work is only started,
// never awaited.
//
// Index: steps 1-2 menu and reopen, then what a hidden window's last frames queued; 3-10
// account, sign-in, browser, viewers, cleanup, profile; 11-14 Team, enrollment and
// registration results; 15-19 the owned hosts, their jobs and a host started elsewhere;
// 20 host lists, probes and sign-in; 21 the automatic host rule; 22-24 the personal
// list, the live streams and the scheduled refreshes, then the Computers page's rows from
// all of them; then, as the window shows them, the running host, the settings files, the
// Security page's worker and the support page, and whether a page that moves on alone
// would now show something else; 25-26 redraw and the wait deadline, the earliest a step
// asked for.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/app.hpp"
#include "app/frame/shown_pages.hpp"
#include "domain/refresh_schedule.hpp"
#include "domain/support_page_apply.hpp"
#include "qv_signal/transport.hpp"
#include "qv_stream/app_reopen.hpp"

namespace qv_launcher {

namespace {

constexpr auto kMaxSleep = std::chrono::seconds(1);
// A refresh that found the credential store held by a job's thread asks again this soon:
// the holder reads a file or two, and a retry due now must not wait a whole second.
constexpr auto kStoreHeldBeat = std::chrono::milliseconds(20);

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void App::process_background(EventLoop& loop) {
  bool redraw = false;

  // The desktop lost the status item: drop it, and bring back the window only it could
  // show, so that the next close quits rather than leaving a launcher nobody can reach.
  if (status_item && status_item->lost()) {
    status_item.reset();
    if (window_hidden) show_window();
    redraw = true;
  }
  // Step 1: a reopen request shows the window.
  const bool reopened = qv_stream::app_reopen::REOPEN_PENDING.exchange(false);
  if (reopened) {
    show_window();
    redraw = true;
  }
  // Step 2: menu and activation commands; before the consent only these run.
  if (!pump_menu(loop, reopened, redraw)) return;
  // No frame hands out what the frames before the window was hidden queued: carried out
  // here, in order, rather than when the window shows again.
  while (window_hidden && !waiting_actions.empty()) {
    Action next = std::move(waiting_actions.front());
    waiting_actions.pop_front();
    apply(std::move(next));
    redraw = true;
  }

  Pass pass{services, status, clock.steady_now(), redraw};
  read_store_facts(pass);
  // The registration is checked once each time the Settings page's Host section comes
  // into view.
  hosting::check_registration_on_entry(hosting, tab == Tab::Settings && settings.section == settings::Section::Host,
                                       pass);
  // Step 3: the account context, then the live sync it decides.
  account::sync_context(account, pass);
  if (follow_account_context()) pass.redraw = true;
  services.directory.reconcile_directory_sync(directory, team, account);
  // Step 4: a sign-in started under another directory ends.
  if (sign_in::directory_changed(sign_in, store_facts.directory)) {
    cancel_login();
    status = "Directory changed — start sign in again";
    sign_in.notice = status;  // the Account page draws no status line
    pass.redraw = true;
  }
  account::pump_browser(account, account_browser_facts(), browser_open.tx, pass);  // 5
  pump_browser_open(pass);                                                         // 6
  if (sign_in.email_login.steps)                                                   // 7
    while (auto message = sign_in.email_login.steps->try_recv()) sign_in::apply(sign_in, std::move(*message), pass);
  directory::pump_viewers(directory, team, pass);  // 8
  while (auto cleanup = session_cleanup.rx.try_recv())
    account::apply(account, sign_in.generation, *cleanup, pass);                                                // 9
  while (auto update = profile_updates.rx.try_recv()) account::apply(account, team, std::move(*update), pass);  // 10
  if (follow_account_context()) pass.redraw = true;
  while (auto update = team_updates.rx.try_recv())  // 11
    team::apply(team, std::move(*update), {account, directory, hosting, settings.client, sign_in, support, runner},
                pass);
  while (auto update = team_enrollment_updates.rx.try_recv()) {                                  // 12
    if (!team::apply(team, std::move(*update), pass)) continue;
    cancel_login();
    team::want(team, company_refresh::Cause::SignIn, pass.now, services.directory);
  }
  while (auto update = registration_updates.rx.try_recv()) hosting::apply(hosting, std::move(*update), pass);  // 13
  while (auto update = company_host_enrollment_updates.rx.try_recv())                                         // 14
    if (hosting::apply(hosting, support, std::move(*update), browser_open.tx, pass)) {
      team.data = team::Data::Loading;
      team::want(team, company_refresh::Cause::SignIn, pass.now, services.directory);
    }
  hosting::poll_personal_host(hosting, pass);  // 15
  while (auto update = personal_host_updates.rx.try_recv())
    hosting::apply(hosting, account.context, settings.page, std::move(*update), pass);  // 16
  while (auto update = managed_host_updates.rx.try_recv()) hosting::apply(hosting, std::move(*update), pass);  // 17
  hosting::poll_managed_host(hosting, pass);                                                                   // 18
  hosting::watch_outside_host(hosting, support_idle_for_hosting(), settings.client, account.context, pass);   // 19
  if (auto kept = std::exchange(sign_in.unsaved, std::nullopt)) pump_launcher_update(std::move(*kept), pass);    // 20
  while (auto update = updates.rx.try_recv()) pump_launcher_update(std::move(*update), pass);
  if (follow_account_context()) pass.redraw = true;
  hosting::run_auto_host_rule(hosting, team, account, settings.client, pass);                                  // 21
  directory::take_snapshot(directory, pass);                                                                   // 22
  directory::apply_stream_status(directory, team, pass);                                                       // 23
  refresh_schedule::run(directory, team, account, pass);                                                       // 24
  // Steps 21 and 24 may refresh the profile, which checks the context first.
  if (follow_account_context()) pass.redraw = true;
  // Judged as the file holds it: a self-hosted address without its fingerprint configures
  // no directory, yet the page must say what it lacks.
  const auto& setting = store_facts.directory_setting.config;
  computers::refresh_rows(computers,
                          {.hosted = store_facts.directory && qv_signal::transport::is_hosted(*store_facts.directory),
                           .viewer_credential = store_facts.viewer_credential,
                           .directory = &directory,
                           .team = &team,
                           .account = &account,
                           .address_refused = setting ? directory_sync::address_refusal(setting->address)
                                                      : std::nullopt,
                           .fingerprint_missing = setting && directory_sync::lacks_fingerprint(*setting),
                           .settings_unreadable = store_facts.directory_setting.unreadable},
                          clock, pass);
  if (audio_view::take_results(settings.page.audio, settings.page.client)) pass.redraw = true;
  // The running host as the window shows it, then the Security page's service-sharing
  // worker: its receipt, its limit, the automatic read.
  const bool shown = window && !window_hidden;
  host_poll::step(host_poll, {.pending = shown, .status = shown && tab == Tab::Security}, security,
                  services.host_files, pass);
  settings_watch::step(settings_watch, shown && (tab == Tab::Settings || tab == Tab::Security), settings,
                       services.settings, pass);
  // What the pages that move on alone would show now, against what they showed; looked at
  // before the Security page's worker starts, so a status read that ends within the beat
  // draws nothing.
  if (shown && shown_pages_changed(*this, ui_caches.look, pass.now)) pass.redraw = true;
  security::pump_service_sharing(security, shown && tab == Tab::Security, clock.wall_ms(), pass);
  const auto support_look =
      support::pump(support, store_facts.support_credential, shown && tab == Tab::Remote, pass);
  hosting::resume_parked_enrollment(hosting, support, pass);
  if (const bool may = support::registration_may_start(support.enrollment_host_state());
      may != registration_may_start) {
    registration_may_start = may;
    pass.redraw = true;
  }
  std::optional<Instant> look;
  for (const auto& next : {host_poll::next_read(host_poll), settings_watch::next_check(settings_watch), support_look,
                           next_look(*this, ui_caches.look)})
    if (next && (!look || *next < *look)) look = next;
  pump_redraw_and_deadline(loop, pass.redraw, look);  // 25-26
}

// The support page would host this computer itself: receiving is on and neither fails,
// is blocked, nor hands the computer over to an enrollment.
bool App::support_idle_for_hosting() const {
  return support.enabled && !support.start_failed && !support.start_blocked && !support.enrollment_active &&
         !support.enrollment_handoff;
}

// Step 20: each form of the launcher update goes to the domain it belongs to.
void App::pump_launcher_update(LauncherUpdate update, Pass& pass) {
  const std::uint64_t generation = update.generation;
  std::visit([&](auto& form) {
    using Form = std::decay_t<decltype(form)>;
    if constexpr (std::is_same_v<Form, LauncherUpdate::Probed>) {
      // A saved address leaves the shared address field for the next one.
      if (directory::apply(directory, settings, generation, std::move(form), pass)) direct_connect.address.clear();
    }
    else if constexpr (std::is_same_v<Form, LauncherUpdate::HostList> || std::is_same_v<Form, LauncherUpdate::ProbeFailed>)
      directory::apply(directory, generation, std::move(form), pass);
    else if constexpr (std::is_same_v<Form, LauncherUpdate::SignInPage>)
      sign_in::apply(sign_in, generation, std::move(form), browser_open.tx, pass);
    else if (sign_in::apply(sign_in, generation, std::move(form), {account, team, directory, hosting}, runner, pass) ==
             sign_in::Outcome::SignedIn) {
      take_return_tab();
      if constexpr (std::is_same_v<Form, LauncherUpdate::LoginResult>)
        if (window) show_window();
    }
  }, update.v);
}

// False when the call must end here (quit, or the consent is not complete yet).
bool App::pump_menu(EventLoop& loop, bool reopened, bool& redraw) {
  if (!first_run.complete) {
    while (auto command = menu.rx.try_recv()) {
      if (*command == MenuAction::Quit) {
        quit(loop);
        return false;
      }
      show_window();
    }
    if (reopened && window) window->request_redraw();
    // Nothing before the consent runs on a timer: sleep until an event arrives.
    loop.wait_until(Instant::max());
    return false;
  }
  bool received = false;
  while (auto command = menu.rx.try_recv()) {
    received = true;
    switch (*command) {
      case MenuAction::ShowLauncher:
        show_window();
        break;
      case MenuAction::OpenHostSettings:
        apply(actions::OpenHostSettings{});
        show_window();
        break;
      case MenuAction::Quit:
        quit(loop);
        return false;
    }
  }
  if (received) redraw = true;
  return true;
}

// What the frame reads of the stores, once per pass; a change is drawn.
void App::read_store_facts(Pass& pass) {
  credential_facts::Facts credential = services.credentials.viewer_credential_facts();
  const bool present = credential.found == credential_facts::Found::Present;
  StoreFacts now{present, std::move(credential), services.settings.configured_directory(),
                 tab == Tab::Remote && !window_hidden && support.viewer_token(team::company_access(team)).has_value(),
                 services.settings.directory_setting()};
  if (now == store_facts) return;
  store_facts = std::move(now);
  pass.redraw = true;
}

// Step 6: each browser hand-over's outcome goes to the domain that asked for it.
void App::pump_browser_open(Pass& pass) {
  using Page = account_effects::BrowserPage;
  while (auto update = browser_open.rx.try_recv()) {
    const bool failed = update->failed;
    std::visit(Overloaded{
                   [&](const Page::AccountManagement& p) {
                     account::browser_opened(account, account_browser_facts(), p, failed, pass);
                   },
                   [&](const Page::SignInPage& p) { sign_in::page_opened(sign_in, p, failed, pass); },
                   [&](const Page::ApprovalPage& p) { hosting::approval_page_opened(hosting, p, failed, pass); },
                   [&](const Page::Other&) {
                     if (!failed) return;
                     status = "The browser could not open that page.";
                     pass.redraw = true;
                   },
               },
               update->page.v);
  }
}

// Steps 25-26. `look` is when a step wants the next pass.
void App::pump_redraw_and_deadline(EventLoop& loop, bool redraw, std::optional<Instant> look) {
  const Instant now = clock.steady_now();
  if (window && (redraw || (repaint_at && *repaint_at <= now))) window->request_redraw();
  Instant deadline = now + kMaxSleep;
  if (auto retry = directory.sync.earliest_retry()) deadline = std::min(deadline, *retry);
  if (auto retry = company_refresh::due_at(team.refresh)) deadline = std::min(deadline, std::max(*retry, now));
  if (directory.list_refresh_waiting || account.profile_refresh_waiting)
    deadline = std::min(deadline, now + kStoreHeldBeat);
  if (repaint_at && *repaint_at > now) deadline = std::min(deadline, *repaint_at);
  if (look) deadline = std::min(deadline, std::max(*look, now));
  loop.wait_until(deadline);
}

}  // namespace qv_launcher

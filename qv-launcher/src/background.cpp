// App::process_background: applies every background result to App, in a fixed
// order, on the main thread. Each channel is drained before the next step; a
// result whose generation (or account context) is no longer current is dropped.
// Never blocks: receives are non-blocking, work is only started, never awaited.
//
// Index: steps 1-2 menu and reopen; 3-10 account, sign-in, browser, viewers,
// cleanup, profile; 11-24 company, enrollment, host and directory results
// (named calls, built with their jobs); 25-26 redraw and wait deadline.
#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include "app.hpp"
#include "browser_address.hpp"
#include "qv_stream/app_reopen.hpp"

namespace qv_launcher {

namespace {

constexpr auto kMaxSleep = std::chrono::seconds(1);

constexpr const char* kBrowserCouldNotOpen = "The browser could not open account management. Try again.";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

void App::process_background(EventLoop& loop) {
  bool redraw = false;

  // Step 1: a reopen request shows the window.
  const bool reopened = qv_stream::app_reopen::REOPEN_PENDING.exchange(false);
  if (reopened) {
    show_window();
    redraw = true;
  }
  // Step 2: menu and activation commands; before the consent only these run.
  if (!pump_menu(loop, reopened, redraw)) return;

  pump_account_context(redraw);    // 3
  pump_sign_in_directory(redraw);  // 4
  pump_account_browser(redraw);    // 5
  pump_browser_open(redraw);       // 6
  pump_email_steps(redraw);        // 7
  pump_viewers(redraw);            // 8
  pump_session_cleanup(redraw);    // 9
  pump_profile(redraw);            // 10
  pump_company_and_host_results(redraw);  // 11-20
  pump_schedule(redraw);                  // 21-24
  pump_redraw_and_deadline(loop, redraw);  // 25-26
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

void App::pump_account_context(bool& redraw) {
  if (services.sync_profile_context(*this)) {
    services.refresh_profile(*this);
    redraw = true;
  }
  services.reconcile_directory_sync(*this);
}

void App::pump_sign_in_directory(bool& redraw) {
  if (!login_pending) return;
  // Both absent, or both present and equal byte for byte, keeps the sign-in.
  if (services.configured_directory() == login_directory) return;
  cancel_login();
  status = "Directory changed — start sign in again";
  redraw = true;
}

void App::pump_account_browser(bool& redraw) {
  auto& browser = account_browser;
  if (browser.pending && browser.context && !services.account_browser_context_is_current(*this, *browser.context)) {
    browser.invalidate();
    redraw = true;
  }
  while (auto done = browser.completions.try_recv()) {
    if (done->generation != browser.generation) continue;
    redraw = true;
    if (!services.account_browser_context_is_current(*this, done->context)) {
      browser.pending = false;
      browser.context.reset();
      browser.message = account_browser_effects::kContextChangedMessage;
      continue;
    }
    if (const auto* code = std::get_if<std::uint8_t>(&done->result)) {
      browser.pending = false;
      browser.message = account_browser_effects::failure_notice(*code);
      continue;
    }
    std::string address = std::get<std::string>(std::move(done->result));
    qv::Status started = check_browser_address(address);
    if (started)
      started = services.open_browser(std::move(address), {account_effects::BrowserPage::AccountManagement{done->generation}},
                                      browser_open.tx);
    if (started) {
      browser.message = "Opening the account confirmation page…";
    } else {
      browser.pending = false;
      browser.message = kBrowserCouldNotOpen;
    }
  }
}

void App::pump_browser_open(bool& redraw) {
  using Page = account_effects::BrowserPage;
  while (auto update = browser_open.rx.try_recv()) {
    const bool failed = update->failed;
    std::visit(
        Overloaded{
            [&](const Page::AccountManagement& p) {
              auto& browser = account_browser;
              if (p.generation != browser.generation) return;
              redraw = true;
              if (!browser.context || !services.account_browser_context_is_current(*this, *browser.context)) {
                browser.invalidate();
                return;
              }
              browser.pending = false;
              browser.message = failed ? kBrowserCouldNotOpen
                                       : "Review your account and selected company in the browser, then confirm to continue.";
            },
            [&](const Page::SignInPage& p) {
              if (!login_pending || p.generation != login_generation) return;
              if (failed) {
                status = p.google ? "Could not open Google sign-in. Use Open sign-in page again to retry."
                                  : "Could not open the sign-in page. Use Open sign-in page again to retry.";
              } else {
                status = p.google ? "Google sign-in opened. Choose your Google account in the browser…"
                                  : "Sign-in page opened. Complete sign-in in your browser…";
              }
              redraw = true;
            },
            [&](const Page::ApprovalPage& p) {
              if (p.generation != company_host_enrollment.approval_page_generation) return;
              company_host_enrollment.message =
                  failed ? "Could not open the approval page. Open it again to retry." : "Approval page opened in your browser.";
              redraw = true;
            },
            [&](const Page::Other&) {
              if (!failed) return;
              status = "The browser could not open that page.";
              redraw = true;
            },
        },
        update->page.v);
  }
}

void App::pump_email_steps(bool& redraw) {
  if (!email_login.steps) return;
  constexpr std::size_t kLastStep = std::variant_size_v<decltype(account_effects::EmailStep::v)> - 1;
  while (auto message = email_login.steps->try_recv()) {
    if (!login_pending || message->generation != login_generation) continue;
    if (message->step.kind() != email_login.step.kind()) {
      email_login.code.clear();
      email_login.choice = false;
    }
    email_login.step = std::move(message->step);
    email_login.submitted = email_login.step.kind() == kLastStep && !message->text;
    login_notice = std::move(message->text);
    status.clear();
    redraw = true;
  }
}

void App::pump_viewers(bool& redraw) {
  const ReapedViewers reaped = services.reap_viewer_children(viewers);
  if (selected_workspace) {
    for (const auto& [workspace, host] : reaped.team_targets) {
      if (workspace != *selected_workspace) continue;
      team_hosts_stale = true;
      if (!team_refreshing && !team_sign_in_required) services.refresh_team_hosts(*this, *selected_workspace);
      break;
    }
  }
  if (reaped.any_failed) {
    status = "Could not connect. Check that the computer is running and screen recording is allowed.";
    redraw = true;
  }
}

void App::pump_session_cleanup(bool& redraw) {
  while (auto cleanup = session_cleanup.rx.try_recv()) {
    // Errors are shown even when a new sign-in started meanwhile.
    if (cleanup->generation != login_generation && cleanup->errors.empty()) continue;
    const std::string errors = join(cleanup->errors, "; ");
    if (!sign_out_incomplete) {
      status = errors.empty() ? "Signed out — active Quorvel sessions closed" : "Signed out, but cleanup failed: " + errors;
    } else {
      status = errors.empty() ? *sign_out_incomplete : *sign_out_incomplete + "; session cleanup: " + errors;
    }
    redraw = true;
  }
}

void App::pump_profile(bool& redraw) {
  using account_effects::ProfileRefreshFailure;
  while (auto update = profile_updates.rx.try_recv()) {
    if (update->generation != profile_generation || !account_context || update->context != *account_context) continue;
    profile_refreshing = false;
    redraw = true;
    if (const auto* failure = std::get_if<ProfileRefreshFailure>(&update->result)) {
      profile.reset();
      if (*failure != ProfileRefreshFailure::AuthenticationRejected) {
        profile_notice = "Account refresh failed. Check your connection and try again.";
        continue;
      }
      // Forget only the exact credential that was refused: a newer sign-in may have replaced it.
      const qv::Result<bool> forgot = services.compare_and_forget_viewer_token(update->credential);
      const bool changed = services.sync_profile_context(*this);
      if (!forgot || *forgot || !changed) {
        verified_email.reset();
        profile_notice = "Your sign-in expired. Sign in again to view this account.";
      }
      continue;
    }
    AccountProfile& fresh = std::get<AccountProfile>(update->result);
    const bool no_companies = fresh.companies.empty();
    const bool same_companies = profile && profile->companies == fresh.companies;
    verified_email = fresh.email;
    (void)services.save_verified_display_email(update->context.directory, update->credential, fresh.email);
    profile = std::move(fresh);
    profile_notice.reset();
    if (!no_companies && team_state != 1 && !team_refreshing && !(team_login_found_nothing && same_companies)) {
      team_sign_in_required = false;
      select_first_workspace = true;
      team_login_found_nothing = false;
      services.refresh_team_workspaces(*this);
    }
  }
}

// ---- steps 11-24: built with the Team, enrollment, host and directory jobs ----

// Steps 11-20: Team updates, Team enrollment, registration, company-host
// enrollment, the Personal Host child and results, the company Host results and
// child, a company Host started elsewhere, and the launcher updates.
void App::pump_company_and_host_results(bool&) {}

// Steps 21-24: the automatic host rule, the personal directory snapshot, the
// live-stream status of both slots and the scheduled refreshes.
void App::pump_schedule(bool&) {}

// ---- steps 25-26 ----

void App::pump_redraw_and_deadline(EventLoop& loop, bool redraw) {
  const Instant now = clock.steady_now();
  if (window && (redraw || (repaint_at && *repaint_at <= now))) window->request_redraw();
  Instant deadline = now + kMaxSleep;
  if (auto retry = directory_sync.earliest_retry()) deadline = std::min(deadline, *retry);
  loop.wait_until(deadline);
}

}  // namespace qv_launcher

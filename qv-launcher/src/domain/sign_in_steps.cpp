#include "domain/sign_in_steps.hpp"

#include <utility>

#include "domain/browser_address.hpp"
#include "qv_signal/transport.hpp"

namespace qv_launcher::sign_in {

void end(State& s, account::State& account, JobRunner& runner) {
  account.browser.invalidate();
  cancel(s, runner);
}

void begin(State& s, bool google, bool guest, Around around, Services& services, JobRunner& runner,
           std::string& status) {
  if (around.account.sign_out_incomplete) {
    s.notice = around.account.sign_out_incomplete;
    return;
  }
  services.host.abandon_company_host_enrollment(around.hosting);
  around.hosting.auto_host.reset();
  if (s.pending) return;
  if (!guest) {
    if (services.credentials.viewer_credential_present()) return;
  } else {
    auto saved = services.credentials.company_credential_saved();
    if (!saved) {
      around.team.notice = "Could not check saved company access: " + saved.error().to_string();
      return;
    }
    if (*saved) {
      around.team.notice = "Company access is already saved. Sign out before using another company sign-in.";
      return;
    }
  }
  // A sign-in may arm the automatic host again once it succeeds.
  around.hosting.autostart_stopped = false;
  const std::optional<std::string> directory = services.settings.configured_directory();
  if (!directory) {
    status = "No hosted directory configured";
    return;
  }
  if (!qv_signal::transport::is_hosted(*directory)) {
    status = "Sign in is available for the hosted directory only";
    return;
  }
  end(s, around.account, runner);
  s.company = guest;
  s.pending = true;
  s.google = google;
  s.notice.reset();
  s.directory = directory;
  s.email_login.submitted = !google;
  status = "Preparing secure sign-in…";
  services.account.sign_in(s, google, guest);
}

void apply(State& s, std::uint64_t generation, LauncherUpdate::SignInPage page,
           Sender<account_effects::BrowserOpenUpdate> browser_tx, Pass& pass) {
  if (!s.pending || generation != s.generation) return;
  // The page address came from a server: only an https page reaches the browser command.
  qv::Status opened = check_browser_address(page.url);
  if (opened)
    opened = pass.services.account.open_browser(
        page.url, {account_effects::BrowserPage::SignInPage{s.google, generation}}, std::move(browser_tx));
  if (opened)
    pass.status = s.google ? "Opening Google sign-in in your browser…" : "Opening the sign-in page in your browser…";
  else
    pass.status = s.google ? "Could not start Google sign-in. Use Open sign-in page again to retry."
                           : "Could not start the sign-in page. Use Open sign-in page again to retry.";
  s.page = Page{std::move(page.url)};
  pass.redraw = true;
}

Outcome apply(State& s, std::uint64_t generation, LauncherUpdate::TeamEmailCredential credential, Around around,
              JobRunner& runner, Pass& pass) {
  if (!s.pending || generation != s.generation) return Outcome::Pending;
  qv::Status saved = pass.services.credentials.save_company_credential(std::move(credential.credential));
  end(s, around.account, runner);
  pass.redraw = true;
  if (!saved) {
    s.notice = "Could not save company sign-in: " + saved.error().to_string();
    return Outcome::Pending;
  }
  pass.status = "Signed in";
  around.team.sign_in_required = false;
  around.team.data = team::Data::Loading;
  around.team.select_first_workspace = true;
  pass.services.directory.refresh_team_workspaces(around.team);
  return Outcome::SignedIn;
}

Outcome apply(State& s, std::uint64_t generation, LauncherUpdate::LoginResult result, Around around,
              JobRunner& runner, Pass& pass) {
  auto outcome = persist_login_result(s, generation, std::move(result), pass.services.credentials);
  if (!outcome) return Outcome::Pending;
  std::string typed = s.email_login.email;
  end(s, around.account, runner);
  pass.redraw = true;
  if (*outcome) {
    // The failure stays on the sign-in card, over the address typed, to try again.
    s.notice = failure_notice(**outcome);
    s.email_login.email = std::move(typed);
    return Outcome::Pending;
  }
  ++around.directory.hosts_generation;
  around.directory.probing = false;
  pass.status = "Signed in";
  around.team.login_fallback_tried = false;
  around.team.sign_in_required = false;
  around.team.select_first_workspace = true;
  around.team.login_found_nothing = false;
  pass.services.directory.refresh_team_workspaces(around.team);
  pass.services.directory.refresh(around.directory, pass.status);
  pass.services.account.refresh_profile(around.account);
  return Outcome::SignedIn;
}

}  // namespace qv_launcher::sign_in

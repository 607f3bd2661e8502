// App::begin_sign_in: the checks before a sign-in starts (a sign-out left incomplete,
// credentials already saved, the directory), then the job through the account services.
#include "app/app.hpp"
#include "domain/browser_address.hpp"
#include "qv_signal/transport.hpp"
#include "qv_stream/account.hpp"

namespace qv_launcher {

// `guest` picks the company path and the credential that is checked; `google` only matters once
// the checks have passed. The early returns leave sign_in.pending and the other attempt fields
// alone, so a refused request does not disturb an attempt under way.
void App::begin_sign_in(bool google, bool guest) {
  if (account.sign_out_incomplete) {
    sign_in.notice = account.sign_out_incomplete;
    return;
  }
  // Comes before the pending test, so a repeated request also drops a company host enrollment and
  // the automatic host. An incomplete sign-out returns earlier and leaves both alone.
  services.host.abandon_company_host_enrollment(hosting);
  hosting.auto_host.reset();
  if (sign_in.pending) return;
  if (!guest) {
    if (services.stores.viewer_credential_present()) return;
  } else {
    auto saved = services.stores.company_credential_saved();
    if (!saved) {
      team.notice = "Could not check saved company access: " + saved.error().to_string();
      return;
    }
    if (*saved) {
      team.notice = "Company access is already saved. Sign out before using another company sign-in.";
      return;
    }
  }
  // A sign-in may arm the automatic host again once it succeeds.
  hosting.autostart_stopped = false;
  const std::optional<std::string> directory = services.stores.configured_directory();
  if (!directory) {
    status = "No hosted directory configured";
    return;
  }
  if (!qv_signal::transport::is_hosted(*directory)) {
    status = "Sign in is available for the hosted directory only";
    return;
  }
  // Ends any earlier attempt before the new fields are written, so that its clean-up cannot undo
  // them.
  cancel_login();
  sign_in.company = guest;
  sign_in.pending = true;
  sign_in.google = google;
  sign_in.notice.reset();
  sign_in.directory = directory;
  // Without Google the e-mail form counts as submitted from the start: google = false gives
  // submitted = true.
  sign_in.email_login.submitted = !google;
  status = "Preparing secure sign-in…";
  services.account.sign_in(sign_in, google, guest);
}

// What belonged to the previous account stops: its support viewers and its Personal Host.
// The saved Host credential is this account's Personal Host registration, also the one a
// previous run made.
void App::account_context_changed() {
  services.host.stop_support_viewers(support, qv_stream::support_runtime::ViewerStopReason::AccountContextChanged);
  hosting.personal_host_registered =
      qv_stream::account::token_for(qv_stream::account::CredentialKind::Host).has_value();
  // Moves on as the busy flag and pending registration are cleared, so work begun for the previous
  // account can be recognised: it carries, say, 4 while the state says 5.
  ++hosting.personal_host_generation;
  hosting.personal_host_busy = false;
  hosting.personal_registration_pending = false;
  hosting.personal_registration.reset();
  if (hosting.personal_host_child) {
    hosting.personal_host_child.reset();  // stops the host it owns
    hosting.personal_host_message = "Personal Host stopped because the signed-in account changed.";
  }
}

// The remembered tab is used once. Without the reset, a later sign-in would jump to a tab left
// over from this one.
void App::take_return_tab() {
  if (return_tab) tab = *return_tab;
  return_tab.reset();
}

void App::apply_sign_in_result(std::uint64_t generation, LauncherUpdate::SignInPage page, Pass& pass) {
  // A page from attempt 3 that arrives while attempt 4 is current is dropped here, without a
  // redraw. The same guard protects the credential handler below.
  if (!sign_in.pending || generation != sign_in.generation) return;
  // The page address came from a server: only an https page reaches the browser command.
  qv::Status opened = check_browser_address(page.url);
  // Skipped when the address check failed, so `opened` holds whichever failure came first.
  // page.url is copied here, not moved, because it is still needed below.
  if (opened)
    opened = services.account.open_browser(
        page.url, {account_effects::BrowserPage::SignInPage{sign_in.google, generation}}, browser_open.tx);
  if (opened)
    status = sign_in.google ? "Opening Google sign-in in your browser…" : "Opening the sign-in page in your browser…";
  else
    status = sign_in.google ? "Could not start Google sign-in. Use Open sign-in page again to retry."
                            : "Could not start the sign-in page. Use Open sign-in page again to retry.";
  // Stored even when the browser did not open: the failure text points the user to "Open sign-in
  // page again", which needs a page to open.
  sign_in.page = sign_in::Page{std::move(page.url)};
  pass.redraw = true;
}

void App::apply_sign_in_result(std::uint64_t generation, LauncherUpdate::TeamEmailCredential credential,
                               Pass& pass) {
  if (!sign_in.pending || generation != sign_in.generation) return;
  qv::Status saved = services.stores.save_company_credential(std::move(credential.credential));
  // The attempt ends whether or not the save worked. The notice is set after this call so that
  // ending the attempt cannot clear it.
  cancel_login();
  pass.redraw = true;
  if (!saved) {
    sign_in.notice = "Could not save company sign-in: " + saved.error().to_string();
    return;
  }
  status = "Signed in";
  team.sign_in_required = false;
  team.data = team::Data::Loading;
  team.select_first_workspace = true;
  take_return_tab();
  services.directory.refresh_team_workspaces(team);
}

void App::apply_sign_in_result(std::uint64_t generation, LauncherUpdate::LoginResult result, Pass& pass) {
  auto outcome = sign_in::persist_login_result(sign_in, generation, std::move(result), services.stores);
  // Two layers: an empty outer value means there is nothing to apply, an inner string is the
  // failure text, and an empty inner value is success. The generation test is left to
  // persist_login_result, which is why this overload has none.
  if (!outcome) return;
  cancel_login();
  pass.redraw = true;
  if (*outcome) {
    // Reads the failure text before the next line moves it into status; swapped, the notice would
    // be built from a moved-from string.
    sign_in.notice = sign_in::failure_notice(**outcome);
    status = std::move(**outcome);
    return;
  }
  // Raised before the refresh below, so host lists asked for before this sign-in belong to an
  // older number.
  ++directory.hosts_generation;
  status = "Signed in";
  take_return_tab();
  if (window) show_window();
  team.login_fallback_tried = false;
  team.sign_in_required = false;
  team.select_first_workspace = true;
  team.login_found_nothing = false;
  services.directory.refresh_team_workspaces(team);
  services.directory.refresh(directory, status);
  services.account.refresh_profile(account);
}

}  // namespace qv_launcher

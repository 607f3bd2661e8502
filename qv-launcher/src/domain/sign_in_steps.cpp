#include "domain/sign_in_steps.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "core/i18n.hpp"
#include "domain/browser_address.hpp"
#include "domain/file_failure.hpp"
#include "qv_signal/transport.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_launcher::sign_in {

namespace {

constexpr std::string_view kPreparing = "Preparing secure sign-in…";

// What a sign-in in progress writes on the notice line; none of it holds once it ended.
bool progress_status(std::string_view status) {
  static constexpr std::string_view kTexts[] = {
      kPreparing,
      "Opening Google sign-in in your browser…",
      "Opening the sign-in page in your browser…",
      "Google sign-in opened. Choose your Google account in the browser…",
      "Sign-in page opened. Complete sign-in in your browser…",
      "Could not start Google sign-in. Use Open sign-in page again to retry.",
      "Could not start the sign-in page. Use Open sign-in page again to retry.",
      "Could not open Google sign-in. Use Open sign-in page again to retry.",
      "Could not open the sign-in page. Use Open sign-in page again to retry.",
      "Could not start Google sign-in. Try opening it again.",
      "Could not start the sign-in page. Try opening it again.",
  };
  return std::ranges::find(kTexts, status) != std::end(kTexts);
}

// The saved company sign-in could not be read: the file and the system's or the file
// rules' cause, or, where the file holds no valid record, the file alone.
std::string company_record_unreadable(const qv::Error& error) {
  const auto file = qv_stream::configdir::file(qv_stream::managed_session::kViewerFileName);
  if (!file) return i18n::compose("Could not check saved company access: {error}", {{"error", error.to_string()}});
  if (auto named = file_failure::named_if_file(error, *file))
    return i18n::compose("Could not check saved company access: {error}", {{"error", std::move(*named)}});
  return i18n::compose("The company access saved on this computer cannot be read: {path}", {{"path", file->string()}});
}

}  // namespace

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
      // Said where the guest sign-in was pressed: an unreadable record gives no company card.
      s.notice = company_record_unreadable(saved.error());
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
  // The address typed is the one this attempt uses; should the attempt fail, it stays in
  // the form to try again.
  std::string typed = std::move(s.email_login.email);
  end(s, around.account, runner);
  s.email_login.email = std::move(typed);
  s.company = guest;
  s.pending = true;
  s.google = google;
  s.notice.reset();
  s.directory = directory;
  s.email_login.submitted = !google;
  status = kPreparing;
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
    s.notice = i18n::compose(
        "Could not save company sign-in: {error}",
        {{"error", file_failure::named_in_profile(saved.error(), qv_stream::managed_session::kViewerFileName)}});
    return Outcome::Pending;
  }
  pass.status = "Signed in";
  // What the company check said before this sign-in no longer holds; its spaces are loading.
  around.team.notice.reset();
  around.team.sign_in_required = false;
  around.team.data = team::Data::Loading;
  around.team.select_first_workspace = true;
  team::want(around.team, company_refresh::Cause::SignIn, pass.now, pass.services.directory);
  return Outcome::SignedIn;
}

Outcome apply(State& s, std::uint64_t generation, LauncherUpdate::LoginResult result, Around around,
              JobRunner& runner, Pass& pass) {
  const Persisted persisted = persist_login_result(s, generation, result, pass.services.credentials);
  if (persisted.kind == Persisted::Kind::NotCurrent) return Outcome::Pending;
  if (persisted.kind == Persisted::Kind::StoreBusy) {
    // The service issued the credential: it is kept until the store takes it.
    s.unsaved = LauncherUpdate{std::move(result), generation};
    return Outcome::Pending;
  }
  std::string typed = s.email_login.email;
  end(s, around.account, runner);
  pass.redraw = true;
  if (persisted.kind == Persisted::Kind::Failed) {
    // The failure stays on the sign-in card, over the address typed, to try again.
    s.notice = failure_notice(persisted.failure);
    s.email_login.email = std::move(typed);
    // The attempt's progress is over; another page's notice stays.
    if (progress_status(pass.status)) pass.status.clear();
    return Outcome::Pending;
  }
  ++around.directory.hosts_generation;
  around.directory.probing = false;
  pass.status = "Signed in";
  around.team.notice.reset();
  around.team.login_fallback_tried = false;
  around.team.sign_in_required = false;
  around.team.select_first_workspace = true;
  around.team.login_found_nothing = false;
  team::want(around.team, company_refresh::Cause::SignIn, pass.now, pass.services.directory);
  pass.services.directory.refresh(around.directory, pass.status);
  pass.services.account.refresh_profile(around.account);
  return Outcome::SignedIn;
}

}  // namespace qv_launcher::sign_in

// App::begin_sign_in: the checks before a sign-in starts (a sign-out left incomplete,
// credentials already saved, the directory), then the job through the account services.
#include "app.hpp"
#include "qv_signal/transport.hpp"

namespace qv_launcher {

void App::begin_sign_in(bool google, bool guest) {
  if (account.sign_out_incomplete) {
    sign_in.notice = account.sign_out_incomplete;
    return;
  }
  // Comes before the pending check, so a company-host enrollment and auto_host are dropped even
  // when this call then goes no further.
  services.host.abandon_company_host_enrollment(hosting);
  hosting.auto_host.reset();
  if (sign_in.pending) return;
  if (!guest) {
    if (services.stores.viewer_credential_present()) return;
  } else {
    // The result has two layers: an error means the check itself failed, which stops the sign-in
    // just as a saved credential does, each with its own notice.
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
  const std::optional<std::string> directory = services.stores.configured_directory();
  if (!directory) {
    status = "No hosted directory configured";
    return;
  }
  if (!qv_signal::transport::is_hosted(*directory)) {
    status = "Sign in is available for the hosted directory only";
    return;
  }
  // Nothing is refused past this point. The fields are filled in before the service call because
  // sign_in is handed to it, and pending makes a repeated call return early.
  cancel_login();
  sign_in.company = guest;
  sign_in.pending = true;
  sign_in.google = google;
  sign_in.notice.reset();
  sign_in.directory = directory;
  sign_in.email_login.submitted = !google;
  status = "Preparing secure sign-in…";
  services.account.sign_in(sign_in, google, guest);
}

}  // namespace qv_launcher

// App::apply: one handler per Action alternative (std::visit, so a missing case
// does not compile). Failures never leave apply: each becomes a notice.
#include <string>
#include <type_traits>
#include <utility>

#include "app.hpp"
#include "browser_address.hpp"
#include "qv/text.hpp"
#include "screens/account_view.hpp"

namespace qv_launcher {

namespace {

// Merges the handler lambdas into one callable for std::visit, which then picks the handler by the
// type of the alternative. The using declaration brings every base's operator() into one overload
// set; without it the call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

constexpr std::string_view kSignedOut = "Signed out — sign in to browse hosted devices";

}  // namespace

// The action is taken by value and its handlers get non-const references, so a handler may move
// strings out of its payload; a moved field must not be read again afterwards.
void App::apply(Action action) {
  // The refusal comes before any effect of the variant.
  if (sign_out_incomplete && refused_while_signed_out_incomplete(action)) {
    // A refused action has no other effect than showing the incomplete sign-out notice again.
    status = *sign_out_incomplete;
    return;
  }
  namespace a = actions;
  std::visit(
      Overloaded{
          [&](a::KickAll&) {
            auto r = services.request_kick_all();
            settings.host_notice = r ? "Kick All requested for the active local host."
                                     : "Kick All unavailable: " + r.error().to_string();
          },
          [&](a::DecideAllApprovals& x) {
            const std::string label = x.accept ? "Accept All" : "Reject All";
            // The success value is a count: with accept set and 3 returned, the notice reads
            // "Accept All requested for 3 waiting connection(s)."
            auto r = services.decide_all(x.snapshot, x.accept);
            settings.host_notice = r ? label + " requested for " + std::to_string(*r) + " waiting connection(s)."
                                     : label + " unavailable: " + r.error().to_string();
          },
          [&](a::DecideApproval& x) {
            // A single decision goes through the list form, as a list of one request id.
            auto r = services.decide_selected(x.snapshot, {std::move(x.request_id)}, x.accept);
            security.service_sharing_notice = r ? "Decision sent for this request. Waiting for the host to refresh."
                                                : "Decision was not sent: " + r.error().to_string();
            // Done whether or not the decision was sent, so after a failure too the sharing data
            // no longer counts as freshly read.
            security.service_sharing_refreshed_at.reset();
            services.invalidate_service_sharing(*this);
          },
          [&](a::ChooseSetupPurpose& x) { choose_setup_purpose(x.purpose); },
          [&](a::ShowSetupChooser&) { setup_purpose = kSetupAsk; },
          [&](a::RefreshAll&) {
            // Stopped before reconcile_directory_sync, so the reconcile begins from a stopped
            // sync; RefreshAccount keeps the same order.
            directory_sync.stop();
            services.reconcile_directory_sync(*this);
            services.refresh(*this);
            services.refresh_profile(*this);
            services.refresh_company_host_registration(*this);
            // While a company sign-in is required, no company list is asked for and both login
            // flags keep their values. Otherwise the flags are lowered before the request, so an
            // earlier empty result does not weigh on this refresh.
            if (!team_sign_in_required) {
              team_login_found_nothing = false;
              team_login_fallback_tried = false;
              services.refresh_team_workspaces(*this);
            }
          },
          [&](a::SelectRemoteScope& x) {
            // An explicit choice cancels the automatic selection of the first workspace, which
            // could otherwise replace it once the list arrives.
            select_first_workspace = false;
            services.select_remote_scope(*this, std::move(x.workspace));
          },
          [&](a::ShowComputers&) { tab = Tab::Computers; },
          [&](a::ShowRemote&) { tab = Tab::Remote; },
          [&](a::RefreshWorkspaces&) {
            // Leaves only this handler. team_sign_in_required, which sign_out sets, must stay set
            // while the sign-out is incomplete.
            if (sign_out_incomplete) return;
            // Lowered before asking: this action retries even when a sign-in was required, whereas
            // RefreshAll and RefreshAccount skip the company request in that case.
            team_sign_in_required = false;
            services.refresh_team_workspaces(*this);
          },
          [&](a::RemoveCompanyAccess&) { remove_company_access(); },
          [&](a::StartTeamEnrollment& x) {
            // A running sign-in ends before the enrollment begins. GoogleSignIn and email_sign_in
            // do the reverse and abandon the enrollment first, so the two flows do not run side by
            // side.
            cancel_login();
            services.start_team_enrollment(*this, std::move(x.authority), std::move(x.email), std::move(x.name));
          },
          [&](a::CancelTeamEnrollment&) { services.cancel_team_enrollment(*this); },
          [&](a::ShowHostSettings&) {
            tab = Tab::Settings;
            settings.section = settings_view::kHostSection;
          },
          [&](a::OpenHostSettings&) {
            tab = Tab::Settings;
            settings.section = settings_view::kHostSection;
            // ShowHostSettings only changes the page; this action also drops the search text and
            // asks for the settings to be read again.
            settings.search.clear();
            services.reload_settings_if_clean(*this);
          },
          [&](a::RefreshCompanyHostRegistration&) { services.refresh_company_host_registration(*this); },
          [&](a::ResetCompanyHostRegistration&) { services.reset_company_host_registration(*this); },
          [&](a::StartCompanyHostEnrollment& x) {
            // Emptied before the enrollment starts, so no automatic host start stays set beside
            // it.
            auto_host.reset();
            services.start_company_host_enrollment(*this, std::move(x));
          },
          [&](a::CancelCompanyHostEnrollment&) { services.cancel_company_host_enrollment(*this); },
          [&](a::StartManagedHost&) { services.start_managed_host(*this); },
          [&](a::StopManagedHost&) {
            // Set before the stop, so that autostart does not bring back a host the user just
            // stopped. The handlers here only ever raise this flag; starting a host by hand does
            // not lower it.
            host_autostart_stopped = true;
            services.stop_managed_host(*this);
          },
          [&](a::RegisterPersonalHost&) { services.register_personal_host(*this); },
          [&](a::StopPersonalHost&) {
            host_autostart_stopped = true;
            services.stop_personal_host(*this);
          },
          [&](a::RefreshAccount&) {
            directory_sync.stop();
            services.reconcile_directory_sync(*this);
            // Unlike in RefreshAll, both flags are lowered even when a company sign-in is required
            // and the request below is skipped.
            team_login_found_nothing = false;
            team_login_fallback_tried = false;
            services.refresh_profile(*this);
            if (!team_sign_in_required) services.refresh_team_workspaces(*this);
          },
          [&](a::AbandonCompanyHostEnrollment&) {
            services.abandon_company_host_enrollment(*this);
            auto_host.reset();
            // Must run before tab changes, since it records where the user came from. Leaving from
            // Remote stores that tab; leaving from Settings stores kNoReturnTab, so only Remote
            // and Computers are remembered.
            return_tab = (tab == Tab::Remote || tab == Tab::Computers) ? static_cast<std::uint8_t>(tab) : kNoReturnTab;
            tab = Tab::Account;
          },
          [&](a::EmailSignIn&) { email_sign_in(false); },
          [&](a::GuestSignIn&) { email_sign_in(true); },
          [&](a::SubmitEmailStep&) { submit_email_step(); },
          [&](a::GoogleSignIn&) {
            abandon_team_enrollment();
            // The two flags are Google and guest, in that order; email_sign_in passes false and
            // its own guest flag in the same places.
            services.sign_in(*this, true, false);
          },
          [&](a::ReopenSignInPage&) { reopen_sign_in_page(); },
          [&](a::SignOut&) { sign_out(); },
          [&](a::CancelSignIn&) {
            cancel_login();
            status = "Sign in cancelled";
          },
          [&](a::OpenUrl& x) {
            // An address the check refuses never reaches open_browser, and its error goes into the
            // same notice as a browser that could not be started. On success the status is left
            // alone; the end of the browser command is reported through browser_open.tx.
            qv::Status r = check_browser_address(x.url);
            if (r) r = services.open_browser(std::move(x.url), {account_effects::BrowserPage::Other{}}, browser_open.tx);
            if (!r) status = "Could not open the browser: " + r.error().to_string();
          },
          [&](a::RequestPermission& x) {
            // The results of both calls are dropped, and the refresh below brings the diagnostics
            // up to date. Any kind other than 0 or 1 does nothing but that refresh.
            if (x.kind == 0) {
              services.screen_capture_permitted();
            } else if (x.kind == 1) {
              services.accessibility_trusted(true);
            }
            services.refresh_diagnostics(*this);
          },
          [&](a::OpenAccountBrowser& x) {
            services.start_account_browser(*this, x.destination, std::move(x.workspace));
          },
          [&](a::ShowSecurity&) {
            tab = Tab::Security;
            // Forgetting the refresh time makes the sharing data be read anew each time the page
            // is opened through this action.
            security.service_sharing_refreshed_at.reset();
            services.invalidate_service_sharing(*this);
          },
          [&](a::Launch& x) { services.launch(*this, std::move(x.name), std::move(x.dial)); },
          [&](a::Probe& x) { services.probe(*this, std::move(x.address)); },
          [&](a::ApproveCertificate&) {
            // The entry may be gone by the time the approval arrives, for example because sign_out
            // cleared it; then nothing is approved.
            if (!unapproved) return;
            // The entry is moved to a local because approve receives the whole App as well and
            // must not be handed a reference into it. The reset is still needed: a moved-from
            // optional keeps holding a value, so the same certificate would stay on offer.
            Unapproved entry = std::move(*unapproved);
            unapproved.reset();
            services.approve(*this, std::move(entry));
          },
          [&](a::RejectCertificate&) {
            unapproved.reset();
            status = "Certificate not approved; nothing was added";
          },
          [&](a::RemoveConnection& x) {
            auto r = services.remove_connection(x.target);
            // Only a written file is reported as removed; nothing matched leaves the line as it was.
            if (!r) {
              status = "Could not remove " + x.target + ": " + r.error().to_string();
            } else if (*r) {
              status = "Removed " + x.target;
            }
          },
      },
      action);
}

// If the directory cannot be initialized, purpose and tab stay as they were, so the choice can be
// made again. kSetupConnect leads to the Account tab; any other purpose leads to the host section
// of Settings and refreshes the company host registration.
void App::choose_setup_purpose(std::uint8_t purpose) {
  auto created = services.initialize_fresh_client_directory();
  if (!created) {
    status = "Could not initialize the Quorvel directory: " + created.error().to_string();
    return;
  }
  // A true result means the call set up the directory, so the client settings are read again
  // before a page shows them.
  if (*created) services.reload_client_settings(*this);
  setup_purpose = purpose;
  tab = purpose == kSetupConnect ? Tab::Account : Tab::Settings;
  if (purpose != kSetupConnect) {
    settings.section = settings_view::kHostSection;
    services.refresh_company_host_registration(*this);
  }
}

// What removing company access and signing out share: the account-bound viewers
// stop, no host starts by itself any more, and both enrollments are abandoned.
void App::leave_account_flows(qv_stream::support_runtime::ViewerStopReason viewer_stop_reason) {
  services.stop_support_viewers(*this, viewer_stop_reason);
  auto_host.reset();
  host_autostart_stopped = true;
  services.abandon_company_host_enrollment(*this);
  abandon_team_enrollment();
}

// The enrollments and viewers are stopped before the logout. The company rows, teams and selection
// are then cleared even if the logout failed; only the flags, the notice and the session cleanup
// depend on its result.
void App::remove_company_access() {
  leave_account_flows(qv_stream::support_runtime::ViewerStopReason::TeamSignOut);
  qv::Status removed = services.team_logout();
  clear_team_rows();
  // Success gives false and state 0, so RefreshAll may ask for companies again. Failure gives true
  // and state 2, the same pair sign_out sets, which holds those requests back.
  team_sign_in_required = !removed;
  team_state = removed ? 0 : 2;
  workspaces.clear();
  team_default_workspace.reset();
  account_teams.clear();
  selected_workspace.reset();
  if (removed) {
    team_notice = "Company access removed from this device";
    services.cleanup_sessions(*this, false);
  } else {
    team_notice = "Could not remove company registration: " + removed.error().to_string();
  }
}

// False when no e-mail sign-in holds a command channel or when the send fails; submit_email_step
// then leaves the form as it is.
bool App::send_email_command(account_effects::EmailCommand command) {
  return email_login.commands && email_login.commands->send(std::move(command));
}

// Starts the sign-in even without a valid address. The trimmed text is copied first, because
// sign_in receives the whole App and may change email_login.
void App::email_sign_in(bool guest) {
  const std::string text(qv::text::trim(email_login.email));
  abandon_team_enrollment();
  if (guest) tab = Tab::Account;
  services.sign_in(*this, false, guest);
  const bool valid = account_view::email_input_valid(text);
  // Sent only after sign_in, since the command needs the channel of the sign-in now running.
  if (valid) send_email_command({account_effects::EmailCommand::Address{text}});
  // login_pending is checked so that a guest sign-in that did not start does not open the address
  // form.
  if (guest && !valid && login_pending) email_login.await_guest_address();
}

// The case numbers are the positions of the alternatives in EmailStep: at EnterCode, kind() is 2
// and a typed " 123456 " is sent as "123456". Reordering those alternatives without changing this
// switch would send the wrong command.
void App::submit_email_step() {
  using Cmd = account_effects::EmailCommand;
  std::optional<Cmd> command;
  switch (email_login.step.kind()) {
    case 0: break;
    case 1: command = Cmd{Cmd::Address{std::string(qv::text::trim(email_login.email))}}; break;
    case 2: command = Cmd{Cmd::Code{std::string(qv::text::trim(email_login.code))}}; break;
    case 3: command = Cmd{Cmd::Complete{email_login.choice}}; break;
    // Completing (4) lands here and sends accepted = false whatever the choice field holds.
    default: command = Cmd{Cmd::Complete{false}}; break;
  }
  // The form is marked submitted and the old notice cleared only once the command was handed over.
  if (command && send_email_command(std::move(*command))) {
    email_login.submitted = true;
    login_notice.reset();
  }
}

void App::reopen_sign_in_page() {
  if (!sign_in_page) return;
  // The page address came from a server: only an https page reaches the browser command.
  qv::Status r = check_browser_address(sign_in_page->address);
  // The address is copied, not moved, so the page can be reopened again. The generation ties the
  // later browser result to this sign-in.
  if (r)
    r = services.open_browser(sign_in_page->address,
                              {account_effects::BrowserPage::SignInPage{login_google, login_generation}}, browser_open.tx);
  if (r) {
    status = login_google ? "Opening Google sign-in in your browser…" : "Opening the sign-in page in your browser…";
  } else {
    status = login_google ? "Could not start Google sign-in. Try opening it again."
                          : "Could not start the sign-in page. Try opening it again.";
  }
}

// Account work is stopped first, then the saved credentials are forgotten, then the state is
// cleared, and the notices are written last. The state is cleared even when a credential could not
// be removed.
void App::sign_out() {
  leave_account_flows(qv_stream::support_runtime::ViewerStopReason::ExplicitSignOut);
  // Raising a generation makes results of jobs already running count as superseded, so they cannot
  // fill in the state cleared here; the host and profile generations below serve the same end.
  ++personal_host_generation;
  personal_host_busy = false;
  personal_registration_pending = false;
  personal_host_registered = false;
  personal_host_message.reset();
  personal_host_child.reset();  // stops the Personal Host it owns
  // Empty when both removals succeeded, so a successful retry also lifts the refusal in apply left
  // by an earlier incomplete sign-out.
  sign_out_incomplete = account_effects::sign_out_removal_notice(services.forget_local_credentials());
  cancel_login();
  directory_sync.stop();
  ++hosts_generation;
  account_context.reset();
  profile_refreshing = false;
  profile.reset();
  verified_email.reset();
  profile_retry_at.reset();
  ++profile_generation;
  hosts.clear();
  hosts_refreshed_at.reset();
  unapproved.reset();
  pending_probe.reset();
  computers_filter.clear();
  clear_team_rows();
  workspaces.clear();
  selected_workspace.reset();
  account_teams.clear();
  team_state = 2;
  // RefreshAll and RefreshAccount ask for no companies while this is set.
  team_sign_in_required = true;
  team_default_workspace.reset();
  select_first_workspace = false;
  team_login_found_nothing = false;
  team_login_fallback_tried = false;
  services.cleanup_sessions(*this, true);
  status = sign_out_incomplete ? *sign_out_incomplete : std::string(kSignedOut);
  // Assigning the optional itself also clears these three notices after a complete sign-out.
  team_notice = sign_out_incomplete;
  login_notice = sign_out_incomplete;
  profile_notice = sign_out_incomplete;
}

}  // namespace qv_launcher

// App::apply: one handler per Action alternative (std::visit, so a missing case
// does not compile). Failures never leave apply: each becomes a notice.
#include <string>
#include <type_traits>
#include <utility>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/language_pref.hpp"
#include "domain/browser_address.hpp"
#include "domain/file_failure.hpp"
#include "domain/support_credential.hpp"
#include "domain/support_page_apply.hpp"
#include "qv/text.hpp"
#include "qv_stream/managed_session.hpp"
#include "screens/account_view.hpp"
#include "widgets/fonts.hpp"

namespace qv_launcher {

namespace {

// Inherits from every lambda passed in and joins their call operators into one overload set, from
// which std::visit picks by the alternative's type. Keep the handlers' parameters concrete: a
// generic one would silently catch alternatives added later.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Shown only when the sign-out removed everything; otherwise the status line carries the removal
// notice instead.
constexpr std::string_view kSignedOut = "Signed out — sign in to browse hosted devices";

// A refused save of the review receipt, naming the receipt.
std::string receipt_failure(const qv::Error& error) {
  // There may be no receipt path to name; the error then stands alone.
  const auto receipt = first_run::receipt_path();
  return receipt ? file_failure::named(error, *receipt) : error.to_string();
}

}  // namespace

// Takes the Action by value because handlers move strings out of it. A return inside a handler
// leaves only that lambda, so the account check at the end still runs; only the refusal just below
// skips it.
void App::apply(Action action) {
  // The user acted: a failure kept on the notice line may give way to what comes next.
  directory.failure_shown = false;
  // The refusal comes before any effect of the variant.
  if (account.sign_out_incomplete && refused_while_signed_out_incomplete(action)) {
    // The refused action is answered with the notice the incomplete sign-out left, so the user
    // reads what still stands in the way.
    status = *account.sign_out_incomplete;
    return;
  }
  namespace a = actions;
  std::visit(
      Overloaded{
          // The outcome is the Settings page's notice, shown on the Language card and the Host tab.
          // The host channel's reasons are translated where the catalogue knows them.
          [&](a::KickAll&) {
            auto r = services.host_files.request_kick_all();
            // Flag and text are written together, so a failure mark from an earlier action cannot
            // stay beside a success message.
            settings.page.notice_failed = !r;
            settings.page.notice =
                r ? std::string("Kick All requested for the active local host.")
                  : i18n::compose("Kick All unavailable: {error}", {{"error", r.error().to_string()}});
          },
          [&](a::DecideAllApprovals& x) {
            // On success the result holds the number of requests decided: 3 with accept set
            // composes "Accept All requested for 3 waiting connection(s)."
            auto r = services.host_files.decide_all(x.snapshot, x.accept);
            settings.page.notice_failed = !r;
            if (r)
              settings.page.notice =
                  i18n::compose(x.accept ? "Accept All requested for {count} waiting connection(s)."
                                         : "Reject All requested for {count} waiting connection(s).",
                                {{"count", std::to_string(*r)}});
            else
              settings.page.notice = i18n::compose(
                  x.accept ? "Accept All unavailable: {error}" : "Reject All unavailable: {error}",
                  {{"error", r.error().to_string()}});
          },
          [&](a::DecideApproval& x) {
            // A single decision goes through the list form of the call, with the one id moved into
            // a list of one.
            auto r = services.host_files.decide_selected(x.snapshot, {std::move(x.request_id)}, x.accept);
            security.service_sharing_notice =
                r ? "Decision sent for this request. Waiting for the host to refresh."
                  : i18n::compose("Decision was not sent: {error}", {{"error", r.error().to_string()}});
            // Done whether or not the decision was sent: either way the sharing state read earlier
            // no longer counts as fresh.
            security.service_sharing_refreshed_at.reset();
            services.host_files.invalidate_service_sharing(security);
          },
          [&](a::ChooseSetupPurpose& x) { choose_setup_purpose(x.purpose); },
          [&](a::ShowSetupChooser&) { setup_purpose = SetupPurpose::Ask; },
          [&](a::RefreshAll&) {
            // A refresh asks anew, so the last account notice (an expired sign-in) goes.
            if (!account.sign_out_incomplete) account.profile_notice.reset();
            // Stopped and reconciled in one go, so the live streams are set up again for the
            // current account now and not only at step 3 of the next pump pass.
            directory.sync.stop();
            services.directory.reconcile_directory_sync(directory, team, account);
            services.directory.refresh(directory, status);
            services.account.refresh_profile(account);
            services.host.refresh_company_host_registration(hosting);
            // While a company sign-in is required, this press leaves the company alone and keeps
            // both login flags. RefreshWorkspaces is the press that lifts the requirement.
            if (!team.sign_in_required) {
              team.login_found_nothing = false;
              team.login_fallback_tried = false;
              if (team::company_in_reach(services))
                team::want(team, company_refresh::Cause::Press, clock.steady_now(), services.directory);
            }
          },
          [&](a::SelectRemoteScope& x) {
            // Start-up asks for the first workspace to be selected once the lists come. The user's
            // own choice withdraws that, or lists arriving later could replace it.
            team.select_first_workspace = false;
            team::select_remote_scope(team, std::move(x.workspace), account, directory, services,
                                      clock.steady_now());
          },
          [&](a::ShowComputers&) { tab = Tab::Computers; },
          [&](a::ShowRemote&) { tab = Tab::Remote; },
          [&](a::RefreshWorkspaces&) {
            // Must come before the flag is cleared: after an incomplete sign-out the company has
            // to stay marked as needing a sign-in.
            if (account.sign_out_incomplete) return;
            // An explicit press asks the company again even after sign_out set this flag, and
            // without the company_in_reach test the wider refreshes make.
            team.sign_in_required = false;
            team::want(team, company_refresh::Cause::Press, clock.steady_now(), services.directory);
          },
          [&](a::RemoveCompanyAccess&) { remove_company_access(); },
          [&](a::StartTeamEnrollment& x) {
            // One enrollment at a time on this computer, and no host started meanwhile.
            services.host.abandon_company_host_enrollment(hosting);
            hosting.auto_host.reset();
            cancel_login();
            services.account.start_team_enrollment(team, std::move(x.authority), std::move(x.email),
                                                   std::move(x.name));
          },
          [&](a::CancelTeamEnrollment&) { services.account.cancel_team_enrollment(team); },
          [&](a::ShowHostSettings&) {
            tab = Tab::Settings;
            settings.section = settings::Section::Host;
          },
          [&](a::OpenHostSettings&) {
            // Unlike ShowHostSettings, this also clears the search text and rereads the settings.
            // The tray menu's command comes here through pump_menu, which shows the window
            // afterwards.
            tab = Tab::Settings;
            settings.section = settings::Section::Host;
            settings.search.clear();
            services.settings.reload_settings_if_clean(settings);
          },
          [&](a::RefreshCompanyHostRegistration&) { services.host.refresh_company_host_registration(hosting); },
          [&](a::ResetCompanyHostRegistration&) { services.host.reset_company_host_registration(hosting); },
          [&](a::StartCompanyHostEnrollment& x) {
            // Disarmed before the enrollment starts: the pump runs the automatic host rule on each
            // full pass (step 21) and could otherwise start a host beside it.
            hosting.auto_host.reset();
            services.host.start_company_host_enrollment(hosting, std::move(x));
          },
          [&](a::CancelCompanyHostEnrollment&) { services.host.cancel_company_host_enrollment(hosting); },
          [&](a::StartManagedHost&) { services.host.start_managed_host(hosting); },
          [&](a::StopManagedHost&) {
            // The user stopped the host, so it must not come back by itself; the flag is set
            // before the stop is asked for.
            hosting.autostart_stopped = true;
            services.host.stop_managed_host(hosting);
          },
          [&](a::RegisterPersonalHost&) { services.host.register_personal_host(hosting, account.context); },
          [&](a::StopPersonalHost&) {
            hosting.autostart_stopped = true;
            services.host.stop_personal_host(hosting);
          },
          [&](a::RefreshAccount&) {
            // Narrower than RefreshAll: neither the host list nor the host registration is asked
            // for here, and the profile notice is not cleared. The two login flags are reset even
            // while a company sign-in is required.
            directory.sync.stop();
            services.directory.reconcile_directory_sync(directory, team, account);
            team.login_found_nothing = false;
            team.login_fallback_tried = false;
            services.account.refresh_profile(account);
            if (!team.sign_in_required && team::company_in_reach(services))
              team::want(team, company_refresh::Cause::Press, clock.steady_now(), services.directory);
          },
          [&](a::AbandonCompanyHostEnrollment&) {
            services.host.abandon_company_host_enrollment(hosting);
            hosting.auto_host.reset();
            // Worked out before tab is overwritten. Pressed on Remote, it stores Remote, and
            // take_return_tab goes back there once signed in; pressed on Settings, it stores
            // nothing and the sign-in changes no tab.
            return_tab = (tab == Tab::Remote || tab == Tab::Computers) ? std::optional(tab) : std::nullopt;
            tab = Tab::Account;
          },
          [&](a::EmailSignIn&) { email_sign_in(false); },
          [&](a::GuestSignIn&) { email_sign_in(true); },
          [&](a::SubmitEmailStep&) { submit_email_step(); },
          [&](a::GoogleSignIn&) {
            // The team enrollment ends before the sign-in begins, as in email_sign_in, so the two
            // do not run side by side.
            abandon_team_enrollment();
            begin_sign_in(true, false);
          },
          [&](a::ReopenSignInPage&) { reopen_sign_in_page(); },
          [&](a::SignOut&) { sign_out(); },
          [&](a::CancelSignIn&) {
            cancel_login();
            status = "Sign in cancelled";
          },
          [&](a::OpenUrl& x) {
            // The address is moved out only after the check has passed, and a refusal by either
            // call ends in the same notice. A browser that fails later is reported through
            // browser_open, in pump_browser_open.
            qv::Status r = check_browser_address(x.url);
            if (r)
              r = services.account.open_browser(std::move(x.url), {account_effects::BrowserPage::Other{}},
                                                browser_open.tx);
            if (!r) status = i18n::compose("Could not open the browser: {error}", {{"error", r.error().to_string()}});
          },
          [&](a::RequestPermission& x) {
            if (x.permission == Permission::ScreenRecording) {
              services.diagnostics.screen_capture_permitted();
            } else if (x.permission == Permission::Accessibility) {
              services.diagnostics.accessibility_trusted(true);
            }
            // Runs for each permission, also one neither branch handles. Nothing is taken from the
            // calls above, so this refresh is what updates the state shown.
            services.diagnostics.refresh_diagnostics(security.diagnostics);
          },
          [&](a::OpenAccountBrowser& x) {
            // The facts are taken now and again when an outcome arrives in the pump, so a change
            // of account or directory in between can be noticed.
            services.account.start_account_browser(account.browser, account_browser_facts(), x.destination,
                                                   std::move(x.workspace));
          },
          [&](a::ShowSecurity&) {
            tab = Tab::Security;
            // Opening the page this way discards the last read, so old sharing state does not pass
            // for current.
            security.service_sharing_refreshed_at.reset();
            services.host_files.invalidate_service_sharing(security);
          },
          [&](a::Launch& x) {
            services.directory.launch(directory, team, status, std::move(x.name), std::move(x.dial));
          },
          [&](a::Probe& x) {
            // The outcome comes back only through status, and probing is derived from its
            // catalogue key. The key compared below must match the probe's message to the letter,
            // ellipsis included; changing one alone would leave probing false during a running
            // probe.
            services.directory.probe(directory, status, std::move(x.address), updates.tx);
            // The probe says "Connecting to …" only once its job started; a refused
            // address is told at once and nothing runs.
            directory.probing = i18n::key_of(status) == "Connecting to {address}…";
            // A refused address stays on the notice line until the user acts, as a failed probe does.
            if (!directory.probing) directory::show_failure(directory, status);
            // Copied last, so the notice holds the status line as it stands after show_failure.
            directory.probe_notice = status;
          },
          [&](a::ApproveCertificate&) {
            // Nothing waits for approval, for instance on a second press, so there is nothing to
            // save.
            if (!directory.unapproved) return;
            // The entry leaves the directory state before approve runs, so it can be used only
            // once. This handler does not put it back when the save is refused.
            Unapproved entry = std::move(*directory.unapproved);
            directory.unapproved.reset();
            // A saved address leaves the shared address field for the next one; a refused
            // save stays on the notice line, over the address typed, until the user acts.
            if (services.directory.approve(directory, status, std::move(entry)))
              direct_connect.address.clear();
            else
              directory::show_failure(directory, status);
            directory.probe_notice = status;
          },
          [&](a::RejectCertificate&) {
            // Unlike a saved approval, a rejection leaves the typed address in its field, ready to
            // be corrected.
            directory.unapproved.reset();
            status = "Certificate not approved; nothing was added";
            directory.probe_notice = status;
          },
          [&](a::RemoveConnection& x) {
            // Three outcomes: an error, true for a connection removed, and false when no entry
            // matched the target.
            auto r = services.connections.remove_connection(x.target);
            // Only a written file is reported as removed; nothing matched leaves the line as it was.
            if (!r) {
              status = i18n::compose("Could not remove {name}: {error}",
                                     {{"name", x.target}, {"error", file_failure::named_in_profile(r.error(), "connections")}});
            } else if (*r) {
              status = i18n::compose("Removed {name}", {{"name", x.target}});
            }
          },
          [&](a::EditConnection& x) {
            // Looked up before the target is moved into the editor; in the other order the lookup
            // would get an emptied name.
            std::string address = services.connections.connection_address(x.target);
            directory.connection_editor = directory::ConnectionEditor{std::move(x.target), std::move(address)};
          },
          [&](a::SaveConnection& x) {
            // The result has two layers: the outer one holds the error, the inner one is empty
            // when nothing was written. The name in the message is the one the store gives back,
            // not x.target.
            auto r = services.connections.save_connection_address(x.target, x.address);
            // Only a written file is reported as saved; a refused save opens the editor again
            // over what was typed, saying there why and which file.
            if (!r) {
              // Both strings were passed above without being moved, so the editor still gets
              // exactly what was typed.
              directory.connection_editor = directory::ConnectionEditor{std::move(x.target), std::move(x.address),
                                                                        computers::save_refusal(r.error())};
            } else if (*r) {
              status = i18n::compose("Saved {name}", {{"name", **r}});
            }
          },
          [&](a::SaveConsent&) {
            if (auto saved = services.consent.save_consent(first_run, first_run::interface_language_code()); !saved) {
              // The return leaves the tab and the host flag as they were; the reason is kept in
              // first_run.error, not on the status line.
              first_run.error = receipt_failure(saved.error());
              return;
            }
            tab = Tab::Remote;
            // Giving consent is not a request to host, so automatic start is held back here.
            hosting.autostart_stopped = true;
          },
          [&](a::WithdrawMarketing&) {
            // Success also clears an older receipt error, which would otherwise stay on view
            // beside a withdrawal that worked.
            if (auto done = services.consent.withdraw_marketing(first_run, first_run::interface_language_code()))
              first_run.error.reset();
            else
              first_run.error = receipt_failure(done.error());
          },
          [&](a::ChooseLanguage& x) {
            // Without save the language is applied but not written to its file. With save the
            // write comes first, and a refused write leaves the displayed language unchanged.
            if (x.save) {
              if (auto saved = services.settings.save_language(x.language); !saved) {
                // Trying again would meet the same file: the notice names it and why.
                settings.page.notice =
                    i18n::compose("Could not save the display language: {error}",
                                  {{"error", file_failure::named(saved.error(), i18n::language_file())}});
                settings.page.notice_failed = true;
                return;
              }
              settings.page.notice.reset();
            }
            // install_fonts is given no language, so the choice has to be in place before it is
            // called.
            i18n::choose(x.language);
            install_fonts();
          },
          [&](a::RefreshDiagnostics&) { services.diagnostics.refresh_diagnostics(security.diagnostics); },
          [&](a::SaveDiagnosticReport&) { services.diagnostics.save_diagnostic_report(security.diagnostics); },
          [&](a::RefreshAccess&) {
            services.settings.reload_settings_if_clean(settings);
            // Forgets when the running host was last read. The reading itself is left to
            // host_poll::step in the pump, which is told whether the window is shown.
            host_poll.read_at.reset();
            services.host_files.invalidate_service_sharing(security);
          },
          [&](a::ServiceSharing& x) {
            security::apply_sharing_clicks(security, x.clicks, services, clock.steady_now());
          },
          [&](a::SendDisconnect&) { security::send_disconnect(security, services, clock.steady_now()); },
          [&](a::SaveSetting& x) { services.settings.save_setting(settings, x); },
          [&](a::RefreshAudioOutputs&) { services.audio.refresh_audio_outputs(settings.page.audio); },
          [&](a::TestSpeaker&) {
            // Without audio preferences there is nothing to test with, and the press does nothing.
            if (settings.page.audio.preferences)
              services.audio.test_speaker(settings.page.audio, *settings.page.audio.preferences);
          },
          [&](a::SupportPage& x) {
            // Where the Account page cannot give a sign-in, the card says why instead.
            const bool unserved =
                support::connect_unserved(store_facts.viewer_credential, store_facts.directory,
                                          store_facts.directory_setting.unreadable)
                    .has_value();
            // The clicks take effect first. A sign-in request then goes through a nested apply,
            // which passes the same refusal check, abandons the company-host enrollment, remembers
            // the current tab if it is Remote or Computers, and opens Account.
            if (support::apply_clicks(support, x.clicks, account.sign_out_incomplete.has_value(),
                                      team::company_access(team), unserved)
                    .sign_in_requested)
              apply(a::AbandonCompanyHostEnrollment{});
          },
      },
      action);
  // A profile refresh above may have found another account.
  follow_account_context();
}

// The client directory must exist before the purpose counts. On failure purpose and tab stay as
// they were, so the user can choose again. Connect leads to the Account tab; any other purpose
// leads to the Host settings and a registration check.
void App::choose_setup_purpose(SetupPurpose purpose) {
  auto created = services.settings.initialize_fresh_client_directory();
  if (!created) {
    status = i18n::compose("Could not initialize the Quorvel directory: {error}",
                           {{"error", created.error().to_string()}});
    return;
  }
  // True only when the directory was created by this call; the client settings in memory are older
  // than it and are loaded again.
  if (*created) services.settings.reload_client_settings(settings);
  setup_purpose = purpose;
  tab = purpose == SetupPurpose::Connect ? Tab::Account : Tab::Settings;
  if (purpose != SetupPurpose::Connect) {
    settings.section = settings::Section::Host;
    services.host.refresh_company_host_registration(hosting);
  }
}

// What removing company access and signing out share: the account-bound viewers
// stop, no host starts by itself any more, and both enrollments are abandoned.
void App::leave_account_flows(qv_stream::support_runtime::ViewerStopReason viewer_stop_reason) {
  // The caller's reason goes through to the viewers, so removing company access (TeamSignOut) and
  // a full sign-out (ExplicitSignOut) stay distinguishable.
  services.host.stop_support_viewers(support, viewer_stop_reason);
  hosting.auto_host.reset();
  hosting.autostart_stopped = true;
  services.host.abandon_company_host_enrollment(hosting);
  abandon_team_enrollment();
}

// Ends company access while the account stays signed in. Rows, workspaces and selection go even
// when the credential could not be removed; only the sign-in flag, the data state, the notice and
// the session cleanup depend on that outcome.
void App::remove_company_access() {
  leave_account_flows(qv_stream::support_runtime::ViewerStopReason::TeamSignOut);
  qv::Status removed = services.credentials.team_logout();
  clear_team_rows();
  team::on(team, company_refresh::Dropped{}, clock.steady_now(), services.directory);
  // A credential that could not be removed must not be used again unasked: with the flag set,
  // RefreshAll and RefreshAccount do not query the company.
  team.sign_in_required = !removed;
  team.data = removed ? team::Data::None : team::Data::Loading;
  team.workspaces.clear();
  team.default_workspace.reset();
  team.account_teams.clear();
  team.selected_workspace.reset();
  if (removed) {
    team.notice = "Company access removed from this device";
    // Runs only once the credential is gone. The outcome returns through session_cleanup, where
    // step 9 judges it with the sign-in generation current by then. The last argument is false
    // here and true for a full sign-out.
    services.account.cleanup_sessions(directory, hosting, status, session_cleanup.tx, sign_in.generation, false);
  } else {
    team.notice = i18n::compose(
        "Could not remove company registration: {error}",
        {{"error", file_failure::named_in_profile(removed.error(), qv_stream::managed_session::kViewerFileName)}});
  }
}

// False when no email sign-in has a command channel or when the channel refuses the command;
// callers must not treat the step as submitted then.
bool App::send_email_command(account_effects::EmailCommand command) {
  return sign_in.email_login.commands && sign_in.email_login.commands->send(std::move(command));
}

// Serves both the email and the guest button. A valid address is sent at once. With an empty or
// invalid one, a sign-in that has only just begun waits for the address, while one already running
// is not set back to that step.
void App::email_sign_in(bool guest) {
  // Copied before begin_sign_in, which is handed the whole sign-in state and may change the field.
  const std::string text(qv::text::trim(sign_in.email_login.email));
  abandon_team_enrollment();
  if (guest) tab = Tab::Account;
  // Read before begin_sign_in can set pending; afterwards a new sign-in could not be told from one
  // already under way.
  const bool running = sign_in.pending;
  begin_sign_in(false, guest);
  const bool valid = account_view::email_input_valid(text);
  if (valid) send_email_command({account_effects::EmailCommand::Address{text}});
  else if (!running && sign_in.pending) {
    sign_in.email_login.await_address(guest);
    // The step waits for the user, not for anything being prepared.
    status.clear();
  }
}

void App::submit_email_step() {
  using Cmd = account_effects::EmailCommand;
  std::optional<Cmd> command;
  // The step's kind decides what is sent: 0 nothing, 1 the trimmed address, 2 the trimmed code, 3
  // the completion with the user's choice.
  switch (sign_in.email_login.step.kind()) {
    case 0: break;
    case 1: command = Cmd{Cmd::Address{std::string(qv::text::trim(sign_in.email_login.email))}}; break;
    case 2: command = Cmd{Cmd::Code{std::string(qv::text::trim(sign_in.email_login.code))}}; break;
    case 3: command = Cmd{Cmd::Complete{sign_in.email_login.choice}}; break;
    // Any further kind completes with false, whatever choice still holds from an earlier step.
    default: command = Cmd{Cmd::Complete{false}}; break;
  }
  // Only a command the channel accepted marks the step as submitted and clears the old notice;
  // otherwise the form stays open for another try.
  if (command && send_email_command(std::move(*command))) {
    sign_in.email_login.submitted = true;
    sign_in.notice.reset();
  }
}

void App::reopen_sign_in_page() {
  if (!sign_in.page) return;
  // The page address came from a server: only an https page reaches the browser command.
  qv::Status r = check_browser_address(sign_in.page->address);
  // The page carries its kind and the sign-in generation, so that sign_in::page_opened can match
  // the outcome to the sign-in that asked for it.
  if (r)
    r = services.account.open_browser(sign_in.page->address,
                                      {account_effects::BrowserPage::SignInPage{sign_in.google, sign_in.generation}},
                                      browser_open.tx);
  // Success means only that the opening has started, hence "Opening"; a later failure arrives
  // through browser_open.
  if (r) {
    status = sign_in.google ? "Opening Google sign-in in your browser…" : "Opening the sign-in page in your browser…";
  } else {
    status = sign_in.google ? "Could not start Google sign-in. Try opening it again."
                            : "Could not start the sign-in page. Try opening it again.";
  }
}

// The order matters: queued actions and running flows end first, then the credentials go, then the
// state of each domain is cleared, and the notices are written last. State is cleared even when a
// credential could not be removed.
void App::sign_out() {
  // What the last frames queued for this account would otherwise run signed out.
  std::erase_if(waiting_actions, acts_for_account);
  leave_account_flows(qv_stream::support_runtime::ViewerStopReason::ExplicitSignOut);
  // Results of jobs started for the old account still carry the previous number and are dropped
  // when the pump applies them. The busy and pending flags are cleared by hand, since no such
  // result will do it.
  ++hosting.personal_host_generation;
  hosting.personal_host_busy = false;
  hosting.personal_registration_pending = false;
  hosting.personal_host_registered = false;
  hosting.personal_host_message.reset();
  hosting.personal_host_child.reset();  // stops the Personal Host it owns
  // Empty when everything was removed. A value makes apply refuse certain actions from now on, and
  // it is the text shown for them.
  account.sign_out_incomplete =
      account_effects::sign_out_removal_notice(services.credentials.forget_local_credentials());
  cancel_login();
  directory.sync.stop();
  // A host list or probe result still on its way no longer matches, so probing is ended here
  // rather than by its result.
  ++directory.hosts_generation;
  directory.probing = false;
  directory.probe_notice.clear();
  account.context.reset();
  account.profile_refreshing = false;
  account.profile_refresh_waiting = false;
  account.profile.reset();
  account.verified_email.reset();
  account.profile_retry_at.reset();
  // Outdates a profile reply still under way. The hosting state takes over the new number, so the
  // account check at the end of apply does not mistake this bump for another account change.
  ++account.profile_generation;
  hosting.account_generation = account.profile_generation;  // the hosting state was reset above
  directory.hosts.clear();
  directory.hosts_refreshed_at.reset();
  directory.list_refresh_waiting = false;
  // A certificate waiting for approval, a pending probe and the typed address belong to the old
  // account's session; left in place, they could be approved or dialled under the next one.
  directory.unapproved.reset();
  directory.pending_probe.reset();
  direct_connect.address.clear();
  clear_team_rows();
  team::on(team, company_refresh::Dropped{}, clock.steady_now(), services.directory);
  team.workspaces.clear();
  team.selected_workspace.reset();
  team.account_teams.clear();
  team.data = team::Data::Loading;
  // Set after the Dropped event, so the ordinary refreshes leave the company alone until a new
  // sign-in or an explicit RefreshWorkspaces.
  team.sign_in_required = true;
  team.default_workspace.reset();
  team.select_first_workspace = false;
  team.login_found_nothing = false;
  team.login_fallback_tried = false;
  services.account.cleanup_sessions(directory, hosting, status, session_cleanup.tx, sign_in.generation, true);
  // Written after cleanup_sessions, which is handed the status line and could change it.
  status = account.sign_out_incomplete ? *account.sign_out_incomplete : std::string(kSignedOut);
  // The same optional goes to three notices: a value explains the incomplete sign-out on each, and
  // an empty one clears whatever they showed before.
  team.notice = account.sign_out_incomplete;
  sign_in.notice = account.sign_out_incomplete;
  account.profile_notice = account.sign_out_incomplete;
}

}  // namespace qv_launcher

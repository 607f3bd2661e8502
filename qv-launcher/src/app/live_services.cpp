/*
 * Carries out the launcher's effects: longer work is handed to the jobs functions together with
 * env_, while stores, settings and permissions are called directly. Results come back through the
 * state passed by reference, a return value or a Sender. Repeated reads go through caches. Those
 * that depend on the credential store are keyed by lock_reads_generation and not kept while the
 * store is busy; the directory setting and saved connections follow profile_ alone. The directory
 * sync's cache is also dropped when the account, workspace or team permission it was read for
 * changes.
 */
#include "app/live_services.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "app/startup_steps.hpp"
#include "domain/account_context.hpp"
#include "domain/computers.hpp"
#include "core/language_pref.hpp"
#include "domain/directory.hpp"
#include "domain/first_run.hpp"
#include "domain/settings.hpp"
#include "domain/support_session.hpp"
#include "jobs/account_browser.hpp"
#include "jobs/browser_open.hpp"
#include "jobs/company_host.hpp"
#include "jobs/company_host_enrollment.hpp"
#include "jobs/host_registration.hpp"
#include "jobs/personal_host.hpp"
#include "jobs/profile.hpp"
#include "jobs/service_readback.hpp"
#include "jobs/session_cleanup.hpp"
#include "jobs/sign_in.hpp"
#include "jobs/team_enrollment.hpp"
#include "jobs/team_refresh.hpp"
#include "jobs/viewer_launch.hpp"
#include "qv_platform/permissions.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/host_actions.hpp"
#include "qv_stream/host_approval.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/team_directory.hpp"

namespace qv_launcher {

namespace {

// A read the credential store could not make because another process holds it: asked
// again on the next pass, changed files or not.
template <class T>
bool not_busy(const qv::Result<T>& read) {
  // Any other error passes as a finished read, just like a success; only the busy case asks for
  // another try.
  return read || !qv_stream::account::credential_store_busy(read.error());
}

}  // namespace

// The profile watcher gets a function rather than a path, so the folder can be looked up again
// whenever it asks. The audio factory may be empty, and the audio methods test for that before
// using it.
LiveServices::LiveServices(jobs::JobEnv env, jobs::audio::BackendFactory audio)
    : env_(std::move(env)), audio_backend_(std::move(audio)), profile_([] { return qv_stream::configdir::dir(); }) {}

// ---- account jobs ----

std::uint64_t LiveServices::lock_reads_generation() {
  // Gives the cached credential reads a number that moves when the profile changes or when its
  // folder turns writable or read-only. A permission change alone might leave profile_'s own
  // generation where it was, and a read that failed for lack of access would then be kept. If the
  // folder is writable at first, then read-only, then writable again, the turns go 0, 1, 2 and are
  // added to the generation.
  const auto folder = qv_stream::configdir::dir();
  // AT_EACCESS tests with the effective user and group, the ones that file opens use. An unknown
  // folder counts as not writable.
  const bool writable = folder && ::faccessat(AT_FDCWD, folder->c_str(), W_OK, AT_EACCESS) == 0;
  // profile_writable_ starts out empty, and an empty optional differs from both true and false, so
  // the first look enters here and records its answer.
  if (writable != profile_writable_) {
    if (profile_writable_.has_value()) ++writability_turns_;  // the first look is no turn
    profile_writable_ = writable;
  }
  return profile_.generation() + writability_turns_;
}

void LiveServices::refresh_profile(account::State& account) { jobs::profile::refresh(env_, account); }
bool LiveServices::sync_profile_context(account::State& account) {
  // The credentials are read again only when the generation moves or the last try found the store
  // busy. The result is a reference into the cache, used at once by sync_context.
  const auto& read = account_credentials_.get(
      lock_reads_generation(),
      [] { return account_effects::strict_account_credentials(account_effects::signal_config()); },
      not_busy<std::optional<account_effects::AccountCredentials>>);
  return jobs::profile::sync_context(account, read);
}
bool LiveServices::account_browser_context_is_current(const account_browser_effects::Facts& facts,
                                                      const account_browser_effects::Context& c) {
  return jobs::account_browser::context_is_current(facts, c);
}
void LiveServices::sign_in(sign_in::State& state, bool google, bool guest) {
  jobs::sign_in::start(env_, state, google, guest);
}
void LiveServices::start_team_enrollment(team::State& team, std::string authority, std::string email,
                                         std::string name) {
  jobs::team_enrollment::start(env_, team, std::move(authority), std::move(email), std::move(name),
                               configured_directory());
}
void LiveServices::cancel_team_enrollment(team::State& team) { jobs::team_enrollment::cancel(team); }
void LiveServices::start_account_browser(account_browser_effects::State& browser,
                                         const account_browser_effects::Facts& facts,
                                         qv_stream::account_browser::Destination destination,
                                         std::optional<std::string> workspace) {
  jobs::account_browser::start(env_, browser, facts, destination, std::move(workspace));
}
qv::Status LiveServices::open_browser(std::string url, account_effects::BrowserPage page,
                                      Sender<account_effects::BrowserOpenUpdate> tx) {
  return jobs::browser_open::start(env_, std::move(url), std::move(page), std::move(tx));
}
void LiveServices::cleanup_sessions(directory::State& directory, const hosting::State& hosting, std::string& status,
                                    Sender<account_effects::SessionCleanup> tx, std::uint64_t login_generation,
                                    bool may_stop_personal_host) {
  // Stays empty unless the caller allows the Personal Host to be stopped; the cleanup then gets
  // only the viewers to deal with. When allowed, personal_host_to_stop picks the process from the
  // hosting state, and may still pick none.
  std::optional<std::int32_t> host;
  if (may_stop_personal_host) host = jobs::session_cleanup::personal_host_to_stop(hosting);
  jobs::session_cleanup::start(env_, directory.viewers, host, login_generation, std::move(tx), status);
}

// ---- host jobs ----

void LiveServices::refresh_company_host_registration(hosting::State& hosting) {
  jobs::host_registration::check(env_, hosting);
}
void LiveServices::reset_company_host_registration(hosting::State& hosting) {
  jobs::host_registration::reset(env_, hosting);
}
void LiveServices::start_company_host_enrollment(hosting::State& hosting,
                                                 actions::StartCompanyHostEnrollment request) {
  jobs::company_host_enrollment::start(env_, hosting, std::move(request), configured_directory());
}
void LiveServices::cancel_company_host_enrollment(hosting::State& hosting) {
  jobs::company_host_enrollment::cancel(hosting);
}
void LiveServices::abandon_company_host_enrollment(hosting::State& hosting) {
  jobs::company_host_enrollment::abandon(hosting);
}
void LiveServices::start_managed_host(hosting::State& hosting) { jobs::company_host::start(env_, hosting); }
void LiveServices::stop_managed_host(hosting::State& hosting) { jobs::company_host::stop(env_, hosting); }
void LiveServices::register_personal_host(hosting::State& hosting,
                                          const std::optional<startup::AccountContext>& account) {
  jobs::personal_host::register_host(env_, hosting, jobs::personal_host::signed_in(account));
}
void LiveServices::start_personal_host(hosting::State& hosting, const std::optional<startup::AccountContext>& account) {
  jobs::personal_host::start(env_, hosting, jobs::personal_host::signed_in(account));
}
void LiveServices::stop_personal_host(hosting::State& hosting) { jobs::personal_host::stop(env_, hosting); }
qv::Status LiveServices::commit_personal_registration(qv_stream::personal_host::Registration registration) {
  // Copied before the call because the registration is moved in the same argument list, and C++
  // does not fix the order in which arguments are evaluated. Reading the binding there could find
  // it already moved from.
  const qv_stream::personal_host::ViewerBinding binding = registration.binding;
  return qv_stream::personal_host::commit_registration(std::move(registration), binding);
}
void LiveServices::stop_support_viewers(support::State& support, qv_stream::support_runtime::ViewerStopReason reason) {
  support.stop_viewers_for(reason);
}
qv::Result<bool> LiveServices::start_service_readback(std::uint64_t generation, std::optional<security::ServiceDisconnect> op,
                                          Sender<security::Readback> tx) {
  return jobs::service_readback::start(env_, generation, std::move(op), std::move(tx));
}

// ---- directory jobs ----

void LiveServices::reconcile_directory_sync(directory::State& directory, team::State& team,
                                            const account::State& account) {
  static constexpr JobKind kWorker{"live directory sync", JobPolicy::Many};
  // The team side is read only while no sign-out is left incomplete, no team sign-in is required
  // and no enrollment is under way. One failing condition is enough to turn it off.
  const bool team_allowed = !account.sign_out_incomplete && !team.sign_in_required && team.enrollment.phase == enrollment::kTeamIdle;
  WantedFor wanted_for{team.selected_workspace, directory::sync_account(account), team_allowed};
  // The generation says nothing about which workspace or account is selected. Going from workspace
  // A to B with no file changed would otherwise return the reads made for A, so the cache is
  // emptied whenever this key differs.
  if (wanted_for != wanted_for_) {
    wanted_.forget();
    wanted_for_ = std::move(wanted_for);
  }
  const directory_sync::Reads& reads = wanted_.get(
      lock_reads_generation(),
      [&] { return directory_sync::read_wanted(wanted_for_->workspace, wanted_for_->account, team_allowed); },
      [](const directory_sync::Reads& r) { return !r.personal.busy && !r.team.busy; });
  // reconcile gets a clone, so the cached reads stay whole for the next pass. It starts its
  // workers through the function given here, which keeps the job runner out of the directory code.
  directory::reconcile(directory, team, account, directory_sync::clone(reads),
                       [this](std::move_only_function<void(std::stop_token)> body) {
                         auto made = env_.runner->start(kWorker, std::move(body));
                         if (!made) jobs::report_not_started(kWorker, made.error());
                         // True only when the runner gave no error and also said that the job
                         // started. A plain false is passed on quietly, while an error has been
                         // reported above.
                         return made && *made;
                       },
                       env_.clock->steady_now(), *this);
}
void LiveServices::refresh(directory::State& directory, std::string& status) {
  jobs::viewer_launch::refresh(env_, directory, status);
}
void LiveServices::refresh_team_workspaces(team::State& team) { jobs::team_refresh::workspaces(env_, team); }
void LiveServices::refresh_team_hosts(team::State& team, std::string workspace) {
  jobs::team_refresh::hosts(env_, team, std::move(workspace));
}
void LiveServices::launch(directory::State& directory, team::State& team, std::string& status, std::string name,
                          std::optional<Dial> dial) {
  jobs::viewer_launch::launch(env_, directory, team, *this, status, std::move(name), std::move(dial));
}
void LiveServices::probe(directory::State& directory, std::string& status, std::string address,
                         Sender<LauncherUpdate> tx) {
  // The current hosts_generation goes in with the probe, and the generation handed to the callback
  // is copied into the update, so the receiver can tell which host list the answer belongs to.
  jobs::viewer_launch::probe(env_, directory.hosts_generation, status, address,
                             [tx = std::move(tx)](std::uint64_t generation, jobs::viewer_launch::ProbeOutcome outcome) {
                               LauncherUpdate update;
                               update.generation = generation;
                               // An Unapproved entry means that the probe found something to
                               // approve; otherwise the outcome must hold the failure text, since
                               // std::get throws on any other alternative. A new alternative in
                               // ProbeOutcome needs its own branch here.
                               if (auto* entry = std::get_if<Unapproved>(&outcome))
                                 update.v = LauncherUpdate::Probed{std::move(*entry)};
                               else
                                 update.v = LauncherUpdate::ProbeFailed{std::get<std::string>(std::move(outcome))};
                               tx.send(std::move(update));  // a closed channel drops it
                             });
}
bool LiveServices::approve(directory::State&, std::string& status, Unapproved entry) {
  return jobs::viewer_launch::approve(status, entry);
}
ReapedViewers LiveServices::reap_viewer_children(std::vector<ViewerChild>& viewers) {
  return jobs::viewer_launch::reap_viewer_children(viewers);
}

// ---- audio jobs ----

void LiveServices::refresh_audio_outputs(audio_view::State& audio) {
  // Without a backend factory nothing is started and the audio state stays as it was; test_speaker
  // follows the same rule.
  if (audio_backend_) jobs::audio::refresh(audio, *env_.runner, audio_backend_);
}
void LiveServices::test_speaker(audio_view::State& audio, qv_stream::audio_out::OutputPreferences prefs) {
  if (audio_backend_) jobs::audio::test(audio, *env_.runner, audio_backend_, std::move(prefs));
}

// ---- stores and probes ----

std::optional<std::string> LiveServices::configured_directory() {
  // Cached against profile_ alone, as no credential is read. The last function accepts every
  // result, so a configuration that could not be read is kept as "no directory" in the same way as
  // a good value.
  return directory_.get(
      profile_,
      [] {
        auto setting = account_effects::signal_config();
        return setting ? std::optional(std::move(setting->directory)) : std::nullopt;
      },
      [](const auto&) { return true; });
}
directory_sync::SettingRead LiveServices::directory_setting() {
  return directory_setting_.get(profile_, [] { return directory_sync::read_directory_setting(); },
                                [](const auto&) { return true; });
}
// Asks the store on each call, unlike viewer_credential_facts, which is cached and can also report
// a busy store or an error.
bool LiveServices::viewer_credential_present() { return qv_stream::account::token().has_value(); }
credential_facts::Facts LiveServices::viewer_credential_facts() {
  return credential_facts_.get(
      lock_reads_generation(),
      [] {
        auto read = qv_stream::account::strict_token_for(qv_signal::login::CredentialKind::Viewer);
        // Only whether a token exists goes into the facts, never the token itself. A read error is
        // passed on as an error, so it is not mistaken for an absent token, and an unknown profile
        // folder becomes an empty path.
        return credential_facts::from_read(
            read ? qv::Result<bool>(read->has_value()) : std::unexpected(read.error()),
            qv_stream::configdir::dir().value_or(std::filesystem::path()));
      },
      [](const credential_facts::Facts& f) { return f.found != credential_facts::Found::Busy; });
}
account_effects::ForgetOutcome LiveServices::forget_local_credentials() {
  return jobs::session_cleanup::forget_local_credentials();
}
qv::Status LiveServices::team_logout() {
  auto removed = qv_stream::team_directory::TeamDirectory::logout();
  // Only the error is passed on; the value of a successful logout is dropped, because qv::Status
  // carries none.
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

qv::Result<bool> LiveServices::company_credential_saved() {
  auto loaded = qv_stream::team_directory::TeamDirectory::load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // A load that succeeds but finds nothing is false, not an error, so callers can tell "no
  // credential" from "could not look".
  return loaded->has_value();
}

qv::Status LiveServices::save_viewer_credential(const qv::Secret& credential) {
  auto saved = qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, credential.view());
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

qv::Status LiveServices::save_company_credential(qv_stream::account_team_login::TeamEmailCredential credential) {
  return qv_stream::account_team_login::TeamEmailCredential::save(std::move(credential));
}

qv::Result<bool> LiveServices::remove_connection(std::string_view target) {
  return qv_stream::connections::remove(target);
}

qv::Result<std::vector<qv_stream::connections::Connection>> LiveServices::saved_connections() {
  // Errors are cached like lists, until profile_ changes. The caller gets its own copy and cannot
  // alter the cached one.
  return connections_.get(profile_, [] { return qv_stream::connections::try_load(); },
                          [](const auto&) { return true; });
}

// Prefers the entry's own address, then the one last seen, then an empty string. An unknown target
// also gives an empty string, so the result cannot tell a missing entry from one without an
// address.
std::string LiveServices::connection_address(std::string_view target) {
  const auto entry = qv_stream::connections::find(target);
  if (!entry) return {};
  return entry->address.value_or(entry->seen_address.value_or(""));
}

// Three results are possible: an error when the list could not be read or written, nullopt when
// the target is no longer in it, and the entry's name once the new address is written. Nothing is
// written in the first two cases unless the write itself failed.
qv::Result<std::optional<std::string>> LiveServices::save_connection_address(std::string_view target,
                                                                             std::string_view address) {
  // Edited in place and the list written whole: the address may be what the entry is
  // looked up by, so an upsert under the new address would add a second entry.
  // A refusal names the file, which the failure may not (a temporary file beside it).
  const auto refused = [](qv::Error err) {
    return std::unexpected(computers::naming_connections_file(std::move(err)));
  };
  // Read afresh instead of through saved_connections, because the whole list is written back: an
  // older cached copy would undo changes made to other entries since.
  auto entries = qv_stream::connections::try_load();
  if (!entries) return refused(std::move(entries.error()));
  auto entry = std::ranges::find_if(*entries, [&](const qv_stream::connections::Connection& c) {
    return c.target() == target;
  });
  if (entry == entries->end()) return std::nullopt;  // removed meanwhile: not recreated
  // Outer blanks are trimmed and inner ones kept. For "  host-a \n" the first kept index is 2 and
  // the last is 7, so 7 - 2 + 1 = 6 characters remain. Text that is empty or all blanks clears the
  // address instead of storing an empty one.
  const auto first = address.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    entry->address.reset();
  else
    entry->address = std::string(address.substr(first, address.find_last_not_of(" \t\r\n") - first + 1));
  if (auto written = qv_stream::connections::write_all(*entries); !written)
    return refused(std::move(written.error()));
  return entry->name;
}

qv::Result<bool> LiveServices::compare_and_forget_viewer_token(const qv::Secret& credential) {
  return qv_stream::account::compare_and_forget_token_for(qv_stream::account::CredentialKind::Viewer, credential.view());
}

qv::Status LiveServices::save_verified_display_email(const std::string& directory, const qv::Secret& credential,
                                                     const std::string& email) {
  return qv_stream::account::save_verified_display_email(directory, credential.view(), email);
}

qv::Result<bool> LiveServices::initialize_fresh_client_directory() {
  return qv_launcher::initialize_fresh_client_directory(qv_stream::settings::client_path());
}

void LiveServices::reload_settings_if_clean(settings::State& settings) {
  settings.page.reload_if_clean();
  // settings.client is a second copy of the page's client settings, so each method here that
  // reloads or saves the page must copy it again, or the rest of the app would keep reading the
  // old values.
  settings.client = settings.page.client;
}
void LiveServices::reload_client_settings(settings::State& settings) {
  settings.page.reload_target(settings_view::SettingsTarget::Client);
  settings.client = settings.page.client;
}

settings_view::WriteResult LiveServices::save_setting(settings::State& settings, const actions::SaveSetting& request) {
  const settings_view::WriteResult written = settings.page.save(request);
  // Copied whether or not the write succeeded, so the two copies agree even after a refused save.
  settings.client = settings.page.client;
  return written;
}
qv::Status LiveServices::save_language(i18n::Language language) { return i18n::save_language(language); }

namespace {
std::optional<std::filesystem::path> receipt_file() {
  // Turns a failed lookup into an empty optional, which is the form that the consent state's start
  // and withdraw take; the reason for the failure is dropped here.
  auto path = first_run::receipt_path();
  return path ? std::optional(*path) : std::nullopt;
}
}  // namespace

qv::Status LiveServices::save_consent(first_run::State& state, std::string_view language) {
  return state.start(receipt_file(), language, *env_.clock);
}
qv::Status LiveServices::withdraw_marketing(first_run::State& state, std::string_view language) {
  return state.withdraw(receipt_file(), language, *env_.clock);
}

qv::Status LiveServices::request_kick_all() { return qv_stream::host_actions::request_kick_all(*env_.clock); }

// Decides on the requests in the snapshot given, and on success returns how many that snapshot
// held: three pending entries give 3. The number is not a count reported by the host.
qv::Result<std::size_t> LiveServices::decide_all(const ApprovalSnapshot& snapshot, bool accept) {
  auto decided = qv_stream::host_approval::decide_all(snapshot, accept);
  if (!decided) return std::unexpected(std::move(decided.error()));
  return snapshot.pending.size();
}

qv::Status LiveServices::decide_selected(const ApprovalSnapshot& snapshot, std::vector<std::string> ids, bool accept) {
  return qv_stream::host_approval::decide_selected(snapshot, ids, accept);
}
qv::Result<ApprovalSnapshot> LiveServices::read_pending_approvals() { return qv_stream::host_approval::read_pending(); }
std::optional<qv_stream::host_actions::Snapshot> LiveServices::read_host_status() {
  return qv_stream::host_actions::read_latest();
}
qv::Result<std::optional<qv_stream::host_actions::ActionResult>> LiveServices::read_disconnect_result(
    const qv_stream::host_actions::SubmittedAction& action) {
  return qv_stream::host_actions::read_result(action);
}
void LiveServices::invalidate_service_sharing(security::State& security) { security.sharing.invalidate(); }
qv::Result<qv_stream::host_actions::SubmittedAction> LiveServices::request_disconnect(
    const qv_stream::host_actions::Snapshot& shown, const std::optional<std::string>& target) {
  // With a target one connection is asked to end, without one all of them. Both requests carry the
  // snapshot that the user was shown, unlike request_kick_all above, which passes only the clock.
  // The action returned is what read_disconnect_result later needs to find the outcome.
  if (target) return qv_stream::host_actions::request_kick_one(shown, *target, *env_.clock);
  return qv_stream::host_actions::request_kick_all_checked(shown, *env_.clock);
}
qv_stream::mac_session_service::LocalSharingStatus LiveServices::local_sharing_status() {
  return qv_stream::mac_session_service::local_sharing_status();
}
qv::Status LiveServices::change_local_sharing(const qv_stream::mac_session_service::LocalSharingStatus& shown,
                                              bool resume) {
  // The status that the user was shown goes along with either change, so callers should pass that
  // one rather than a newly read status.
  return resume ? qv_stream::mac_session_service::resume_local_sharing(shown)
                : qv_stream::mac_session_service::pause_local_sharing(shown);
}

bool LiveServices::screen_capture_permitted() { return qv_platform::permissions::screen_capture_permitted(); }
bool LiveServices::accessibility_trusted(bool prompt) {
  return qv_platform::permissions::accessibility_trusted(prompt);
}
void LiveServices::refresh_diagnostics(diagnostics_view::State& diagnostics) {
  diagnostics_view::refresh(diagnostics, *env_.clock);
}
// Like refresh_diagnostics, this returns nothing: the page can learn the outcome only from the
// diagnostics state passed in.
void LiveServices::save_diagnostic_report(diagnostics_view::State& diagnostics) {
  diagnostics_view::save_export(diagnostics, *env_.clock);
}

}  // namespace qv_launcher

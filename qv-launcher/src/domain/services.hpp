// What the shell asks of the subsystems behind it, one interface per concern: the
// account's jobs (sign-in, profile, Team enrollment, browser hand-offs), the host jobs
// (company and Personal Host, registration and enrollment, support viewers), the
// directory jobs (live sync, host lists, the Team directory, viewers), and the stores
// the audio jobs, and the stores the shell reads or writes on the spot (credentials, settings, connections, the review
// receipt, the running host's files, the permission probes and diagnostics). The program runs LiveServices, a
// router over the job modules in jobs/ and the stores of qv-stream; tests give each
// interface a fake that logs every call.
// Each call gets the state of the domain it starts work for, never App. Called on the
// main thread only; a job started here gets copies and a sender, and its result comes
// back through one of App's channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.hpp"
#include "core/channel.hpp"
#include "core/i18n.hpp"
#include "core/library_types.hpp"
#include "domain/account_messages.hpp"
#include "domain/credential_facts.hpp"
#include "domain/directory_messages.hpp"
#include "domain/directory_sync.hpp"
#include "domain/hosting_messages.hpp"
#include "domain/audio_state.hpp"
#include "domain/security.hpp"
#include "qv_stream/connections.hpp"
#include "domain/settings_state.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/host_actions.hpp"
#include "qv_stream/local_sharing.hpp"
#include "qv_stream/support_lifecycle.hpp"

namespace qv_launcher {

namespace account {
struct State;
}
namespace sign_in {
struct State;
}
namespace team {
struct State;
}
namespace directory {
struct State;
}
namespace hosting {
struct State;
}
namespace support {
class State;
}
namespace security {
struct State;
}
namespace settings {
struct State;
}
namespace first_run {
struct State;
}

class AccountJobs {
 public:
  virtual ~AccountJobs() = default;
  virtual void refresh_profile(account::State& account) = 0;
  // Recomputes the account context; true when it changed.
  virtual bool sync_profile_context(account::State& account) = 0;
  virtual bool account_browser_context_is_current(const account_browser_effects::Facts& facts,
                                                  const account_browser_effects::Context& c) = 0;
  virtual void sign_in(qv_launcher::sign_in::State& sign_in, bool google, bool company) = 0;
  virtual void start_team_enrollment(team::State& team, std::string authority, std::string email, std::string name) = 0;
  virtual void cancel_team_enrollment(team::State& team) = 0;
  virtual void start_account_browser(account_browser_effects::State& browser,
                                     const account_browser_effects::Facts& facts,
                                     qv_stream::account_browser::Destination destination,
                                     std::optional<std::string> workspace) = 0;
  // Starts the browser on `url`; the outcome arrives as a BrowserOpenUpdate. An error only
  // when the command could not be started.
  virtual qv::Status open_browser(std::string url, account_effects::BrowserPage page,
                                  Sender<account_effects::BrowserOpenUpdate> tx) = 0;
  // Takes the launched viewers and stops them (and the account's Personal Host when
  // `may_stop_personal_host`) off the UI thread; the outcome carries `login_generation`.
  virtual void cleanup_sessions(directory::State& directory, const hosting::State& hosting, std::string& status,
                                Sender<account_effects::SessionCleanup> tx, std::uint64_t login_generation,
                                bool may_stop_personal_host) = 0;
};

class HostJobs {
 public:
  virtual ~HostJobs() = default;
  virtual void refresh_company_host_registration(hosting::State& hosting) = 0;
  virtual void reset_company_host_registration(hosting::State& hosting) = 0;
  virtual void start_company_host_enrollment(hosting::State& hosting, actions::StartCompanyHostEnrollment request) = 0;
  virtual void cancel_company_host_enrollment(hosting::State& hosting) = 0;
  // Cancels the running company-host enrollment and invalidates its state.
  virtual void abandon_company_host_enrollment(hosting::State& hosting) = 0;
  virtual void start_managed_host(hosting::State& hosting) = 0;
  virtual void stop_managed_host(hosting::State& hosting) = 0;
  // The Personal Host jobs for the signed-in account (`account`: its context now).
  virtual void register_personal_host(hosting::State& hosting,
                                      const std::optional<startup::AccountContext>& account) = 0;
  virtual void start_personal_host(hosting::State& hosting, const std::optional<startup::AccountContext>& account) = 0;
  virtual void stop_personal_host(hosting::State& hosting) = 0;
  // Saves a registration's Host credential while the account is still the one it was made for.
  virtual qv::Status commit_personal_registration(qv_stream::personal_host::Registration registration) = 0;
  // Stops the support page's viewer children; the reason goes into their lifecycle records.
  virtual void stop_support_viewers(support::State& support, qv_stream::support_runtime::ViewerStopReason reason) = 0;
  // The Security page's "service-access-readback" worker: a status read of the installed
  // session service without `op`, else the disconnect of one participant. False while an
  // earlier worker still runs; the system's reason when no thread can be made.
  virtual qv::Result<bool> start_service_readback(std::uint64_t generation,
                                                  std::optional<security::ServiceDisconnect> op,
                                                  Sender<security::Readback> tx) = 0;
};

class DirectoryJobs {
 public:
  virtual ~DirectoryJobs() = default;
  virtual void reconcile_directory_sync(directory::State& directory, team::State& team,
                                        const account::State& account) = 0;
  // The personal directory host list; refusals and notices go to `status`.
  virtual void refresh(directory::State& directory, std::string& status) = 0;
  // The company's lists, for the request its check just made (team::on).
  virtual void refresh_team_workspaces(team::State& team) = 0;
  virtual void refresh_team_hosts(team::State& team, std::string workspace) = 0;
  virtual void launch(directory::State& directory, team::State& team, std::string& status, std::string name,
                      std::optional<Dial> dial) = 0;
  // Its outcome arrives on `tx` as a probe form of the launcher update.
  virtual void probe(directory::State& directory, std::string& status, std::string address,
                     Sender<LauncherUpdate> tx) = 0;
  // True when the address was saved.
  virtual bool approve(directory::State& directory, std::string& status, Unapproved entry) = 0;
  // Polls every viewer child without blocking and removes the finished ones.
  virtual ReapedViewers reap_viewer_children(std::vector<ViewerChild>& viewers) = 0;
};

// The Settings page's audio jobs: the output list and the speaker test.
class AudioJobs {
 public:
  virtual ~AudioJobs() = default;
  virtual void refresh_audio_outputs(audio_view::State& audio) = 0;
  // Plays the test tone with the saved preferences `prefs`.
  virtual void test_speaker(audio_view::State& audio, qv_stream::audio_out::OutputPreferences prefs) = 0;
};

// The saved Viewer and company credentials.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // A Viewer credential is saved (the credential itself is dropped).
  virtual bool viewer_credential_present() = 0;
  // As viewer_credential_present, telling a store held by another process and a refused
  // credential apart from none saved.
  virtual credential_facts::Facts viewer_credential_facts() {
    return {viewer_credential_present() ? credential_facts::Found::Present : credential_facts::Found::Absent, {}, {}};
  }
  virtual account_effects::ForgetOutcome forget_local_credentials() = 0;
  // Removes the saved company viewer credential.
  virtual qv::Status team_logout() = 0;
  // A company viewer credential is saved; the reader's refusal as an error.
  virtual qv::Result<bool> company_credential_saved() = 0;
  virtual qv::Status save_viewer_credential(const qv::Secret& credential) = 0;
  virtual qv::Status save_company_credential(qv_stream::account_team_login::TeamEmailCredential credential) = 0;
  // True when the saved Viewer credential equalled `credential` and was removed.
  virtual qv::Result<bool> compare_and_forget_viewer_token(const qv::Secret& credential) = 0;
  virtual qv::Status save_verified_display_email(const std::string& directory, const qv::Secret& credential,
                                                 const std::string& email) = 0;
};

// The two settings files the launcher reads and the Settings page edits.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The configured directory address of the client settings, if any.
  virtual std::optional<std::string> configured_directory() = 0;
  // The directory address and pinned fingerprint as the client settings file holds them,
  // whether or not a connection can be made with them, or that the file cannot be read.
  virtual directory_sync::SettingRead directory_setting() = 0;
  // True when the client settings file was created.
  virtual qv::Result<bool> initialize_fresh_client_directory() = 0;
  virtual void reload_settings_if_clean(settings::State& settings) = 0;
  virtual void reload_client_settings(settings::State& settings) = 0;
  // Carries out a Settings row's save (SettingsState::save); the page shows its errors.
  virtual settings_view::WriteResult save_setting(settings::State& settings, const actions::SaveSetting& request) = 0;
  // The interface language chosen on the Settings page, kept for the next start.
  virtual qv::Status save_language(i18n::Language language) = 0;
};

// The first-run review receipt.
class ConsentStore {
 public:
  virtual ~ConsentStore() = default;
  // Saves the consent `state` holds, reviewed in `language` ("ko", "en" or "ja"); `state`
  // then holds the receipt.
  virtual qv::Status save_consent(first_run::State& state, std::string_view language) = 0;
  // Records the withdrawal of the marketing preference in the receipt.
  virtual qv::Status withdraw_marketing(first_run::State& state, std::string_view language) = 0;
};

// The saved connections file.
class ConnectionStore {
 public:
  virtual ~ConnectionStore() = default;
  // True when the connections file was written.
  virtual qv::Result<bool> remove_connection(std::string_view target) = 0;
  // The address the editor starts with: the saved one, else the one last seen, else "".
  virtual std::string connection_address(std::string_view target) = 0;
  // The saved connections as the Computers page lists them, read on every pass, or why
  // the file cannot be used.
  virtual qv::Result<std::vector<qv_stream::connections::Connection>> saved_connections() {
    return qv_stream::connections::try_load();
  }
  // Sets the address of the connection looked up by `target` (blank: none) and writes the
  // file; the connection's name when written, none when it is no longer saved.
  virtual qv::Result<std::optional<std::string>> save_connection_address(std::string_view target,
                                                                         std::string_view address) = 0;
};

// The running host's files: its approvals, status and action channels, and the
// installed session service's admission.
class HostFiles {
 public:
  virtual ~HostFiles() = default;
  virtual qv::Status request_kick_all() = 0;
  // The number of requests answered.
  virtual qv::Result<std::size_t> decide_all(const ApprovalSnapshot& snapshot, bool accept) = 0;
  virtual qv::Status decide_selected(const ApprovalSnapshot& snapshot, std::vector<std::string> ids, bool accept) = 0;
  // The running host's pending approvals, its status, and the receipt of a disconnect.
  virtual qv::Result<ApprovalSnapshot> read_pending_approvals() = 0;
  virtual std::optional<qv_stream::host_actions::Snapshot> read_host_status() = 0;
  virtual qv::Result<std::optional<qv_stream::host_actions::ActionResult>> read_disconnect_result(
      const qv_stream::host_actions::SubmittedAction& action) = 0;
  virtual void invalidate_service_sharing(security::State& security) = 0;
  // Files the disconnect of one viewer (or, without `target`, of every viewer) of the
  // status that was shown, with the host that wrote it.
  virtual qv::Result<qv_stream::host_actions::SubmittedAction> request_disconnect(
      const qv_stream::host_actions::Snapshot& shown, const std::optional<std::string>& target) = 0;
  // The installed session service's admission for this user; its pause and resume.
  virtual qv_stream::mac_session_service::LocalSharingStatus local_sharing_status() = 0;
  virtual qv::Status change_local_sharing(const qv_stream::mac_session_service::LocalSharingStatus& shown,
                                          bool resume) = 0;
};

// The permission probes and the diagnostics page's checks and report.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  virtual bool screen_capture_permitted() = 0;
  virtual bool accessibility_trusted(bool prompt) = 0;
  virtual void refresh_diagnostics(diagnostics_view::State& diagnostics) = 0;
  // Writes the diagnostic report to the export dialog's path as a new file.
  virtual void save_diagnostic_report(diagnostics_view::State& diagnostics) = 0;
};

// All of them, as App reaches them. Each outlives App.
struct Services {
  AccountJobs& account;
  HostJobs& host;
  DirectoryJobs& directory;
  AudioJobs& audio;
  CredentialStore& credentials;
  SettingsStore& settings;
  ConnectionStore& connections;
  ConsentStore& consent;
  HostFiles& host_files;
  Diagnostics& diagnostics;
};

}  // namespace qv_launcher

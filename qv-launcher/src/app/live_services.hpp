// The services the program runs with: a router from the interfaces to the job
// modules of jobs/ and the stores of qv-stream. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/folder_watch.hpp"
#include "domain/account_context.hpp"
#include "domain/credential_facts.hpp"
#include "domain/directory_sync.hpp"
#include "domain/services.hpp"
#include "jobs/audio.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher {

// One object stands behind all ten interfaces, so a job started through one of them and a read
// made through another share the same env_, folder watch and kept reads. The code in view reaches
// it through the bundle that services() builds: App::begin_sign_in, for example, asks the store
// side about saved credentials and then starts the job on the account side. The private part keeps
// reads of the profile, some under the watch's generation and some under stricter keys. It takes
// no lock of its own here, which is why calls have to stay on the main thread.
class LiveServices final : public AccountJobs,
                           public HostJobs,
                           public DirectoryJobs,
                           public AudioJobs,
                           public CredentialStore,
                           public SettingsStore,
                           public ConnectionStore,
                           public ConsentStore,
                           public HostFiles,
                           public Diagnostics {
 public:
  // `audio`: the audio library the Settings page's audio jobs use; none starts no job.
  explicit LiveServices(jobs::JobEnv env, jobs::audio::BackendFactory audio = {});
  // Passes the same object ten times, and each position converts to the interface that Services
  // declares there. A new interface therefore needs a base class above and one more *this here, in
  // the matching position. Calls made through the bundle run on this object, so it has to outlive
  // the bundle's use.
  Services services() { return Services{*this, *this, *this, *this, *this, *this, *this, *this, *this, *this}; }

  // ---- account jobs ----
  void refresh_profile(account::State& account) override;
  bool sync_profile_context(account::State& account) override;
  bool account_browser_context_is_current(const account_browser_effects::Facts& facts,
                                          const account_browser_effects::Context& c) override;
  // App::begin_sign_in has already set sign_in.pending, google, company and directory and cleared
  // the old notice when it calls this. Answers return through App::apply_sign_in_result with a
  // generation; the page and company credential handlers drop one that differs from
  // sign_in.generation, so the number given to a job must be the current one.
  void sign_in(qv_launcher::sign_in::State& sign_in, bool google, bool company) override;
  void start_team_enrollment(team::State& team, std::string authority, std::string email, std::string name) override;
  void cancel_team_enrollment(team::State& team) override;
  void start_account_browser(account_browser_effects::State& browser, const account_browser_effects::Facts& facts,
                             qv_stream::account_browser::Destination destination,
                             std::optional<std::string> workspace) override;
  // The sign-in flow runs check_browser_address on a server's URL first and comes here only when
  // it passes; a new caller with a URL from outside needs the same step. The returned status picks
  // the text the user sees at once, while `tx` carries later updates, tagged by `page` with the
  // sign-in generation.
  qv::Status open_browser(std::string url, account_effects::BrowserPage page,
                          Sender<account_effects::BrowserOpenUpdate> tx) override;
  void cleanup_sessions(directory::State& directory, const hosting::State& hosting, std::string& status,
                        Sender<account_effects::SessionCleanup> tx, std::uint64_t login_generation,
                        bool may_stop_personal_host) override;

  // ---- host jobs ----
  void refresh_company_host_registration(hosting::State& hosting) override;
  void reset_company_host_registration(hosting::State& hosting) override;
  void start_company_host_enrollment(hosting::State& hosting, actions::StartCompanyHostEnrollment request) override;
  void cancel_company_host_enrollment(hosting::State& hosting) override;
  // App::begin_sign_in calls this before it looks at sign_in.pending, so it can arrive repeatedly
  // and when no enrollment is running.
  void abandon_company_host_enrollment(hosting::State& hosting) override;
  void start_managed_host(hosting::State& hosting) override;
  void stop_managed_host(hosting::State& hosting) override;
  void register_personal_host(hosting::State& hosting, const std::optional<startup::AccountContext>& account) override;
  void start_personal_host(hosting::State& hosting, const std::optional<startup::AccountContext>& account) override;
  qv::Status commit_personal_registration(qv_stream::personal_host::Registration registration) override;
  // A Personal Host can also stop without this call: App::account_context_changed drops
  // hosting.personal_host_child, which stops the host, and raises personal_host_generation itself.
  void stop_personal_host(hosting::State& hosting) override;
  void stop_support_viewers(support::State& support, qv_stream::support_runtime::ViewerStopReason reason) override;
  qv::Result<bool> start_service_readback(std::uint64_t generation, std::optional<security::ServiceDisconnect> op,
                                          Sender<security::Readback> tx) override;

  // ---- directory jobs ----
  void reconcile_directory_sync(directory::State& directory, team::State& team,
                                const account::State& account) override;
  void refresh(directory::State& directory, std::string& status) override;
  // Both successful sign-in paths clear team.sign_in_required and set team.select_first_workspace
  // before this call, so the refresh starts from the new account's flags.
  void refresh_team_workspaces(team::State& team) override;
  void refresh_team_hosts(team::State& team, std::string workspace) override;
  void launch(directory::State& directory, team::State& team, std::string& status, std::string name,
              std::optional<Dial> dial) override;
  void probe(directory::State& directory, std::string& status, std::string address,
             Sender<LauncherUpdate> tx) override;
  bool approve(directory::State& directory, std::string& status, Unapproved entry) override;
  ReapedViewers reap_viewer_children(std::vector<ViewerChild>& viewers) override;

  // ---- audio jobs ----
  void refresh_audio_outputs(audio_view::State& audio) override;
  void test_speaker(audio_view::State& audio, qv_stream::audio_out::OutputPreferences prefs) override;

  // ---- stores and probes ----
  std::optional<std::string> configured_directory() override;
  directory_sync::SettingRead directory_setting() override;
  // A plain bool has no room for a failed look-up, unlike company_credential_saved().
  // App::begin_sign_in gives up an ordinary sign-in when this is true.
  bool viewer_credential_present() override;
  credential_facts::Facts viewer_credential_facts() override;
  account_effects::ForgetOutcome forget_local_credentials() override;
  qv::Status team_logout() override;
  // The error means the check itself failed, which is not the same as false. App::begin_sign_in
  // refuses a company sign-in on an error as well as on true, so a failed check must not be
  // reported as false.
  qv::Result<bool> company_credential_saved() override;
  qv::Status save_viewer_credential(const qv::Secret& credential) override;
  // Takes the credential by value, and App::apply_sign_in_result moves its copy in. After a
  // failure the caller has nothing left to retry with, and the user has to sign in again.
  qv::Status save_company_credential(qv_stream::account_team_login::TeamEmailCredential credential) override;
  qv::Result<bool> remove_connection(std::string_view target) override;
  std::string connection_address(std::string_view target) override;
  qv::Result<std::vector<qv_stream::connections::Connection>> saved_connections() override;
  qv::Result<std::optional<std::string>> save_connection_address(std::string_view target,
                                                                 std::string_view address) override;
  qv::Result<bool> compare_and_forget_viewer_token(const qv::Secret& credential) override;
  qv::Status save_verified_display_email(const std::string& directory, const qv::Secret& credential,
                                         const std::string& email) override;
  qv::Result<bool> initialize_fresh_client_directory() override;
  void reload_settings_if_clean(settings::State& settings) override;
  void reload_client_settings(settings::State& settings) override;
  settings_view::WriteResult save_setting(settings::State& settings, const actions::SaveSetting& request) override;
  qv::Status save_language(i18n::Language language) override;
  qv::Status save_consent(first_run::State& state, std::string_view language) override;
  qv::Status withdraw_marketing(first_run::State& state, std::string_view language) override;
  qv::Status request_kick_all() override;
  qv::Result<std::size_t> decide_all(const ApprovalSnapshot& snapshot, bool accept) override;
  qv::Status decide_selected(const ApprovalSnapshot& snapshot, std::vector<std::string> ids, bool accept) override;
  qv::Result<ApprovalSnapshot> read_pending_approvals() override;
  std::optional<qv_stream::host_actions::Snapshot> read_host_status() override;
  qv::Result<std::optional<qv_stream::host_actions::ActionResult>> read_disconnect_result(
      const qv_stream::host_actions::SubmittedAction& action) override;
  void invalidate_service_sharing(security::State& security) override;
  qv::Result<qv_stream::host_actions::SubmittedAction> request_disconnect(
      const qv_stream::host_actions::Snapshot& shown, const std::optional<std::string>& target) override;
  qv_stream::mac_session_service::LocalSharingStatus local_sharing_status() override;
  qv::Status change_local_sharing(const qv_stream::mac_session_service::LocalSharingStatus& shown,
                                  bool resume) override;
  bool screen_capture_permitted() override;
  bool accessibility_trusted(bool prompt) override;
  void refresh_diagnostics(diagnostics_view::State& diagnostics) override;
  void save_diagnostic_report(diagnostics_view::State& diagnostics) override;

 private:
  // Set once by the constructor and const from then on, so jobs started at different times work
  // from the same environment.
  const jobs::JobEnv env_;
  const jobs::audio::BackendFactory audio_backend_;

  // What the pump reads of the profile on every pass, read again only after one of its
  // files changed (or while the credential store is held by another process).
  FolderWatch profile_;
  // The reads that take the credential store's lock, which a read-only folder refuses,
  // are kept under the watch's generation raised by each turn of the folder's
  // writability: a remount changes no file, so the watch alone never sees it.
  std::uint64_t lock_reads_generation();
  // Empty until the folder's writability has been looked at, so the first look can be told from a
  // real turn between writable and read-only.
  std::optional<bool> profile_writable_;
  // Raises the generation for lock-taking reads on top of the watch's own. With the watch at 7, a
  // folder that turns read-only and back gives 7 + 2 = 9 although no file changed. Resetting the
  // count could bring back an earlier number and make an old kept read look current.
  std::uint64_t writability_turns_ = 0;
  KeptRead<credential_facts::Facts> credential_facts_;
  // The inner optional is part of the answer: "no directory configured" is a result worth keeping,
  // not a sign that nothing was read.
  KeptRead<std::optional<std::string>> directory_;
  KeptRead<directory_sync::SettingRead> directory_setting_;
  // Three outcomes fit in here: an error, no credentials, or credentials. Code using the kept
  // value has to tell the first two apart.
  KeptRead<qv::Result<std::optional<account_effects::AccountCredentials>>> account_credentials_;
  // Holds the same type that saved_connections() returns, so a failed read can be kept just like a
  // list.
  KeptRead<qv::Result<std::vector<qv_stream::connections::Connection>>> connections_;
  // The live sync's wanted workers, kept for the workspace, account and Team permission
  // they were read for.
  struct WantedFor {
    std::optional<std::string> workspace;
    // Compared as a pair: the same string with a different number is a different key.
    std::optional<std::pair<std::string, std::uint64_t>> account;
    bool team_allowed = false;
    // Compares all three members, and a field added later joins the key by itself. If only
    // team_allowed goes from false to true, the keys differ and the kept workers no longer apply.
    bool operator==(const WantedFor&) const = default;
  };
  // A second key beside the watch: choosing another workspace changes what is wanted without
  // touching a profile file. While empty it equals no WantedFor, so nothing kept can match.
  std::optional<WantedFor> wanted_for_;
  // Valid only together with wanted_for_. Replacing one without the other would pair workers with
  // a workspace or account they were not read for.
  KeptRead<directory_sync::Reads> wanted_;
};

}  // namespace qv_launcher

// Test stand-ins for what App reaches outside itself: the services behind the
// shell, the window and the event loop, and an App built on them with a manual
// clock. Each fake appends what it was asked to one shared log, so a test reads
// the order of calls across all of them.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "company_check.hpp"
#include "jobs/sign_in.hpp"
#include "qv/process.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::testing {

using Log = std::vector<std::string>;

// Wakes are counted and not logged: the shared log is a plain vector without a lock, so appending
// to it from a job's thread would race with the test reading it.
class FakeWaker final : public Waker {
 public:
  void wake() override { ++wakes; }
  std::atomic<int> wakes = 0;  // jobs send, and so wake, from their own threads
};

// Starts out visible, so a test that expects the window hidden has to bring that about first.
// Showing and hiding change the flag and leave a log line, which lets a test check both the final
// state and the order among other calls.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(Log& log) : log_(log) {}
  void show() override {
    visible = true;
    log_.push_back("window.show");
  }
  void hide() override {
    visible = false;
    log_.push_back("window.hide");
  }
  // Counted but kept out of the log, so the number of redraws does not disturb a comparison of
  // logged calls.
  void request_redraw() override { ++redraws; }
  bool visible = true;
  int redraws = 0;

 private:
  Log& log_;
};

class FakeLoop final : public EventLoop {
 public:
  explicit FakeLoop(Log& log) : log_(log) {}
  // Only records the request. No loop is running here, so control returns to the caller and the
  // test can go on using the App afterwards.
  void exit() override {
    exited = true;
    log_.push_back("loop.exit");
  }
  // Returns at once and keeps just the latest deadline. The value is empty until the first call
  // and is not cleared later, so a test that looks for a new deadline should reset it beforehand.
  void wait_until(std::chrono::steady_clock::time_point d) override { deadline = d; }
  bool exited = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;

 private:
  Log& log_;
};

// Each fake records every call by name (with its arguments where they matter) in the
// shared log and answers what the test scripted.
class FakeAccountJobs final : public AccountJobs {
 public:
  explicit FakeAccountJobs(Log& log) : log_(log) {}
  // As the program's: a change of context starts a new profile generation, and a
  // profile refresh checks the context first.
  void refresh_profile(account::State& s) override {
    note("refresh_profile");
    // The exchange clears the flag as it reads it, so one scripted change raises the generation on
    // one refresh and later refreshes find the same account again.
    if (std::exchange(refresh_finds_change, false)) ++s.profile_generation;
  }
  bool sync_profile_context(account::State& s) override {
    note("sync_profile_context");
    // With change_at_check = 2, the first check lowers it to 1 and reports no change, the second
    // lowers it to 0 and reports one, and later checks stop at the `> 0` test. While
    // context_changes is set, every check reports a change and the counter is not touched.
    const bool changed = context_changes || (change_at_check > 0 && --change_at_check == 0);
    if (changed) ++s.profile_generation;
    return changed;
  }
  // Not logged, and both arguments are ignored: the scripted flag alone decides whether a browser
  // answer still belongs to the current account.
  bool account_browser_context_is_current(const account_browser_effects::Facts&,
                                          const account_browser_effects::Context&) override {
    return browser_context_current;
  }
  void sign_in(qv_launcher::sign_in::State& state, bool google, bool company) override {
    note(std::string("sign_in") + (google ? " google" : "") + (company ? " company" : ""));
    // The hook runs after the log line, so anything it causes appears later in the log. It
    // receives the live state, which lets a test put the sign-in into whatever stage it needs.
    if (on_sign_in) on_sign_in(state);
  }
  void start_team_enrollment(team::State&, std::string a, std::string e, std::string n) override {
    note("start_team_enrollment " + a + " " + e + " " + n);
  }
  void cancel_team_enrollment(team::State&) override { note("cancel_team_enrollment"); }
  void start_account_browser(account_browser_effects::State&, const account_browser_effects::Facts&,
                             qv_stream::account_browser::Destination d, std::optional<std::string> w) override {
    // An absent last argument is logged as "-", which keeps it distinct from an empty string.
    note("start_account_browser " + std::string(qv_stream::account_browser::to_json_text(d)) + " " + w.value_or("-"));
  }
  // The sender is not kept, so no later update comes from this fake. The caller gets only the
  // scripted status, at once.
  qv::Status open_browser(std::string url, account_effects::BrowserPage, Sender<account_effects::BrowserOpenUpdate>) override {
    note("open_browser " + url);
    return open_browser_result;
  }
  void cleanup_sessions(directory::State&, const hosting::State&, std::string&, Sender<account_effects::SessionCleanup>,
                        std::uint64_t, bool host) override {
    // Only the `host` flag is logged. The state is left alone and no SessionCleanup is sent, so a
    // test that needs the cleanup to finish must deliver that itself.
    note(std::string("cleanup_sessions ") + (host ? "true" : "false"));
  }

  bool context_changes = false;
  int change_at_check = 0;             // n > 0: the n-th check from now finds another account
  bool refresh_finds_change = false;  // the next profile refresh finds another account
  bool browser_context_current = true;
  qv::Status open_browser_result;
  std::function<void(qv_launcher::sign_in::State&)> on_sign_in;

 private:
  void note(std::string s) { log_.push_back(std::move(s)); }
  Log& log_;
};

class FakeHostJobs final : public HostJobs {
 public:
  explicit FakeHostJobs(Log& log) : log_(log) {}
  void refresh_company_host_registration(hosting::State&) override { note("refresh_company_host_registration"); }
  void reset_company_host_registration(hosting::State&) override { note("reset_company_host_registration"); }
  void start_company_host_enrollment(hosting::State&, actions::StartCompanyHostEnrollment r) override {
    // The log line has to be built before the next statement, which moves the strings out of `r`.
    note("start_company_host_enrollment " + r.authority + " " + r.name);
    company_host_request = std::move(r);
  }
  void cancel_company_host_enrollment(hosting::State&) override { note("cancel_company_host_enrollment"); }
  void abandon_company_host_enrollment(hosting::State&) override {
    note("abandon_company_host_enrollment");
    // Lets a test act at the very moment of the abandon call, for example to check what the App
    // had already done by then. The log line is already written when the hook runs.
    if (on_abandon_company) on_abandon_company();
  }
  void start_managed_host(hosting::State&) override { note("start_managed_host"); }
  void stop_managed_host(hosting::State&) override { note("stop_managed_host"); }
  void register_personal_host(hosting::State&, const std::optional<startup::AccountContext>&) override {
    note("register_personal_host");
  }
  void start_personal_host(hosting::State&, const std::optional<startup::AccountContext>&) override {
    note("start_personal_host");
  }
  qv::Status commit_personal_registration(qv_stream::personal_host::Registration) override {
    note("commit_personal_registration");
    return commit_result;
  }
  void stop_personal_host(hosting::State&) override { note("stop_personal_host"); }
  void stop_support_viewers(support::State&, qv_stream::support_runtime::ViewerStopReason reason) override {
    note("stop_support_viewers " + std::string(qv_stream::support_runtime::name(reason)));
  }
  // Records the worker's start; a test answers through `readback_tx`.
  qv::Result<bool> start_service_readback(std::uint64_t generation, std::optional<security::ServiceDisconnect> op,
                                          Sender<security::Readback> tx) override {
    // With an operation the line names the target to disconnect, and without one it reads
    // "start_service_readback status", so a test can tell the two kinds of readback apart.
    note(op ? "start_service_readback disconnect " + op->participant.target_id : "start_service_readback status");
    readback_generation = generation;
    // The sender is kept even when readback_started is an error. A second start replaces both the
    // sender and the generation, so a test that wants to answer the earlier request must take them
    // out first.
    readback_tx = std::move(tx);
    return readback_started;
  }
  // The generation of the last readback started, for a test to put into its answer or to alter
  // when it wants a stale one.
  std::uint64_t readback_generation = 0;
  Sender<security::Readback> readback_tx;
  qv::Result<bool> readback_started = true;  // an error: no thread could be made

  std::function<void()> on_abandon_company;
  std::optional<actions::StartCompanyHostEnrollment> company_host_request;  // the last one started
  qv::Status commit_result;

 private:
  void note(std::string s) { log_.push_back(std::move(s)); }
  Log& log_;
};

class FakeDirectoryJobs final : public DirectoryJobs {
 public:
  explicit FakeDirectoryJobs(Log& log) : log_(log) {}
  void reconcile_directory_sync(directory::State&, team::State&, const account::State&) override {
    note("reconcile_directory_sync");
  }
  void refresh(directory::State&, std::string&) override { note("refresh"); }
  void refresh_team_workspaces(team::State&) override { note("refresh_team_workspaces"); }
  void refresh_team_hosts(team::State&, std::string w) override { note("refresh_team_hosts " + w); }
  // No process is started and no viewer is added to the state. A test sees just the name in the
  // log.
  void launch(directory::State&, team::State&, std::string&, std::string name, std::optional<Dial>) override {
    note("launch " + name);
  }
  void probe(directory::State& d, std::string& status, std::string address, Sender<LauncherUpdate>) override {
    note("probe " + address);
    // The hook gets the directory state and the status line by reference and can change them as a
    // finished probe would. The sender is dropped, so nothing arrives later by that way.
    if (on_probe) on_probe(d, status, address);
  }
  bool approve(directory::State&, std::string& status, Unapproved u) override {
    note("approve " + u.address);
    // A hook, when set, decides the answer and approve_result is then ignored. It may also write
    // the status line, which the plain flag cannot do.
    if (on_approve) return on_approve(status, u);
    return approve_result;
  }
  // Hands out the scripted result once and then empty ones, so repeated passes do not report the
  // same viewer twice. The caller's vector is not changed, and the call is not logged.
  ReapedViewers reap_viewer_children(std::vector<ViewerChild>&) override { return std::exchange(reaped, {}); }

  ReapedViewers reaped;
  bool approve_result = true;
  std::function<void(directory::State&, std::string&, const std::string&)> on_probe;
  std::function<bool(std::string&, const Unapproved&)> on_approve;

 private:
  void note(std::string s) { log_.push_back(std::move(s)); }
  Log& log_;
};

class FakeAudioJobs final : public AudioJobs {
 public:
  explicit FakeAudioJobs(Log& log) : log_(log) {}
  void refresh_audio_outputs(audio_view::State&) override { log_.push_back("refresh_audio_outputs"); }
  void test_speaker(audio_view::State&, qv_stream::audio_out::OutputPreferences prefs) override {
    log_.push_back("test_speaker " + std::to_string(prefs.volume));
  }

 private:
  Log& log_;
};

// Every store on the spot, as one fake: the tests script them side by side.
class FakeStores final : public CredentialStore,
                         public SettingsStore,
                         public ConnectionStore,
                         public ConsentStore,
                         public HostFiles,
                         public Diagnostics {
 public:
  explicit FakeStores(Log& log) : log_(log) {}
  std::optional<std::string> configured_directory() override { return configured; }
  // The unreadable case is tested first and wins even if an address is configured. With no address
  // the read comes back empty, and otherwise it carries the address together with its fingerprint.
  directory_sync::SettingRead directory_setting() override {
    if (settings_unreadable) return {.unreadable = settings_unreadable};
    if (!configured) return {};
    return {.config = directory_sync::DirectoryConfig{*configured, configured_fingerprint}};
  }
  bool viewer_credential_present() override { return viewer_credential; }
  credential_facts::Facts viewer_credential_facts() override {
    if (credential_read) return *credential_read;
    // The qualified name calls the base class's own version, so without a scripted read the test
    // runs the interface's default logic.
    return CredentialStore::viewer_credential_facts();
  }
  account_effects::ForgetOutcome forget_local_credentials() override {
    note("forget_local_credentials");
    // The two parts are scripted separately, company first, so a test can let one succeed while
    // the other fails.
    return {forget_company, forget_personal};
  }
  qv::Status team_logout() override {
    note("team_logout");
    return team_logout_result;
  }
  qv::Result<bool> company_credential_saved() override { return company_credential; }
  // Shares save_credential_result with save_company_credential below: scripting a failure affects
  // both kinds of save.
  qv::Status save_viewer_credential(const qv::Secret& c) override {
    note("save_viewer_credential " + std::string(c.view()));
    return save_credential_result;
  }
  qv::Status save_company_credential(qv_stream::account_team_login::TeamEmailCredential c) override {
    note("save_company_credential " + c.authority);
    return save_credential_result;
  }
  qv::Result<bool> remove_connection(std::string_view target) override {
    note("remove_connection " + std::string(target));
    return remove_connection_result;
  }
  std::string connection_address(std::string_view target) override {
    note("connection_address " + std::string(target));
    return saved_connection_address;
  }
  qv::Result<std::optional<std::string>> save_connection_address(std::string_view target,
                                                                 std::string_view address) override {
    // The brackets make an empty address visible: for target "desk" the line reads
    // "save_connection_address desk []".
    note("save_connection_address " + std::string(target) + " [" + std::string(address) + "]");
    return save_connection_result;
  }
  qv::Result<bool> compare_and_forget_viewer_token(const qv::Secret& c) override {
    note("compare_and_forget_viewer_token " + std::string(c.view()));
    return forget_token_result;
  }
  qv::Status save_verified_display_email(const std::string& dir, const qv::Secret&, const std::string& email) override {
    note("save_verified_display_email " + dir + " " + email);
    // Fails whatever the test has scripted, so an App built on these fakes meets the failure path
    // of this save each time it is reached.
    return qv::fail("disk full");
  }
  qv::Result<bool> initialize_fresh_client_directory() override {
    note("initialize_fresh_client_directory");
    return init_client_result;
  }
  // Both reloads are only logged. The settings state keeps what the test put there, so values do
  // not come back from a file.
  void reload_settings_if_clean(settings::State&) override { note("reload_settings_if_clean"); }
  void reload_client_settings(settings::State&) override { note("reload_client_settings"); }
  settings_view::WriteResult save_setting(settings::State&, const actions::SaveSetting& r) override {
    // Saving "Desk" under the key display-name for the client logs "save_setting display-name
    // [Desk] client". A request without a field shows "?" in place of the key.
    note("save_setting " + std::string(r.field ? r.field->key : "?") + " [" + r.value + "]" +
         (r.client ? " client" : "") + (r.host ? " host" : ""));
    // Reports as written exactly the files the request named, so this fake has no partial or
    // failed write.
    return {r.client, r.host};
  }
  qv::Status save_language(i18n::Language language) override {
    note("save_language " + std::string(i18n::code(language)));
    return save_language_result;
  }
  // A saved consent completes the state, as the receipt's own save does.
  qv::Status save_consent(first_run::State& state, std::string_view language) override {
    note("save_consent " + std::string(language));
    if (consent_result) state.complete = true;
    return consent_result;
  }
  qv::Status withdraw_marketing(first_run::State& state, std::string_view language) override {
    note("withdraw_marketing " + std::string(language));
    // The preference is cleared only when the save succeeds. After a scripted failure the state
    // still shows the consent as given, and the caller has to cope with that.
    if (consent_result) state.marketing = false;
    return consent_result;
  }
  qv::Status request_kick_all() override {
    note("request_kick_all");
    return kick_all_result;
  }
  qv::Result<std::size_t> decide_all(const ApprovalSnapshot&, bool accept) override {
    // The snapshot is ignored, so the log cannot show which approvals were on screen. The count
    // returned is the scripted one and is not derived from the snapshot.
    note(std::string("decide_all ") + (accept ? "accept" : "reject"));
    return decide_all_result;
  }
  qv::Status decide_selected(const ApprovalSnapshot&, std::vector<std::string> ids, bool accept) override {
    // Only the first id is logged, so a test of several selected ids sees just that one. An empty
    // list gives "decide_selected", two spaces and then the decision.
    note("decide_selected " + (ids.empty() ? std::string() : ids.front()) + (accept ? " accept" : " reject"));
    return decide_selected_result;
  }
  qv::Result<ApprovalSnapshot> read_pending_approvals() override {
    note("read_pending_approvals");
    return pending_approvals;
  }
  std::optional<qv_stream::host_actions::Snapshot> read_host_status() override {
    note("read_host_status");
    return host_status;
  }
  qv::Result<std::optional<qv_stream::host_actions::ActionResult>> read_disconnect_result(
      const qv_stream::host_actions::SubmittedAction&) override {
    note("read_disconnect_result");
    return disconnect_result;
  }
  void invalidate_service_sharing(security::State& security) override {
    note("invalidate_service_sharing");
    // Unlike most calls here this one also changes the state, so code that reads the sharing
    // status afterwards finds it invalidated.
    security.sharing.invalidate();
  }
  qv::Result<qv_stream::host_actions::SubmittedAction> request_disconnect(
      const qv_stream::host_actions::Snapshot& shown, const std::optional<std::string>& target) override {
    // Two viewers shown and no target give "request_disconnect 2 all". The count comes from the
    // snapshot the caller passed, which lets a test check that it acted on the one displayed.
    note("request_disconnect " + std::to_string(shown.viewers.size()) + " " + target.value_or("all"));
    return disconnect_submit;
  }
  qv_stream::mac_session_service::LocalSharingStatus local_sharing_status() override {
    note("local_sharing_status");
    return sharing_status;
  }
  qv::Status change_local_sharing(const qv_stream::mac_session_service::LocalSharingStatus&, bool resume) override {
    note(resume ? "resume_local_sharing" : "pause_local_sharing");
    return sharing_change;
  }
  bool screen_capture_permitted() override {
    note("screen_capture_permitted");
    // Granted in every test, as is accessibility below, so the paths for a missing permission
    // cannot be reached through this fake.
    return true;
  }
  bool accessibility_trusted(bool prompt) override {
    note(std::string("accessibility_trusted ") + (prompt ? "prompt" : "quiet"));
    return true;
  }
  void refresh_diagnostics(diagnostics_view::State&) override { note("refresh_diagnostics"); }
  void save_diagnostic_report(diagnostics_view::State&) override { note("save_diagnostic_report"); }

  std::optional<std::string> configured;  // the configured directory address
  // Its pinned fingerprint in the file: a self-hosted address comes with one unless a test
  // takes it away.
  std::optional<std::string> configured_fingerprint = std::string(64, 'a');
  // Set: the client settings file at this path cannot be read (then nothing is configured).
  std::optional<std::string> settings_unreadable;
  bool viewer_credential = false;
  std::optional<credential_facts::Facts> credential_read;  // set: what the read finds instead of viewer_credential
  qv::Status forget_company;
  qv::Status forget_personal;
  qv::Status team_logout_result;
  qv::Result<bool> company_credential = false;
  qv::Status save_credential_result;
  qv::Result<bool> remove_connection_result = true;
  std::string saved_connection_address;
  // Has three outcomes: an error, success with no text, and success with a text. The default is
  // the middle one.
  qv::Result<std::optional<std::string>> save_connection_result = std::nullopt;
  qv::Result<bool> forget_token_result = true;
  qv::Result<bool> init_client_result = false;
  qv::Status save_language_result;
  qv::Status consent_result;
  qv::Status kick_all_result;
  qv::Result<std::size_t> decide_all_result = 0;
  qv::Status decide_selected_result;
  // An error by default, as if no host were running. A test about approvals has to put a snapshot
  // here first.
  qv::Result<ApprovalSnapshot> pending_approvals = qv::fail("no running host");
  std::optional<qv_stream::host_actions::Snapshot> host_status;
  // The default is a successful read that found no result, which differs from a failed read.
  qv::Result<std::optional<qv_stream::host_actions::ActionResult>> disconnect_result = std::nullopt;
  qv::Result<qv_stream::host_actions::SubmittedAction> disconnect_submit =
      qv_stream::host_actions::SubmittedAction{"nonce", "request-1", 4242};
  qv_stream::mac_session_service::LocalSharingStatus sharing_status;
  qv::Status sharing_change;

 private:
  void note(std::string s) { log_.push_back(std::move(s)); }
  Log& log_;
};

// The fakes over one log, and the Services App reaches them through.
struct FakeServices {
  // All fakes write to the one log passed in, which therefore has to outlive this object.
  explicit FakeServices(Log& log) : account(log), host(log), directory(log), audio(log), stores(log) {}
  Services bundle() {
    // The stores object is passed six times because it implements six of the interfaces. The
    // bundle refers to the fakes, so a result scripted after the App is built still takes effect,
    // and this object must outlive the App.
    return Services{account, host, directory, audio, stores, stores, stores, stores, stores, stores};
  }
  FakeAccountJobs account;
  FakeHostJobs host;
  FakeDirectoryJobs directory;
  FakeAudioJobs audio;
  FakeStores stores;
};

// A real child in a host's place: it runs until its ManagedHostChild is dropped (SIGTERM).
inline ManagedHostChild host_child() {
  qv::process::SpawnOptions opt;
  // If the owner is never dropped, the child still ends by itself after 60 seconds.
  opt.program = "/bin/sleep";
  opt.args = {"60"};
  opt.in = opt.out = opt.err = qv::process::Stdio::Null;
  auto child = qv::process::spawn(opt);
  // Throws because a gtest ASSERT cannot be used in a function that returns a value. The exception
  // fails the test that called it.
  if (!child) throw std::runtime_error(child.error().to_string());
  return ManagedHostChild(std::move(*child), std::nullopt);
}

// True once child `pid` has ended, within the shared wait limit; left for its owner to reap.
inline bool ended_unreaped(pid_t pid) {
  return testsupport::eventually([pid] {
    // Zeroed because waitid with WNOHANG also returns 0 when no child has ended yet, and then
    // si_pid stays 0. Comparing si_pid with the wanted pid tells the two cases apart.
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so its owner can still collect the exit status. The
    // pid must be a child of this process that is not yet reaped: otherwise waitid fails and the
    // answer is false once the limit passes.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  });
}

// True once `pid` has ended and been reaped, within the shared wait limit.
inline bool process_ended(pid_t pid) {
  // Signal 0 sends nothing and only asks whether the pid exists. An ended child that nobody has
  // reaped still exists, so this turns true only after the reaping. The errno test is needed
  // because kill also fails with EPERM for a process that is alive.
  return testsupport::eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

// A job of `kind` that runs until it is asked to stop, then sets `stopped`.
inline void start_until_stopped(JobRunner& jobs, const JobKind& kind, std::shared_ptr<std::atomic<bool>> stopped) {
  (void)jobs.start(kind, [stopped = std::move(stopped)](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *stopped = true;
  });
}

// An App on `services`, its jobs on `jobs`, its time `clock`'s, its wakes `waker`'s.
inline std::unique_ptr<App> make_app(Services services, JobRunner& jobs, testsupport::ManualClock& clock,
                                     const std::shared_ptr<FakeWaker>& waker, bool consent_complete = true) {
  AppInit init;
  init.services.emplace(services);
  // The runner and the clock are passed as pointers and stay the caller's, so both must live
  // longer than the App.
  init.runner = &jobs;
  init.clock = &clock;
  init.waker = waker;
  // The menu channel gets the same waker as the App, so a menu action sent through it adds to the
  // same count of wakes.
  init.menu = make_channel<MenuAction>(waker);
  init.first_run.complete = consent_complete;
  return std::make_unique<App>(std::move(init));
}

// An App on fakes, with a window, the consent complete and a manual clock, in the
// program's profile (the test root's, testsupport/host_runtime.hpp).
struct Harness {
  // Declared first because the services, the window and the loop below keep a reference to it.
  // take_log empties this same object and does not replace it, so those references stay valid.
  Log log;
  JobRunner jobs;
  FakeServices services{log};
  testsupport::ManualClock clock;
  std::shared_ptr<FakeWaker> waker = std::make_shared<FakeWaker>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(log);
  FakeLoop loop{log};
  // Declared last and so destroyed first, while the services, clock and runner it points to still
  // exist.
  std::unique_ptr<App> app;

  explicit Harness(bool consent_complete = true) {
    app = make_app(services.bundle(), jobs, clock, waker, consent_complete);
    // The window is attached after construction, so nothing the App does in its constructor can
    // reach it.
    app->window = window;
  }
  App& operator*() { return *app; }
  App* operator->() { return app.get(); }
  // The log since the last call.
  Log take_log() { return std::exchange(log, {}); }
  // What the passes since the last take called, without the calls every pass makes
  // (the running host's approvals are read while the window shows).
  Log take_pass_calls() {
    // The whole log is taken, so the filtered lines are gone for later calls too. A test that
    // cares about one of those three names has to use take_log.
    Log out;
    for (auto& line : take_log())
      if (line != "sync_profile_context" && line != "reconcile_directory_sync" && line != "read_pending_approvals")
        out.push_back(std::move(line));
    return out;
  }
};

}  // namespace qv_launcher::testing

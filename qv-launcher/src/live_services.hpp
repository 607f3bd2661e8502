// The Services the program runs with. The browser hand-off, the settings file,
// the saved connections and the viewer approvals are real; the jobs and stores of
// the account, Team, enrollment and host subsystems are inert until their
// modules land (each section says what replaces it). Main thread only.
#pragma once

#include "services.hpp"

namespace qv_launcher {

// Adds no fields of its own to Services, so whatever a call has to remember lives in the App
// passed in or outside this object. The void methods have no return value to carry a failure: a
// caller cannot tell from the call itself whether the work started or succeeded.
class LiveServices final : public Services {
 public:
  void reconcile_directory_sync(App& app) override;
  void refresh(App& app) override;
  void refresh_profile(App& app) override;
  void refresh_team_workspaces(App& app) override;
  void refresh_team_hosts(App& app, std::string workspace) override;
  void refresh_company_host_registration(App& app) override;
  void reset_company_host_registration(App& app) override;
  // An absent workspace is a value of its own here, distinct from an empty string, so callers must
  // pass nullopt and not "" when they mean none.
  void select_remote_scope(App& app, std::optional<std::string> workspace) override;
  bool sync_profile_context(App& app) override;
  // Takes App as const, unlike the methods around it, so asking the question cannot change the App
  // through this reference.
  bool account_browser_context_is_current(const App& app, const account_browser_effects::Context& c) override;
  void sign_in(App& app, bool google, bool company) override;
  void start_team_enrollment(App& app, std::string authority, std::string email, std::string name) override;
  void cancel_team_enrollment(App& app) override;
  void start_company_host_enrollment(App& app, actions::StartCompanyHostEnrollment request) override;
  void cancel_company_host_enrollment(App& app) override;
  void abandon_company_host_enrollment(App& app) override;
  void start_managed_host(App& app) override;
  void stop_managed_host(App& app) override;
  void register_personal_host(App& app) override;
  void stop_personal_host(App& app) override;
  void launch(App& app, std::string name, std::optional<Dial> dial) override;
  void probe(App& app, std::string address) override;
  void approve(App& app, Unapproved entry) override;
  void cleanup_sessions(App& app, bool include_host) override;
  void start_account_browser(App& app, qv_stream::account_browser::Destination destination,
                             std::optional<std::string> workspace) override;
  // Reports through two channels: the returned Status covers the call itself, while updates go
  // through tx, which is handed over by value.
  qv::Status open_browser(std::string url, account_effects::BrowserPage page,
                          Sender<account_effects::BrowserOpenUpdate> tx) override;
  account_effects::ForgetOutcome forget_local_credentials() override;
  // The list is taken by non-const reference, so its entries may change or go during the call; do
  // not keep iterators or references into it across the call.
  ReapedViewers reap_viewer_children(std::vector<ViewerChild>& viewers) override;
  // With no error channel, a failure to read could only look like no directory at all.
  std::optional<std::string> configured_directory() override;
  bool viewer_credential_present() override;

  qv::Status request_kick_all() override;
  // Carries a count on success, where decide_selected below yields only success or failure.
  qv::Result<std::size_t> decide_all(const ApprovalSnapshot& snapshot, bool accept) override;
  qv::Status decide_selected(const ApprovalSnapshot& snapshot, std::vector<std::string> ids, bool accept) override;
  qv::Result<ApprovalSnapshot> read_pending_approvals() override;
  std::optional<qv_stream::host_actions::Snapshot> read_host_status() override;
  // Has three outcomes to keep apart: an error, a successful read holding nullopt, and a
  // successful read holding a result. Test the outer Result before the optional inside it.
  qv::Result<std::optional<qv_stream::host_actions::ActionResult>> read_disconnect_result(
      const qv_stream::host_actions::SubmittedAction& action) override;
  qv::Status team_logout() override;
  // False is a successful answer and differs from an error, so check the Result before reading the
  // bool; the other Result<bool> methods here follow the same rule.
  qv::Result<bool> remove_connection(std::string_view target) override;
  qv::Result<bool> compare_and_forget_viewer_token(const qv::Secret& credential) override;
  qv::Status save_verified_display_email(const std::string& directory, const qv::Secret& credential,
                                         const std::string& email) override;
  qv::Result<bool> initialize_fresh_client_directory() override;

  void stop_support_viewers(App& app, qv_stream::support_runtime::ViewerStopReason reason) override;
  void reload_settings_if_clean(App& app) override;
  void reload_client_settings(App& app) override;
  void refresh_diagnostics(App& app) override;
  void invalidate_service_sharing(App& app) override;

  bool screen_capture_permitted() override;
  bool accessibility_trusted(bool prompt) override;
};

}  // namespace qv_launcher

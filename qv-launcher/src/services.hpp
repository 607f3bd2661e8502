// Everything the shell asks of the subsystems behind it (background jobs, stores,
// screens, platform probes), as one interface. The program runs LiveServices;
// tests run a fake that records each call. Each subsystem's issue replaces its
// section of LiveServices with the real module.
// Called on the main thread only; a job started here gets copies and a sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action.hpp"
#include "channel.hpp"
#include "job_messages.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/host_actions.hpp"
#include "qv_stream/support_lifecycle.hpp"
#include "stand_ins.hpp"

namespace qv_launcher {

class App;

class Services {
 public:
  virtual ~Services() = default;

  // ---- background jobs: start, cancel or replace work (results come through App's channels) ----
  virtual void reconcile_directory_sync(App& app) = 0;
  virtual void refresh(App& app) = 0;  // the personal directory host list
  virtual void refresh_profile(App& app) = 0;
  virtual void refresh_team_workspaces(App& app) = 0;
  virtual void refresh_team_hosts(App& app, std::string workspace) = 0;
  virtual void refresh_company_host_registration(App& app) = 0;
  virtual void reset_company_host_registration(App& app) = 0;
  virtual void select_remote_scope(App& app, std::optional<std::string> workspace) = 0;
  // Recomputes the account context; true when it changed.
  virtual bool sync_profile_context(App& app) = 0;
  virtual bool account_browser_context_is_current(const App& app, const account_browser_effects::Context& c) = 0;
  virtual void sign_in(App& app, bool google, bool company) = 0;
  virtual void start_team_enrollment(App& app, std::string authority, std::string email, std::string name) = 0;
  virtual void cancel_team_enrollment(App& app) = 0;
  virtual void start_company_host_enrollment(App& app, actions::StartCompanyHostEnrollment request) = 0;
  virtual void cancel_company_host_enrollment(App& app) = 0;
  // Cancels the running company-host enrollment and invalidates its state.
  virtual void abandon_company_host_enrollment(App& app) = 0;
  virtual void start_managed_host(App& app) = 0;
  virtual void stop_managed_host(App& app) = 0;
  virtual void register_personal_host(App& app) = 0;
  virtual void stop_personal_host(App& app) = 0;
  virtual void launch(App& app, std::string name, std::optional<Dial> dial) = 0;
  virtual void probe(App& app, std::string address) = 0;
  virtual void approve(App& app, Unapproved entry) = 0;
  // Stops launched viewers (and the account's host when `include_host`) off the UI thread.
  virtual void cleanup_sessions(App& app, bool include_host) = 0;
  virtual void start_account_browser(App& app, qv_stream::account_browser::Destination destination,
                                     std::optional<std::string> workspace) = 0;
  // Starts the browser on `url`; the outcome arrives as a BrowserOpenUpdate. An error only
  // when the command could not be started.
  virtual qv::Status open_browser(std::string url, account_effects::BrowserPage page,
                                  Sender<account_effects::BrowserOpenUpdate> tx) = 0;
  virtual account_effects::ForgetOutcome forget_local_credentials() = 0;
  // Polls every viewer child without blocking and removes the finished ones.
  virtual ReapedViewers reap_viewer_children(std::vector<ViewerChild>& viewers) = 0;
  // The configured directory address of the client settings, if any.
  virtual std::optional<std::string> configured_directory() = 0;
  // A Viewer credential is saved (read each frame; the credential itself is dropped).
  virtual bool viewer_credential_present() = 0;

  // ---- stores and running-host channels ----
  virtual qv::Status request_kick_all() = 0;
  // The number of requests answered.
  virtual qv::Result<std::size_t> decide_all(const ApprovalSnapshot& snapshot, bool accept) = 0;
  virtual qv::Status decide_selected(const ApprovalSnapshot& snapshot, std::vector<std::string> ids, bool accept) = 0;
  // The running host's pending approvals, its status, and the receipt of a disconnect.
  virtual qv::Result<ApprovalSnapshot> read_pending_approvals() = 0;
  virtual std::optional<qv_stream::host_actions::Snapshot> read_host_status() = 0;
  virtual qv::Result<std::optional<qv_stream::host_actions::ActionResult>> read_disconnect_result(
      const qv_stream::host_actions::SubmittedAction& action) = 0;
  // Removes the saved company viewer credential.
  virtual qv::Status team_logout() = 0;
  // True when the connections file was written.
  virtual qv::Result<bool> remove_connection(std::string_view target) = 0;
  // True when the saved Viewer credential equalled `credential` and was removed.
  virtual qv::Result<bool> compare_and_forget_viewer_token(const qv::Secret& credential) = 0;
  virtual qv::Status save_verified_display_email(const std::string& directory, const qv::Secret& credential,
                                                 const std::string& email) = 0;
  // True when the client settings file was created.
  virtual qv::Result<bool> initialize_fresh_client_directory() = 0;

  // ---- page states ----
  // Stops the support page's viewer children; the reason goes into their lifecycle records.
  virtual void stop_support_viewers(App& app, qv_stream::support_runtime::ViewerStopReason reason) = 0;
  virtual void reload_settings_if_clean(App& app) = 0;
  virtual void reload_client_settings(App& app) = 0;
  virtual void refresh_diagnostics(App& app) = 0;
  virtual void invalidate_service_sharing(App& app) = 0;

  // ---- permission probes ----
  virtual bool screen_capture_permitted() = 0;
  virtual bool accessibility_trusted(bool prompt) = 0;
};

}  // namespace qv_launcher

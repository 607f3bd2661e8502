/*
 * Gives the launcher's App its services, either by forwarding to the stream, platform and
 * browser-job modules or by answering without doing any work. Calls of the second kind leave the
 * App untouched and return an empty value, false, success or an explicit failure, so a caller has
 * to read the result to tell them apart. The configured directory is one such empty answer, and
 * both account browser calls receive it. Work that outlives its call happens in the browser
 * opening, whose detached thread reports through a sender.
 */
#include "live_services.hpp"

#include <thread>
#include <utility>

#include "account_browser_job.hpp"
#include "app.hpp"
#include "qv_platform/opener.hpp"
#include "qv_platform/permissions.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/host_actions.hpp"
#include "qv_stream/host_approval.hpp"
#include "qv_stream/settings.hpp"
#include "startup.hpp"

namespace qv_launcher {

namespace {

// Builds a failure whose text starts with the given phrase, for example "the host action channel
// is not available in this build", so the argument should read as the subject of that sentence.
qv::Status not_built(const char* what) { return qv::fail(std::string(what) + " is not available in this build"); }

}  // namespace

// ---- background jobs: inert until the jobs' modules land ----

void LiveServices::reconcile_directory_sync(App&) {}
void LiveServices::refresh(App&) {}
void LiveServices::refresh_profile(App&) {}
void LiveServices::refresh_team_workspaces(App&) {}
void LiveServices::refresh_team_hosts(App&, std::string) {}
void LiveServices::refresh_company_host_registration(App&) {}
void LiveServices::reset_company_host_registration(App&) {}
void LiveServices::select_remote_scope(App&, std::optional<std::string>) {}
bool LiveServices::sync_profile_context(App&) { return false; }
// The context is checked against the same configured_directory() value that start_account_browser
// passes on. The two must keep using one source, or a context could be judged against another
// directory than the one it was started with.
bool LiveServices::account_browser_context_is_current(const App& app, const account_browser_effects::Context& c) {
  return account_browser_job::context_is_current(app, c, configured_directory());
}
void LiveServices::sign_in(App&, bool, bool) {}
void LiveServices::start_team_enrollment(App&, std::string, std::string, std::string) {}
void LiveServices::cancel_team_enrollment(App&) {}
void LiveServices::start_company_host_enrollment(App&, actions::StartCompanyHostEnrollment) {}
void LiveServices::cancel_company_host_enrollment(App&) {}
void LiveServices::abandon_company_host_enrollment(App&) {}
void LiveServices::start_managed_host(App&) {}
void LiveServices::stop_managed_host(App&) {}
void LiveServices::register_personal_host(App&) {}
void LiveServices::stop_personal_host(App&) {}
void LiveServices::launch(App&, std::string, std::optional<Dial>) {}
void LiveServices::probe(App&, std::string) {}
void LiveServices::approve(App&, Unapproved) {}
void LiveServices::cleanup_sessions(App&, bool) {}
void LiveServices::start_account_browser(App& app, qv_stream::account_browser::Destination destination,
                                         std::optional<std::string> workspace) {
  account_browser_job::start(app, destination, std::move(workspace), configured_directory());
}

// Failure comes back in two ways. If the opener cannot be started, the error is returned here and
// nothing is sent on tx. Once it has started, the call returns success immediately and the final
// result arrives later as one update.
qv::Status LiveServices::open_browser(std::string url, account_effects::BrowserPage page,
                                      Sender<account_effects::BrowserOpenUpdate> tx) {
  auto child = qv_platform::opener::start(url);
  if (!child) return std::unexpected(std::move(child.error()));
  // The waiter reaps the opener and reports how the hand-over ended.
  std::thread([child = std::move(*child), page = std::move(page), tx = std::move(tx)]() mutable {
    // This wait blocks, which is why it has a thread of its own. The thread is detached, so it
    // owns the child, page and sender by move and must not use this object or the caller's
    // variables.
    auto status = child.wait();
    // The second value is true when the hand-over failed: either the wait itself failed or the
    // opener exited without success.
    tx.send({std::move(page), !status || !status->success()});
  }).detach();
  return {};
}

// Nothing can be saved before the credential store exists, so nothing is left to remove.
account_effects::ForgetOutcome LiveServices::forget_local_credentials() { return {}; }
// The list is neither polled nor changed, so ended viewers stay in it.
ReapedViewers LiveServices::reap_viewer_children(std::vector<ViewerChild>&) { return {}; }
// With no value here, the account browser job is started and checked as if no directory were set.
std::optional<std::string> LiveServices::configured_directory() { return std::nullopt; }
bool LiveServices::viewer_credential_present() { return qv_stream::account::token().has_value(); }

// ---- stores and running-host channels ----

qv::Status LiveServices::request_kick_all() { return not_built("the host action channel"); }

// The number returned is the size of the snapshot passed in, not a count reported by the approval
// store: a snapshot with three pending requests gives 3 once the decision succeeds. On failure the
// error is returned instead of a number.
qv::Result<std::size_t> LiveServices::decide_all(const ApprovalSnapshot& snapshot, bool accept) {
  auto decided = qv_stream::host_approval::decide_all(snapshot, accept);
  if (!decided) return std::unexpected(std::move(decided.error()));
  return snapshot.pending.size();
}

qv::Status LiveServices::decide_selected(const ApprovalSnapshot& snapshot, std::vector<std::string> ids, bool accept) {
  return qv_stream::host_approval::decide_selected(snapshot, ids, accept);
}
qv::Result<ApprovalSnapshot> LiveServices::read_pending_approvals() {
  return qv_stream::host_approval::read_pending();
}
std::optional<qv_stream::host_actions::Snapshot> LiveServices::read_host_status() {
  return qv_stream::host_actions::read_latest();
}
qv::Result<std::optional<qv_stream::host_actions::ActionResult>> LiveServices::read_disconnect_result(
    const qv_stream::host_actions::SubmittedAction& action) {
  return qv_stream::host_actions::read_result(action);
}

// No company credential can be saved before the Team enrollment exists.
qv::Status LiveServices::team_logout() { return {}; }

qv::Result<bool> LiveServices::remove_connection(std::string_view target) {
  return qv_stream::connections::remove(target);
}

// The secret is not compared with anything and nothing is removed; false comes back as a
// successful result, not as an error.
qv::Result<bool> LiveServices::compare_and_forget_viewer_token(const qv::Secret&) { return false; }

// Fails rather than returning success, so a caller cannot take the address as saved.
qv::Status LiveServices::save_verified_display_email(const std::string&, const qv::Secret&, const std::string&) {
  return not_built("the verified account record");
}

qv::Result<bool> LiveServices::initialize_fresh_client_directory() {
  // The namespace must be spelled out: inside this member an unqualified name would find the
  // member itself, which takes no argument, and hide the free function.
  return qv_launcher::initialize_fresh_client_directory(qv_stream::settings::client_path());
}

// ---- page states: the pages are not built yet ----

void LiveServices::stop_support_viewers(App&, qv_stream::support_runtime::ViewerStopReason) {}
void LiveServices::reload_settings_if_clean(App& app) {
  app.settings.client = qv_stream::settings::Conf::load(qv_stream::settings::client_path());
}
// The whole in-memory configuration is replaced by what the file holds, so values changed only in
// app.settings.client are lost.
void LiveServices::reload_client_settings(App& app) {
  app.settings.client = qv_stream::settings::Conf::load(qv_stream::settings::client_path());
}
void LiveServices::refresh_diagnostics(App&) {}
void LiveServices::invalidate_service_sharing(App&) {}

// ---- permission probes ----

bool LiveServices::screen_capture_permitted() { return qv_platform::permissions::screen_capture_permitted(); }
bool LiveServices::accessibility_trusted(bool prompt) { return qv_platform::permissions::accessibility_trusted(prompt); }

}  // namespace qv_launcher

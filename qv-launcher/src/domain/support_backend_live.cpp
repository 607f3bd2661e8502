/*
 * Adapts the support runtime to the SupportBackend, HostWindow and ViewerProcess interfaces, so
 * the page state makes virtual calls and holds no runtime types. live_backend creates one
 * LiveBackend, whose start_host and spawn_viewer wrap the runtime's handles in LiveHostWindow and
 * LiveViewer objects that own them. The identity lookup and the host start answer through
 * receivers that the caller polls. Recent partners, the credential and the enrollment permission
 * go through kept reads tied to folder watches, so asking for them on each pass stays cheap.
 */
#include "domain/support_backend_live.hpp"

#include "core/folder_watch.hpp"
#include "domain/support_credential.hpp"
#include "qv_net/origins.hpp"
#include "qv_platform/system_layout.hpp"
#include "qv_stream/attended_host.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "qv_stream/support_auth.hpp"
#include "qv_stream/support_lifecycle.hpp"
#include "qv_stream/support_start.hpp"
#include "qv_stream/team_host_launch.hpp"

namespace qv_launcher::support {

namespace {

namespace sr = qv_stream::support_runtime;

class LiveHostWindow final : public HostWindow {
 public:
  explicit LiveHostWindow(sr::HostWindowHandle handle) : handle_(std::move(handle)) {}
  std::optional<SupportEvent> try_recv() override { return handle_.try_recv(); }
  bool is_running() const override { return handle_.is_running(); }
  void stop() override { handle_.stop(); }
  qv::Result<bool> standalone_exited() override { return handle_.standalone_exited(); }
  qv::Result<std::optional<pid_t>> standalone_child_id() override { return handle_.standalone_child_id(); }
  qv::Status release_standalone_for_enrollment() override { return handle_.release_standalone_for_enrollment(); }

 private:
  sr::HostWindowHandle handle_;
};

class LiveViewer final : public ViewerProcess {
 public:
  explicit LiveViewer(sr::SupportChild child) : child_(std::move(child)) {}
  std::optional<SupportEvent> try_recv() override { return child_.events().try_recv(); }
  // Besides an error there are three answers: empty while the child has no exit status, true for a
  // successful exit and false for another one. State::watch_viewers removes the viewer only on the
  // last two.
  qv::Result<std::optional<bool>> try_wait() override {
    auto status = child_.try_wait();
    if (!status) return std::unexpected(std::move(status.error()));
    if (!*status) return std::optional<bool>();
    return std::optional<bool>((*status)->success());
  }
  void stop_for(ViewerStopReason reason) override { child_.stop_for(reason); }

 private:
  sr::SupportChild child_;
};

class LiveBackend final : public SupportBackend {
 public:
  // An empty launcher path: the children start beside the running program.
  explicit LiveBackend(std::filesystem::path launcher) : launcher_(std::move(launcher)) {}
  const qv::Clock& clock() const override { return qv::system_clock(); }
  qv::Result<qv_stream::attended_preferences::Store> load_preferences() override {
    return qv_stream::attended_preferences::Store::local();
  }
  qv::Result<qv::Secret> generate_password() override { return qv_stream::support_auth::generate_password(); }
  qv::Receiver<LookupAnswer> start_lookup() override {
    return sr::start_identity_lookup(std::string(qv_net::kHostedWebOrigin));
  }
  qv::Receiver<HostStartResult> start_host(sr::LaunchConfig config, std::stop_token cancel) override {
    auto ch = qv::make_channel<HostStartResult>();
    sr::WindowStarter start = sr::start_attended_window;
    // The path is copied into the starter, which is moved into the spawned start and so does not
    // depend on this object's member.
    if (!launcher_.empty())
      start = [launcher = launcher_](sr::LaunchConfig c) { return sr::start_attended_window_from(launcher, std::move(c)); };
    sr::spawn_host_start(std::move(config), std::move(cancel), std::move(start),
                         [tx = std::move(ch.tx)](sr::HostStartOutcome outcome) {
                           // Exactly one of two things is sent: the start error, or the window
                           // already wrapped for the page. The callback owns the sending end of
                           // the channel.
                           if (!outcome) return tx.send(std::unexpected(outcome.error()));
                           return tx.send(std::make_unique<LiveHostWindow>(std::move(*outcome)));
                         });
    return std::move(ch.rx);
  }
  qv::Result<std::optional<std::uint32_t>> capture_owner() override { return qv_stream::team_host::capture_owner(); }
  qv::Result<bool> standalone_enrollment_allowed() override {
    // The key is the sum of both folder generations, so a change in the profile folder or in the
    // service folder alone leads to a new read. An error is not kept, so the next call asks again.
    return enrollment_allowed_.get(profile_.generation() + service_.generation(), sr::standalone_enrollment_allowed,
                                   [](const qv::Result<bool>& r) { return r.has_value(); });
  }
  qv::Status ensure_capture_lock_clear() override { return qv_stream::team_host::ensure_capture_lock_clear(); }
  qv::Result<std::unique_ptr<ViewerProcess>> spawn_viewer(sr::LaunchConfig config) override {
    auto child = !launcher_.empty() ? sr::spawn_from(launcher_, std::move(config), false, sr::viewer_lifecycle_audit)
                           : sr::spawn_viewer(std::move(config));
    if (!child) return std::unexpected(std::move(child.error()));
    return std::make_unique<LiveViewer>(std::move(*child));
  }
  qv::Result<std::vector<sr::RecentConnection>> recent() override {
    return recent_.get(
        partners_,
        [] {
          auto list = sr::read_recent();
          // Hidden partners are removed before the list is kept, so callers do not see them. The
          // condition below accepts errors too: a refused read stands until the partners folder
          // changes.
          if (list) std::erase_if(*list, [](const sr::RecentConnection& e) { return e.hidden; });
          return list;
        },
        [](const auto&) { return true; });
  }
  qv::Status remove_recent(std::string_view id) override { return sr::remove_recent(id); }
  qv::Status rename_recent(std::string_view id, std::string_view name) override { return sr::rename_recent(id, name); }
  std::optional<qv::Secret> viewer_token(bool company_access) override {
    // Only the read is kept. The company access is applied afresh on each call, so losing it takes
    // effect without a file change. A failed read is not kept, because a busy store can become
    // readable while its files stay the same.
    const auto& read = credential_.get(profile_, read_support_credential,
                                       [](const SupportCredentialRead& r) { return !r.failed; });
    return offered_token(read, company_access);
  }

 private:
  std::filesystem::path launcher_;
  // The page asks on every pass; the files are read again after a change.
  FolderWatch profile_{[] { return qv_stream::configdir::dir(); }};
  FolderWatch service_{[] { return std::optional(qv_platform::system_layout().session_service_dir); }};
  FolderWatch partners_{[] {
    auto dir = qv_stream::host_actions::directory_named(sr::kSupportIdentityDir);
    // The reason for a failed folder lookup is dropped here; the watch just gets no folder.
    return dir ? std::optional(std::move(*dir)) : std::nullopt;
  }};
  KeptRead<SupportCredentialRead> credential_;
  KeptRead<qv::Result<std::vector<sr::RecentConnection>>> recent_;
  KeptRead<qv::Result<bool>> enrollment_allowed_;
};

}  // namespace

std::shared_ptr<SupportBackend> live_backend(std::filesystem::path launcher) {
  return std::make_shared<LiveBackend>(std::move(launcher));
}

}  // namespace qv_launcher::support

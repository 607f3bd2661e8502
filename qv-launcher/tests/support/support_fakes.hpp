// A synchronous SupportBackend for the support page's tests: workers answer only when
// the test says so, clocks move only when the test moves them, and the preferences are
// a real launcher.conf. Single-threaded.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "domain/support_session.hpp"
#include "testsupport/manual_clock.hpp"

namespace support_fakes {

namespace sp = qv_launcher::support;
namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;
using sp::SupportEvent;

// What a test sees of a window after the page let go of it.
struct WindowCtl {
  std::deque<SupportEvent> events;
  bool running = true;
  int stops = 0;
  bool dropped = false;
  std::optional<pid_t> child;              // a standalone child's pid while it runs
  qv::Result<bool> exited = false;
  qv::Status release = {};
  int releases = 0;
};

class FakeWindow final : public sp::HostWindow {
 public:
  explicit FakeWindow(std::shared_ptr<WindowCtl> ctl) : ctl_(std::move(ctl)) {}
  ~FakeWindow() override { ctl_->dropped = true; }
  std::optional<SupportEvent> try_recv() override {
    if (ctl_->events.empty()) return std::nullopt;
    auto e = ctl_->events.front();
    ctl_->events.pop_front();
    return e;
  }
  bool is_running() const override { return ctl_->running; }
  void stop() override {
    ++ctl_->stops;
    ctl_->running = false;
  }
  qv::Result<bool> standalone_exited() override { return ctl_->exited; }
  qv::Result<std::optional<pid_t>> standalone_child_id() override { return ctl_->child; }
  qv::Status release_standalone_for_enrollment() override {
    ++ctl_->releases;
    return ctl_->release;
  }

 private:
  std::shared_ptr<WindowCtl> ctl_;
};

struct ViewerCtl {
  std::deque<SupportEvent> events;
  std::optional<bool> exit;  // exited with status zero?
  std::vector<sr::ViewerStopReason> stops;
  std::string password, token, target;
};

class FakeViewer final : public sp::ViewerProcess {
 public:
  explicit FakeViewer(std::shared_ptr<ViewerCtl> ctl) : ctl_(std::move(ctl)) {}
  std::optional<SupportEvent> try_recv() override {
    if (ctl_->events.empty()) return std::nullopt;
    auto e = ctl_->events.front();
    ctl_->events.pop_front();
    return e;
  }
  qv::Result<std::optional<bool>> try_wait() override { return ctl_->exit; }
  void stop_for(sr::ViewerStopReason reason) override { ctl_->stops.push_back(reason); }

 private:
  std::shared_ptr<ViewerCtl> ctl_;
};

// One host start the page asked for; the test answers it (or drops the sender).
struct StartRequest {
  std::string password;
  bool require_approval = false;
  std::string authority;
  std::stop_token cancel;
  std::unique_ptr<qv::Sender<sp::HostStartResult>> tx;
};

// Synchronous backend: workers answer only when the test says so; the clocks move
// only when the test moves them; the preferences are a real launcher.conf.
class FakeBackend : public sp::SupportBackend {
 public:
  explicit FakeBackend(fs::path conf) : conf_path(std::move(conf)) {}
  const qv::Clock& clock() const override { return clock_; }
  qv::Result<qv_stream::attended_preferences::Store> load_preferences() override {
    return qv_stream::attended_preferences::Store::load(conf_path);
  }
  qv::Result<qv::Secret> generate_password() override {
    if (password_fails) return qv::fail("secure random unavailable");
    return qv::Secret("Pass-" + std::to_string(++passwords));
  }
  qv::Receiver<sp::LookupAnswer> start_lookup() override {
    auto ch = qv::make_channel<sp::LookupAnswer>();
    lookups.push_back(std::make_unique<qv::Sender<sp::LookupAnswer>>(std::move(ch.tx)));
    return std::move(ch.rx);
  }
  qv::Receiver<sp::HostStartResult> start_host(sr::LaunchConfig config, std::stop_token cancel) override {
    auto ch = qv::make_channel<sp::HostStartResult>();
    starts.push_back({std::string(config.password.view()), config.require_approval, config.authority,
                      std::move(cancel), std::make_unique<qv::Sender<sp::HostStartResult>>(std::move(ch.tx))});
    return std::move(ch.rx);
  }
  qv::Result<std::optional<std::uint32_t>> capture_owner() override { return owner; }
  qv::Result<bool> standalone_enrollment_allowed() override { return allowed; }
  qv::Status ensure_capture_lock_clear() override { return lock_clear; }
  qv::Result<std::unique_ptr<sp::ViewerProcess>> spawn_viewer(sr::LaunchConfig config) override {
    if (spawn_fails) return qv::fail("spawn failed");
    auto ctl = std::make_shared<ViewerCtl>();
    ctl->password = std::string(config.password.view());
    ctl->token = config.viewer_token ? std::string(config.viewer_token->view()) : "";
    ctl->target = config.public_id.value_or("");
    viewers.push_back(ctl);
    return std::make_unique<FakeViewer>(ctl);
  }
  qv::Result<std::vector<sr::RecentConnection>> recent() override {
    ++recent_reads;
    if (partners_unreadable) return std::unexpected(*partners_unreadable);
    return partners;
  }
  std::optional<qv::Secret> viewer_token(bool) override {
    if (!token) return std::nullopt;
    return qv::Secret(*token);
  }
  qv::Status remove_recent(std::string_view id) override {
    recent_calls.push_back("remove " + std::string(id));
    return recent_result;
  }
  qv::Status rename_recent(std::string_view id, std::string_view name) override {
    recent_calls.push_back("rename " + std::string(id) + " " + std::string(name));
    // The list read next holds the new name, as the store's file would.
    if (recent_result)
      for (sr::RecentConnection& p : partners)
        if (p.public_id == id) p.name = name;
    return recent_result;
  }

  // Answers the latest start with a new window, returning its controls.
  std::shared_ptr<WindowCtl> deliver_window() {
    auto ctl = std::make_shared<WindowCtl>();
    starts.back().tx->send(std::make_unique<FakeWindow>(ctl));
    return ctl;
  }
  void deliver_error(sp::HostStartClass kind, std::string_view message) {
    starts.back().tx->send(std::unexpected(sp::HostStartError{kind, message}));
  }

  testsupport::ManualClock clock_;
  fs::path conf_path;
  bool password_fails = false;
  int passwords = 0;
  std::vector<std::unique_ptr<qv::Sender<sp::LookupAnswer>>> lookups;
  std::vector<StartRequest> starts;
  qv::Result<std::optional<std::uint32_t>> owner = std::optional<std::uint32_t>();
  qv::Result<bool> allowed = true;
  qv::Status lock_clear = {};
  bool spawn_fails = false;
  std::vector<std::shared_ptr<ViewerCtl>> viewers;
  qv::Status recent_result = {};
  std::vector<std::string> recent_calls;
  int recent_reads = 0;
  std::vector<sr::RecentConnection> partners;
  std::optional<qv::Error> partners_unreadable;
  std::optional<std::string> token;  // signed in
};

}  // namespace support_fakes

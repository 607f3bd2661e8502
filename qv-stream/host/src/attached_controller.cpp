#include "qv_stream/attached_controller.hpp"

#include <unistd.h>

#include <system_error>

#include "qv/stderr_line.hpp"
#include "qv_stream/support_lines.hpp"

namespace qv_stream::support_runtime {

namespace {

std::mutex g_launcher_mu;
std::weak_ptr<AttachedController> g_launcher;  // Guarded by g_launcher_mu
std::atomic<std::uint64_t> g_next_control_id{1};

// The reader may still hold the controller for a while (it is mid-line, or waits for the
// ending host's output), so a dropped registration must not rely on its expiry.
void unregister(const std::shared_ptr<AttachedController>& controller) {
  std::lock_guard lock(g_launcher_mu);
  if (g_launcher.lock() == controller) g_launcher.reset();
}

// Reads the host's standard output until it ends or the reader is stopped; lines that
// are not event lines are the host's own diagnostics and go to our standard error.
void read_events(const std::weak_ptr<AttachedController>& weak, qv::Fd out, std::stop_token stop) {
  read_lines(out.get(), std::move(stop), [&](std::string_view line) {
    auto controller = weak.lock();
    if (!controller) return false;  // nobody owns the host any more: leave everything as it is
    if (line.starts_with(kAttendedEventPrefix)) {
      if (auto event = AttendedEvent::parse(line.substr(kAttendedEventPrefix.size()))) controller->route(*event);
    } else {
      qv::stderr_line(line);
    }
    return true;
  });
  if (auto controller = weak.lock()) controller->close();
}

}  // namespace

qv::Secret AttendedCommand::to_line() const {
  static constexpr std::string_view kNames[] = {"activate", "stop", "detach"};
  const std::string head =
      R"({"command":")" + std::string(kNames[static_cast<int>(kind)]) + R"(","generation":)" + std::to_string(generation);
  const bool with_config = kind == Kind::Activate;
  std::string line;
  // Sized once: a reallocation would leave an unwiped copy of the configuration.
  line.reserve(head.size() + (with_config ? config.size() + 10 : 0) + 2);
  line += head;
  if (with_config) {
    line += R"(,"config":)";
    line += config.view();
  }
  line += "}\n";
  return qv::Secret::take(line);
}

AttachedController::AttachedController(qv::Fd control) : control_(std::move(control)) {}

qv::Status AttachedController::send(const AttendedCommand& command) {
  if (!alive()) return qv::fail("owned Host has exited");
  const qv::Secret line = command.to_line();
  if (line.size() > kMaxAttendedCommandBytes) return qv::fail("attended command too large");
  std::lock_guard lock(pipe_mu_);
  if (!control_) return qv::fail("owned Host control unavailable");
  return qv::write_all_to_pipe(control_.get(), line.view(), "owned Host control pipe");
}

void AttachedController::close() {
  alive_.store(false);
  {
    std::lock_guard lock(pipe_mu_);
    control_.reset();
  }
  std::lock_guard lock(windows_mu_);
  for (auto& [id, window] : windows_) {
    if (window.active) window.active->store(false);
    if (window.deliver) window.deliver(AttendedEvent::stopped(id));
  }
  windows_.clear();
}

qv::Status AttachedController::add_window(std::uint64_t control_id, AttendedWindow window) {
  std::lock_guard lock(windows_mu_);
  if (!windows_.empty()) return qv::fail("an attended window is already active");
  windows_.emplace(control_id, std::move(window));
  return {};
}

void AttachedController::remove_window(std::uint64_t control_id) {
  std::lock_guard lock(windows_mu_);
  windows_.erase(control_id);
}

void AttachedController::route(const AttendedEvent& event) {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(event.generation);
  if (it == windows_.end()) return;  // an ended window's late event
  const bool terminal = event.terminal();
  if (terminal && it->second.active) it->second.active->store(false);
  if (it->second.deliver) it->second.deliver(event);
  if (terminal) windows_.erase(it);
}

AttachedHostRegistration& AttachedHostRegistration::operator=(AttachedHostRegistration&& o) noexcept {
  if (this != &o) {
    release();
    controller_ = std::move(o.controller_);
    reader_ = std::move(o.reader_);
  }
  return *this;
}

AttachedHostRegistration::~AttachedHostRegistration() { release(); }

void AttachedHostRegistration::release() {
  if (controller_) {
    // Unroutable before it closes: a window opened in between would wait on a closed host.
    unregister(controller_);
    controller_->close();
    controller_.reset();
  }
  // The host ends once its lifetime pipe has; until then its output still finds a reader.
  background::adopt(std::move(reader_));
}

qv::Result<AttachedHostRegistration> register_attended_child(qv::process::Child& child) {
  qv::Fd in = std::move(child.stdin_pipe());
  if (!in) return qv::fail("owned Host control pipe unavailable");
  qv::Fd out = std::move(child.stdout_pipe());
  if (!out) return qv::fail("owned Host event pipe unavailable");  // `in` closes here
  auto controller = std::make_shared<AttachedController>(std::move(in));
  {
    std::lock_guard lock(g_launcher_mu);
    g_launcher = controller;
  }
  OwnedThread reader;
  try {
    reader = OwnedThread([weak = std::weak_ptr<AttachedController>(controller), out = std::move(out)](
                             std::stop_token stop) mutable { read_events(weak, std::move(out), std::move(stop)); });
  } catch (const std::system_error& e) {
    controller->close();
    return qv::fail(std::string("start owned Host event reader: ") + e.what());
  }
  return AttachedHostRegistration(std::move(controller), std::move(reader));
}

std::shared_ptr<AttachedController> launcher_controller() {
  std::lock_guard lock(g_launcher_mu);
  return g_launcher.lock();
}

std::uint64_t next_control_id() { return g_next_control_id.fetch_add(1); }

}  // namespace qv_stream::support_runtime

/*
 * Opens a window in which this machine can be supported, and hides behind HostWindowHandle which
 * of three backends runs it. start_attended_window_from tries them in a fixed order: a configured
 * service, then the launcher's controller, then a standalone child process. Whichever is chosen,
 * the handle holds the receiving end of an event channel, a shared active flag and the backend
 * itself. Both stop() and the destructor finish through end(), which empties the backend before
 * acting, so a window is ended once.
 */
#include "qv_stream/attended_host.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "qv_platform/proc_path.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/mac_session_service.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_stream::support_runtime {

namespace attended = mac_session_service::attended;

namespace {

constexpr std::string_view kOwnedUnavailable = "owned Host is starting or unavailable";
constexpr std::string_view kNotStandalone = "support host is not an owned standalone child";
constexpr auto kForwardWait = std::chrono::hours(1);

// Whether the installed service is configured; only "not there" reads as false.
qv::Result<bool> service_configured() {
  const auto path = mac_session_service::config_path();
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means a parent of the path is not a directory, so the file cannot exist either. Other
  // failures, such as a denied permission, go back as errors, so the caller does not take a
  // service it could not inspect for an absent one.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return qv::fail_errno(errno, "inspect " + path.string());
}

// Success holding a null policy means there is none. A policy that cannot be loaded stays an
// error, so callers refuse instead of carrying on as if none were set.
qv::Result<bool> company_host_policy_present() {
  auto policy = managed_session::load_host_policy();
  if (!policy) return std::unexpected(std::move(policy.error()));
  return *policy != nullptr;
}

// What the service or the owned host is asked to open: the host's own part of the
// configuration only.
qv::Result<qv::Secret> activation_of(const LaunchConfig& config) {
  // The fields not copied here keep their defaults. The password is cloned because the caller
  // keeps its configuration, which is const here.
  LaunchConfig copy{.authority = config.authority, .require_approval = config.require_approval};
  copy.password = config.password.clone();
  return copy.to_json();
}

// Runs before a backend is chosen, so all three refuse the same configurations. A public id is
// refused only here; spawn_from does not check it for hosts.
qv::Status check_host_config(const LaunchConfig& config) {
  if (config.relay_only) return qv::fail("relay-only support is viewer-only");
  if (config.viewer_token) return qv::fail("host cannot carry viewer sign-in");
  if (config.public_id) return qv::fail("invalid host support configuration");
  return {};
}

qv::Result<HostWindowHandle> open_service_window(const qv::Secret& activation) {
  auto window = attended::ClientWindow::connect(activation);
  if (!window) return std::unexpected(std::move(window.error()));
  // Taken out in separate statements because the order in which call arguments are evaluated is
  // unspecified, and the call below also moves the window into the backend.
  attended::EventReceiver events = std::move(window->events());
  auto active = window->active();
  return HostWindowHandle(std::move(events), std::move(active), std::move(*window));
}

qv::Result<HostWindowHandle> open_owned_window(std::shared_ptr<AttachedController> controller,
                                               const LaunchConfig& config) {
  if (!controller->alive()) return qv::fail(std::string(kOwnedUnavailable));
  // Taken before the table is checked: ids never repeat, failed starts included.
  const std::uint64_t id = next_control_id();
  // The same id marks the activation, the controller's table entry and the later Stop or Detach
  // command.
  AttendedCommand activate{.kind = AttendedCommand::Kind::Activate, .generation = id};
  auto activation = activation_of(config);
  if (!activation) return std::unexpected(std::move(activation.error()));
  activate.config = std::move(*activation);
  auto events = qv::make_channel<AttendedEvent>();
  auto active = std::make_shared<std::atomic<bool>>(true);
  // The table entry owns the sender: removing the entry ends the channel.
  auto deliver = [tx = std::move(events.tx)](AttendedEvent e) { tx.send(std::move(e)); };
  // The entry is added before the command is sent, so an event that comes back at once already
  // finds its window. If sending fails, the entry is taken out again.
  if (auto st = controller->add_window(id, {std::move(deliver), active}); !st)
    return std::unexpected(std::move(st.error()));
  if (auto st = controller->send(activate); !st) {
    controller->remove_window(id);
    return std::unexpected(std::move(st.error()));
  }
  return HostWindowHandle(std::move(events.rx), std::move(active), HostWindowHandle::Owned{std::move(controller), id});
}

// Hands a standalone child's events to its window; a terminal one ends the window. It
// wakes when the child's output ends, its reader's sender going with it (the reader is
// joined when the child is stopped, and stopped with the background).
void forward(qv::Receiver<SupportEvent> from, attended::EventSender to, std::shared_ptr<std::atomic<bool>> active,
             const std::stop_token& stop) {
  while (!from.disconnected() && !stop.stop_requested()) {
    auto event = from.recv_for(kForwardWait);
    // Empty can mean that the wait ran out or that the sender went away; the loop condition tells
    // them apart.
    if (!event) continue;
    // Cleared before the event is passed on, so whoever receives the terminal event already finds
    // the window inactive.
    if (event->terminal()) active->store(false);
    if (!to.send(AttendedEvent{.event = std::move(*event)})) break;
  }
  // Also covers a child whose output ends without a terminal event.
  active->store(false);
}

qv::Result<HostWindowHandle> open_standalone_window(const std::filesystem::path& launcher, LaunchConfig config) {
  auto policy = company_host_policy_present();
  if (!policy) return std::unexpected(std::move(policy.error()));
  if (*policy) return qv::fail(std::string(kOwnedUnavailable));
  // Host children keep no lifecycle records.
  auto child = spawn_from(launcher, std::move(config), true, {});
  if (!child) return std::unexpected(std::move(child.error()));
  auto events = qv::make_channel<AttendedEvent>();
  auto active = std::make_shared<std::atomic<bool>>(true);
  OwnedThread forwarder;
  try {
    // The capture takes the child's receiver on this thread, before the child is moved into the
    // handle. The lambda is mutable so that its captures can be moved on into forward().
    forwarder = OwnedThread([from = child->take_events(), to = std::move(events.tx), active](std::stop_token stop) mutable {
      forward(std::move(from), std::move(to), std::move(active), stop);
    });
  } catch (const std::system_error& e) {
    // The child is already running, so it is killed and reaped before the error is returned.
    child->stop_for(ViewerStopReason::Unspecified);
    return qv::fail(std::string("start support event forwarder: ") + e.what());
  }
  return HostWindowHandle(std::move(events.rx), std::move(active), std::move(*child), std::move(forwarder));
}

}  // namespace

// Only the standalone path passes a forwarder; for the other two it stays empty.
HostWindowHandle::HostWindowHandle(attended::EventReceiver events, std::shared_ptr<std::atomic<bool>> active,
                                   Backend backend, OwnedThread forwarder)
    : events_(std::move(events)),
      active_(std::move(active)),
      backend_(std::move(backend)),
      forwarder_(std::move(forwarder)) {}

// A moved-from variant still holds its old alternative, so the source is set to monostate
// explicitly, which makes its end() return at once.
HostWindowHandle::HostWindowHandle(HostWindowHandle&& other) noexcept
    : events_(std::move(other.events_)),
      active_(other.active_),
      backend_(std::move(other.backend_)),
      forwarder_(std::move(other.forwarder_)) {
  // The moved-from handle must not end the window when it goes.
  other.backend_.emplace<std::monostate>();
}

// Dropping the handle detaches: an owned host is sent Detach instead of Stop, and a standalone
// child is not killed.
HostWindowHandle::~HostWindowHandle() { end(false); }

std::optional<SupportEvent> HostWindowHandle::try_recv() {
  auto e = events_.try_recv();
  if (!e) return std::nullopt;
  return std::move(e->event);
}

std::optional<SupportEvent> HostWindowHandle::recv_for(std::chrono::milliseconds limit) {
  auto e = events_.recv_for(limit);
  if (!e) return std::nullopt;
  return std::move(e->event);
}

void HostWindowHandle::stop() { end(true); }

qv::Result<bool> HostWindowHandle::standalone_exited() {
  auto* child = std::get_if<Standalone>(&backend_);
  if (!child) return qv::fail_io(qv::IoKind::Other, std::string(kNotStandalone));
  auto status = child->try_wait();
  if (!status) return std::unexpected(std::move(status.error()));
  return status->has_value();
}

// The pid is given only while the child has not been reaped, since afterwards the system may hand
// the number to another process. Other backends give an empty result here, not an error as in
// standalone_exited().
qv::Result<std::optional<pid_t>> HostWindowHandle::standalone_child_id() {
  auto* child = std::get_if<Standalone>(&backend_);
  if (!child) return std::nullopt;
  auto status = child->try_wait();
  if (!status) return std::unexpected(std::move(status.error()));
  if (*status) return std::nullopt;
  return child->id();
}

// Only a standalone child takes the token; for the other backends the call changes nothing.
HostWindowHandle& HostWindowHandle::retain_for_enrollment_when(std::stop_token cancel) {
  if (auto* child = std::get_if<Standalone>(&backend_)) child->retain_while(std::move(cancel));
  return *this;
}

qv::Status HostWindowHandle::release_standalone_for_enrollment() {
  auto* child = std::get_if<Standalone>(&backend_);
  if (!child) return qv::fail_io(qv::IoKind::Other, std::string(kNotStandalone));
  if (!child->host()) return qv::fail_io(qv::IoKind::Other, "not an owned support host");
  // Only a failure to read the status is refused; a child that has already ended is still
  // released.
  if (auto status = child->try_wait(); !status) return std::unexpected(std::move(status.error()));
  child->release();
  return {};
}

std::optional<std::uint64_t> HostWindowHandle::control_id() const {
  if (const auto* owned = std::get_if<Owned>(&backend_)) return owned->control_id;
  return std::nullopt;
}

void HostWindowHandle::end(bool now) {
  if (std::holds_alternative<std::monostate>(backend_)) return;
  active_->store(false);
  // After this exchange a second call returns at the top, so stop() followed by the destructor
  // sends one Stop and no Detach.
  Backend backend = std::exchange(backend_, std::monostate{});
  if (auto* service = std::get_if<Service>(&backend)) {
    if (now) service->stop();
    // Dropping an unstopped window detaches the session.
  } else if (auto* owned = std::get_if<Owned>(&backend)) {
    const auto kind = now ? AttendedCommand::Kind::Stop : AttendedCommand::Kind::Detach;
    (void)owned->controller->send({.kind = kind, .generation = owned->control_id});
    // Removed whether or not the command got through, which also drops the sender and ends the
    // event channel.
    owned->controller->remove_window(owned->control_id);
  } else if (auto* child = std::get_if<Standalone>(&backend); child && now) {
    child->stop_for(ViewerStopReason::Unspecified);
  }
  // A dropped standalone child loses its standard input and is reaped once it ends; a
  // stopped one has its reader joined here, which ends the forwarder's input.
  backend = std::monostate{};
  // A detached child may run on for long, so its forwarder goes to the background instead of being
  // waited for. It ends at its next send once the handle's receiver is gone.
  if (now) forwarder_.stop_and_join();
  else background::adopt(std::move(forwarder_));
}

qv::Result<HostWindowHandle> start_attended_window_from(const std::filesystem::path& launcher, LaunchConfig config) {
  if (auto st = check_host_config(config); !st) return std::unexpected(std::move(st.error()));
  auto service = service_configured();
  if (!service) return std::unexpected(std::move(service.error()));
  // No fallback: a configured service that fails is the answer.
  if (*service) {
    auto activation = activation_of(config);
    if (!activation) return std::unexpected(std::move(activation.error()));
    return open_service_window(*activation);
  }
  // A controller that exists but is no longer alive gives an error; it does not lead on to a
  // standalone child.
  if (auto controller = launcher_controller()) return open_owned_window(std::move(controller), config);
  return open_standalone_window(launcher, std::move(config));
}

qv::Result<HostWindowHandle> start_attended_window(LaunchConfig config) {
  auto launcher = qv_platform::current_executable();
  if (!launcher) return std::unexpected(std::move(launcher.error()));
  return start_attended_window_from(*launcher, std::move(config));
}

bool stop_account_host(std::int32_t pid, std::chrono::milliseconds timeout) {
  // Held until the function returns, so spawn_from cannot start a host child while a pid is being
  // stopped. The registry lock comes before a process lock.
  std::lock_guard registry(PASSWORD_HOST_CHILDREN.mu);
  auto& entries = PASSWORD_HOST_CHILDREN.entries;
  std::erase_if(entries, [](const auto& entry) { return entry.expired(); });
  for (const auto& entry : entries) {
    auto process = entry.lock();
    if (!process) continue;
    std::lock_guard lock(process->mu);
    if (process->pid != pid) continue;
    // A child that has ended no longer owns its pid, which may belong to another process by now.
    // The search then goes on, and the pid is left to hostlock.
    auto ended = process->child.try_wait();
    if (!ended) return false;
    // Our own password host: it ends with its support session.
    if (!*ended) return true;
  }
  return hostlock::stop_expected_pid(pid, timeout);
}

// True only when neither a service nor a host policy exists. A check that fails is returned as an
// error, not as a refusal.
qv::Result<bool> standalone_enrollment_allowed() {
  auto service = service_configured();
  if (!service) return std::unexpected(std::move(service.error()));
  if (*service) return false;
  auto policy = company_host_policy_present();
  if (!policy) return std::unexpected(std::move(policy.error()));
  return !*policy;
}

}  // namespace qv_stream::support_runtime

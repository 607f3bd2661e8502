/*
 * Opens a support window on one of two backends and hands back a single handle that hides the
 * difference. start_attended_window asks for the configured service first, then for the launcher's
 * controller, and fails when it finds neither. The service path connects a ClientWindow; the owned
 * path registers an event sender and an active flag with the controller and then sends Activate.
 * Events come back through the receiver held by the handle. stop() and the destructor both go
 * through end(), which empties the backend so that the closing work is done once.
 */
#include "qv_stream/attended_host.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "qv_stream/mac_session_service.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_stream::support_runtime {

namespace attended = mac_session_service::attended;

namespace {

constexpr std::string_view kOwnedUnavailable = "owned Host is starting or unavailable";
constexpr std::string_view kNotStandalone = "support host is not an owned standalone child";

// Whether the installed service is configured; only "not there" reads as false.
qv::Result<bool> service_configured() {
  const auto path = mac_session_service::config_path();
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means that a parent of the path is not a directory, so the file cannot exist. Another
  // errno, such as EACCES, leaves the question open and is returned as an error, which keeps the
  // caller from moving on to a different backend.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return qv::fail_errno(errno, "inspect " + path.string());
}

qv::Result<bool> company_host_policy_present() {
  // A null policy means there is none; a policy that cannot be loaded is an error and must not be
  // read as "no policy".
  auto policy = managed_session::load_host_policy();
  if (!policy) return std::unexpected(std::move(policy.error()));
  return *policy != nullptr;
}

qv::Result<HostWindowHandle> open_service_window(const qv::Secret& activation) {
  auto window = attended::ClientWindow::connect(activation);
  if (!window) return std::unexpected(std::move(window.error()));
  // The receiver and the flag are taken out in statements of their own. Arguments of one call have
  // no fixed order, so the window could otherwise be moved away before they are read.
  attended::EventReceiver events = std::move(window->events());
  auto active = window->active();
  return HostWindowHandle(std::move(events), std::move(active), std::move(*window));
}

qv::Result<HostWindowHandle> open_owned_window(std::shared_ptr<AttachedController> controller,
                                               const qv::Secret& activation) {
  if (!controller->alive()) return qv::fail(std::string(kOwnedUnavailable));
  // Taken before the table is checked: ids never repeat, failed starts included.
  const std::uint64_t id = next_control_id();
  attended::EventReceiver events;
  auto active = std::make_shared<std::atomic<bool>>(true);
  // The table entry owns the sender: removing the entry ends the channel.
  auto sender = std::make_shared<attended::EventSender>(events.shared());
  // The entry goes in before Activate is sent, so an event that follows the command already has a
  // sender to go to. The flag is shared with the handle, so end() clears it for the controller
  // too.
  if (auto st = controller->add_window(id, {[sender](AttendedEvent e) { sender->send(std::move(e)); }, active}); !st)
    return std::unexpected(std::move(st.error()));
  AttendedCommand activate{.kind = AttendedCommand::Kind::Activate, .generation = id};
  activate.config = activation.clone();
  // Without the removal, a failed send would leave an entry in the table that no handle could ever
  // end.
  if (auto st = controller->send(activate); !st) {
    controller->remove_window(id);
    return std::unexpected(std::move(st.error()));
  }
  return HostWindowHandle(std::move(events), std::move(active), HostWindowHandle::Owned{std::move(controller), id});
}

}  // namespace

HostWindowHandle::HostWindowHandle(attended::EventReceiver events, std::shared_ptr<std::atomic<bool>> active,
                                   Backend backend)
    : events_(std::move(events)), active_(std::move(active)), backend_(std::move(backend)) {}

HostWindowHandle::HostWindowHandle(HostWindowHandle&& other) noexcept
    : events_(std::move(other.events_)), active_(other.active_), backend_(std::move(other.backend_)) {
  // The moved-from handle must not end the window when it goes.
  other.backend_.emplace<std::monostate>();
}

// Dropping a handle without stop() detaches: an owned host is sent Detach, not Stop.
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
  return qv::fail_io(qv::IoKind::Other, std::string(kNotStandalone));
}

qv::Result<std::optional<pid_t>> HostWindowHandle::standalone_child_id() { return std::nullopt; }

HostWindowHandle& HostWindowHandle::retain_for_enrollment_when(std::shared_ptr<std::atomic<bool>>) { return *this; }

qv::Status HostWindowHandle::release_standalone_for_enrollment() {
  return qv::fail_io(qv::IoKind::Other, std::string(kNotStandalone));
}

// Empty for a service window, and also for an owned one once end() or a move has cleared the
// backend.
std::optional<std::uint64_t> HostWindowHandle::control_id() const {
  if (const auto* owned = std::get_if<Owned>(&backend_)) return owned->control_id;
  return std::nullopt;
}

void HostWindowHandle::end(bool now) {
  if (std::holds_alternative<std::monostate>(backend_)) return;
  active_->store(false);
  // Emptying the member first makes a second call return at the top: stop() followed by the
  // destructor sends one Stop and no Detach.
  Backend backend = std::exchange(backend_, std::monostate{});
  if (auto* service = std::get_if<Service>(&backend)) {
    if (now) service->stop();
    // Dropping an unstopped window detaches the session.
  } else if (auto* owned = std::get_if<Owned>(&backend)) {
    const auto kind = now ? AttendedCommand::Kind::Stop : AttendedCommand::Kind::Detach;
    (void)owned->controller->send({.kind = kind, .generation = owned->control_id});
    // The entry is removed whether or not the command could be sent, so the event channel closes
    // even when the controller no longer answers.
    owned->controller->remove_window(owned->control_id);
  }
}

qv::Result<HostWindowHandle> start_attended_window(const qv::Secret& activation) {
  auto service = service_configured();
  if (!service) return std::unexpected(std::move(service.error()));
  // No fallback: a configured service that fails is the answer.
  if (*service) return open_service_window(activation);
  if (auto controller = launcher_controller()) return open_owned_window(std::move(controller), activation);
  // The policy does not select a backend here. It only decides which error the caller gets.
  auto policy = company_host_policy_present();
  if (!policy) return std::unexpected(std::move(policy.error()));
  if (*policy) return qv::fail(std::string(kOwnedUnavailable));
  return qv::fail("standalone support host is not built yet");
}

qv::Result<bool> standalone_enrollment_allowed() {
  auto service = service_configured();
  if (!service) return std::unexpected(std::move(service.error()));
  // A configured service settles the answer, so the policy is not loaded and an invalid one goes
  // unreported here. True needs both to be absent.
  if (*service) return false;
  auto policy = company_host_policy_present();
  if (!policy) return std::unexpected(std::move(policy.error()));
  return !*policy;
}

}  // namespace qv_stream::support_runtime

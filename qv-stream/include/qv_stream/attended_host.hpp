// The host side of one support session on this computer (an attended window), opened
// by whichever backend is there: the installed session service, the host program the
// launcher owns (through its attached controller), or a standalone host-side support
// child. Also the sign-out stop rule for the capture-lock holder and the company-host
// enrollment's precondition.
// Thread contract: start_attended_window blocks (a worker thread, never the UI). A
// HostWindowHandle is used by one thread at a time and may move between threads; its
// active flag and event channel are shared with the backend's reader threads. A
// standalone child's events come through a forwarder thread the handle owns: joined
// when the window is stopped, handed to the background owner with the child's reader
// when the child is left to end by itself.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include "qv/error.hpp"
#include "qv_stream/attached_controller.hpp"
#include "qv_stream/attended_socket.hpp"
#include "qv_stream/owned_thread.hpp"
#include "qv_stream/support_child.hpp"
#include "qv_stream/support_event.hpp"

namespace qv_stream::support_runtime {

class HostWindowHandle {
 public:
  using Service = mac_session_service::attended::ClientWindow;
  struct Owned {
    std::shared_ptr<AttachedController> controller;
    std::uint64_t control_id = 0;
  };
  using Standalone = SupportChild;  // host side
  using Backend = std::variant<std::monostate, Service, Owned, Standalone>;  // monostate: taken

  HostWindowHandle(mac_session_service::attended::EventReceiver events, std::shared_ptr<std::atomic<bool>> active,
                   Backend backend, OwnedThread forwarder = {});
  HostWindowHandle(HostWindowHandle&& other) noexcept;
  HostWindowHandle& operator=(HostWindowHandle&&) = delete;
  HostWindowHandle(const HostWindowHandle&) = delete;
  // Ends the window gently: the service and the owned host detach the session, a
  // standalone child gets its standard input closed and is reaped, never killed.
  ~HostWindowHandle();

  // Never blocks. Events already sent stay readable after the window ended.
  std::optional<SupportEvent> try_recv();
  // Waits up to `limit`; none when nothing came or nothing more can come.
  std::optional<SupportEvent> recv_for(std::chrono::milliseconds limit);
  bool is_running() const { return active_->load(); }

  // Ends the window now: the service and the owned host stop the session, a
  // standalone child is killed and reaped.
  void stop();

  // A standalone host child only ("support host is not an owned standalone child"
  // otherwise): whether it has exited, the exit being recorded.
  qv::Result<bool> standalone_exited();
  // The standalone child's pid while it runs; none once it exited and for the other
  // backends.
  qv::Result<std::optional<pid_t>> standalone_child_id();
  // The support screen's start-cancel token becomes a standalone child's retain token
  // (replacing an earlier one); the other backends ignore it.
  HostWindowHandle& retain_for_enrollment_when(std::stop_token cancel);
  // Hands a standalone host child to the company-host enrollment: its standard input
  // closes and the enrollment waits for it to end by itself.
  qv::Status release_standalone_for_enrollment();

  bool is_service() const { return std::holds_alternative<Service>(backend_); }
  // The owned host's control id (the generation of its command and event lines).
  std::optional<std::uint64_t> control_id() const;

 private:
  void end(bool now);

  mac_session_service::attended::EventReceiver events_;
  std::shared_ptr<std::atomic<bool>> active_;
  Backend backend_;
  OwnedThread forwarder_;  // a standalone child's only
};

// `config` must be a host one: no partner ID, no viewer credential, not relay-only.
qv::Result<HostWindowHandle> start_attended_window(LaunchConfig config);
// The same, a standalone child being started beside the launcher at `launcher`.
qv::Result<HostWindowHandle> start_attended_window_from(const std::filesystem::path& launcher, LaunchConfig config);

// At sign-out, for the capture-lock owner `pid`: true when it needs no stopping. A
// running password host child of ours is left alone (true at once); otherwise the
// capture-lock owner is asked to stop and waited for up to `timeout`.
bool stop_account_host(std::int32_t pid, std::chrono::milliseconds timeout);

// Whether the company-host enrollment may take over a standalone host: not while the
// installed service is configured or a company host policy exists.
qv::Result<bool> standalone_enrollment_allowed();

}  // namespace qv_stream::support_runtime

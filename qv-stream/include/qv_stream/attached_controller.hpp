// The command and event channel to a host program the launcher started itself (the
// owned host): attended command lines go to its standard input, which is also its
// launcher-lifetime pipe, and "QUORVEL_ATTENDED_EVENT " lines from its standard output
// are routed to the attended window waiting for them; other output lines go to the
// launcher's standard error.
// Thread contract: AttachedController is shared (shared_ptr) and every member is safe
// to call from any thread; one reader thread per controller holds only a weak
// reference. The registration owns the reader; once the registration is dropped, the
// reader goes on to the host's end of output in the background owner
// (qv_stream/owned_thread.hpp). Closing is idempotent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/process.hpp"
#include "qv/secret.hpp"
#include "qv_stream/owned_thread.hpp"
#include "qv_stream/support_event.hpp"

namespace qv_stream::support_runtime {

inline constexpr std::string_view kAttendedEventPrefix = "QUORVEL_ATTENDED_EVENT ";
// A command line, its line feed included.
inline constexpr std::size_t kMaxAttendedCommandBytes = 4096;

struct AttendedCommand {
  enum class Kind { Activate, Stop, Detach };
  Kind kind = Kind::Stop;
  std::uint64_t generation = 0;
  // Activate only: the launch configuration, a JSON object's text (it holds secrets).
  qv::Secret config;

  // Compact JSON and a line feed, built without copies outside the Secret.
  qv::Secret to_line() const;
};

// A window waiting for events: `deliver` must not block (it runs under the table lock
// on the reader thread); `active` is cleared when the window ends.
struct AttendedWindow {
  std::function<void(AttendedEvent)> deliver;
  std::shared_ptr<std::atomic<bool>> active;
};

class AttachedController {
 public:
  explicit AttachedController(qv::Fd control);
  AttachedController(const AttachedController&) = delete;
  AttachedController& operator=(const AttachedController&) = delete;

  bool alive() const { return alive_.load(); }
  // Writes one command line; the serialised line is wiped afterwards.
  qv::Status send(const AttendedCommand& command);
  // Ends the control pipe (the host sees the launcher go) and every waiting window,
  // each with a "stopped" event.
  void close();

  // The table holds at most one window.
  qv::Status add_window(std::uint64_t control_id, AttendedWindow window);
  void remove_window(std::uint64_t control_id);
  // Hands an event to the window of its generation; a terminal one ends the window.
  void route(const AttendedEvent& event);

 private:
  std::atomic<bool> alive_{true};
  std::mutex pipe_mu_;
  qv::Fd control_;  // Guarded by pipe_mu_
  std::mutex windows_mu_;
  std::map<std::uint64_t, AttendedWindow> windows_;  // Guarded by windows_mu_
};

// Returned to whoever started the host; dropping it makes the controller unroutable
// (launcher_controller() no longer returns it), closes it, and hands the reader, which
// still reads the ending host's output, to the background owner.
class AttachedHostRegistration {
 public:
  explicit AttachedHostRegistration(std::shared_ptr<AttachedController> c, OwnedThread reader = {})
      : controller_(std::move(c)), reader_(std::move(reader)) {}
  AttachedHostRegistration(AttachedHostRegistration&&) noexcept = default;
  AttachedHostRegistration& operator=(AttachedHostRegistration&& o) noexcept;
  ~AttachedHostRegistration();
  const std::shared_ptr<AttachedController>& controller() const { return controller_; }

 private:
  void release();
  std::shared_ptr<AttachedController> controller_;
  OwnedThread reader_;
};

// Takes the child's standard input and output, makes the controller the process-wide
// one, and starts its event reader.
qv::Result<AttachedHostRegistration> register_attended_child(qv::process::Child& child);
// The most recently registered controller until its registration is dropped.
std::shared_ptr<AttachedController> launcher_controller();
// Control ids (window generations) start at 1.
std::uint64_t next_control_id();

}  // namespace qv_stream::support_runtime

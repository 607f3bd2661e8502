// The installed session service's attended socket ("attended.sock" beside the control
// socket): one connection per one-time support session. The service sends Hello, the
// launcher answers Activate with the launch configuration, the service accepts with a
// generation and then sends the session's events; the launcher ends it with Stop
// (mode "stop") or, when the window is dropped unstopped, Stop "detach". Every frame
// is a 4-byte big-endian length (1 to 4096) and compact JSON, held in wiped buffers.
// Thread contract: a ClientWindow belongs to one owner thread and owns its reader
// thread, which reads through its own duplicate of the socket and shares only the event
// channel and the atomic active flag. Stopping or dropping the window shuts the socket
// down, which wakes the reader, and joins it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/secret.hpp"
#include "qv/channel.hpp"
#include "qv_stream/owned_thread.hpp"
#include "qv_stream/support_event.hpp"

namespace qv_stream::mac_session_service::attended {

using namespace std::chrono_literals;

inline constexpr std::size_t kMaxFrameBytes = 4096;
inline constexpr std::uint64_t kFreshnessMs = 5000;
inline constexpr std::chrono::milliseconds kHandshakeReadLimit = 3s;
inline constexpr std::chrono::milliseconds kWriteLimit = 1s;

// The event envelope has the shape of the owned host's attended event lines.
using Event = support_runtime::AttendedEvent;

struct Hello {
  std::string challenge;
  std::uint64_t issued_ms = 0;
};

struct Accepted {
  std::string challenge;
  std::uint64_t generation = 0;
  bool detach_active_session = false;
};

struct Activate {
  std::string challenge;
  std::uint64_t issued_ms = 0;
  const qv::Secret* config = nullptr;  // the launch configuration, a JSON object's text
  bool detach_active_session = true;
};

enum class ControlMode { Stop, Detach };

struct Stop {
  std::string challenge;
  std::uint64_t generation = 0;
  ControlMode mode = ControlMode::Stop;
};

qv::Status write_sync(int fd, const Activate& message);
qv::Status write_sync(int fd, const Stop& message);
qv::Result<Hello> read_hello(int fd);
qv::Result<Accepted> read_accepted(int fd);
qv::Result<Event> read_event(int fd);

bool valid_accepted(const Hello& hello, const Accepted& accepted, const qv::Clock& clock = qv::system_clock());

// A window's events; the reader thread is the sending end. Events stay readable
// after the window ended.
using EventReceiver = qv::Receiver<Event>;
using EventSender = qv::Sender<Event>;

class ClientWindow {
 public:
  // `launch_config` is the host-side launch configuration (a JSON object's text).
  static qv::Result<ClientWindow> connect(const qv::Secret& launch_config, const qv::Clock& clock = qv::system_clock());

  ClientWindow(ClientWindow&& other) noexcept;
  ClientWindow& operator=(ClientWindow&&) = delete;
  ClientWindow(const ClientWindow&) = delete;
  // Dropping: Stop "detach" unless a Stop was sent, then the socket is shut down and the
  // reader joined, its last event a "stopped".
  ~ClientWindow();

  EventReceiver& events() { return events_; }
  const std::string& challenge() const { return challenge_; }
  std::uint64_t generation() const { return generation_; }
  const std::shared_ptr<std::atomic<bool>>& active() const { return active_; }
  bool is_running() const { return active_->load(); }
  // Stop "stop" (once), both directions shut down and the reader joined.
  void stop();

 private:
  ClientWindow(EventReceiver events, std::string challenge, std::shared_ptr<std::atomic<bool>> active,
               std::uint64_t generation, qv::Fd stream, OwnedThread reader);

  EventReceiver events_;
  std::string challenge_;
  std::shared_ptr<std::atomic<bool>> active_;
  std::uint64_t generation_ = 0;
  qv::Fd stream_;
  bool stopped_ = false;
  OwnedThread reader_;  // the sending end of events_
};

}  // namespace qv_stream::mac_session_service::attended

// The installed session service's control socket ("service.sock" in the enrolled
// user's ".quorvel/service-control"): one request and one response per connection,
// each a 4-byte big-endian length and JSON. Two requests exist: the participant
// snapshot and the disconnection of one participant. Before writing, the console
// user, the directory, the socket and the answering process (the protected host
// executable that the service manager runs for the job, as the enrolled user) are
// proved; after reading, the answer must echo the request, be recent, and nothing may
// have changed meanwhile.
// Blocking, at most 3 seconds of socket waits per call; never on the interface thread.
// Calls share nothing and may run on any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv_stream/host_actions.hpp"
#include "qv_stream/mac_session_service.hpp"

namespace qv_stream::mac_session_service::control {

using namespace std::chrono_literals;

inline constexpr std::size_t kMaxResponseBytes = 32768;
inline constexpr std::uint64_t kResponseWindowMs = 5000;
inline constexpr std::chrono::milliseconds kCallLimit = 3s;

inline constexpr std::string_view kDisconnectConfirmation =
    "Service confirmed: this participant's local transport was closed. Remote acknowledgement and capture-worker "
    "shutdown are not implied.";

// Opaque to the launcher; echoed back when disconnecting.
using Scope = std::array<std::uint64_t, 3>;

enum class WorkerState { Pending, Ready, Unavailable, Stopped };

struct Participant {
  std::string target_id;
  Scope scope{};
  std::uint64_t epoch = 0;
  WorkerState worker = WorkerState::Pending;
  host_actions::ViewerAccess access;
  bool operator==(const Participant&) const = default;
};

struct Snapshot {
  std::string generation;
  std::uint64_t sampled_ms = 0;
  std::vector<Participant> participants;
  bool operator==(const Snapshot&) const = default;
};

// ---- actions (launcher to service) ----

struct StatusAction {};
struct DisconnectAction {
  std::string target_id;
  std::string generation;
  std::uint64_t sampled_ms = 0;
  Scope scope{};
  std::uint64_t epoch = 0;
};
using Action = std::variant<StatusAction, DisconnectAction>;

// ---- outcomes (service to launcher) ----

struct Closed {
  std::string target_id;
  Scope scope{};
  std::uint64_t epoch = 0;
  bool operator==(const Closed&) const = default;
};
struct Failed {
  std::string reason;
};
using Outcome = std::variant<Snapshot, Closed, Failed>;

struct Response {
  std::string id;
  Outcome outcome;
};

// The request body: compact JSON, keys in the order the service expects.
std::string encode_request(std::string_view id, std::uint64_t issued_ms, const Action& action);
// A response body; keys not listed are skipped, listed ones are required and typed.
qv::Result<Response> decode_response(std::string_view body);

// The service control directory (never created), checked strictly and mode 0700.
qv::Result<qv::Fd> control_directory(std::string_view home, std::uint32_t uid);
// Whether the checked walk still reaches the directory `held` was opened on.
qv::Status same_directory(const Config& config, int held);
// A socket owned by `uid`, mode bits exactly 0600, no extended ACL.
qv::Status validate_socket(const fs::path& path, std::uint32_t uid);

// One verified exchange. A Failed outcome is returned as an error whose text is the
// service's reason; the result is then a Snapshot or a Closed.
qv::Result<Outcome> call(Action action, const qv::Clock& clock = qv::system_clock(),
                         std::chrono::milliseconds limit = kCallLimit);
qv::Result<Snapshot> snapshot(const qv::Clock& clock = qv::system_clock());
// The confirmation text once the service closed exactly that participant.
qv::Result<std::string> disconnect(const Snapshot& shown, const Participant& participant,
                                   const qv::Clock& clock = qv::system_clock());

}  // namespace qv_stream::mac_session_service::control

// The Security page's state as the shell holds it: the running host as the page last
// read it, the disconnect being confirmed or waiting for the host's receipt, the
// permissions checks, and the service-sharing panel with its one readback worker.
// UI thread. The worker gets copies and a sender; its one message comes back through
// `readbacks` and is applied by `apply_readback` (a pump step).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/service_sharing_clicks.hpp"
#include "domain/diagnostics.hpp"
#include "qv_stream/host_actions.hpp"
#include "qv_stream/local_sharing.hpp"
#include "qv_stream/service_control.hpp"

namespace qv_launcher {
struct Pass;
struct Services;
class HostJobs;
}

namespace qv_launcher::service_sharing {

inline constexpr std::uint64_t kReceiptLimitMs = 5000;

// A report sampled in the future or more than 5000 ms before `now_ms` has expired.
bool sample_fresh(std::uint64_t sampled_ms, std::uint64_t now_ms);

}  // namespace qv_launcher::service_sharing

namespace qv_launcher::security {

using SteadyTime = std::chrono::steady_clock::time_point;
namespace control = qv_stream::mac_session_service::control;

// A disconnect request filed with the running host, waiting for its receipt.
struct DisconnectRequest {
  qv_stream::host_actions::SubmittedAction action;
  SteadyTime sent_at;
};

// What the "confirm_local_disconnect" dialog asks about: the viewers shown when it
// opened, and one connection of them or (none) all of them.
struct DisconnectConfirmation {
  qv_stream::host_actions::Snapshot shown;
  std::optional<std::string> target;
};

// ---- the service-sharing panel ----

inline constexpr auto kReadbackLimit = std::chrono::seconds(5);
inline constexpr auto kReadbackEvery = std::chrono::seconds(2);

// A participant chosen from the runtime report that was on screen.
struct ServiceDisconnect {
  control::Snapshot shown;
  control::Participant participant;
};

// The readback worker's one message. `ended` is sent in place of a result by a worker
// that stopped without one.
struct Readback {
  std::uint64_t generation = 0;
  bool failed = false;
  std::string text;  // the failure, or a disconnect's confirmation
  std::optional<control::Snapshot> snapshot;
  bool ended = false;
};

struct RuntimeResult {
  std::optional<control::Snapshot> snapshot;  // none: `error` says why
  std::string error;
};

struct AdmissionChange {
  qv_stream::mac_session_service::LocalSharingStatus shown;
  bool resume = false;
};

struct ServiceSharing {
  // The running worker: its generation, when it started and what it does.
  std::optional<std::uint64_t> worker;
  std::uint64_t worker_generation = 0;
  SteadyTime worker_started{};
  bool worker_disconnect = false;
  std::optional<std::string> notice;  // translated when drawn
  std::optional<ServiceDisconnect> pending_disconnect;
  std::optional<qv_stream::mac_session_service::LocalSharingStatus> admission;
  std::optional<SteadyTime> admission_read_at;
  std::optional<AdmissionChange> pending_admission;
  std::optional<RuntimeResult> result;
  std::optional<SteadyTime> result_at;

  // Forgets everything but the running worker and the notice, so the next pass reads
  // the admission state and the runtime report again.
  void invalidate();
};

struct State {
  std::string service_sharing_notice;
  std::optional<SteadyTime> service_sharing_refreshed_at;
  std::optional<DisconnectConfirmation> confirm_disconnect;
  std::optional<DisconnectRequest> disconnect;
  std::optional<std::string> disconnect_notice;
  diagnostics_view::State diagnostics;
  ServiceSharing sharing;
  Receiver<Readback> readbacks;
  Sender<Readback> readback_tx;
};

// Step (Security): takes the worker's message, or notices that none will come (it
// ended, or 5 s passed); then, while the page shows, reads the admission state when none
// is held and starts the automatic status read when none ran yet or the last result is
// 2 s old. `now_ms` is the launcher's wall clock. It asks for no frame: the page's views
// are compared with what it shows.
void pump_service_sharing(State& s, bool page_shown, std::uint64_t now_ms, Pass& pass);

// Starts a worker (a status read without `op`) unless one runs; false when none started.
bool start_readback(State& s, std::optional<ServiceDisconnect> op, HostJobs& jobs, SteadyTime now);

// The "confirm_local_disconnect" dialog confirmed: files the request for the viewers it
// showed; the notice says it was sent (and its receipt is then awaited) or why not.
void send_disconnect(State& s, Services& services, SteadyTime now);

// The panel's clicks: a choice is recorded, a confirmed disconnect starts its worker, a
// confirmed admission change is made on the spot and the state read again.
void apply_sharing_clicks(State& s, const service_sharing::Clicks& clicks, Services& services, SteadyTime now);

// One worker message (or the text of its absence) as the panel records it.
void record_readback(ServiceSharing& s, const Readback& message, SteadyTime now, std::uint64_t now_ms);

// A status read is due: nothing running, no disconnect being confirmed, and no result
// or one at least 2 s old.
bool status_read_due(const ServiceSharing& s, SteadyTime now);

}  // namespace qv_launcher::security

/*
 * Runs the panel that reports on and controls the session service, and sends confirmed disconnects
 * to the running host. Service reads and disconnects go through a single worker slot:
 * start_readback fills it, and record_readback empties it when a message arrives or the time limit
 * passes. Generation numbers tie a message to its worker. Clicks first store a pending choice
 * together with the status it was made on, and a later confirmation consumes it. On a shown page
 * the pump keeps the report current by starting status reads as they fall due.
 */
#include "domain/security.hpp"

#include <utility>

#include "core/i18n.hpp"
#include "domain/pass.hpp"
#include "domain/services.hpp"

namespace qv_launcher::service_sharing {

bool sample_fresh(std::uint64_t sampled_ms, std::uint64_t now_ms) {
  // The first test keeps the unsigned subtraction from wrapping. At 10000, a sample from 5000 is
  // still fresh, while 4999 and 10001 are not.
  return sampled_ms <= now_ms && now_ms - sampled_ms <= kReceiptLimitMs;
}

}  // namespace qv_launcher::service_sharing

namespace qv_launcher::security {

namespace {

constexpr std::string_view kEnded = "Service operation ended without a receipt.";
constexpr std::string_view kTimedOut = "Service operation timed out without a receipt.";
constexpr std::string_view kExpired = "Service status receipt expired; refresh connections.";
constexpr std::string_view kEarlierRuns = "an earlier service operation has not ended yet";

}  // namespace

// The worker stays, so its message is still accepted and can fill the result again.
void ServiceSharing::invalidate() {
  pending_disconnect.reset();
  admission.reset();
  admission_read_at.reset();
  pending_admission.reset();
  result.reset();
  result_at.reset();
}

bool start_readback(State& s, std::optional<ServiceDisconnect> op, HostJobs& jobs, SteadyTime now) {
  auto& sharing = s.sharing;
  if (sharing.worker) return false;
  const bool disconnect = op.has_value();
  // Raised even if the start then fails, so a late message cannot match a newer worker.
  const std::uint64_t generation = ++sharing.worker_generation;
  auto made = jobs.start_service_readback(generation, std::move(op), s.readback_tx);
  if (!made) {
    const std::string why = made.error().to_string();
    sharing.result = RuntimeResult{std::nullopt, why};
    // Stamping the failure makes the next automatic read wait for kReadbackEvery instead of
    // retrying on each pass.
    sharing.result_at = now;
    if (disconnect) sharing.notice = i18n::compose("Disconnect was not sent: {error}", {{"error", why}});
    return false;
  }
  if (!*made) {
    // The runner still holds a worker this state gave up on: a confirmed disconnect
    // must not vanish without a word.
    if (disconnect)
      sharing.notice =
          i18n::compose("Disconnect was not sent: {error}", {{"error", kEarlierRuns}});
    // The result time is untouched here, so a status read that was due stays due for the next
    // pump.
    return false;
  }
  sharing.worker = generation;
  sharing.worker_started = now;
  sharing.worker_disconnect = disconnect;
  return true;
}

void send_disconnect(State& s, Services& services, SteadyTime now) {
  if (!s.confirm_disconnect) return;
  // The confirmation is used up before sending, so a failed request needs a new one.
  const DisconnectConfirmation confirmed = std::move(*s.confirm_disconnect);
  s.confirm_disconnect.reset();
  auto sent = services.host_files.request_disconnect(confirmed.shown, confirmed.target);
  if (!sent) {
    s.disconnect_notice =
        i18n::compose("Disconnect was not sent: {error}", {{"error", sent.error().to_string()}});
    return;
  }
  s.disconnect = DisconnectRequest{std::move(*sent), now};
  s.disconnect_notice = "Disconnect requested; waiting for the host to confirm.";
}

void apply_sharing_clicks(State& s, const service_sharing::Clicks& c, Services& services, SteadyTime now) {
  auto& sharing = s.sharing;
  // The index refers to the report held now, which may have shrunk or gone since it was drawn;
  // with 3 participants, index 3 is ignored. Report and participant are copied, so later reads do
  // not alter what is being confirmed.
  if (c.disconnect && sharing.result && sharing.result->snapshot &&
      *c.disconnect < sharing.result->snapshot->participants.size())
    sharing.pending_disconnect =
        ServiceDisconnect{*sharing.result->snapshot, sharing.result->snapshot->participants[*c.disconnect]};
  if (c.cancel_disconnect) sharing.pending_disconnect.reset();
  // While a worker runs, the confirmation is ignored and the choice stays pending.
  if (c.confirm_disconnect && sharing.pending_disconnect && !sharing.worker) {
    auto op = std::move(*sharing.pending_disconnect);
    sharing.pending_disconnect.reset();
    start_readback(s, std::move(op), services.host, now);
  }
  if (c.refresh) {
    // The pending change was based on the status replaced here, so it is dropped.
    sharing.pending_admission.reset();
    sharing.admission = services.host_files.local_sharing_status();
    sharing.admission_read_at = now;
    // If the runner is still busy with an abandoned worker, the empty time keeps a read due.
    sharing.result_at.reset();
    start_readback(s, std::nullopt, services.host, now);
  }
  if (c.admission && sharing.admission) {
    // Only a pause made by the user is resumed; for any other state the change asks for a pause.
    const bool resume = sharing.admission->state.kind == qv_stream::mac_session_service::LocalSharingKind::PausedByUser;
    sharing.pending_admission = AdmissionChange{*sharing.admission, resume};
  }
  if (c.cancel_admission) sharing.pending_admission.reset();
  if (c.confirm_admission && sharing.pending_admission) {
    const AdmissionChange change = std::move(*sharing.pending_admission);
    sharing.pending_admission.reset();
    // The status shown at the time of the choice is passed along, not one read now.
    if (auto st = services.host_files.change_local_sharing(change.shown, change.resume); !st) {
      sharing.notice = i18n::compose(
          "Sharing change could not be confirmed: {error}. Refresh the status before trying again.",
          {{"error", st.error().to_string()}});
    } else {
      sharing.notice = std::string(
          change.resume ? "User pause cleared. Admission may resume under the service policy; check the runtime "
                          "report above for active participants."
                        : "Service pause saved. Admission is blocked; disconnection of existing viewers is not "
                          "confirmed here.");
    }
    // Read again after failure as well as success, since a failed change leaves the actual state
    // unconfirmed.
    sharing.admission = services.host_files.local_sharing_status();
    sharing.admission_read_at = now;
  }
}

void record_readback(ServiceSharing& s, const Readback& message, SteadyTime now, std::uint64_t now_ms) {
  // Must be read before the reset below, which clears the worker it depends on.
  const bool disconnect = s.worker && s.worker_disconnect;
  s.worker.reset();
  s.result_at = now;
  const std::string text = message.ended ? std::string(kEnded) : message.text;
  if (disconnect) {
    const bool failed = message.ended || message.failed;
    s.notice = failed ? i18n::compose("Disconnect was not confirmed: {e}", {{"e", text}}) : text;
    // Whatever the service closed, the report on screen no longer holds.
    s.result.reset();
    // Without a time a status read is due at once, so a shown page starts one in the same pump.
    s.result_at.reset();
    return;
  }
  if (message.ended || message.failed || !message.snapshot) {
    s.result = RuntimeResult{std::nullopt, text};
  } else if (!service_sharing::sample_fresh(message.snapshot->sampled_ms, now_ms)) {
    // An expired sample is replaced by an error, but its arrival time still counts, so the next
    // read waits the usual interval.
    s.result = RuntimeResult{std::nullopt, std::string(kExpired)};
  } else {
    s.result = RuntimeResult{message.snapshot, {}};
  }
}

bool status_read_due(const ServiceSharing& s, SteadyTime now) {
  // No new read starts while a disconnect awaits confirmation, so the report behind the choice is
  // not refreshed under it.
  if (s.worker || s.pending_disconnect) return false;
  // A result recorded at 10 s is due again at exactly 12 s.
  return !s.result_at || now - *s.result_at >= kReadbackEvery;
}

void pump_service_sharing(State& s, bool page_shown, std::uint64_t now_ms, Pass& pass) {
  auto& sharing = s.sharing;
  // Drained even when the page is hidden, so a finished worker still frees the slot.
  while (auto message = s.readbacks.try_recv()) {
    // A worker given up on (timed out) may still answer; that answer belongs to no one.
    if (!sharing.worker || message->generation != *sharing.worker) continue;
    record_readback(sharing, *message, pass.now, now_ms);
  }
  // Checked after the queue, so an answer already waiting at 6 s is used rather than reported as a
  // timeout. The made-up message needs no generation because record_readback does not compare it.
  if (sharing.worker && pass.now - sharing.worker_started > kReadbackLimit)
    record_readback(sharing, Readback{.failed = true, .text = std::string(kTimedOut)}, pass.now, now_ms);
  if (!page_shown) return;
  if (!sharing.admission) {
    sharing.admission = pass.services.host_files.local_sharing_status();
    sharing.admission_read_at = pass.now;
  }
  // Comes last so that a slot freed above can be used again in the same pass.
  if (status_read_due(sharing, pass.now)) start_readback(s, std::nullopt, pass.services.host, pass.now);
}

}  // namespace qv_launcher::security

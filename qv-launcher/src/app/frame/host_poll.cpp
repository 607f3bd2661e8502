/*
 * Refreshes the host's approvals and status at an interval, then settles an outstanding disconnect
 * request. The receipt is looked for on each call, outside the interval check. An outcome, a read
 * error or a timeout leaves a notice and clears the request, so it is reported once.
 */
#include "app/frame/host_poll.hpp"

#include <string>

#include "core/i18n.hpp"
#include "domain/services.hpp"

namespace qv_launcher {

void poll_host(security::State& s, std::chrono::steady_clock::time_point now, Stores& stores) {
  if (!s.host_polled_at || now - *s.host_polled_at >= kHostPollInterval) {
    auto pending = stores.read_pending_approvals();
    // A failed read clears the approvals instead of leaving the previous list up.
    s.pending_approvals = pending ? std::optional(std::move(*pending)) : std::nullopt;
    s.host_status = stores.read_host_status();
    s.host_polled_at = now;
  }
  if (!s.disconnect) return;
  auto result = stores.read_disconnect_result(s.disconnect->action);
  if (!result) {
    const std::string why = result.error().to_string();
    s.disconnect_notice =
        i18n::format_text("Could not verify the disconnect result: {error}. Refresh connections.", {{"error", why}});
    s.disconnect.reset();
  } else if (!*result) {
    // No receipt yet: a call at exactly 8 s still waits, one at 8.1 s gives up.
    if (now - s.disconnect->sent_at > kDisconnectReceiptLimit) {
      s.disconnect_notice = "Disconnect result not confirmed. Check the refreshed connection list before trying again.";
      s.disconnect.reset();
    }
  } else if ((*result)->target_gone) {
    s.disconnect_notice = "That connection already ended. No other connection was affected.";
    s.disconnect.reset();
    s.host_polled_at.reset();  // poll again at once
  } else {
    const std::string count = std::to_string((*result)->disconnected);
    s.disconnect_notice = i18n::format_text("Host confirmed: {} connection(s) disconnected.", {{"0", count}});
    s.disconnect.reset();
    s.host_polled_at.reset();
  }
}

}  // namespace qv_launcher

#include "domain/host_poll.hpp"

#include <string>
#include <utility>

#include "core/i18n.hpp"
#include "domain/security.hpp"

namespace qv_launcher::host_poll {

namespace {

template <class T>
void keep(std::optional<T>& held, std::optional<T> read, Pass& pass) {
  if (held == read) return;
  held = std::move(read);
  pass.redraw = true;
}

void set_notice(security::State& s, std::string notice, Pass& pass) {
  s.disconnect_notice = std::move(notice);
  s.disconnect.reset();
  pass.redraw = true;
}

// Reads the receipt of the pending disconnect; true when the host confirmed it and its
// status must be read again at once.
bool check_disconnect(security::State& s, HostFiles& host_files, Pass& pass) {
  if (!s.disconnect) return false;
  auto result = host_files.read_disconnect_result(s.disconnect->action);
  if (!result) {
    const std::string why = result.error().to_string();
    set_notice(s,
               i18n::compose("Could not verify the disconnect result: {error}. Refresh connections.",
                             {{"error", why}}),
               pass);
    return false;
  }
  if (!*result) {
    if (pass.now - s.disconnect->sent_at > kDisconnectReceiptLimit)
      set_notice(s, "Disconnect result not confirmed. Check the refreshed connection list before trying again.", pass);
    return false;
  }
  if ((*result)->target_gone) {
    set_notice(s, "That connection already ended. No other connection was affected.", pass);
  } else {
    const std::string count = std::to_string((*result)->disconnected);
    set_notice(s, i18n::compose("Host confirmed: {} connection(s) disconnected.", {{"0", count}}), pass);
  }
  return true;
}

}  // namespace

void step(State& s, Wanted wanted, security::State& security, HostFiles& host_files, Pass& pass) {
  if (!wanted.pending) s.pending.reset();
  if (!wanted.status) s.status.reset();
  const bool more = (wanted.pending && !s.wanted.pending) || (wanted.status && !s.wanted.status);
  s.wanted = wanted;
  if (!wanted.pending && !wanted.status) {
    s.read_at.reset();
    return;
  }
  bool due = more || !s.read_at || pass.now - *s.read_at >= kInterval;
  // The receipt is awaited only while the page that shows its outcome is shown.
  if (wanted.status && check_disconnect(security, host_files, pass)) due = true;
  if (!due) return;
  if (wanted.pending) {
    auto pending = host_files.read_pending_approvals();
    std::optional<ApprovalSnapshot> read = pending ? std::optional(std::move(*pending)) : std::nullopt;
    // A list that changed answers the last decision itself: its note has done its work.
    if (read != s.pending) security.service_sharing_notice.clear();
    keep(s.pending, std::move(read), pass);
  }
  if (wanted.status) keep(s.status, host_files.read_host_status(), pass);
  s.read_at = pass.now;
}

std::optional<Instant> next_read(const State& s) {
  if (!s.read_at) return std::nullopt;
  return *s.read_at + kInterval;
}

}  // namespace qv_launcher::host_poll

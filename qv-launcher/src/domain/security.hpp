// The Security page's state as the shell holds it: the service-sharing notice and its
// refresh, the running host as the page last read it, and a disconnect request waiting
// for the host's receipt.
// UI thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "qv_stream/host_actions.hpp"
#include "qv_stream/host_approval.hpp"

namespace qv_launcher::security {

// A disconnect request filed with the running host, waiting for its receipt.
struct DisconnectRequest {
  qv_stream::host_actions::SubmittedAction action;
  std::chrono::steady_clock::time_point sent_at;
};

struct State {
  std::string service_sharing_notice;
  std::optional<std::chrono::steady_clock::time_point> service_sharing_refreshed_at;
  // The running host as the page last read it (at most every 500 ms while shown).
  std::optional<qv_stream::host_approval::Snapshot> pending_approvals;
  std::optional<qv_stream::host_actions::Snapshot> host_status;
  std::optional<std::chrono::steady_clock::time_point> host_polled_at;
  std::optional<DisconnectRequest> disconnect;
  std::optional<std::string> disconnect_notice;
};

}  // namespace qv_launcher::security

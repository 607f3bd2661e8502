// The service-sharing panel of the Security page: when a runtime report of the
// installed session service may be trusted (only while fresh, both by the service's own
// sampling time and by when it reached the launcher), what the panel shows of the
// panel's state, and what the user clicked in it.
// Pure except draw_panel, which draws on the UI thread during a frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/security.hpp"

namespace qv_launcher::service_sharing {

inline constexpr std::chrono::seconds kShownFor{5};

// Shown while received less than 5 s ago and its sample still fresh (checked every frame).
bool report_shown(std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point now,
                  std::uint64_t sampled_ms, std::uint64_t now_ms);

enum class Runtime : std::uint8_t { Unavailable, Report, NoReceipt };

struct ParticipantRow {
  std::string account;
  std::string worker;
  std::string access;
  bool operator==(const ParticipantRow&) const = default;
};

// Every text final (translated, placeholders filled).
struct PanelView {
  bool waiting = false;  // a worker runs
  Runtime runtime = Runtime::NoReceipt;
  std::string runtime_error;  // Unavailable: the service layer's reason
  std::vector<ParticipantRow> participants;
  std::optional<std::string> pending_disconnect;  // the question about the chosen participant
  std::optional<std::string> last_checked;
  std::string admission;
  std::optional<std::string> admission_detail;  // Unavailable: its reason, unless the runtime's said it
  std::optional<std::string> admission_button;  // pause or resume, where the state allows
  std::optional<std::string> pending_admission;  // the question, with its confirm label below
  std::optional<std::string> confirm_admission;
  std::optional<std::string> notice;
  bool operator==(const PanelView&) const = default;
};

PanelView panel_view(const security::ServiceSharing& s, std::chrono::steady_clock::time_point now,
                     std::uint64_t now_ms);

Clicks draw_panel(const PanelView& v);

}  // namespace qv_launcher::service_sharing

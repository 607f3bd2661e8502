// The page states App holds, reduced to the fields the shell itself touches.
// Each screen's module takes its struct from here when it is built, keeping
// these names and fields. Plain values; main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qv_stream/host_actions.hpp"
#include "qv_stream/host_approval.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher {

namespace first_run {
struct State {
  bool complete = false;  // a valid consent receipt exists
};
}  // namespace first_run

namespace settings_view {
// Sections of the Settings page.
inline constexpr std::uint8_t kGeneralSection = 0;
inline constexpr std::uint8_t kHostSection = 2;

struct SettingsState {
  std::uint8_t section = kGeneralSection;
  // The Settings or Security page was shown in the frame before (the pages reload the
  // settings files when it was not).
  bool shown_last_frame = false;
  std::string search;
  std::string host_notice;
  // The saved client settings (the automatic host rule reads their keys).
  qv_stream::settings::Conf client;
};
}  // namespace settings_view

namespace security_view {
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
}  // namespace security_view

namespace support_view {
struct State {};
}  // namespace support_view

namespace computers_view {
struct State {};
}  // namespace computers_view

}  // namespace qv_launcher

// The page states App holds, reduced to the fields the shell itself touches.
// Each screen's module takes its struct from here when it is built, keeping
// these names and fields. Plain values; main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
struct State {
  std::string service_sharing_notice;
  std::optional<std::chrono::steady_clock::time_point> service_sharing_refreshed_at;
};
}  // namespace security_view

namespace support_view {
struct State {};
}  // namespace support_view

namespace computers_view {
struct State {};
}  // namespace computers_view

}  // namespace qv_launcher

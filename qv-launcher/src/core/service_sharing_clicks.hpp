// What the user clicked in the Security page's service-sharing panel in one frame: plain
// values, carried from the frame to App::apply as one Action.
#pragma once

#include <cstddef>
#include <optional>

namespace qv_launcher::service_sharing {

struct Clicks {
  std::optional<std::size_t> disconnect;  // the participant's place in the report on screen
  bool confirm_disconnect = false;
  bool cancel_disconnect = false;
  bool refresh = false;
  bool admission = false;  // pause or resume pressed
  bool confirm_admission = false;
  bool cancel_admission = false;
  bool empty() const {
    return !disconnect && !confirm_disconnect && !cancel_disconnect && !refresh && !admission && !confirm_admission &&
           !cancel_admission;
  }
};

}  // namespace qv_launcher::service_sharing

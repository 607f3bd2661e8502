// Whether this process may control the computer (inject input) and capture the
// screen. An X11 session grants both to every client of the display, so both
// answer true and nothing is ever prompted. Thread-safe; no state.
#pragma once

namespace qv_platform::permissions {

bool accessibility_trusted(bool prompt);
bool screen_capture_permitted();

}  // namespace qv_platform::permissions

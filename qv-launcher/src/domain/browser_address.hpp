// Which addresses the launcher hands to the system's browser command: https
// pages, and the fixed settings-pane addresses the permission cards open.
// Anything else (another scheme, a leading "-" the command could read as an
// option, control characters) is refused. Pure; thread-safe.
#pragma once

#include <string_view>

#include "core/action.hpp"
#include "qv/error.hpp"

namespace qv_launcher {

qv::Status check_browser_address(std::string_view address);
// The address of the system settings pane of `permission`.
std::string_view settings_pane(Permission permission);

}  // namespace qv_launcher

// Typed causes of the reach layer that callers may find in an error chain.
#pragma once

#include <string_view>

#include "qv/error.hpp"

namespace qv_net::reach {

// The Team directory answered 409 "desktop_unavailable". No fields, no cause.
struct HostDesktopUnavailable {};
inline constexpr std::string_view kHostDesktopUnavailableText = "the Windows host desktop is unavailable";

inline qv::Error host_desktop_unavailable() {
  return qv::Error(std::string(kHostDesktopUnavailableText), HostDesktopUnavailable{});
}

}  // namespace qv_net::reach

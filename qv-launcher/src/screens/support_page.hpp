// The Remote page's frame decisions that do not need the toolkit: whether the two
// support cards stand side by side and how a support status line is translated around
// its diagnostic code.
// Pure functions; UI thread for support_notice (it reads the resolved language).
#pragma once

#include <string>
#include <string_view>

#include "domain/support_session.hpp"

namespace qv_launcher::support_view {

inline constexpr float kSideBySideWidth = 740.0f;

bool cards_side_by_side(float available_width);

// The status text translated; a diagnostic code after the fixed prefix stays as written.
std::string support_notice(std::string_view status);

}  // namespace qv_launcher::support_view

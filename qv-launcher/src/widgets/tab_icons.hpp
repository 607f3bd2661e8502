// The line icons of the five tab buttons, stroked in one colour. UI thread.
#pragma once

#include <imgui.h>

#include "core/tab.hpp"
#include "widgets/color.hpp"

namespace qv_launcher {

// Draws the icon of `tab` centred at `center` (never filled; nothing for a fully
// transparent colour).
void paint_tab_icon(Tab tab, ImDrawList* painter, Rgba color, ImVec2 center);

}  // namespace qv_launcher

// The launcher's light theme on top of the UI toolkit's light style.
#pragma once

struct ImGuiStyle;

namespace qv_launcher {

void apply_light_theme(ImGuiStyle& style);

}  // namespace qv_launcher

// Where the controls of the frame being built lie, for what must be placed clear of them
// (a note for an area of several parts). The shared widgets report each control as they
// lay it out (record_control); the list holds only the current frame's of the current UI
// context. UI thread.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace qv_launcher {

// The part of the control from `min` to `max` that its window shows (nothing when the
// window scrolled it out of sight). Called during the frame, in the control's window.
void add_control_place(ImVec2 min, ImVec2 max);

// The controls laid out so far in this frame; valid until the next call above.
const std::vector<ImRect>& control_places();

}  // namespace qv_launcher

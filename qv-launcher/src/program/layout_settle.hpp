// Whether the UI toolkit is still laying out a window after the frame just built: one
// hidden while it appears (measured, not drawn), or one fitting its size to its content
// whose content in this frame is not what it was fitted to. The next frame then differs
// with nothing of ours changed, so the window draws it at once. Main thread.
#pragma once

struct ImGuiContext;

namespace qv_launcher {

bool layout_settling(const ImGuiContext& ui);

}  // namespace qv_launcher

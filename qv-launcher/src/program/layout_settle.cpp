#include "program/layout_settle.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace qv_launcher {

namespace {

// The toolkit fits the window at its next Begin to what this frame laid out, measured
// as it measures it. A dialog sized to its content every frame keeps asking to be
// fitted, so the asking alone says nothing: only a size that would change does.
bool fit_changes(const ImGuiWindow& w) {
  const ImVec2 start = w.DC.CursorStartPos;
  const float x = w.ContentSizeExplicit.x != 0 ? w.ContentSizeExplicit.x
                                               : IM_FLOOR(std::max(w.DC.CursorMaxPos.x, w.DC.IdealMaxPos.x) - start.x);
  const float y = w.ContentSizeExplicit.y != 0 ? w.ContentSizeExplicit.y
                                               : IM_FLOOR(std::max(w.DC.CursorMaxPos.y, w.DC.IdealMaxPos.y) - start.y);
  return (w.AutoFitFramesX > 0 && x != w.ContentSizeIdeal.x) || (w.AutoFitFramesY > 0 && y != w.ContentSizeIdeal.y);
}

}  // namespace

bool layout_settling(const ImGuiContext& ui) {
  for (const ImGuiWindow* win : ui.Windows)
    if (win->Active && (win->HiddenFramesCanSkipItems > 0 || win->HiddenFramesCannotSkipItems > 0 || fit_changes(*win)))
      return true;
  return false;
}

}  // namespace qv_launcher

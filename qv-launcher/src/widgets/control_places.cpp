/*
 * Collects clipped control rectangles in one list, which adding and reading both empty first if
 * the frame or context has changed, so no start-of-frame call is needed.
 */
#include "widgets/control_places.hpp"

namespace qv_launcher {

namespace {

struct Places {
  const ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<ImRect> rects;
};
Places g_places;

// The list of this frame of this context; another's is dropped.
Places& current() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  const int frame = ImGui::GetFrameCount();
  if (g_places.context != context || g_places.frame != frame) {
    g_places.context = context;
    g_places.frame = frame;
    g_places.rects.clear();
  }
  return g_places;
}

}  // namespace

void add_control_place(ImVec2 min, ImVec2 max) {
  const ImGuiWindow* window = GImGui ? GImGui->CurrentWindow : nullptr;
  if (!window) return;
  ImRect shown(min, max);
  // Clamps both corners, so a control wholly outside collapses: x 120 to 150 in a clip of 0 to 100
  // becomes 100 to 100, width 0.
  shown.ClipWithFull(ImRect(window->DrawList->GetClipRectMin(), window->DrawList->GetClipRectMax()));
  if (shown.GetWidth() <= 0 || shown.GetHeight() <= 0) return;
  current().rects.push_back(shown);
}

// Needs a current context, unlike adding, which returns early without one.
const std::vector<ImRect>& control_places() { return current().rects; }

}  // namespace qv_launcher

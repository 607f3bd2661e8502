/*
 * Narrows the current ImGui window by shifting the right edges that layout reads, and places
 * dialogs and click areas at computed positions. MaxWidth and PageMargin only work out how much to
 * cut; the RightInset each one holds applies it and puts the saved edges back when destroyed.
 * Nested insets must therefore end in reverse order, while their window still exists.
 */
#include "widgets/layout.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "widgets/keyboard.hpp"

namespace qv_launcher {

namespace {

// Right edge of the main viewport's work area in screen coordinates, not of the ImGui window being
// drawn.
float window_right() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return vp->WorkPos.x + vp->WorkSize.x;
}

}  // namespace

RightInset::RightInset(float right) : window_(ImGui::GetCurrentWindow()) {
  saved_work_ = window_->WorkRect.Max.x;
  saved_content_ = window_->ContentRegionRect.Max.x;
  window_->WorkRect.Max.x -= right;
  window_->ContentRegionRect.Max.x -= right;
}

RightInset::~RightInset() {
  window_->WorkRect.Max.x = saved_work_;
  window_->ContentRegionRect.Max.x = saved_content_;
}

// With 500 available and a width of 360 the inset is 140; a width above 500 gives 0, so the region
// is never widened.
MaxWidth::MaxWidth(float width) : inset_(std::max(ImGui::GetContentRegionAvail().x - width, 0.0f)) {}

// Measured from the window's edge rather than the region's, so that a region nested in a
// page, or one whose scroll bar comes and goes, keeps the same edge as the page.
PageMargin::PageMargin()
    : inset_(std::max(ImGui::GetCurrentWindow()->WorkRect.Max.x - (window_right() - kPageMargin), 0.0f)) {}

float width_to_window_edge() { return std::max(window_right() - ImGui::GetCursorScreenPos().x, 1.0f); }

float dialog_content_width(float wanted) {
  constexpr float kWindowMargin = 16;
  // A work area 400 wide leaves 400 - 2 * (16 + 20) = 328, so a wanted 480 becomes 328.
  const float room = ImGui::GetMainViewport()->WorkSize.x - 2 * (kWindowMargin + kDialogPadding);
  return std::max(std::min(wanted, room), 1.0f);
}

bool begin_dialog(const char* id, float content_width, ImGuiWindowFlags flags) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Height 0 lets the dialog fit its content.
  ImGui::SetNextWindowSize(ImVec2(content_width + 2 * kDialogPadding, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kDialogPadding, kDialogPadding));
  const bool open = ImGui::BeginPopupModal(id, nullptr, flags);
  // Begin has already read the padding, so it is popped whether or not the dialog is open.
  ImGui::PopStyleVar();
  return open;
}

Response hit_area(const char* id, ImVec2 min, ImVec2 max, keyboard::StopKind stop) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID gid = window->GetID(id);
  const ImRect bb(min, max);
  Response r;
  r.min = min;
  r.max = max;
  // ItemAdd without ItemSize leaves the layout cursor alone, and sets the last item that tab_stop
  // and has_focus read.
  const bool shown = ImGui::ItemAdd(bb, gid);
  // Reachable by Tab also while scrolled out of sight.
  keyboard::tab_stop(stop);
  if (!shown) return r;
  bool held = false;
  r.clicked = ImGui::ButtonBehavior(bb, gid, &r.hovered, &held);
  r.focused = keyboard::has_focus();
  keyboard::focus_ring(min, max, 8);
  return r;
}

}  // namespace qv_launcher

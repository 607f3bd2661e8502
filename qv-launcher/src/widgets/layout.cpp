#include "widgets/layout.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace qv_launcher {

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

MaxWidth::MaxWidth(float width) : inset_(std::max(ImGui::GetContentRegionAvail().x - width, 0.0f)) {}

Response hit_area(const char* id, ImVec2 min, ImVec2 max) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID gid = window->GetID(id);
  const ImRect bb(min, max);
  Response r;
  r.min = min;
  r.max = max;
  if (!ImGui::ItemAdd(bb, gid)) return r;
  bool held = false;
  r.clicked = ImGui::ButtonBehavior(bb, gid, &r.hovered, &held);
  r.focused = ImGui::IsItemFocused() && !GImGui->NavDisableHighlight;
  return r;
}

}  // namespace qv_launcher

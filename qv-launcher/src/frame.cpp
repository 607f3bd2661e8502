// App::draw: one UI frame. For now the frame holds the navigation column with the
// five tabs and each page's title; the pages draw themselves once they are built.
// Uses only the UI toolkit, so tests run it headless; the window's back ends
// prepare the frame before and render it after.
#include <imgui.h>

#include "app.hpp"
#include "fonts.hpp"
#include "ui_text.hpp"

namespace qv_launcher {

namespace {

constexpr float kColumnWidth = 208.0f;
constexpr float kTabIndent = 12.0f;
constexpr float kTabWidth = 184.0f;
constexpr float kTabHeight = 38.0f;
constexpr float kContentLeftGap = 28.0f;
constexpr float kContentTop = 58.0f;
constexpr ImU32 kColumnFill = IM_COL32(0xFA, 0xFA, 0xF9, 0xFF);
constexpr ImU32 kLightBorder = IM_COL32(0xE8, 0xE8, 0xE5, 0xFF);
constexpr ImU32 kCurrentTabFill = IM_COL32(0xF0, 0xEC, 0xFA, 0xFF);
constexpr ImU32 kHoverFill = IM_COL32(0xED, 0xF0, 0xFF, 0xFF);
constexpr ImU32 kViolet = IM_COL32(0x6D, 0x4C, 0xD6, 0xFF);
constexpr ImU32 kGrey = IM_COL32(0x72, 0x72, 0x6F, 0xFF);
constexpr float kTabTop = 70.0f + 35.0f + 38.0f;  // space above the logo, the logo row, space below it
constexpr float kTabGap = 5.0f;

constexpr ImGuiWindowFlags kFrameFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

void page_title(std::string_view title) {
  ScopedFont font(BOLD_FAMILY, 26);
  ImGui::TextUnformatted(ui_text(title).c_str());
}

// One tab button of the navigation column; true when clicked.
bool tab_button(Tab t, bool current, ImVec2 pos) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::PushID(static_cast<int>(t));
  const bool clicked = ImGui::InvisibleButton("tab", ImVec2(kTabWidth, kTabHeight));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + kTabWidth, pos.y + kTabHeight);
  if (current || hovered) dl->AddRectFilled(pos, end, current ? kCurrentTabFill : kHoverFill, 6.0f);
  const std::string label = ui_text(tab_label(t));
  const FontRef f = font(SEMIBOLD_FAMILY, 14);
  const float text_y = pos.y + (kTabHeight - f.size) * 0.5f;
  dl->AddText(f.font, f.size, ImVec2(pos.x + 39.0f, text_y), current ? kViolet : kGrey, label.c_str());
  return clicked;
}

}  // namespace

std::optional<Action> App::draw() {
  if (!window) return std::nullopt;
  ImGui::NewFrame();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("##launcher", nullptr, kFrameFlags);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = vp->Pos;

  if (!first_run.complete) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + kContentLeftGap, origin.y + kContentTop));
    page_title("Quorvel");
  } else {
    Tab working = tab;
    dl->AddRectFilled(origin, ImVec2(origin.x + kColumnWidth, origin.y + vp->Size.y), kColumnFill);
    dl->AddLine(ImVec2(origin.x + kColumnWidth - 0.5f, origin.y),
                ImVec2(origin.x + kColumnWidth - 0.5f, origin.y + vp->Size.y), kLightBorder);
    float y = origin.y + kTabTop;
    for (std::size_t i = 0; i < kTabCount; ++i) {
      const Tab t = static_cast<Tab>(i);
      if (tab_button(t, t == tab, ImVec2(origin.x + kTabIndent, y))) working = t;
      y += kTabHeight + kTabGap;
    }
    dl->AddLine(ImVec2(origin.x, origin.y + 36.0f), ImVec2(origin.x + vp->Size.x, origin.y + 36.0f), kLightBorder);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + kColumnWidth + kContentLeftGap, origin.y + kContentTop));
    page_title(tab_label(tab));
    if (!status.empty()) ImGui::TextUnformatted(ui_text(status).c_str());
    tab = working;
  }
  ImGui::End();
  ImGui::Render();
  repaint_at.reset();
  return std::nullopt;
}

}  // namespace qv_launcher

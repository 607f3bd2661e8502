#include "widgets/theme.hpp"

#include <imgui.h>

#include "widgets/color.hpp"

namespace qv_launcher {

namespace {

ImVec4 vec4(Rgba c, float alpha = 1.0f) {
  return ImVec4(static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f,
                alpha);
}

}  // namespace

void apply_light_theme(ImGuiStyle& style) {
  ImGui::StyleColorsLight(&style);
  style.ItemSpacing = ImVec2(10, 10);
  style.FramePadding = ImVec2(14, 8);
  style.WindowBorderSize = 1.0f;
  style.ChildBorderSize = 0.0f;
  style.FrameBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  // A region that scrolls without a visible bar says so with ImGuiWindowFlags_NoScrollbar:
  // the toolkit lays out a bar of this size in every other window that overflows (a size
  // of zero fails its checks and aborts the launcher).
  style.ScrollbarSize = 8.0f;
  style.ScrollbarRounding = 0.0f;
  style.WindowPadding = ImVec2(0, 0);

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec4(palette::kText);
  c[ImGuiCol_TextDisabled] = vec4(palette::kSecondary);
  c[ImGuiCol_WindowBg] = vec4(palette::kWhite);
  c[ImGuiCol_ChildBg] = vec4(palette::kWhite, 0.0f);
  c[ImGuiCol_PopupBg] = vec4(palette::kWhite);
  c[ImGuiCol_Border] = vec4(palette::kLightBorder);
  c[ImGuiCol_BorderShadow] = vec4(palette::kTransparent, 0.0f);
  c[ImGuiCol_FrameBg] = vec4(palette::kWhite);
  c[ImGuiCol_FrameBgHovered] = vec4(palette::kHoverTint);
  c[ImGuiCol_FrameBgActive] = vec4(palette::kHoverTint);
  c[ImGuiCol_Button] = vec4(palette::kWhite);
  c[ImGuiCol_ButtonHovered] = vec4(palette::kHoverTint);
  c[ImGuiCol_ButtonActive] = vec4(palette::kHoverTint);
  c[ImGuiCol_Header] = vec4(palette::kHoverTint);
  c[ImGuiCol_HeaderHovered] = vec4(palette::kHoverTint);
  c[ImGuiCol_HeaderActive] = vec4(palette::kHoverTint);
  c[ImGuiCol_CheckMark] = vec4(palette::kAccent);
  c[ImGuiCol_SliderGrab] = vec4(palette::kAccent);
  c[ImGuiCol_SliderGrabActive] = vec4(palette::kAccent);
  c[ImGuiCol_TextSelectedBg] = vec4(palette::kSelection);
  c[ImGuiCol_NavHighlight] = vec4(palette::kViolet);
  c[ImGuiCol_ScrollbarBg] = vec4(palette::kWhite, 0.0f);
  c[ImGuiCol_Separator] = vec4(palette::kLightBorder);
  c[ImGuiCol_ModalWindowDimBg] = vec4(palette::kTransparent, 16.0f / 255.0f);
}

}  // namespace qv_launcher

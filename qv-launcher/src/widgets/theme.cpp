#include "widgets/theme.hpp"

#include <imgui.h>

#include <cstdint>

namespace qv_launcher {

namespace {

ImVec4 rgb(std::uint32_t hex, float alpha = 1.0f) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
                static_cast<float>(hex & 0xff) / 255.0f, alpha);
}

constexpr std::uint32_t kText = 0x171717;
constexpr std::uint32_t kWeakText = 0x72726F;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kLightBorder = 0xE8E8E5;
constexpr std::uint32_t kHoverTint = 0xEDF0FF;
constexpr std::uint32_t kAccent = 0x3859F9;
constexpr std::uint32_t kViolet = 0x6D4CD6;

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
  c[ImGuiCol_Text] = rgb(kText);
  c[ImGuiCol_TextDisabled] = rgb(kWeakText);
  c[ImGuiCol_WindowBg] = rgb(kWhite);
  c[ImGuiCol_ChildBg] = rgb(kWhite, 0.0f);
  c[ImGuiCol_PopupBg] = rgb(kWhite);
  c[ImGuiCol_Border] = rgb(kLightBorder);
  c[ImGuiCol_BorderShadow] = rgb(0, 0.0f);
  c[ImGuiCol_FrameBg] = rgb(kWhite);
  c[ImGuiCol_FrameBgHovered] = rgb(kHoverTint);
  c[ImGuiCol_FrameBgActive] = rgb(kHoverTint);
  c[ImGuiCol_Button] = rgb(kWhite);
  c[ImGuiCol_ButtonHovered] = rgb(kHoverTint);
  c[ImGuiCol_ButtonActive] = rgb(kHoverTint);
  c[ImGuiCol_Header] = rgb(kHoverTint);
  c[ImGuiCol_HeaderHovered] = rgb(kHoverTint);
  c[ImGuiCol_HeaderActive] = rgb(kHoverTint);
  c[ImGuiCol_CheckMark] = rgb(kAccent);
  c[ImGuiCol_SliderGrab] = rgb(kAccent);
  c[ImGuiCol_SliderGrabActive] = rgb(kAccent);
  c[ImGuiCol_TextSelectedBg] = rgb(kHoverTint);
  c[ImGuiCol_NavHighlight] = rgb(kViolet);
  c[ImGuiCol_ScrollbarBg] = rgb(kWhite, 0.0f);
  c[ImGuiCol_Separator] = rgb(kLightBorder);
  c[ImGuiCol_ModalWindowDimBg] = rgb(0, 16.0f / 255.0f);
}

}  // namespace qv_launcher

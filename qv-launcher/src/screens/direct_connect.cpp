#include "screens/direct_connect.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/ui_text.hpp"
#include "screens/connect_target.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/material.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::direct_connect {

namespace {

namespace pal = palette;

constexpr float kFieldHeight = 38;
constexpr float kCaptionRow = 16;
constexpr float kRowButton = 110;
constexpr float kStackedButton = 82;
constexpr float kPortWidth = 96;
constexpr std::string_view kAddressCaption = "호스트 이름 또는 IP 주소";
constexpr std::string_view kPortCaption = "포트";

const TextStyle kCaption{FontFamily::Proportional, 11, pal::kSecondary};
const TextStyle kFailure{FontFamily::Proportional, 12.5f, pal::kDanger};
// Below the card's last row: its bottom margin and the page's edge.
constexpr float kCardFoot = 18 + 8;

Response connect_button(float width) {
  const std::string text = ui_text("연결");
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  Response r;
  r.clicked = ImGui::InvisibleButton("##direct-connect", ImVec2(width, kFieldHeight));
  keyboard::tab_stop();
  r.hovered = ImGui::IsItemHovered();
  r.focused = keyboard::has_focus();
  r.min = pos;
  r.max = ImVec2(pos.x + width, pos.y + kFieldHeight);
  keyboard::focus_ring(r.min, r.max, 8);
  record_control(text, r.min, r.max, ui_enabled(), {.id = "direct-connect"});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint(dl, material::flat_shape(r.min, r.max, pal::kGreen, std::nullopt, pal::kWhite, 8));
  paint_text_centred(dl, ImVec2(pos.x + width / 2, pos.y + kFieldHeight / 2), text,
                     TextStyle{SEMIBOLD_FAMILY, 14, pal::kWhite});
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

// A row `height` high, as wide as the body, with nothing interactive in it.
ImVec2 reserve_row(float width, float height) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  return pos;
}

}  // namespace

Layout layout(float width, float spacing) {
  if (width >= kOneRowWidth)
    return Layout{true, width - kRowButton - kPortWidth - 2 * spacing, kPortWidth, kRowButton};
  return Layout{false, width, std::max(width - kStackedButton - spacing, kPortWidth), kStackedButton};
}

Result draw(const Inputs& in, State& s) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, 5));
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();

  label(ui_text("호스트 이름 또는 IP 주소를 입력해 바로 연결하세요."),
        TextStyle{FontFamily::Proportional, 12.5f, pal::kSecondary});
  space(10);
  const Layout l = layout(width, spacing);
  Response address, button;
  if (l.one_row) {
    const ImVec2 row = reserve_row(width, kCaptionRow);
    const float mid = row.y + kCaptionRow / 2;
    paint_text_vcentred(dl, row.x, mid, ui_text(kAddressCaption), kCaption);
    paint_text_vcentred(dl, row.x + l.address_width + spacing, mid, ui_text(kPortCaption), kCaption);
    address = text_field("##direct-address", s.address, kAddressCaption, l.address_width);
    ImGui::SameLine();
    text_field("##direct-port", s.port, kPortCaption, l.port_width);
    ImGui::SameLine();
    button = connect_button(l.button_width);
  } else {
    label(ui_text(kAddressCaption), kCaption);
    address = text_field("##direct-address", s.address, kAddressCaption, l.address_width);
    space(8);
    label(ui_text(kPortCaption), kCaption);
    text_field("##direct-port", s.port, kPortCaption, l.port_width);
    ImGui::SameLine();
    button = connect_button(l.button_width);
  }
  bool turning = false;
  bool scrolled = false;
  if (!in.status.empty()) {
    space(4);
    constexpr float kRadius = 5;
    const float indent = in.busy ? 2 * kRadius + 6 : 0;
    // A failure reads as the other cards' failures do; progress and outcomes as captions.
    const TextStyle style = in.failed ? kFailure : kCaption;
    // The whole notice, wrapped inside the card: a failure's reason is its last line.
    const std::string status = ui_text(in.status);
    note_text(status);
    const float text_width = std::max(width - indent, 1.0f);
    const FontRef f = font(style.family, style.size);
    const std::string lines = wrap_text(status, style.family, style.size, text_width);
    const float text_height = measure(lines, style.family, style.size).y;
    const ImVec2 row = reserve_row(width, std::max(kCaptionRow, text_height));
    if (in.busy) {
      // A quarter-open ring turning once a second: the probe is still under way.
      const ImVec2 centre(row.x + kRadius, row.y + kCaptionRow / 2);
      const float start = static_cast<float>(ImGui::GetTime()) * 2 * std::numbers::pi_v<float>;
      dl->PathArcTo(centre, kRadius, start, start + 1.5f * std::numbers::pi_v<float>, 16);
      dl->PathStroke(packed(pal::kAccent), 0, 1.6f);
      turning = true;
    }
    const ImVec2 at(row.x + indent, row.y + std::max(0.0f, (kCaptionRow - text_height) / 2));
    dl->AddText(f.font, f.size, at, packed(style.color), lines.data(), lines.data() + lines.size());
    const ImVec2 end(at.x + text_width, at.y + text_height);
    record_text(status, at, end, f);
    // The card ends the page: a failure drawn there may lie past the window's bottom edge.
    const float window_height = ImGui::GetMainViewport()->Size.y;
    if (in.failed && (s.failure_in_view != status || s.failure_in_view_at != window_height)) {
      ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), ImRect(at, ImVec2(end.x, end.y + kCardFoot)));
      s.failure_in_view = status;
      s.failure_in_view_at = window_height;
      scrolled = true;
    }
  }
  ImGui::PopStyleVar();

  // Enter ends the edit of a single-line field, so the address field losing the focus
  // in the frame Enter went down is Enter pressed in that field.
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  Result r;
  if (button.clicked || (address.lost_focus && enter)) r.request = connect_target::build(s.address, s.port);
  r.repaint_soon = turning || scrolled;  // a scroll is carried out by the next frame
  return r;
}

Result draw_card(const Inputs& in, State& s) {
  Result r;
  support_view::support_reference_card("직접 연결", pal::kGreen, &remote_view::paint_chain_link,
                                       [&] { r = draw(in, s); });
  return r;
}

}  // namespace qv_launcher::direct_connect

namespace qv_launcher::remote_view {

void paint_chain_link(ImDrawList* painter, Rgba accent, ImVec2 center) {
  constexpr float kStroke = 1.8f, kDot = 0.9f, kBend = 4;
  constexpr int kArcPoints = 25;
  const float s = std::numbers::sqrt2_v<float>;
  const ImU32 col = packed(accent);
  // Each link is an open loop: a straight side, a half circle of radius 4 around the
  // far end, the other side; `sign` -1 turns the first link half round the centre.
  for (const float sign : {1.0f, -1.0f}) {
    auto at = [&](float dx, float dy) { return ImVec2(center.x + sign * dx, center.y + sign * dy); };
    ImVec2 points[kArcPoints + 2];
    points[0] = at(s, 3 * s);
    for (int k = 0; k < kArcPoints; ++k) {
      const float theta = -std::numbers::pi_v<float> / 2 + k * std::numbers::pi_v<float> / (kArcPoints - 1);
      const float m = -kBend * std::sin(theta) / s;
      const float o = -(kBend * std::cos(theta) + 2 * kBend) / s;
      points[k + 1] = at(m + o, m - o);
    }
    points[kArcPoints + 1] = at(-3 * s, -s);
    painter->AddPolyline(points, kArcPoints + 2, col, ImDrawFlags_None, kStroke);
    painter->AddCircleFilled(points[0], kDot, col);
    painter->AddCircleFilled(points[kArcPoints + 1], kDot, col);
  }
  painter->AddLine(ImVec2(center.x + 2 * s, center.y - 2 * s), ImVec2(center.x - 2 * s, center.y + 2 * s), col, kStroke);
}

}  // namespace qv_launcher::remote_view

#include "widgets/text.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/line_break.hpp"
#include "widgets/recorder.hpp"
#include "widgets/utf8.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher {

namespace {

constexpr std::string_view kEllipsis = "…";

ImVec2 size_of(const FontRef& f, std::string_view text) {
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// A stored text of ours (i18n::compose) handed to a widget as it is stored is drawn, and
// measured, in the frame's language: its marked form never reaches the window, whichever
// screen forgot to translate it. Any other text stays as written. Lives as long as the
// text it was made from.
class Shown {
 public:
  explicit Shown(std::string_view text) : view_(text) {
    if (!i18n::composed(text)) return;
    held_ = i18n::translate(text);
    view_ = held_;
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;
  operator std::string_view() const { return view_; }

 private:
  std::string held_;
  std::string_view view_;
};

}  // namespace

std::string drawn_text(std::string_view text) { return std::string(std::string_view(Shown(text))); }

ImVec2 measure(std::string_view given, FontFamily family, float size) {
  return size_of(font(family, size), Shown(given));
}

void paint_text(ImDrawList* painter, ImVec2 pos, std::string_view given, const TextStyle& style) {
  const Shown shown(given);
  const std::string_view text = shown;
  const FontRef f = font(style.family, style.size);
  note_text(text);
  painter->AddText(f.font, f.size, pos, packed(style.color), text.data(), text.data() + text.size());
  const ImVec2 sz = size_of(f, text);
  record_text(text, pos, ImVec2(pos.x + sz.x, pos.y + sz.y), f);
}

void paint_text_vcentred(ImDrawList* painter, float x, float y, std::string_view text, const TextStyle& style) {
  paint_text(painter, ImVec2(x, y - style.size / 2), text, style);
}

void paint_text_centred(ImDrawList* painter, ImVec2 center, std::string_view text, const TextStyle& style) {
  const ImVec2 sz = measure(text, style.family, style.size);
  paint_text(painter, ImVec2(center.x - sz.x / 2, center.y - style.size / 2), text, style);
}

std::string wrap_text(std::string_view given, FontFamily family, float size, float max_width) {
  const Shown shown(given);
  const std::string_view text = shown;
  const FontRef f = font(family, size);
  std::string out;
  bool first = true;
  for (const std::string_view line : wrap_lines(text, max_width, [&](std::string_view s) { return size_of(f, s).x; })) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

void label(std::string_view given, const TextStyle& style) {
  const Shown shown(given);
  const std::string_view text = shown;
  ScopedFont scope(style.family, style.size);
  note_text(text);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(packed(style.color)));
  const float wrap_pos = ImGui::GetCurrentWindow()->DC.TextWrapPos;
  if (wrap_pos >= 0) {
    const float width = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), wrap_pos);
    const std::string lines = wrap_text(text, style.family, style.size, width);
    ImGui::PushTextWrapPos(-1.0f);  // broken already, by better rules than the toolkit's
    ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
    ImGui::PopTextWrapPos();
  } else {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  ImGui::PopStyleColor();
  record_text(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void space(float points) {
  // Exactly `points` between the item above and the next one: the toolkit has already
  // added its item spacing after the item above.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + points);
}

Elided elide(std::string_view given, FontFamily family, float size, float max_width) {
  const Shown shown(given);
  const std::string_view text = shown;
  const FontRef f = font(family, size);
  const float whole = size_of(f, text).x;
  if (text.empty() || whole <= max_width) return {std::string(text), whole};
  const std::vector<std::size_t> ends = utf8::char_ends(text);
  // Keep n - 1, n - 2, ... 1 characters.
  for (std::size_t keep = ends.size() - 1; keep >= 1; --keep) {
    std::string candidate(text.substr(0, ends[keep - 1]));
    candidate += kEllipsis;
    const float w = size_of(f, candidate).x;
    if (w <= max_width) return {std::move(candidate), w, true};
  }
  return {std::string(kEllipsis), size_of(f, kEllipsis).x, true};
}

namespace {

// The theme's windows have no padding; a tooltip without it touches its border and the
// last line's descenders are cut at the frame.
const ImVec2 kTooltipPadding(8, 6);

// The width a tooltip's frame and padding add to its text.
const float kTooltipFrame = 2 * kTooltipPadding.x + 2;

// `text` broken into lines no wider than `max_width` (0: as it is) in the current font,
// the tooltip's.
std::string tooltip_lines(std::string_view text, float max_width) {
  if (max_width <= 0) return std::string(text);
  std::string out;
  bool first = true;
  for (const std::string_view line :
       wrap_lines(text, std::max(max_width - kTooltipFrame, 1.0f),
                  [](std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; })) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

ImVec2 framed_size(std::string_view lines) {
  const ImVec2 inner = ImGui::CalcTextSize(lines.data(), lines.data() + lines.size());
  return ImVec2(inner.x + kTooltipFrame, inner.y + 2 * kTooltipPadding.y + 2);
}

}  // namespace

ImVec2 tooltip_size(std::string_view text, float max_width) {
  return framed_size(tooltip_lines(Shown(text), max_width));
}

void hover_text_at(std::string_view given, ImVec2 at, float max_width) {
  const Shown shown(given);
  const std::string_view text = shown;
  note_text(text);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const std::string lines = tooltip_lines(text, max_width);
  const ImVec2 size = framed_size(lines);
  const float x = std::clamp(at.x, vp->WorkPos.x, std::max(vp->WorkPos.x, vp->WorkPos.x + vp->WorkSize.x - size.x));
  ImGui::SetNextWindowPos(ImVec2(x, at.y));
  // Fitted to its content only on the next frame: the size of the last frame's text would
  // stand, and a text of another width would lie past the place chosen for it.
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kTooltipPadding);
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  // Recorded whole, over the lines that show it.
  record_text(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

void hover_text(std::string_view text, ImVec2 min, ImVec2 max) {
  constexpr float kGap = 4;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 size = tooltip_size(text);
  const float bottom = vp->WorkPos.y + vp->WorkSize.y;
  float y = max.y + kGap;
  if (y + size.y > bottom) y = std::max(min.y - kGap - size.y, vp->WorkPos.y);
  hover_text_at(text, ImVec2(ImGui::GetIO().MousePos.x, y));
}

void hover_text(std::string_view text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    hover_text(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return;
  }
  // Not an item: keep clear of the pointer and of the line of text under it.
  const ImVec2 at = ImGui::GetIO().MousePos;
  const float line = ImGui::GetTextLineHeight();
  hover_text(text, ImVec2(at.x, at.y - line), ImVec2(at.x, at.y + line));
}

void selectable_text(const char* id, std::string_view given, const TextStyle& style) {
  const Shown shown_text(given);
  const std::string_view text = shown_text;
  ScopedFont scope(style.family, style.size);
  note_text(text);
  // A read-only field without a frame: the toolkit's selection and copy, a label's look.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(packed(style.color)));
  std::string shown(text);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::InputText(id, &shown, ImGuiInputTextFlags_ReadOnly);
  // Reached with Tab as a field is, so the keyboard alone selects and copies it.
  keyboard::tab_stop(keyboard::StopKind::Text);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  record_text(text, min, max);
  record_control(text, min, max, ui_enabled(), {.id = id, .value = text});
  // A value the field shows whole needs no tooltip, which would only cover the line below.
  const bool cut = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x > max.x - min.x;
  if (cut && ImGui::IsItemHovered()) hover_text(text, min, max);
}

void wrapped_label(std::string_view text, const TextStyle& style) {
  ImGui::PushTextWrapPos(0);
  label(text, style);
  ImGui::PopTextWrapPos();
}

void spaced_separator() {
  // The toolkit's own separator runs to the window's edge, past the card it is in.
  space(4);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(right, at.y + 0.5f),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
  ImGui::Dummy(ImVec2(right - at.x, 1));
  space(4);
}

}  // namespace qv_launcher

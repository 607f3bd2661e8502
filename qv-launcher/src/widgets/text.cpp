#include "widgets/text.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/control_places.hpp"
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

}  // namespace

ImVec2 measure(std::string_view text, FontFamily family, float size) { return size_of(font(family, size), text); }

void paint_text(ImDrawList* painter, ImVec2 pos, std::string_view text, const TextStyle& style) {
  const FontRef f = font(style.family, style.size);
  note_text(text);
  painter->AddText(f.font, f.size, pos, packed(style.color), text.data(), text.data() + text.size());
  const ImVec2 sz = size_of(f, text);
  record_text(text, pos, ImVec2(pos.x + sz.x, pos.y + sz.y));
}

void paint_text_vcentred(ImDrawList* painter, float x, float y, std::string_view text, const TextStyle& style) {
  paint_text(painter, ImVec2(x, y - style.size / 2), text, style);
}

void paint_text_centred(ImDrawList* painter, ImVec2 center, std::string_view text, const TextStyle& style) {
  const ImVec2 sz = measure(text, style.family, style.size);
  paint_text(painter, ImVec2(center.x - sz.x / 2, center.y - style.size / 2), text, style);
}

std::string wrap_text(std::string_view text, FontFamily family, float size, float max_width) {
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

void label(std::string_view text, const TextStyle& style) {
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

Elided elide(std::string_view text, FontFamily family, float size, float max_width) {
  const FontRef f = font(family, size);
  const float whole = size_of(f, text).x;
  if (text.empty() || whole <= max_width) return {std::string(text), whole};
  const std::vector<std::size_t> ends = utf8::char_ends(text);
  // Keep n - 1, n - 2, ... 1 characters.
  for (std::size_t keep = ends.size() - 1; keep >= 1; --keep) {
    std::string candidate(text.substr(0, ends[keep - 1]));
    candidate += kEllipsis;
    const float w = size_of(f, candidate).x;
    if (w <= max_width) return {std::move(candidate), w};
  }
  return {std::string(kEllipsis), size_of(f, kEllipsis).x};
}

namespace {

// The theme's windows have no padding; a tooltip without it touches its border and the
// last line's descenders are cut at the frame.
const ImVec2 kTooltipPadding(8, 6);
constexpr float kTooltipGap = 4;

struct TooltipPlace {
  float left = 0;  // its left edge, or as near as the window allows
  // Its top, or as near as the window allows; else below the area, or above it when the
  // window has no room below.
  std::optional<float> top;
  const char* window = nullptr;  // its own window, beside the frame's one tooltip
};

// The outer size of a tooltip showing `shown` in the current font.
ImVec2 tooltip_size(std::string_view shown) {
  const ImVec2 inner = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  return ImVec2(inner.x + 2 * kTooltipPadding.x + 2, inner.y + 2 * kTooltipPadding.y + 2);
}

// Its left edge: `left`, or as near as the window allows.
float tooltip_left(float left, float width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return std::clamp(left, vp->WorkPos.x, std::max(vp->WorkPos.x, vp->WorkPos.x + vp->WorkSize.x - width));
}

// The tooltip showing `shown` (the lines of `text`) by the area from `min` to `max`.
void tooltip_at(std::string_view text, std::string_view shown, ImVec2 min, ImVec2 max, const TooltipPlace& place) {
  note_text(text);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 size = tooltip_size(shown);
  const float bottom = vp->WorkPos.y + vp->WorkSize.y;
  float y = place.top.value_or(max.y + kTooltipGap);
  if (y + size.y > bottom) y = place.top ? bottom - size.y : min.y - kTooltipGap - size.y;
  y = std::max(y, vp->WorkPos.y);
  ImGui::SetNextWindowPos(ImVec2(tooltip_left(place.left, size.x), y));
  // Fitted to its content only on the next frame: the size of the last frame's text would
  // stand, and a text of another width would lie past the place chosen for it.
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kTooltipPadding);
  if (place.window)
    ImGui::Begin(place.window, nullptr,
                 ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoTitleBar |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize);
  else
    ImGui::BeginTooltip();
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  record_text(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (place.window)
    ImGui::End();
  else
    ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

// Whether a control already shows its tooltip in this frame.
bool tooltip_this_frame() {
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  return tip && tip->LastFrameActive == ImGui::GetFrameCount();
}

// ---- notes for areas ----

// The note asked for in this frame, drawn as the frame ends.
struct Note {
  const ImGuiContext* context = nullptr;
  int frame = -1;
  std::string text;
  ImRect area;
  float width = 0;
};
Note g_note;

bool overlap(const ImRect& a, const ImRect& b) {
  return std::min(a.Max.x, b.Max.x) > std::max(a.Min.x, b.Min.x) && std::min(a.Max.y, b.Max.y) > std::max(a.Min.y, b.Min.y);
}

// The top of a note `size` big with its left edge at `left`, in the band nearest to
// `area`, below or above it, that none of `avoid` reaches into, within the window from
// `top` to `bottom`; none when no band is free.
std::optional<float> free_band(const ImRect& area, float left, ImVec2 size, const std::vector<ImRect>& avoid,
                               float top, float bottom) {
  const auto blocking = [&](float y) -> const ImRect* {
    const ImRect note(left, y, left + size.x, y + size.y);
    for (const ImRect& r : avoid)
      if (overlap(note, r)) return &r;
    return nullptr;
  };
  // Each step moves past what blocked the last place, so both searches end.
  std::optional<float> below, above;
  for (float y = area.Max.y + kTooltipGap; y + size.y <= bottom;) {
    const ImRect* r = blocking(y);
    if (!r) {
      below = y;
      break;
    }
    y = r->Max.y + kTooltipGap;
  }
  for (float y = area.Min.y - kTooltipGap - size.y; y >= top;) {
    const ImRect* r = blocking(y);
    if (!r) {
      above = y;
      break;
    }
    y = r->Min.y - kTooltipGap - size.y;
  }
  if (below && above) return *below - area.Max.y <= area.Min.y - (*above + size.y) ? below : above;
  return below ? below : above;
}

// Draws the note of this frame beside its area, clear of the area itself (its texts) and
// of every control laid out in the frame; below the area, or above it when the window
// has no room below, where no band is clear.
void draw_note(ImGuiContext* context, ImGuiContextHook* hook) {
  ImGui::RemoveContextHook(context, hook->HookId);
  if (g_note.context != context || g_note.frame != ImGui::GetFrameCount()) return;
  const Note note = std::exchange(g_note, Note{});
  const ImFont* f = ImGui::GetFont();
  const float font_size = ImGui::GetFontSize();
  std::string lines;
  // Less the tooltip's padding and border.
  for (const std::string_view line : wrap_lines(note.text, std::max(note.width - 18, 1.0f), [&](std::string_view s) {
         return f->CalcTextSizeA(font_size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
       })) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  const ImVec2 size = tooltip_size(lines);
  const float left = tooltip_left(note.area.Min.x, size.x);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const std::optional<float> top =
      free_band(note.area, left, size, control_places(), vp->WorkPos.y, vp->WorkPos.y + vp->WorkSize.y);
  // The toolkit puts a second tooltip of the frame into the first one, at the first
  // one's place: the note then has its own.
  tooltip_at(note.text, lines, note.area.Min, note.area.Max,
             {.left = left, .top = top, .window = tooltip_this_frame() ? "##Tooltip_note" : nullptr});
}

}  // namespace

void hover_text(std::string_view text, ImVec2 min, ImVec2 max) {
  tooltip_at(text, text, min, max, {.left = ImGui::GetIO().MousePos.x});
}

void hover_note(std::string_view text, ImVec2 min, ImVec2 max, float width) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (g_note.context != context || g_note.frame != ImGui::GetFrameCount()) {
    // Placed once the frame's last control is laid out: the rows after the area come later.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_EndFramePre;
    hook.Callback = draw_note;
    ImGui::AddContextHook(context, &hook);
  }
  g_note.context = context;
  g_note.frame = ImGui::GetFrameCount();
  g_note.text = std::string(text);
  g_note.area = ImRect(min, max);
  g_note.width = width;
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

void selectable_text(const char* id, std::string_view text, const TextStyle& style) {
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
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  record_text(text, min, max);
  record_control(text, min, max, ui_enabled(), {.id = id, .value = text});
  if (ImGui::IsItemHovered()) hover_text(text, min, max);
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

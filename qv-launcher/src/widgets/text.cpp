#include "widgets/text.hpp"

#include <cfloat>

#include "widgets/recorder.hpp"
#include "widgets/utf8.hpp"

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

void label(std::string_view text, const TextStyle& style) {
  ScopedFont scope(style.family, style.size);
  note_text(text);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(packed(style.color)));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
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

void hover_text(std::string_view text) {
  note_text(text);
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  record_text(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::EndTooltip();
}

void wrapped_label(std::string_view text, const TextStyle& style) {
  ImGui::PushTextWrapPos(0);
  label(text, style);
  ImGui::PopTextWrapPos();
}

void spaced_separator() {
  space(4);
  ImGui::Separator();
  space(4);
}

}  // namespace qv_launcher

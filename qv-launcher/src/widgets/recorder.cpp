#include "widgets/recorder.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>

#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"

namespace qv_launcher {

namespace {
Recorder* g_recorder = nullptr;

const Recorded* first(const std::vector<Recorded>& items, Recorded::Kind kind, std::string_view label) {
  for (const Recorded& r : items)
    if (r.kind == kind && r.label == label) return &r;
  return nullptr;
}
}  // namespace

const Recorded* Recorder::control(std::string_view label) const {
  return first(items_, Recorded::Kind::Control, label);
}

const Recorded* Recorder::control_id(std::string_view id) const {
  for (const Recorded& r : items_)
    if (r.kind == Recorded::Kind::Control && r.id == id) return &r;
  return nullptr;
}

const Recorded* Recorder::text(std::string_view label) const { return first(items_, Recorded::Kind::Text, label); }

Recorder* recorder() { return g_recorder; }
void set_recorder(Recorder* r) { g_recorder = r; }

namespace {

// Where the item was laid out: its window, whether that scrolls, what of it could show.
void place(Recorded& item) {
  const ImGuiWindow* window = GImGui ? GImGui->CurrentWindow : nullptr;
  if (!window) return;
  item.window = window->ID;
  for (const ImGuiWindow* w = window; w && !item.scrolls;
       w = (w->Flags & ImGuiWindowFlags_ChildWindow) ? w->ParentWindow : nullptr)
    item.scrolls = w->ScrollMax.y > 0 && !(w->Flags & ImGuiWindowFlags_NoScrollWithMouse);
  item.clip_min = window->DrawList->GetClipRectMin();
  item.clip_max = window->DrawList->GetClipRectMax();
}

// The marker bytes of a composed text: bytes UTF-8 never uses.
bool marker_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0xF5 && u <= 0xF9;
}

// The first "{name}" or "{}" in `text` whose name could be a catalogue placeholder's.
std::optional<std::string_view> unfilled_placeholder(std::string_view text) {
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    std::size_t end = open + 1;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                 std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      ++end;
    if (end < text.size() && text[end] == '}') return text.substr(open, end + 1 - open);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> drawn_as_stored(const Recorded& item) {
  if (item.kind != Recorded::Kind::Text && item.kind != Recorded::Kind::Control) return std::nullopt;
  if (std::ranges::any_of(item.label, marker_byte) || std::ranges::any_of(item.value, marker_byte))
    return "the marked form of a stored text";
  if (const auto unfilled = unfilled_placeholder(item.label))
    return "the placeholder " + std::string(*unfilled) + " unfilled";
  return std::nullopt;
}

namespace {

// The toolkit's current font at the size it draws now.
FontRef current_font() {
  return GImGui && GImGui->Font ? FontRef{GImGui->Font, GImGui->FontSize} : FontRef{};
}

}  // namespace

void record_text(std::string_view text, ImVec2 min, ImVec2 max) {
  if (!g_recorder) return;
  record_text(text, min, max, current_font());
}

void record_text(std::string_view text, ImVec2 min, ImVec2 max, const FontRef& painted_with) {
  if (!g_recorder) return;
  Recorded item{Recorded::Kind::Text, std::string(text), min, max, true};
  item.magnification = magnification(painted_with, text);
  place(item);
  g_recorder->add(std::move(item));
}

void record_control(std::string_view label, ImVec2 min, ImVec2 max, bool enabled, const ControlState& state) {
  // Every control reports its label here, also those the toolkit draws itself (a
  // button named after a computer): its characters join the atlas like any drawn text.
  note_text(label);
  if (!g_recorder) return;
  Recorded item{Recorded::Kind::Control, std::string(label), min, max, enabled, std::string(state.id),
                std::string(state.value), state.checked};
  // Recorded right after its item, as every control is.
  item.focused = GImGui && keyboard::has_focus();
  item.magnification = magnification(current_font(), label);
  place(item);
  g_recorder->add(std::move(item));
}

std::size_t record_card_begin() {
  if (!g_recorder) return 0;
  g_recorder->add(Recorded{.kind = Recorded::Kind::Card});
  return g_recorder->size() - 1;
}

void record_card_end(std::size_t opened, ImVec2 min, ImVec2 max) {
  if (!g_recorder || opened >= g_recorder->size()) return;
  g_recorder->set_rect(opened, min, max);
  g_recorder->add(Recorded{.kind = Recorded::Kind::CardEnd});
}

}  // namespace qv_launcher

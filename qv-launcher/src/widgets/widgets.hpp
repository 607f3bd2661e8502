// The shared widgets every page draws with: action, choice and refresh buttons, the
// on/off switch, line-icon artwork, text fields (plain and masked), page titles,
// captions, cards, the Google sign-in button, the brand logo and the tinted
// reference card. Immediate
// mode: each call lays out, paints and returns what happened to it this frame. Labels
// and hover texts are translated when drawn; texts from data are drawn as written.
// UI thread, during a frame; needs the current UiTextures.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/secret.hpp"
#include "widgets/color.hpp"

namespace qv_launcher {

// What happened to a widget this frame.
struct Response {
  ImVec2 min;
  ImVec2 max;
  bool clicked = false;  // pointer click or keyboard activation
  bool hovered = false;
  bool focused = false;  // keyboard focus, shown
  bool changed = false;
  bool lost_focus = false;  // a text edit stopped being edited
};

// False inside a region drawn disabled (ImGui::BeginDisabled).
bool ui_enabled();

namespace ui_icons {

enum class ActionIcon : std::uint8_t {
  Users = 0,
  KeyRound = 1,
  MonitorCheck = 2,
  Link = 3,
  Settings = 4,
  Download = 5,
  Accessibility = 6,
  Network = 7,
  Mic = 8,
  None = 9,
};
inline constexpr std::uint8_t kTrailingChevron = 0;
inline constexpr std::uint8_t kTrailingArrowUpRight = 1;
inline constexpr std::uint8_t kTrailingNone = 2;

std::string_view artwork_name(ActionIcon icon);

class ActionButton {
 public:
  // The label is translated now.
  explicit ActionButton(std::string_view label);

  // Draws the button (`height` high) and returns its response.
  Response ui() &&;
  // The width ui() takes when `avail` points are free.
  float width_in(float avail) const;

  std::string label;
  std::optional<Rgba> fill;  // replaces the accent blue of a primary button
  float corner_radius = 8;
  float height = 38;
  bool primary = false;
  bool danger = false;
  bool full_width = false;
  std::uint8_t trailing = kTrailingNone;
  ActionIcon icon = ActionIcon::None;
};

// A full-width action button with an icon, a trailing mark and a translated hover text.
Response action_row(std::string_view label, std::string_view hover, ActionIcon icon, std::uint8_t trailing);

// One choice of a segmented row; the caller keeps the selection.
Response choice_button(std::string_view label, bool selected, float width);
// The narrowest width at which choice_button draws `label` (translated) whole.
float choice_button_fit(std::string_view label);

// The small round refresh button.
Response refresh_button(std::string_view hover);

// The on/off switch at the right end of the row rectangle. `id` names it across
// frames (never a text from data); a click flips `value` and marks the response changed.
Response toggle(ImVec2 row_min, ImVec2 row_max, const char* id, bool& value, std::string_view label);

// Paints the artwork `name` into the rectangle, multiplied by `tint`.
void action_artwork(ImVec2 min, ImVec2 max, std::string_view name, Rgba tint);

}  // namespace ui_icons

// A configured single-line text edit.
struct TextEdit {
  const char* id = "##edit";  // fixed per field; never a text from data
  std::string* text = nullptr;
  std::string hint;  // shown as given
  ImGuiInputTextFlags flags = 0;
  std::size_t max_chars = 0;  // 0: no limit
};

// The launcher's field: width × 38, white, light border, radius 11, the edit inset 12
// left and right and 1 top and bottom.
Response styled_text_edit(const TextEdit& edit, float width);
// A single-line field bound to `text` with the hint translated.
Response text_field(const char* id, std::string& text, std::string_view hint, float width);
// The tall field of the sign-in cards, the whole available width.
Response large_text_input(const TextEdit& edit);

// A masked single-line field, drawn like styled_text_edit, whose text lives in a
// Secret of fixed capacity. The toolkit edits a block of the same size that is wiped
// before ui() returns, and its own copies (its edit buffers, the text Escape restores,
// the undo history, the queued typed characters) are wiped as soon as the field is no
// longer being edited.
class MaskedField {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 256;
  explicit MaskedField(std::size_t max_bytes = kDefaultMaxBytes);
  ~MaskedField();
  MaskedField(const MaskedField&) = delete;
  MaskedField& operator=(const MaskedField&) = delete;

  // `id` is fixed per field (never a text from data); the hint is translated. The
  // response is clicked when Enter was pressed in it. `reveal` shows the characters on
  // screen; the recorder sees one "*" per character either way, never the text.
  Response ui(const char* id, std::string_view hint, float width, bool reveal = false);

  const qv::Secret& text() const { return text_; }
  void clear();

 private:
  std::size_t max_bytes_;
  qv::Secret text_;
  std::unique_ptr<char[]> block_;  // max_bytes_ + 1; all zero outside ui()
};

// The same field over a Secret held elsewhere (a page state, which stays free of
// toolkit types), at the default capacity: the toolkit edits a stack block wiped before
// this returns.
Response masked_field(const char* id, qv::Secret& text, std::string_view hint, float width, bool reveal = false);

// Wipes the toolkit's copies of a masked field that stopped being edited without
// being drawn again (its page went away mid-edit). Once per frame, after the last widget.
void wipe_released_masked_text();

// The page heading: the title (bold 26) and its subtitle (13, grey).
void view_title(std::string_view title, std::string_view subtitle);
// The caption above a field (semibold 11, grey).
void field_label(std::string_view caption);
// A collapsing header showing `label`, its open state kept under `id`, ending at the
// content area's right edge (the toolkit's own reaches half the window padding past
// it); recorded as a control checked while open. True while open.
bool collapsing_header(std::string_view label, std::string_view id, ImGuiTreeNodeFlags flags = 0);

// A white card as wide as the content area with an 18-point margin around `content`.
void card(const std::function<void()>& content);

// "Continue with Google" with the G mark, the whole available width.
Response google_login_button();

namespace brand {
// The logo centred in the rectangle at the nearest of its renditions.
void paint_logo(ImVec2 min, ImVec2 max);
}  // namespace brand

namespace support_view {
// Paints an icon in the accent colour centred at a point.
using IconPainter = void (*)(ImDrawList* painter, Rgba accent, ImVec2 center);
// The titled card of the pages: a tinted header band (blue, or green or purple when
// `tone` is exactly those accents) above the content.
void support_reference_card(std::string_view title, Rgba tone, IconPainter icon, const std::function<void()>& content);
}  // namespace support_view

}  // namespace qv_launcher

// Drawing one line of text in a font family and size, measuring it, and shortening it
// to a width. Texts are drawn as given (a stored text of ours, i18n::compose, in the
// frame's language): never parsed as a format string nor used as a widget id, so names
// and addresses from data are safe here. Each drawn text is recorded for tests and noted
// for the font atlas. UI thread, during a frame.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "widgets/color.hpp"
#include "widgets/fonts.hpp"

namespace qv_launcher {

struct TextStyle {
  FontFamily family = FontFamily::Proportional;
  float size = 14;
  Rgba color = palette::kText;
};

// `text` as the widgets draw it: a stored text of ours (i18n::compose) in the frame's
// language, any other as written. For a control the toolkit draws itself.
std::string drawn_text(std::string_view text);

// The size of one line of `text`.
ImVec2 measure(std::string_view text, FontFamily family, float size);

// Paints one line with its top-left corner at `pos`.
void paint_text(ImDrawList* painter, ImVec2 pos, std::string_view text, const TextStyle& style);
// Paints one line left-aligned at x, centred vertically on y.
void paint_text_vcentred(ImDrawList* painter, float x, float y, std::string_view text, const TextStyle& style);
// Paints one line centred on `center`.
void paint_text_centred(ImDrawList* painter, ImVec2 center, std::string_view text, const TextStyle& style);

// `text` broken into lines no wider than max_width (line_break.hpp), joined by line
// feeds: what to paint or measure in place of the toolkit's own wrapping, which breaks
// only at spaces.
std::string wrap_text(std::string_view text, FontFamily family, float size, float max_width);

// A line of text in the layout (advances the cursor); wrapped as wrap_text does at the
// wrap position the caller pushed, if any.
void label(std::string_view text, const TextStyle& style);

// Exactly `points` of vertical space between the item above and the next.
void space(float points);

// A text wrapped at the right edge of the content area.
void wrapped_label(std::string_view text, const TextStyle& style);
// A rule across the content area (to its right edge, which a card draws in), with 4
// points of space above and below.
void spaced_separator();

struct Elided {
  std::string text;
  float width = 0;
  bool shortened = false;  // `text` ends in "…" in place of what did not fit
};
// `text` on one line, or its longest prefix of whole characters followed by "…" that
// fits max_width; "…" alone (however wide) when none fits. Lays the text out once per
// character removed: meant for labels of a few dozen characters.
Elided elide(std::string_view text, FontFamily family, float size, float max_width);

// `text` painted like a label in `style`, as wide as the column, that the user can
// select and copy (an address, an ID); where the column is too narrow for it, its full
// value shows as tooltip on hover.
void selectable_text(const char* id, std::string_view text, const TextStyle& style);

// A tooltip showing `text` as written, padded, below the control from `min` to `max`
// (above it when the window has no room below), so it never covers what it explains.
void hover_text(std::string_view text, ImVec2 min, ImVec2 max);
// The same for the last item when it is hovered, otherwise for the pointer's own line.
void hover_text(std::string_view text);
// The same tooltip with its top left corner at `at`, kept inside the window, for a control
// that has the room for it on itself or beside it; tooltip_size is its size. With a
// max_width its lines break as wrap_text breaks them, so that it is no wider (0: unbroken).
void hover_text_at(std::string_view text, ImVec2 at, float max_width = 0);
ImVec2 tooltip_size(std::string_view text, float max_width = 0);

}  // namespace qv_launcher

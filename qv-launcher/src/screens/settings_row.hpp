// One field of the settings schema as a row of the Settings page (switch, selector or
// text field, with its description, errors and where the value is saved), and the
// launcher's drop-down selector that other pages reuse. The decisions (layout numbers,
// composed texts, what a change saves) are plain functions over the settings state;
// the draw functions only paint them and return a change as a save Action. UI thread,
// during a frame.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.hpp"
#include "domain/settings_state.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher::settings_view {

// ---- layout ----

inline constexpr float kNarrowBelow = 540;

// A point relative to a row's top-left corner.
struct Offset {
  float x = 0;
  float y = 0;
  bool operator==(const Offset&) const = default;
};
inline constexpr float kControlHeight = 38;

struct RowLayout {
  bool narrow = false;
  float width = 0;
  float control_width = 0;
  float text_width = 0;
  float label_width = 0;  // the label is shortened to this
  float text_block = 0;
  float height = 0;
  Offset control_min;
  bool operator==(const RowLayout&) const = default;
};
// `error_height` is 0 when there is no error line.
RowLayout row_layout(float available, float description_height, float error_height, bool unavailable);

struct LabeledLayout {
  bool narrow = false;
  float control_width = 0;
  float label_wrap = 0;
  float height = 0;
  Offset label_min;
  Offset control_min;
  bool operator==(const LabeledLayout&) const = default;
};
// A label beside (or, narrow, above) a 38-point control: the audio section's rows.
LabeledLayout labeled_layout(float available, float label_height);

// ---- texts ----

// The UI value in the second target's baseline differs from the first's.
bool divided(const SettingsState& state, const qv_stream::settings::SettingField& field,
             std::span<const SettingsTarget> targets);
// Help text and the lines about unsaved text, unread files, the note and divided values
// (translated in the thread's language).
std::string row_description(const SettingsState& state, const qv_stream::settings::SettingField& field,
                            std::span<const SettingsTarget> targets, std::optional<std::string_view> note);
// Read errors and field errors of every target, each once, joined by spaces (in the
// thread's language where the catalogue holds them).
std::optional<std::string> row_errors(const SettingsState& state, std::string_view key,
                                      std::span<const SettingsTarget> targets);
// Where the value is saved and when it applies (English, translated when drawn).
std::string_view destination_hint(std::string_view key, std::span<const SettingsTarget> targets);

// ---- what a change saves ----
// A change becomes a save request, which App::apply carries out (SettingsState::save).

actions::SaveSetting setting_change(const qv_stream::settings::SettingField& field,
                                    std::span<const SettingsTarget> targets, std::string_view value);
// A switch flipped to on/off.
actions::SaveSetting toggle_change(const qv_stream::settings::SettingField& field,
                                   std::span<const SettingsTarget> targets, bool on);
// A value picked in the selector: none when it is what the files hold (old errors go).
std::optional<actions::SaveSetting> pick_change(SettingsState& state, const qv_stream::settings::SettingField& field,
                                                std::span<const SettingsTarget> targets, std::string_view value);

// What happened to a row's text field this frame.
struct TextEvents {
  bool changed = false;
  std::string text;  // the field's text after this frame
  bool escape = false;
  bool lost_focus = false;
  bool enter = false;
};
enum class TextOutcome { Keep, Discarded, Committed };
// Stores, discards or commits the unsaved text (a commit that changes the value sets
// `save`); Discarded tells the caller to take the keyboard focus away from the field.
TextOutcome apply_text(SettingsState& state, const qv_stream::settings::SettingField& field,
                       std::span<const SettingsTarget> targets, const TextEvents& events,
                       std::optional<actions::SaveSetting>& save);

// ---- the selector ----

struct Choice {
  std::string value;
  std::string label;
  bool operator==(const Choice&) const = default;
};
inline constexpr float kOptionHeight = 34;
// The current choice first, the others in their order.
std::vector<Choice> display_order(std::vector<Choice> choices, std::string_view current);
float popup_height(std::size_t choices, float content_height);
float popup_top(float box_middle, float height, float content_top, float content_bottom);

// The closed box showing `shown` in [min, max]; its popup lists `choices`. Returns the
// value picked this frame. `id` is fixed per selector on the page, never data.
std::optional<std::string> select(ImGuiID id, ImVec2 min, ImVec2 max, std::string_view current,
                                  const std::vector<Choice>& choices, std::string_view shown);
// Whether the list of the selector `id` is open, in the window the selector is drawn in.
bool select_listing(ImGuiID id);

// Draws the row; a change joins `state.waiting`, which the page returns from. The cursor
// ends 10 points below the row.
void setting_row(SettingsState& state, const qv_stream::settings::SettingField& field,
                 std::span<const SettingsTarget> targets, std::optional<std::string_view> note);

}  // namespace qv_launcher::settings_view

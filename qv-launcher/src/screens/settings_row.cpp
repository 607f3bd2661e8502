#include "screens/settings_row.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "core/ui_text.hpp"
#include "qv/text.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::settings_view {

namespace {

namespace schema = qv_stream::settings;
namespace pal = palette;

constexpr Rgba kDarkGrey = rgb(0x555553);

// How far a tooltip's text lies in from its frame (padding and border).
constexpr float kTipInset = 9;

// The destination hint's box under its row: the gap above it, its text's margin inside
// it, and the text's size.
constexpr float kHintGap = 6;
constexpr float kHintPaddingX = 10;
constexpr float kHintPaddingY = 7;
constexpr float kHintTextSize = 12.5f;

std::string current_value(const SettingsState& state, const schema::SettingField& field,
                          std::span<const SettingsTarget> targets) {
  return schema::read(state.saved(targets.front()), field);
}

float wrapped_height(std::string_view text, FontFamily family, float size, float width) {
  if (text.empty()) return 0;
  return measure(wrap_text(text, family, size, width), family, size).y;
}

void paint_wrapped(ImDrawList* dl, ImVec2 pos, std::string_view given, const TextStyle& style, float width) {
  if (given.empty()) return;
  const std::string text = drawn_text(given);
  const FontRef f = font(style.family, style.size);
  note_text(text);
  const std::string lines = wrap_text(text, style.family, style.size, width);
  dl->AddText(f.font, f.size, pos, packed(style.color), lines.data(), lines.data() + lines.size());
  record_text(text, pos, ImVec2(pos.x + width, pos.y + measure(lines, style.family, style.size).y), f);
}

void fill(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba color, float radius) {
  dl->AddRectFilled(min, max, packed(color), radius);
}
void edge(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba color, float radius) {
  dl->AddRect(min, max, packed(color), radius, 0, 1);
}

// The host file's value as the row's control would show it. A text field holds the
// user's own words, kept as written; an empty value is named.
std::string shown_host_value(const schema::SettingField& field, std::string_view value) {
  const std::string label = schema::choice_label(field, value);
  if (label.empty()) return ui_text("not set");
  return field.kind == schema::SettingKind::Text ? label : ui_text(label);
}

// The box of a field not available here, in place of its control.
void unavailable_box(ImDrawList* dl, ImVec2 min, ImVec2 max) {
  fill(dl, min, max, pal::kHoverTint, 11);
  edge(dl, min, max, pal::kLightBorder, 11);
  const float mid = (min.y + max.y) / 2;
  paint_text_vcentred(dl, min.x + 14, mid - 7, ui_text("Unavailable"), {FontFamily::Semibold, 13, kDarkGrey});
  paint_text_vcentred(dl, min.x + 14, mid + 9, ui_text("Not available in this build"),
                      {FontFamily::Proportional, 10.5f, pal::kSecondary});
}

void planned_pill(ImDrawList* dl, ImVec2 at) {
  const std::string word = ui_text("Planned");
  const ImVec2 sz = measure(word, FontFamily::Proportional, 10.5f);
  const ImVec2 max(at.x + sz.x + 14, at.y + 18);
  fill(dl, at, max, pal::kHoverTint, 9);
  paint_text_centred(dl, ImVec2((at.x + max.x) / 2, at.y + 9), word, {FontFamily::Proportional, 10.5f, pal::kSecondary});
}

// Some of it within what its window shows.
bool box_in_sight(ImVec2 min, ImVec2 max) { return GImGui->CurrentWindow->ClipRect.Overlaps(ImRect(min, max)); }

void close_popup(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.OpenPopupStack.Size; ++i)
    if (g.OpenPopupStack[i].PopupId == id) {
      ImGui::ClosePopupToLevel(i, false);
      return;
    }
}

}  // namespace

// ---- layout ----

RowLayout row_layout(float available, float description_height, float error_height, bool unavailable) {
  RowLayout l;
  l.width = std::max(available, 1.0f);
  l.narrow = l.width < kNarrowBelow;
  l.control_width = l.narrow ? l.width : std::min(0.4f * l.width, 240.0f);
  l.text_width = l.narrow ? l.width : l.width - l.control_width - 24;
  l.label_width = std::max(unavailable ? l.text_width - 66 : l.text_width, 40.0f);
  l.text_block = 30 + description_height + (error_height > 0 ? 5 + error_height : 0);
  l.height = l.narrow ? l.text_block + kControlHeight + 8 : std::max(l.text_block, kControlHeight);
  l.control_min = Offset{l.width - l.control_width, l.narrow ? l.text_block + 4 : 0};
  return l;
}

LabeledLayout labeled_layout(float available, float label_height) {
  LabeledLayout l;
  const float w = std::max(available, 1.0f);
  l.narrow = w < kNarrowBelow;
  l.control_width = l.narrow ? w : std::min(0.4f * w, 240.0f);
  l.label_wrap = l.narrow ? w : w - l.control_width - 24;
  l.height = l.narrow ? label_height + 8 + kControlHeight : std::max(label_height, kControlHeight);
  l.label_min = Offset{0, l.narrow ? 0 : (l.height - label_height) / 2};
  l.control_min = Offset{w - l.control_width, l.narrow ? label_height + 8 : 0};
  return l;
}

// ---- texts ----

bool divided(const SettingsState& state, const schema::SettingField& field, std::span<const SettingsTarget> targets) {
  return targets.size() == 2 && schema::read(state.saved(targets[1]), field) != current_value(state, field, targets);
}

std::string row_description(const SettingsState& state, const schema::SettingField& field,
                            std::span<const SettingsTarget> targets, std::optional<std::string_view> note) {
  std::string out = ui_text(field.help);
  if (!field.unavailable) {
    if (state.edits.contains({std::string(field.key), targets.front()}))
      out += ui_text("\nUnsaved edit: Enter or leaving this field saves; Escape discards.");
    if (state.read_errors.contains(targets.front()))
      out += ui_text(
          "\nConfiguration could not be read. Only a default or previously loaded baseline is available; the current "
          "saved value is not verified.");
  }
  if (note) out += "\n" + ui_text(*note);
  if (divided(state, field, targets)) {
    const bool unread = std::ranges::any_of(targets, [&](SettingsTarget t) { return state.read_errors.contains(t); });
    if (unread)
      out += ui_text(
          "\nThe available viewer and host values differ. At least one configuration could not be read, so the "
          "current saved files cannot be compared. Reload before reconciling.");
    else
      out += i18n::format_text(
          "\nThe saved host value is {value}. Save the shown value to reconcile the files; runtime values are not "
          "verified.",
          {{"value", shown_host_value(field, schema::read(state.saved(targets[1]), field))}});
  }
  return out;
}

std::optional<std::string> row_errors(const SettingsState& state, std::string_view key,
                                      std::span<const SettingsTarget> targets) {
  std::vector<std::string> seen;
  auto add = [&](std::optional<std::string> text) {
    if (text && std::ranges::find(seen, *text) == seen.end()) seen.push_back(std::move(*text));
  };
  // A text the catalogue holds is shown in the interface language; others as written.
  auto shown = [](std::optional<std::string> text) {
    return text ? std::optional(i18n::translate(*text)) : std::nullopt;
  };
  for (SettingsTarget t : targets) {
    add(shown(state.read_error(t)));
    add(shown(state.field_error(key, t)));
  }
  if (seen.empty()) return std::nullopt;
  std::string out = seen.front();
  for (std::size_t i = 1; i < seen.size(); ++i) out += " " + seen[i];
  return out;
}

std::string_view destination_hint(std::string_view key, std::span<const SettingsTarget> targets) {
  if (key == "auto-host")
    return "Saved startup preference. Used when this launcher next opens; saving does not start a host.";
  if (key == "auto-start")
    return "Saving requests an Open at Login update now. The OS status above reports registration; launch occurs at "
           "your next login.";
  if (key == "hotkey-kick-all" || key == "hotkey-accept-all")
    return "Saved launcher shortcut. Used for the next key press while the launcher is focused and no text field is "
           "being edited.";
  if (key == "block-daisy-chain")
    return "Saved launcher policy. Checked before the next outward connection; it does not reconfigure a running host.";
  using enum SettingsTarget;
  if (targets.size() == 1 && targets[0] == Client)
    return "Viewer configuration · next connection. Runtime applied value is not verified.";
  if (targets.size() == 1 && targets[0] == Host)
    return "User host configuration · restart the ordinary host. Runtime applied value is not verified.";
  if (targets.size() == 2 && targets[0] == Client && targets[1] == Host)
    return "Viewer and user host configurations · next viewer connection and ordinary host restart. Runtime applied "
           "values are not verified.";
  return "Saved preference. Runtime applied value is not verified.";
}

// ---- what a change saves ----

actions::SaveSetting setting_change(const schema::SettingField& field, std::span<const SettingsTarget> targets,
                                    std::string_view value) {
  actions::SaveSetting r{.field = &field, .value = std::string(value)};
  for (SettingsTarget t : targets) (t == SettingsTarget::Client ? r.client : r.host) = true;
  return r;
}

actions::SaveSetting toggle_change(const schema::SettingField& field, std::span<const SettingsTarget> targets,
                                   bool on) {
  return setting_change(field, targets, on ? "" : "off");
}

std::optional<actions::SaveSetting> pick_change(SettingsState& state, const schema::SettingField& field,
                                                std::span<const SettingsTarget> targets, std::string_view value) {
  const bool stored_empty = value.empty() && state.saved(targets.front()).has(field.key);
  if (value != current_value(state, field, targets) || divided(state, field, targets) || stored_empty)
    return setting_change(field, targets, value);
  state.clear_field_errors(field.key, targets);
  return std::nullopt;
}

TextOutcome apply_text(SettingsState& state, const schema::SettingField& field,
                       std::span<const SettingsTarget> targets, const TextEvents& events,
                       std::optional<actions::SaveSetting>& save) {
  const FieldKey key{std::string(field.key), targets.front()};
  if (events.changed) {
    state.edits[key] = events.text;
    state.clear_field_errors(field.key, targets);
  }
  if (events.escape) {
    state.edits.erase(key);
    state.clear_field_errors(field.key, targets);
    return TextOutcome::Discarded;
  }
  if (!events.lost_focus && !events.enter) return TextOutcome::Keep;
  const auto pending = state.edits.find(key);
  const std::string value(qv::text::trim(pending != state.edits.end() ? pending->second : events.text));
  if (value != current_value(state, field, targets) || divided(state, field, targets)) {
    // The edit stays until the save has reached every file.
    save = setting_change(field, targets, value);
    save->text_edit = true;
  } else {
    state.edits.erase(key);
  }
  return TextOutcome::Committed;
}

// ---- the selector ----

std::vector<Choice> display_order(std::vector<Choice> choices, std::string_view current) {
  const auto it = std::ranges::find(choices, current, &Choice::value);
  if (it != choices.end()) std::rotate(choices.begin(), it, it + 1);
  return choices;
}

float popup_height(std::size_t choices, float content_height) {
  const float n = static_cast<float>(choices);
  const float list = n * kOptionHeight + std::max(n - 1, 0.0f) * 2 + 12;
  return std::min(list, std::max(content_height - 16, 46.0f));
}

float popup_top(float box_middle, float height, float content_top, float content_bottom) {
  const float lo = content_top + 8;
  const float hi = std::max(content_bottom - height - 8, lo);
  return std::clamp(box_middle - kOptionHeight / 2 - 6, lo, hi);
}

std::optional<std::string> select(ImGuiID id, ImVec2 min, ImVec2 max, std::string_view current,
                                  const std::vector<Choice>& choices, std::string_view shown) {
  ImGui::PushID(static_cast<int>(id));
  const Response box = hit_area("##select-box", min, max);
  const bool enabled = ui_enabled();
  record_control(shown, min, max, enabled, {.id = "select", .value = shown});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float width = max.x - min.x;
  const float mid = (min.y + max.y) / 2;
  fill(dl, min, max, box.hovered ? pal::kHoverTint : pal::kWhite, 11);
  edge(dl, min, max, pal::kLightBorder, 11);
  const Elided text = elide(shown, FontFamily::Proportional, 13.5f, std::max(width - 48, 1.0f));
  paint_text_vcentred(dl, min.x + 14, mid, text.text, {FontFamily::Proportional, 13.5f, pal::kText});
  const float cx = max.x - 16;
  dl->AddLine(ImVec2(cx - 4, mid - 3), ImVec2(cx, mid + 1.5f), packed(pal::kSecondary), 1.6f);
  dl->AddLine(ImVec2(cx + 4, mid - 3), ImVec2(cx, mid + 1.5f), packed(pal::kSecondary), 1.6f);
  // A value drawn whole needs no tooltip, and an open list shows every value itself.
  const bool listing = ImGui::IsPopupOpen("##select-popup");
  if (box.hovered && !listing && text.text != shown) {
    // The whole text lies on the box's own free end, before the arrow, where it has the
    // room: under the box and over it lie a settings row's hint and texts.
    const ImVec2 tip = tooltip_size(shown);
    const float left = cx - 16 - tip.x;
    if (left >= min.x + 14 + text.width + 8) hover_text_at(shown, ImVec2(left, mid - tip.y / 2));
    else hover_text(shown);
  }

  if (box.clicked) ImGui::OpenPopup("##select-popup");
  // A list whose box a resize took wholly out of sight would sit on nothing: it closes.
  if (!box_in_sight(min, max)) close_popup(ImGui::GetID("##select-popup"));
  std::optional<std::string> picked;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float height = popup_height(choices.size(), vp->WorkSize.y);
  ImGui::SetNextWindowPos(ImVec2(min.x, popup_top(mid, height, vp->WorkPos.y, vp->WorkPos.y + vp->WorkSize.y)));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 12);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImGui::ColorConvertU32ToFloat4(packed(pal::kWhite)));
  ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(packed(pal::kLightBorder)));
  const bool open = ImGui::BeginPopup("##select-popup", ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
  if (open) {
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6);  // a long list's bar, thinner than the theme's
    ImGui::BeginChild("options-scroll", ImVec2(0, height - 12));
    ImGui::PopStyleVar();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
    ImDrawList* pdl = ImGui::GetWindowDrawList();
    int index = 0;
    for (const Choice& c : display_order(choices, current)) {
      ImGui::PushID(index++);
      const ImVec2 s = ImGui::GetCursorScreenPos();
      const float w = ImGui::GetContentRegionAvail().x;
      const ImVec2 e(s.x + w, s.y + kOptionHeight);
      const Response r = hit_area("##option", s, e, keyboard::StopKind::Option);
      if (c.value == current) keyboard::start_list_here();
      record_control(c.label, s, e, enabled, {.id = "option", .value = c.value, .checked = c.value == current});
      const float m = s.y + kOptionHeight / 2;
      const bool selected = c.value == current;
      if (selected) {
        fill(pdl, s, e, pal::kAccent, 8);
        const ImVec2 pts[] = {{s.x + 12, m}, {s.x + 15, m + 3.4f}, {s.x + 20.5f, m - 3.6f}};
        pdl->AddPolyline(pts, 3, packed(pal::kWhite), 0, 1.9f);
      } else if (r.hovered) {
        fill(pdl, s, e, pal::kHoverTint, 8);
      }
      const Elided shown_label = elide(c.label, selected ? FontFamily::Semibold : FontFamily::Proportional, 13.5f,
                                       std::max(w - 40, 1.0f));
      paint_text_vcentred(pdl, s.x + 30, m, shown_label.text,
                          {selected ? FontFamily::Semibold : FontFamily::Proportional, 13.5f,
                           selected ? pal::kWhite : pal::kText});
      // A shortened choice shows whole over its own place, not over the next choice.
      if (r.hovered && shown_label.text != c.label) {
        const ImVec2 tip = tooltip_size(c.label);
        hover_text_at(c.label, ImVec2(s.x + 30 - kTipInset, m - tip.y / 2));
      }
      ImGui::Dummy(ImVec2(w, kOptionHeight));
      if (r.clicked) {
        picked = c.value;
        ImGui::CloseCurrentPopup();
      }
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return picked;
}

bool select_listing(ImGuiID id) {
  ImGui::PushID(static_cast<int>(id));
  const bool open = ImGui::IsPopupOpen("##select-popup");
  ImGui::PopID();
  return open;
}

// ---- the row ----

namespace {

// While the pointer rests on the row (laid out from `top` as `l`), its destination hint
// in a band of its own under it, as wide as the row's texts: the rows below move down
// rather than lie under it. The band's height, 0 while it is closed.
float destination_hint_band(std::string_view hint, ImVec2 top, const RowLayout& l) {
  const float wrap = std::max(l.text_width - 2 * kHintPaddingX, 1.0f);
  const std::string lines = wrap_text(hint, FontFamily::Proportional, kHintTextSize, wrap);
  const float box_height = measure(lines, FontFamily::Proportional, kHintTextSize).y + 2 * kHintPaddingY;
  const float band = kHintGap + box_height;
  // The pointer rests on what the last frame showed: there the row's band, when it was
  // open, is the row's.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID drawn_id = ImGui::GetID("##hint-drawn"), top_id = ImGui::GetID("##hint-top"),
                bottom_id = ImGui::GetID("##hint-bottom"), open_id = ImGui::GetID("##hint-open"),
                wheel_id = ImGui::GetID("##hint-wheel");
  const bool drawn_before = storage->GetInt(drawn_id, -1) == ImGui::GetFrameCount() - 1;
  const float area_top = drawn_before ? storage->GetFloat(top_id) : top.y;
  const float area_bottom = drawn_before ? storage->GetFloat(bottom_id) : top.y + l.height;
  const bool open_before = drawn_before && storage->GetBool(open_id);
  const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const bool shown = ImGui::IsMouseHoveringRect(ImVec2(top.x, area_top), ImVec2(top.x + l.width, area_bottom)) &&
                     ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && !popup;
  // A band the pointer went below stays, empty, while the pointer is on the page, and all
  // stay while a list is open: what lies under the pointer never moves up from under it
  // (a click on the next row, or on an option of the list, would land on something else).
  // It closes once the pointer is above it or off the page.
  const bool open = shown || (open_before && (popup || (GImGui->CurrentWindow->InnerClipRect.Contains(pointer) &&
                                                        pointer.y > top.y + l.height)));
  storage->SetInt(drawn_id, ImGui::GetFrameCount());
  storage->SetFloat(top_id, top.y);
  storage->SetFloat(bottom_id, top.y + l.height + (open ? band : 0));
  storage->SetBool(open_id, open);
  // Once the wheel turned while the hint shows, the user scrolls the page: the hint is not
  // scrolled back into sight.
  const bool wheel = shown && (ImGui::GetIO().MouseWheel != 0 || (drawn_before && storage->GetBool(wheel_id)));
  storage->SetBool(wheel_id, wheel);
  if (!shown) return open ? band : 0;
  const ImVec2 box_min(top.x, top.y + l.height + kHintGap);
  const ImVec2 box_max(top.x + l.text_width, box_min.y + box_height);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  fill(dl, box_min, box_max, pal::kWhite, 8);
  edge(dl, box_min, box_max, pal::kLightBorder, 8);
  const FontRef f = font(FontFamily::Proportional, kHintTextSize);
  note_text(hint);
  dl->AddText(f.font, f.size, ImVec2(box_min.x + kHintPaddingX, box_min.y + kHintPaddingY), packed(pal::kText),
              lines.data(), lines.data() + lines.size());
  // The whole box: what it hides is what it must keep clear of.
  record_text(hint, box_min, box_max, f);
  // A hint past the bottom of the page's region is scrolled into sight, never against the
  // wheel, nor while the pointer is on a control the user may be about to click. The page
  // moves up by no more than the box lies past that bottom, which the pointer is above:
  // the row or its hint stays under the pointer.
  if (!wheel && GImGui->HoveredId == 0)
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(box_min, box_max), ImGuiScrollFlags_KeepVisibleEdgeY);
  return band;
}

}  // namespace

void setting_row(SettingsState& state, const schema::SettingField& field, std::span<const SettingsTarget> targets,
                 std::optional<std::string_view> note) {
  std::optional<actions::SaveSetting> save;
  const float available = ImGui::GetContentRegionAvail().x;
  const std::string description = row_description(state, field, targets, note);
  const auto errors = row_errors(state, field.key, targets);
  const float text_width = row_layout(available, 0, 0, field.unavailable).text_width;
  const float desc_h = wrapped_height(description, FontFamily::Proportional, 12.5f, text_width);
  const float err_h = errors ? wrapped_height(*errors, FontFamily::Proportional, 11.5f, text_width) : 0;
  const RowLayout l = row_layout(available, desc_h, err_h, field.unavailable);

  ImGui::PushID(field.key.data(), field.key.data() + field.key.size());
  ImGui::PushID(static_cast<int>(targets.front()));
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::string label_text = ui_text(field.label);
  const Elided label_shown = elide(label_text, FontFamily::Semibold, 14.5f, l.label_width);
  paint_text(dl, top, label_shown.text, {FontFamily::Semibold, 14.5f, pal::kText});
  paint_wrapped(dl, ImVec2(top.x, top.y + 22), description, {FontFamily::Proportional, 12.5f, pal::kSecondary},
                l.text_width);
  if (errors)
    paint_wrapped(dl, ImVec2(top.x, top.y + 22 + desc_h + 5), *errors, {FontFamily::Proportional, 11.5f, pal::kDanger},
                  l.text_width);

  const ImVec2 cmin(top.x + l.control_min.x, top.y + l.control_min.y);
  const ImVec2 cmax(cmin.x + l.control_width, cmin.y + kControlHeight);
  float hint_band = 0;
  if (field.unavailable) {
    planned_pill(dl, ImVec2(top.x + label_shown.width + 8, top.y + 2));
    unavailable_box(dl, cmin, cmax);
  } else {
    const std::string current = current_value(state, field, targets);
    if (field.kind == schema::SettingKind::Toggle && field.on_label == "On" && field.off_label == "Off") {
      bool on = current.empty();
      if (ui_icons::toggle(cmin, cmax, "##switch", on, label_text).changed) save = toggle_change(field, targets, on);
    } else if (field.kind != schema::SettingKind::Text) {
      std::vector<Choice> choices;
      for (const auto& o : schema::choices(field)) choices.push_back({std::string(o.value), ui_text(o.label)});
      const std::string shown = ui_text(schema::choice_label(field, current));
      if (auto v = select(ImGui::GetID("##select"), cmin, cmax, current, choices, shown))
        save = pick_change(state, field, targets, *v);
    } else {
      std::string text = state.edit(field.key, targets.front()).value_or(current);
      ImGui::SetCursorScreenPos(cmin);
      const Response r = styled_text_edit(TextEdit{"##value", &text, ui_text(field.hint)}, l.control_width);
      const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && (r.focused || r.lost_focus);
      const bool enter = r.focused && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
      const TextEvents events{r.changed, text, escape, r.lost_focus, enter};
      if (apply_text(state, field, targets, events, save) == TextOutcome::Discarded) ImGui::ClearActiveID();
    }
    hint_band = destination_hint_band(ui_text(destination_hint(field.key, targets)), top, l);
  }
  ImGui::PopID();
  ImGui::PopID();
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(l.width, l.height + hint_band));
  space(10);
  // A text committed by a click on another row makes two changes in one frame: both wait.
  if (save) state.waiting.push_back(std::move(*save));
}

}  // namespace qv_launcher::settings_view

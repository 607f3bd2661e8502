/*
 * Draws the launcher's shared controls with ImGui in immediate mode: a control submits an item,
 * reports its rectangle and state to the recorder, paints its own look and hands back a Response
 * for this frame. Push buttons start from button_item, while text fields go through edit_in for
 * the bare edit and field_box for the box around it. Boxes and cards whose look depends on what is
 * inside them split the draw list in two, draw the inside first on the upper channel and then
 * paint the background below it. Masked fields lend ImGui a scratch block and wipe it, and
 * wipe_released_masked_text catches the field that vanished while being edited. Icons, the logo
 * and the Google mark are uploaded on first use and kept in the store that ui_textures() returns.
 */
#include "widgets/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "core/ui_text.hpp"
#include "qv/secret.hpp"
#include "widgets/artwork.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/material.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/textures.hpp"
#include "widgets/utf8.hpp"

namespace qv_launcher {

namespace {

// The height in points shared by the text fields and the choice, refresh and Google buttons, so
// that they line up in one row; ActionButton carries its own height with the same default.
constexpr float kControlHeight = 38;
constexpr Rgba kGoogleBorder = rgb(0x747775);
constexpr Rgba kGoogleText = rgb(0x1F1F1F);

// Keyboard focus on the last item, when the toolkit shows it.
bool shown_focus() { return ImGui::IsItemFocused() && !GImGui->NavDisableHighlight; }

// A clickable item of `size` in the layout, identified by `id` (hashed as bytes, so
// "##" and "%" in it mean nothing).
Response button_item(std::string_view id, ImVec2 size) {
  // ImGui asserts that an invisible button has a size other than zero, and a layout that has run
  // out of room can ask for zero or a negative width.
  size.x = std::max(size.x, 1.0f);
  size.y = std::max(size.y, 1.0f);
  ImGui::PushID(id.data(), id.data() + id.size());
  Response r;
  r.clicked = ImGui::InvisibleButton("##button", size);
  // This and the queries below speak of the item submitted last, so nothing else may be submitted
  // between the button and them.
  keyboard::tab_stop();
  r.hovered = ImGui::IsItemHovered();
  r.focused = shown_focus();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  keyboard::focus_ring(r.min, r.max, 8);
  ImGui::PopID();
  return r;
}

ImVec2 centre_of(const Response& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }

// ImGui resets the cursor shape at the start of each frame, so this has to be called again in
// every frame in which the widget is hovered.
void hand_cursor_if(bool hovered) {
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void stroke_polyline(ImDrawList* dl, std::initializer_list<ImVec2> pts, Rgba color, float width) {
  dl->AddPolyline(pts.begin(), static_cast<int>(pts.size()), packed(color), 0, width);
}

// Runs `content` with its top-left at `origin`, its available width narrowed by
// `right`; returns the bottom of what it drew (origin.y when nothing).
float content_at(ImVec2 origin, float right, const std::function<void()>& content) {
  // The group turns everything `content` submits into one item, whose rectangle then gives the
  // bottom edge. The inset lives in its own scope so that the width is restored before the group
  // is closed.
  ImGui::SetCursorScreenPos(origin);
  ImGui::BeginGroup();
  {
    RightInset inset(right);
    content();
  }
  ImGui::EndGroup();
  return std::max(ImGui::GetItemRectMax().y, origin.y);
}

// Looks the texture up under `id` and calls `make` only when the store has none, so the image is
// built and uploaded once and not in every frame.
ImTextureID named_texture(const std::string& id, std::string_view name, material::Image (*make)()) {
  UiTextures& store = ui_textures();
  ImTextureID tex = store.named(id);
  if (!tex) {
    tex = store.upload(name, make());
    store.keep(id, tex);
  }
  return tex;
}

// Cuts at the end of the last character allowed, never inside one. With max_chars 2 and three
// characters of three bytes each, the ends are 3, 6 and 9, and the text is resized to ends[1] = 6
// bytes. A limit of 0 leaves the text alone.
void truncate_chars(std::string& text, std::size_t max_chars) {
  const std::vector<std::size_t> ends = utf8::char_ends(text);
  if (max_chars > 0 && ends.size() > max_chars) text.resize(ends[max_chars - 1]);
}

// The text edit inside a field: no frame of its own, padded to `height`. `input` makes
// the toolkit's edit call under that style and returns what the call returned.
template <class Input>
Response edit_in(ImVec2 pos, float width, float height, float pad_x, Input&& input) {
  ImGui::SetCursorScreenPos(pos);
  // Centres the line of text: a height of 36 with a 14-point font gives 11 points above and below.
  // The clamp keeps the padding from going negative when the font is taller than the field.
  const float pad_y = std::max((height - ImGui::GetFontSize()) / 2, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x, pad_y));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  // The box around the edit shows the keyboard's focus; the toolkit's own ring would
  // circle the edit inside it.
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0));
  ImGui::SetNextItemWidth(width);
  Response r;
  // What `clicked` means depends on the flags of the edit call: with EnterReturnsTrue it is the
  // press of Enter, without it ImGui returns true whenever the text was edited.
  r.clicked = input();
  keyboard::tab_stop(keyboard::StopKind::Text);
  r.changed = ImGui::IsItemEdited();
  r.lost_focus = ImGui::IsItemDeactivated();
  r.hovered = ImGui::IsItemHovered();
  // Here `focused` means that the edit is active and takes the typing, whereas button_item sets it
  // from keyboard navigation.
  r.focused = ImGui::IsItemActive();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  // The counts must match the four colours and two variables pushed above, or the style would leak
  // into the widgets drawn after this one.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  return r;
}

Response text_edit_in(const TextEdit& edit, ImVec2 pos, float width, float height, float pad_x) {
  Response r = edit_in(pos, width, height, pad_x,
                       [&] { return ImGui::InputTextWithHint(edit.id, edit.hint.c_str(), edit.text, edit.flags); });
  // The limit is applied to the caller's string after the edit call, and before the text is noted
  // and recorded, so both get the text as it is kept.
  if (r.changed) truncate_chars(*edit.text, edit.max_chars);
  note_text(*edit.text);
  record_control(edit.hint, r.min, r.max, ui_enabled(), {.id = edit.id, .value = *edit.text});
  return r;
}

// A field's box at the cursor, `width` × 38, around the edit `inner` submits. The box is
// painted under the edit once the edit is known: while the edit holds the keyboard its
// border is the focus colour and thicker, so the field being typed in shows at a glance
// whether it was clicked or reached with Tab.
template <class Inner>
Response field_box(float width, Rgba fill, float radius, Inner&& inner) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(width, kControlHeight);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The border depends on whether the edit is active, which is known only after it has been
  // submitted. The edit therefore draws on channel 1, the box is painted on channel 0 afterwards,
  // and the merge puts channel 0 underneath.
  ImDrawListSplitter layers;
  layers.Split(dl, 2);
  layers.SetCurrentChannel(dl, 1);
  const Response r = inner(pos);
  layers.SetCurrentChannel(dl, 0);
  const material::Stroke border =
      r.focused ? material::Stroke{2, palette::kViolet} : material::Stroke{1, palette::kLightBorder};
  paint(dl, material::flat_shape(pos, ImVec2(pos.x + size.x, pos.y + size.y), fill, border, palette::kWhite, radius));
  layers.Merge(dl);
  // The dummy takes the space of the whole box, so the layout moves on by the box and not by the
  // smaller edit. It also becomes ImGui's last item: anything asked about the edit itself must be
  // asked inside `inner`. The returned rectangle is still that of the edit.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(size);
  return r;
}

// The launcher's field box, `width` × 38, around the edit `inner` lays out at the
// position, width and height it is given. Its painted box ignores the toolkit's dimming,
// so a disabled field gets the disabled fill: white, it would look ready for typing.
template <class Inner>
Response in_field_box(float width, Inner&& inner) {
  const Rgba fill = ui_enabled() ? palette::kWhite : palette::kDisabledFill;
  return field_box(width, fill, 11, [&](ImVec2 pos) {
    return inner(ImVec2(pos.x + 12, pos.y + 1), width - 24, kControlHeight - 2);
  });
}

// Wipes the toolkit's copies of the text it was editing: both edit buffers, the
// text Escape would restore, and the undo history, which keeps every character
// deleted or replaced. The next activation starts from the caller's buffer again.
void wipe_edit_state(ImGuiInputTextState& state) {
  // The whole capacity is wiped and not just the size in use, because a text that has become
  // shorter leaves its old characters behind the new end. This has to come before ClearFreeMemory,
  // which gives the buffers back.
  qv::cleanse(state.TextW.Data, static_cast<std::size_t>(state.TextW.Capacity) * sizeof(ImWchar));
  qv::cleanse(state.TextA.Data, static_cast<std::size_t>(state.TextA.Capacity));
  qv::cleanse(state.InitialTextA.Data, static_cast<std::size_t>(state.InitialTextA.Capacity));
  qv::cleanse(&state.Stb, sizeof state.Stb);
  state.ClearFreeMemory();
  state.CurLenW = state.CurLenA = 0;
  // With the ID at zero, GetInputTextState no longer finds this state for the field, and
  // wipe_released_masked_text passes over it.
  state.ID = 0;
}

// The typed characters the toolkit queued for this frame; its own clear keeps them.
void wipe_typed_characters() {
  ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
  // Resizing to zero only resets the count and leaves the characters in memory, so the full
  // capacity is overwritten first.
  qv::cleanse(queue.Data, static_cast<std::size_t>(queue.Capacity) * sizeof(ImWchar));
  queue.resize(0);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): a three-byte character
// followed by "a" is four bytes, two of them continuations, and gives 2.
std::size_t char_count(std::string_view utf8_text) {
  return static_cast<std::size_t>(
      std::count_if(utf8_text.begin(), utf8_text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Reads the item flags now in force, so the answer holds for the widget about to be drawn and not
// for the one submitted last.
bool ui_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

namespace ui_icons {

std::string_view artwork_name(ActionIcon icon) {
  switch (icon) {
    case ActionIcon::Users: return "users";
    case ActionIcon::KeyRound: return "key-round";
    case ActionIcon::MonitorCheck: return "monitor-check";
    case ActionIcon::Link: return "link";
    case ActionIcon::Settings: return "settings";
    case ActionIcon::Download: return "download";
    case ActionIcon::Accessibility: return "accessibility";
    case ActionIcon::Network: return "network";
    case ActionIcon::Mic: return "mic";
    case ActionIcon::None: break;
  }
  return "";
}

namespace {

// The label shortened to the space and the button's widths, for `avail` points free.
struct ButtonFit {
  Elided shown;
  float lead = 0;     // the leading icon's width
  float content = 0;  // icon, label and trailing mark
  float width = 0;
};
// Works out the width from the label: 28 points of side padding, 24 for an icon and 22 for a
// trailing mark. With 200 points free and both present, the label may take 200 - 28 - 24 - 22 =
// 126. If it measures 60, the content is 106 and the button 134 wide, or 200 with full_width. The
// label is given at least 24 points however little is free.
ButtonFit fit_button(const ActionButton& b, float avail) {
  ButtonFit f;
  f.lead = b.icon != ActionIcon::None ? 24 : 0;
  const float trail = b.trailing != kTrailingNone ? 22 : 0;
  f.shown = elide(b.label, SEMIBOLD_FAMILY, 13, std::max(avail - 28 - f.lead - trail, 24.0f));
  f.content = f.lead + trail + f.shown.width;
  f.width = b.full_width ? avail : std::min(f.content + 28, avail);
  return f;
}

}  // namespace

ActionButton::ActionButton(std::string_view text) : label(ui_text(text)) {}

// The untranslated label is not at hand here: the stored one, translated by the constructor, is
// also the button's ID and its recorded name. Two buttons with the same label in the same ID scope
// would therefore share one ID.
Response ActionButton::ui() && {
  using namespace palette;
  const bool enabled = ui_enabled();
  // The order decides: disabled wins over everything, and `primary` wins over `danger`, so a
  // button with both set gets white text.
  const Rgba text = !enabled ? kSecondary : primary ? kWhite : danger ? kDanger : kText;
  const ButtonFit fit = fit_button(*this, ImGui::GetContentRegionAvail().x);
  const float lead = fit.lead, content = fit.content, width = fit.width;
  const Elided& shown = fit.shown;

  const Response r = button_item(label, ImVec2(width, height));
  record_control(label, r.min, r.max, enabled, {.id = label});
  const bool hot = r.hovered || r.focused;
  Rgba bg;
  if (!enabled) {
    bg = kDisabledFill;
  } else if (primary && fill) {
    // Darkens a custom fill by a tenth, rounding down: 200 becomes 180 and 255 becomes 229.
    auto dark = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(static_cast<int>(c * 0.9), 255)); };
    bg = hot ? Rgba{dark(fill->r), dark(fill->g), dark(fill->b), 255} : *fill;
  } else if (primary) {
    bg = hot ? kAccentHover : kAccent;
  } else {
    bg = hot ? kHoverTint : kWhite;
  }
  std::optional<material::Stroke> border;
  // A primary button has no border, so keyboard focus shows in its darker fill, through `hot`,
  // besides the ring from button_item.
  if (!primary) border = material::Stroke{1, r.focused ? kViolet : kBorder};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint(dl, material::flat_shape(r.min, r.max, bg, border, kWhite, corner_radius));

  const ImVec2 c = centre_of(r);
  // Icon, label and the room for the trailing mark are centred as one block, but the mark itself
  // is drawn at a fixed distance from the right edge, so in a full-width button it stands apart
  // from the label.
  const float x = c.x - content / 2;
  if (icon != ActionIcon::None)
    action_artwork(ImVec2(x, c.y - 8), ImVec2(x + 16, c.y + 8), artwork_name(icon),
                   enabled && trailing != kTrailingNone ? kViolet : text);
  if (trailing != kTrailingNone)
    action_artwork(ImVec2(r.max.x - 25, c.y - 7), ImVec2(r.max.x - 11, c.y + 7),
                   trailing == kTrailingArrowUpRight ? "arrow-up-right" : "chevron-right", kSecondary);
  paint_text_vcentred(dl, x + lead, c.y, shown.text, TextStyle{SEMIBOLD_FAMILY, 13, text});
  hand_cursor_if(r.hovered);
  return r;
}

// Shares fit_button with ui(), so a caller that plans a row from this width gets the same width
// when the button is drawn with the same space free.
float ActionButton::width_in(float avail) const { return fit_button(*this, avail).width; }

Response action_row(std::string_view label, std::string_view hover, ActionIcon icon, std::uint8_t trailing) {
  ActionButton b(label);
  b.icon = icon;
  b.trailing = trailing;
  b.full_width = true;
  // ui() can be called only on an rvalue, hence the move; the button is built for this one call
  // and not used again.
  const Response r = std::move(b).ui();
  if (r.hovered) hover_text(ui_text(hover));
  return r;
}

Response choice_button(std::string_view label, bool selected, float width) {
  using namespace palette;
  const std::string text = ui_text(label);
  const Response r = button_item(text, ImVec2(width, kControlHeight));
  record_control(text, r.min, r.max, ui_enabled(), {.id = text, .checked = selected});
  // The selected colour comes before the hover tint, so pointing at the current choice does not
  // change its look.
  const Rgba bg = selected ? kAccent : r.hovered ? kHoverTint : kWhite;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint(dl, material::flat_shape(r.min, r.max, bg, material::Stroke{1, selected ? kAccent : kBorder}, kWhite, 7));
  const Elided shown = elide(text, SEMIBOLD_FAMILY, 12.5f, std::max(width - 16, 1.0f));
  paint_text_centred(dl, centre_of(r), shown.text, TextStyle{SEMIBOLD_FAMILY, 12.5f, selected ? kWhite : kChoiceText});
  // Only a shortened label has more to say.
  if (r.hovered && shown.text != text) hover_text(text);
  hand_cursor_if(r.hovered);
  return r;
}

// Rounds up so that the text surely fits: a text 40.2 wide gives 41 + 16 = 57, and choice_button
// then has 57 - 16 = 41 points for it and shortens nothing.
float choice_button_fit(std::string_view label) {
  // choice_button's text size, and the 16 points around its text.
  return std::ceil(measure(ui_text(label), SEMIBOLD_FAMILY, 12.5f).x) + 16;
}

Response refresh_button(std::string_view hover) {
  using namespace palette;
  const std::string text = ui_text(hover);
  const bool enabled = ui_enabled();
  const Response r = button_item("refresh-button", ImVec2(kControlHeight, kControlHeight));
  record_control(text, r.min, r.max, enabled, {.id = "refresh-button"});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint(dl, material::flat_shape(r.min, r.max, r.hovered && enabled ? kHoverTint : kWhite,
                                 material::Stroke{1, kLightBorder}, kWhite, 7));
  const ImVec2 c = centre_of(r);
  const Rgba color = enabled ? kAccent : kSecondary;
  // An open circle of radius 6, drawn as 48 segments from 45 to 45 + 285 = 330 degrees, clockwise
  // on screen because y grows downwards.
  ImVec2 arc[49];
  for (int i = 0; i < 49; ++i) {
    const float a = (45.0f + static_cast<float>(i) * 285.0f / 48.0f) * std::numbers::pi_v<float> / 180.0f;
    arc[i] = ImVec2(c.x + 6 * std::cos(a), c.y + 6 * std::sin(a));
  }
  dl->AddPolyline(arc, 49, packed(color), 0, 1.4f);
  // The arrowhead's corner lies on the end of the arc: at 330 degrees, 6 * cos is 5.196 and 6 *
  // sin is -3. Changing the radius or the sweep means changing these numbers too.
  stroke_polyline(dl, {ImVec2(c.x + 1.5f, c.y - 3), ImVec2(c.x + 5.196f, c.y - 3), ImVec2(c.x + 5.196f, c.y - 6.7f)},
                  color, 1.4f);
  if (r.hovered) hover_text(text);
  return r;
}

Response toggle(ImVec2 row_min, ImVec2 row_max, const char* id, bool& value, std::string_view label) {
  using namespace palette;
  // The switch is 48 × 26 points, centred 28 points in from the row's right end. The area that
  // takes the click is larger, 56 × 44, and reaches exactly to that end.
  const ImVec2 c(row_max.x - 28, (row_min.y + row_max.y) / 2);
  const ImRect hit(c.x - 28, c.y - 22, c.x + 28, c.y + 22);
  Response r = hit_area(id, hit.Min, hit.Max);
  if (r.clicked) {
    // Flipped before recording and painting, so both already show the new state in the frame of
    // the click.
    value = !value;
    r.changed = true;
    // The hit area is no editing widget of ImGui's own, so the edit is reported by hand for code
    // that asks ImGui::IsItemEdited().
    ImGui::MarkItemEdited(ImGui::GetItemID());
  }
  const bool enabled = ui_enabled();
  // Recorded even when scrolled out of view, so a test can bring it into view.
  record_control(label, r.min, r.max, enabled, {.id = id, .checked = value});
  if (!ImGui::IsItemVisible()) return r;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Rgba track = !enabled ? kDisabledFill : value ? kViolet : kSwitchOff;
  paint(dl, material::switch_shape(ImVec2(c.x - 24, c.y - 13), ImVec2(c.x + 24, c.y + 13), value, track, kWhite));
  if (r.hovered) hover_text(ui_text(value ? "켜짐 · 눌러서 끄기" : "꺼짐 · 눌러서 켜기"));
  hand_cursor_if(r.hovered);
  return r;
}

void action_artwork(ImVec2 min, ImVec2 max, std::string_view name, Rgba tint) {
  UiTextures& store = ui_textures();
  // The tint is applied when drawing and is not part of the key, so one texture serves an icon in
  // all its colours.
  const std::string id = "launcher-action-artwork:" + std::string(name);
  ImTextureID tex = store.named(id);
  if (!tex) {
    const std::string_view known = artwork::icon_name(name);
    tex = store.upload(known, artwork::icon(known));
    store.keep(id, tex);
  }
  ImGui::GetWindowDrawList()->AddImage(tex, min, max, ImVec2(0, 0), ImVec2(1, 1), packed(tint));
}

}  // namespace ui_icons

Response styled_text_edit(const TextEdit& edit, float width) {
  return in_field_box(width, [&](ImVec2 pos, float w, float h) { return text_edit_in(edit, pos, w, h, 0); });
}

Response text_field(const char* id, std::string& text, std::string_view hint, float width) {
  return styled_text_edit(TextEdit{id, &text, ui_text(hint)}, width);
}

Response large_text_input(const TextEdit& edit) {
  // The edit fills the whole box and gets its 14-point side margin as padding, so a click near the
  // border still lands in the edit. The styled field instead moves the edit inwards and pads it by
  // 0.
  const float width = ImGui::GetContentRegionAvail().x;
  return field_box(width, palette::kWhite, 10,
                   [&](ImVec2 pos) { return text_edit_in(edit, pos, width, kControlHeight, 14); });
}

// The extra byte is for the terminating zero. make_unique fills the array with zeros, which
// masked_edit relies on at its first call.
MaskedField::MaskedField(std::size_t max_bytes)
    : max_bytes_(max_bytes), block_(std::make_unique<char[]>(max_bytes + 1)) {
  // Fixed for the field's life: a Secret that never grows leaves no outgrown copy behind.
  text_.reserve(max_bytes);
}

// The block must be wiped here, since the unique_ptr frees its memory without clearing it.
MaskedField::~MaskedField() { qv::cleanse(block_.get(), max_bytes_ + 1); }

namespace {

// `block` holds capacity + 1 bytes, all zero on entry and again on return.
Response masked_edit(const char* id, qv::Secret& secret, char* block, std::size_t capacity, std::string_view hint,
                     float width, bool reveal) {
  const std::string shown_hint = ui_text(hint);
  // Cut to `capacity` bytes, so the copy leaves the last byte of the block zero and ImGui finds a
  // terminated string there even when the secret is longer.
  const std::string_view text = secret.view().substr(0, capacity);
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  ImGuiID item = 0;
  bool editing = false;
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (!reveal) flags |= ImGuiInputTextFlags_Password;
  const Response r = in_field_box(width, [&](ImVec2 pos, float w, float h) {
    return edit_in(pos, w, h, 0, [&] {
      const bool changed = ImGui::InputTextWithHint(id, shown_hint.c_str(), block, capacity + 1, flags);
      // Asked inside the edit callback, because field_box submits a dummy afterwards and ImGui's
      // last item is then no longer the edit.
      item = ImGui::GetItemID();
      editing = ImGui::IsItemActive();
      return changed;
    });
  });
  // The toolkit keeps at most `capacity` bytes and a terminating zero.
  secret.assign(std::string_view(block));
  // Only after the secret has taken the edited text from the block; this also restores the
  // all-zero state that the next call expects.
  qv::cleanse(block, capacity + 1);
  if (editing) {
    // While the edit is active ImGui still needs its own buffers to carry on in the next frame, so
    // only the queue of typed characters can go. The rest is wiped in the first frame in which the
    // field is drawn but no longer active.
    wipe_typed_characters();
    // This toolkit version leaves the state's copy of the flags empty: marked here
    // so that wipe_released_masked_text can tell a masked field's state, revealed or not.
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(item)) state->Flags |= ImGuiInputTextFlags_Password;
  } else if (ImGuiInputTextState* state = ImGui::GetInputTextState(item)) {
    wipe_edit_state(*state);
  }
  record_control(shown_hint, r.min, r.max, ui_enabled(), {.id = id, .value = std::string(char_count(secret.view()), '*')});
  return r;
}

}  // namespace

Response MaskedField::ui(const char* id, std::string_view hint, float width, bool reveal) {
  return masked_edit(id, text_, block_.get(), max_bytes_, hint, width, reveal);
}

Response masked_field(const char* id, qv::Secret& text, std::string_view hint, float width, bool reveal) {
  // The braces zero the array, as masked_edit requires; without them, stack leftovers after a
  // short text would be read as part of it.
  std::array<char, MaskedField::kDefaultMaxBytes + 1> block{};
  return masked_edit(id, text, block.data(), MaskedField::kDefaultMaxBytes, hint, width, reveal);
}

void MaskedField::clear() { text_.clear(); }

void wipe_released_masked_text() {
  ImGuiContext& g = *GImGui;
  ImGuiInputTextState& state = g.InputTextState;
  // Three conditions: a state is in use, its field is no longer the active one, and masked_edit
  // marked it as masked. The state of a plain field therefore keeps its undo history.
  if (state.ID != 0 && state.ID != g.ActiveId && (state.Flags & ImGuiInputTextFlags_Password)) wipe_edit_state(state);
}

void view_title(std::string_view title, std::string_view subtitle) {
  label(ui_text(title), TextStyle{BOLD_FAMILY, 26, palette::kText});
  space(2);
  wrapped_label(ui_text(subtitle), TextStyle{FontFamily::Proportional, 13, palette::kSecondary});
  space(20);
}

void field_label(std::string_view caption) {
  label(ui_text(caption), TextStyle{SEMIBOLD_FAMILY, 11, palette::kSecondary});
  space(6);
}

bool collapsing_header(std::string_view given, std::string_view id, ImGuiTreeNodeFlags flags) {
  const std::string label = drawn_text(given);
  // ImGui builds the ID only from what follows "###", so the header stays open or closed when its
  // visible label changes, for instance with the language.
  const std::string shown = label + "###" + std::string(id);
  bool open = false;
  {
    // Takes off the half window padding by which ImGui lets a framed header reach past the
    // content: a padding of 15 gives floor(7.5) = 7.
    RightInset inset(std::floor(ImGui::GetCurrentWindow()->WindowPadding.x * 0.5f));
    open = ImGui::CollapsingHeader(shown.c_str(), flags);
    keyboard::tab_stop();
  }
  record_control(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ui_enabled(), {.checked = open});
  return open;
}

void card(const std::function<void()>& content) {
  constexpr float kMargin = 18;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // The card's height is known only after the content has been laid out, so the content goes on
  // the upper channel first and the background is painted below it at the end.
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);  // content above the background painted last
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The whole width: a control that spans its row (a collapsing header) ends at the
  // card's inner edge, not past a card only as wide as its texts.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 2 * kMargin);
  const std::size_t recorded = record_card_begin();
  ImGui::SetCursorScreenPos(ImVec2(start.x + kMargin, start.y + kMargin));
  ImGui::BeginGroup();
  {
    RightInset inset(kMargin);
    content();
  }
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  const ImVec2 min = snap(start);
  // The content sets the height: 40 points of it give 18 + 40 + 18 = 76, and none gives 36.
  // Content that runs wider than the inner width pushes the right edge out, so the margin stays.
  const ImVec2 max = snap(ImVec2(std::max(inner_max.x + kMargin, start.x + width),
                                 std::max(inner_max.y, start.y + kMargin) + kMargin));
  record_card_end(recorded, min, max);
  // Goes back and claims the card's full rectangle, since the group covered only the content and
  // the next widget would otherwise start inside the bottom margin.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(max.x - start.x, max.y - start.y));
  splitter.SetCurrentChannel(dl, 0);
  paint(dl, material::flat_shape(min, max, palette::kWhite, material::Stroke{1, palette::kLightBorder},
                                 palette::kWhite, 12));
  splitter.Merge(dl);
}

Response google_login_button() {
  const bool enabled = ui_enabled();
  const Response r = button_item("google-login", ImVec2(ImGui::GetContentRegionAvail().x, kControlHeight));
  record_control("Continue with Google", r.min, r.max, enabled, {.id = "google-login"});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint(dl, material::flat_shape(r.min, r.max, palette::kWhite, material::Stroke{1, kGoogleBorder}, palette::kWhite,
                                 10));
  const std::string text = ui_text("Continue with Google");
  const TextStyle style{FontFamily::Proportional, 14, kGoogleText};
  // The 32 points are the 20-point mark and a gap of 12, and mark and text are centred together: a
  // text 140 wide makes a block of 172, which starts 86 points left of the centre.
  const float block = measure(text, style.family, style.size).x + 32;
  const ImVec2 c = centre_of(r);
  const float left = c.x - block / 2;
  const ImTextureID mark = named_texture("google-sign-in-logo", "google-g", &artwork::google_mark);
  dl->AddImage(mark, ImVec2(left, c.y - 10), ImVec2(left + 20, c.y + 10));
  paint_text_vcentred(dl, left + 32, c.y, text, style);
  return r;
}

namespace brand {

void paint_logo(ImVec2 min, ImVec2 max) {
  const float ppp = pixels_per_point();
  // The largest scale at which a 1020 × 225 logo fits both ways: a 510 × 225 rectangle gives
  // min(0.5, 1) = 0.5. An empty or inverted rectangle gives zero or less, and nothing is drawn.
  const float s = std::min((max.x - min.x) / 1020.0f, (max.y - min.y) / 225.0f);
  if (s <= 0) return;
  // Rounds the size to whole device pixels and turns it back into points; together with the
  // snapped corner this keeps the image on the pixel grid. The rendition is chosen by the width in
  // pixels, so a denser display can get a larger one.
  const float px_w = std::round(1020.0f * s * ppp), px_h = std::round(225.0f * s * ppp);
  const ImVec2 size(px_w / ppp, px_h / ppp);
  const ImVec2 tl = snap(ImVec2((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2));
  const artwork::Rendition rendition = artwork::nearest_logo(px_w);
  UiTextures& store = ui_textures();
  // The rendition's width is part of the key, so a logo shown at several sizes keeps one texture
  // per rendition.
  const std::string id = "quorvel-bi-v1-horizontal:" + std::to_string(rendition.width);
  ImTextureID tex = store.named(id);
  if (!tex) {
    tex = store.upload("quorvel-bi-v1-horizontal-" + std::to_string(rendition.width), artwork::logo(rendition));
    store.keep(id, tex);
  }
  ImGui::GetWindowDrawList()->AddImage(tex, tl, ImVec2(tl.x + size.x, tl.y + size.y));
}

}  // namespace brand

namespace support_view {

void support_reference_card(std::string_view title, Rgba tone, IconPainter icon, const std::function<void()>& content) {
  using namespace palette;
  // Compares exact colours, so a tone other than this green or violet falls back to the blue
  // accent and its tint.
  const Rgba accent = tone == kGreen ? kGreen : tone == kViolet ? kViolet : kAccent;
  const Rgba tint = tone == kGreen ? kGreenTint : tone == kViolet ? kVioletTint : kHoverTint;
  constexpr float kSide = 18, kHeaderPad = 12, kBody = 18;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float spacing_x = ImGui::GetStyle().ItemSpacing.x;

  // Header: one row of the standard interactive height.
  const float row = ImGui::GetFrameHeight();
  const float row_mid = start.y + kHeaderPad + row / 2;
  float x = start.x + kSide;
  if (icon) {
    icon(dl, accent, ImVec2(x + 10, row_mid));
    x += 20 + spacing_x;
  }
  paint_text_vcentred(dl, x, row_mid, ui_text(title), TextStyle{SEMIBOLD_FAMILY, 14, accent});
  // The band's height: a row of 24 gives 12 + 24 + 12 = 48, and the content then starts 18 points
  // below the band. With no content, the card still ends 36 points below it.
  const float header = kHeaderPad + row + kHeaderPad;

  const std::size_t recorded = record_card_begin();
  // The content is laid out without vertical spacing between its items, so it has to add its own
  // gaps; the horizontal spacing stays as it was.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing_x, 0));
  const ImVec2 body(start.x + kBody, start.y + header + kBody);
  const float bottom = content_at(body, kBody, content) + kBody;
  ImGui::PopStyleVar();

  const ImVec2 card_max(start.x + width, bottom);
  record_card_end(recorded, start, card_max);
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, card_max.y - start.y));
  splitter.SetCurrentChannel(dl, 0);
  paint(dl, material::banded_shape(start, card_max, tint, header));
  splitter.Merge(dl);
}

}  // namespace support_view

}  // namespace qv_launcher

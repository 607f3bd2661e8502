// Index: view · small painters and buttons · header · list panel · selected computer
// (inspector, compact detail, narrow summary) · add form and detail panel · draw.
#include "screens/computers_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/ui_text.hpp"
#include "screens/computers_status.hpp"
#include "screens/connect_target.hpp"
#include "widgets/computer_icon.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/material.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::computers_view {

namespace {

namespace pal = palette;
using qv_stream::launcher::OsKind;

constexpr Rgba kGroupFill = rgb(0xF7F7F6);
constexpr Rgba kStrong = rgb(0x555553);

ImVec2 at(ImVec2 p, float dx, float dy) { return ImVec2(p.x + dx, p.y + dy); }

// Why a selected row's Connect is grey, by the button.
const TextStyle kConnectRefusedStyle{FontFamily::Proportional, 11.5f, pal::kSecondary};
constexpr float kConnectRefusedGap = 4;  // under the compact detail's metadata line
constexpr float kDetailInset = 36;       // the compact detail's text width less than the page's
constexpr float kSummaryHeight = 52;     // the narrow summary's row of name and buttons
constexpr float kSummaryInset = 24;
constexpr float kSummaryReasonRise = 4;  // the reason starts this far into the row's bottom margin
constexpr float kSummaryReasonFoot = 8;  // and ends this far above the card's edge

Selected selected_of(const Row& row, bool personal, const std::optional<std::string>& workspace_name,
                     std::int64_t now_ms) {
  Selected s;
  s.row = &row;
  s.status = remote_view::connection_status_label(row.status);
  s.editable = editable(row);
  s.metadata = metadata_line(row, personal, workspace_name, now_ms);
  s.facts = inspector_facts(row, personal, workspace_name, now_ms);
  s.connect_refused = connect_refusal(row);
  const std::string last =
      row.guest_expires_at ? remote_view::guest_access_detail(*row.guest_expires_at, now_ms) : last_connected_text(row);
  s.summary_hover = row.label + "\n" + s.status + "\n" + row.address + "\n" + last;
  s.summary_hover_adds = !last.empty();
  return s;
}

}  // namespace

std::span<const Row> space_rows(const computers::Rows& rows) {
  return rows.workspace ? std::span<const Row>(rows.company) : std::span<const Row>(rows.personal);
}

View view(const Inputs& in, const State& s) {
  View v;
  const computers::Rows& rows = *in.rows;
  v.personal = !rows.workspace;
  v.geometry = page_geometry(in.available_width, s.add_form_open);
  v.subtitle = ui_text(v.personal ? "내 공간의 컴퓨터와 저장한 주소를 관리하세요."
                                  : "선택한 회사에서 이 계정에 배정된 컴퓨터를 봅니다.");
  v.notice = in.notice.empty() ? std::string() : ui_text(in.notice);
  v.busy = in.busy && !v.notice.empty();
  v.workspace = rows.workspace;
  v.workspaces = rows.workspaces;
  v.company_check_ended = in.company_check_ended;
  v.rows = space_rows(rows);
  v.groups = groups(s, v.rows, v.personal);
  // No company list yet says nothing of what is assigned: the notice line says it loads
  // or why it did not come.
  if (v.personal || rows.company_loaded) v.empty = empty_text(s, v.groups, v.personal);
  if (s.add_form_open && in.form_failure) v.form_failure = ui_text(*in.form_failure);
  if (s.selected) {
    const auto found = std::ranges::find(v.rows, *s.selected, &Row::key);
    if (found != v.rows.end()) v.selected = selected_of(*found, v.personal, rows.workspace_name, in.now_ms);
  }
  // Under the list, the panel that holds a grey Connect grows by the line that says why,
  // so that it shows by the button without scrolling.
  if (v.selected && v.selected->connect_refused && !s.add_form_open && v.geometry.layout != Layout::TwoPane) {
    const bool narrow = v.geometry.layout == Layout::Narrow;
    const float width = v.geometry.working - (narrow ? kSummaryInset : kDetailInset);
    const TextStyle& st = kConnectRefusedStyle;
    const float lines = measure(wrap_text(*v.selected->connect_refused, st.family, st.size, width), st.family, st.size).y;
    v.geometry.bottom_height += lines + (narrow ? kSummaryReasonFoot - kSummaryReasonRise : kConnectRefusedGap);
  }
  return v;
}

namespace {

// ---- small painters and buttons ----

// A vertical scroll area with the page's narrow scroll bar, in the page's colours.
void begin_scroll(const char* id, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, ImGui::ColorConvertU32ToFloat4(packed(pal::kLightBorder)));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, ImGui::ColorConvertU32ToFloat4(packed(pal::kSecondary)));
  ImGui::BeginChild(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)), false, ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
}

void card_at(ImVec2 min, ImVec2 max, float radius) {
  paint(ImGui::GetWindowDrawList(),
        material::flat_shape(min, max, pal::kWhite, material::Stroke{1, pal::kLightBorder}, pal::kWhite, radius));
}

void os_icon(OsKind kind, ImVec2 centre, float size, bool online) {
  computer_icon::paint(ImGui::GetWindowDrawList(), online ? pal::kAccent : pal::kSecondary, kind, centre, size);
}

bool hovering(ImVec2 min, ImVec2 max) {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && ImGui::IsMouseHoveringRect(min, max);
}

enum class ButtonKind { Plain, Primary };
constexpr float kButtonHeight = 38;

float button_width(const std::string& text, float min_width) {
  return std::max(measure(text, SEMIBOLD_FAMILY, 13).x + 28, min_width);
}

// A button at a fixed place; `text` is already translated.
bool button_at(const char* id, const std::string& text, ImVec2 min, float width, ButtonKind kind, bool enabled) {
  const ImVec2 max(min.x + width, min.y + kButtonHeight);
  if (!enabled) ImGui::BeginDisabled();
  const Response r = hit_area(id, min, max);
  if (!enabled) ImGui::EndDisabled();
  record_control(text, min, max, enabled, {.id = id});
  const bool primary = kind == ButtonKind::Primary;
  Rgba fill = pal::kWhite;
  if (!enabled) fill = pal::kDisabledFill;
  else if (primary) fill = r.hovered ? pal::kAccentHover : pal::kAccent;
  else if (r.hovered) fill = pal::kHoverTint;
  const std::optional<material::Stroke> edge =
      primary && enabled ? std::nullopt : std::optional<material::Stroke>(material::Stroke{1, pal::kBorder});
  paint(ImGui::GetWindowDrawList(), material::flat_shape(min, max, fill, edge, pal::kWhite, 8));
  const Rgba ink = !enabled ? pal::kSecondary : primary ? pal::kWhite : pal::kText;
  paint_text_centred(ImGui::GetWindowDrawList(), at(min, width / 2, kButtonHeight / 2), text,
                     TextStyle{SEMIBOLD_FAMILY, 13, ink});
  return r.clicked && enabled;
}

void connect_request(const Row& row, ComputersPageResult& out) {
  if (row.dial) out.connect = std::pair(row.label, *row.dial);
}

// Delete, Edit (editable rows) and Connect, filled leftwards from `right`, centred on `mid`;
// the left edge of what was drawn.
float button_strip(const Selected& sel, float right, float mid, float connect_min, ComputersPageResult& out) {
  const float top = mid - kButtonHeight / 2;
  constexpr float kGap = 6;
  float x = right;
  auto place = [&](const char* id, const std::string& text, ButtonKind kind, float min_w, bool enabled) {
    const float w = button_width(text, min_w);
    x -= w;
    const bool clicked = button_at(id, text, ImVec2(x, top), w, kind, enabled);
    x -= kGap;
    return clicked;
  };
  if (sel.editable) {
    if (place("delete", ui_text("삭제"), ButtonKind::Plain, 0, true)) out.remove = sel.row->id;
    if (place("edit", ui_text("편집"), ButtonKind::Plain, 0, true)) out.edit = sel.row->id;
  }
  if (place("connect", ui_text("연결"), ButtonKind::Primary, connect_min, sel.row->dial.has_value()))
    connect_request(*sel.row, out);
  return x + kGap;
}

// True when the text was shortened to fit.
bool elided_text(ImVec2 pos_left_mid, float width, const std::string& text, const TextStyle& style) {
  const Elided e = elide(text, style.family, style.size, std::max(width, 1.0f));
  paint_text_vcentred(ImGui::GetWindowDrawList(), pos_left_mid.x, pos_left_mid.y, e.text, style);
  record_text(text, ImVec2(pos_left_mid.x, pos_left_mid.y - style.size / 2),
              ImVec2(pos_left_mid.x + e.width, pos_left_mid.y + style.size / 2));
  return e.shortened;
}

// ---- header ----

void header(const View& v, ImVec2 origin, ComputersPageResult& out) {
  constexpr float kGap = 16, kMinSelector = 150, kSelector = 240;
  const PageGeometry& g = v.geometry;
  const bool narrow = g.layout == Layout::Narrow;
  const TextStyle title_style{BOLD_FAMILY, 26, pal::kText};
  const std::string title = ui_text("컴퓨터");
  // The space selector gives the title its width down to what the selector's choices
  // need; the title, then the subtitle, are shortened to what is left beside it.
  const float title_width = measure(title, title_style.family, title_style.size).x;
  const float selector = std::clamp(g.working - title_width - kGap, kMinSelector, kSelector);
  const float texts = std::max(g.working - selector - kGap, 1.0f);
  elided_text(ImVec2(origin.x, origin.y + 13), texts, title, title_style);
  if (!narrow)
    elided_text(ImVec2(origin.x, origin.y + 26 + 3 + 6.5f), texts, v.subtitle,
                TextStyle{FontFamily::Proportional, 13, pal::kSecondary});
  ImGui::SetCursorScreenPos(at(origin, g.working - selector, 0));
  ImGui::BeginGroup();
  {
    MaxWidth width(selector);
    if (auto action = remote_view::remote_scope_switch(v.workspace, v.workspaces, false, v.company_check_ended))
      out.action = std::move(action);
  }
  ImGui::EndGroup();
}

// ---- list panel ----

void toolbar_command_buttons(State& s, ComputersPageResult& out, bool personal, ImVec2 pos, bool from_right) {
  ui_icons::ActionButton add("+ 추가");
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float add_w = personal ? add.width_in(1000) : 0;
  const float refresh_x = from_right ? pos.x - kButtonHeight : pos.x;
  ImGui::SetCursorScreenPos(ImVec2(refresh_x, pos.y));
  if (ui_icons::refresh_button("새로고침").clicked) out.refresh = true;
  if (!personal) return;
  ImGui::SetCursorScreenPos(ImVec2(from_right ? refresh_x - spacing - add_w : refresh_x + kButtonHeight + spacing, pos.y));
  ImGui::PushID("computers-add");
  if (std::move(add).ui().clicked) {
    s.add_form_open = true;
    s.add_form_focus = true;
    // The narrow page draws the form in place of the list from the next frame.
    out.repaint_soon = true;
  }
  ImGui::PopID();
}

void group_header(const GroupView& g, State& s, ImVec2 min, float width) {
  const ImVec2 max(min.x + width, min.y + 30);
  ImGui::PushID(g.group);
  const Response r = hit_area("group-header", min, max);
  ImGui::PopID();
  record_control(g.title, min, max, true, {.id = "group-header", .checked = g.rows_shown});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, packed(r.hovered ? pal::kHoverTint : kGroupFill));
  const float mid = min.y + 15;
  if (g.rows_shown) {
    // No face of the launcher has the "⌄" glyph: its shape is drawn instead.
    const ImVec2 mark[] = {ImVec2(min.x + 15, mid - 2), ImVec2(min.x + 19, mid + 2), ImVec2(min.x + 23, mid - 2)};
    dl->AddPolyline(mark, 3, packed(pal::kSecondary), 0, 1.6f);
  } else {
    paint_text_vcentred(dl, min.x + 14, mid, "›", TextStyle{SEMIBOLD_FAMILY, 16, pal::kSecondary});
  }
  dl->AddCircleFilled(ImVec2(min.x + 38, mid), 4, packed(g.dot), 16);
  paint_text_vcentred(dl, min.x + 51, mid, g.title, TextStyle{SEMIBOLD_FAMILY, 12.5f, kStrong});
  if (r.clicked && g.toggles) s.open[static_cast<std::size_t>(g.group)] = !s.open[static_cast<std::size_t>(g.group)];
}

void list_row(const Row& row, std::size_t index, State& s, ImVec2 min, float width, ComputersPageResult& out) {
  const ImVec2 max(min.x + width, min.y + 42);
  ImGui::PushID(static_cast<int>(index));
  const Response r = hit_area("computer-row", min, max);
  ImGui::PopID();
  const bool selected = s.selected == row.key && !s.add_form_open;
  record_control(row.label, min, max, true, {.id = "computer-row", .value = row.key, .checked = selected});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected || r.hovered) dl->AddRectFilled(min, max, packed(pal::kHoverTint));
  dl->AddLine(ImVec2(min.x, max.y - 0.5f), ImVec2(max.x, max.y - 0.5f), packed(pal::kLightBorder), 1);
  const float mid = min.y + 21;
  os_icon(row.os, ImVec2(min.x + 37, mid), 26, row.online);
  const Columns c = row_columns(width);
  // The tooltip repeats the row's texts: only for one shortened, or left out with its column.
  bool cut =
      elided_text(ImVec2(min.x + 64, mid), c.label_width, row.label, TextStyle{SEMIBOLD_FAMILY, 12.8f, pal::kText});
  if (c.address)
    cut |= elided_text(ImVec2(min.x + *c.address, mid), c.address_width, display_address(row),
                       TextStyle{SEMIBOLD_FAMILY, 11.8f, pal::kSecondary});
  else
    cut |= !row.address.empty();
  const std::string status = remote_view::connection_status_label(row.status);
  if (c.status) {
    const Rgba ink = row.online ? pal::kGreen : pal::kSecondary;
    dl->AddCircleFilled(ImVec2(min.x + *c.status + 4, mid), 3, packed(ink), 12);
    cut |= elided_text(ImVec2(min.x + *c.status + 12, mid), c.status_width, status,
                       TextStyle{SEMIBOLD_FAMILY, 11.5f, ink});
  } else {
    cut |= !status.empty();
  }
  if (r.hovered && cut) hover_text(row.label + "\n" + status + "\n" + row.address);
  if (r.clicked) {
    s.selected = row.key;
    s.add_form_open = false;
  }
  if (r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) connect_request(row, out);
}

void list_panel(const View& v, State& s, ImVec2 min, ImVec2 max, ComputersPageResult& out) {
  card_at(min, max, 10);
  const ListGeometry g = list_geometry(max.x - min.x, v.personal);
  const float left = min.x + g.margin, right = left + g.inner;
  float y = min.y + 12;
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  text_field("##computers-search", s.search, "컴퓨터 또는 주소 검색", g.inner);
  y += 38 + 6;
  const float spacing = g.chip_gap.value_or(ImGui::GetStyle().ItemSpacing.x);
  constexpr std::pair<Filter, std::string_view> kChips[] = {
      {Filter::All, "전체"}, {Filter::Online, "온라인"}, {Filter::Offline, "오프라인"}};
  for (std::size_t i = 0; const auto& [filter, chip] : kChips) {
    ImGui::SetCursorScreenPos(ImVec2(left + static_cast<float>(i++) * (g.chip_width + spacing), y));
    if (ui_icons::choice_button(chip, s.filter == filter, g.chip_width).clicked) s.filter = filter;
  }
  if (g.toolbar_in_chip_row) {
    toolbar_command_buttons(s, out, v.personal, ImVec2(right, y), true);
  } else {
    y += 38 + 4;
    toolbar_command_buttons(s, out, v.personal, ImVec2(left, y), false);
  }
  y += 38 + 8;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddLine(ImVec2(left, y + 28.5f), ImVec2(right, y + 28.5f), packed(pal::kLightBorder), 1);
  const HeaderColumns h = header_columns(g.inner);
  const TextStyle caption{SEMIBOLD_FAMILY, 11.5f, pal::kSecondary};
  const float cap_mid = y + 14.5f;
  if (h.name) paint_text_vcentred(dl, left + *h.name, cap_mid, ui_text("이름"), caption);
  if (h.address) {
    // Shortened like the rows' address column, so a long translation stays clear of
    // the status caption.
    const float width = h.status ? std::max(*h.status - *h.address - 14, 40.0f) : g.inner - *h.address;
    const std::string text = ui_text(v.personal ? "연결 주소" : "공개 ID");
    const ImVec2 cap_min(left + *h.address, y), cap_max(left + *h.address + width, y + 29);
    if (elided_text(ImVec2(cap_min.x, cap_mid), width, text, caption) && hovering(cap_min, cap_max))
      hover_text(text, cap_min, cap_max);
  }
  if (h.status) paint_text_vcentred(dl, left + *h.status, cap_mid, ui_text("상태"), caption);
  y += 29 + 1;

  ImGui::SetCursorScreenPos(ImVec2(left, y));
  begin_scroll("computers-groups", ImVec2(g.inner, max.y - 12 - y));
  const float width = ImGui::GetContentRegionAvail().x;
  ImVec2 p = ImGui::GetCursorScreenPos();
  const float top = p.y;
  for (const GroupView& group : v.groups) {
    group_header(group, s, p, width);
    p.y += 30;
    if (!group.rows_shown) continue;
    for (std::size_t i : group.members) {
      list_row(v.rows[i], i, s, p, width, out);
      p.y += 42;
    }
  }
  if (v.empty) {
    p.y += 22;
    ImGui::SetCursorScreenPos(p);
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + width);
    label(*v.empty, TextStyle{FontFamily::Proportional, 13, pal::kSecondary});
    ImGui::PopTextWrapPos();
    p.y = ImGui::GetCursorScreenPos().y;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, top));
  ImGui::Dummy(ImVec2(width, std::max(p.y - top, 1.0f)));
  ImGui::EndChild();
}

// ---- the selected computer ----

void inspector_field(const std::string& caption, const std::string& value) {
  label(caption, TextStyle{FontFamily::Proportional, 11, pal::kSecondary});
  ImGui::PushID(caption.c_str());
  selectable_text("##inspector-value", value, TextStyle{FontFamily::Proportional, 12.5f, kStrong});
  ImGui::PopID();
  space(13);
}

void separator() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 0.5f), ImVec2(p.x + w, p.y + 0.5f),
                                      packed(pal::kLightBorder), 1);
  ImGui::Dummy(ImVec2(w, 1));
}

void inspector(const View& v, ComputersPageResult& out) {
  if (!v.selected) {
    label(ui_text("목록에서 컴퓨터를 선택하세요."), TextStyle{FontFamily::Proportional, 12.5f, pal::kSecondary});
    return;
  }
  const Selected& sel = *v.selected;
  const Row& row = *sel.row;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  os_icon(row.os, at(p, 16, 18), 28, row.online);
  const float name_left = p.x + 32 + ImGui::GetStyle().ItemSpacing.x;
  const float name_w = std::max(p.x + w - name_left, 1.0f);
  const bool name_cut =
      elided_text(ImVec2(name_left, p.y + 10), name_w, row.label, TextStyle{SEMIBOLD_FAMILY, 14, pal::kText});
  const ImVec2 name_min(name_left, p.y), name_max(name_left + name_w, p.y + 20);
  if (name_cut && hovering(name_min, name_max)) hover_text(row.label, name_min, name_max);
  paint_text_vcentred(ImGui::GetWindowDrawList(), name_left, p.y + 28, sel.status,
                      TextStyle{FontFamily::Proportional, 11.5f, row.online ? pal::kGreen : pal::kSecondary});
  ImGui::Dummy(ImVec2(w, 36));
  space(13);
  {
    ui_icons::ActionButton connect("연결");
    connect.primary = true;
    if (!row.dial) ImGui::BeginDisabled();
    ImGui::PushID("inspector-connect");
    const bool clicked = std::move(connect).ui().clicked;
    ImGui::PopID();
    if (!row.dial) ImGui::EndDisabled();
    if (clicked) connect_request(row, out);
  }
  if (sel.connect_refused) {
    space(6);
    wrapped_label(*sel.connect_refused, kConnectRefusedStyle);
  }
  space(15);
  separator();
  space(10);
  for (const auto& [caption, value] : sel.facts) inspector_field(caption, value);
  if (!sel.editable) return;
  space(4);
  separator();
  space(12);
  ImGui::PushID("inspector-edit");
  if (ui_icons::ActionButton("편집").ui().clicked) out.edit = row.id;
  ImGui::PopID();
  ImGui::SameLine();
  ui_icons::ActionButton remove("삭제");
  remove.danger = true;  // no confirmation follows
  ImGui::PushID("inspector-delete");
  if (std::move(remove).ui().clicked) out.remove = row.id;
  ImGui::PopID();
}

void compact_detail(const View& v, ComputersPageResult& out) {
  const Selected& sel = *v.selected;
  const Row& row = *sel.row;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  constexpr float kRowHeight = 38;
  const float mid = p.y + kRowHeight / 2;
  os_icon(row.os, ImVec2(p.x + 16, mid), 27, row.online);
  const float strip_left = button_strip(sel, p.x + w, mid, 88, out);
  const float text_left = p.x + 32 + ImGui::GetStyle().ItemSpacing.x;
  const float text_w = std::max(strip_left - 6 - text_left, 15.0f);
  elided_text(ImVec2(text_left, mid - 8), text_w, row.label, TextStyle{SEMIBOLD_FAMILY, 14, pal::kText});
  elided_text(ImVec2(text_left, mid + 9), text_w, sel.status,
              TextStyle{FontFamily::Proportional, 11, row.online ? pal::kGreen : pal::kSecondary});
  ImGui::Dummy(ImVec2(w, kRowHeight));
  space(3);
  const ImVec2 line = ImGui::GetCursorScreenPos();
  const bool metadata_cut =
      elided_text(ImVec2(line.x, line.y + 7.5f), w, sel.metadata, TextStyle{FontFamily::Proportional, 11, pal::kSecondary});
  if (metadata_cut && hovering(line, at(line, w, 15))) hover_text(sel.metadata, line, at(line, w, 15));
  ImGui::Dummy(ImVec2(w, 15));
  // The panel grew by this line (see view): why Connect above is grey.
  if (sel.connect_refused) {
    space(kConnectRefusedGap);
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + w);
    label(*sel.connect_refused, kConnectRefusedStyle);
    ImGui::PopTextWrapPos();
  }
}

void compact_summary(const View& v, ImVec2 min, ImVec2 max, ComputersPageResult& out) {
  card_at(min, max, 9);
  // The row of the name and buttons; a grey Connect's reason, where there is one, under it
  // in the height the view added.
  const float mid = min.y + kSummaryHeight / 2;
  if (!v.selected) {
    paint_text_vcentred(ImGui::GetWindowDrawList(), min.x + 14, mid, ui_text("컴퓨터를 선택하세요"),
                        TextStyle{SEMIBOLD_FAMILY, 12, pal::kSecondary});
    return;
  }
  const Selected& sel = *v.selected;
  const Row& row = *sel.row;
  const ImVec2 in_min = at(min, 12, 7), in_max(max.x - 12, min.y + kSummaryHeight - 7);
  os_icon(row.os, ImVec2(in_min.x + 12, mid), 23, row.online);
  const float strip_w = sel.editable ? 180 : 88;
  // Buttons whose labels need more than the strip push its left edge out.
  const float strip_left = std::min(in_max.x - strip_w, button_strip(sel, in_max.x, mid, 64, out));
  const float label_left = in_min.x + 34;
  const bool label_cut = elided_text(ImVec2(label_left, mid), std::max(strip_left - 6 - label_left, 15.0f), row.label,
                                     TextStyle{SEMIBOLD_FAMILY, 12, pal::kText});
  // The status and address are the selected row's in the list above (its own tooltip shows
  // them where it shortened them): the tooltip is for a shortened label or the last line.
  const ImVec2 label_min(label_left, in_min.y), label_max(strip_left - 6, in_max.y);
  if ((label_cut || sel.summary_hover_adds) && hovering(label_min, label_max))
    hover_text(sel.summary_hover, label_min, label_max);
  if (sel.connect_refused) {
    ImGui::SetCursorScreenPos(ImVec2(in_min.x, min.y + kSummaryHeight - kSummaryReasonRise));
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + (in_max.x - in_min.x));
    label(*sel.connect_refused, kConnectRefusedStyle);
    ImGui::PopTextWrapPos();
  }
}

// ---- add form and detail panel ----

// Scrolls the region being drawn, and those around it, so that the end of `form` shows:
// the whole form where the region is tall enough, else as much of it as fits, up to its end.
void bring_end_into_view(const ImRect& form) {
  ImGuiWindow* region = ImGui::GetCurrentWindow();
  const float fits = std::max(region->InnerRect.GetHeight() - 2 * ImGui::GetStyle().ItemSpacing.y, 1.0f);
  ImGui::ScrollToBringRectIntoView(region, ImRect(ImVec2(form.Min.x, std::max(form.Min.y, form.Max.y - fits)), form.Max));
}

void add_form(const View& v, State& s, std::string& address, std::string& port, ComputersPageResult& out) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
  label(ui_text("호스트 이름 또는 IP 주소로 연결합니다. 인증서를 확인한 뒤 저장됩니다."),
        TextStyle{FontFamily::Proportional, 12, pal::kSecondary});
  ImGui::PopTextWrapPos();
  space(9);
  label(ui_text("호스트 이름 또는 IP 주소"), TextStyle{FontFamily::Proportional, 12, kStrong});
  // What is typed as the form opens replaces the address the field holds, before any
  // click on it.
  const bool opened = std::exchange(s.add_form_focus, false);
  if (opened) out.repaint_soon = true;
  const ImGuiInputTextFlags select = keyboard::take_keyboard_selected(opened);
  // Enter ends the edit and reports it, only in this field.
  const bool entered = styled_text_edit(TextEdit{"##computers-add-address", &address, ui_text("예: 192.168.1.10"),
                                                 ImGuiInputTextFlags_EnterReturnsTrue | select},
                                        ImGui::GetContentRegionAvail().x)
                           .clicked;
  space(7);
  label(ui_text("포트"), TextStyle{FontFamily::Proportional, 12, kStrong});
  text_field("##computers-add-port", port, "7000", std::min(ImGui::GetContentRegionAvail().x, 150.0f));
  space(8);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const std::string connect = ui_text("연결"), cancel = ui_text("취소");
  const float connect_w = button_width(connect, 100);
  const bool clicked = button_at("add-connect", connect, p, connect_w, ButtonKind::Primary, true);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Escape closes the form as Cancel does, from its fields too (whose typing it drops).
  if (button_at("add-cancel", cancel, at(p, connect_w + spacing, 0), button_width(cancel, 0), ButtonKind::Plain, true) ||
      keyboard::dialog_cancelled())
    s.add_form_open = false;
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, kButtonHeight));
  if (v.form_failure) {
    space(4);
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
    label(*v.form_failure, TextStyle{FontFamily::Proportional, 12, pal::kDanger});
    ImGui::PopTextWrapPos();
  }
  ImGui::EndGroup();
  // The toolkit scrolls as far as the address field as it takes the keyboard. A form that
  // grew after it opened (a failure that came later under its buttons, a longer one, taller
  // lines of another language), or a window that took another size, brings the form's end
  // into view: the failure shows whole, in a panel too short for the whole form too.
  const ImRect form(top, ImGui::GetItemRectMax());
  const ImVec2 window = ImGui::GetMainViewport()->Size;
  const State::FormDrawn drawn{form.GetHeight(), window.x, window.y};
  const bool grew = drawn.height > s.add_form_drawn.height;
  const bool resized = drawn.window_width != s.add_form_drawn.window_width ||
                       drawn.window_height != s.add_form_drawn.window_height;
  s.add_form_drawn = drawn;
  if (!opened && (grew || resized)) {
    bring_end_into_view(form);
    out.repaint_soon = true;
  }
  if (entered || clicked) {
    // The form stays open with both texts: the probe's progress and outcome show on the
    // notice line, a failure under the form's buttons.
    if (auto target = connect_target::build(address, port)) out.probe = std::move(*target);
  }
}

void detail_panel(const View& v, State& s, ImVec2 min, ImVec2 max, std::string& address, std::string& port,
                  ComputersPageResult& out) {
  card_at(min, max, 10);
  paint_text_vcentred(ImGui::GetWindowDrawList(), min.x + 18, min.y + 17,
                      ui_text(s.add_form_open ? "주소 추가" : "선택한 컴퓨터"),
                      TextStyle{SEMIBOLD_FAMILY, 14, pal::kText});
  ImGui::SetCursorScreenPos(at(min, 18, 32));
  begin_scroll("computers-detail", ImVec2(max.x - min.x - 36, max.y - min.y - 40));
  if (s.add_form_open)
    add_form(v, s, address, port, out);
  else if (!v.selected)
    label(ui_text("목록에서 컴퓨터를 선택하세요."), TextStyle{FontFamily::Proportional, 13, pal::kSecondary});
  else
    compact_detail(v, out);
  ImGui::EndChild();
}

void inspector_card(const View& v, ImVec2 min, ImVec2 max, ComputersPageResult& out) {
  card_at(min, max, 10);
  paint_text_vcentred(ImGui::GetWindowDrawList(), min.x + 18, min.y + 17, ui_text("선택한 컴퓨터"),
                      TextStyle{SEMIBOLD_FAMILY, 14, pal::kText});
  ImGui::SetCursorScreenPos(at(min, 18, 32));
  begin_scroll("computers-inspector", ImVec2(max.x - min.x - 36, max.y - min.y - 40));
  inspector(v, out);
  ImGui::EndChild();
}

}  // namespace

ComputersPageResult draw(const View& v, State& s, std::string& address, std::string& port) {
  ComputersPageResult out;
  const PageGeometry& g = v.geometry;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Taken before the header moves the cursor: the body reaches the page's bottom.
  const float bottom = origin.y + ImGui::GetContentRegionAvail().y;
  const bool narrow = g.layout == Layout::Narrow;
  header(v, origin, out);
  float y = origin.y + (narrow ? 64 : 68);
  if (!v.notice.empty()) {
    constexpr float kRadius = 5;
    const float indent = v.busy ? 2 * kRadius + 6 : 0;
    const TextStyle notice_style{FontFamily::Proportional, 12.5f, pal::kWarning};
    ImGui::SetCursorScreenPos(ImVec2(origin.x + indent, y + 7));
    // A long notice (most are whole sentences, longer in some languages) wraps in the page.
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + std::max(g.working - indent, 1.0f));
    label(v.notice, notice_style);
    ImGui::PopTextWrapPos();
    if (v.busy) {
      // A quarter-open ring turning once a second beside the first line, as on the direct
      // connect card: the probe is still under way.
      const float middle = ImGui::GetItemRectMin().y + font(notice_style.family, notice_style.size).size / 2;
      const float start = static_cast<float>(ImGui::GetTime()) * 2 * std::numbers::pi_v<float>;
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->PathArcTo(ImVec2(origin.x + kRadius, middle), kRadius, start, start + 1.5f * std::numbers::pi_v<float>, 16);
      dl->PathStroke(packed(pal::kAccent), 0, 1.6f);
      out.repaint_soon = true;
    }
    y = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  }
  y += 12;
  const float height = std::max(bottom - y, 0.0f);
  const ImVec2 body(origin.x, y);

  if (g.layout == Layout::TwoPane) {
    list_panel(v, s, body, at(body, g.list_width, height), out);
    const ImVec2 pane = at(body, g.working - 258, 0);
    if (s.add_form_open)
      detail_panel(v, s, pane, at(pane, 258, height), address, port, out);
    else
      inspector_card(v, pane, at(pane, 258, height), out);
  } else if (narrow && s.add_form_open) {
    ImGui::SetCursorScreenPos(body);
    begin_scroll("computers-add-address", ImVec2(g.working, height));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    detail_panel(v, s, p, at(p, g.working, 260), address, port, out);
    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(ImVec2(g.working, 260));
    ImGui::EndChild();
  } else {
    const float list_h = std::max(height - g.bottom_height - g.gap, 150.0f);
    list_panel(v, s, body, at(body, g.working, list_h), out);
    const ImVec2 panel = at(body, 0, list_h + g.gap);
    if (narrow)
      compact_summary(v, panel, at(panel, g.working, g.bottom_height), out);
    else
      detail_panel(v, s, panel, at(panel, g.working, g.bottom_height), address, port, out);
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(g.working, std::max(bottom - origin.y, 1.0f)));
  return out;
}

ComputersPageResult draw_page(const Inputs& in, State& s, std::string& address, std::string& port) {
  begin_frame(s, in.rows->workspace, space_rows(*in.rows));
  return draw(view(in, s), s, address, port);
}

}  // namespace qv_launcher::computers_view

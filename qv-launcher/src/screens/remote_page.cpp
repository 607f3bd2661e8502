// Index: view · small widgets (divider, icon button) · the receive card ·
// the connect card and its recent rows · the rename editor · draw.
#include "screens/remote_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "domain/support_page_apply.hpp"
#include "screens/support_page.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/material.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::remote_page {

namespace {

using support_view::HostControls;
using support_view::PasswordDisplay;
namespace pal = palette;

constexpr Rgba kHoverFill = rgb(0xF1F2F8);
constexpr Rgba kIconIdle = rgb(0x777773);
constexpr Rgba kIconOff = rgb(0xC7C7C3);
constexpr Rgba kHairline = rgb(0xE8E8E5);

enum class Glyph { Eye, EyeOff, Copy, Refresh };

ImU32 u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void divider() {
  space(9);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 0.5f), ImVec2(p.x + w, p.y + 0.5f), u32(kHairline), 0.7f);
  ImGui::Dummy(ImVec2(w, 1));
  space(9);
}

void paint_glyph(ImDrawList* dl, Glyph g, ImVec2 c, ImU32 col) {
  constexpr float r = 7.0f;
  switch (g) {
    case Glyph::Eye:
    case Glyph::EyeOff:
      dl->AddBezierQuadratic(ImVec2(c.x - r, c.y), ImVec2(c.x, c.y - r), ImVec2(c.x + r, c.y), col, 1.5f);
      dl->AddBezierQuadratic(ImVec2(c.x - r, c.y), ImVec2(c.x, c.y + r), ImVec2(c.x + r, c.y), col, 1.5f);
      dl->AddCircle(c, 2.2f, col, 12, 1.5f);
      if (g == Glyph::EyeOff) dl->AddLine(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), col, 1.5f);
      break;
    case Glyph::Copy:
      dl->AddRect(ImVec2(c.x - 5, c.y - 3), ImVec2(c.x + 3, c.y + 6), col, 2, 0, 1.5f);
      dl->AddRect(ImVec2(c.x - 2, c.y - 6), ImVec2(c.x + 6, c.y + 3), col, 2, 0, 1.5f);
      break;
    case Glyph::Refresh:
      dl->PathArcTo(c, 6, 0.6f, 5.6f, 16);
      dl->PathStroke(col, 0, 1.5f);
      dl->AddTriangleFilled(ImVec2(c.x + 6, c.y - 5), ImVec2(c.x + 7, c.y + 1), ImVec2(c.x + 2, c.y - 1), col);
      break;
  }
}

// 29 x 38, the glyph in a 15-point square; the tooltip is its accessible name.
bool icon_button(const char* id, Glyph glyph, std::string_view tooltip, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(29, 38));
  keyboard::tab_stop();
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + 29, pos.y + 38);
  keyboard::focus_ring(pos, max, 5);
  if (hovered && enabled)
    paint(dl, material::flat_shape(pos, max, kHoverFill, std::nullopt, kHoverFill, 5));
  paint_glyph(dl, glyph, ImVec2(pos.x + 14.5f, pos.y + 19), u32(!enabled ? kIconOff : hovered ? pal::kAccent : kIconIdle));
  const std::string tip = ui_text(tooltip);
  if (hovered) hover_text(tip);
  record_control(tip, pos, max, enabled);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

// A titled card built in place (its content returns a value): the frame of the
// shared reference card, in the given tone.
void titled_card(std::string_view title, Rgba tone, const std::function<void()>& content) {
  support_view::support_reference_card(title, tone, nullptr, [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5));
    content();
    ImGui::PopStyleVar();
  });
}

void small_note(std::string_view text, Rgba color = pal::kSecondary, float size = 12.5f) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
  label(text, TextStyle{FontFamily::Proportional, size, color});
  ImGui::PopTextWrapPos();
}

// The tooltips of the partner ID box and of its recent list: above the box, ending at
// `right`, clear of the field's short caption. The field lies left of the list's button,
// the password below, and a row's neighbours above and below it, so this is the one place
// that hides none of them; a list opened upwards ends above it.
constexpr float kTipGap = 4;

float box_tip_band() { return tooltip_size(ui_text("최근 ID 삭제")).y + 2 * kTipGap; }

void box_tooltip(std::string_view text, float right, float box_top, float max_width = 0) {
  const ImVec2 size = tooltip_size(text, max_width);
  hover_text_at(text, ImVec2(right - size.x, box_top - kTipGap - size.y), max_width);
}

// ---- the receive card ----

void host_card(const View& v, support::State& s, Result& out) {
  const auto& h = v.host;
  titled_card("이 컴퓨터로 접속받기", pal::kAccent, [&] {
    small_note(ui_text("상대에게 내 ID와 임시 비밀번호를 알려주세요."));
    divider();
    field_label("내 ID");
    const float avail = ImGui::GetContentRegionAvail().x;
    {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const float w = std::max(avail - 34, 0.0f);
      const std::string shown = h.id_known ? h.id_text : ui_text(h.id_text);
      const TextStyle style = h.id_known ? TextStyle{BOLD_FAMILY, 22, pal::kText}
                                         : TextStyle{FontFamily::Proportional, 13, pal::kSecondary};
      paint_text_vcentred(ImGui::GetWindowDrawList(), p.x, p.y + 16, shown, style);
      record_text(shown, p, ImVec2(p.x + w, p.y + 32));
      ImGui::Dummy(ImVec2(w, 32));
      ImGui::SameLine(0, 5);
      if (icon_button("##copy-id", Glyph::Copy, "ID 복사", h.id_known) && s.known_id)
        ImGui::SetClipboardText(s.known_id->c_str());
    }
    if (h.lookup_notice) small_note(ui_text(*h.lookup_notice));
    divider();
    field_label(h.password_caption);
    {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const float w = std::max(avail - 90, 0.0f);
      const TextStyle style{SEMIBOLD_FAMILY, 18, pal::kText};
      ImDrawList* dl = ImGui::GetWindowDrawList();
      switch (h.password.kind) {
        case PasswordDisplay::Kind::Password: {
          // Shown on screen, but never handed to the frame recorder (test builds print it).
          Recorder* rec = recorder();
          set_recorder(nullptr);
          paint_text_vcentred(dl, p.x, p.y + 16, s.host_password.view(), style);
          set_recorder(rec);
          break;
        }
        case PasswordDisplay::Kind::Bullets:
          paint_text_vcentred(dl, p.x, p.y + 16, h.password.text, style);
          record_text(h.password.text, p, ImVec2(p.x + w, p.y + 32));
          break;
        case PasswordDisplay::Kind::Text: {
          const std::string t = ui_text(h.password.text);
          paint_text_vcentred(dl, p.x, p.y + 16, t, style);
          record_text(t, p, ImVec2(p.x + w, p.y + 32));
          break;
        }
      }
      ImGui::Dummy(ImVec2(w, 32));
      ImGui::SameLine(0, 1);
      if (icon_button("##reveal", h.revealed ? Glyph::EyeOff : Glyph::Eye, h.reveal_tooltip, h.reveal_enabled))
        out.toggle_reveal = true;
      ImGui::SameLine(0, 1);
      if (icon_button("##copy-password", Glyph::Copy, "비밀번호 복사", h.copy_password_enabled)) {
        qv::Secret z(s.host_password.view());
        z.push_back('\0');
        ImGui::SetClipboardText(z.view().data());
      }
      ImGui::SameLine(0, 1);
      if (icon_button("##new-password", Glyph::Refresh, h.new_password_tooltip, h.new_password_enabled))
        out.new_password = true;
    }
    if (h.connected_note) small_note(ui_text(*h.connected_note));
    divider();
    bool approval = s.require_approval;
    if (!h.approval_enabled) ImGui::BeginDisabled();
    const std::string box = ui_text("매번 이 컴퓨터에서 승인");
    if (ImGui::Checkbox((box + "##approval").c_str(), &approval)) out.require_approval = approval;
    keyboard::tab_stop();
    record_control(box, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), h.approval_enabled);
    if (!h.approval_enabled) ImGui::EndDisabled();
    space(10);
    switch (h.controls) {
      case HostControls::Stop:
      case HostControls::SpinnerStop: {
        ui_icons::ActionButton stop("접속받기 끄기");
        stop.danger = true;
        if (h.controls == HostControls::SpinnerStop) {
          const ImVec2 c = ImGui::GetCursorScreenPos();
          const float t = static_cast<float>(ImGui::GetTime());
          ImGui::GetWindowDrawList()->PathArcTo(ImVec2(c.x + 10, c.y + 19), 7, t * 6, t * 6 + 4.5f, 16);
          ImGui::GetWindowDrawList()->PathStroke(u32(pal::kSecondary), 0, 2);
          ImGui::Dummy(ImVec2(20, 38));
          ImGui::SameLine();
        }
        if (std::move(stop).ui().clicked) out.stop = true;
        if (h.controls == HostControls::Stop)
          small_note(ui_text(h.stop_hint), pal::kSecondary, 11.5f);
        break;
      }
      case HostControls::Primary: {
        ui_icons::ActionButton on(h.primary_label);
        on.primary = true;
        on.full_width = true;
        on.fill = pal::kViolet;
        if (std::move(on).ui().clicked) out.turn_on = true;
        break;
      }
    }
    if (h.preferences_notice) small_note(ui_text(*h.preferences_notice), pal::kDanger);
    if (h.status) {
      divider();
      small_note(support_view::support_notice(*h.status));
    }
  });
}

// ---- the connect card ----

// What the list says when it has no rows: why its file cannot be read, or that it is empty.
std::string no_rows_text(const View& v) { return v.recent_refused.value_or(ui_text("최근 연결이 없습니다")); }

constexpr float kRecentRowHeight = 38;

// One row per partner: its button takes the width the two small buttons leave, so the
// row is whole at every width (and beside a scroll bar). The partner's label is painted,
// not given to the toolkit, which would cut a name at a "##" and take it for an id.
void recent_rows(const View& v, support::State& s, Result& out, float tip_right, float box_top) {
  if (v.viewer.recent.empty()) {
    if (v.recent_refused)
      wrapped_label(*v.recent_refused, TextStyle{FontFamily::Proportional, 13, pal::kDanger});
    else
      label(ui_text("최근 연결이 없습니다"), TextStyle{FontFamily::Proportional, 13, pal::kSecondary});
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto fitted = [&](const std::string& text) {
    return ImGui::CalcTextSize(text.c_str()).x + 2 * style.FramePadding.x;
  };
  const std::string name = ui_text("이름");
  const std::string remove = "×";
  const float name_width = fitted(name);
  const float remove_width = fitted(remove);
  // The toolkit's own button text: the default font in its text colour.
  const TextStyle label_style{FontFamily::Proportional, 14, pal::kText};
  for (std::size_t i = 0; i < v.viewer.recent.size(); ++i) {
    const auto& row = v.viewer.recent[i];
    ImGui::PushID(static_cast<int>(i));
    const float wide =
        std::max(ImGui::GetContentRegionAvail().x - name_width - remove_width - 2 * style.ItemSpacing.x, 1.0f);
    if (ImGui::Button("##partner", ImVec2(wide, kRecentRowHeight))) {
      s.partner_id_input = row.public_id;
      ImGui::CloseCurrentPopup();
    }
    keyboard::tab_stop(keyboard::StopKind::Option);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    record_control(row.label, min, max, true);
    const Elided shown = elide(row.label, label_style.family, label_style.size,
                               std::max(max.x - min.x - 2 * style.FramePadding.x, 1.0f));
    paint_text_vcentred(ImGui::GetWindowDrawList(), std::round((min.x + max.x - shown.width) / 2), (min.y + max.y) / 2,
                        shown.text, label_style);
    // Only a row cut short has more to say: the partner's whole name and ID. Its lines
    // break to the window's width rather than run past it.
    if (shown.shortened && ImGui::IsItemHovered())
      box_tooltip(row.label, tip_right, box_top, ImGui::GetMainViewport()->WorkSize.x - 2 * kTipGap);
    ImGui::SameLine();
    if (ImGui::Button(name.c_str(), ImVec2(name_width, kRecentRowHeight))) {
      out.rename = v.recent[i];
      ImGui::CloseCurrentPopup();
    }
    keyboard::tab_stop(keyboard::StopKind::Option);
    record_control(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
    if (ImGui::IsItemHovered()) box_tooltip(ui_text("이름 지정"), tip_right, box_top);
    ImGui::SameLine();
    // The list stays open: it shows the row gone, or says under its rows why it is not.
    if (ImGui::Button(remove.c_str(), ImVec2(remove_width, kRecentRowHeight))) out.remove_recent = row.public_id;
    keyboard::tab_stop(keyboard::StopKind::Option);
    // Its tooltip is its name: the button shows only a sign.
    const std::string remove_name = ui_text("최근 ID 삭제");
    record_control(remove_name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
    if (ImGui::IsItemHovered()) box_tooltip(remove_name, tip_right, box_top);
    ImGui::PopID();
  }
}

// The recent partners' list under the ID field whose box starts at `box`, `width` wide:
// as tall as its rows where the window has room, else scrolled, and above the field
// when the room below is short, leaving the band of the rows' tooltips above the box.
// A refused removal is said under the rows, outside their scrolling, so it shows with
// however many rows; it goes with the list.
void recent_list(const View& v, support::State& s, Result& out, ImVec2 box, float width, float tip_right) {
  constexpr float kPad = 6, kEdge = 8, kField = 38;
  const TextStyle refusal_style{FontFamily::Proportional, 12.5f, pal::kDanger};
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  const float inner = std::max(width - 2 * kPad, 1.0f);
  const std::size_t n = v.viewer.recent.size();
  const float rows =
      n == 0 ? measure(wrap_text(no_rows_text(v), FontFamily::Proportional, 13, inner), FontFamily::Proportional, 13).y
             : static_cast<float>(n) * kRecentRowHeight + static_cast<float>(n - 1) * gap;
  const float refusal =
      v.removal_refused
          ? gap + measure(wrap_text(*v.removal_refused, refusal_style.family, refusal_style.size, inner),
                          refusal_style.family, refusal_style.size)
                      .y
          : 0;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float up_bottom = box.y - box_tip_band();
  const float below = vp->WorkPos.y + vp->WorkSize.y - (box.y + kField) - kEdge;
  const float above = up_bottom - vp->WorkPos.y - kEdge;
  const float wanted = rows + refusal + 2 * kPad;
  const bool up = below < wanted && above > below;
  const float height = std::max(std::min(wanted, up ? above : below), refusal + 2 * kPad + 1);
  ImGui::SetNextWindowPos(up ? ImVec2(box.x, up_bottom - height) : ImVec2(box.x, box.y + kField));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPad, kPad));
  const bool shown = ImGui::BeginPopup("support-recent-popup", ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  if (!shown) {
    s.removal_refused.reset();
    return;
  }
  // Recorded as a card: its rows must lie within its outline.
  const std::size_t card = record_card_begin();
  ImGui::BeginChild("recent-rows", ImVec2(0, std::max(height - 2 * kPad - refusal, 1.0f)));
  recent_rows(v, s, out, tip_right, box.y);
  ImGui::EndChild();
  if (v.removal_refused) wrapped_label(*v.removal_refused, refusal_style);
  const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  record_card_end(card, at, ImVec2(at.x + size.x, at.y + size.y));
  ImGui::EndPopup();
}

void viewer_card(const View& v, support::State& s, Result& out) {
  titled_card("다른 컴퓨터에 접속", pal::kViolet, [&] {
    small_note(ui_text("Quorvel 계정으로 로그인한 뒤 상대의 ID와 비밀번호로 접속합니다."));
    divider();
    field_label("상대 ID");
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 box = ImGui::GetCursorScreenPos();
    const Response id = styled_text_edit(
        TextEdit{"##support-partner-id", &s.partner_id_input, ui_text("12자리 상대 ID"), ImGuiInputTextFlags_EnterReturnsTrue},
        std::max(w - 30, 1.0f));
    if (id.clicked) out.id_submitted = true;
    ImGui::SetCursorScreenPos(ImVec2(box.x + w - 37, box.y));
    const bool open = ImGui::InvisibleButton("##support-recent-partners", ImVec2(30, 38));
    keyboard::tab_stop();
    keyboard::focus_ring(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 6);
    const ImVec2 c(box.x + w - 22, box.y + 19);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float tip_right = ImGui::GetItemRectMax().x;
    if (ImGui::IsItemHovered()) {
      dl->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), u32(pal::kHoverTint), 6);
      box_tooltip(ui_text("최근 연결 목록"), tip_right, box.y);
    }
    const ImVec2 chevron[] = {ImVec2(c.x - 4, c.y - 2), ImVec2(c.x, c.y + 2), ImVec2(c.x + 4, c.y - 2)};
    dl->AddPolyline(chevron, 3, u32(pal::kSecondary), 0, 1.6f);
    record_control(ui_text("최근 연결 목록"), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
    if (open) ImGui::OpenPopup("support-recent-popup");
    recent_list(v, s, out, box, w, tip_right);
    ImGui::SetCursorScreenPos(ImVec2(box.x, box.y + 38));
    ImGui::Dummy(ImVec2(w, 0));
    space(10);
    // Every frame, so the password field opens as soon as the ID is usable, and a
    // different partner discards what was typed for the last one.
    s.sync_viewer_target();
    const support_view::PasswordRow row = support_view::password_row(v.viewer.signed_in, s);
    field_label("임시 비밀번호");
    if (!row.enabled) ImGui::BeginDisabled();
    if (row.take_focus) {
      ImGui::SetKeyboardFocusHere();
      s.focus_partner_password = false;
    }
    if (masked_field("##support-viewer-password", s.partner_password, "상대가 알려준 비밀번호", w,
                     s.show_partner_password)
            .clicked)
      out.connect = true;
    const std::string show = ui_text("비밀번호 표시");
    ImGui::Checkbox((show + "##show-partner-password").c_str(), &s.show_partner_password);
    keyboard::tab_stop();
    if (!row.enabled) ImGui::EndDisabled();
    if (!row.waits.empty()) small_note(ui_text(row.waits));
    space(12);
    ui_icons::ActionButton go(v.viewer.connect_label);
    go.primary = true;
    go.full_width = true;
    if (!v.viewer.connect_enabled) ImGui::BeginDisabled();
    if (std::move(go).ui().clicked) out.connect = true;
    if (!v.viewer.connect_enabled) ImGui::EndDisabled();
    if (!v.viewer.unserved.empty()) {
      space(8);
      small_note(ui_text(v.viewer.unserved), v.viewer.unserved_failure ? pal::kDanger : pal::kSecondary);
    }
    if (!s.viewer_status.empty()) {
      space(8);
      small_note(support_view::support_notice(s.viewer_status));
    }
  });
}

// ---- the rename editor ----

void rename_editor(support::State& s, Result& out) {
  if (!s.rename_target) return;
  using Opening = support::State::RenameOpening;
  const Opening opening = s.rename_opening;
  space(14);
  ui_icons::ActionButton save("저장");
  save.primary = true;
  card([&] {
    label(ui_text("최근 연결 이름 지정"), TextStyle{SEMIBOLD_FAMILY, 18, pal::kText});
    space(4);
    label(i18n::format_text("상대 ID {id}", {{"id", *s.rename_target}}),
          TextStyle{FontFamily::Proportional, 12.5f, pal::kSecondary});
    space(14);
    // The name comes selected as the form opens, so what is typed first replaces it
    // wherever an earlier edit of the field left its caret.
    const ImGuiInputTextFlags select = opening == Opening::Done ? 0 : ImGuiInputTextFlags_AutoSelectAll;
    const TextEdit edit{"##support-rename", &s.rename_name_input, ui_text("기억하기 쉬운 이름"),
                        ImGuiInputTextFlags_EnterReturnsTrue | select};
    const float width = std::min(ImGui::GetContentRegionAvail().x, 420.0f - 36);
    // Typing goes to the name as soon as the form opens, before any click on it.
    if (opening == Opening::TakeKeyboard) {
      ImGui::SetKeyboardFocusHere();
      s.rename_opening = Opening::BringIntoView;
      out.repaint_soon = true;
    }
    // Return in the field saves as Save does: the field is clicked when Return ends its edit.
    const bool entered = styled_text_edit(edit, width).clicked;
    if (s.rename_refused) {
      space(8);
      ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + width);
      label(ui_text(*s.rename_refused), TextStyle{FontFamily::Proportional, 12.5f, pal::kDanger});
      ImGui::PopTextWrapPos();
    }
    space(12);
    if (std::move(save).ui().clicked || entered) out.rename_save = true;
    ImGui::SameLine();
    if (ui_icons::ActionButton("취소").ui().clicked || keyboard::dialog_cancelled()) out.rename_cancel = true;
  });
  // The toolkit scrolled as far as the field when it took the keyboard; the rest of the
  // form follows in the next frame. A form that grew since the last frame (a refusal under
  // its field, a longer one, taller lines of another language), or a window whose height
  // changed, brings it whole into view again, so its buttons never end below the edge.
  const ImRect form(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const float window = ImGui::GetMainViewport()->Size.y;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_id = ImGui::GetID("##rename-form-height"), window_id = ImGui::GetID("##rename-window-height");
  const bool grew = form.GetHeight() > storage->GetFloat(height_id, form.GetHeight());
  const bool resized = window != storage->GetFloat(window_id, window);
  storage->SetFloat(height_id, form.GetHeight());
  storage->SetFloat(window_id, window);
  // The frame that asks for the keyboard leaves the scrolling to the toolkit's move to
  // the field; the whole form follows in the next.
  if (opening != Opening::TakeKeyboard && (opening == Opening::BringIntoView || grew || resized)) {
    ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), form);
    s.rename_opening = Opening::Done;
    out.repaint_soon = true;
  }
}

}  // namespace

View view(const Inputs& in, const support::State& s) {
  View v;
  v.host = support_view::host_card_view(s, in.now_ms);
  v.recent = in.signed_in ? in.recent : std::vector<qv_stream::support_runtime::RecentConnection>{};
  v.viewer = support_view::viewer_card_view(in.signed_in, v.recent, in.checking_sign_in, in.unserved);
  v.recent.resize(v.viewer.recent.size());
  if (in.signed_in && in.recent_refused) v.recent_refused = ui_text(*in.recent_refused);
  if (s.removal_refused) v.removal_refused = ui_text(*s.removal_refused);
  v.repaint_soon = support::repaint_pending(s);
  return v;
}

Result draw(const View& v, support::State& s) {
  Result out;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (!support_view::cards_side_by_side(avail)) {
    host_card(v, s, out);
    space(14);
    viewer_card(v, s, out);
  } else if (ImGui::BeginTable("support-cards", 2)) {
    ImGui::TableNextColumn();
    host_card(v, s, out);
    ImGui::TableNextColumn();
    viewer_card(v, s, out);
    ImGui::EndTable();
  }
  rename_editor(s, out);
  return out;
}

}  // namespace qv_launcher::remote_page

/*
 * Shows the launcher's permission checks, the export form for the report, and a shorter permission
 * panel for the first launch. The view functions turn the stored codes and the clock into texts,
 * the draw functions paint them, and clicks go back to the caller as a Request; no check, save or
 * settings pane is started here. draw_export also edits the path in the state and keeps a few
 * values in ImGui's window storage, to notice its own opening and to decide when to scroll. The
 * text tables are tied together by position: an index is at once a row, a stored code and, for the
 * buttons, a Permission.
 */
#include "screens/diagnostics_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::diagnostics_page {

namespace {

using diagnostics_view::Code;

// Indexed by the numeric value of Code, as is the table below, so both need the enum's order and
// an entry for each value that can be stored.
constexpr std::string_view kPermissionTexts[] = {"Not checked", "Granted for launcher", "Not granted for launcher",
                                                 "Unknown · check required"};
// The same codes worded for the protected service: value 1 reads "Granted for launcher" above and
// "Protected configuration validated for this user" here.
constexpr std::string_view kServiceTexts[] = {"Not checked", "Protected configuration validated for this user",
                                              "Protected configuration belongs to another user",
                                              "Protected configuration unavailable or invalid"};

struct RowText {
  std::string_view label;
  std::string_view help;
};
// Row i shows stored code i, so reordering these rows would put a status beside the wrong label.
// The last one, index 4, is the one worded by kServiceTexts.
constexpr std::array<RowText, 5> kRows = {{
    {"Screen Recording", "Checks Screen Recording for this launcher process only. No capture is started."},
    {"Accessibility", "Checks Accessibility for this launcher process only, without requesting permission."},
    {"Local Network",
     "No reliable preflight is available here. Check OS privacy settings and host connection results; Refresh does "
     "not send a network probe."},
    {"Microphone",
     "Check permission for the process that sends or receives microphone audio. Refresh does not activate a "
     "microphone or camera."},
    {"Protected macOS service",
     "This checks protected configuration and enrollment only. Service execution, capture, input, and applied host "
     "settings are not verified."},
}};

struct Pane {
  std::string_view label;
  std::string_view hover;
  ui_icons::ActionIcon icon;
};
// The position is cast to Permission when a row is clicked, so the order must match that enum.
constexpr std::array<Pane, 4> kPanes = {{
    {"화면 기록", "macOS 화면 기록 설정 열기", ui_icons::ActionIcon::MonitorCheck},
    {"손쉬운 사용", "macOS 손쉬운 사용 설정 열기", ui_icons::ActionIcon::Accessibility},
    {"로컬 네트워크", "macOS 로컬 네트워크 설정 열기", ui_icons::ActionIcon::Network},
    {"마이크", "macOS 마이크 설정 열기", ui_icons::ActionIcon::Mic},
}};

// The age is counted on the steady clock, so a change of the wall clock does not disturb it. It is
// cut to whole seconds, 59.9 giving 59, and held at zero or above.
std::string cached_line(const diagnostics_view::State& state, const qv::Clock& clock) {
  if (!state.observed_instant) return ui_text("Not checked yet. Refresh runs nonprompting preflights.");
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - *state.observed_instant);
  return i18n::format_text("Cached check · {} seconds ago. Refresh after changing permissions.",
                           {{"0", std::to_string(std::max<std::int64_t>(age.count(), 0))}});
}

struct FirstLaunchTexts {
  std::string_view title, check, ask, open;
};
// Entry n goes with stored code n and with Permission n, for the status as well as for both
// buttons.
constexpr std::array<FirstLaunchTexts, 2> kFirstLaunch = {{
    {"Screen & System Audio Recording", "Screen capture check", "Ask macOS for Screen Recording approval",
     "Open Screen & System Audio Recording settings"},
    {"Accessibility", "Accessibility check", "Ask macOS for Accessibility approval", "Open Accessibility settings"},
}};

// Beside what came before on the line, or at the start of the next where the panel is too
// narrow for it there: a small window keeps it inside the page's margin.
void label_after(std::string_view text, const TextStyle& style) {
  ImGui::SameLine();
  // Measured after SameLine, so the width compared is what remains to the right of the previous
  // item. NewLine then only undoes the SameLine and leaves no blank line.
  if (measure(text, style.family, style.size).x > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
  label(text, style);
}

}  // namespace

// Draws the form while it is open and reports save, cancel and whether the page was scrolled.
// Typing goes straight into state.export_path. Call it each frame with the same ImGui window and
// ID stack, since the stored values are found by IDs that depend on both.
Request draw_export(const View& v, diagnostics_view::State& state) {
  Request out;
  // Returning before the storage is touched lets the frame mark grow old while the form is closed,
  // which is how the next opening is recognized.
  if (!v.export_open || !state.export_path) return out;
  constexpr float kMargin = 6;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID drawn_id = ImGui::GetID("##export-drawn"), message_id = ImGui::GetID("##export-message"),
                height_id = ImGui::GetID("##export-height"), opened_id = ImGui::GetID("##export-opened");
  const int frame = ImGui::GetFrameCount();
  // The form has just opened if the frame before did not draw it: a mark of 99 in frame 100 means
  // it was already open, while 80 or no mark means it is new.
  const bool opened = storage->GetInt(drawn_id, -1) != frame - 1;
  // The frame after: the field holds the keyboard, and the toolkit scrolled as far as it.
  const bool focused = storage->GetInt(opened_id, -1) == frame - 1;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The content is drawn first, inset by the margin, because the border's size is known only once
  // the group has ended.
  ImGui::SetCursorScreenPos(ImVec2(top.x + kMargin, top.y + kMargin));
  ImGui::BeginGroup();
  MaxWidth narrow(520);
  label(ui_text("Export diagnostic report"), TextStyle{SEMIBOLD_FAMILY, 15, palette::kText});
  wrapped_label(ui_text("Choose a new file path. Existing files are never overwritten."),
          TextStyle{FontFamily::Proportional, 12.5f, palette::kSecondary});
  // What is typed as the form opens replaces the suggested path, before any click on it.
  const ImGuiInputTextFlags select = keyboard::take_keyboard_selected(opened);
  // Taking the keyboard makes ImGui scroll to the field, so the opening frame counts as scrolled
  // too.
  if (opened) out.scrolled = true;
  styled_text_edit(TextEdit{"##diagnostics-export-path", &*state.export_path, {}, select},
                   ImGui::GetContentRegionAvail().x);
  // ImGui takes the ID from the part after "###" alone, so the header keeps its open state when
  // the translated label changes.
  const std::string preview = ui_text("Preview report") + "###diagnostics-preview";
  const bool previewed = ImGui::CollapsingHeader(preview.c_str());
  keyboard::tab_stop();
  record_control(ui_text("Preview report"), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ui_enabled(),
                 {.id = "diagnostics-preview", .checked = previewed});
  if (previewed) {
    ImGui::PushTextWrapPos(0);
    label(v.preview, TextStyle{FontFamily::Monospace, 11.5f, palette::kText});
    ImGui::PopTextWrapPos();
  }
  // One Escape closes the form as Cancel does, from its field too.
  out.cancel = ui_icons::ActionButton("취소").ui().clicked || keyboard::dialog_cancelled();
  ImGui::SameLine();
  ui_icons::ActionButton save("보고서 저장");
  save.primary = true;
  out.save = std::move(save).ui().clicked;
  if (v.message)
    wrapped_label(*v.message, TextStyle{FontFamily::Proportional, 12, v.message_failed ? palette::kDanger : palette::kText});
  ImGui::EndGroup();
  // The last item is now the whole group, so this is the corner of everything drawn since
  // BeginGroup.
  const ImVec2 bottom = ImGui::GetItemRectMax();
  const ImVec2 end(bottom.x + kMargin, bottom.y + kMargin);
  ImGui::GetWindowDrawList()->AddRect(top, end, packed(palette::kBorder), 6);
  // Moves the layout past the border's lower edge, which lies one margin below the group.
  ImGui::Dummy(ImVec2(0, kMargin));
  // The form opens under the card, maybe past the window's bottom: the page brings it
  // whole into view once its field holds the keyboard, and again when its message changes
  // or the window's height does, never while the user scrolls it meanwhile.
  const int message = v.message ? static_cast<int>(ImHashStr(v.message->c_str())) : 0;
  // Message and height are compared with those stored by the previous frame, so one change scrolls
  // once. A message that appears turns the stored 0 into its hash and scrolls; the next frame
  // finds the two equal and leaves the user's scrolling alone. A message that goes away counts as
  // a change too.
  const float height = ImGui::GetMainViewport()->Size.y;
  if (focused || (!opened && (storage->GetInt(message_id) != message || storage->GetFloat(height_id) != height))) {
    ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), ImRect(top, end));
    out.scrolled = true;
  }
  // Written in the opening frame only, so `focused` holds for just the one frame after it.
  if (opened) storage->SetInt(opened_id, frame);
  storage->SetInt(drawn_id, frame);
  // Stored in the opening frame as well, so a message already there at opening does not count as a
  // change later.
  storage->SetInt(message_id, message);
  storage->SetFloat(height_id, height);
  return out;
}

View view(const diagnostics_view::State& state, const qv::Clock& clock) {
  View v;
  v.cached = cached_line(state, clock);
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    // Until a check has stored its codes, each row reads as not checked. The status is translated
    // here, the label and the help only when drawn.
    const auto code = static_cast<std::size_t>(state.codes ? (*state.codes)[i] : Code::NotChecked);
    v.rows[i] = Row{kRows[i].label, ui_text(i == 4 ? kServiceTexts[code] : kPermissionTexts[code]), kRows[i].help};
  }
  if (state.export_message) {
    v.message = ui_text(*state.export_message);
    // Compares the message's key and not its translation, so the result does not depend on the
    // language. The literal must stay equal to the key the failure is stored with, or a failed
    // save is painted in the plain colour.
    v.message_failed = i18n::key_of(*state.export_message) == "Report was not saved: {error}";
  }
  v.export_open = state.export_path.has_value();
  // Built anew each frame while the form is open, so the preview follows the state and the clock.
  if (v.export_open) v.preview = diagnostics_view::report_text(state, clock);
  return v;
}

Request draw(const View& v) {
  Request out;
  label(ui_text("PERMISSIONS & DIAGNOSTICS"), TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
  space(4);
  wrapped_label(ui_text("These are launcher permission checks. Host permissions are verified separately; a launcher grant "
                  "does not prove a host child or protected service has access."),
          TextStyle{FontFamily::Proportional, 12.5f, palette::kText});
  space(10);
  if (ui_icons::refresh_button("Refresh readiness").clicked) out.refresh = true;
  ImGui::SameLine();
  // Held in a variable so that the icon can be set before ui() consumes the button.
  ui_icons::ActionButton export_button("진단 보고서 내보내기");
  export_button.icon = ui_icons::ActionIcon::Download;
  if (std::move(export_button).ui().clicked) out.begin_export = true;
  wrapped_label(v.cached, TextStyle{FontFamily::Proportional, 11.5f, palette::kSecondary});
  space(14);
  for (const Row& row : v.rows) {
    // Zero wraps at the right edge of the content region, so the long help texts follow the
    // window's width.
    ImGui::PushTextWrapPos(0);
    label(ui_text(row.label), TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
    label(row.status, TextStyle{FontFamily::Proportional, 12.5f, rgb(0x555553)});
    label(ui_text(row.help), TextStyle{FontFamily::Proportional, 12, palette::kSecondary});
    ImGui::PopTextWrapPos();
    space(12);
  }
  for (std::uint8_t n = 0; n < kPanes.size(); ++n) {
    // Gives each row an ID scope of its own, so that the controls inside cannot clash with those
    // of another row.
    ImGui::PushID(n);
    if (ui_icons::action_row(kPanes[n].label, kPanes[n].hover, kPanes[n].icon, ui_icons::kTrailingArrowUpRight).clicked)
      out.pane = static_cast<Permission>(n);
    ImGui::PopID();
  }
  space(10);
  wrapped_label(ui_text("The exported report contains only Quorvel version, OS, probe scope, status codes, and "
                  "observation/export times. Review it before sharing."),
          TextStyle{FontFamily::Proportional, 11.5f, palette::kSecondary});
  // While the form is open, it says the outcome itself.
  if (v.message && !v.export_open)
    wrapped_label(*v.message, TextStyle{FontFamily::Proportional, 12, v.message_failed ? palette::kDanger : palette::kText});
  return out;
}

// Uses the leading codes of the same state as the full page, so both places show the same result.
// v.rows may not be longer than kFirstLaunch, which is indexed in step with it.
FirstLaunchView first_launch_view(const diagnostics_view::State& state, const qv::Clock& clock) {
  FirstLaunchView v;
  for (std::size_t n = 0; n < v.rows.size(); ++n) {
    const auto code = static_cast<std::size_t>(state.codes ? (*state.codes)[n] : Code::NotChecked);
    const FirstLaunchTexts& t = kFirstLaunch[n];
    v.rows[n] = PermissionRow{t.title, t.check, ui_text(kPermissionTexts[code]), t.ask, t.open};
  }
  v.cached = cached_line(state, clock);
  return v;
}

// Paints the framed setup panel in the same way as the export form: inset content in a group, then
// the border around it. Asking macOS for approval and opening its settings are separate requests,
// and both name the permission by the row's index.
Request draw_first_launch_permissions(const FirstLaunchView& v) {
  Request out;
  constexpr float kMargin = 6;
  space(22);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x + kMargin, top.y + kMargin));
  ImGui::BeginGroup();
  {
    const RightInset frame(kMargin);  // the frame drawn around the group stays in the region
    // This limit and the inset above end with the inner block, before the group is closed and
    // measured for the border.
    MaxWidth narrow(500);
    const TextStyle plain{FontFamily::Proportional, 12.5f, palette::kText};
    label(ui_text("Set up this Mac for receiving connections"), TextStyle{SEMIBOLD_FAMILY, 15, palette::kText});
    wrapped_label(ui_text("To share this Mac's screen and control it remotely, allow Quorvel in both macOS privacy "
                          "settings. You can connect to other computers without these approvals."),
                  plain);
    space(8);
    for (std::uint8_t n = 0; n < v.rows.size(); ++n) {
      const PermissionRow& row = v.rows[n];
      ImGui::PushID(n);
      label(ui_text(row.title), TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
      label_after(ui_text(row.check), TextStyle{FontFamily::Proportional, 12, palette::kSecondary});
      label_after(row.status, TextStyle{FontFamily::Proportional, 12.5f, rgb(0x555553)});
      // Taken at the start of the line, before the first button uses part of it: this is the width
      // the second button would have on a line of its own. If 300 are available and the first
      // button and the gap take 200, a second button 140 wide does not fit in the remaining 100
      // and moves down.
      const float full = ImGui::GetContentRegionAvail().x;
      if (ui_icons::ActionButton(row.ask).ui().clicked) out.ask = static_cast<Permission>(n);
      ui_icons::ActionButton open(row.open);
      ImGui::SameLine();
      // The pair wraps when the panel is too narrow for both.
      if (ImGui::GetContentRegionAvail().x < open.width_in(full)) ImGui::NewLine();
      if (std::move(open).ui().clicked) out.pane = static_cast<Permission>(n);
      ImGui::PopID();
    }
    space(8);
    if (ui_icons::refresh_button("Refresh readiness").clicked) out.refresh = true;
    ImGui::SameLine();
    wrapped_label(v.cached, TextStyle{FontFamily::Proportional, 11.5f, palette::kSecondary});
    wrapped_label(ui_text("These approval requests and checks apply to this Quorvel launcher. Reconnect to verify "
                          "remote control; background host access is not checked here."),
                  plain);
    wrapped_label(ui_text("After allowing access, restart Quorvel if macOS asks, then disconnect and reconnect the "
                          "remote session. A session opened before Accessibility approval may remain view-only."),
                  plain);
  }
  ImGui::EndGroup();
  const ImVec2 bottom = ImGui::GetItemRectMax();
  // Both corners lie one margin outside the group, so the border does not touch the text.
  ImGui::GetWindowDrawList()->AddRect(top, ImVec2(bottom.x + kMargin, bottom.y + kMargin), packed(palette::kBorder), 6);
  ImGui::Dummy(ImVec2(0, kMargin));
  return out;
}

}  // namespace qv_launcher::diagnostics_page

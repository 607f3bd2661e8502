// The content area of the frame: what the window shows right of the navigation
// column, case by case, and the page of each tab. Pages whose screen modules are not
// built yet draw their title and return no Action.
#include <imgui.h>

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string_view>

#include "app.hpp"
#include "i18n.hpp"
#include "screens/settings_shortcuts.hpp"
#include "ui/color.hpp"
#include "ui/frame.hpp"
#include "ui/host_poll.hpp"
#include "ui/layout.hpp"
#include "ui/text.hpp"
#include "ui/widgets.hpp"
#include "ui_text.hpp"

namespace qv_launcher {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 4> kPrivacyPanes = {
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
};

// A vertical scroll area filling the rest of the content area.
class ScrollArea {
 public:
  explicit ScrollArea(const char* id) { ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar); }
  ~ScrollArea() { ImGui::EndChild(); }
  ScrollArea(const ScrollArea&) = delete;
  ScrollArea& operator=(const ScrollArea&) = delete;
};

void spinner(FrameWork& work) {
  constexpr float kRadius = 8;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(2 * kRadius, 2 * kRadius));
  const float start = static_cast<float>(ImGui::GetTime()) * 2 * std::numbers::pi_v<float>;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(ImVec2(p.x + kRadius, p.y + kRadius), kRadius - 1, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  dl->PathStroke(packed(palette::kAccent), 0, 2.0f);
  work.repaint_within(50ms);  // keeps it turning
}

// The saved-connection editor (its working copy lives in `work.editor`).
void connection_editor(ConnectionEditor& editor, FrameWork& work, FrameOutputs& out) {
  ScrollArea area("edit-connection");
  MaxWidth narrow(430);
  label(ui_text("Edit connection"), TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
  space(4);
  label(editor.name, TextStyle{FontFamily::Proportional, 12.5f, palette::kSecondary});
  space(14);
  field_label("ADDRESS (IP:PORT)");
  const Response field = styled_text_edit(TextEdit{"##edit-connection-address", &editor.address,
                                                   ui_text("10.10.11.56:7000"), ImGuiInputTextFlags_EnterReturnsTrue},
                                          ImGui::GetContentRegionAvail().x);
  const bool submitted = field.clicked;  // Enter ends the edit and returns true
  space(8);
  label(ui_text("The address this connection dials. Blank asks the directory for it by name."),
        TextStyle{FontFamily::Proportional, 11.5f, palette::kSecondary});
  space(14);
  ui_icons::ActionButton save("Save");
  save.primary = true;
  const bool save_clicked = std::move(save).ui().clicked;
  ImGui::SameLine();
  const bool cancel = ui_icons::ActionButton("취소").ui().clicked;
  if (save_clicked || submitted) {
    out.editor_save = true;
    out.editor_close = true;
  } else if (cancel) {
    out.editor_close = true;
    work.editor->reset();  // closed without saving: gone at once
  }
}

// "Checking your spaces…", with a spinner, or the company notice and a retry.
void checking_spaces(const App& app, FrameWork& work, FrameOutputs& out) {
  label(ui_text("Checking your spaces…"), TextStyle{FontFamily::Proportional, 14, palette::kText});
  if (!app.team_notice) {
    spinner(work);
    return;
  }
  label(*app.team_notice, TextStyle{FontFamily::Proportional, 13, palette::kSecondary});
  if (ui_icons::ActionButton("다시 시도").ui().clicked) out.action_a = actions::RefreshAll{};
}

// The row that tells of viewers waiting for approval, with a jump to the Host settings.
void approval_banner(App& app, FrameWork& work) {
  const bool host_section_shown = work.tab == Tab::Settings && app.settings.section == settings_view::kHostSection;
  if (host_section_shown) return;
  const auto pending = settings_view::cached_host_pending(app.clock.steady_now(),
                                                          [&app] { return app.services.read_pending_approvals(); });
  work.repaint_within(settings_view::PendingApprovalCache::kInterval);  // follows the host's status file
  if (!pending || pending->pending.empty()) return;
  const std::string count = std::to_string(pending->pending.size());
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (38 - 13) / 2.0f));
  label(i18n::format_text("{count} connection(s) awaiting approval", {{"count", count}}),
        TextStyle{FontFamily::Proportional, 13, palette::kText});
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.y));
  if (ui_icons::ActionButton("검토").ui().clicked) {
    work.tab = Tab::Settings;
    app.settings.section = settings_view::kHostSection;
  }
  space(16);
}

void tab_page(App& app, FrameWork& work, FrameOutputs& out) {
  switch (work.tab) {
    case Tab::Remote:
    case Tab::Computers:
      page_title(tab_label(work.tab));
      break;
    case Tab::Account:
      page_title(tab_label(work.tab));
      // The Account body's result replaces action A even when empty: a shortcut pressed
      // while it shows yields nothing.
      out.action_a.reset();
      break;
    case Tab::Security:
      if (!app.settings.shown_last_frame) app.services.reload_settings_if_clean(app);
      poll_host(app.security, app.clock.steady_now(), app.services);
      work.repaint_within(kHostPollInterval);  // the poll keeps running while the page shows
      view_title("보안", "접속 권한과 승인 요청을 확인하고 원격 공유를 관리하세요.");
      break;
    case Tab::Settings:
      if (!app.settings.shown_last_frame) app.services.reload_settings_if_clean(app);
      page_title(tab_label(work.tab));
      break;
  }
}

}  // namespace

Action permission_action(PermissionRequest request) {
  if (request.kind == PermissionRequest::Kind::Ask) return actions::RequestPermission{request.permission};
  return actions::OpenUrl{std::string(kPrivacyPanes.at(request.permission))};
}

std::optional<Action> hotkey_action(bool accept_all, bool kick_all,
                                   const std::function<qv::Result<ApprovalSnapshot>()>& read_pending) {
  if (accept_all == kick_all) return std::nullopt;  // neither, or both at once
  if (kick_all) return actions::KickAll{};
  auto snapshot = read_pending();
  if (!snapshot || snapshot->pending.empty()) return std::nullopt;
  return actions::DecideAllApprovals{std::move(*snapshot), true};
}

void draw_frame_content(App& app, const FrameFacts& facts, FrameWork& work, FrameOutputs& out) {
  approval_banner(app, work);
  if (*work.editor) {
    connection_editor(**work.editor, work, out);
  } else if (app.setup_purpose == kSetupAsk && work.tab != Tab::Remote) {
    ScrollArea area("first-run-purpose");
    page_title("Quorvel");
  } else if (facts.hosted && app.select_first_workspace && !app.team_sign_in_required && work.tab == Tab::Account) {
    checking_spaces(app, work, out);
  } else if (work.tab == Tab::Account &&
             ((facts.hosted && !facts.viewer_credential && !facts.company_access) ||
              (app.login_pending && app.login_company))) {
    page_title(tab_label(Tab::Account));  // the sign-in page comes with the account screens
  } else {
    tab_page(app, work, out);
  }
}

}  // namespace qv_launcher

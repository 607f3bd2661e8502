/*
 * Builds the Security page's views from App, draws them and turns the clicks into at most one page
 * action per frame. The views drawn are kept in ui_caches, where the pump compares them with
 * freshly built ones to decide on a redraw. A disconnect takes two steps: the page stores a
 * confirmation in the Security state, and the dialog, drawn from that state, sends it.
 */
#include "app/frame/security_tab.hpp"

#include <imgui.h>

#include <chrono>
#include <utility>

#include "app/app.hpp"
#include "app/frame/shown_pages.hpp"
#include "screens/computers_page.hpp"
#include "screens/security_page.hpp"
#include "widgets/layout.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher {

using namespace std::chrono_literals;

namespace {

security_page::Inputs page_inputs(const App& app) {
  const auto& s = app.security;
  security_page::Inputs in;
  in.email = app.account.verified_email;
  in.directory = app.store_facts.directory;
  in.selected_company = app.team.selected_workspace;
  in.companies = app.team.account_teams;
  in.browser_pending = app.account.browser.pending;
  // An empty message leaves the notice unset, so the page sees no notice rather than a blank one.
  if (!app.account.browser.message.empty()) in.browser_notice = app.account.browser.message;
  in.approvals = app.host_poll.pending;
  if (!s.service_sharing_notice.empty()) in.decision_notice = s.service_sharing_notice;
  in.host = app.host_poll.status;
  in.disconnect_waiting = s.disconnect.has_value();
  in.disconnect_notice = s.disconnect_notice;
  in.policy = security_view::runtime_policy_view(app.host_poll.status, app.settings.page, app.clock);
  in.now_ms = app.clock.wall_ms();
  in.computers = computers_view::space_rows(app.computers.rows);
  return in;
}

// The export dialog opens and closes on the page's own state; the checks and the
// report's save are Actions.
void apply_diagnostics(App& app, const diagnostics_page::Request& r, std::optional<Action>& action) {
  auto& d = app.security.diagnostics;
  if (r.begin_export) diagnostics_view::begin_export(d, app.clock);
  if (r.cancel) diagnostics_view::cancel_export(d);
  // An action already chosen wins over the diagnostics ones, but the export dialog's opening and
  // closing above still take effect.
  if (action) return;
  if (r.pane) action = permission_action({PermissionRequest::Kind::OpenPane, *r.pane});
  else if (r.refresh) action = actions::RefreshDiagnostics{};
  else if (r.save) action = actions::SaveDiagnosticReport{};
}

}  // namespace

SecurityViews security_views(const App& app) {
  const auto& s = app.security;
  return {security_page::view(page_inputs(app)), diagnostics_page::view(s.diagnostics, app.clock),
          service_sharing::panel_view(s.sharing, app.clock.steady_now(), app.clock.wall_ms())};
}

void security_tab(App& app, FrameWork& work, FrameOutputs& out) {
  auto& s = app.security;
  // Skipped while the settings were shown in the last frame, so the reload is not repeated on each
  // frame.
  if (!app.settings.shown_last_frame) app.services.settings.reload_settings_if_clean(app.settings);

  ImGui::BeginChild("access_security", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
  {
    const PageMargin margin;
    view_title("보안", "접속 권한과 승인 요청을 확인하고 원격 공유를 관리하세요.");
    // Drawn from the cached copy itself, so the pump later compares against exactly what was on
    // screen.
    const SecurityViews& shown = app.ui_caches.shown.security.emplace(security_views(app));
    auto result = security_page::draw(shown.page, shown.diagnostics, s.diagnostics, shown.sharing);
    // The host status is copied into the confirmation, so later polls do not change which snapshot
    // the user is asked about.
    if (result.confirm_disconnect && app.host_poll.status)
      s.confirm_disconnect = security::DisconnectConfirmation{*app.host_poll.status, *result.confirm_disconnect};
    std::optional<Action> action = std::move(result.action);
    if (!action && result.refresh_access) action = actions::RefreshAccess{};
    if (!action && !result.sharing.empty()) action = actions::ServiceSharing{result.sharing};
    if (result.diagnostics.scrolled) work.repaint_within(50ms);
    apply_diagnostics(app, result.diagnostics, action);
    // Assigned only when there is an action, so a quiet page does not erase a request already in
    // out.
    if (action) out.page_action = std::move(action);
  }
  // ImGui needs EndChild whatever BeginChild returned; the inner scope ends first so that the
  // margin is undone inside the child.
  ImGui::EndChild();
}

void security_dialog(App& app, FrameOutputs& out) {
  auto& s = app.security;
  std::optional<security_page::DialogView> shown;
  if (s.confirm_disconnect) shown = security_page::dialog_view(*s.confirm_disconnect);
  const auto answer = security_page::draw_dialog(shown);
  if (answer.cancel) s.confirm_disconnect.reset();
  // The dialog is modal: nothing under it was clicked this frame.
  if (answer.confirm) out.page_action = actions::SendDisconnect{};
}

}  // namespace qv_launcher

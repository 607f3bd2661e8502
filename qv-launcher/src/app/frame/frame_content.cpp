// The content area of the frame: what the window shows right of the navigation
// column, case by case, and the page of each tab. Pages whose screen modules are not
// built yet draw their title and return no Action.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

#include "app/app.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/host_messages.hpp"
#include "app/frame/security_tab.hpp"
#include "app/frame/shown_pages.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "domain/browser_address.hpp"
#include "domain/enrollment.hpp"
#include "domain/support_credential.hpp"
#include "domain/support_page_apply.hpp"
#include "qv_signal/transport.hpp"
#include "qv_stream/account.hpp"
#include "screens/account_page.hpp"
#include "screens/account_view.hpp"
#include "screens/computers_page.hpp"
#include "screens/diagnostics_page.hpp"
#include "screens/direct_connect.hpp"
#include "screens/documents_card.hpp"
#include "screens/first_run_page.hpp"
#include "screens/registration_card.hpp"
#include "screens/remote_page.hpp"
#include "screens/settings_page.hpp"
#include "screens/settings_shortcuts.hpp"
#include "widgets/color.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/material.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher {

namespace {

using namespace std::chrono_literals;

constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoScrollbar;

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

// A dialog's answer row: the primary button, then "취소". Which was clicked.
std::pair<bool, bool> primary_and_cancel(std::string_view primary_label) {
  ui_icons::ActionButton primary(primary_label);
  primary.primary = true;
  const bool chosen = std::move(primary).ui().clicked;
  ImGui::SameLine();
  const bool cancelled = ui_icons::ActionButton("취소").ui().clicked;
  return {chosen, cancelled};
}

// The saved-connection editor (its working copy lives in `work.editor`).
void connection_editor(directory::ConnectionEditor& editor, FrameWork& work, FrameOutputs& out) {
  ScrollArea area("edit-connection");
  const PageMargin margin;
  MaxWidth narrow(430);
  label(ui_text("Edit connection"), TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
  space(4);
  label(editor.name, TextStyle{FontFamily::Proportional, 12.5f, palette::kSecondary});
  space(14);
  field_label("ADDRESS (IP:PORT)");
  // Typing goes to the address as soon as the editor opens, before any click on it.
  if (std::exchange(editor.focus_field, false)) ImGui::SetKeyboardFocusHere();
  const Response field = styled_text_edit(TextEdit{"##edit-connection-address", &editor.address,
                                                   ui_text("10.10.11.56:7000"), ImGuiInputTextFlags_EnterReturnsTrue},
                                          ImGui::GetContentRegionAvail().x);
  const bool submitted = field.clicked;  // Enter ends the edit and returns true
  space(8);
  label(ui_text("The address this connection dials. Blank asks the directory for it by name."),
        TextStyle{FontFamily::Proportional, 11.5f, palette::kSecondary});
  if (editor.notice) {
    space(8);
    wrapped_label(directory::refusal_text(*editor.notice),
                  TextStyle{FontFamily::Proportional, 12.5f, palette::kDanger});
  }
  space(14);
  const auto [save_clicked, cancel_clicked] = primary_and_cancel("Save");
  const bool cancel = cancel_clicked || keyboard::dialog_cancelled();
  if (save_clicked || submitted) out.save_connection = actions::SaveConnection{editor.name, editor.address};
  // Closed either way; a refused save opens it again, saying why.
  if (save_clicked || submitted || cancel) work.editor->reset();
}

// The first-launch permissions card over the shell's diagnostics state: a refresh,
// asking and opening a pane become the setup action.
std::optional<Action> first_launch_permissions(const App& app) {
  const auto request = diagnostics_page::draw_first_launch_permissions(
      diagnostics_page::first_launch_view(app.security.diagnostics, app.clock));
  if (request.ask) return permission_action({PermissionRequest::Kind::Ask, *request.ask});
  if (request.pane) return permission_action({PermissionRequest::Kind::OpenPane, *request.pane});
  if (request.refresh) return actions::RefreshDiagnostics{};
  return std::nullopt;
}

// A permission answer goes to the setup action unless something already set it.
void permission_answer(std::optional<Action> answer, FrameOutputs& out) {
  if (answer && !out.setup_action) out.setup_action = std::move(answer);
}

// The fingerprint broken into lines of at most `width`, after a ':' where it has them, so
// that a narrow window shows it whole.
std::string fingerprint_lines(const std::string& fingerprint, const TextStyle& style, float width) {
  const float glyph = std::max(measure("0", style.family, style.size).x, 1.0f);
  std::size_t per_line = std::max(static_cast<std::size_t>(width / glyph), std::size_t{1});
  if (per_line >= fingerprint.size()) return fingerprint;
  if (fingerprint.size() > 2 && fingerprint[2] == ':' && per_line >= 3) per_line -= per_line % 3;  // "AB:" groups
  std::string out;
  for (std::size_t at = 0; at < fingerprint.size(); at += per_line) {
    if (at > 0) out += '\n';
    out += fingerprint.substr(at, per_line);
  }
  return out;
}

// The modal that asks whether to trust the certificate a probe learned; one of its two
// answers per frame.
void certificate_dialog(const std::optional<Unapproved>& pending, FrameOutputs& out) {
  constexpr const char* kId = "approve";
  constexpr float kWidth = 430;
  if (!pending) {
    // Answered through an Action: the dialog closes with it.
    if (ImGui::IsPopupOpen(kId) && ImGui::BeginPopupModal(kId, nullptr, kModalFlags)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
  const TextStyle fingerprint_style{FontFamily::Monospace, 11, palette::kText};
  const float wide = measure(pending->fingerprint, fingerprint_style.family, fingerprint_style.size).x;
  const float width = dialog_content_width(std::max(kWidth, wide + 16));
  const std::string fingerprint = fingerprint_lines(pending->fingerprint, fingerprint_style, width - 16);
  const ImVec2 fingerprint_size = measure(fingerprint, fingerprint_style.family, fingerprint_style.size);
  if (!begin_dialog(kId, width, kModalFlags)) return;
  label(ui_text(pending->first ? "Trust this certificate?" : "The certificate changed"),
        TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
  space(6);
  label(pending->address, TextStyle{FontFamily::Proportional, 13, palette::kSecondary});
  space(8);
  const ImVec2 box = ImGui::GetCursorScreenPos();
  const ImVec2 box_max(box.x + width, box.y + fingerprint_size.y + 16);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint(dl, material::flat_shape(box, box_max, palette::kColumn, material::Stroke{1, palette::kLightBorder},
                                 palette::kWhite, 8));
  paint_text(dl, ImVec2(box.x + 8, box.y + 8), fingerprint, fingerprint_style);
  ImGui::Dummy(ImVec2(width, box_max.y - box.y));
  if (!pending->first) {
    space(8);
    ImGui::PushTextWrapPos(0);
    label(ui_text("This address used a different certificate before. Unless the host was reinstalled, do not approve."),
          TextStyle{FontFamily::Proportional, 13, palette::kDanger});
    ImGui::PopTextWrapPos();
  }
  space(14);
  const auto [approved, cancel_clicked] = primary_and_cancel("Approve");
  const bool rejected = cancel_clicked || keyboard::dialog_cancelled();
  if (approved) {
    out.approve_certificate = true;
  } else if (rejected) {
    out.reject_certificate = true;
  }
  if (approved || rejected) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The sign-in panel over the sign-in state; its result replaces the page action.
std::optional<Action> sign_in_panel(App& app) {
  const auto& login = app.sign_in.email_login;
  account_view::LoginInputs in{.available_width = ImGui::GetContentRegionAvail().x,
                               .pending = app.sign_in.pending,
                               .google = app.sign_in.google,
                               .page_present = app.sign_in.page.has_value(),
                               .step = login.step.kind(),
                               .guest = app.sign_in.company,
                               .accept_terms = login.choice,
                               .busy = login.submitted,
                               .email = login.email,
                               .code = login.code,
                               .notice = app.sign_in.notice.value_or(""),
                               .status = app.status,
                               .take_focus = login.focus_field};
  // Why the saved sign-in is not in use: a refused credential with its reason, else the
  // expiry of the one the account service rejected.
  if (auto refused = credential_facts::refusal_text(app.store_facts.credential))
    in.account_notice = std::move(*refused);
  else if (app.account.profile_notice)
    in.account_notice = ui_text(*app.account.profile_notice);
  if (const auto* terms = std::get_if<account_effects::EmailStep::AcceptTerms>(&login.step.v)) {
    in.terms_version = terms->terms;
    in.privacy_version = terms->privacy;
  }
  return account_view::draw_login(account_view::login_view(in), app.sign_in.email_login);
}

// The row that tells of viewers waiting for approval, with a jump to the Host settings.
// The pump's host poll keeps what it shows current.
void approval_banner(App& app, FrameWork& work) {
  const bool host_section_shown = work.tab == Tab::Settings && app.settings.section == settings::Section::Host;
  if (host_section_shown) return;
  const auto& pending = app.host_poll.pending;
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
    app.settings.section = settings::Section::Host;
  }
  space(16);
}

// The company computer registration card over the shell's hosting, Team and settings
// state; its buffers are the enrollment state's.
void registration_card_body(App& app, FrameWork& work, std::optional<Action>& action) {
  namespace rc = registration_card;
  auto& e = app.hosting.company_host_enrollment;
  if (e.fallback_name.empty()) e.fallback_name = qv_stream::account::default_device_name("");
  std::vector<Workspace> offered = team::registration_workspaces(app.team);
  settings_view::reconcile_company_workspace(e.selected_workspace, offered);
  rc::Inputs in;
  in.registration = app.hosting.registration;
  in.host = rc::host_state_of(app.hosting.managed_host.phase);
  in.host_status = app.hosting.managed_host.message;
  in.phase = e.attempt.phase;
  in.availability = enrollment::team_enrollment_authority(app.store_facts.directory);
  in.workspaces = std::move(offered);
  in.company_sign_in = team::company_access(app.team);
  in.loading = team::refreshing(app.team);
  in.selected_workspace = e.selected_workspace;
  in.company_id_ok = rc::company_id_valid(e.company_id);
  in.key_ok = rc::registration_key_valid(e.registration_key.view());
  in.name = settings_view::company_host_registration_name(app.settings.page, e.fallback_name);
  in.request_name = e.name;
  in.may_start = app.registration_may_start;
  if (e.notice) in.notices.push_back(*e.notice);
  in.now_ms = app.clock.wall_ms();
  rc::draw(rc::view(in), in, {app.settings.page, e.company_id, e.registration_key, e.selected_workspace}, action);
  // A request's phase and its expiry line move without input.
  if (!e.attempt.idle()) work.repaint_within(1s);
}

// The Settings page over the shell's settings state: the page's tab and search are the
// shell's section and search, and the saved client settings follow every save.
// The first-run documents and the marketing preference, above the settings; the viewer
// shows a document opened from the card.
void documents_and_preference(first_run::State& state, FrameOutputs& out) {
  const i18n::Language language = i18n::resolved();
  documents_card::Result clicks;
  card([&] {
    clicks = documents_card::draw(
        documents_card::view({.language = language, .receipt = state.receipt, .marketing = state.marketing,
                              .error = state.error,
                              .unreadable_receipt = state.unreadable_receipt
                                                        ? std::optional(state.unreadable_receipt->string())
                                                        : std::nullopt,
                              .receipt_fault = state.receipt_fault}),
        state);
  });
  if (clicks.withdraw) out.page_action = actions::WithdrawMarketing{};
  first_run_page::draw_document(first_run_page::view({.language = language,
                                                      .available_width = ImGui::GetContentRegionAvail().x,
                                                      .viewer = state.viewer,
                                                      .full_document = state.full_document}),
                                state);
  space(12);
}

void settings_page(App& app, FrameWork& work, FrameOutputs& out) {
  auto& s = app.settings;
  s.page.tab = static_cast<settings_view::SettingsTab>(s.section);
  s.page.search = s.search;
  settings_view::PageInputs inputs;
  inputs.setup_chosen = app.setup_purpose == SetupPurpose::Connect || app.setup_purpose == SetupPurpose::Share;
  inputs.hosting.offered = app.store_facts.viewer_credential && !app.team.selected_workspace;
  inputs.hosting.busy = app.hosting.personal_host_busy;
  inputs.hosting.running = app.hosting.personal_host_child.has_value();
  inputs.hosting.registered = app.hosting.personal_host_registered;
  if (app.hosting.personal_host_message)
    inputs.hosting.status = ui::personal_host_message_text(*app.hosting.personal_host_message);
  inputs.hosting.inventory_online =
      settings_view::inventory_online(app.hosting.personal_registration, app.account.profile);
  inputs.registration_card = [&app, &work](std::optional<Action>& action) {
    registration_card_body(app, work, action);
  };
  inputs.above = [&app, &out] { documents_and_preference(app.first_run, out); };
  auto result = settings_view::draw_settings(s.page, inputs);
  s.section = static_cast<settings::Section>(s.page.tab);
  s.search = s.page.search;
  s.client = s.page.client;
  if (result.repaint_soon) work.repaint_within(50ms);
  if (!result.action) return;
  // The documents card above the page gave this frame its Action: the page's comes back first in the next.
  if (out.page_action) {
    s.page.waiting.push_front(std::move(*result.action));
    work.repaint_within(0ms);
  } else {
    out.page_action = std::move(result.action);
  }
}

}  // namespace

RemoteViews remote_views(const App& app) {
  remote_page::Inputs in{.signed_in = app.store_facts.support_credential,
                         .checking_sign_in = app.store_facts.credential.found == credential_facts::Found::Busy,
                         .unserved = support::connect_unserved(app.store_facts.viewer_credential,
                                                               app.store_facts.directory,
                                                               app.store_facts.directory_setting.unreadable),
                         .now_ms = app.clock.wall_ms()};
  if (in.signed_in) {
    in.recent = app.support.recent;
    in.recent_refused = app.support.recent_refused;
  }
  RemoteViews views{.page = remote_page::view(in, app.support),
                    .offer_expires_at = app.support.offer_expires_at};
  return views;
}

namespace {

// The Remote tab: the support cards over the support page state, their clicks carried
// out as one Action. The pump keeps the state moving and asks for a frame when what the
// page shows changes.
void remote_tab(App& app, FrameWork& work, FrameOutputs& out) {
  const PageMargin margin;
  label(ui_text("원격 연결"), TextStyle{BOLD_FAMILY, 26, palette::kText});
  space(3);
  label(ui_text("ID와 임시 비밀번호 또는 주소로 연결하세요."), TextStyle{FontFamily::Proportional, 13, palette::kSecondary});
  space(24);
  const RemoteViews& shown = app.ui_caches.shown.remote.emplace(remote_views(app));
  remote_page::Result clicks = remote_page::draw(shown.page, app.support);
  // The start's spinner turns as it did when the page was redrawn twice a second.
  if (shown.page.host.controls == support_view::HostControls::SpinnerStop)
    work.repaint_within(support::kPendingRepaint);
  if (clicks.repaint_soon) work.repaint_within(0ms);
  if (!clicks.empty()) out.page_action = actions::SupportPage{std::move(clicks)};
  space(20);
  // The notice line is the personal space's: a company workspace hands the card only the
  // card's own answers.
  const std::string& line = app.team.selected_workspace ? app.directory.probe_notice : app.status;
  const direct_connect::Inputs direct{.status = line,
                                      .busy = app.directory.probing,
                                      .failed = !line.empty() && line == app.directory.failure};
  auto direct_result = direct_connect::draw_card(direct, app.direct_connect);
  if (direct_result.repaint_soon) work.repaint_within(50ms);
  if (direct_result.request) out.probe_address = std::move(direct_result.request);
}

// The first company space is being chosen for a hosted directory: the Account page shows
// that check first, whatever else is known of the sign-in.
bool choosing_first_space(const App& app, const FrameFacts& facts) {
  return facts.hosted && app.team.select_first_workspace && !app.team.sign_in_required;
}

// The Account page over the account and company state; a shortcut pressed while it
// shows yields nothing.
void account_tab(App& app, const FrameFacts& facts, FrameWork& work, FrameOutputs& out) {
  ScrollArea area("account");
  const PageMargin margin;
  const auto& directory = app.store_facts.directory;
  account_page::Inputs in{
      .signed_in = app.store_facts.viewer_credential,
      .hosted = directory && qv_signal::transport::is_hosted(*directory),
      .profile = app.account.profile,
      .verified_email = app.account.verified_email,
      .profile_refreshing = account::profile_refresh_pending(app.account),
      .profile_notice = app.account.profile_notice,
      .credential_refused = credential_facts::refusal_text(app.store_facts.credential),
      .browser_pending = app.account.browser.pending,
      .company_notice = app.account.sign_out_incomplete ? app.account.sign_out_incomplete : team::notice(app.team),
      .company_fault = app.account.sign_out_incomplete ? std::nullopt : team::fault(app.team),
      .directory = directory,
      .settings_unreadable = app.store_facts.directory_setting.unreadable,
      .company_access = team::company_access(app.team),
      .team_email = app.team.default_workspace,  // the e-mail the workspace list came with
      .memberships = app.team.account_teams,
      .selected_workspace = app.team.selected_workspace,
      .workspaces = app.team.workspaces,
      .enrollment = {.authority = enrollment::team_enrollment_authority(directory),
                     .phase = app.team.enrollment.phase,
                     .notice = app.team.enrollment.message,
                     .offer_reload = app.team.enrollment.retry_offered,
                     .sign_out_incomplete = app.account.sign_out_incomplete.has_value()},
      .choosing_first_space = choosing_first_space(app, facts),
      .company_refreshing = team::refreshing(app.team),
      .company_check_ended = team::company_check_ended(app.team),
  };
  if (!app.account.browser.message.empty()) in.browser_notice = app.account.browser.message;
  // How the last sign-in ended; an incomplete sign-out is the company notice already.
  if (app.sign_in.notice != app.account.sign_out_incomplete) in.sign_in_notice = app.sign_in.notice;
  auto result = account_page::draw(account_page::view(in), {app.team.form[0], app.team.form[1]});
  if (result.repaint_soon) work.repaint_within(50ms);
  out.page_action = std::move(result.action);
  out.shortcut_action.reset();
}

// The Computers tab over the rows the pump built; its search text is the shell's
// computers filter (sign-out clears it), its add form edits the address and port the
// direct connect card shows, its requests become the frame's outputs.
void computers_tab(App& app, FrameWork& work, FrameOutputs& out) {
  computers_view::State& page = app.screens.computers;
  page.search = app.directory.computers_filter;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const computers::Rows& rows = app.computers.rows;
  // Only the hosted service's computers need the saved sign-in.
  const auto& directory = app.store_facts.directory;
  const std::optional<std::string> credential_refused =
      directory && qv_signal::transport::is_hosted(*directory)
          ? credential_facts::refusal_text(app.store_facts.credential)
          : std::nullopt;
  // The add form says why its request failed, under its buttons, in place of the notice line.
  const bool form_failed = page.add_form_open && !rows.workspace && !app.status.empty() &&
                           app.status == app.directory.failure;
  const computers_view::Inputs in{.rows = &rows,
                                  .notice = computers::notice(rows, app.team, form_failed ? std::string() : app.status,
                                                              credential_refused),
                                  .busy = app.directory.probing && !rows.workspace,
                                  .now_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(app.clock.wall_ms(), INT64_MAX)),
                                  .company_check_ended = team::company_check_ended(app.team),
                                  .form_failure = form_failed ? std::optional(app.status) : std::nullopt,
                                  .available_width = avail.x,
                                  .available_height = avail.y};
  auto result = computers_view::draw_page(in, page, app.direct_connect.address, app.direct_connect.port);
  app.directory.computers_filter = page.search;
  if (result.connect) out.launch = std::pair(std::move(result.connect->first), std::optional<Dial>(std::move(result.connect->second)));
  if (result.action) out.page_action = std::move(result.action);
  if (result.edit) out.edit_connection = std::move(result.edit);
  if (result.remove) out.delete_connection = std::move(result.remove);
  if (result.probe) out.probe_address = std::move(result.probe);
  out.refresh = out.refresh || result.refresh;
  if (result.repaint_soon) work.repaint_within(50ms);
}

void tab_page(App& app, const FrameFacts& facts, FrameWork& work, FrameOutputs& out) {
  switch (work.tab) {
    case Tab::Remote: {
      // The permissions section scrolls with the page: held above it, an opened one
      // left a small window little room for the page.
      ScrollArea area("support-page");
      ImGuiTreeNodeFlags flags = app.setup_purpose == SetupPurpose::Ask ? ImGuiTreeNodeFlags_DefaultOpen : 0;
      {
        const PageMargin margin;  // the page's, which its cards keep too
        if (collapsing_header(ui_text("Mac receiving permissions"), "mac-receiving-permissions", flags))
          permission_answer(first_launch_permissions(app), out);
      }
      remote_tab(app, work, out);
      break;
    }
    case Tab::Computers:
      computers_tab(app, work, out);
      break;
    case Tab::Account:
      account_tab(app, facts, work, out);
      break;
    case Tab::Security:
      security_tab(app, work, out);
      break;
    case Tab::Settings:
      if (!app.settings.shown_last_frame) app.services.settings.reload_settings_if_clean(app.settings);
      settings_page(app, work, out);
      break;
  }
}

}  // namespace

Action permission_action(PermissionRequest request) {
  if (request.kind == PermissionRequest::Kind::Ask) return actions::RequestPermission{request.permission};
  return actions::OpenUrl{std::string(settings_pane(request.permission))};
}

std::optional<Action> hotkey_action(bool accept_all, bool kick_all, const std::optional<ApprovalSnapshot>& pending) {
  if (accept_all == kick_all) return std::nullopt;  // neither, or both at once
  if (kick_all) return actions::KickAll{};
  if (!pending || pending->pending.empty()) return std::nullopt;
  return actions::DecideAllApprovals{*pending, true};
}

void draw_frame_content(App& app, const FrameFacts& facts, FrameWork& work, FrameOutputs& out) {
  approval_banner(app, work);
  // Nothing tells when another process lets go of the credential store: look again soon.
  if (facts.checking_sign_in) work.repaint_within(500ms);
  if (*work.editor) {
    connection_editor(**work.editor, work, out);
  } else if (app.setup_purpose == SetupPurpose::Ask && work.tab != Tab::Remote) {
    ScrollArea area("first-run-purpose");
    const PageMargin margin;
    out.setup_action = account_view::draw_setup_chooser();
    permission_answer(first_launch_permissions(app), out);
  } else if (work.tab == Tab::Account && choosing_first_space(app, facts)) {
    account_tab(app, facts, work, out);
  } else if (work.tab == Tab::Account && facts.hosted && facts.checking_sign_in) {
    // Company access known or not: the store may hold a sign-in that comes first.
    label(ui_text("Checking sign-in…"), TextStyle{FontFamily::Proportional, 14, palette::kText});
    spinner(work);
  } else if (work.tab == Tab::Account &&
             ((facts.hosted && !facts.viewer_credential && !facts.company_access) || app.sign_in.pending)) {
    // A sign-in under way shows its steps, company access or not.
    out.page_action = sign_in_panel(app);
    out.shortcut_action.reset();
  } else {
    tab_page(app, facts, work, out);
  }
  certificate_dialog(app.directory.unapproved, out);
  security_dialog(app, out);
}

}  // namespace qv_launcher

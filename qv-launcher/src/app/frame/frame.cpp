// App::draw: one frame of the launcher window. The frame facts (from what the last pump
// pass read of the stores), then the UI frame (white background, navigation column with the logo, the
// tab buttons and the account strip, header line, content area), then the working
// copies written back and the frame's Actions queued, the oldest returned. Uses only the UI toolkit,
// so tests run it headless; the window's back ends prepare the frame before and
// render it after.
#include "app/frame/frame.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "qv_signal/transport.hpp"
#include "screens/account_strip.hpp"
#include "screens/first_run_page.hpp"
#include "screens/settings_shortcuts.hpp"
#include "widgets/color.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/material.hpp"
#include "widgets/recorder.hpp"
#include "widgets/tab_icons.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher {

namespace {

constexpr ImGuiWindowFlags kHostFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

void hline(ImDrawList* dl, float x0, float x1, float y) {
  dl->AddLine(ImVec2(x0, y), ImVec2(x1, y), packed(palette::kLightBorder), 1.0f);
}

// One tab button; true when clicked. `hover_tint`: whether hovering tints it.
bool tab_button(Tab t, bool current, bool hover_tint, ImVec2 pos) {
  using namespace palette;
  const ImVec2 end(pos.x + kTabWidth, pos.y + kTabHeight);
  ImGui::PushID(static_cast<int>(t));
  const Response r = hit_area("tab", pos, end);
  ImGui::PopID();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (current || (r.hovered && hover_tint))
    paint(dl, material::flat_shape(pos, end, current ? kVioletTint : kHoverTint, std::nullopt, kColumn, 6));
  const Rgba ink = current ? kViolet : kSecondary;
  const float mid = pos.y + kTabHeight / 2;
  paint_tab_icon(t, dl, ink, ImVec2(pos.x + 20, mid));
  const std::string label = ui_text(tab_label(t));
  record_control(label, pos, end, true, {.id = "tab", .checked = current});
  paint_text_vcentred(dl, pos.x + 39, mid, label, TextStyle{SEMIBOLD_FAMILY, 14, ink});
  return r.clicked;
}

account_strip::Inputs strip_inputs(const App& app, const FrameFacts& f) {
  account_strip::Inputs in;
  if (app.account.profile) {
    account_strip::ProfileFacts p;
    p.email = app.account.profile->email;
    if (!app.account.profile->teams.empty()) p.first_team = app.account.profile->teams.front();
    in.profile = std::move(p);
  }
  in.account_name = app.account.verified_email;
  in.viewer_credential = f.viewer_credential;
  in.checking_sign_in = f.checking_sign_in;
  in.credential_refused = credential_facts::refusal_text(app.store_facts.credential);
  in.company_access = f.company_access;
  in.hosted = f.hosted;
  in.company_name = app.team.default_workspace;
  in.workspace_selected = app.team.selected_workspace.has_value();
  if (!app.team.account_teams.empty()) in.first_account_team = app.team.account_teams.front();
  in.sign_in_in_progress = app.sign_in.pending;
  in.refresh_in_progress = account::profile_refresh_pending(app.account);
  in.refresh_failed = app.account.profile_notice.has_value();
  in.company_unconfirmed = company_refresh::gave_up(app.team.refresh) && app.team.data != team::Data::Loaded;
  return in;
}

std::string translate_text(std::string_view s) { return ui_text(s); }

// The navigation column: fill, border, header line, logo, tabs, separator, strip.
void navigation_column(const App& app, const FrameLayout& lay, const FrameFacts& facts, FrameWork& work,
                       FrameOutputs& out) {
  using namespace palette;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 o = vp->Pos;
  ImGui::SetCursorScreenPos(o);
  ImGui::BeginChild("##navigation", ImVec2(lay.column_width, vp->Size.y), false, kAreaFlags);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float right = o.x + lay.column_width, bottom = o.y + vp->Size.y;
  dl->AddRectFilled(o, ImVec2(right, bottom), packed(kColumn));
  const float border_x = std::round(right) - 0.5f;
  dl->AddLine(ImVec2(border_x, o.y), ImVec2(border_x, bottom), packed(kLightBorder), 1.0f);
  hline(dl, o.x, right, o.y + kHeaderLineY);

  brand::paint_logo(ImVec2(o.x + 22, o.y + lay.logo_top), ImVec2(o.x + 22 + 156, o.y + lay.logo_top + 35));

  // While the content area asks the setup question instead of showing the tab's page,
  // no tab reads as the one shown; nor does the chosen one under the pointer, which a
  // click would not change.
  const bool page_shown = !(app.setup_purpose == SetupPurpose::Ask && work.tab != Tab::Remote && !*work.editor);
  const Tab shown = work.tab;
  for (std::size_t i = 0; i < kTabCount; ++i) {
    const Tab t = static_cast<Tab>(i);
    const ImVec2 pos(o.x + kTabIndent, o.y + lay.tabs_top + static_cast<float>(i) * lay.tab_step);
    if (tab_button(t, page_shown && t == shown, page_shown || t != shown, pos)) work.tab = t;
  }

  hline(dl, o.x, right, o.y + lay.separator_y);
  const account_strip::View strip = account_strip::view(strip_inputs(app, facts), translate_text);
  const account_strip::Result clicked = account_strip::draw(strip, o.x, right, o.y + lay.separator_y, bottom);
  if (clicked.show_account) work.tab = Tab::Account;
  if (clicked.button == account_strip::Click::SignOut) out.sign_out = true;
  if (clicked.button == account_strip::Click::SignIn) out.sign_in = true;
  ImGui::EndChild();
}

// The welcome page in place of the tabs: a language picked, or Start.
std::optional<Action> first_run_screen(first_run::State& state) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const first_run_page::View view = first_run_page::view({.language = i18n::resolved(),
                                                          .available_width = vp->Size.x,
                                                          .eula_agreed = state.eula_agreed,
                                                          .privacy_acknowledged = state.privacy_acknowledged,
                                                          .error = state.error,
                                                          .unreadable_receipt =
                                                              state.unreadable_receipt
                                                                  ? std::optional(state.unreadable_receipt->string())
                                                                  : std::nullopt,
                                                          .receipt_fault = state.receipt_fault,
                                                          .viewer = state.viewer,
                                                          .full_document = state.full_document});
  ImGui::SetCursorScreenPos(vp->Pos);
  const first_run_page::Result result = first_run_page::draw(view, state);
  if (result.start) return actions::SaveConsent{};
  if (result.language) return actions::ChooseLanguage{*result.language, false};
  return std::nullopt;
}

}  // namespace

FrameLayout frame_layout(ImVec2 size) {
  FrameLayout l;
  l.compact = size.y < 600;
  l.logo_top = l.compact ? 42 : 70;
  l.tabs_top = l.logo_top + 35 + (l.compact ? 24 : 38);
  l.tab_step = kTabHeight + (l.compact ? 3 : 5);
  l.separator_y = std::round(size.y - (l.compact ? 74 : 88)) + 0.5f;
  l.content_min = ImVec2(l.column_width + 28, 58);
  l.content_max = ImVec2(size.x, size.y - 24);
  return l;
}

std::optional<Action> App::draw() {
  if (!window || !ImGui::GetCurrentContext()) return std::nullopt;
  const ui::UseCaches use_caches(ui_caches);
  ui_caches.shown = {};  // the pages drawn below put back what they show

  // ---- frame facts ----
  FrameFacts facts;
  facts.viewer_credential = store_facts.viewer_credential;
  facts.checking_sign_in = store_facts.credential.found == credential_facts::Found::Busy;
  if (store_facts.directory) facts.hosted = qv_signal::transport::is_hosted(*store_facts.directory);
  facts.company_access = team::company_access(team);

  FrameOutputs out;
  FrameWork work;
  work.tab = tab;
  std::optional<directory::ConnectionEditor> editor = std::move(directory.connection_editor);
  directory.connection_editor.reset();
  work.editor = &editor;

  // ---- the UI frame ----
  if (Recorder* rec = recorder()) rec->begin_frame();
  ImGui::NewFrame();
  keyboard::begin_frame();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);  // square, borderless window area
  ImGui::Begin("##launcher", nullptr, kHostFlags);
  ImGui::PopStyleVar();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), packed(palette::kWhite));
  if (!first_run.complete) {
    out.page_action = first_run_screen(first_run);
  } else {
    // Read before the pages draw, while no control of this frame holds the keys.
    if (setup_purpose != SetupPurpose::Ask && !directory.unapproved && !editor) {
      const bool accept = settings_view::launcher_host_hotkey(settings.client, "hotkey-accept-all");
      const bool kick = settings_view::launcher_host_hotkey(settings.client, "hotkey-kick-all");
      out.shortcut_action = hotkey_action(accept, kick, host_poll.pending);
    }
    const FrameLayout lay = frame_layout(vp->Size);
    navigation_column(*this, lay, facts, work, out);
    hline(dl, vp->Pos.x, vp->Pos.x + vp->Size.x, vp->Pos.y + kHeaderLineY);
    const ImVec2 cmin(vp->Pos.x + lay.content_min.x, vp->Pos.y + lay.content_min.y);
    ImGui::SetCursorScreenPos(cmin);
    ImGui::BeginChild("##content", ImVec2(lay.content_max.x - lay.content_min.x, lay.content_max.y - lay.content_min.y),
                      false, kAreaFlags);
    draw_frame_content(*this, facts, work, out);
    ImGui::EndChild();
  }
  ImGui::End();
  wipe_released_masked_text();
  ImGui::Render();
  if (Recorder* rec = recorder()) rec->end_frame();

  // ---- after the frame ----
  tab = work.tab;
  directory.connection_editor = std::move(editor);
  settings.shown_last_frame = first_run.complete && (tab == Tab::Security || tab == Tab::Settings);

  const Instant now = clock.steady_now();
  if (work.repaint_after)
    repaint_at = now + *work.repaint_after;
  else if (repaint_at && *repaint_at <= now)
    repaint_at.reset();  // served by this frame
  for (Action& a : choose_actions(std::move(out))) waiting_actions.push_back(std::move(a));
  if (waiting_actions.empty()) return std::nullopt;
  Action next = std::move(waiting_actions.front());
  waiting_actions.pop_front();
  // The rest are carried out in the frames that follow.
  if (!waiting_actions.empty()) repaint_at = now;
  return next;
}

void App::put_back(Action action) {
  waiting_actions.push_front(std::move(action));
  repaint_at = clock.steady_now();
}

}  // namespace qv_launcher

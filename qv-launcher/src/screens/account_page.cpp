/*
 * Turns a snapshot of sign-in, company and directory state into a page model, then draws that
 * model and reports what was clicked. view() makes the decisions and fills a View through the card
 * builders, which draw nothing; draw() walks that View with ImGui and returns a Result holding one
 * action slot and a repaint flag. The order inside view() matters: the account card is built
 * first, then the space card is chosen, and only then are the shared failure lines placed, because
 * where they go depends on both. The first company check follows the same split in spaces_check()
 * and draw_spaces_check().
 */
#include "screens/account_page.hpp"

#include <imgui.h>

#include <algorithm>
#include <numbers>

#include "core/i18n.hpp"
#include "core/utc_text.hpp"
#include "domain/directory_sync.hpp"
#include "domain/enrollment.hpp"
#include "domain/sign_in.hpp"
#include "domain/team.hpp"
#include "qv_stream/account_browser.hpp"
#include "screens/account_plan.hpp"
#include "screens/computers_status.hpp"
#include "widgets/color.hpp"
#include "widgets/fonts.hpp"
#include "widgets/layout.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"

namespace qv_launcher::account_page {

namespace {

namespace browser = qv_stream::account_browser;
using i18n::format_text;
using i18n::translate;
using ui_icons::ActionIcon;

// Compared with the start of the notice's message key, not its translated text, so the match does
// not depend on the display language. It has to stay equal to the opening words of that key, or
// the sign-out retry button no longer appears.
constexpr std::string_view kSignOutIncomplete = "Sign-out incomplete.";
constexpr Rgba kPlanTint = rgb(0xFBEAF7);
constexpr Rgba kPlanAccent = rgb(0xCC089E);
constexpr Rgba kFigures = rgb(0x555553);

bool guest(const Workspace& w) { return w.access_kind == qv_stream::team_directory::AccessKind::Guest; }

// A missing directory counts as refused, the same as one that fails validation. Web rows that open
// the account browser depend on this.
bool directory_accepted(const std::optional<std::string>& directory) {
  return directory && browser::validate_directory(*directory).has_value();
}

// The profile's teams count only during a sign-in, while memberships count without one. One owner
// role in either list is enough, and it only removes the row for starting a new company.
bool owns_company(const Inputs& in) {
  const auto owner = [](const AccountTeam& t) { return t.role == "owner"; };
  if (in.signed_in && in.profile && std::ranges::any_of(in.profile->teams, owner)) return true;
  return std::ranges::any_of(in.memberships, owner);
}

// The management hand-off, when one is offered.
std::optional<RowAction> hand_off(std::optional<Action> action) {
  // std::get throws std::bad_variant_access when the action holds another alternative, so callers
  // may pass only an OpenAccountBrowser or nothing. Nothing stays nothing, which leaves the row
  // without an action.
  if (!action) return std::nullopt;
  return std::get<actions::OpenAccountBrowser>(std::move(*action));
}

// The row is kept even when the action is empty: if enabled it can still be clicked, and draw_rows
// then clears the action slot instead of filling it.
Row web_row(std::string label, std::string hover, ActionIcon icon, bool enabled, std::optional<RowAction> action) {
  return Row{std::move(label), std::move(hover), icon, ui_icons::kTrailingArrowUpRight, enabled, std::move(action)};
}

// Why a signed-in account has no details to show when no refresh could bring them: only
// the hosted service's kind of directory is asked for a profile. An unreadable settings
// file is named by the page itself (`unreadable_line`).
std::optional<std::string> no_details(const Inputs& in) {
  if (!in.signed_in || in.hosted || in.settings_unreadable) return std::nullopt;
  if (!in.directory) return translate("No directory configured (Settings, Network)");
  return translate("This directory has no account service. Account details need the Quorvel service's own "
                   "directory (Settings, Network).");
}

// settings_unreadable is both flag and value: its presence means the file could not be read, and
// its content fills the path in the message.
std::optional<std::string> unreadable_line(const Inputs& in) {
  if (!in.settings_unreadable) return std::nullopt;
  return format_text(directory_sync::kSettingsUnreadable, {{"path", *in.settings_unreadable}});
}

// Exactly one heading comes out of this: an e-mail, the unavailable sign-in, checking, or a
// standing. draw_account_card tests them as one chain and relies on that. The company lines and
// web rows are worked out separately below.
AccountCard account_card(const Inputs& in, bool owner) {
  AccountCard c;
  // The company's e-mail would stand silently where the refused personal sign-in was.
  c.sign_in_unavailable = in.hosted && in.credential_refused && !in.signed_in;
  // A fetched profile wins over the address verified earlier, which is marked so that the card can
  // ask for a refresh. The company's e-mail is the last choice and needs company access without a
  // personal sign-in.
  if (in.signed_in && in.profile) {
    c.email = in.profile->email;
  } else if (in.signed_in && in.verified_email) {
    c.email = *in.verified_email;
    c.previously_verified = true;
  } else if (!in.signed_in && in.team_email && in.company_access && !c.sign_in_unavailable) {
    c.email = *in.team_email;
  }
  // Checking is said only while a refresh runs; otherwise what is known stands in its place.
  if (!c.email && !c.sign_in_unavailable) {
    if (in.signed_in && in.profile_refreshing) {
      c.checking = true;
    } else {
      // view() builds this card only with a sign-in or company access, so without a sign-in
      // company access is what remains to be named.
      c.standing = translate(in.signed_in ? "Identity not verified" : "Company access");
      c.no_details = no_details(in);
    }
  }
  // Shown beside the heading and not instead of it, because a signed-in account may carry a
  // different address from the one the guest access was given to.
  if (in.team_email && std::ranges::any_of(in.workspaces, guest))
    c.guest_email_line = format_text("게스트 접근 이메일: {email}", {{"email", *in.team_email}});
  // A directory without a company service finds no company and joins none as a guest.
  const bool no_company_service = in.directory && !team::offers_team_login(*in.directory) && !in.company_access;
  // no_company_service is false both when company access exists and when no directory is set, so
  // an unset directory does not by itself hide the guest sign-in.
  c.guest_sign_in = in.signed_in && !in.company_access && !no_company_service && !in.settings_unreadable;
  // What is known of the company is said; none is said to be missing while the account
  // names one. Nothing is known yet while the first space is being chosen.
  const bool names_company = (in.profile && !in.profile->teams.empty()) || !in.memberships.empty();
  // The first matching branch wins, so a fault and a "no company" line never appear together.
  // Setting company_fault here also makes view() leave the same notice out below the card.
  if (in.company_fault && in.company_notice && !in.choosing_first_space) {
    c.company_fault = translate(*in.company_notice);
    // Only an unreachable company gets a retry button; other faults are stated without one.
    c.company_retry = *in.company_fault == team::Fault::Unreachable;
  } else if (in.settings_unreadable && !in.company_access) {
    // No directory was asked for the account's companies: that none is there is not known.
    // Company access asks the company's own directory, whose answer stands.
  } else if (no_company_service && in.workspaces.empty()) {
    c.no_company.push_back(translate("This directory has no company service. Company spaces need the Quorvel "
                                     "service's own directory (Settings, Network)."));
  } else if (in.workspaces.empty() && !in.choosing_first_space && names_company) {
    // For example, a profile that lists one team while workspaces is empty lands here, so the user
    // is not told that there is no company to choose.
    c.no_company.push_back(translate(
        "This account's company is not available here yet. Check company membership on the web with the same "
        "Quorvel account, then refresh."));
  } else if (in.workspaces.empty() && !in.choosing_first_space) {
    // With company access and an empty list two lines are shown, this guest hint first and the
    // general advice after it. Without company access only the general advice appears.
    if (in.company_access)
      c.no_company.push_back(translate(
          "게스트 접근이 보이지 않으면 초대 수락 상태와 만료 여부를 확인하고 새로고침하세요. 접근이 취소되었을 수도 "
          "있습니다."));
    c.no_company.push_back(translate(
        "선택할 수 있는 회사가 없습니다. 같은 Quorvel 계정으로 웹에서 회사 초대를 확인하거나 새 회사 만들기 "
        "안내를 확인하세요. 완료 후 새로고침하세요."));
  }
  if (directory_accepted(in.directory)) {
    // While a browser hand-off is pending the rows stay visible but disabled, so a second one
    // cannot be started from them.
    const bool enabled = !in.browser_pending;
    const auto open = [](browser::Destination d) { return actions::OpenAccountBrowser{.destination = d}; };
    c.web_rows.push_back(web_row("계정·프로필·초대", "계정 정보와 회사 초대 확인", ActionIcon::Users, enabled,
                                 open(browser::Destination::Account)));
    c.web_rows.push_back(
        web_row("보안", "로그인과 계정 보안 관리", ActionIcon::KeyRound, enabled, open(browser::Destination::Security)));
    // An owner gets two web rows and others get three; draw_rows divides the width by the count,
    // so the remaining rows widen to fill the space.
    if (!owner)
      c.web_rows.push_back(web_row("새 회사 만들기", "회사 시작 안내 확인", ActionIcon::Link, enabled,
                                   open(browser::Destination::TeamStart)));
  }
  return c;
}

// Produces one of three bodies for draw_plan_body: a fallback title, a spinner or the plan itself.
// The spinner appears only when there is neither a profile nor a verified address, so a refresh
// over known details does not hide them.
PlanCard plan_card(const Inputs& in) {
  PlanCard p;
  if (in.profile) {
    p.separation_note = true;
    if (!in.profile->entitlements) {
      p.fallback_title = translate("Plan details unavailable");
      p.fallback_detail = translate("This directory did not return entitlements. No plan has been assumed.");
    } else {
      const auto& e = *in.profile->entitlements;
      // The plan label, access line and notice are looked up as message keys here, while the
      // figure and beta lines are taken as they come. Moving them is fine because shown is a local
      // value and over_limit is read from the profile.
      auto shown = account_view::account_presentation(e);
      p.plan_label = translate(shown.plan_label);
      if (shown.access_line) p.access_line = translate(*shown.access_line);
      if (shown.notice) p.plan_notice = translate(*shown.notice);
      p.figure_lines.push_back(std::move(shown.host_line));
      if (shown.members_line) p.figure_lines.push_back(std::move(*shown.members_line));
      p.beta_line = std::move(shown.beta_line);
      p.over_limit = e.over_limit;
    }
  } else if (in.verified_email) {
    p.fallback_title = translate("Plan and access details unavailable");
  } else if (in.profile_refreshing) {
    p.spinner = true;
  } else {
    p.fallback_title = translate("Account details unavailable");
  }
  if (in.profile_notice) p.profile_notice = translate(*in.profile_notice);
  if (in.directory) {
    // No row is made when the directory yields no trusted site address. Unlike the account browser
    // rows, this one stays enabled during a pending hand-off because it opens a plain URL.
    if (auto url = account_view::trusted_site_url(*in.directory, "/pricing"))
      p.pricing = Row{"플랜 보기", "요금제와 이용 한도 확인", ActionIcon::Link, ui_icons::kTrailingArrowUpRight, true,
                      actions::OpenUrl{std::move(*url)}};
  }
  return p;
}

// Looks the id up in two independent lists, and either lookup can miss: workspaces supply the
// label and guest state, memberships the role. Both pointers refer into the caller's vectors, so
// only copied values go into the card.
CompanyCard company_card(const Inputs& in, const std::string& id) {
  CompanyCard c;
  const auto ws = std::ranges::find(in.workspaces, id, &Workspace::id);
  const Workspace* w = ws == in.workspaces.end() ? nullptr : &*ws;
  const auto ms = std::ranges::find(in.memberships, id, &AccountTeam::id);
  const AccountTeam* m = ms == in.memberships.end() ? nullptr : &*ms;
  if (w) {
    c.workspace_label = remote_view::workspace_label(*w);
    c.guest = guest(*w);
    if (c.guest && w->access_expires_at)
      c.guest_expiry = format_text("Guest access expires: {time}", {{"time", utc_minute_text(*w->access_expires_at)}});
  }
  // A membership role is shown even for a guest workspace. A guest without a membership gets no
  // role line, and anyone else without one is told that the role needs checking.
  if (m)
    c.role_line = format_text("회사 역할: {}", {{"0", translate(account_view::role_word(m->role))}});
  else if (!c.guest)
    c.role_line = translate("회사 역할: 확인 필요");
  // Confirmation needs all three: the workspace is listed, company access exists, and there is a
  // membership or guest access. A listed workspace with neither of the last two still reads as
  // needing a check.
  c.access_line = translate(w && in.company_access && (m || c.guest)
                                ? "회사 접근: 서버에서 확인된 소속과 배정 권한을 사용합니다."
                                : "회사 접근: 확인 필요 · 계정을 새로고침하세요.");

  // Added without looking at the directory, so the card has at least this row. A usable directory
  // setting adds two rows for a managing role or one for others.
  c.rows.push_back(Row{"배정된 컴퓨터", "접속 가능한 회사 컴퓨터 보기", ActionIcon::MonitorCheck,
                       ui_icons::kTrailingChevron, true, actions::ShowComputers{}});
  if (in.directory) {
    const bool enabled = !in.browser_pending;
    if (m && account_view::manages_company(m->role)) {
      c.rows.push_back(web_row("회사 접근 관리", "멤버와 접근 권한 관리", ActionIcon::Users, enabled,
                               hand_off(account_view::company_management_action(
                                   *in.directory, "resources?view=members", id, in.memberships))));
      c.rows.push_back(web_row("회사 컴퓨터 관리", "회사 컴퓨터와 배정 관리", ActionIcon::MonitorCheck, enabled,
                               hand_off(account_view::company_management_action(
                                   *in.directory, "resources?view=computers", id, in.memberships))));
    } else {
      // The home row is listed even when the directory or the id is not accepted; home then stays
      // empty and the row has nothing to open.
      std::optional<RowAction> home;
      if (directory_accepted(in.directory) && browser::valid_workspace(id))
        home = actions::OpenAccountBrowser{.workspace = id, .destination = browser::Destination::Company};
      c.rows.push_back(web_row("회사 홈", "회사 정보와 소속 확인", ActionIcon::Users, enabled, std::move(home)));
    }
  }
  return c;
}

// One button serves both directions: it sends while idle and cancels during an attempt. The fields
// are locked in the other phases, so the e-mail and name on screen remain those the attempt began
// with.
EnrollmentForm enrollment_form(const EnrollmentInputs& in) {
  EnrollmentForm f;
  const bool idle = in.phase == enrollment::kTeamIdle;
  f.button = idle ? FormButton::Send : FormButton::Cancel;
  f.fields_enabled = idle;
  // authority holds either the directory to enroll with or the reason there is none. With a
  // reason, f.authority keeps its default, and the idle button stays disabled so that default is
  // not sent.
  if (in.authority) f.authority = *in.authority;
  else f.refusal = translate(in.authority.error());
  // A cancel already asked for is answered by the attempt's end; a start needs a
  // directory that allows one and a completed sign-out.
  f.button_enabled = idle ? in.authority.has_value() && !in.sign_out_incomplete
                          : in.phase == enrollment::kTeamRequesting || in.phase == enrollment::kTeamLinkSent;
  if (in.notice) f.notice = translate(*in.notice);
  // Offered only while idle, so reloading company access does not compete with a running attempt.
  f.reload = idle && in.offer_reload;
  return f;
}

// ---- drawing ----

void note(std::string_view text, Rgba color = palette::kSecondary, float size = 13) {
  // The wrap position is measured from the window's left edge, so the cursor's x is added to the
  // room left: a cursor at 20 with 380 available wraps at 400. The pop restores the previous
  // wrapping for later text.
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
  label(text, TextStyle{FontFamily::Proportional, size, color});
  ImGui::PopTextWrapPos();
}

// The start angle grows by a full circle per second and the arc covers three quarters of one. With
// radius 8 the item takes 16 by 16, and the arc at radius 7 with a stroke of 2 just reaches its
// edge. It moves only when new frames are drawn, so callers set repaint_soon.
void spinner(float radius = 8) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(2 * radius, 2 * radius));
  const float start = static_cast<float>(ImGui::GetTime()) * 2 * std::numbers::pi_v<float>;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(ImVec2(p.x + radius, p.y + radius), radius - 1, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  dl->PathStroke(packed(palette::kAccent), 0, 2.0f);
}

// The titled card of the pages with the item spacing of its body.
void titled_card(std::string_view title, const std::function<void()>& content) {
  support_view::support_reference_card(title, palette::kAccent, nullptr, [&] {
    // Pushed and popped around the call, so a body that returns early still leaves the style stack
    // balanced. Only the vertical spacing changes.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5));
    content();
    ImGui::PopStyleVar();
  });
}

// One horizontal row of action rows; a click on one yields its action, or clears.
void draw_rows(const std::vector<Row>& rows, std::string_view id, Result& out) {
  // Also keeps the width calculation below from dividing by zero.
  if (rows.empty()) return;
  // Passed as a begin and end pair because a string_view need not end in a null character.
  ImGui::PushID(id.data(), id.data() + id.size());
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The gaps are taken off before dividing: 620 available with a gap of 10 and three rows gives
  // (620 - 20) / 3 = 200 for each.
  const float width = (ImGui::GetContentRegionAvail().x - gap * static_cast<float>(rows.size() - 1)) /
                      static_cast<float>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (i) ImGui::SameLine();
    // The index keeps rows with equal labels apart in ImGui's identifiers.
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginGroup();
    {
      // The limit lives only for this inner block, so it ends before the group closes and the next
      // row starts with its own.
      const MaxWidth limit(width);
      if (!r.enabled) ImGui::BeginDisabled();
      const bool clicked = ui_icons::action_row(r.label, r.hover, r.icon, r.trailing).clicked;
      if (!r.enabled) ImGui::EndDisabled();
      if (clicked && r.enabled) {
        // Reset first, so a row without an action also drops one set earlier in the frame. The
        // visit rewraps the narrower RowAction as the general Action, because one variant does not
        // convert to the other.
        out.action.reset();
        if (r.action) out.action = std::visit([](const auto& a) -> Action { return a; }, *r.action);
      }
    }
    ImGui::EndGroup();
    ImGui::PopID();
  }
  ImGui::PopID();
}

void draw_account_card(const View& v, const AccountCard& c, Result& out) {
  titled_card("Quorvel 계정", [&] {
    if (c.email) {
      label(*c.email, TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
      if (c.previously_verified)
        note(translate("이 기기에서 이전에 확인한 계정 · 새로고침하여 현재 정보를 확인하세요."), palette::kText, 14);
    } else if (c.sign_in_unavailable) {
      label(translate("Sign-in unavailable"), TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
      // refusal is filled by view() only when the verify card is not on the page; otherwise the
      // heading stands alone here and that card gives the reason.
      if (c.refusal) note(*c.refusal, palette::kDanger);
    } else if (c.checking) {
      note(translate("계정 정보를 확인 중입니다."), palette::kText, 14);
    } else if (c.standing) {
      label(*c.standing, TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
      if (c.no_details) note(*c.no_details, c.no_details_failure ? palette::kDanger : palette::kText, 14);
    }
    if (c.profile_notice) note(*c.profile_notice, palette::kDanger);
    if (c.guest_email_line) note(*c.guest_email_line);
    note(translate("하나의 Quorvel 계정으로 내 공간과 소속 회사를 선택합니다."));
    if (c.guest_sign_in) {
      space(8);
      note(translate("회사에서 보낸 원래 초대를 브라우저에서 먼저 수락하세요. 이후 초대받은 이메일로 게스트 "
                     "로그인하세요."));
      if (ui_icons::ActionButton("게스트로 로그인").ui().clicked) out.action = actions::GuestSignIn{};
    }
    space(10);
    note(translate("내 공간 / 회사"), palette::kText, 13);
    // Assigned only when a choice was made, so a guest sign-in clicked above is not wiped in
    // frames where the switch returns nothing.
    if (auto picked = remote_view::remote_scope_switch(v.selected_workspace, v.workspaces, v.choosing_first_space,
                                                         v.company_check_ended))
      out.action = std::move(picked);
    note(translate("공간을 전환해도 현재 원격 연결은 계속됩니다."));
    if (c.company_fault) {
      note(*c.company_fault, palette::kDanger);
      if (c.company_retry && ui_icons::ActionButton("다시 시도").ui().clicked) out.action = actions::RefreshAll{};
    }
    for (const auto& line : c.no_company) note(line);
    draw_rows(c.web_rows, "account-web", out);
  });
}

void draw_plan_body(const PlanCard& p, Result& out) {
  if (p.separation_note) {
    note(translate("내 공간 플랜과 등록 컴퓨터는 회사 좌석·접근 배정과 별도로 관리됩니다. 내 컴퓨터는 회사에 자동 "
                   "공유되지 않습니다."));
    space(14);
  }
  // plan_card() sets only one of these three, so the order of the tests settles no conflict. With
  // a fallback or spinner, the figures and the limit warning are skipped along with the plan
  // panel.
  if (p.fallback_title) {
    label(*p.fallback_title, TextStyle{SEMIBOLD_FAMILY, 16, palette::kText});
    if (p.fallback_detail) note(*p.fallback_detail, palette::kSecondary, 12.5f);
  } else if (p.spinner) {
    spinner();
    out.repaint_soon = true;
    ImGui::SameLine();
    note(translate("Refreshing account details…"), palette::kText, 14);
  } else if (p.plan_label) {
    // The plan panel: its tint is painted behind the content once its height is known.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImDrawListSplitter layers;  // the card frame splits the list too
    // Content goes to channel 1 first and the tint to channel 0 afterwards. Merging puts channel 0
    // first in the draw order, so the fill lands behind text that was already submitted.
    layers.Split(dl, 2);
    layers.SetCurrentChannel(dl, 1);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The padding is 12 on each side, which is why the inner width is reduced by 24: a panel 400
    // wide gives its text 376. The bottom edge adds the same 12 below the group.
    ImGui::SetCursorScreenPos(ImVec2(top.x + 12, top.y + 12));
    ImGui::BeginGroup();
    {
      const MaxWidth inner(width - 24);
      label(translate("내 공간 플랜"), TextStyle{FontFamily::Monospace, 10.5f, palette::kSecondary});
      label(*p.plan_label, TextStyle{SEMIBOLD_FAMILY, 17, kPlanAccent});
      if (p.access_line) {
        space(8);
        label(translate("ACCESS"), TextStyle{FontFamily::Monospace, 10.5f, palette::kSecondary});
        label(*p.access_line, TextStyle{SEMIBOLD_FAMILY, 14, palette::kText});
      }
      if (p.plan_notice) {
        space(4);
        note(*p.plan_notice, palette::kText, 12.5f);
      }
    }
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + 12;
    layers.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(top, ImVec2(top.x + width, bottom), packed(kPlanTint), 10);
    layers.Merge(dl);
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    // Moving the cursor alone does not extend the content area in ImGui; an item has to be
    // submitted there. This one has no height and makes the enclosing card include the panel's
    // lower padding.
    ImGui::Dummy(ImVec2(width, 0));
    space(12);
    for (const auto& line : p.figure_lines) note(line, kFigures, 13);
    if (p.beta_line) note(*p.beta_line, kPlanAccent, 13);
    if (p.over_limit) {
      space(8);
      note(translate("This account is over its effective plan limit."), palette::kDanger, 13);
    }
  }
  if (p.profile_notice) {
    space(8);
    note(*p.profile_notice, palette::kSecondary, 12);
  }
  space(14);
  if (p.pricing) {
    std::vector<Row> row{*p.pricing};
    const float avail = ImGui::GetContentRegionAvail().x;
    {
      // Leaves 48 of the line for the refresh button that follows: with 500 available the pricing
      // row gets 452. The block ends the limit before that button is drawn.
      const MaxWidth limit(avail - 48);
      draw_rows(row, "pricing", out);
    }
    // Only needed after a pricing row; without one the refresh button starts its own line.
    ImGui::SameLine();
  }
  if (ui_icons::refresh_button("Refresh account").clicked) out.action = actions::RefreshAccount{};
}

void draw_company_body(const CompanyCard& c, Result& out) {
  // The label is missing when the chosen id was not among the workspaces. Guest details come from
  // the same entry, so they are skipped too, while the role and access lines are still drawn.
  if (c.workspace_label) {
    label(*c.workspace_label, TextStyle{SEMIBOLD_FAMILY, 14, palette::kText});
    if (c.guest_expiry) note(*c.guest_expiry);
    if (c.guest) note(translate("제어만 가능 · 클립보드 사용 안 함"));
  } else {
    note(translate("선택한 회사 정보를 확인할 수 없습니다. 새로고침하세요."));
  }
  if (c.role_line) note(*c.role_line, palette::kText, 13);
  note(c.access_line);
  note(translate("회사는 회사 플랜의 사용자 좌석과 컴퓨터 접근 배정을 사용합니다."));
  draw_rows(c.rows, "company-rows", out);
}

void draw_enrollment(const EnrollmentForm& f, Form form, Result& out) {
  titled_card("회사에 이 기기 연결", [&] {
    note(translate("업무 이메일로 받은 확인 링크를 열면 이 기기가 회사에 연결됩니다."));
    if (f.refusal) note(*f.refusal, palette::kDanger, 12.5f);
    // Fields take the available width but stop growing at 420.
    const float width = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
    if (!f.fields_enabled) ImGui::BeginDisabled();
    field_label("업무 이메일");
    text_field("##team-enrollment-email", form.email, "name@company.com", width);
    field_label("기기 이름");
    text_field("##team-enrollment-name", form.name, "기기 이름", width);
    if (!f.fields_enabled) ImGui::EndDisabled();
    space(8);
    // f is const, so the flag cannot change before the matching EndDisabled and the pair stays
    // balanced. The click tests check the same flag again before an action is set.
    if (!f.button_enabled) ImGui::BeginDisabled();
    if (f.button == FormButton::Send) {
      ui_icons::ActionButton send("확인 링크 보내기");
      send.primary = true;
      if (std::move(send).ui().clicked && f.button_enabled)
        out.action = actions::StartTeamEnrollment{f.authority, form.email, form.name};
    } else if (ui_icons::ActionButton("취소").ui().clicked && f.button_enabled) {
      out.action = actions::CancelTeamEnrollment{};
    }
    if (!f.button_enabled) ImGui::EndDisabled();
    if (f.notice) note(*f.notice, palette::kText, 12.5f);
    if (f.reload && ui_icons::ActionButton("회사 접근 다시 불러오기").ui().clicked)
      out.action = actions::RefreshWorkspaces{};
  });
}

}  // namespace

// Picks exactly one space card, and the order of the tests is the priority: a selected company,
// the first company check, a local connection, the personal plan, then verification. For example,
// a signed-in account on a directory that is not hosted gets the local card, because that test
// comes before the personal one.
View view(const Inputs& in) {
  View v;
  if (in.browser_notice) v.status = translate(*in.browser_notice);
  v.status_spinner = in.browser_notice && in.browser_pending;
  const bool owner = owns_company(in);
  // The company directory's answer, or its failure and a retry, stand where the company
  // space will be; the rest of the page stays, so the personal space can be chosen.
  v.choosing_first_space = in.choosing_first_space && in.hosted && !in.selected_workspace;
  if (in.signed_in || in.company_access) {
    v.account = account_card(in, owner);
    // A fault is said in the account card, in place of the company.
    const bool unasked = in.settings_unreadable && in.company_notice &&
                         i18n::key_of(*in.company_notice) == team::kNoCompanyLinked;
    // The notice is dropped when it would repeat a fault or the first company check. It is also
    // dropped when it says that no company is linked while the settings file is unreadable, since
    // that was never asked.
    if (in.company_notice && !v.choosing_first_space && !v.account->company_fault && !unasked) {
      v.company_notice = translate(*in.company_notice);
      v.retry_sign_out = i18n::key_of(*in.company_notice).starts_with(kSignOutIncomplete);
    }
  }
  if (in.selected_workspace) {
    v.space = SpaceCard::Company;
    v.company = company_card(in, *in.selected_workspace);
  } else if (v.choosing_first_space) {
    v.space = SpaceCard::CompanyCheck;
    v.company_check = spaces_check(in.company_refreshing, in.company_notice);
  } else if (!in.settings_unreadable && !in.hosted) {
    // An unreadable settings file skips this card and the personal one, so without a selected
    // company or a first check it ends at verification, where the file is named.
    v.space = SpaceCard::Local;
  } else if (!in.settings_unreadable && in.signed_in) {
    v.space = SpaceCard::Personal;
    v.plan = plan_card(in);
  } else {
    v.space = SpaceCard::VerifyCompany;
    // A refused credential takes the place of a profile failure here, and the sign-in notice is
    // kept apart so that both can be shown.
    if (in.credential_refused)
      v.verify_notice = *in.credential_refused;
    else if (in.profile_notice)
      v.verify_notice = translate(*in.profile_notice);
    if (in.sign_in_notice) v.verify_sign_in_notice = translate(*in.sign_in_notice);
    // A credential the store refuses would be refused again once a sign-in saves it.
    const bool served = sign_in::served(in.directory);
    // The button needs a directory that serves sign-ins and readable settings as well as a
    // credential store that has not refused. The refresh button on the same card does not depend
    // on these.
    v.verify_sign_in = !in.credential_refused && served && !in.settings_unreadable;
    v.verify_advice = !in.settings_unreadable;
    if (in.settings_unreadable) {
      v.verify_unserved = unreadable_line(in);
      v.verify_unserved_failure = true;
    } else if (!served) {
      v.verify_unserved = translate(
          "No sign-in serves this directory. A personal sign-in needs the Quorvel service's own directory "
          "(Settings, Network).");
    }
  }
  v.selected_workspace = in.selected_workspace;
  v.workspaces = in.workspaces;
  v.company_check_ended = in.company_check_ended;
  // The personal space's card and the verify card say how the profile read ended; under a
  // company space, the account card does, or the page itself where there is none.
  if (in.profile_notice && v.space != SpaceCard::Personal && v.space != SpaceCard::VerifyCompany) {
    // Exactly one place receives the line: the account card when there is one, otherwise the top
    // of the page. Setting both would show the failure twice.
    if (v.account) v.account->profile_notice = translate(*in.profile_notice);
    else v.profile_notice = translate(*in.profile_notice);
  }
  // Said once on the page: the verify card, where it stands, already names the refusal.
  if (v.account && v.account->sign_in_unavailable && v.space != SpaceCard::VerifyCompany)
    v.account->refusal = in.credential_refused;
  // The unreadable settings file likewise, under an account it leaves without details.
  if (v.account && v.account->standing && v.space != SpaceCard::VerifyCompany && in.signed_in)
    if (auto line = unreadable_line(in)) {
      // Nothing is lost by this assignment, because no_details() returns nothing when the settings
      // file is unreadable. The failure flag turns the line to the danger colour.
      v.account->no_details = std::move(line);
      v.account->no_details_failure = true;
    }
  // Enrollment is built independently of the chosen space card, so it can appear below whichever
  // one is drawn.
  if (in.hosted) v.enrollment = enrollment_form(in.enrollment);
  return v;
}

// Draws from top to bottom into one Result. The action slot is shared by the whole page, so a card
// must write to it only on a click, or it would erase what an earlier card reported.
Result draw(const View& v, Form form) {
  Result out;
  label(translate("계정"), TextStyle{BOLD_FAMILY, 26, palette::kText});
  space(6);
  label(translate("계정 정보와 소속 공간을 확인하고 관리하세요."),
        TextStyle{FontFamily::Proportional, 13, palette::kSecondary});
  space(12);
  // The spinner comes before the text on the same line, and its repaint request keeps it turning
  // while the browser hand-off is pending.
  if (v.status) {
    if (v.status_spinner) {
      spinner();
      out.repaint_soon = true;
      ImGui::SameLine();
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
    label(*v.status, TextStyle{FontFamily::Proportional, 13, palette::kText});
    ImGui::PopTextWrapPos();
    space(8);
  }
  if (v.profile_notice) {
    note(*v.profile_notice, palette::kDanger);
    space(8);
  }
  if (v.account) {
    draw_account_card(v, *v.account, out);
    // view() sets this notice only together with an account card, so testing it inside this branch
    // loses nothing.
    if (v.company_notice) {
      space(8);
      note(*v.company_notice, palette::kSecondary, 12);
      if (v.retry_sign_out && ui_icons::ActionButton("로그아웃 재시도").ui().clicked) out.action = actions::SignOut{};
    }
  }
  space(20);
  // Only the model belonging to the chosen card is read; the others keep their defaults because
  // view() did not fill them.
  switch (v.space) {
    case SpaceCard::Local:
      titled_card("로컬 연결", [&] { note(translate("Local connections do not use a Quorvel account.")); });
      break;
    case SpaceCard::Personal:
      titled_card("내 공간", [&] { draw_plan_body(v.plan, out); });
      break;
    case SpaceCard::VerifyCompany:
      titled_card("회사 소속 확인", [&] {
        // The loop holds pointers to optionals: one dereference tests whether there is a notice,
        // the second reaches its text.
        for (const auto* notice : {&v.verify_notice, &v.verify_sign_in_notice}) {
          if (!*notice) continue;
          note(**notice, palette::kDanger);
          space(8);
        }
        if (v.verify_advice) note(translate("회사 소속과 접근 권한을 확인한 뒤 새로고침하세요."));
        if (v.verify_unserved) note(*v.verify_unserved, v.verify_unserved_failure ? palette::kDanger : palette::kText);
        if (v.verify_sign_in) {
          ui_icons::ActionButton sign_in("Sign in");
          sign_in.primary = true;
          // An empty address field: the sign-in starts by asking for it.
          if (std::move(sign_in).ui().clicked) out.action = actions::EmailSignIn{};
          ImGui::SameLine();
        }
        if (ui_icons::refresh_button("회사 새로고침").clicked) out.action = actions::RefreshAccount{};
      });
      break;
    case SpaceCard::Company:
      titled_card("회사 소속", [&] { draw_company_body(v.company, out); });
      if (ui_icons::refresh_button("계정·회사 새로고침").clicked) out.action = actions::RefreshAccount{};
      break;
    case SpaceCard::CompanyCheck:
      titled_card("회사 소속", [&] {
        // The check returns its own Result, which has to be merged: the repaint flags are
        // combined, and the action is moved only when set, so an earlier click on the page
        // survives.
        Result check = draw_spaces_check(v.company_check);
        out.repaint_soon = out.repaint_soon || check.repaint_soon;
        if (check.action) out.action = std::move(check.action);
      });
      break;
  }
  if (v.enrollment) {
    space(20);
    draw_enrollment(*v.enrollment, form, out);
  }
  return out;
}

// Sets either the checking text or the retry, never both, so a new request cannot be started from
// here while one runs. The notice is independent and may accompany either.
SpacesCheck spaces_check(bool refreshing, const std::optional<std::string>& notice) {
  SpacesCheck c;
  if (notice) c.notice = translate(*notice);
  // Checking is said only while a request runs; otherwise the company may be asked again.
  if (refreshing)
    c.checking = translate("Checking your spaces…");
  else
    c.retry = true;
  return c;
}

// The same notice is drawn as a quiet remark of size 13 while a check runs, and as an error of
// size 14 once it has ended. The caller has to pass on repaint_soon, or the spinner stops turning.
Result draw_spaces_check(const SpacesCheck& c) {
  Result out;
  if (c.checking) {
    label(*c.checking, TextStyle{FontFamily::Proportional, 14, palette::kText});
    spinner();
    out.repaint_soon = true;
  }
  // Once the check has failed its notice is the failure.
  if (c.notice) note(*c.notice, c.checking ? palette::kSecondary : palette::kDanger, c.checking ? 13.0f : 14.0f);
  if (c.retry && ui_icons::ActionButton("다시 시도").ui().clicked) out.action = actions::RefreshAll{};
  return out;
}

}  // namespace qv_launcher::account_page

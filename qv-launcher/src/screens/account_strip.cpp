#include "screens/account_strip.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "core/i18n.hpp"
#include "core/version.hpp"
#include "widgets/color.hpp"
#include "widgets/layout.hpp"
#include "widgets/material.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/utf8.hpp"

namespace qv_launcher::account_strip {

namespace {

// The company's name as written, its role in the interface language; or, where the
// company's check could not confirm it, that its status is unavailable.
std::string membership(const AccountTeam& team, bool unconfirmed, Translate tr) {
  if (unconfirmed) return i18n::fill_placeholders(tr("{company} · Status unavailable"), {{"company", team.name}});
  return team.name + " · " + tr(role_label(team.role));
}

}  // namespace

std::string_view role_label(std::string_view role) {
  if (role == "member") return "Member";
  if (role == "owner") return "Owner";
  if (role == "admin") return "Administrator";
  return "Role unavailable";
}

View view(const Inputs& in, Translate tr) {
  View s;
  // While another process holds the credential store nothing is known of the sign-in,
  // company access included: the strip says so, as the Account and Remote pages do.
  const bool checking = in.checking_sign_in;
  // The company named with the workspaces is not this account's while the personal
  // space is shown under a viewer credential.
  const std::optional<std::string> company =
      checking || (!in.workspace_selected && in.viewer_credential) ? std::nullopt : in.company_name;
  const bool company_access = in.company_access && !checking;
  // A saved sign-in the hosted service's pages cannot use says why, ahead of what was read
  // of the account before and of the company's identity, which would otherwise stand
  // silently in its place; its path is in the tooltip, the strip being narrow.
  const bool refused = in.credential_refused && in.hosted && !checking;
  const std::string version_text = std::string("v") + version();

  if (checking) {
    s.title = tr("Checking sign-in…");
  } else if (refused) {
    s.title = tr("Sign-in unavailable");
  } else if (in.profile) {
    s.title = in.profile->email;
    s.title_is_account_name = true;
  } else if (in.account_name) {
    s.title = *in.account_name;
    s.title_is_account_name = true;
  } else if (in.viewer_credential) {
    s.title = tr("Identity not verified");
  } else if (company && company_access) {
    s.title = *company;
  } else {
    s.title = tr(company_access ? "Company access" : in.hosted ? "Signed out" : "Local mode");
  }

  bool company_subtitle = false;
  if (checking) {
    s.subtitle = version_text;
  } else if (refused) {
    s.subtitle = *in.credential_refused;
  } else if (company) {
    company_subtitle = true;
    s.subtitle = in.first_account_team ? membership(*in.first_account_team, in.company_unconfirmed, tr)
                                       : tr("Company · Signed in");
  } else if (in.profile) {
    if (in.profile->first_team)
      s.subtitle = membership(*in.profile->first_team, in.company_unconfirmed, tr);
    else
      s.subtitle = in.profile->has_entitlements ? in.profile->access_label : tr("Plan unavailable");
  } else if (company_access) {
    s.subtitle =
        in.first_account_team ? membership(*in.first_account_team, in.company_unconfirmed, tr)
                              : tr("Company · No active memberships");
  } else if (in.account_name) {
    s.subtitle = in.refresh_failed        ? tr("Account refresh failed")
                 : in.refresh_in_progress ? tr("Checking account…")
                 : in.viewer_credential   ? tr("Account details unavailable")
                                          : version_text;
  } else {
    s.subtitle = in.refresh_in_progress ? tr("Verifying account…")
                 : in.viewer_credential ? tr("Account details unavailable")
                                        : version_text;
  }

  s.compact = s.title_is_account_name || company_subtitle;
  s.initial = utf8::upper_initial(s.title, "Z");
  s.online = company_access || in.viewer_credential;

  if (s.title_is_account_name)
    s.text_tooltip = s.title + "\n" + s.subtitle;
  else if (!in.viewer_credential && company_access && company_subtitle)
    s.text_tooltip = *company + "\n" + s.subtitle;
  else
    s.text_tooltip = s.subtitle;

  if (company_access) {
    s.button_tooltip = tr("Sign out");
    s.button = Click::SignOut;
  } else {
    s.button_tooltip = tr(in.viewer_credential     ? "Sign out"
                          : in.sign_in_in_progress ? "Sign-in is in progress"
                          : in.checking_sign_in    ? "Checking sign-in…"
                          : in.hosted              ? "Sign in"
                                                   : "Local connections do not need an account");
    // A sign-in offered over a credential not read yet would replace a valid one.
    if ((in.viewer_credential || in.hosted) && !in.sign_in_in_progress && !in.checking_sign_in)
      s.button = in.viewer_credential ? Click::SignOut : Click::SignIn;
  }
  return s;
}

namespace {

// One line at `left_mid`, shortened with "…" to `width`; recorded whole, over what it shows.
// True when it was shortened.
bool strip_line(ImDrawList* dl, ImVec2 left_mid, float width, const std::string& text, const TextStyle& style) {
  const Elided shown = elide(text, style.family, style.size, std::max(width, 1.0f));
  Recorder* rec = recorder();
  set_recorder(nullptr);
  paint_text_vcentred(dl, left_mid.x, left_mid.y, shown.text, style);
  set_recorder(rec);
  record_text(text, ImVec2(left_mid.x, left_mid.y - style.size / 2),
              ImVec2(left_mid.x + shown.width, left_mid.y + style.size / 2));
  return shown.shortened;
}

// The strip sits at the column's foot, the page beside it and the window's edge below:
// its tooltip goes above it, into the column's free room under the tabs, its lines broken
// to the column's width; on the side of what it explains.
void strip_tooltip(const std::string& text, float left, float right, float y_top, bool at_right) {
  const float width = right - left - 16;
  const ImVec2 size = tooltip_size(text, width);
  hover_text_at(text, ImVec2(at_right ? right - 8 - size.x : left + 8, y_top - 6 - size.y), width);
}

}  // namespace

Result draw(const View& state, float left, float right, float y_top, float bottom) {
  using namespace palette;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float m = (y_top + bottom) / 2;
  Result out;

  // Avatar with the initial and the status dot.
  const ImVec2 avatar_min = snap(ImVec2(left + 12, m - 18)), avatar_max = snap(ImVec2(left + 48, m + 18));
  paint(dl, rounded_box_shape(avatar_min, avatar_max, kHoverTint, kHoverTint, kColumn, 18, 1));
  // At the body size, which is baked: a size of its own would rasterise every character
  // of the interface again for one letter, and any size above it reads blurred.
  paint_text_centred(dl, ImVec2(left + 30, m), state.initial, TextStyle{FontFamily::Proportional, 14, kAccent});
  paint(dl, material::flat_shape(ImVec2(left + 38, m + 8), ImVec2(left + 48, m + 18), state.online ? kGreen : kSecondary,
                                 std::nullopt, kColumn, 5));

  // The two lines, shortened to the text area; its tooltip shows them whole where one was
  // shortened, and is left out where it would only repeat them.
  const ImVec2 text_min(left + 50, y_top + 8), text_max(right - 39, bottom - 8);
  const Response text = hit_area("account-strip-text", text_min, text_max);
  record_control(state.title, text_min, text_max, true, {.id = "account-strip-text"});
  const float room = text_max.x - (left + 56);
  const bool title_cut = strip_line(dl, ImVec2(left + 56, m - 8), room, state.title,
                                    TextStyle{FontFamily::Proportional, state.compact ? 11.5f : 14.0f, kText});
  const bool subtitle_cut = strip_line(dl, ImVec2(left + 56, m + 10), room, state.subtitle,
                                       TextStyle{FontFamily::Proportional, 12, kSecondary});
  if (text.hovered && (title_cut || subtitle_cut)) strip_tooltip(state.text_tooltip, left, right, y_top, false);
  out.show_account = text.clicked;

  // The sign-in / sign-out button.
  const ImVec2 button_min(right - 38, m - 19), button_max(right - 8, m + 19);
  const Response button = hit_area("account-strip-button", button_min, button_max);
  record_control(state.button_tooltip, button_min, button_max, true, {.id = "account-strip-button"});
  if (button.hovered) paint(dl, material::flat_shape(button_min, button_max, kWhite, std::nullopt, kColumn, 8));
  const ImU32 ink = packed(button.hovered ? kText : kSecondary);
  const float x = right - 23, y = m;
  const ImVec2 bracket[] = {{x + 1, y - 6}, {x - 5, y - 6}, {x - 5, y + 6}, {x + 1, y + 6}};
  dl->AddPolyline(bracket, 4, ink, 0, 1.5f);
  dl->AddLine(ImVec2(x - 1, y), ImVec2(x + 7, y), ink, 1.5f);
  dl->AddLine(ImVec2(x + 7, y), ImVec2(x + 3.5f, y - 3.5f), ink, 1.5f);
  dl->AddLine(ImVec2(x + 7, y), ImVec2(x + 3.5f, y + 3.5f), ink, 1.5f);
  if (button.hovered) strip_tooltip(state.button_tooltip, left, right, y_top, true);
  if (button.clicked) out.button = state.button;
  return out;
}

}  // namespace qv_launcher::account_strip

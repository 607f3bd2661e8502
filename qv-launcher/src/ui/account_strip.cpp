/*
 * Works out the account strip's title, subtitle, initial, tooltips and button from one set of
 * inputs, keeping no state. compute first settles which company may be named, then picks title and
 * subtitle through separate precedence chains. The compact flag, initial and text tooltip are
 * derived from those results, so they must come after both chains.
 */
#include "ui/account_strip.hpp"

#include <utility>

#include "version.hpp"
#include "ui/utf8.hpp"

namespace qv_launcher::account_strip {

namespace {

std::string membership(const AccountTeam& team) {
  return team.name + " · " + std::string(role_label(team.role));
}

}  // namespace

// Matches exact lower-case role names; anything else, an empty role included, gives the last text.
// The results are literals, so the returned view does not depend on the argument's lifetime.
std::string_view role_label(std::string_view role) {
  if (role == "member") return "Member";
  if (role == "owner") return "Owner";
  if (role == "admin") return "Administrator";
  return "Role unavailable";
}

State compute(const Inputs& in, Translate tr) {
  State s;
  // The company named with the workspaces is not this account's while the personal
  // space is shown under a viewer credential.
  const std::optional<std::string> company =
      !in.workspace_selected && in.viewer_credential ? std::nullopt : in.company_name;
  const std::string version_text = std::string("v") + version();

  // The first identity known wins: the profile's email outranks account_name, and a company name
  // becomes the title only with company access and no viewer credential.
  if (in.profile) {
    s.title = in.profile->email;
    s.title_is_account_name = true;
  } else if (in.account_name) {
    s.title = *in.account_name;
    s.title_is_account_name = true;
  } else if (in.viewer_credential) {
    s.title = tr("Identity not verified");
  } else if (company && in.company_access) {
    s.title = *company;
  } else {
    s.title = tr(in.company_access ? "Company access" : in.hosted ? "Signed out" : "Local mode");
  }

  bool company_subtitle = false;
  if (company) {
    company_subtitle = true;
    s.subtitle = in.first_account_team ? membership(*in.first_account_team) : tr("Company · Signed in");
  } else if (in.profile) {
    if (in.profile->first_team)
      s.subtitle = membership(*in.profile->first_team);
    else
      s.subtitle = in.profile->has_entitlements ? in.profile->access_label : tr("Plan unavailable");
  } else if (in.company_access) {
    s.subtitle = in.first_account_team ? membership(*in.first_account_team) : tr("Company · No active memberships");
  } else if (in.account_name) {
    // A failed refresh is reported ahead of one in progress; the version fills the line only when
    // there is neither, and no viewer credential.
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
  s.online = in.company_access || in.viewer_credential;

  // company_subtitle is set only when company holds a value, which is what makes the dereference
  // in the second branch valid.
  if (s.title_is_account_name)
    s.text_tooltip = s.title + "\n" + s.subtitle;
  else if (!in.viewer_credential && in.company_access && company_subtitle)
    s.text_tooltip = *company + "\n" + s.subtitle;
  else
    s.text_tooltip = s.subtitle;

  if (in.company_access) {
    s.button_tooltip = tr("Sign out");
    s.button = Click::SignOut;
  } else {
    s.button_tooltip = tr(in.viewer_credential     ? "Sign out"
                          : in.sign_in_in_progress ? "Sign-in is in progress"
                          : in.hosted              ? "Sign in"
                                                   : "Local connections do not need an account");
    // In local mode without a credential, or while a sign-in runs, button keeps its default.
    if ((in.viewer_credential || in.hosted) && !in.sign_in_in_progress)
      s.button = in.viewer_credential ? Click::SignOut : Click::SignIn;
  }
  return s;
}

}  // namespace qv_launcher::account_strip

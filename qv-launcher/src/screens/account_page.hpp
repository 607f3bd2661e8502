// The Account tab while an account is signed in, company access is known or the
// directory is self-hosted: who is signed in, the space selector, the personal plan or
// the selected company, the web pages where both are managed, and the form that joins
// this viewer to a company by a confirmation link mailed to a work address. A screen in
// the shape of README.md: Inputs copied by the frame, a pure view(), a draw() that paints,
// edits only the form's two texts and returns at most one Action.
// UI thread for drawing; view() needs the thread's language only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/action.hpp"
#include "core/library_types.hpp"
#include "domain/enrollment_messages.hpp"
#include "domain/team.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::account_page {

struct EnrollmentInputs {
  // The Team authority the form's start is checked against, or why there is none.
  std::expected<std::string, std::string> authority = std::unexpected(std::string());
  enrollment::TeamEnrollmentPhase phase = enrollment::kTeamIdle;
  std::optional<std::string> notice;  // English; translated here
  bool offer_reload = false;
  bool sign_out_incomplete = false;
};

struct Inputs {
  bool signed_in = false;  // a Viewer credential is saved
  bool hosted = false;     // the directory is the hosted service's kind of address
  std::optional<AccountProfile> profile;
  std::optional<std::string> verified_email;
  bool profile_refreshing = false;
  std::optional<std::string> profile_notice;
  std::optional<std::string> credential_refused;  // why the saved sign-in cannot be used (final text)
  std::optional<std::string> sign_in_notice;      // why the last sign-in ended, English
  std::optional<std::string> browser_notice;  // English, as the pump wrote it
  bool browser_pending = false;
  std::optional<std::string> company_notice;
  std::optional<team::Fault> company_fault;  // what the company notice says went wrong
  std::optional<std::string> directory;
  std::optional<std::string> settings_unreadable;  // the client settings file's path when it cannot be read
  bool company_access = false;
  std::optional<std::string> team_email;
  std::vector<AccountTeam> memberships;
  std::optional<std::string> selected_workspace;
  std::vector<Workspace> workspaces;
  EnrollmentInputs enrollment;
  // The first company space is being chosen for this sign-in: the space card is the
  // company directory's check until a space is chosen.
  bool choosing_first_space = false;
  bool company_refreshing = false;  // a company job runs
  bool company_check_ended = false;  // nothing runs or is due for the company, nor will by itself
};

// What a row's click asks for.
using RowAction = std::variant<actions::OpenAccountBrowser, actions::OpenUrl, actions::ShowComputers>;

// A row: its label and hover text are catalogue keys (the widgets translate them), what
// a click yields is decided here. A click on an enabled row without an action clears
// the page's Action.
struct Row {
  std::string label;
  std::string hover;
  ui_icons::ActionIcon icon = ui_icons::ActionIcon::None;
  std::uint8_t trailing = ui_icons::kTrailingNone;
  bool enabled = true;
  std::optional<RowAction> action;
};

// Texts below are final: fixed ones translated, e-mails and names as they are.
struct AccountCard {
  std::optional<std::string> email;  // the account line
  // Without an e-mail: the profile refresh that may bring one runs, or else what is known
  // of the account in its place and why no details of it can be shown.
  bool checking = false;
  std::optional<std::string> standing;
  std::optional<std::string> no_details;
  bool no_details_failure = false;  // the settings file cannot be read
  // A saved sign-in the hosted service's pages cannot use: said in place of the account
  // line, with why unless the space card below says it.
  bool sign_in_unavailable = false;
  std::optional<std::string> refusal;
  bool previously_verified = false;  // the cached-e-mail note follows the address
  // How the last profile read ended (a refused sign-in, a failed read), where the space
  // card below does not say it.
  std::optional<std::string> profile_notice;
  std::optional<std::string> guest_email_line;
  bool guest_sign_in = false;  // the invitation note and the guest sign-in button
  std::vector<std::string> no_company;  // the lines under the selector without workspaces
  // Why the company is not shown (unreachable, or its record unreadable), in their place;
  // an unreachable one is offered again.
  std::optional<std::string> company_fault;
  bool company_retry = false;
  std::vector<Row> web_rows;
};

struct PlanCard {
  bool separation_note = false;  // a profile is known
  // Exactly one of these leads the body.
  std::optional<std::string> fallback_title;  // semibold 16
  std::optional<std::string> fallback_detail;  // under the fallback title
  bool spinner = false;                        // "Refreshing account details…"
  std::optional<std::string> plan_label;
  std::optional<std::string> access_line;
  std::optional<std::string> plan_notice;
  std::vector<std::string> figure_lines;  // host, named users
  std::optional<std::string> beta_line;
  bool over_limit = false;
  std::optional<std::string> profile_notice;
  std::optional<Row> pricing;  // "View plans" with OpenUrl
};

struct CompanyCard {
  std::optional<std::string> workspace_label;  // absent: the cannot-verify line
  std::optional<std::string> guest_expiry;     // "Guest access expires: <date>"
  bool guest = false;                          // "Control only · Clipboard off"
  std::optional<std::string> role_line;
  std::string access_line;
  std::vector<Row> rows;  // assigned computers first
};

// The page while the first company space is being chosen: "Checking your spaces…" with a
// spinner while the company directory may still answer; once it has failed (a notice and
// no company job running), its notice and a retry instead.
struct SpacesCheck {
  std::optional<std::string> checking;
  std::optional<std::string> notice;
  bool retry = false;
};
// `notice`: the company notice, English; translated here.
SpacesCheck spaces_check(bool refreshing, const std::optional<std::string>& notice);

enum class SpaceCard : std::uint8_t { Local, Personal, VerifyCompany, Company, CompanyCheck };

enum class FormButton : std::uint8_t { Send, Cancel };

struct EnrollmentForm {
  FormButton button = FormButton::Send;
  bool fields_enabled = true;
  bool button_enabled = false;
  std::optional<std::string> refusal;  // why no company can be joined through this directory
  std::optional<std::string> notice;
  bool notice_is_success = false;
  bool reload = false;  // "Reload company access" offered
  std::string authority;  // what a start is checked against
};

struct View {
  std::optional<std::string> status;  // the browser hand-off's text, translated
  bool status_spinner = false;
  // How the last profile read ended, where no card says it (no account card over a
  // company space): under the page's title.
  std::optional<std::string> profile_notice;
  std::optional<AccountCard> account;
  std::optional<std::string> company_notice;
  bool retry_sign_out = false;
  SpaceCard space = SpaceCard::Local;
  PlanCard plan;
  // The verify-company card stands in for the plan card without a personal sign-in, so it
  // says why there is none (a refused credential, an expired sign-in) and offers one
  // where a sign-in can help.
  std::optional<std::string> verify_notice;
  std::optional<std::string> verify_sign_in_notice;  // how the last sign-in ended
  bool verify_sign_in = false;
  bool verify_advice = true;  // to check the membership and refresh, where a directory can be asked
  // In place of the sign-in: no sign-in serves the directory, or the settings file that
  // names one cannot be read (a failure).
  std::optional<std::string> verify_unserved;
  bool verify_unserved_failure = false;
  CompanyCard company;
  SpacesCheck company_check;  // CompanyCheck: where the company space will be
  std::optional<std::string> selected_workspace;
  std::vector<Workspace> workspaces;  // for the space selector
  bool choosing_first_space = false;  // the selector offers the personal space over the check
  bool company_check_ended = false;   // the selector says a company it cannot list is unavailable
  std::optional<EnrollmentForm> enrollment;
};

View view(const Inputs& in);

// The form's two texts (kept by the shell between frames): the work e-mail and the
// device name.
struct Form {
  std::string& email;
  std::string& name;
};

struct Result {
  std::optional<Action> action;
  bool repaint_soon = false;  // a spinner turns
};

Result draw(const View& view, Form form);

Result draw_spaces_check(const SpacesCheck& check);

}  // namespace qv_launcher::account_page

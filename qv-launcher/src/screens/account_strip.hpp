// The account strip at the bottom of the navigation column: who and what this
// launcher is signed in as. A screen in the shape every screen has (README.md): Inputs
// copied from App by the frame; view() is the whole decision, a pure function from the
// Inputs to what the strip shows and what its button does; draw() paints the View and
// returns what was clicked. The strip keeps no state of its own between frames.
// UI thread for drawing; view() is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_types.hpp"

namespace qv_launcher::account_strip {

// What the strip reads of the account profile.
struct ProfileFacts {
  std::string email;
  std::optional<AccountTeam> first_team;
  bool has_entitlements = false;
  std::string access_label;  // the plan and access text of the Account page
};

struct Inputs {
  std::optional<ProfileFacts> profile;
  std::optional<std::string> account_name;  // the stored account e-mail
  bool viewer_credential = false;
  bool checking_sign_in = false;  // the credential store is held elsewhere: neither signed in nor out yet
  std::optional<std::string> credential_refused;  // why the saved sign-in cannot be used (final text)
  bool company_access = false;
  bool hosted = false;
  std::optional<std::string> company_name;  // the company named with the workspaces list
  bool workspace_selected = false;
  std::optional<AccountTeam> first_account_team;  // of the company sign-in
  bool sign_in_in_progress = false;
  bool refresh_in_progress = false;
  bool refresh_failed = false;
  // The company's check stopped with nothing listed: a membership the profile names is
  // not confirmed, as the Account page says.
  bool company_unconfirmed = false;
};

enum class Click : std::uint8_t { None, SignOut, SignIn };

// Texts are final: fixed ones translated, names and e-mails as they are.
struct View {
  std::string title;
  std::string subtitle;
  std::string initial;  // the title's first character in upper case
  bool title_is_account_name = false;
  bool compact = false;  // the title is drawn at 11.5 instead of 14
  bool online = false;   // green status dot
  std::string text_tooltip;  // shown only where the strip shortened a line
  std::string button_tooltip;
  Click button = Click::None;
};

using Translate = std::string (*)(std::string_view);

// "Member", "Owner", "Administrator" or "Role unavailable"; never translated.
std::string_view role_label(std::string_view role);

View view(const Inputs& in, Translate translate);

// What a click on the strip asked for: its button's command, and a request to show the
// Account tab.
struct Result {
  Click button = Click::None;
  bool show_account = false;  // the text area was clicked
};

// Paints the strip between the separator (y_top) and the column bottom, from the
// column's left to its right edge.
Result draw(const View& view, float left, float right, float y_top, float bottom);

}  // namespace qv_launcher::account_strip

// The Account tab while no account is signed in: the sign-in panel (e-mail code,
// Google, guest) with its e-mail rule, and the setup chooser of a fresh profile. Screens
// in the shape of README.md: Inputs copied by the frame, a pure view(), a draw() that
// paints, edits only the sign-in's text and consent box, and returns at most one Action.
// UI thread for drawing; view() is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/action.hpp"
#include "domain/account_messages.hpp"
#include "domain/input_rules.hpp"

namespace qv_launcher::account_view {

// ---- sign-in panel ----
struct LoginInputs {
  float available_width = 0;
  bool pending = false;
  bool google = false;
  bool page_present = false;
  std::size_t step = 0;  // EmailStep's alternative
  std::string terms_version;
  std::string privacy_version;
  bool guest = false;
  bool accept_terms = false;
  bool busy = false;
  std::string email;  // the address field
  std::string code;   // the code field
  // The sign-in's own notice: a step's complaint while it runs, why it ended once it has.
  std::string notice;
  std::string status;  // the window's status line (a sign-in's progress among it)
  bool take_focus = false;  // the step just opened: its field takes the keyboard
  // Shown under the idle card when no sign-in notice is: why the saved sign-in is not
  // in use (refused, expired). Final text.
  std::string account_notice;
};

enum class Mode : std::uint8_t { SignOutIncomplete, Idle, GooglePageReady, GooglePreparing, EmailFlow };
enum class Field : std::uint8_t { None, Email, Code };

struct LoginView {
  float width = 0;
  Mode mode = Mode::Idle;
  bool idle_email_valid = false;  // the idle field holds a valid address
  // E-mail flow
  bool guest_block = false;
  std::string step_text;
  Field field = Field::None;
  bool take_focus = false;  // the field takes the keyboard this frame
  std::string button;  // empty: none
  bool button_enabled = false;
  bool busy = false;
  bool terms_links = false;
  std::string terms_link;    // "Terms of Service ({terms})" filled
  std::string privacy_link;  // "Privacy Policy ({privacy})" filled
  std::string terms_url;
  std::string privacy_url;
  // The notice line: under the idle card, under "Cancel", or alone (sign-out incomplete).
  std::optional<std::string> notice;
  // Drawn as a refusal: a step's complaint, a failure, why the saved sign-in is not in use.
  bool notice_alert = false;
  // Why the saved sign-in is not in use, under the idle card's notice where that says
  // something else (the company's sign-in that expired too).
  std::optional<std::string> account_notice;
};

LoginView login_view(const LoginInputs& in);
std::optional<Action> draw_login(const LoginView& view, account_effects::EmailLogin& login);

// ---- setup chooser ----
std::optional<Action> draw_setup_chooser();

// The filled accent button of the sign-in panel and the setup chooser; `width` 0: as wide
// as the label.
bool accent_button(std::string_view label, float width = 0);

}  // namespace qv_launcher::account_view

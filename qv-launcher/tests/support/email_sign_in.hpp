// The e-mail code sign-in of the real program as its user goes through it on the Account
// tab, against an account stand-in (testsupport::AccountService, whose code is always
// kCode): the address, the code, and for a new account the terms box and its button.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "testsupport/account_service.hpp"
#include "window_program.hpp"

namespace qv_launcher::testing {

inline constexpr const char* kCreateAndSignIn = "Create account and sign in";

// From a frame that shows the terms step: ticks the box (the row right above the button,
// the document links above it, so the click walks up from the button until the button is
// enabled) and presses the button. Empty when pressed, else why not.
inline std::string accept_terms(WindowProgram& program, const Frame& shown) {
  using namespace std::chrono_literals;
  const Item* found = find(shown, 'C', kCreateAndSignIn);
  if (!found) return "no terms step:\n" + labels(shown);
  const Item button = *found;
  Frame last = shown;
  std::optional<Frame> ticked;
  for (int up = 8; up <= 28 && !ticked; up += 5) {
    Item box = button;
    box.x1 = box.x0 + 20;
    box.y0 = box.y1 = button.y0 - static_cast<float>(up);
    if (!click_on(program.window(), box)) return "the click failed";
    ticked = program.frames().wait_for(
        [&](const Frame& f) {
          last = f;
          const Item* b = find(f, 'C', kCreateAndSignIn);
          return b && b->enabled;
        },
        1500ms);
  }
  if (!ticked) return "the terms box could not be ticked:\n" + labels(last);
  if (!click_on(program.window(), *find(*ticked, 'C', kCreateAndSignIn))) return "the click failed";
  return {};
}

// From a frame that shows the tab bar, with no one signed in: signs in as `email`, a new
// account, through the Account tab. Empty once the account strip shows the address, else
// why not.
inline std::string sign_in_by_email(WindowProgram& program, const Frame& shown, const std::string& email) {
  Frame last = shown;
  auto showing = [&](auto want) {
    return program.frames().wait_for(
        [&](const Frame& f) {
          last = f;
          return want(f);
        },
        kWindowLimit);
  };
  const Item* tab = find(shown, 'C', "Account");
  if (!tab || !click_on(program.window(), *tab)) return "no Account tab:\n" + labels(shown);
  auto frame = showing([](const Frame& f) { return find(f, 'C', "name@example.com") != nullptr; });
  if (!frame) return "no address field on the Account tab:\n" + labels(last);
  if (!program.type_into(*find(*frame, 'C', "name@example.com"), email, email)) return program.why();
  frame = showing([](const Frame& f) { return find(f, 'C', "000000") != nullptr; });
  if (!frame) return "no code field:\n" + labels(last);
  const std::string code(testsupport::AccountService::kCode);
  if (!program.type_into(*find(*frame, 'C', "000000"), code, code, false)) return program.why();
  frame = showing([](const Frame& f) {
    const Item* verify = find(f, 'C', "Verify code");
    return verify && verify->enabled;
  });
  if (!frame) return "the code did not enable its button:\n" + labels(last);
  if (!click_on(program.window(), *find(*frame, 'C', "Verify code"))) return "the click failed";
  frame = showing([](const Frame& f) { return find(f, 'C', kCreateAndSignIn) != nullptr; });
  if (!frame) return "no terms step:\n" + labels(last);
  if (std::string why = accept_terms(program, *frame); !why.empty()) return why;
  if (!showing([&](const Frame& f) { return find(f, 'C', email) && !find(f, 'C', "Signed out"); }))
    return "the account strip does not show the address:\n" + labels(last);
  return {};
}

}  // namespace qv_launcher::testing

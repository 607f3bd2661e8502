/*
 * Words the notice of a sign-out that left saved access behind, and drops an account-management
 * request once its context has changed.
 */
#include "job_messages.hpp"

namespace qv_launcher {

namespace account_effects {

std::optional<std::string> sign_out_removal_notice(const ForgetOutcome& outcome) {
  std::string parts;
  if (!outcome.company) parts = "Company: " + outcome.company.error().to_string();
  if (!outcome.personal) {
    if (!parts.empty()) parts += "; ";
    parts += "Personal: " + outcome.personal.error().to_string();
  }
  if (parts.empty()) return std::nullopt;
  return "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: " +
         parts;
}

}  // namespace account_effects

namespace account_browser_effects {

void State::invalidate() {
  // Advanced even with nothing pending, so a completion still on its way carries an older number
  // than the state.
  ++generation;
  context.reset();
  if (pending) {
    pending = false;
    message = kContextChangedMessage;
  }
}

}  // namespace account_browser_effects

}  // namespace qv_launcher

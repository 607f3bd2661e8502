/*
 * Turns job outcomes into text for the user and resets the state kept for those jobs. Sign-out
 * errors are joined into one notice, and browser failure codes select a fixed one. Account-browser
 * requests and company Host starts are matched to their results by generation, so a late result
 * cannot disturb newer state.
 */
#include "domain/job_messages.hpp"

#include <array>

namespace qv_launcher {

namespace account_effects {

std::optional<std::string> sign_out_removal_notice(const ForgetOutcome& outcome) {
  std::string parts;
  if (!outcome.company) parts = "Company: " + outcome.company.error().to_string();
  if (!outcome.personal) {
    // The separator is added only when the company removal failed too, giving "Company: …;
    // Personal: …"; a single failure stands alone.
    if (!parts.empty()) parts += "; ";
    parts += "Personal: " + outcome.personal.error().to_string();
  }
  if (parts.empty()) return std::nullopt;
  return "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: " +
         parts;
}

}  // namespace account_effects

namespace account_browser_effects {

namespace {

// Indexed by qv_stream::account_browser::BrowserFailure.
constexpr std::array<const char*, qv_stream::account_browser::kBrowserFailureCount> kFailureNotices = {
    "Sign in to your Quorvel account again before opening account management.",
    "Account management is available only with the official Quorvel service.",
    "Refresh your company sign-in before opening company management.",
    "Account management could not be reached. Try again.",
    "Your account or company access could not be verified. Refresh your account and try again.",
    "The account management response could not be verified. Try again.",
    "Select a verified company before opening company management.",
};

}  // namespace

const char* failure_notice(std::uint8_t code) {
  using qv_stream::account_browser::BrowserFailure;
  // A code at or past the table's size is replaced before indexing, so the Transport entry must
  // itself stay within the table.
  return kFailureNotices[code < kFailureNotices.size() ? code : static_cast<std::uint8_t>(BrowserFailure::Transport)];
}

void State::invalidate() {
  // Advances even when no request is pending, so a completion carrying the earlier number no
  // longer matches.
  ++generation;
  context.reset();
  // Only an interrupted request replaces the message; otherwise the last one stays.
  if (pending) {
    pending = false;
    message = kContextChangedMessage;
  }
}

}  // namespace account_browser_effects

namespace host_effects {

namespace {

constexpr const char* kAlreadyRunning =
    "Host already running. Started by macOS or another Quorvel window. Manage it from the Host menu in the menu bar.";

}  // namespace

bool ManagedHostState::start_failed(std::uint64_t for_generation, ManagedHostStartFailure failure) {
  // The generation test drops an older start's failure; the phase test drops one for the current
  // generation once the state has left Starting, so a running host keeps its pid.
  if (for_generation != generation || phase != ManagedHostPhase::Starting) return false;
  phase = ManagedHostPhase::Idle;
  pid = 0;
  message = failure == ManagedHostStartFailure::AlreadyRunning
                ? kAlreadyRunning
                : "Could not start the company Host. Check the registration and Host settings, then try again.";
  return true;
}

void ManagedHostState::exited(bool clean) {
  // Reads the phase before it becomes Idle below; in the other order, a requested stop with a
  // failing exit status would be reported as unexpected.
  message = clean || phase == ManagedHostPhase::Stopping
                ? "Company Host stopped."
                : "The company Host process exited unexpectedly. Check Host settings before starting it again.";
  phase = ManagedHostPhase::Idle;
  pid = 0;
}

}  // namespace host_effects

}  // namespace qv_launcher

/*
 * Words the outcomes of account jobs for the user and keeps the state of the account-management
 * request consistent. One part builds the sign-out notice from two removal results, naming only
 * what failed; the other maps browser failures to fixed texts and drops a request whose context is
 * no longer current.
 */
#include "domain/account_messages.hpp"

#include <array>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_launcher {

namespace account_effects {

namespace {

// Why a saved sign-in could not be removed, naming its file as the user knows it.
std::string removal_failure(const qv::Status& removed, std::string_view file) {
  // Empty on success, so the caller can build both texts without testing first; error() is read
  // only after a failure.
  return removed ? std::string() : file_failure::named_in_profile(removed.error(), file);
}

}  // namespace

std::optional<std::string> sign_out_removal_notice(const ForgetOutcome& outcome) {
  if (outcome.company && outcome.personal) return std::nullopt;
  const std::string company = removal_failure(outcome.company, qv_stream::managed_session::kViewerFileName);
  const std::string personal = removal_failure(outcome.personal, qv_stream::account::kViewerTokenFile);
  // If only the company removal failed, the text is "Company: …" alone; with both failed, it lists
  // company first and personal second.
  const std::string parts =
      !outcome.company && !outcome.personal
          ? i18n::compose("Company: {company}; Personal: {personal}",
                          {{"company", company}, {"personal", personal}})
      : !outcome.company ? i18n::compose("Company: {error}", {{"error", company}})
                         : i18n::compose("Personal: {error}", {{"error", personal}});
  return i18n::compose(
      "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: {errors}",
      {{"errors", parts}});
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

const char* failure_notice(qv_stream::account_browser::BrowserFailure failure) {
  using qv_stream::account_browser::BrowserFailure;
  // A value outside the table, such as one equal to kBrowserFailureCount, gets the Transport text
  // instead of reading past the end. The texts must follow the order of the enumerators, and a
  // missing last one would compile as a null pointer.
  const auto at = static_cast<std::size_t>(failure);
  return kFailureNotices[at < kFailureNotices.size() ? at : static_cast<std::size_t>(BrowserFailure::Transport)];
}

// The generation rises even when nothing is pending, so a completion sent under the old one no
// longer matches: raised from 4 to 5, an answer marked 4 is skipped. The message changes only if a
// request was pending, so an earlier result's text is kept otherwise.
void State::invalidate() {
  ++generation;
  context.reset();
  if (pending) {
    pending = false;
    message = kContextChangedMessage;
  }
}

}  // namespace account_browser_effects

}  // namespace qv_launcher

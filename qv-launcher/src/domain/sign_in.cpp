/*
 * Ends a sign-in, takes over its e-mail steps, reports on its browser page and stores its
 * credential. cancel moves the generation on, and the functions that receive late answers compare
 * it and `pending` first, so an answer from an ended attempt changes nothing. persist_login_result
 * leaves the state as it is and reports the outcome, so its caller has to end the sign-in and show
 * the text.
 */
#include "domain/sign_in.hpp"

#include <utility>
#include <variant>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "qv/text.hpp"
#include "qv_signal/login_native.hpp"
#include "qv_stream/account.hpp"

namespace qv_launcher::sign_in {

bool served(const std::optional<std::string>& directory) {
  return directory && qv_signal::login::validate_native_google_directory(*directory).has_value();
}

void cancel(State& s, JobRunner& runner) {
  // Answers still on their way no longer match: once 4 becomes 5, a step sent under 4 is dropped.
  ++s.generation;
  s.pending = false;
  s.google = false;
  s.company = false;
  s.email_login.email.clear();
  s.email_login.code.clear();
  s.email_login.step = {};
  s.email_login.choice = false;
  s.email_login.submitted = false;
  s.email_login.commands.reset();
  s.email_login.awaiting_guest_address = false;
  s.email_login.focus_field = false;
  // A step's complaint ends with its sign-in; why a sign-in failed is set after this.
  s.notice.reset();
  s.page.reset();
  s.directory.reset();
  s.unsaved.reset();
  runner.stop(kJob);
}

bool directory_changed(const State& s, const std::optional<std::string>& configured) {
  return s.pending && configured != s.directory;
}

void apply(State& s, account_effects::EmailStepMessage message, Pass& pass) {
  // Taken from the variant's order, so an alternative added at the end of EmailStep changes which
  // step can count as submitted below.
  constexpr std::size_t kLastStep = std::variant_size_v<decltype(account_effects::EmailStep::v)> - 1;
  if (!s.pending || message.generation != s.generation) return;
  auto& login = s.email_login;
  // A step of the same kind, such as one that brings a complaint, keeps the typed code and the
  // choice.
  if (message.step.kind() != login.step.kind()) {
    login.code.clear();
    login.choice = false;
    login.focus_field = true;
  }
  login.step = std::move(message.step);
  login.submitted = login.step.kind() == kLastStep && !message.text;
  s.notice = std::move(message.text);
  pass.status.clear();
  pass.redraw = true;
}

void page_opened(const State& s, const account_effects::BrowserPage::SignInPage& page, bool failed, Pass& pass) {
  if (!s.pending || page.generation != s.generation) return;
  if (failed) {
    pass.status = page.google ? "Could not open Google sign-in. Use Open sign-in page again to retry."
                              : "Could not open the sign-in page. Use Open sign-in page again to retry.";
  } else {
    pass.status = page.google ? "Google sign-in opened. Choose your Google account in the browser…"
                              : "Sign-in page opened. Complete sign-in in your browser…";
  }
  pass.redraw = true;
}

Persisted persist_login_result(const State& s, std::uint64_t generation, const LauncherUpdate::LoginResult& result,
                               CredentialStore& credentials) {
  using Kind = Persisted::Kind;
  if (generation != s.generation || !s.pending) return {};
  if (const auto* text = std::get_if<std::string>(&result.result)) return {Kind::Failed, *text};
  const qv::Secret& credential = std::get<qv::Secret>(result.result);
  // Checked before the save, so a credential of spaces alone ends as Failed without reaching the
  // store.
  if (qv::text::trim(credential.view()).empty()) return {Kind::Failed, "The server returned an empty credential"};
  if (auto saved = credentials.save_viewer_credential(credential); !saved) {
    // The store is shared with the jobs' threads; one holds it only for a moment.
    if (qv_stream::account::credential_store_busy(saved.error())) return {Kind::StoreBusy, {}};
    return {Kind::Failed,
            i18n::compose("Could not save sign in: {error}",
                          {{"error", file_failure::named_in_profile(saved.error(), qv_stream::account::kViewerTokenFile)}})};
  }
  return {Kind::Saved, {}};
}

std::string failure_notice(std::string_view text) {
  constexpr std::string_view kFailed = "Sign in failed: {reason}";
  // A text already in this form, composed or plain, passes unchanged; "timeout" becomes "Sign in
  // failed: timeout".
  if (i18n::key_of(text) == kFailed || text.starts_with("Sign in failed: ")) return std::string(text);
  return i18n::compose(kFailed, {{"reason", text}});
}

}  // namespace qv_launcher::sign_in

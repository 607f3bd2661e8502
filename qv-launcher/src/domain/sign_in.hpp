// The sign-in as the shell holds it (browser, Google or e-mail), and its pump steps: a
// sign-in started under another directory ends, e-mail steps replace the shown step,
// the browser's answer for the sign-in page becomes the status line. Every result carries
// the sign-in generation it was started under; an older one is dropped.
// UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/job_runner.hpp"
#include "domain/account_messages.hpp"
#include "domain/directory_messages.hpp"
#include "domain/pass.hpp"

namespace qv_launcher::sign_in {

// The sign-in's job: a new sign-in replaces the running one, a cancel stops it.
inline constexpr JobKind kJob{"sign-in", JobPolicy::Replace};

// The browser sign-in page, kept so it can be opened again.
struct Page {
  std::string address;
};

struct State {
  bool pending = false;
  bool google = false;
  bool company = false;  // the company (guest) sign-in
  std::uint64_t generation = 0;
  std::optional<std::string> directory;  // the configured directory when it started
  account_effects::EmailLogin email_login;
  std::optional<std::string> notice;
  std::optional<Page> page;
  Sender<account_effects::EmailStepMessage> email_step_tx;  // its receiver sits in email_login
  Sender<LauncherUpdate> updates_tx;                         // the job's page and result
  // A result whose credential the store, held by another holder, could not take yet:
  // applied again on the pump's next pass.
  std::optional<LauncherUpdate> unsaved;
};

// Whether a sign-in serves `directory`: the service's own directory alone issues one, so
// elsewhere a sign-in could only be refused.
bool served(const std::optional<std::string>& directory);

// Ends the sign-in: its state and notice cleared, its generation moved on, its job asked
// to stop.
void cancel(State& s, JobRunner& runner);

// Step 4: true when a pending sign-in's directory is no longer the configured one (both
// absent, or both present and equal byte for byte, keeps it).
bool directory_changed(const State& s, const std::optional<std::string>& configured);

// Step 7: an e-mail step of the current sign-in replaces the shown one.
void apply(State& s, account_effects::EmailStepMessage message, Pass& pass);

// What became of a sign-in result.
struct Persisted {
  enum class Kind : std::uint8_t {
    NotCurrent,  // another generation, or no sign-in pending
    Saved,       // the Viewer credential
    Failed,      // `failure` is the text to show
    StoreBusy,   // another holder has the credential store: nothing saved yet
  };
  Kind kind = Kind::NotCurrent;
  std::string failure;
};
// Step 20, the sign-in result. A blank credential is never saved.
Persisted persist_login_result(const State& s, std::uint64_t generation, const LauncherUpdate::LoginResult& result,
                               CredentialStore& credentials);
// The notice of a failed sign-in, "Sign in failed: " once.
std::string failure_notice(std::string_view text);

// Step 6: how handing the sign-in page to the browser ended.
void page_opened(const State& s, const account_effects::BrowserPage::SignInPage& page, bool failed, Pass& pass);

}  // namespace qv_launcher::sign_in

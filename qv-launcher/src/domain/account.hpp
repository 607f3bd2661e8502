// The account as the shell holds it: its context (directory and identity of the saved
// Viewer credential), the profile with its refresh, the sign-out outcome and the
// account-management hand-off; and the pump steps over it. A profile or hand-off result
// is applied only while its generation and the context it was made for are current.
// UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/library_types.hpp"
#include "core/startup_types.hpp"
#include "domain/account_messages.hpp"
#include "domain/pass.hpp"
#include "domain/sign_in.hpp"
#include "domain/team.hpp"

namespace qv_launcher::account {

struct State {
  std::optional<startup::AccountContext> context;
  std::optional<AccountProfile> profile;
  std::uint64_t profile_generation = 0;
  bool profile_refreshing = false;
  // A refresh the credential store held back (another holder had it): the pump asks again.
  bool profile_refresh_waiting = false;
  std::optional<std::string> profile_notice;
  std::optional<std::string> verified_email;
  std::optional<Instant> profile_retry_at;
  // Set while a sign-out could not remove saved access: the notice shown everywhere.
  std::optional<std::string> sign_out_incomplete;
  account_browser_effects::State browser;
  bool viewer_token_present = false;
  std::string default_viewer_name;
  std::string default_host_name;
  Sender<account_effects::ProfileUpdate> profile_tx;  // the profile job's results
};

// A profile refresh runs, or waits for the credential store: the account is being checked.
inline bool profile_refresh_pending(const State& s) { return s.profile_refreshing || s.profile_refresh_waiting; }

// What an account-management request is checked against, copied from the shell's state.
account_browser_effects::Facts browser_facts(const State& s, const sign_in::State& sign_in, const team::State& team,
                                             std::optional<std::string> directory);

// Step 3: a changed account context refreshes the profile, as does a refresh still
// waiting for the credential store; true when the context changed.
bool sync_context(State& s, Pass& pass);

// Step 5: the account-management request: a pending one whose context changed is
// forgotten; a current completion's address goes to the browser through `open_tx`.
void pump_browser(State& s, const account_browser_effects::Facts& facts,
                  const Sender<account_effects::BrowserOpenUpdate>& open_tx, Pass& pass);

// Step 6: how handing the account-management page to the browser ended.
void browser_opened(State& s, const account_browser_effects::Facts& facts,
                    const account_effects::BrowserPage::AccountManagement& page, bool failed, Pass& pass);

// Step 9: the sign-out cleanup's outcome; `login_generation` is the current sign-in's.
void apply(const State& s, std::uint64_t login_generation, const account_effects::SessionCleanup& cleanup, Pass& pass);

// Step 10: a profile refresh result, which may ask for the company data.
void apply(State& s, team::State& team, account_effects::ProfileUpdate update, Pass& pass);

}  // namespace qv_launcher::account

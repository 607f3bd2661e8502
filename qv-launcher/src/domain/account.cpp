/*
 * Applies the results of account jobs to the account state, one pump step at a time. sync_context
 * follows changes of the saved credential, pump_browser and browser_opened carry an
 * account-management request from its completed address to the opened page, and the two apply
 * overloads take the sign-out cleanup and the profile. Profile and browser results are checked
 * against the current generation and context before they change anything, so a late answer cannot
 * touch a newer account. Jobs are reached through Pass, which also collects the status text and
 * the redraw request.
 */
#include "domain/account.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/i18n.hpp"
#include "domain/browser_address.hpp"

namespace qv_launcher::account {

namespace {

constexpr const char* kBrowserCouldNotOpen = "The browser could not open account management. Try again.";

// The separator depends on the text so far, not on the position: {"a", "b"} gives "a; b" and {"",
// "b"} gives "b". An empty list gives an empty string, which the cleanup step reads as no errors.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// The values are matched to Facts by position. The login and profile generations are neighbours of
// the same type, so swapping them would compile and break the context checks.
account_browser_effects::Facts browser_facts(const State& s, const sign_in::State& sign_in, const team::State& team,
                                             std::optional<std::string> directory) {
  return {s.sign_out_incomplete.has_value(),
          team.selected_workspace,
          team.account_teams,
          sign_in.generation,
          s.profile_generation,
          std::move(directory),
          team.sign_in_required};
}

bool sync_context(State& s, Pass& pass) {
  const bool changed = pass.services.account.sync_profile_context(s);
  // A waiting refresh alone is asked for again and redrawn, yet the function returns false,
  // because the context itself did not change.
  if (!changed && !s.profile_refresh_waiting) return false;
  pass.services.account.refresh_profile(s);
  pass.redraw = true;
  return changed;
}

void pump_browser(State& s, const account_browser_effects::Facts& facts,
                  const Sender<account_effects::BrowserOpenUpdate>& open_tx, Pass& pass) {
  auto& browser = s.browser;
  AccountJobs& jobs = pass.services.account;
  // Runs before the completions are read: invalidate raises the generation, so an answer to the
  // outdated request already in the channel is skipped below.
  if (browser.pending && browser.context && !jobs.account_browser_context_is_current(facts, *browser.context)) {
    browser.invalidate();
    pass.redraw = true;
  }
  while (auto done = browser.completions.try_recv()) {
    if (done->generation != browser.generation) continue;
    pass.redraw = true;
    // Tests the context carried by the completion itself, since the check above covers only a
    // pending request with a stored context.
    if (!jobs.account_browser_context_is_current(facts, done->context)) {
      browser.pending = false;
      browser.context.reset();
      browser.message = account_browser_effects::kContextChangedMessage;
      continue;
    }
    if (const auto* failure = std::get_if<qv_stream::account_browser::BrowserFailure>(&done->result)) {
      browser.pending = false;
      browser.message = account_browser_effects::failure_notice(*failure);
      continue;
    }
    std::string address = std::get<std::string>(std::move(done->result));
    qv::Status started = check_browser_address(address);
    if (started)
      started = jobs.open_browser(std::move(address),
                                  {account_effects::BrowserPage::AccountManagement{done->generation}}, open_tx);
    // pending stays true after a successful start; browser_opened clears it when the browser
    // command reports back with the same generation.
    if (started) {
      browser.message = "Opening the account confirmation page…";
    } else {
      browser.pending = false;
      browser.message = kBrowserCouldNotOpen;
    }
  }
}

void browser_opened(State& s, const account_browser_effects::Facts& facts,
                    const account_effects::BrowserPage::AccountManagement& page, bool failed, Pass& pass) {
  auto& browser = s.browser;
  if (page.generation != browser.generation) return;
  pass.redraw = true;
  // The context can change between starting the browser and its report, so it is checked once
  // more; a missing context counts as changed.
  if (!browser.context || !pass.services.account.account_browser_context_is_current(facts, *browser.context)) {
    browser.invalidate();
    return;
  }
  browser.pending = false;
  browser.message = failed ? kBrowserCouldNotOpen
                           : "Review your account and selected company in the browser, then confirm to continue.";
}

void apply(const State& s, std::uint64_t login_generation, const account_effects::SessionCleanup& cleanup, Pass& pass) {
  // Errors are shown even when a new sign-in started meanwhile.
  if (cleanup.generation != login_generation && cleanup.errors.empty()) return;
  // With errors "a" and "b" and no incomplete notice, the status reads "Signed out, but cleanup
  // failed: a; b". An incomplete notice comes first in the text, so a clean session cleanup cannot
  // hide it.
  const std::string errors = join(cleanup.errors, "; ");
  if (!s.sign_out_incomplete) {
    pass.status = errors.empty() ? "Signed out — active Quorvel sessions closed"
                                 : i18n::compose("Signed out, but cleanup failed: {errors}", {{"errors", errors}});
  } else {
    pass.status = errors.empty() ? *s.sign_out_incomplete
                                 : i18n::compose("{notice}; session cleanup: {errors}",
                                                 {{"notice", *s.sign_out_incomplete}, {"errors", errors}});
  }
  pass.redraw = true;
}

void apply(State& s, team::State& team, account_effects::ProfileUpdate update, Pass& pass) {
  using account_effects::ProfileRefreshFailure;
  // Checked before profile_refreshing is cleared, so an outdated result does not end the refresh
  // now running.
  if (update.generation != s.profile_generation || !s.context || update.context != *s.context) return;
  s.profile_refreshing = false;
  pass.redraw = true;
  if (const auto* failure = std::get_if<ProfileRefreshFailure>(&update.result)) {
    s.profile.reset();
    if (*failure != ProfileRefreshFailure::AuthenticationRejected) {
      s.profile_notice = "Account refresh failed. Check your connection and try again.";
      return;
    }
    // Forget only the exact credential that was refused: a newer sign-in may have replaced it.
    const qv::Result<bool> forgot = pass.services.credentials.compare_and_forget_viewer_token(update.credential);
    const bool changed = pass.services.account.sync_profile_context(s);
    // The expiry notice is left out only when the stored credential was no longer the refused one
    // and the context changed with it, meaning a newer sign-in is in place. If forgetting failed,
    // the notice is shown.
    if (!forgot || *forgot || !changed) {
      s.verified_email.reset();
      s.profile_notice = "Your sign-in expired. Sign in again to view this account.";
    }
    return;
  }
  AccountProfile& fresh = std::get<AccountProfile>(update.result);
  const bool no_companies = fresh.teams.empty();
  // Compared before fresh replaces the old profile. Without an old profile, as after a failed
  // refresh, the companies count as changed.
  const bool same_companies = s.profile && same_teams(s.profile->teams, fresh.teams);
  s.verified_email = fresh.email;
  (void)pass.services.credentials.save_verified_display_email(update.context.directory, update.credential, fresh.email);
  s.profile = std::move(fresh);
  s.profile_notice.reset();
  // A company the profile names and nothing lists is chosen once listed, and asked for
  // unless a check is due or stopped (a profile is read at every personal change: asking
  // at each would undo the check's own retries and their end).
  if (!no_companies && team.data != team::Data::Loaded && !team::refreshing(team) &&
      !(team.login_found_nothing && same_companies)) {
    // Reached after an earlier empty search only if the company list differs: the same teams again
    // ask for nothing, while one added team starts a new request.
    team.sign_in_required = false;
    team.select_first_workspace = true;
    team.login_found_nothing = false;
    team::want(team, company_refresh::Cause::Profile, pass.now, pass.services.directory);
  }
}

}  // namespace qv_launcher::account

/*
 * Keeps the launcher's account context in step with the saved Viewer credential and has a job
 * fetch the account profile for it. A read of the credential store goes through sync_context,
 * which, on a new directory or identity, raises the profile generation and drops what was shown
 * for the previous account. refresh makes one such read, lets sync_context apply it, then gives
 * the job a clone of the same token; the answer returns as a ProfileUpdate on the state's profile
 * channel.
 */
#include "jobs/profile.hpp"

#include <utility>

#include "domain/account_context.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_stream/account.hpp"

namespace qv_launcher::jobs::profile {

namespace {
using account_effects::ProfileRefreshFailure;
}  // namespace

bool sync_context(account::State& s) {
  if (s.sign_out_incomplete) return false;
  return sync_context(s, account_effects::strict_account_credentials(account_effects::signal_config()));
}

bool sync_context(account::State& s, const qv::Result<std::optional<account_effects::AccountCredentials>>& strict) {
  if (s.sign_out_incomplete) return false;
  // Only a busy store keeps the old context. Any other read error leaves `fresh` empty below,
  // which clears the context just as a missing credential does.
  if (!strict && qv_stream::account::credential_store_busy(strict.error())) return false;  // another holder
  std::optional<startup::AccountContext> fresh;
  const qv::Secret* credential = nullptr;
  if (strict && *strict) {
    fresh = startup::AccountContext{(*strict)->directory, (*strict)->identity};
    credential = &(*strict)->token;
  }
  // The context holds no token, so a replaced token for the same directory and identity changes
  // nothing here.
  if (fresh == s.context) return false;
  s.browser.invalidate();
  ++s.profile_generation;
  s.context = std::move(fresh);
  s.profile.reset();
  s.verified_email = s.context && credential
                         ? qv_stream::account::verified_display_email(s.context->directory, credential->view())
                         : std::nullopt;
  s.profile_notice.reset();
  // Cleared even if a job is still running: its update carries the old generation, and a flag left
  // true would make refresh return early for the new account.
  s.profile_refreshing = false;
  s.profile_retry_at.reset();
  return true;
}

void refresh(const JobEnv& env, account::State& s) {
  s.profile_refresh_waiting = false;
  if (s.sign_out_incomplete) return;
  // One read decides the context and the credential sent: the store is shared with the
  // jobs' threads, and a second read could find it held after the first changed the context.
  auto strict = account_effects::strict_account_credentials(account_effects::signal_config());
  if (!strict && qv_stream::account::credential_store_busy(strict.error())) {
    s.profile_refresh_waiting = true;  // asked again on the pump's next pass
    return;
  }
  // Must come before the flag test: a changed context clears profile_refreshing, so the new
  // account's fetch can start while the old job is still ending.
  sync_context(s, strict);
  if (s.profile_refreshing) return;
  if (!strict || !*strict) return;
  account_effects::AccountCredentials c = std::move(**strict);
  const startup::AccountContext context{c.directory, c.identity};
  if (s.context != context) return;
  s.profile_refreshing = true;
  s.profile_notice.reset();
  auto made = env.runner->start(
      kJob, s.profile_generation, s.profile_tx,
      [context, token = c.token.clone()](JobContext<account_effects::ProfileUpdate> job) mutable {
                      account_effects::ProfileUpdate update;
                      auto fetched = qv_signal::login::fetch_account_profile(context.directory, token.view(), job.stop);
                      if (fetched) {
                        update.result = std::move(*fetched);
                      } else {
                        update.result = qv_signal::login::account_authentication_rejected(fetched.error())
                                            ? ProfileRefreshFailure::AuthenticationRejected
                                            : ProfileRefreshFailure::Other;
                      }
                      update.context = context;
                      update.credential = std::move(token);
                      update.generation = job.generation;
                      job.tx.send(std::move(update));  // a closed channel drops it
                    });
  if (!made) {
    report_not_started(kJob, made.error());
    // No job will answer, so the failure takes the job's own route. `c.token` is still whole
    // because the job was given a clone.
    s.profile_tx.send({ProfileRefreshFailure::Other, context, std::move(c.token), s.profile_generation});
  }
}

}  // namespace qv_launcher::jobs::profile

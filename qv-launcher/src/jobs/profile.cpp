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
  auto strict = account_effects::strict_account_credentials(account_effects::signal_config());
  if (!strict && qv_stream::account::credential_store_busy(strict.error())) return false;  // another holder
  std::optional<startup::AccountContext> fresh;
  std::optional<qv::Secret> credential;
  if (strict && *strict) {
    fresh = startup::AccountContext{(*strict)->directory, (*strict)->identity};
    credential = std::move((*strict)->token);
  }
  if (fresh == s.context) return false;
  s.browser.invalidate();
  ++s.profile_generation;
  s.context = std::move(fresh);
  s.profile.reset();
  s.verified_email = s.context && credential
                         ? qv_stream::account::verified_display_email(s.context->directory, credential->view())
                         : std::nullopt;
  s.profile_notice.reset();
  s.profile_refreshing = false;
  s.profile_retry_at.reset();
  return true;
}

void refresh(const JobEnv& env, account::State& s) {
  if (s.sign_out_incomplete) return;
  sync_context(s);
  if (s.profile_refreshing) return;
  auto strict = account_effects::strict_account_credentials(account_effects::signal_config());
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
    s.profile_tx.send({ProfileRefreshFailure::Other, context, std::move(c.token), s.profile_generation});
  }
}

}  // namespace qv_launcher::jobs::profile

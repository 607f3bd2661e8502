// The account context and the profile refresh: the context (directory and identity of
// the saved Viewer credential) is derived again on every pump pass, and a change resets
// what belonged to the previous account; the profile job fetches the account profile for
// the current context and sends one ProfileUpdate.
// Main thread only; the job owns copies of the directory and the credential.
#pragma once

#include "domain/account.hpp"
#include "domain/account_context.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher::jobs::profile {

// The refreshing flag keeps it to one at a time; a stale one may still be ending.
inline constexpr JobKind kJob{"profile refresh", JobPolicy::Many};

// True when the context changed; a busy credential store changes nothing.
bool sync_context(account::State& account);
// The same over a read of the stores already made (`strict_account_credentials`).
bool sync_context(account::State& account,
                  const qv::Result<std::optional<account_effects::AccountCredentials>>& strict);
// Starts the profile job when signed in under the current context and none runs. While
// another holder has the credential store it starts nothing and leaves the refresh waiting.
void refresh(const JobEnv& env, account::State& account);

}  // namespace qv_launcher::jobs::profile

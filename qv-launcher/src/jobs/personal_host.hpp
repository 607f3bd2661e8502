// The Personal Host jobs: registering this computer as the signed-in account's Personal
// Host, starting the host program for it and stopping it; and the two questions the
// sign-out cleanup asks before stopping a host. A start re-reads the account and Host
// credentials after its network requests, so a sign-out or a new registration meanwhile
// never starts a host for the wrong account; the pump checks the account once more.
// Main thread only.
#pragma once

#include <optional>

#include "domain/hosting.hpp"
#include "jobs/job_env.hpp"
#include "qv/secret.hpp"

namespace qv_launcher::jobs::personal_host {

inline constexpr JobKind kJob{"Personal Host", JobPolicy::Many};

// The signed-in account as a Personal Host job needs it.
struct Account {
  startup::AccountContext context;  // its directory is the hosted directory
  qv::Secret viewer_credential;
};

// The saved Viewer credential for `context`, read strictly; none without one.
std::optional<Account> signed_in(const std::optional<startup::AccountContext>& context);

void register_host(const JobEnv& env, hosting::State& s, std::optional<Account> account);
void start(const JobEnv& env, hosting::State& s, std::optional<Account> account);
void stop(const JobEnv& env, hosting::State& s);

// The host settings name a hosted directory after "--signal".
bool configured_host_is_hosted();
// Signing out may stop a host only on the default profile without a company policy file.
bool personal_logout_may_stop_legacy_host();

}  // namespace qv_launcher::jobs::personal_host

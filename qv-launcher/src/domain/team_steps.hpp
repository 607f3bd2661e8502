// The Team results as the pump applies them: a current result replaces the company
// data, a failure is applied by its class (kept rows, a reset view, a removed company
// sign-in with one retry through the account), and the selection of the remote scope.
// UI thread.
#pragma once

#include <optional>
#include <string>

#include "core/job_runner.hpp"
#include "domain/account.hpp"
#include "domain/account_messages.hpp"
#include "domain/directory.hpp"
#include "domain/hosting.hpp"
#include "domain/pass.hpp"
#include "domain/sign_in.hpp"
#include "domain/support_session.hpp"
#include "domain/team.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::team {

// The other domains a Team result changes or reads.
struct Around {
  account::State& account;
  directory::State& directory;
  hosting::State& hosting;
  const qv_stream::settings::Conf& client;  // the saved client settings
  sign_in::State& sign_in;
  support::State& support;
  JobRunner& runner;  // where a sign-in in progress runs
};

// Forgets the hosts shown and the account-management request made for them.
void clear_rows(State& s, account::State& account);

// Selects the personal space (none) or a company workspace; a new selection forgets the
// account-management request, moves the live sync to it, then asks for its hosts.
void select_remote_scope(State& s, std::optional<std::string> workspace, account::State& account,
                         directory::State& directory, Services& services, Instant now);

// Step 11: the answer of the company request that runs; any other is stale.
void apply(State& s, account_effects::TeamUpdate update, Around around, Pass& pass);

}  // namespace qv_launcher::team

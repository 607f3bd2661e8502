// The account-management hand-off: the checks and the proofs on the main thread, then
// one job per request (a newer request stops it) that exchanges the proofs for a one-time
// address and sends it, with the request's context, as a Completion. The pump opens the
// address only while that context is still current.
// Main thread only; the job owns its copies of the proofs (wiped when it ends).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library_types.hpp"
#include "domain/account_messages.hpp"
#include "jobs/job_env.hpp"
#include "qv_stream/account_browser.hpp"

namespace qv_launcher::jobs::account_browser {

inline constexpr JobKind kJob{"account browser", JobPolicy::Replace};

using Facts = account_browser_effects::Facts;

// A refusal sets the notice and starts nothing; otherwise the request is pending with its
// context stored and its job started.
void start(const JobEnv& env, account_browser_effects::State& state, const Facts& facts,
           qv_stream::account_browser::Destination destination, std::optional<std::string> workspace);

// True while the account, its selected company and its saved proofs are those `context`
// was made for (the proofs are read again from disk).
bool context_is_current(const Facts& facts, const account_browser_effects::Context& context);

}  // namespace qv_launcher::jobs::account_browser

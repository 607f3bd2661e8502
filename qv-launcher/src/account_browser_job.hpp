// The account-management hand-off as the shell runs it: the checks and the proofs on the
// main thread, then one short-lived thread per request that exchanges the proofs for a
// one-time address and sends it, with the request's context, as a Completion. The pump
// opens the address only while that context is still current.
// Main thread only; the thread started owns its copies of the proofs (wiped when it ends).
#pragma once

#include <optional>
#include <string>

#include "job_messages.hpp"
#include "qv_stream/account_browser.hpp"

namespace qv_launcher {

class App;

namespace account_browser_job {

// `directory` is the configured directory address, if any. A refusal sets the notice and
// starts nothing; otherwise the request is pending with its context stored.
void start(App& app, qv_stream::account_browser::Destination destination, std::optional<std::string> workspace,
           const std::optional<std::string>& directory);

// True while the account, its selected company and its saved proofs are those `context`
// was made for (the proofs are read again from disk).
bool context_is_current(const App& app, const account_browser_effects::Context& context,
                        const std::optional<std::string>& directory);

}  // namespace account_browser_job

}  // namespace qv_launcher

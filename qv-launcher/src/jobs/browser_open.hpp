// Handing an address to the desktop's browser: the opener is started on the spot (so a
// failure to start is known at once), then a job waits for it and sends how the
// hand-over ended as a BrowserOpenUpdate. Asked to stop, the job leaves the opener to the
// process module's reaper and sends nothing.
// Main thread only.
#pragma once

#include <string>

#include "core/channel.hpp"
#include "domain/account_messages.hpp"
#include "jobs/job_env.hpp"
#include "qv/error.hpp"

namespace qv_launcher::jobs::browser_open {

inline constexpr JobKind kJob{"browser opener", JobPolicy::Many};

// An error only when the opener could not be started.
qv::Status start(const JobEnv& env, std::string url, account_effects::BrowserPage page,
                 Sender<account_effects::BrowserOpenUpdate> tx);

}  // namespace qv_launcher::jobs::browser_open

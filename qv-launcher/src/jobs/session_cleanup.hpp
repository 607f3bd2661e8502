// What signing out leaves behind, removed: the saved company and personal credentials
// (both always tried, company first), and on a job every viewer this launcher started
// and the account's Personal Host. The job reports a SessionCleanup with one text per
// step that failed.
// Main thread, except the job body, which owns the viewers it was handed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library_types.hpp"
#include "domain/account_messages.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher::hosting {
struct State;
}

namespace qv_launcher::jobs::session_cleanup {

inline constexpr JobKind kJob{"session cleanup", JobPolicy::Many};
inline constexpr std::chrono::milliseconds kHostStopLimit{5000};

account_effects::ForgetOutcome forget_local_credentials();

// The capture-lock holder to stop at sign-out: only a Personal Host of the hosted
// service that no company host state of this launcher explains.
std::optional<std::int32_t> personal_host_to_stop(const hosting::State& hosting);

// Kills and reaps each viewer still running, then stops the host within `host_limit`;
// the texts of the steps that failed, in order.
std::vector<std::string> end_sessions(std::vector<ViewerChild> viewers, std::optional<std::int32_t> host_pid,
                                      std::chrono::milliseconds host_limit = kHostStopLimit);

// Takes the viewers and starts the job when there is anything to end (then the status
// says so); false when there was nothing.
bool start(const JobEnv& env, std::vector<ViewerChild>& viewers, std::optional<std::int32_t> host_pid,
           std::uint64_t generation, Sender<account_effects::SessionCleanup> tx, std::string& status,
           std::chrono::milliseconds host_limit = kHostStopLimit);

}  // namespace qv_launcher::jobs::session_cleanup

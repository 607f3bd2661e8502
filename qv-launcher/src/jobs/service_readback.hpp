// The service-sharing panel's worker: one blocking exchange with the installed session
// service's control socket (a participant snapshot, or the disconnection of one
// participant), off the UI thread, ending with exactly one Readback message. A worker
// that stops without a result still says so, so the panel never waits on silence.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/channel.hpp"
#include "domain/security.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher::jobs::service_readback {

inline constexpr JobKind kJob{"service-access-readback", JobPolicy::OneAtATime};

// The two calls the worker makes; tests put a stand-in service behind them.
struct Calls {
  qv::Result<security::control::Snapshot> (*snapshot)(const qv::Clock&) = &security::control::snapshot;
  qv::Result<std::string> (*disconnect)(const security::control::Snapshot&, const security::control::Participant&,
                                        const qv::Clock&) = &security::control::disconnect;
};

// Starts the worker for a status read (no `op`) or a disconnect; false when one still runs,
// the system's reason when no thread can be made.
qv::Result<bool> start(const JobEnv& env, std::uint64_t generation, std::optional<security::ServiceDisconnect> op,
           Sender<security::Readback> tx, Calls calls = {});

}  // namespace qv_launcher::jobs::service_readback

/*
 * Forgets the saved credentials at sign-out and ends the sessions that were running under them.
 * personal_host_to_stop picks the host process, if there is one to stop, and start moves the
 * viewers and that pid into a job, which runs end_sessions and sends its error texts back under
 * the caller's generation. The viewers have one owner at a time: the caller's vector, then the
 * job, or the caller again when no job could be made.
 */
#include "jobs/session_cleanup.hpp"

#include <signal.h>

#include <utility>

#include "core/i18n.hpp"
#include "domain/hosting.hpp"
#include "jobs/personal_host.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/attended_host.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/team_directory.hpp"

namespace qv_launcher::jobs::session_cleanup {

account_effects::ForgetOutcome forget_local_credentials() {
  account_effects::ForgetOutcome outcome;
  if (auto removed = qv_stream::team_directory::TeamDirectory::logout(); !removed)
    outcome.company = std::unexpected(std::move(removed.error()));
  outcome.personal = qv_stream::account::forget_token_for(qv_stream::account::CredentialKind::Viewer);
  return outcome;
}

std::optional<std::int32_t> personal_host_to_stop(const hosting::State& hosting) {
  if (hosting.managed_host_child || hosting.managed_host.phase != host_effects::ManagedHostPhase::Idle) return std::nullopt;
  if (!personal_host::personal_logout_may_stop_legacy_host() || !personal_host::configured_host_is_hosted())
    return std::nullopt;
  return qv_stream::hostlock::live_pid();
}

std::vector<std::string> end_sessions(std::vector<ViewerChild> viewers, std::optional<std::int32_t> host_pid,
                                      std::chrono::milliseconds host_limit) {
  std::vector<std::string> errors;
  for (ViewerChild& viewer : viewers) {
    qv::process::Child& child = viewer.child;
    const std::string pid = std::to_string(child.pid());
    // Polled first because a viewer that has already exited is reaped here and needs no signal.
    // Each failure is noted and the loop goes on, so one bad child does not leave the later
    // viewers running.
    auto ended = child.try_wait();
    if (!ended) {
      errors.push_back("viewer " + pid + ": " + ended.error().to_string());
      continue;
    }
    if (*ended) continue;
    if (auto killed = child.kill(SIGKILL); !killed) {
      errors.push_back("viewer " + pid + ": " + killed.error().to_string());
      continue;
    }
    // A killed child stays a zombie until it is waited for. SIGKILL cannot be caught, so the wait
    // does not depend on the viewer's cooperation.
    if (auto waited = child.wait(); !waited) errors.push_back("viewer " + pid + " reap: " + waited.error().to_string());
  }
  if (host_pid && !qv_stream::support_runtime::stop_account_host(*host_pid, host_limit))
    errors.push_back("host did not stop within 5 seconds");
  return errors;
}

bool start(const JobEnv& env, std::vector<ViewerChild>& viewers, std::optional<std::int32_t> host_pid,
           std::uint64_t generation, Sender<account_effects::SessionCleanup> tx, std::string& status,
           std::chrono::milliseconds host_limit) {
  std::vector<ViewerChild> taken = std::exchange(viewers, {});
  if (taken.empty() && !host_pid) return false;
  status = "Signed out — closing active Quorvel sessions…";
  // The job captures a copy of `handed`, yet the failure path below takes the viewers back from
  // this one, so the copies have to share one content.
  Handover<std::vector<ViewerChild>> handed(std::move(taken));
  auto made = env.runner->start(kJob, [handed, host_pid, generation, tx, host_limit](std::stop_token) mutable {
    // Not stoppable: a viewer left running would outlive the account it was started for.
    tx.send({end_sessions(handed.take(), host_pid, host_limit), generation});
  });
  if (!made) {
    // The viewers stay with the launcher, which still ends them when it quits.
    viewers = handed.take();
    tx.send({{i18n::compose("sessions were not closed: {error}", {{"error", made.error().to_string()}})},
             generation});
  }
  // Also true when the job did not start: there was something to end, and the message sent above
  // carries the reason.
  return true;
}

}  // namespace qv_launcher::jobs::session_cleanup

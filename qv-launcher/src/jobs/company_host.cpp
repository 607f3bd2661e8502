/*
 * Starts and stops the company Host in two steps: the calling thread checks and changes the
 * hosting state, then a job does the slow work and answers on managed_host_tx. Each job carries
 * the generation it was started under, which is how an outdated answer is told from a current one.
 * The child process moves between the state, the job and the update, so one side at a time owns
 * it. Both entry points switch off automatic hosting first, even when they then do nothing else.
 */
#include "jobs/company_host.hpp"

#include <chrono>
#include <utility>

#include "core/i18n.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/team_host_registration.hpp"

namespace qv_launcher::jobs::company_host {

namespace {

namespace th = qv_stream::team_host;
using host_effects::ManagedHostPhase;
using Update = host_effects::ManagedHostUpdate;

constexpr auto kStopWait = std::chrono::seconds(5);

// Checks the registration again right before the launch, because the state the start was pressed
// on may be old. A missing registration and one that is not Active fail with different texts.
qv::Result<ManagedHostChild> launch(const std::filesystem::path& launcher, std::stop_token stop) {
  auto checked = th::check_host_registration(stop);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!*checked) return qv::fail("company registration missing");
  if ((*checked)->status != th::RegistrationStatus::Active)
    return qv::fail("company registration is no longer active; check registration again");
  return th::launch_managed_host_from(launcher);
}

void suppress_automatic_host(hosting::State& s) {
  s.auto_host.reset();
  s.autostart_stopped = true;
}

}  // namespace

// The match is on the words of the error text: rewording "already running" where the error is made
// would turn the result into Other.
host_effects::ManagedHostStartFailure classify_start_error(const qv::Error& error) {
  return error.to_string().find("already running") != std::string::npos
             ? host_effects::ManagedHostStartFailure::AlreadyRunning
             : host_effects::ManagedHostStartFailure::Other;
}

host_effects::ManagedHostStopOutcome stop_owned(ManagedHostChild child) {
  using Outcome = host_effects::ManagedHostStopOutcome;
  auto stopped = child.stop_owned(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait));
  // A failed stop and one that ran out of time stay separate outcomes, and both carry the child so
  // that ownership is not lost.
  if (!stopped) return {Outcome::Unreadable{std::move(child)}};
  if (!*stopped) return {Outcome::StillRunning{std::move(child)}};
  return {Outcome::Exited{}};
}

void start(const JobEnv& env, hosting::State& s) {
  suppress_automatic_host(s);
  auto& m = s.managed_host;
  if (!s.registration.registered() || s.managed_host_child) {
    m.message = "A valid company Host registration is required before starting.";
    return;
  }
  if (auto pid = qv_stream::hostlock::live_pid(); pid && *pid >= 0) {
    // A repeated press for the same host changes nothing: with pid 100 already shown, a live pid
    // of 100 keeps the message, while 200 replaces both.
    if (m.phase == ManagedHostPhase::Idle || (m.phase == ManagedHostPhase::RunningElsewhere && m.pid != *pid)) {
      m.phase = ManagedHostPhase::RunningElsewhere;
      m.pid = *pid;
      m.message =
          "Host already running. Started by macOS or another Quorvel window. Manage it from the Host menu in the menu "
          "bar.";
    }
    return;
  }
  if (m.phase != ManagedHostPhase::Idle) return;
  ++m.generation;
  m.phase = ManagedHostPhase::Starting;
  m.message.reset();
  auto made = env.runner->start(
      kJob, m.generation, s.managed_host_tx, [launcher = env.launcher](JobContext<Update> job) {
        auto child = launch(launcher, job.stop);
        Update::Started started{child ? Update::Started{std::move(*child)}
                                      : Update::Started{classify_start_error(child.error())}};
        job.tx.send({std::move(started), job.generation});  // a closed channel drops the host
      });
  if (!made) {
    report_not_started(kJob, made.error());
    // Sent as an update with the current generation, just as the job would report a failed launch,
    // so the receiver handles both alike.
    s.managed_host_tx.send({Update::Started{classify_start_error(made.error())}, m.generation});
  }
}

void stop(const JobEnv& env, hosting::State& s) {
  suppress_automatic_host(s);
  auto& m = s.managed_host;
  if (m.phase != ManagedHostPhase::Running) return;
  ++m.generation;
  m.phase = ManagedHostPhase::Stopping;
  m.message = "Stopping the company Host safely…";
  auto child = std::exchange(s.managed_host_child, std::nullopt);
  if (!child) {
    m.message =
        "The stop request was sent, but Quorvel could not read the process status. Waiting for the owned Host to exit.";
    return;
  }
  Handover<ManagedHostChild> handed(std::move(*child));
  auto made = env.runner->start(kJob, m.generation, s.managed_host_tx, [handed](JobContext<Update> job) mutable {
    job.tx.send({Update::Stopped{stop_owned(handed.take())}, job.generation});
  });
  if (!made) {
    // The body never ran, so the child is still in the handover. Putting it back and returning to
    // Running lets the stop be tried again.
    s.managed_host_child = handed.take();
    m.phase = ManagedHostPhase::Running;
    m.message = i18n::compose("Could not stop the company Host: {error}", {{"error", made.error().to_string()}});
  }
}

}  // namespace qv_launcher::jobs::company_host

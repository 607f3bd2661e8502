/*
 * Finds out whether this computer's saved company registration is still accepted, and removes one
 * that is not. Both operations put the state to Checking under a new generation, then a Replace
 * job sends a single update on registration_tx. An update without a state means the answer is
 * unknown, whether the job failed or could not start. A reset depends on an earlier check, whose
 * full record it hands to the removal.
 */
#include "jobs/host_registration.hpp"

#include <utility>

#include "qv_stream/team_host_registration.hpp"

namespace qv_launcher::jobs::host_registration {

namespace {

namespace th = qv_stream::team_host;
using Kind = startup::CompanyHostRegistrationState::Kind;
using Update = enrollment::CompanyHostRegistrationUpdate;

bool enrolling(const hosting::State& s) { return s.company_host_enrollment.enrolling(); }

// Replaces the whole registration state, the checked record included, so a caller must copy what
// it needs beforehand. If the generation was 4, the new job runs as 5 and an answer marked 4 is
// stale.
std::uint64_t begin(hosting::State& s) {
  s.registration = startup::CompanyHostRegistrationState{.kind = Kind::Checking};
  return ++s.registration_generation;
}

// The registration stays unknown, as after a failed check.
void not_started(hosting::State& s, const qv::Error& error, std::uint64_t generation) {
  report_not_started(kJob, error);
  s.registration_tx.send({std::nullopt, generation});
}

}  // namespace

void check(const JobEnv& env, hosting::State& s) {
  if (enrolling(s)) return;
  const std::uint64_t generation = begin(s);
  auto made = env.runner->start(kJob, generation, s.registration_tx, [](JobContext<Update> job) {
    auto checked = th::check_host_registration(job.stop);
    // Stays empty when the check itself failed, so a network error is not shown as a missing
    // registration.
    std::optional<startup::CompanyHostRegistrationState> state;
    if (checked && !*checked) {
      state = startup::CompanyHostRegistrationState{.kind = Kind::NotRegistered};
    } else if (checked && (*checked)->status == th::RegistrationStatus::Active) {
      state = startup::CompanyHostRegistrationState{.kind = Kind::Active, .fingerprint = (*checked)->fingerprint};
    } else if (checked) {
      // Any status other than Active ends here. The full record is kept because reset() requires
      // it.
      state = startup::CompanyHostRegistrationState{.kind = Kind::NeedsReregistration,
                                                    .fingerprint = (*checked)->fingerprint,
                                                    .checked = **checked};
    }
    job.tx.send({std::move(state), job.generation});
  });
  if (!made) not_started(s, made.error(), generation);
}

void reset(const JobEnv& env, hosting::State& s) {
  if (s.registration.kind != Kind::NeedsReregistration || !s.registration.checked || enrolling(s) ||
      s.managed_host.phase != host_effects::ManagedHostPhase::Idle || s.managed_host_child)
    return;
  // Copied before begin() overwrites the state it comes from. The job then resets the registration
  // that was checked, not whatever is current by the time it runs.
  th::CheckedRegistration expected = *s.registration.checked;
  s.auto_host.reset();
  const std::uint64_t generation = begin(s);
  auto made = env.runner->start(kJob, generation, s.registration_tx, [expected](JobContext<Update> job) {
    std::optional<startup::CompanyHostRegistrationState> state;
    // A failed reset leaves the state empty, which reports the registration as unknown rather than
    // as still rejected.
    if (th::reset_rejected_host_registration(expected, job.stop))
      state = startup::CompanyHostRegistrationState{.kind = Kind::NotRegistered};
    job.tx.send({std::move(state), job.generation});
  });
  if (!made) not_started(s, made.error(), generation);
}

}  // namespace qv_launcher::jobs::host_registration

#include "domain/refresh_schedule.hpp"

#include <array>
#include <chrono>

namespace qv_launcher::refresh_schedule {

namespace {

constexpr std::array<std::chrono::seconds, 3> kRetryDelays = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                              std::chrono::seconds(10)};

bool due(const directory_sync::RefreshState& r, Instant now) {
  return r.live && r.refresh_wanted && !r.refreshing && !r.gave_up && (!r.retry_at || *r.retry_at <= now);
}

}  // namespace

void wanted(directory_sync::RefreshState& r) {
  r.refresh_wanted = true;
  r.failures = 0;
  r.retry_at.reset();
  r.gave_up = false;
}

void started(directory_sync::RefreshState& r) {
  if (!r.refreshing) {
    r.wanted_before_refresh = r.refresh_wanted;
    r.refresh_wanted = false;
    r.retry_at.reset();
  }
  r.refreshing = true;
}

void company_check_started(directory_sync::RefreshState& r) {
  started(r);
  if (!r.stream_runs) return;
  r.checked = true;
  if (r.live) return;
  r.ready_answered = true;
  r.wanted_before_refresh = true;
}

void failed(directory_sync::RefreshState& r, bool retryable, Instant at) {
  r.refreshing = false;
  // Asked for while this attempt ran (its start took the wish before): this failure is not
  // that wish's, which is due now and counts its failures from its own attempt.
  if (r.refresh_wanted) {
    r.wanted_before_refresh = false;
    return;
  }
  if (retryable && (r.refresh_wanted || r.wanted_before_refresh)) {
    r.refresh_wanted = true;
    if (r.failures >= kRetryDelays.size()) {
      r.gave_up = true;
      r.retry_at.reset();
    } else {
      r.retry_at = at + kRetryDelays[r.failures];
      ++r.failures;
    }
    return;
  }
  r.refresh_wanted = false;
  r.failures = 0;
  r.retry_at.reset();
  r.gave_up = true;
}

void succeeded(directory_sync::RefreshState& r) {
  r.refreshing = false;
  r.wanted_before_refresh = false;
  r.failures = 0;
  r.retry_at.reset();
  r.gave_up = false;
}

void run(directory::State& directory, team::State& team, account::State& account, Pass& pass) {
  auto& sync = directory.sync;
  const bool list_due = due(sync.slots[0].refresh, pass.now);
  if (list_due || directory.list_refresh_waiting) pass.services.directory.refresh(directory, pass.status);
  if (list_due) pass.services.account.refresh_profile(account);
  // Asked for while no company stream ran: a company check made for the stream that runs
  // now has answered it.
  if (sync.slots[1].refresh.checked) sync.team_refresh_requested = false;
  if (sync.team_refresh_requested && !team.sign_in_required && !team.refreshing) {
    sync.team_refresh_requested = false;
    team.login_found_nothing = false;
    if (team::company_in_reach(pass.services)) pass.services.directory.refresh_team_workspaces(team);
  }
  if (due(sync.slots[1].refresh, pass.now) && !team.sign_in_required && !team.refreshing)
    pass.services.directory.refresh_team_workspaces(team);
}

}  // namespace qv_launcher::refresh_schedule

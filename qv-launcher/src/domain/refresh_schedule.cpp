/*
 * Tracks one wish for a refresh through a shared RefreshState. A wish is set by wanted, moved into
 * the running attempt by started, and settled by failed or succeeded. On each pass run starts the
 * list refresh once the wish is due.
 */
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

void live(directory_sync::RefreshState& r) { r.live = true; }

// The wish itself is kept, so it falls due when the stream is live again.
void lost(directory_sync::RefreshState& r) {
  r.live = false;
  r.refreshing = false;
  r.wanted_before_refresh = false;
  r.failures = 0;
  r.retry_at.reset();
  r.gave_up = false;
}

void wanted(directory_sync::RefreshState& r) {
  r.refresh_wanted = true;
  r.failures = 0;
  r.retry_at.reset();
  r.gave_up = false;
}

void started(directory_sync::RefreshState& r) {
  // A second start during a run must not overwrite the moved wish or consume a newer one.
  if (!r.refreshing) {
    r.wanted_before_refresh = r.refresh_wanted;
    r.refresh_wanted = false;
    r.retry_at.reset();
  }
  r.refreshing = true;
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
    // Failures at count 0, 1 and 2 wait 2, 5 and 10 seconds; the next finds 3 and gives up. The
    // wish stays set, but gave_up keeps it from being due.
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

// A wish made during the run survives and is due next.
void succeeded(directory_sync::RefreshState& r) {
  r.refreshing = false;
  r.wanted_before_refresh = false;
  r.failures = 0;
  r.retry_at.reset();
  r.gave_up = false;
}

void run(directory::State& directory, team::State& team, account::State& account, Pass& pass) {
  // Taken before the refresh call, which receives this same state and may change it.
  const bool list_due = due(directory.sync.slots[0].refresh, pass.now);
  if (list_due || directory.list_refresh_waiting) pass.services.directory.refresh(directory, pass.status);
  if (list_due) pass.services.account.refresh_profile(account);
  team::on(team, company_refresh::Tick{}, pass.now, pass.services.directory);
}

}  // namespace qv_launcher::refresh_schedule

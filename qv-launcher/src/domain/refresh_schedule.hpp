// When the personal directory's list is fetched again by itself: a failed refresh that
// was wanted is retried 2, 5 and 10 seconds after each failure and given up at the
// fourth; a live stream that asks for a refresh gets one once no retry is pending. The
// company's retries are its check's (company_refresh); their time is told here too.
// UI thread.
#pragma once

#include "domain/account.hpp"
#include "domain/directory.hpp"
#include "domain/directory_sync.hpp"
#include "domain/pass.hpp"
#include "domain/team.hpp"

namespace qv_launcher::refresh_schedule {

// The personal slot's refresh moves only through these.
// The stream came up: what it asks for is due.
void live(directory_sync::RefreshState& r);
// The stream went down: its running results are stale and no retry is pending.
void lost(directory_sync::RefreshState& r);
// A refresh is asked for: due at once, counting from nothing.
void wanted(directory_sync::RefreshState& r);
// A slot's refresh job starts: unless one already runs, the pending wish becomes the
// running refresh's and no retry stays due.
void started(directory_sync::RefreshState& r);
// A slot's refresh failed at `at` (when its job failed, not when the pump took the
// result): retried a delay after that only while it was wanted and the failure may pass;
// otherwise the slot gives up without counting. A refresh asked for while it ran is due
// at once instead, its series counted from its own attempt.
void failed(directory_sync::RefreshState& r, bool retryable, Instant at);
// A slot's refresh succeeded (or the slot starts over): nothing running, due or counted.
void succeeded(directory_sync::RefreshState& r);

// Step 24: the personal refresh the live stream asked for once its retry time has come, a
// host-list refresh the credential store held back, and the company's retry once its
// time has come.
void run(directory::State& directory, team::State& team, account::State& account, Pass& pass);

}  // namespace qv_launcher::refresh_schedule

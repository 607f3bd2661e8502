// When the directory lists are fetched again by themselves: a failed refresh that was
// wanted is retried 2, 5 and 10 seconds after each failure and given up at the fourth;
// a live stream that asks for a refresh gets one once no retry is pending.
// UI thread.
#pragma once

#include "domain/account.hpp"
#include "domain/directory.hpp"
#include "domain/directory_sync.hpp"
#include "domain/pass.hpp"
#include "domain/team.hpp"

namespace qv_launcher::refresh_schedule {

// A refresh is asked for: due at once, counting from nothing.
void wanted(directory_sync::RefreshState& r);
// A slot's refresh job starts: unless one already runs, the pending wish becomes the
// running refresh's and no retry stays due.
void started(directory_sync::RefreshState& r);
// The company slot's refresh starts: as started(), and while the company stream runs the
// check counts as made for it; made before the stream is live, it is the list that
// stream's ready would ask for, retried on that ready's series once the stream is live.
void company_check_started(directory_sync::RefreshState& r);
// A slot's refresh failed at `at` (when its job failed, not when the pump took the
// result): retried a delay after that only while it was wanted and the failure may pass;
// otherwise the slot gives up without counting. A refresh asked for while it ran is due
// at once instead, its series counted from its own attempt.
void failed(directory_sync::RefreshState& r, bool retryable, Instant at);
// A slot's refresh succeeded (or the slot starts over): nothing running, due or counted.
void succeeded(directory_sync::RefreshState& r);

// Step 24: the refreshes the live streams asked for whose retry time has come, a
// host-list refresh the credential store held back, and the company lists asked for
// without a company stream to ask (by the personal stream while none runs, or after a
// new company stream replaced the data of the one before).
void run(directory::State& directory, team::State& team, account::State& account, Pass& pass);

}  // namespace qv_launcher::refresh_schedule

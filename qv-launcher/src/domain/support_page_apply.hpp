// Carries out what the Remote page's support cards asked for in one frame, on the
// support page state; the page's rule that no account-bound viewer outlives a missing
// sign-in; and the pump's support step. UI thread.
#pragma once

#include <chrono>
#include <optional>

#include "core/remote_page_result.hpp"
#include "domain/pass.hpp"
#include "domain/support_session.hpp"
#include "qv/secret.hpp"

namespace qv_launcher::support {

inline constexpr auto kPendingRepaint = std::chrono::milliseconds(500);

// Something the page waits on (a window, a start, an automatic retry still due, a
// viewer child) needs `poll` to keep running without input.
bool repaint_pending(const State& s);

struct Applied {
  bool sign_in_requested = false;  // the launcher switches to the Account tab
  bool repaint = false;            // the recent list changed
};

// Signed out: account-bound viewers are stopped and the connect form is emptied.
void begin_page_frame(State& s, bool signed_in);
// `viewer_token` is absent while signed out. `unserved`: no sign-in could give one
// (support::connect_unserved), so a connect press without it asks for none.
Applied apply_page(State& s, const remote_page::Result& r, const qv::Secret* viewer_token, bool unserved = false);
// The same with the token read now; saved access that a sign-out could not remove is
// no sign-in to connect with, nor is a company sign-in without `company_access`.
Applied apply_clicks(State& s, const remote_page::Result& r, bool sign_out_incomplete, bool company_access,
                     bool unserved = false);

// The pump's step: workers, events and timers move on without input. While the Remote
// page shows, the signed-out rule runs and, with something pending, the step wants the
// next pass within 500 ms (its answer), so what the page shows is looked at again.
std::optional<Instant> pump(State& s, bool signed_in, bool page_shown, Pass& pass);

}  // namespace qv_launcher::support

// Carries out what the Remote page's support cards asked for in one frame, on the
// support page state, and the page's per-frame rule that no account-bound viewer
// outlives a missing sign-in. UI thread.
#pragma once

#include "domain/support_session.hpp"
#include "qv/secret.hpp"
#include "screens/remote_page.hpp"

namespace qv_launcher::support {

struct Applied {
  bool sign_in_requested = false;  // the launcher switches to the Account tab
  bool repaint = false;            // the recent list changed
};

// Before the page is drawn: signed out, account-bound viewers are stopped and the
// connect form is emptied.
void begin_page_frame(State& s, bool signed_in);
// After it was drawn; `viewer_token` is absent while signed out.
Applied apply_page(State& s, const remote_page::Result& r, const qv::Secret* viewer_token);

}  // namespace qv_launcher::support

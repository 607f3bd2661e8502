/*
 * Applies one frame's page requests to the support State and keeps that State moving between
 * frames. apply_clicks reads the token only for a frame that wants to connect, then hands it to
 * apply_page, which carries out the requests in a fixed order. pump polls the State on each call,
 * and goes on to the sign-in rule and the recent list only while the page shows.
 */
#include "domain/support_page_apply.hpp"

#include <utility>

namespace qv_launcher::support {

bool repaint_pending(const State& s) {
  return s.host_window || s.start_in_flight() || (s.enabled && s.attempts < kStalledAttempts) || !s.viewers.empty();
}

void begin_page_frame(State& s, bool signed_in) {
  if (!signed_in) s.stop_viewers_for(ViewerStopReason::ConfirmedCredentialAbsent);
}

Applied apply_page(State& s, const remote_page::Result& r, const qv::Secret* viewer_token, bool unserved) {
  Applied out;
  if (r.toggle_reveal) s.password_revealed = !s.password_revealed;
  if (r.require_approval) s.set_require_approval(*r.require_approval);
  if (r.new_password) s.refresh_host();
  // Comes after the requests that can restart the host, so a stop in the same frame wins over
  // them.
  if (r.stop) s.stop_host();
  if (r.turn_on) s.turn_on();

  if (r.remove_recent && s.remove_recent_partner(*r.remove_recent)) out.repaint = true;
  s.sync_viewer_target();
  // No sign-in could give a token: the card says why in place of asking for one.
  const bool asks = (r.id_submitted || r.connect) && (viewer_token || !unserved);
  if (asks && r.id_submitted) s.begin_viewer(viewer_token != nullptr);
  if (asks) out.sign_in_requested = s.connect(viewer_token);
  if (r.rename) s.open_rename(*r.rename);
  if (r.rename_cancel) s.cancel_rename();
  if (r.rename_save && s.save_rename()) out.repaint = true;
  return out;
}

Applied apply_clicks(State& s, const remote_page::Result& r, bool sign_out_incomplete, bool company_access,
                     bool unserved) {
  std::optional<qv::Secret> token;
  if (!sign_out_incomplete && (r.connect || r.id_submitted)) token = s.viewer_token(company_access);
  // An incomplete sign-out is said on the Account page, whatever the directory.
  return apply_page(s, r, token ? &*token : nullptr, unserved && !sign_out_incomplete);
}

std::optional<Instant> pump(State& s, bool signed_in, bool page_shown, Pass& pass) {
  s.poll();
  if (!page_shown) return std::nullopt;
  begin_page_frame(s, signed_in);
  if (signed_in) {
    if (s.read_recent_partners()) pass.redraw = true;
  } else if (!s.recent.empty() || s.recent_refused) {
    // Cleared once after a sign-out. The next pass finds both empty and asks for no redraw, so the
    // page does not repaint endlessly.
    s.recent.clear();
    s.recent_refused.reset();
    pass.redraw = true;
  }
  if (!repaint_pending(s)) return std::nullopt;
  return pass.now + kPendingRepaint;
}

}  // namespace qv_launcher::support

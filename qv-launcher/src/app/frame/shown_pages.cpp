/*
 * Compares the views cached at the last draw with ones rebuilt from App, no more often than
 * kLookEvery, and stops at the first page that differs.
 */
#include "app/frame/shown_pages.hpp"

#include "app/app.hpp"

namespace qv_launcher {

bool shown_pages_changed(const App& app, PageLook& look, std::chrono::steady_clock::time_point now) {
  const ShownPages& shown = app.ui_caches.shown;
  if (!shown.security && !shown.remote) {
    // Forgetting the time lets the next page shown be looked at without waiting.
    look.at.reset();
    return false;
  }
  if (look.at && now - *look.at < kLookEvery) return false;
  look.at = now;
  if (shown.security && security_views(app) != *shown.security) return true;
  if (shown.remote && remote_views(app) != *shown.remote) return true;
  return false;
}

std::optional<std::chrono::steady_clock::time_point> next_look(const App& app, const PageLook& look) {
  const ShownPages& shown = app.ui_caches.shown;
  if ((!shown.security && !shown.remote) || !look.at) return std::nullopt;
  return *look.at + kLookEvery;
}

}  // namespace qv_launcher

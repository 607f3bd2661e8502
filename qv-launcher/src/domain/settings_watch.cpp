/*
 * Compares the settings files' stamps with those of the last load and turns a difference into a
 * reload and a redraw.
 */
#include "domain/settings_watch.hpp"

namespace qv_launcher::settings_watch {

void step(State& w, bool shown, settings::State& settings, SettingsStore& settings_store, Pass& pass) {
  if (!shown) {
    // The next showing then checks at once and takes a new baseline.
    w = {};
    return;
  }
  if (w.checked_at && pass.now - *w.checked_at < kInterval) return;
  w.checked_at = pass.now;
  using settings_view::SettingsTarget;
  const std::array<FileStamp, 2> now{file_stamp(settings.page.path(SettingsTarget::Client)),
                                     file_stamp(settings.page.path(SettingsTarget::Host))};
  if (!w.loaded) {
    w.loaded = now;
    return;
  }
  if (now == *w.loaded) return;
  // With an edit pending nothing is reloaded; the change stays unseen until it can be.
  if (!settings.page.edits.empty()) return;
  settings_store.reload_settings_if_clean(settings);
  // These stamps predate the reload, so a write landing during it still differs at the next check.
  w.loaded = now;
  pass.redraw = true;
}

std::optional<Instant> next_check(const State& w) {
  if (!w.checked_at) return std::nullopt;
  return *w.checked_at + kInterval;
}

}  // namespace qv_launcher::settings_watch

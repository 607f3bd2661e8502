#include "domain/settings_watch.hpp"

#include <sys/stat.h>

namespace qv_launcher::settings_watch {

FileStamp stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {.present = true,
          .size = static_cast<std::uintmax_t>(st.st_size),
          .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .inode = static_cast<std::uint64_t>(st.st_ino)};
}

void step(State& w, bool shown, settings::State& settings, SettingsStore& settings_store, Pass& pass) {
  if (!shown) {
    w = {};
    return;
  }
  if (w.checked_at && pass.now - *w.checked_at < kInterval) return;
  w.checked_at = pass.now;
  using settings_view::SettingsTarget;
  const std::array<FileStamp, 2> now{stamp(settings.page.path(SettingsTarget::Client)),
                                     stamp(settings.page.path(SettingsTarget::Host))};
  if (!w.loaded) {
    w.loaded = now;
    return;
  }
  if (now == *w.loaded) return;
  // With an edit pending nothing is reloaded; the change stays unseen until it can be.
  if (!settings.page.edits.empty()) return;
  settings_store.reload_settings_if_clean(settings);
  w.loaded = now;
  pass.redraw = true;
}

std::optional<Instant> next_check(const State& w) {
  if (!w.checked_at) return std::nullopt;
  return *w.checked_at + kInterval;
}

}  // namespace qv_launcher::settings_watch

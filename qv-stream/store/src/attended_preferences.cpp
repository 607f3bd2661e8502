/*
 * Reads two on/off settings from launcher.conf and merges changed values back into the same file.
 * A Store keeps the path, the Conf it last read as a baseline, and the two parsed values. Loading
 * and saving both pass through Preferences::from_conf, so a malformed value stops either one with
 * an error.
 */
#include "qv_stream/attended_preferences.hpp"

#include "qv_stream/configdir.hpp"

namespace qv_stream::attended_preferences {

namespace {

const char* text_of(bool v) { return v ? "true" : "false"; }

}  // namespace

// A missing key gives the fallback, but a present one must match exactly: "True" or "1" is
// InvalidData naming the key, not the fallback.
qv::Result<bool> Preferences::boolean(const settings::Conf& conf, std::string_view key, bool fallback) {
  const auto value = conf.get(key);
  if (!value) return fallback;
  if (*value == "true") return true;
  if (*value == "false") return false;
  return qv::fail_io(qv::IoKind::InvalidData, "invalid " + std::string(key));
}

qv::Result<Preferences> Preferences::from_conf(const settings::Conf& conf) {
  auto enabled = boolean(conf, kEnabledKey, true);
  if (!enabled) return std::unexpected(enabled.error());
  auto approval = boolean(conf, kRequireApprovalKey, false);
  if (!approval) return std::unexpected(approval.error());
  return Preferences{*enabled, *approval};
}

qv::Result<Store> Store::local() {
  auto path = configdir::file("launcher.conf");
  if (!path) return qv::fail_io(qv::IoKind::NotFound, "launcher settings directory unavailable");
  return load(std::move(*path));
}

qv::Result<Store> Store::load(std::filesystem::path path) {
  auto conf = settings::Conf::try_load(path);
  if (!conf) return std::unexpected(conf.error());
  auto prefs = Preferences::from_conf(*conf);
  if (!prefs) return std::unexpected(prefs.error());
  return Store(std::move(path), std::move(*conf), *prefs);
}

qv::Status Store::save(bool enabled, bool require_approval) {
  // The edits go into a copy, so baseline_ still holds the last read state to compare against, and
  // a failed save leaves it unchanged.
  settings::Conf edited = baseline_;
  edited.set(kEnabledKey, text_of(enabled));
  edited.set(kRequireApprovalKey, text_of(require_approval));
  auto merged = edited.save_changes_checked(path_, baseline_, [](const settings::Conf& c) -> qv::Status {
    if (auto p = Preferences::from_conf(c); !p) return std::unexpected(p.error());
    return {};
  });
  if (!merged) return std::unexpected(merged.error());
  // Adopt what is on disk now, including other writers' valid values.
  prefs_ = *Preferences::from_conf(*merged);
  // This move empties merged, so prefs_ has to be parsed from it first.
  baseline_ = std::move(*merged);
  return {};
}

}  // namespace qv_stream::attended_preferences

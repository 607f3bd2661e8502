// The launcher's preferences for receiving attended support connections, two
// booleans in "launcher.conf", saved with the settings files' merge-on-save rule so
// other keys and edits made meanwhile by another launcher survive.
// A Store is a plain value owned by one caller; no locks.
#pragma once

#include <filesystem>
#include <string_view>

#include "qv/error.hpp"
#include "qv_stream/settings.hpp"

namespace qv_stream::attended_preferences {

inline constexpr std::string_view kEnabledKey = "attended-enabled";
inline constexpr std::string_view kRequireApprovalKey = "attended-require-approval";

struct Preferences {
  bool enabled = true;
  bool require_approval = false;

  // Both booleans; a value other than exactly "true" or "false" fails with "invalid <key>".
  static qv::Result<Preferences> from_conf(const settings::Conf& conf);
  // The last pair's value of `key`, or `fallback` when there is none.
  static qv::Result<bool> boolean(const settings::Conf& conf, std::string_view key, bool fallback);
  bool operator==(const Preferences&) const = default;
};

class Store {
 public:
  // "launcher.conf" of this profile; fails with "launcher settings directory
  // unavailable" without a configuration directory, or with the file's read or
  // value error.
  static qv::Result<Store> local();
  static qv::Result<Store> load(std::filesystem::path path);

  // Writes both values; only keys that differ from the baseline reach the file, and
  // nothing is written when the merged file would not read back.
  qv::Status save(bool enabled, bool require_approval);

  const Preferences& preferences() const { return prefs_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Store(std::filesystem::path path, settings::Conf baseline, Preferences prefs)
      : path_(std::move(path)), baseline_(std::move(baseline)), prefs_(prefs) {}

  std::filesystem::path path_;
  settings::Conf baseline_;  // last read or saved
  Preferences prefs_;
};

}  // namespace qv_stream::attended_preferences

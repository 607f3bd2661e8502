// What the frame asks of the Settings screen in every frame: whether one of the two
// launcher shortcuts (accept all, kick all) was pressed, and the running host's pending
// approvals for the banner, read at most twice a second. UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "qv/error.hpp"
#include "qv_stream/host_approval.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::settings_view {

// True when the chord saved under the shortcut field `key` was pressed in this frame
// (not a repeat, the four modifiers exactly as saved) while no widget holds the
// keyboard. An unset or invalid field, or a key the launcher cannot see, never fires.
// Key events only reach the launcher while its window has keyboard focus.
bool launcher_host_hotkey(const qv_stream::settings::Conf& client, std::string_view key);

using PendingReader = std::function<qv::Result<qv_stream::host_approval::Snapshot>()>;

// The last read of the host's pending approvals, refreshed when 500 ms have passed;
// one per App (its ui::Caches). The caller asks for another frame within 500 ms so the
// banner follows the host.
class PendingApprovalCache {
 public:
  static constexpr auto kInterval = std::chrono::milliseconds(500);
  explicit PendingApprovalCache(std::chrono::steady_clock::time_point created) : read_at_(created) {}
  // A copy of the stored snapshot, after reading again when due; a failed read stores none.
  std::optional<qv_stream::host_approval::Snapshot> get(std::chrono::steady_clock::time_point now,
                                                        const PendingReader& read);

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point read_at_;           // guarded by mu_
  std::optional<qv_stream::host_approval::Snapshot> last_;  // guarded by mu_
};

}  // namespace qv_launcher::settings_view

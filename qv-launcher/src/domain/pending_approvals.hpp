// The running host's pending approvals as the launcher last read them, read again at
// most twice a second. UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "qv/error.hpp"
#include "qv_stream/host_approval.hpp"

namespace qv_launcher::settings_view {

using PendingReader = std::function<qv::Result<qv_stream::host_approval::Snapshot>()>;

// The last read of the host's pending approvals, refreshed when 500 ms have passed;
// one per App. The caller asks for another frame within 500 ms so the banner follows
// the host.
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

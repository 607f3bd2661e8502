/*
 * Serves the last approvals read and calls the reader only once the interval has passed.
 */
#include "domain/pending_approvals.hpp"

#include <utility>

namespace qv_launcher::settings_view {

std::optional<qv_stream::host_approval::Snapshot> PendingApprovalCache::get(std::chrono::steady_clock::time_point now,
                                                                            const PendingReader& read) {
  std::lock_guard lock(mu_);
  if (now - read_at_ >= kInterval) {
    // Stamped before reading, so a failed read also waits a full interval.
    read_at_ = now;
    auto snapshot = read();
    if (snapshot)
      last_ = std::move(*snapshot);
    else
      last_.reset();
  }
  return last_;
}

}  // namespace qv_launcher::settings_view

/*
 * Resets both sync slots together and picks the sooner of their retry times, or none when neither
 * has one.
 */
#include "directory_sync.hpp"

namespace qv_launcher::directory_sync {

void State::stop() {
  for (Slot& slot : slots) {
    // The worker goes first, while the slot still holds its mailbox.
    slot.worker.reset();
    slot.mailbox.reset();
    slot.refresh = RefreshState{};
  }
}

std::optional<Instant> State::earliest_retry() const {
  std::optional<Instant> r;
  for (const Slot& slot : slots)
    if (slot.refresh.retry_at && (!r || *slot.refresh.retry_at < *r)) r = slot.refresh.retry_at;
  return r;
}

}  // namespace qv_launcher::directory_sync

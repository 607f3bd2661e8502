// Live directory synchronisation as the shell holds it: two slots (0 the
// personal directory, 1 the Team directory), each an optional worker with its
// stream mailbox and its refresh state, and the personal list's snapshot mailbox.
// State belongs to the main thread; the mailboxes are shared with the workers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "channel.hpp"
#include "library_types.hpp"

namespace qv_launcher::directory_sync {

using Instant = std::chrono::steady_clock::time_point;

// The event loop's empty user event; posting it is Waker::wake().
struct Wake {};

// A running live-sync worker; dropping it stops the worker.
class Worker {
 public:
  virtual ~Worker() = default;
};

// Written by a worker with atomic stores, read and cleared by the pump.
struct StreamMailbox {
  std::atomic<std::uint8_t> status{0};  // 0 nothing new, 1 live, 2 reconnecting, 3 unsupported, 4 rejected
  std::atomic<bool> refresh_needed{false};
  std::atomic<bool> wake_pending{false};
};

struct ListFailure {
  std::string text;
  bool retryable = false;
};

// The personal list job's result, taken whole by the pump.
struct SnapshotMailbox {
  std::mutex mu;
  // Guarded by mu: (generation, hosts or failure).
  std::optional<std::pair<std::uint64_t, std::variant<std::vector<HostInfo>, ListFailure>>> slot;
};

struct RefreshState {
  std::optional<Instant> retry_at;
  std::uint64_t failures = 0;
  bool live = false;
  bool refresh_wanted = false;
  bool refreshing = false;
  bool wanted_before_refresh = false;
  bool gave_up = false;
};

struct Slot {
  std::unique_ptr<Worker> worker;
  std::shared_ptr<StreamMailbox> mailbox;
  RefreshState refresh;
};

class State {
 public:
  // Both slots idle; keeps the proxy the workers post Wake through.
  explicit State(std::shared_ptr<Waker> proxy) : proxy_(std::move(proxy)) {}

  // Stops both workers and clears their timing state.
  void stop();
  // The earlier of the two slots' retry times, if any.
  std::optional<Instant> earliest_retry() const;
  const std::shared_ptr<Waker>& proxy() const { return proxy_; }

  std::array<Slot, 2> slots;
  bool team_refresh_requested = false;
  bool personal_list_loaded = false;
  bool personal_list_stale = false;
  std::shared_ptr<SnapshotMailbox> snapshots = std::make_shared<SnapshotMailbox>();

 private:
  std::shared_ptr<Waker> proxy_;
};

}  // namespace qv_launcher::directory_sync

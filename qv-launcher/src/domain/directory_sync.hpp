// Live directory synchronisation as the shell holds it: two slots (0 the
// personal directory, 1 the Team directory), each an optional worker with its
// stream mailbox and its refresh state, and the personal list's snapshot mailbox.
// A worker holds one notification stream open and only says when its list must be
// fetched again; the fetching is done by the ordinary list jobs.
// State belongs to the main thread; the mailboxes are shared with the workers, which
// run on the job runner and end when their Worker is dropped.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/library_types.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/team_directory.hpp"

namespace qv_launcher::directory_sync {

using Instant = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// The event loop's empty user event; posting it is Waker::wake().
struct Wake {};

// How long a worker waits for each thing; tests shorten them.
struct Timing {
  milliseconds open{15'000};         // connecting, handshake included
  milliseconds first_event{15'000};  // from connected to "ready"
  milliseconds ping_every{25'000};   // keep-alive and silence check
  milliseconds silence{75'000};      // longer without a message is a dead stream
  milliseconds backoff_unit{1'000};  // the first reconnection wait
  milliseconds reset_after{30'000};  // a connection up this long resets the back-off
};

// What a worker publishes; 0 to 2 and 5 also classify a failure inside it. A directory
// whose certificate is not the pinned one is tried again, as any connection that failed.
enum class StreamEvent : std::uint8_t {
  Disconnected = 0,
  Unavailable = 1,
  Rejected = 2,
  Ready = 3,
  Changed = 4,
  CertificateRefused = 5
};

// Written by a worker, read and cleared by the pump, the news as one atomic word: the
// latest status, whether the list changed since, and whether an attempt failed since the
// last take, which a ready published after it would otherwise hide: a pump that read them
// apart could take them twice or lose them.
struct StreamMailbox {
  // The news' low bits: 0 nothing new, 1 live, 2 reconnecting, 3 unsupported, 4 rejected,
  // 5 reconnecting to a directory whose certificate is not the pinned one.
  static constexpr std::uint8_t kStatusBits = 0x07;
  // The list changed since the latest status.
  static constexpr std::uint8_t kRefreshNeeded = 0x80;
  // An attempt failed (lost, refused, silent) since the last take: a ready after it
  // follows changes nothing announced.
  static constexpr std::uint8_t kAttemptFailed = 0x40;
  std::atomic<std::uint8_t> news{0};
  std::atomic<bool> wake_pending{false};

  struct News {
    std::uint8_t status = 0;
    bool refresh_needed = false;
    bool attempt_failed = false;
  };

  // The news is stored before the wake flag is set, so a pump that cleared the flag
  // first never misses it; one Wake per burst.
  void publish(StreamEvent event, Waker* waker);
  // Everything published since the last take, leaving nothing new.
  News take();
  // What a take would find, leaving it.
  std::uint8_t status() const { return static_cast<std::uint8_t>(news.load(std::memory_order_acquire) & kStatusBits); }
  bool refresh_needed() const { return (news.load(std::memory_order_acquire) & kRefreshNeeded) != 0; }
};

struct ListFailure {
  std::string text;
  bool retryable = false;
  // When the job failed, which a retry counts from; none: when the pump takes it.
  std::optional<Instant> at;
  bool certificate_refused = false;  // the directory's certificate is not the pinned one
};
using ListResult = std::variant<std::vector<HostInfo>, ListFailure>;

// The personal list job's result, taken whole by the pump.
struct SnapshotMailbox {
  std::mutex mu;
  // Guarded by mu: (generation, hosts or failure).
  std::optional<std::pair<std::uint64_t, ListResult>> slot;
  std::atomic<bool> wake_pending{false};

  // A result older than the one held is dropped.
  void publish(std::uint64_t generation, ListResult result);
  // Clears the wake flag, then empties the slot.
  std::optional<std::pair<std::uint64_t, ListResult>> take();
};

// What the personal list job is given: publishes and wakes the loop once per burst.
using SnapshotSender = std::function<void(std::uint64_t generation, ListResult result)>;

// What a worker is for; a worker is replaced only when this changes. The credential
// itself is never part of it, only its digest.
struct Key {
  std::string directory;
  std::optional<std::string> fingerprint;
  std::optional<std::string> workspace;
  std::optional<std::pair<std::string, std::uint64_t>> account;
  std::array<std::uint8_t, 32> credential_digest{};
  bool operator==(const Key&) const = default;
};

// How a worker reaches its stream.
struct DirectorySource {
  std::string address;
  std::optional<std::string> fingerprint;
  std::optional<qv::Secret> token;
};
struct TeamSource {
  qv_stream::team_directory::TeamDirectory directory;
};
using Source = std::variant<DirectorySource, TeamSource>;

struct Wanted {
  Key key;
  Source source;
};

// The configured directory of the client settings, with its pinned fingerprint.
struct DirectoryConfig {
  std::string address;
  std::optional<std::string> fingerprint;
  bool operator==(const DirectoryConfig&) const = default;
};
std::optional<DirectoryConfig> directory_config();

// The setting as the pages judge it: what the file holds, or, when the file cannot be
// read (a folder in its place, bytes that are no text), its path; such a file sets nothing.
struct SettingRead {
  std::optional<DirectoryConfig> config;
  std::optional<std::string> unreadable;
  bool operator==(const SettingRead&) const = default;
};
SettingRead read_directory_setting();

// Why no connection can ever be made to the directory at `address`, as an English
// sentence of the catalogue; none for a blank address or one that may answer. A hosted
// address is read as its WebSocket URL and its live sync's address are, a self-hosted one
// needs a port.
std::optional<std::string_view> address_refusal(std::string_view address);

// A self-hosted directory whose address may answer, without a pinned fingerprint of 64
// hexadecimal characters: nothing it presents can be trusted, so nothing is asked of it.
bool lacks_fingerprint(const DirectoryConfig& config);

// What the pages say of a setting that configures no directory.
inline constexpr std::string_view kAddressRefused =
    "The directory address in Settings is not valid: {reason} Change it in Settings, Network.";
inline constexpr std::string_view kFingerprintMissing =
    "The self-hosted directory in Settings has no valid certificate fingerprint. Enter its fingerprint (64 "
    "hexadecimal characters) in Settings, Network.";
inline constexpr std::string_view kSettingsUnreadable =
    "The client configuration file cannot be read, so no directory is in use: {path}";

// What the pages say of a stream that went down, or that ended for good.
inline constexpr std::string_view kStreamReconnecting = "Live directory sync is disconnected. Reconnecting…";
inline constexpr std::string_view kStreamUnsupported =
    "Live directory sync is unavailable on this server. Refresh manually to update the list.";
inline constexpr std::string_view kStreamRejected =
    "Live directory sync authorization was rejected. Sign in again or refresh manually.";

// The failure of a connection to a directory whose certificate is not the pinned one.
bool certificate_refused(const qv::Error& error);

// What one reconciliation read of the stores: per slot, the worker wanted, or that the
// credential store was busy.
struct SlotRead {
  bool busy = false;
  std::optional<Wanted> wanted;
};
struct Reads {
  SlotRead personal;
  SlotRead team;
};
// A copy with its own copies of the credentials, for a read kept between passes.
Reads clone(const Reads& reads);
// Reads the configured directory, the personal Viewer credential and the Team
// credential; the Team slot is read only when `team_allowed`.
Reads read_wanted(const std::optional<std::string>& workspace,
                  const std::optional<std::pair<std::string, std::uint64_t>>& account, bool team_allowed);

using Publisher = std::function<void(StreamEvent)>;

// The reconnection wait after `failures` transient failures in a row: one unit doubled
// up to five times.
milliseconds backoff(std::uint64_t failures, const Timing& timing);
// The failures counted before the wait that follows a session up for `up_for` (none: it
// never came up): a session up `reset_after` or longer starts the count again.
std::uint64_t failures_after(std::uint64_t failures, std::optional<milliseconds> up_for, const Timing& timing);

// A worker's body: connects, waits for "ready", keeps the stream alive and reports every
// change until an unsupported or rejected end, or until `stop`.
void run(Source source, const Publisher& publish, const Timing& timing, std::stop_token stop);

// The credential store is held by someone else: a read that may succeed in a moment.
bool credential_busy(const qv::Error& error);

// Starts a worker body on its own thread; false when it could not be started.
using Spawn = std::function<bool(std::move_only_function<void(std::stop_token)>)>;

// A running live-sync worker; dropping it stops the worker (nothing is joined here).
class Worker {
 public:
  Worker() = default;
  Worker(Key for_key, std::uint64_t started_as) : key(std::move(for_key)), generation(started_as) {}
  virtual ~Worker() { stop.request_stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  Key key;
  std::uint64_t generation = 0;
  std::stop_source stop;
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
  explicit State(std::shared_ptr<Waker> proxy, Timing timing = {}) : proxy_(std::move(proxy)), timing_(timing) {}

  // Stops both workers and clears all refresh state.
  void stop();
  // Puts the worker for `wanted` into `slot` unless one with an equal key is there;
  // true when the slot changed. A new worker starts through `spawn`.
  bool replace(std::size_t slot, std::optional<Wanted> wanted, const Spawn& spawn);
  // The earlier retry time of the slots that wait to retry, if any: a slot whose stream
  // is not live, that refreshes or gave up, keeps its time but will not use it.
  std::optional<Instant> earliest_retry() const;
  const std::shared_ptr<Waker>& proxy() const { return proxy_; }
  const Timing& timing() const { return timing_; }
  SnapshotSender personal_snapshot_sender() const;

  std::array<Slot, 2> slots;
  std::uint64_t worker_generation = 0;
  bool personal_list_loaded = false;
  bool personal_list_stale = false;
  std::shared_ptr<SnapshotMailbox> snapshots = std::make_shared<SnapshotMailbox>();

 private:
  std::shared_ptr<Waker> proxy_;
  Timing timing_;
};

}  // namespace qv_launcher::directory_sync

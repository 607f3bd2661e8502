// The "local-actions" file channel to a running host program: it reports the host's
// viewers and takes disconnect requests. Built on the host runtime directory's private
// files (host_runtime_files.hpp).
// Stateless functions; any thread may call them. Failures carry an IoKind that callers
// test; the messages are fixed sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/json.hpp"
#include "qv_stream/host_runtime_files.hpp"

namespace qv_stream::host_actions {

namespace fs = std::filesystem;

// ---- the disconnect request ----

inline constexpr std::size_t kRequestBound = 2048;

enum class RequestAction { KickOne, KickSelected, KickAll };

struct Request {
  std::uint32_t pid = 0;
  std::string nonce;
  std::string request_id;
  std::uint64_t issued_ms = 0;
  RequestAction action = RequestAction::KickAll;
  std::optional<std::string> target_id;  // kick_one only
  std::vector<std::string> target_ids;   // kick_selected only

  // Compact JSON, keys in the order the host expects.
  qv::json::OrderedJson to_json() const;
};

// write_private_json of a Request with its 2048-byte bound.
qv::Status write_private_atomic(const fs::path& dir, const fs::path& target, const Request& request);

// ---- the "local-actions" channel: the host's viewers and disconnect requests ----

inline constexpr std::size_t kStatusBound = 16384;
inline constexpr std::uint64_t kStatusFreshMs = 3000;
inline constexpr std::uint64_t kReceiptFreshMs = 5000;
inline constexpr std::size_t kMaxViewers = 32;
inline constexpr std::uint64_t kMaxDisconnected = 4096;

// Limits that apply to one viewer connection; absent means the host does not say.
struct ViewerAccess {
  std::optional<std::string> account_id;
  std::optional<bool> input;
  std::optional<bool> clipboard;
  std::optional<bool> files;
  static qv::Result<ViewerAccess> from_json(const qv::json::Json& j);
  bool operator==(const ViewerAccess&) const = default;
};

struct Viewer {
  std::string target_id;
  std::optional<std::string> display_name;
  ViewerAccess access;
  bool operator==(const Viewer&) const = default;
};

struct RuntimePolicy {
  std::optional<bool> local_approval_required;
  std::optional<bool> input_enabled;
  std::optional<bool> clipboard_enabled;
  std::optional<bool> audio_enabled;
  bool operator==(const RuntimePolicy&) const = default;
};

struct ActionResult {
  std::uint64_t disconnected = 0;
  bool target_gone = false;
  bool operator==(const ActionResult&) const = default;
};

struct Receipt {
  std::string request_id;
  std::uint64_t completed_ms = 0;
  ActionResult outcome;
};

// The host's status file; unknown keys are ignored.
struct Status {
  std::uint8_t version = 0;
  std::uint32_t pid = 0;
  std::string nonce;
  std::uint64_t updated_ms = 0;
  bool supports_viewer_list = false;
  std::optional<RuntimePolicy> runtime_policy;
  std::vector<Viewer> viewers;
  std::optional<Receipt> result;
  static qv::Result<Status> from_json(const qv::json::Json& j);
};

// What the launcher shows and bases a request on.
struct Snapshot {
  std::uint32_t pid = 0;
  std::string nonce;
  std::uint64_t updated_ms = 0;
  bool supports_viewer_list = false;
  std::optional<RuntimePolicy> runtime_policy;
  std::vector<Viewer> viewers;
  bool operator==(const Snapshot&) const = default;
};

// A filed request, matched against the host's receipt.
struct SubmittedAction {
  std::string nonce;
  std::string request_id;
  std::uint32_t pid = 0;
};

struct LiveStatus {
  fs::path dir;  // the "local-actions" directory
  Status status;
};

// The validated status of the capture lock's live holder (creates "local-actions").
qv::Result<LiveStatus> live_status(const qv::Clock& clock = qv::system_clock());
// live_status as a Snapshot; none on any failure.
std::optional<Snapshot> read_latest(const qv::Clock& clock = qv::system_clock());
// The outcome once the host's receipt for `action` is there (and at most 5000 ms old).
qv::Result<std::optional<ActionResult>> read_result(const SubmittedAction& action,
                                                     const qv::Clock& clock = qv::system_clock());
fs::path request_path(const fs::path& dir, std::uint32_t pid);
// "kick_one" with a target, "kick_selected" with `selected`, else "kick_all"; checked
// against the shown snapshot and the live status. Replaces a request not yet taken.
qv::Result<SubmittedAction> submit(const Snapshot& shown, const std::optional<std::string>& target, bool selected,
                                   const qv::Clock& clock = qv::system_clock());
qv::Result<SubmittedAction> request_kick_one(const Snapshot& shown, std::string_view viewer_id,
                                             const qv::Clock& clock = qv::system_clock());
qv::Result<SubmittedAction> request_kick_all_checked(const Snapshot& shown,
                                                     const qv::Clock& clock = qv::system_clock());
// Ends every connection of whatever host holds the capture lock now (the hotkey).
qv::Status request_kick_all(const qv::Clock& clock = qv::system_clock());

}  // namespace qv_stream::host_actions

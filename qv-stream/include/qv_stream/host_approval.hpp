// The "approval-actions" channel of a running host: the viewers waiting for a person
// at this computer to admit them, and the decision the launcher files for some or all
// of them. The host is the capture lock's live holder; its status is usable for 3000 ms.
// Stateless functions; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/json.hpp"

namespace qv_stream::host_approval {

namespace fs = std::filesystem;

inline constexpr std::size_t kStatusBound = 4096;
inline constexpr std::size_t kDecisionBound = 2048;
inline constexpr std::uint64_t kFreshMs = 3000;
inline constexpr std::size_t kMaxPending = 8;

struct PendingInfo {
  std::string id;
  std::string user_id;
  std::optional<std::string> permission;  // "control" or "view"
  std::optional<bool> clipboard;
  std::optional<std::uint64_t> expires_at_ms;
  bool operator==(const PendingInfo&) const = default;
};

struct Snapshot {
  std::uint8_t version = 0;
  std::uint32_t pid = 0;
  std::string nonce;
  std::uint64_t updated_ms = 0;
  std::vector<PendingInfo> pending;
  bool operator==(const Snapshot&) const = default;

  // Decodes the host's status: every key required, unknown keys refused.
  static qv::Result<Snapshot> from_json(const qv::json::Json& j);
  // Every acceptance check of the status, for the host `pid` at time `now_ms`.
  bool valid_at(std::uint32_t pid, std::uint64_t now_ms) const;
};

// The live host's validated pending requests.
qv::Result<Snapshot> read_pending(const qv::Clock& clock = qv::system_clock());
// Files a decision for 1 to 8 distinct ids of `shown`, after checking that the host's
// current status still holds each of them unchanged; a changed one writes nothing.
qv::Status decide_selected(const Snapshot& shown, const std::vector<std::string>& ids, bool approve,
                           const qv::Clock& clock = qv::system_clock());
// decide_selected with every pending id of `shown`, in its order.
qv::Status decide_all(const Snapshot& shown, bool approve, const qv::Clock& clock = qv::system_clock());

fs::path request_path(const fs::path& dir, std::uint32_t pid);
bool valid_id(std::string_view text);

}  // namespace qv_stream::host_approval

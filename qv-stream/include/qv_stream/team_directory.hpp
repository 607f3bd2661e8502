// The viewer-side client of a company ("Team") directory, built from the Team viewer
// credential saved in "managed-viewer.json": the workspaces of the signed-in identity, the
// computers of one workspace, the identity of the live notification subscription, and the
// credential handed to support sessions of the hosted company directory.
// A TeamDirectory is a plain value that one job loads, uses for a query or two and drops;
// it caches nothing. Queries block the calling (job) thread; a stop request abandons one.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/inventory.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/team_directory_records.hpp"

namespace qv_stream::team_directory {

using namespace std::chrono_literals;

inline constexpr std::string_view kWorkspacesReference = "/v2/viewer/workspaces?include_identity=2";
inline constexpr std::string_view kCapabilityHeader = "X-Quorvel-Capabilities";
inline constexpr std::string_view kCapabilities =
    "managed-multi-client-v1, managed-network-v1, host-os-v1, host-public-id-v1, guest-access-v1";
inline constexpr auto kQueryLimit = 15s;  // the whole exchange, reply body included
inline constexpr std::size_t kMaxListReplyBytes = 131072;
inline constexpr std::size_t kMaxErrorReplyBytes = 8192;

// A query answered with a status other than success; the innermost cause of such failures.
// Its text is "Team directory HTTP 503 Service Unavailable".
struct DirectoryHttpStatus {
  std::uint16_t status = 0;
};

// What keys the Team live notification worker: a new token or authority starts a new
// subscription, and the token itself is never kept for the comparison.
struct InventorySource {
  std::string authority;                    // normalised URL text, ending in "/"
  std::array<std::uint8_t, 32> token_sha256{};  // SHA-256 of the viewer token's bytes
  bool operator==(const InventorySource&) const = default;
};

class TeamDirectory {
 public:
  explicit TeamDirectory(managed_session::ViewerCredentials credentials);
  TeamDirectory clone() const { return TeamDirectory(credentials_.clone()); }

  // None when no Team viewer credential is saved; the reader's refusal unchanged.
  static qv::Result<std::optional<TeamDirectory>> load();
  // Removes the saved Team viewer credential under the enrollment lock: true when one was
  // removed, false when there was none. Values already loaded keep their copy.
  static qv::Result<bool> logout();

  qv::Result<WorkspacesWithIdentity> workspaces_with_identity(std::stop_token stop = {}) const;
  // The id must pass the Team id rule ("invalid Team workspace id"), checked before sending.
  qv::Result<std::vector<Host>> hosts(std::string_view workspace_id, std::stop_token stop = {}) const;

  InventorySource inventory_source() const;
  // A copy of the viewer token only when `origin` is exactly the hosted web origin (a final
  // "/" allowed) and this credential belongs to the hosted company directory.
  std::optional<qv::Secret> support_token_for(std::string_view origin) const;
  // The live notification stream ("/v2/viewer/events"), without the capability header.
  qv_signal::inventory::Opened inventory_events(const qv_signal::transport::Deadline& deadline = {}) const;

  // One GET of `url` under the directory's request rules; the body of a 200 reply (at most
  // `byte_limit` bytes), for the caller to decode. Every other answer is the typed failure.
  qv::Result<std::string> get_json(const managed_session::Url& url, std::size_t byte_limit,
                                   std::stop_token stop = {}) const;
  qv::Result<std::string> get_json_with_timeout(const managed_session::Url& url, std::chrono::milliseconds limit,
                                                std::size_t byte_limit, std::stop_token stop = {}) const;

  const managed_session::Url& authority() const { return credentials_.authority; }
  const std::optional<managed_session::ViewerPinnedTarget>& pinned_target() const { return credentials_.target; }

 private:
  managed_session::ViewerCredentials credentials_;
};

// A connection failure or time-out of the HTTP client, or a 429 or 5xx status.
bool is_transient_directory_error(const qv::Error& error);
// A 401 status: the directory no longer accepts this viewer credential.
bool is_rejected_viewer_credential(const qv::Error& error);

}  // namespace qv_stream::team_directory

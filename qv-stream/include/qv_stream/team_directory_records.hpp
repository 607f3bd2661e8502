// What the Team directory answers to the workspace and host queries, and the validated
// Workspace and Host values the rest of the launcher works with. A reply is decoded
// strictly (an unlisted, repeated, missing or mistyped member makes it malformed), then
// validated item by item in reply order; the first failure rejects the whole reply and
// nothing of it is kept. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv_signal/login_account.hpp"

namespace qv_stream::team_directory {

inline constexpr std::size_t kMaxListItems = 1024;
inline constexpr std::size_t kMaxWorkspaceNameUnits = 64;
inline constexpr std::size_t kMaxHostNameUnits = 128;
inline constexpr std::string_view kMalformedText = "Team directory response was malformed";

enum class AccessKind { Member, Guest };
enum class PermissionResponse { Control, View };
enum class StatusResponse { Online, Offline, Busy, Full, UpdateRequired };

struct Workspace {
  std::string id;
  std::string name;
  std::optional<AccessKind> access_kind;
  std::optional<std::int64_t> access_expires_at;
  bool operator==(const Workspace&) const = default;
};

struct Host {
  std::string id;
  std::string name;
  std::optional<std::string> public_id;
  PermissionResponse permission = PermissionResponse::View;
  bool clipboard = false;
  StatusResponse status = StatusResponse::Offline;
  std::optional<std::uint32_t> active_count;
  std::optional<std::uint32_t> max_clients;
  std::optional<bool> can_join;
  std::optional<std::string> unavailable_reason;  // free text, not validated
  std::optional<std::string> operating_system;    // free text, not validated
  std::optional<AccessKind> access_kind;
  std::optional<std::int64_t> access_expires_at;  // ms since the Unix epoch
  bool operator==(const Host&) const = default;
};

// The replies as decoded, before validation.
struct WorkspacesResponse {
  std::uint8_t version = 0;
  std::optional<std::string> email;
  std::vector<qv_signal::login::AccountTeam> teams;  // absent: empty
  std::vector<Workspace> workspaces;
};
struct HostsResponse {
  std::uint8_t version = 0;
  std::string workspace_id;
  std::vector<Host> hosts;
};
// The body of a failed reply; members other than "code" are ignored.
struct ErrorResponse {
  std::optional<std::string> code;
};

// The workspace query's result: workspaces in reply order, the identity's e-mail (none
// when the directory sent none or an unfit one) and its team memberships as received.
struct WorkspacesWithIdentity {
  std::vector<Workspace> workspaces;
  std::optional<std::string> email;
  std::vector<qv_signal::login::AccountTeam> teams;
};

// One JSON document each, nothing but white space after it; every failure is the plain
// kMalformedText.
qv::Result<WorkspacesResponse> decode_workspaces(std::string_view body);
qv::Result<HostsResponse> decode_hosts(std::string_view body);
qv::Result<ErrorResponse> decode_error(std::string_view body);

// "unsupported Team directory response version" unless 1.
qv::Status validate_response_version(std::uint8_t version);
// 1 to 128 ASCII letters, digits, "_" and "-"; else "invalid Team {label}".
qv::Status validate_id(std::string_view label, std::string_view text);
// Not empty, at most `limit` UTF-16 code units, no control character; else "invalid Team {label}".
qv::Status validate_name(std::string_view label, std::string_view text, std::size_t limit);
// Exactly 12 ASCII digits.
bool valid_public_id(std::string_view text);
// An expiry only with guest access, and a guest only with a positive expiry.
qv::Status validate_access_metadata(std::optional<AccessKind> kind, std::optional<std::int64_t> expires_at);
// The same for a host; a guest host must also be "control" without clipboard.
qv::Status validate_host_access_metadata(const Host& host);
// The list unchanged, or a failure naming no id when two share one (compared exactly).
qv::Result<std::vector<Workspace>> reject_duplicate_workspaces(std::vector<Workspace> list);
qv::Result<std::vector<Host>> reject_duplicate_hosts(std::vector<Host> list);

// The checks of each reply, in their order; the first failure is the answer.
qv::Result<WorkspacesWithIdentity> validate_workspaces(WorkspacesResponse reply);
qv::Result<std::vector<Host>> validate_hosts(HostsResponse reply, std::string_view requested_workspace_id);

}  // namespace qv_stream::team_directory

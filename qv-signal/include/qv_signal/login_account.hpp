// Requests made with a credential this computer already holds: the signed-in account's
// profile, the device identity behind any credential, and the approval of a Personal
// Host device code. Each is one blocking HTTPS exchange on the caller's thread (aborted
// at once by a stop request); nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv/json.hpp"
#include "qv_signal/login.hpp"

namespace qv_signal::login {

// The service no longer accepts this device's Viewer sign-in (profile request only).
// Text "this device sign-in is no longer valid".
struct AccountAuthenticationRejected {};
bool account_authentication_rejected(const qv::Error& err);

// Tag on every error of approve_personal_host; HostLimitReached has the text
// "this account has reached its Host limit", Other keeps the carried error's text.
struct PersonalHostApprovalError {
  enum class Kind { HostLimitReached, Other };
  Kind kind = Kind::Other;
};
bool host_limit_reached(const qv::Error& err);

struct AccountTeam {
  std::string id;
  std::string name;
  std::string role;
  static qv::Result<AccountTeam> from_json(const qv::json::Json& v);
};

// Absent (unknown), null (no per-device cap) or a number: three different answers.
struct HostLimit {
  enum class State { Unknown, NoCap, Limited };
  State state = State::Unknown;
  std::uint64_t limit = 0;  // when Limited
  bool operator==(const HostLimit&) const = default;
};

struct AccountEntitlements {
  std::string plan;
  std::string access_mode;
  HostLimit host_limit;
  std::uint64_t member_limit = 0;
  bool member_unlimited = false;
  std::uint64_t hosts_used = 0;
  std::uint64_t members_used = 0;
  std::uint64_t pending_invites = 0;
  std::optional<std::int64_t> expires_at;  // ms since the Unix epoch
  bool over_limit = false;
  static qv::Result<AccountEntitlements> from_json(const qv::json::Json& v);
};

struct RegisteredHost {
  std::string id;
  std::string name;
  std::optional<std::string> connection_name;
  std::optional<bool> online;
  bool permitted = false;
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::string> operating_system;
  static qv::Result<RegisteredHost> from_json(const qv::json::Json& v);
};

struct AccountProfile {
  std::vector<AccountTeam> teams;
  bool signed_in = false;
  std::string email;
  std::string role;
  std::optional<AccountEntitlements> entitlements;
  // None and an empty list are different answers.
  std::optional<std::vector<RegisteredHost>> registered_hosts;
  static qv::Result<AccountProfile> from_json(std::string_view text);
};

struct DeviceIdentity {
  std::string id;
  std::string org_id;
  CredentialKind kind = CredentialKind::Viewer;
  static qv::Result<DeviceIdentity> from_json(std::string_view text);
};

qv::Result<AccountProfile> fetch_account_profile(std::string_view directory, std::string_view credential,
                                                 std::stop_token stop = {});
qv::Result<DeviceIdentity> fetch_device_identity(std::string_view directory, std::string_view credential,
                                                 std::stop_token stop = {});
// The new Host credential, already checked to be of the Host role.
qv::Result<IssuedDevice> approve_personal_host(std::string_view directory, std::string_view viewer_credential,
                                               std::string_view host_device_code, std::stop_token stop = {});

}  // namespace qv_signal::login

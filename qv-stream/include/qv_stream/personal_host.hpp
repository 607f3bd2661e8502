// Registration of this computer as the signed-in personal account's Personal Host: a
// Host device code approved at once by the account's Viewer credential, the issued Host
// credential checked to belong to the same account, and the private retry record
// "personal-host-pending.json" that lets a later attempt approve the same code.
// register_host blocks its (job) thread for its account requests and saves nothing;
// the shell saves the result with commit_registration on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/private_file.hpp"
#include "qv/secret.hpp"
#include "qv_signal/login.hpp"
#include "qv_signal/login_account.hpp"

namespace qv_stream::personal_host {

namespace fs = std::filesystem;

inline constexpr std::string_view kPendingFileName = "personal-host-pending.json";
inline constexpr std::size_t kMaxPendingBytes = 8192;
inline constexpr std::uint8_t kPendingVersion = 1;

// The signed-in personal account as the account service sees it.
struct ViewerBinding {
  std::string directory;
  std::string viewer_device_id;
  std::string viewer_org_id;
  bool operator==(const ViewerBinding&) const = default;
};

struct Registration {
  ViewerBinding binding;
  qv_signal::login::IssuedDevice issued;
  std::optional<qv::Secret> previous;  // the Host credential saved when the registration began
};

// Tag of the error register_host gives for the service's host-limit answer; its text is
// kHostLimitText. Every other failure carries its own error's text.
struct HostLimitReached {};
inline constexpr std::string_view kHostLimitText = "This account has reached its Personal Host limit.";
bool host_limit_reached(const qv::Error& err);

// Carried by a register_host failure over a file of the profile (the company Host policy,
// the saved Host credential, the pending record or its folder): the file, and why where the
// file rules refused it.
struct FileFailure {
  std::string path;
  std::optional<qv::private_file::Violation> refused;
};
// `error` of a read or save of the profile's file `name`, carrying it as its FileFailure.
qv::Error in_profile_file(qv::Error error, std::string_view name);

// The record of "personal-host-pending.json".
struct Pending {
  std::uint8_t version = kPendingVersion;
  std::string directory;
  std::string viewer_device_id;
  std::string viewer_org_id;
  std::string device_code;
  std::uint64_t expires_at = 0;  // Unix seconds after which the code is no longer used

  // Extra members are ignored; a missing, repeated or mistyped one is an error.
  static qv::Result<Pending> from_json(std::string_view text);
  // Compact, members in the order above; text that is not UTF-8 is an error.
  qv::Result<std::string> to_json() const;
};

// Never writes a credential or removes the pending record.
qv::Result<Registration> register_host(std::string_view directory, std::string_view viewer_credential,
                                       std::string_view device_name, std::stop_token stop = {},
                                       const qv::Clock& clock = qv::system_clock());
qv::Result<ViewerBinding> viewer_binding(std::string_view directory, std::string_view credential,
                                         std::stop_token stop = {});
// Saves the Host credential only while the account is still `current` and the saved Host
// credential is still registration.previous; then removes the pending record.
qv::Status commit_registration(Registration registration, const ViewerBinding& current);

bool pending_matches(const Pending& pending, const ViewerBinding& binding, const qv::Clock& clock = qv::system_clock());
// None when there is no record.
qv::Result<std::optional<Pending>> load_pending();
qv::Status persist_pending(const ViewerBinding& binding, const qv_signal::login::DeviceCode& code,
                           const qv::Clock& clock = qv::system_clock());
qv::Result<fs::path> pending_path();
qv::Status validate_host_identity(const qv_signal::login::DeviceIdentity& identity, const ViewerBinding& binding);

// Whole Unix seconds; 0 before 1970.
std::uint64_t now(const qv::Clock& clock = qv::system_clock());

}  // namespace qv_stream::personal_host

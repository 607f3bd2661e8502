// The credential store's file rules, shared by the store and the legacy migration.
// Every function takes the configuration directory; none takes the lock itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/login.hpp"

namespace qv_stream::account::files {

namespace fs = std::filesystem;
using qv_signal::login::CredentialKind;

// Largest credential, legacy or cache file read.
inline constexpr std::size_t kMaxFileBytes = 16384;

fs::path role_path(const fs::path& dir, CredentialKind kind);
fs::path logout_marker_path(const fs::path& dir, CredentialKind kind);

// Creates the directory (0700, with parents) when missing, validates it, narrows it to 0700.
qv::Status prepare_private_directory(const fs::path& dir);
// Absent is fine; a link, a non-directory, another owner or a group/other write bit is not.
qv::Status validate_directory_if_present(const fs::path& dir);
// false: absent. Refuses links, non-regular files, other owners and (unless tolerated)
// any group or other permission bit.
qv::Result<bool> validate_private_file(const fs::path& path, bool tolerate_loose);
// The same rules on the open `fd` of `path` (loose permissions never tolerated).
qv::Status validate_open_private_file(int fd, const fs::path& path);
qv::Status set_private_permissions(const fs::path& path);

// None for a missing file or one holding only white space.
qv::Result<std::optional<qv::Secret>> read_token_at(const fs::path& path);
qv::Result<std::optional<qv::Secret>> read_token_in(const fs::path& dir, CredentialKind kind);
// What a locked read of a role finds: signed out (the marker trumps the file), or the
// role file's credential (none when absent or blank).
struct RoleState {
  bool signed_out = false;
  std::optional<qv::Secret> credential;
};
qv::Result<RoleState> read_role(const fs::path& dir, CredentialKind kind);
// Replace mode renames over the role file; no-replace mode links and fails when it exists.
qv::Result<fs::path> save_token_in_mode(const fs::path& dir, CredentialKind kind, std::string_view credential,
                                        bool replace);
qv::Status write_private_marker(const fs::path& dir, const fs::path& marker);
// A missing file, or one that vanished before removal, is success.
qv::Status forget_token_at(const fs::path& path);

// The directory exists (following links).
bool directory_exists(const fs::path& dir);

// The default device name rule applied to a host name.
std::string device_name_from_hostname(std::string_view hostname);

}  // namespace qv_stream::account::files

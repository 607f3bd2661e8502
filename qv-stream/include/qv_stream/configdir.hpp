// Where the per-user files live: the profile root (the home directory, or the
// root named by QUORVEL_PROFILE_DIR) and its configuration directory.
// Both are resolved from the environment once per process, on first use, and never
// change afterwards; every function here is thread-safe. Nothing here touches disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_stream::configdir {

namespace fs = std::filesystem;

inline constexpr std::string_view kProfileDirVar = "QUORVEL_PROFILE_DIR";

// Why QUORVEL_PROFILE_DIR is unusable; carried as a tag on the error of profile_root().
struct ProfileDirError {
  enum class Kind { Empty, Relative };
  Kind kind = Kind::Empty;
  fs::path path;  // the offending value, unchanged (Relative only)

  // "QUORVEL_PROFILE_DIR must not be empty" / "... must be an absolute path, got rel/p"
  std::string message() const;
  // "Empty" / "Relative(\"rel/p\")"
  std::string debug() const;
  qv::Error to_error() const;
};

// No override (nullopt), an override root (absolute, kept as given), or the error.
using ProfileRoot = qv::Result<std::optional<fs::path>>;

// The rule applied to the variable's value (null when unset).
ProfileRoot resolve_profile_root(const char* value);
// The rule behind dir(): the profile root and the value of HOME (null when unset).
std::optional<fs::path> config_dir_from(ProfileRoot root, const char* home);

// Copies of the process-wide values, resolved on first call.
ProfileRoot profile_root();
std::optional<fs::path> dir();
// dir() / name, or none without a configuration directory.
std::optional<fs::path> file(std::string_view name);
// file(name); without a configuration directory ".quorvel/<name>" (relative) when
// the variable is unset, and an empty path when it is set but unusable.
fs::path file_or_relative(std::string_view name);

}  // namespace qv_stream::configdir

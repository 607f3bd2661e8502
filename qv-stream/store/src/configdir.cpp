/*
 * Decides once per process where configuration lives, from a profile variable or else HOME, and
 * builds file paths below it. The environment is read on first use and the result cached, so later
 * changes to it have no effect. A malformed profile variable is kept as an error and never falls
 * back to HOME.
 */
#include "qv_stream/configdir.hpp"

#include <atomic>
#include <cstdlib>

#include "qv/text.hpp"
#include "qv_stream/configdir_test_helper.hpp"

namespace qv_stream::configdir {

namespace {

constexpr std::string_view kHomeConfigDir = ".quorvel";
constexpr std::string_view kOverrideConfigDir = "config";

// Set once dir() is fixed, so that an observer can tell without fixing it itself.
std::atomic<bool> dir_fixed{false};

// Function-local statics: initialised once, concurrent first callers wait for it.
const ProfileRoot& resolved_root() {
  static const ProfileRoot root = resolve_profile_root(std::getenv(std::string(kProfileDirVar).c_str()));
  return root;
}

const std::optional<fs::path>& resolved_dir() {
  static const std::optional<fs::path> d = [] {
    auto dir = config_dir_from(resolved_root(), std::getenv("HOME"));
    // Set even when no directory was found, since that outcome is final too.
    dir_fixed.store(true, std::memory_order_release);
    return dir;
  }();
  return d;
}

}  // namespace

std::string ProfileDirError::message() const {
  if (kind == Kind::Empty) return std::string(kProfileDirVar) + " must not be empty";
  return std::string(kProfileDirVar) + " must be an absolute path, got " + qv::text::lossy_utf8(path.native());
}

std::string ProfileDirError::debug() const {
  if (kind == Kind::Empty) return "Empty";
  return "Relative(" + qv::text::debug_quote(path.native()) + ")";
}

qv::Error ProfileDirError::to_error() const { return qv::Error(message(), *this); }

// Unset is a success holding no path, which differs from set but empty, an error.
ProfileRoot resolve_profile_root(const char* value) {
  if (!value) return std::optional<fs::path>{};
  const std::string_view v(value);
  if (v.empty()) return qv::fail(ProfileDirError{ProfileDirError::Kind::Empty, {}}.to_error());
  if (v.front() != '/') return qv::fail(ProfileDirError{ProfileDirError::Kind::Relative, fs::path(v)}.to_error());
  return std::optional<fs::path>{fs::path(v)};
}

// A root of "/srv/p" gives "/srv/p/config"; with no root, a HOME of "/home/u" gives
// "/home/u/.quorvel".
std::optional<fs::path> config_dir_from(ProfileRoot root, const char* home) {
  if (!root) return std::nullopt;
  if (*root) return **root / kOverrideConfigDir;
  if (!home) return std::nullopt;
  return fs::path(home) / kHomeConfigDir;
}

ProfileRoot profile_root() { return resolved_root(); }

std::optional<fs::path> dir() { return resolved_dir(); }

std::optional<fs::path> file(std::string_view name) {
  const auto& d = resolved_dir();
  if (!d) return std::nullopt;
  return *d / name;
}

fs::path file_or_relative(std::string_view name) {
  if (auto f = file(name)) return *f;
  // file() fails both for a bad profile variable and for a missing HOME. The first gives an empty
  // path here, so that the bad setting is not bypassed; only the second falls through to the
  // relative path.
  if (!resolved_root()) return {};
  return fs::path(kHomeConfigDir) / name;
}

bool testing::dir_resolved() { return dir_fixed.load(std::memory_order_acquire); }

}  // namespace qv_stream::configdir

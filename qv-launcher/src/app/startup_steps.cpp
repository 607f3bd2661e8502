/*
 * Looks at the arguments and the profile's files to settle how the launcher starts, and writes a
 * client settings file only where none exists.
 */
#include "app/startup_steps.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "qv_net/origins.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher {

namespace {

// Files whose presence means the profile has been used.
constexpr std::array<std::string_view, 8> kProfileFiles = {
    "connections", "viewer-token", "viewer-token-logged-out", "host-token", "host-token-logged-out",
    "device-token", "managed-viewer.json", "managed-host.json",
};

// True when the path does not exist; a dangling link exists.
bool absent(const fs::path& path) {
  struct stat st{};
  // Only ENOENT counts as absent. A path that can't be examined, for instance for lack of
  // permission, counts as present, so an unreadable profile is not taken for a fresh one.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool background_requested(std::span<const char* const> args) {
  // Null entries are skipped, since building a string_view from a null pointer is undefined.
  for (const char* arg : args)
    if (arg && std::string_view(arg) == "--background") return true;
  return false;
}

SetupPurpose fresh_profile_purpose(const std::optional<fs::path>& config_dir, const fs::path& client_settings,
                                   const fs::path& host_settings) {
  if (!config_dir) return SetupPurpose::NotAsked;
  if (!absent(client_settings) || !absent(host_settings)) return SetupPurpose::NotAsked;
  for (std::string_view name : kProfileFiles)
    if (!absent(*config_dir / name)) return SetupPurpose::NotAsked;
  return SetupPurpose::Ask;
}

qv::Result<bool> initialize_fresh_client_directory(const fs::path& client_path) {
  struct stat st{};
  if (::lstat(client_path.c_str(), &st) == 0) {
    // Only read and parsed: an existing file is never rewritten here.
    auto existing = qv_stream::settings::Conf::try_load(client_path);
    if (!existing) return std::unexpected(std::move(existing.error()));
    return false;
  }
  // errno still comes from the lstat above; a call placed in between could change it.
  if (errno != ENOENT) return qv::fail_errno(errno, client_path.string());
  qv_stream::settings::Conf fresh;
  fresh.set("signal", std::string(qv_net::kHostedDirectory) + "/v1/registry");
  // Compared with an empty Conf, the fresh one differs by the "signal" entry alone, so that is the
  // change to save.
  auto saved = fresh.save_changes(client_path, qv_stream::settings::Conf());
  if (!saved) return std::unexpected(std::move(saved.error()));
  return true;
}

}  // namespace qv_launcher

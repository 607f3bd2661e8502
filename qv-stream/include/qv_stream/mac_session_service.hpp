// The installed session service as the launcher proves it before trusting it: its
// root-protected configuration, the console owner, the service job's process (asked
// of the service manager), the identity of the process at the other end of a local
// socket, and the checked, link-free walk to the enrolled user's ".quorvel".
// Nothing is cached: every call reads the file system and the process table afresh,
// and callers repeat the checks after each blocking step. The fixed paths come from
// the system layout (relocated only by tests). Stateless; any thread; blocking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/fd.hpp"

namespace qv_stream::mac_session_service {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxConfigBytes = 4096;

// The service's configuration, validated by load_config; read-only to the launcher,
// compared field by field to notice a changed enrollment.
struct Config {
  std::uint32_t schema_version = 0;
  bool enabled = false;
  bool audio_enabled = false;
  std::uint32_t uid = 0;
  std::string username;
  std::string home;
  std::string authority;
  std::string workspace_id;
  std::string host_id;
  std::string fingerprint;
  std::uint16_t port = 0;
  std::optional<std::string> file_root;
  bool operator==(const Config&) const = default;
};

struct PeerIds {
  std::uint32_t uid = 0;
  std::int32_t pid = 0;
  bool operator==(const PeerIds&) const = default;
};

// ---- fixed locations ----

fs::path service_dir();
fs::path config_path();
fs::path host_executable_path();
// The administrator's pause marker.
fs::path admin_marker_path();

// ---- reading and proving ----

qv::Result<Config> load_config();
// The configuration's text checked and decoded, without reading any file.
qv::Result<Config> decode_config(std::string_view bytes);
// `path` and every directory above it up to "/": root's, closed to other writers, no
// link, no extended ACL; the path itself a regular file.
qv::Status protected_path(const fs::path& path);
qv::Result<bool> has_extended_acl(const fs::path& path);
qv::Result<bool> fd_has_acl_grants(int fd);
// A directory owned by `uid` (or, unless `strict`, by root), closed to other writers,
// without ACL grants.
qv::Status checked_directory(int fd, std::uint32_t uid, bool strict);
// ".quorvel" inside `home`, reached from "/" one checked component at a time.
qv::Result<qv::Fd> open_user_state_directory(std::string_view home, std::uint32_t uid);

qv::Result<std::uint32_t> console_uid();
// The pid (at least 2) that the service manager reports for the service job.
qv::Result<std::int32_t> service_pid();
qv::Result<std::string> process_path(std::int32_t pid);
qv::Result<PeerIds> peer_credentials(int socket);
// peer_credentials, once the peer is proved to run the protected host executable
// with a valid hardened signature.
qv::Result<PeerIds> peer(int socket);

// ---- the two tests the callers repeat ----

// Whether the configured uid is not 0, is this process's effective uid and owns the
// console. A console that cannot be read is an error.
qv::Result<bool> enrolled_console_user(const Config& config);
// Whether load_config still gives `held`. Its failure is returned.
qv::Result<bool> enrollment_unchanged(const Config& held);

}  // namespace qv_stream::mac_session_service

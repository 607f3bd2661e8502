// INTERIM SEAM to the Team enrollment module: the little of it that host control
// needs, until that module lands. It reads the company host policy
// ("managed-host.json") strictly, asks the directory about the host's registration,
// and takes the enrollment lock. When managed_session::load_host_policy,
// ManagedHostPolicy::registration_status and team_enrollment::EnrollmentLock exist,
// these forward to them (or their callers switch) and this file goes away.
// Stateless; thread-safe; the network call blocks its caller.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "qv/error.hpp"
#include "qv/private_file.hpp"
#include "qv/secret.hpp"

namespace qv_stream::team_host {

enum class RegistrationStatus { Active, Revoked, Rejected };

namespace enrollment_seam {

inline constexpr std::size_t kMaxPolicyBytes = 16384;
inline constexpr std::size_t kMaxRegistrationReplyBytes = 8192;

struct HostPolicy {
  std::string authority;  // the company directory's origin, ending in "/"
  std::string workspace_id;
  std::string host_id;
  qv::Secret host_token;
  std::array<std::uint8_t, 32> host_fingerprint{};
  std::string fingerprint_hex() const;
};

// The policy in the configuration directory; nullptr when there is none (no
// configuration directory, no file). Unsafe, oversized or malformed files are errors.
qv::Result<std::shared_ptr<const HostPolicy>> load_host_policy();

// GET "<authority>v2/host/registration" with the host credential; 401 is Rejected.
qv::Result<RegistrationStatus> registration_status(const HostPolicy& policy, std::stop_token stop = {});

// The exclusive, never-waiting lock on ".team-enrollment.lock" in `config_dir`.
class EnrollmentLock {
 public:
  static qv::Result<EnrollmentLock> acquire(const std::filesystem::path& config_dir);

 private:
  explicit EnrollmentLock(qv::private_file::FileLock lock) : lock_(std::move(lock)) {}
  qv::private_file::FileLock lock_;
};

}  // namespace enrollment_seam
}  // namespace qv_stream::team_host

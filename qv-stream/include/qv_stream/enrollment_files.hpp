// The small library every writer and remover of the Team enrollment files goes through:
// the cross-process enrollment lock of a configuration directory, private directories,
// the write-once publication of a result file, removal of the Team viewer registration,
// the host identity created once and reused, and the check that no host is running.
// Blocking calls from enrollment and account jobs; no state beyond the lock guard.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/private_file.hpp"
#include "qv_net/identity.hpp"

namespace qv_stream::team_enrollment {

namespace fs = std::filesystem;

inline constexpr std::string_view kLockFileName = ".team-enrollment.lock";
inline constexpr std::string_view kIdentityFileName = "host-identity.pem";
inline constexpr std::string_view kTempPrefix = ".team-enrollment.tmp-";
inline constexpr std::size_t kMaxIdentityBytes = 65536;

// A computer of this name is already registered with the company directory. Callers
// find it by type; its text is kExistingCompanyRegistrationText.
struct ExistingCompanyRegistration {};
inline constexpr std::string_view kExistingCompanyRegistrationText =
    "A company computer with this name is already registered. Automatic registration was paused. Check the "
    "existing registration on the company website or contact an administrator.";
qv::Error existing_company_registration();

// The exclusive flock on ".team-enrollment.lock" that serialises every writer and remover
// of the managed files in one configuration directory. Never waited for; a second
// acquisition fails at once, in this process too. Dropping it unlocks and closes.
class EnrollmentLock {
 public:
  // The directory itself is not examined: run prepare_private_directory first.
  static qv::Result<EnrollmentLock> acquire(const fs::path& config_dir);

 private:
  explicit EnrollmentLock(qv::private_file::FileLock lock) : lock_(std::move(lock)) {}
  qv::private_file::FileLock lock_;
};

// Creates a missing directory (and parents) 0700; an existing one must be a real
// directory owned by this user and not group/other writable. Never repairs.
qv::Status prepare_private_directory(const fs::path& dir);
// Anything at `path`, a dangling link included, is refused.
qv::Status ensure_destination_absent(const fs::path& path);
// Publishes `bytes` and one line feed as a new 0600 file at `destination` (inside
// `directory`) through a fresh ".team-enrollment.tmp-{pid}-{r}" name and a hard link,
// so an existing file is never replaced. Once linked it succeeds (see link_no_replace).
// Stale temporaries in `directory` are removed first.
qv::Status write_private_no_replace(const fs::path& directory, const fs::path& destination, std::string_view bytes);
// True when "managed-viewer.json" was removed, false when there was nothing to remove.
// Leftover temporaries of killed writers go with it.
qv::Result<bool> remove_viewer_registration();
// Removes the temporaries that writers killed between write and link left in `directory`
// (each may hold a whole record); a live writer's are kept. Writers run under the
// EnrollmentLock; the company credential's reader clears them too, without it.
qv::Status remove_stale_temporaries(const fs::path& directory);

// The final component must be "host-identity.pem" and the parent explicit.
qv::Status validate_identity_path_shape(const fs::path& path);
// The identity at `path`, created and published once when missing, reused ever after.
qv::Result<qv_net::Identity> load_or_create_host_identity(const fs::path& path);
// Fails while a host process is running: under a profile override the physical capture
// lock first, then `directory`/"capture.lock".
qv::Status ensure_host_is_stopped(const fs::path& directory);
// The saved employee viewer's authority ("https://company.example/"), if any.
qv::Result<std::optional<std::string>> employee_authority();

}  // namespace qv_stream::team_enrollment

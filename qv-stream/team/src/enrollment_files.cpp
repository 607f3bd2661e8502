// Index: existing registration · the lock · directories and publication · viewer
// registration removal · host identity · running-host check
#include "qv_stream/enrollment_files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "qv/random.hpp"
#include "qv/secret.hpp"
#include "qv/text.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/enrollment_io.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/team_host_launch.hpp"

namespace qv_stream::team_enrollment {

namespace {

namespace pf = qv::private_file;
namespace eio = enrollment_io;
namespace account = qv_stream::account;

// Bounds only the retries after a name collision; any other write error ends the loop at once.
constexpr int kTempAttempts = 32;
constexpr std::string_view kCaptureLockName = "capture.lock";
constexpr std::size_t kMaxCaptureLockBytes = 32;
constexpr std::string_view kConfigDirNotReal = "configuration directory must be a real directory";
constexpr std::string_view kConfigDirNotPrivate =
    "configuration directory must be owned by this user and not group/other writable";

// The mask 022 covers group and other write bits only: 0755 passes, 0775 does not. Others may read
// the directory, so the files in it need their own stricter modes.
bool private_dir(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0; }

// Eight random bytes become 16 hex digits after the process id. The shared prefix is what lets
// remove_stale_temporaries recognise leftovers.
qv::Result<std::string> temp_name(const fs::path& directory) {
  std::array<std::uint8_t, 8> r{};
  if (auto s = qv::random_bytes(r); !s) return std::unexpected(s.error());
  return (directory / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + qv::hex(r))).string();
}

}  // namespace

// ---- existing registration ----

qv::Error existing_company_registration() {
  return qv::Error(std::string(kExistingCompanyRegistrationText), ExistingCompanyRegistration{});
}

// ---- the lock ----

qv::Result<EnrollmentLock> EnrollmentLock::acquire(const fs::path& config_dir) {
  // An existing file with wrong permissions is refused, never repaired.
  auto lock = pf::FileLock::try_acquire(config_dir / kLockFileName, [](const struct stat& st) -> qv::Status {
    // Type is tested before owner and mode, so a directory or device at this path gets the message
    // that fits it. With mask 077, 0600 passes and 0640 is refused.
    if (!S_ISREG(st.st_mode)) return qv::fail("Team enrollment lock must be a regular file");
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
      return qv::fail("Team enrollment lock must be owned by this user and private");
    return {};
  });
  if (lock) return EnrollmentLock(std::move(*lock));
  // The step recorded in the error tells a lock held elsewhere from a file that could not be
  // opened. Errors without a matching step, such as the refusals above, are passed on unchanged.
  const auto* failure = lock.error().find<pf::FileLock::Failure>();
  if (failure && failure->step == pf::FileLock::Step::Lock)
    return qv::fail("another Team enrollment is already using this configuration directory");
  if (failure && failure->step == pf::FileLock::Step::Open)
    return std::unexpected(eio::bare_os_error(lock.error()).context("open Team enrollment lock"));
  return std::unexpected(lock.error());
}

// ---- directories and publication ----

qv::Status prepare_private_directory(const fs::path& dir) {
  // Creates the directory when it is absent, but never changes one that exists: wrong ownership or
  // mode is an error for the user to resolve.
  const std::string d = dir.string();
  auto seen = eio::lstat_optional(dir);
  if (!seen) return std::unexpected(std::move(seen.error()).context("inspect " + d));
  if (!*seen) {
    if (auto s = pf::create_dirs(dir, 0700); !s)
      return std::unexpected(eio::bare_os_error(s.error()).context("create configuration directory " + d));
    // Looked up again so the checks below judge what is now on disk, including a directory that
    // somebody else created in the meantime.
    seen = eio::lstat_optional(dir);
    if (!seen) return std::unexpected(seen.error());
    if (!*seen) return qv::fail_errno(ENOENT, "");
  }
  if (!S_ISDIR((*seen)->st_mode)) return qv::fail(std::string(kConfigDirNotReal));
  if (!private_dir(**seen)) return qv::fail(std::string(kConfigDirNotPrivate));
  return {};
}

// Gives an early, readable refusal only. The path can still appear afterwards, so the link in
// write_private_no_replace is what really prevents an overwrite.
qv::Status ensure_destination_absent(const fs::path& path) {
  auto seen = eio::lstat_optional(path);
  if (!seen) return std::unexpected(std::move(seen.error()).context("inspect " + path.string()));
  if (*seen) return qv::fail(path.string() + " already exists; refusing to overwrite or reassign it");
  return {};
}

// The content is written in full under a temporary name and then linked to the destination, so a
// reader of the destination never sees a half-written file. Leftovers of earlier runs are cleared
// first, and a newline is added to the bytes given.
qv::Status write_private_no_replace(const fs::path& directory, const fs::path& destination, std::string_view bytes) {
  if (auto s = remove_stale_temporaries(directory); !s) return s;
  qv::Secret content(bytes);
  content.append("\n");
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    auto tmp = temp_name(directory);
    if (!tmp) return std::unexpected(std::move(tmp.error()).context("create private temporary file"));
    // Exclusive creation: a name that exists is somebody else's, so draw another.
    if (auto s = pf::write_new_file(*tmp, content.view(), 0600, destination); !s) {
      if (s.error().kind() == qv::IoKind::AlreadyExists) continue;
      return std::unexpected(std::move(s.error()).context("create private temporary file"));
    }
    // The link, unlike a rename, fails instead of replacing what is at the destination.
    if (auto s = pf::link_no_replace(*tmp, destination, true); !s)
      return std::unexpected(std::move(s.error()).context("publish " + destination.string() + " without replacement"));
    return {};
  }
  return qv::fail("could not allocate a private temporary file");
}

qv::Status remove_stale_temporaries(const fs::path& directory) {
  if (auto s = pf::remove_stale_temps(directory, kTempPrefix); !s)
    return std::unexpected(std::move(s.error()).context("remove leftover temporary files"));
  return {};
}

// ---- viewer registration removal ----

qv::Result<bool> remove_viewer_registration() {
  // False means there was nothing to remove: no configuration directory is known, it does not
  // exist, or it holds no viewer file. True is returned only after the unlink succeeded.
  const auto dir = configdir::dir();
  if (!dir) return false;
  auto seen = eio::lstat_optional(*dir);
  if (!seen) return std::unexpected(std::move(seen.error()).context("inspect configuration directory " + dir->string()));
  if (!*seen) return false;
  if (!S_ISDIR((*seen)->st_mode)) return qv::fail(std::string(kConfigDirNotReal));
  if (!private_dir(**seen)) return qv::fail(std::string(kConfigDirNotPrivate));

  // Taken after the directory passed its checks, because the lock file lives inside it. It is held
  // until return, so the inspection and the unlink below run as one step towards other enrollments
  // that take this lock.
  auto lock = EnrollmentLock::acquire(*dir);
  if (!lock) return std::unexpected(lock.error());
  if (auto s = remove_stale_temporaries(*dir); !s) return std::unexpected(s.error());
  const fs::path path = *dir / managed_session::kViewerFileName;
  auto file = eio::lstat_optional(path);
  if (!file) return std::unexpected(std::move(file.error()).context("inspect " + path.string()));
  if (!*file) return false;
  if (!S_ISREG((*file)->st_mode))
    return qv::fail(qv::Error("Team viewer configuration must be a regular file",
                              account::RefusedFile{path.string(), pf::Violation::NotRegular}));
  // A file with both faults is reported as an owner violation, since ownership is tested first
  // when the reason is chosen.
  if ((*file)->st_uid != ::geteuid() || ((*file)->st_mode & 077) != 0)
    return qv::fail(qv::Error("Team viewer configuration must be owned by this user and private",
                              account::RefusedFile{path.string(), (*file)->st_uid != ::geteuid()
                                                                      ? pf::Violation::Owner
                                                                      : pf::Violation::ModeBits}));
  if (::unlink(path.c_str()) != 0) return std::unexpected(qv::Error::from_errno(errno, "").context("remove " + path.string()));
  return true;
}

// ---- host identity ----

qv::Status validate_identity_path_shape(const fs::path& path) {
  // A bare file name has an empty parent path and is refused, so the caller must say which
  // directory will hold the key.
  if (path.filename() != kIdentityFileName || path.parent_path().empty())
    return qv::fail("--identity-path must name " + std::string(kIdentityFileName) + " inside an explicit directory");
  return {};
}

// Loads the key at the path, or generates and stores one if nothing is there. The parent directory
// is checked or created first, so both branches work inside a directory that others cannot write
// to.
qv::Result<qv_net::Identity> load_or_create_host_identity(const fs::path& path) {
  if (auto s = validate_identity_path_shape(path); !s) return std::unexpected(s.error());
  const fs::path parent = path.parent_path();
  if (auto s = prepare_private_directory(parent); !s) return std::unexpected(s.error());
  const std::string p = path.string();
  auto seen = eio::lstat_optional(path);
  if (!seen) return std::unexpected(std::move(seen.error()).context("inspect " + p));

  if (!*seen) {
    auto identity = qv_net::Identity::generate();
    if (!identity) return std::unexpected(std::move(identity.error()).context("generate host identity"));
    // Two enrollments racing here cannot both win: the loser's link fails.
    if (auto s = write_private_no_replace(parent, path, identity->to_pem().view()); !s) return std::unexpected(s.error());
    // The key is returned only once it is on disk, so a failed write never leaves the caller with
    // an identity that the next run could not load.
    return identity;
  }

  const pf::FileRule rule{.max_bytes = kMaxIdentityBytes, .forbidden_bits = 077, .require_owner = true};
  auto fd = eio::open_seen(path, **seen, rule);
  if (!fd) {
    // An error that carries no violation is treated as NotDirectory, which leaves the switch and
    // reports the plain open failure below.
    switch (eio::violation_of(fd.error()).value_or(pf::Violation::NotDirectory)) {
      case pf::Violation::NotRegular:
      case pf::Violation::TooLarge: return qv::fail(p + " must be a bounded regular file");
      case pf::Violation::ModeBits:
      case pf::Violation::Owner: return qv::fail(p + " must be owned by this user and mode 0600 or stricter");
      case pf::Violation::NotDirectory: break;
    }
    return std::unexpected(std::move(fd.error()).context("open " + p));
  }
  auto bytes = qv::read_up_to(fd->get(), kMaxIdentityBytes, p);
  if (!bytes) return std::unexpected(bytes.error());
  qv::Secret pem = qv::Secret::take(*bytes);
  // Measured again on the bytes read, because the file may have grown since its size was checked.
  if (pem.size() > kMaxIdentityBytes) return qv::fail(p + " is too large");
  if (!qv::text::valid_utf8(pem.view())) return qv::fail("host identity is not UTF-8 PEM");
  auto identity = qv_net::Identity::from_pem(pem.view());
  if (!identity) return std::unexpected(std::move(identity.error()).context("parse existing host identity " + p));
  return identity;
}

// ---- running-host check ----

qv::Status ensure_host_is_stopped(const fs::path& directory) {
  // Succeeds when no host is found: the lock file is absent, or the process it names no longer
  // exists. A lock that cannot be read or parsed is an error, so doubt stops the enrollment.
  auto root = configdir::profile_root();
  if (!root) return std::unexpected(root.error());
  // A profile keeps its own runtime directory; a host started without it locks the physical one.
  if (*root)
    if (auto s = team_host::ensure_capture_lock_clear(); !s) return s;

  const fs::path path = directory / kCaptureLockName;
  const std::string p = path.string();
  auto seen = eio::lstat_optional(path);
  if (!seen) return std::unexpected(std::move(seen.error()).context("inspect " + p));
  if (!*seen) return {};
  // No mode bits are forbidden here, unlike for the identity file: the lock holds just a process
  // id, so 0644 is fine. The owner must still match, because the id is acted on below.
  const pf::FileRule rule{.max_bytes = kMaxCaptureLockBytes, .forbidden_bits = 0, .require_owner = true};
  auto fd = eio::open_seen(path, **seen, rule);
  if (!fd) {
    switch (eio::violation_of(fd.error()).value_or(pf::Violation::NotDirectory)) {
      case pf::Violation::Owner: return qv::fail(p + " must be owned by this user");
      case pf::Violation::NotDirectory: return std::unexpected(std::move(fd.error()).context("open " + p));
      default: return qv::fail(p + " must be a bounded regular file");
    }
  }
  auto bytes = qv::read_up_to(fd->get(), kMaxCaptureLockBytes, p);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kMaxCaptureLockBytes) return qv::fail(p + " is too large");
  const auto pid = hostlock::parse_lock_pid(*bytes);
  // Zero and negative ids must not reach kill(): zero addresses the caller's own process group, -1
  // every process it may signal, and other negative values a whole group.
  if (!pid || *pid < 1) return qv::fail("capture lock contains an invalid process id");
  // Signal 0 delivers nothing and only tests for existence. EPERM also means running: the process
  // exists but belongs to a user we may not signal.
  if (::kill(*pid, 0) == 0 || errno == EPERM)
    return qv::fail("host process " + std::to_string(*pid) + " is running; stop it before Team enrollment");
  // ESRCH means the recorded process is gone, so the file was left by a host that has ended and
  // does not block enrollment.
  if (errno == ESRCH) return {};
  return std::unexpected(qv::Error::from_errno(errno, "").context("check whether the host is running"));
}

// The outer result reports a failed load, while an empty optional means that no viewer credentials
// are stored. Callers must tell the two apart.
qv::Result<std::optional<std::string>> employee_authority() {
  auto creds = managed_session::load_viewer_credentials();
  if (!creds) return std::unexpected(creds.error());
  if (!*creds) return std::optional<std::string>{};
  return std::optional<std::string>((*creds)->authority.text());
}

}  // namespace qv_stream::team_enrollment

/*
 * Reports, pauses and resumes local sharing, where the user's pause is nothing more than a marker
 * file being present in the enrolled user's state directory. local_sharing_status takes a snapshot
 * of enrollment and state. pause_local_sharing and resume_local_sharing want that snapshot back
 * and refuse when it no longer fits, testing again just before they change anything. The marker is
 * handled through an open directory descriptor, and a change is flushed to disk before success is
 * reported. persist_worker_pause sets the same marker without a snapshot.
 */
#include "qv_stream/local_sharing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "qv_stream/local_sharing_test_helper.hpp"

namespace qv_stream::mac_session_service {

namespace {

constexpr mode_t kMarkerMode = 0644;
constexpr mode_t kOthersWrite = 022;

// One hook for the whole process, held without a lock, so it has to be set before other threads
// can reach a race point. While it is empty, race_point does nothing.
std::function<void(testing::RacePoint)>& race_hook() {
  static std::function<void(testing::RacePoint)> hook;
  return hook;
}

void race_point(testing::RacePoint p) {
  if (const auto& hook = race_hook()) hook(p);
}

LocalSharingState unavailable(const qv::Error& e) { return {LocalSharingKind::Unavailable, e.to_string()}; }

// lstat; "not found" is none.
qv::Result<std::optional<struct stat>> lstat_opt(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return st;
  // Only a missing entry counts as none. Other failures stay errors, so a marker that cannot be
  // inspected is not mistaken for sharing being on.
  if (errno == ENOENT) return std::nullopt;
  return qv::fail_errno(errno, "inspect " + path.string());
}

qv::Result<struct stat> fstat_of(int fd, std::string_view what) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return qv::fail_errno(errno, "inspect " + std::string(what));
  return st;
}

qv::Status fsync_fd(int fd, std::string_view what) {
  if (::fsync(fd) != 0) return qv::fail_errno(errno, "flush " + std::string(what));
  return {};
}

// A marker the enrolled user made and nobody else can change.
bool trusted_marker(const struct stat& st, std::uint32_t uid) {
  // A link count of 1 rules out a second name for the same file elsewhere, which would outlive the
  // removal of this one.
  return S_ISREG(st.st_mode) && (st.st_mode & kOthersWrite) == 0 && st.st_nlink == 1 && st.st_uid == uid;
}

// persist_worker_pause through a state directory already proved for `shown`. The
// held directory belongs to the shown enrollment, so the enrollment must still be it.
qv::Status persist_worker_pause_at(int dir, const Config& shown) {
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  if (*config != shown) return qv::fail("session service enrollment changed; refresh status");
  auto console = console_uid();
  if (!console) return std::unexpected(console.error());
  // Both the process and the console must belong to the enrolled user: the console may have passed
  // to someone else since the snapshot was taken.
  if (::geteuid() != config->uid || *console != config->uid) return qv::fail("worker pause outside enrolled console");
  return write_pause_marker(dir);
}

}  // namespace

// The tests run in a fixed order and the first that settles the state ends the call. The
// configuration is kept in the result from then on, and is absent only when it could not be
// loaded.
LocalSharingStatus local_sharing_status() {
  LocalSharingStatus s;
  auto config = load_config();
  if (!config) {
    s.state = unavailable(config.error());
    return s;
  }
  s.enrolled_uid = config->uid;
  // The local copy is moved from here, so everything below reads s.config.
  s.config = std::move(*config);
  const std::uint32_t euid = ::geteuid();
  if (euid != s.config->uid) {
    s.state.kind = LocalSharingKind::NotEnrolledUser;
    return s;
  }
  auto console = console_uid();
  if (!console) {
    s.state = unavailable(console.error());
    return s;
  }
  if (euid == 0 || euid != *console) {
    s.state.kind = LocalSharingKind::NotConsoleUser;
    return s;
  }
  auto admin = lstat_opt(admin_marker_path());
  if (!admin) {
    s.state = unavailable(admin.error());
    return s;
  }
  // Whatever lies at this name counts, even a link or a directory. It is looked at before the
  // user's own marker, so the administrator's pause is the one reported when both exist.
  if (*admin) {
    s.state.kind = LocalSharingKind::PausedByAdministrator;
    return s;
  }
  auto dir = open_user_state_directory(s.config->home, euid);
  if (!dir) {
    s.state = unavailable(dir.error());
    return s;
  }
  auto marker = marker_info(dir->get());
  // A marker that cannot be inspected gives Unavailable and not Enabled.
  if (!marker) s.state = unavailable(marker.error());
  else s.state.kind = *marker ? LocalSharingKind::PausedByUser : LocalSharingKind::Enabled;
  return s;
}

// Repeats the tests of local_sharing_status against the present system, but returns an error where
// that function reports a state. The user's marker is not looked at: pausing needs it absent and
// resuming needs it present, so each caller tests it.
qv::Status revalidate_local_sharing(const LocalSharingStatus& shown) {
  if (!shown.config) return qv::fail("session service configuration unavailable");
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  if (*config != *shown.config) return qv::fail("session service enrollment changed; refresh status");
  auto console = console_uid();
  if (!console) return std::unexpected(console.error());
  const std::uint32_t euid = ::geteuid();
  if (euid == 0 || config->uid != euid || config->uid != *console)
    return qv::fail("log into the enrolled account locally before changing sharing");
  auto admin = lstat_opt(admin_marker_path());
  if (!admin) return std::unexpected(admin.error());
  if (*admin) return qv::fail("sharing is paused by an administrator; administrator action is required");
  return {};
}

qv::Status pause_local_sharing(const LocalSharingStatus& shown) {
  if (shown.state.kind != LocalSharingKind::Enabled) return qv::fail("refresh the enabled sharing state before pausing");
  if (!shown.config) return qv::fail("session service configuration unavailable");
  if (auto st = revalidate_local_sharing(shown); !st) return st;
  auto dir = open_user_state_directory(shown.config->home, shown.config->uid);
  if (!dir) return std::unexpected(dir.error());
  auto marker = marker_info(dir->get());
  if (!marker) return std::unexpected(marker.error());
  // The snapshot said Enabled, so a marker here means someone paused since then and the caller's
  // view is out of date.
  if (*marker) return qv::fail("sharing state changed; refresh status");
  race_point(testing::RacePoint::PauseAfterCheck);
  // Opening the directory and looking for the marker took time. This second pass catches an
  // administrator's pause or a change of user that came in between.
  if (auto st = revalidate_local_sharing(shown); !st) return st;
  race_point(testing::RacePoint::PauseBeforeWrite);
  // Enrollment and console are compared once more inside, directly before the marker is created.
  return persist_worker_pause_at(dir->get(), *shown.config);
}

// Takes the enrollment as it is now and does not look at the administrator's marker. A pause that
// is already in place counts as success.
qv::Status persist_worker_pause() {
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  auto console = console_uid();
  if (!console) return std::unexpected(console.error());
  if (::geteuid() != config->uid || *console != config->uid) return qv::fail("worker pause outside enrolled console");
  auto dir = open_user_state_directory(config->home, config->uid);
  if (!dir) return std::unexpected(dir.error());
  return write_pause_marker(dir->get());
}

qv::Status write_pause_marker(int dir) {
  const std::string name(kUserMarkerName);
  // O_EXCL makes creation and the test for an existing entry one step, so of two callers only one
  // creates the marker. A link at the name is not followed but reported as existing.
  qv::Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | qv::kOpenBaseFlags, kMarkerMode));
  if (!fd) {
    // Saved at once, because later calls may overwrite errno.
    const int err = errno;
    if (err != EEXIST) return qv::fail_errno(err, "create " + name);
    // Someone else paused in between: the marker is there, which is all that counts.
    auto there = marker_info(dir);
    if (!there) return std::unexpected(there.error());
    // The entry existed a moment ago and is gone, so someone resumed meanwhile. That is reported
    // instead of trying again.
    if (!*there) return qv::fail("worker pause marker disappeared");
    return {};
  }
  // Exactly 0644 whatever the umask: the service reads the marker as another user.
  if (::fchmod(fd.get(), kMarkerMode) != 0) return qv::fail_errno(errno, "set mode of " + name);
  // A failure from here on returns an error but leaves the entry in place, and since its presence
  // is what counts, sharing then reads as paused.
  if (auto st = qv::write_all(fd.get(), kUserMarkerText, name); !st) return st;
  if (auto st = fsync_fd(fd.get(), name); !st) return st;
  if (auto st = fd.close_checked(name); !st) return st;
  // The new entry itself must survive a crash, not only its bytes.
  return fsync_fd(dir, "sharing pause directory");
}

// Tells only whether an entry exists and what it is; a link is described as itself. Whether its
// owner and mode are acceptable is for the caller to test.
qv::Result<std::optional<struct stat>> marker_info(int dir) {
  const std::string name(kUserMarkerName);
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return qv::fail_errno(errno, "inspect " + name);
}

qv::Status resume_local_sharing(const LocalSharingStatus& shown) {
  if (shown.state.kind != LocalSharingKind::PausedByUser)
    return qv::fail("refresh the user-paused sharing state before resuming");
  if (!shown.config) return qv::fail("session service configuration unavailable");
  const Config& config = *shown.config;
  if (auto st = revalidate_local_sharing(shown); !st) return st;
  auto dir = open_user_state_directory(config.home, config.uid);
  if (!dir) return std::unexpected(dir.error());

  const std::string name(kUserMarkerName);
  // O_NONBLOCK keeps the open from hanging on a FIFO put at this name, and O_NOFOLLOW makes it
  // fail on a link.
  qv::Fd marker(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | qv::kOpenBaseFlags));
  if (!marker) return qv::fail(std::string("pause marker unavailable or unsafe: ") + std::strerror(errno));
  // Taken from the descriptor, so it describes the very file that was opened, whatever the name
  // leads to later.
  auto opened = fstat_of(marker.get(), name);
  if (!opened) return std::unexpected(opened.error());
  if (!trusted_marker(*opened, config.uid)) return qv::fail("untrusted sharing pause marker");
  auto grants = fd_has_acl_grants(marker.get());
  if (!grants) return std::unexpected(grants.error());
  if (*grants) return qv::fail("sharing pause marker ACL grants access");

  race_point(testing::RacePoint::ResumeAfterOpen);
  if (auto st = revalidate_local_sharing(shown); !st) return st;
  {
    // Opens the directory again by its path and compares it with the held one. If it had been
    // moved away and replaced, the removal would hit the old directory while the marker in the new
    // one stayed.
    auto again = open_user_state_directory(config.home, config.uid);
    if (!again) return std::unexpected(again.error());
    auto first = fstat_of(dir->get(), "sharing pause directory");
    if (!first) return std::unexpected(first.error());
    auto second = fstat_of(again->get(), "sharing pause directory");
    if (!second) return std::unexpected(second.error());
    if (first->st_dev != second->st_dev || first->st_ino != second->st_ino)
      return qv::fail("sharing pause directory changed");
  }
  auto now = marker_info(dir->get());
  if (!now) return std::unexpected(now.error());
  if (!*now) return qv::fail("sharing pause marker disappeared");
  // Removal goes by name, so the name must still lead to the file that was examined. If inode 51
  // was opened and the name now gives inode 52, the call fails.
  if (!trusted_marker(**now, config.uid) || (*now)->st_dev != opened->st_dev || (*now)->st_ino != opened->st_ino)
    return qv::fail("sharing pause marker changed");
  // Read again because an ACL can change while device and inode stay the same.
  grants = fd_has_acl_grants(marker.get());
  if (!grants) return std::unexpected(grants.error());
  if (*grants) return qv::fail("sharing pause marker ACL grants access");

  if (::unlinkat(dir->get(), name.c_str(), 0) != 0)
    return qv::fail(std::string("cannot remove sharing pause marker: ") + std::strerror(errno));
  // Without this flush a crash could bring the entry back, and sharing would be paused again.
  return fsync_fd(dir->get(), "sharing pause directory");
}

namespace testing {

void set_race_hook(std::function<void(RacePoint)> hook) { race_hook() = std::move(hook); }

}  // namespace testing

}  // namespace qv_stream::mac_session_service

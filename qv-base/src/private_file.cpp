/*
 * Reads, writes, locks and cleans up files whose type, size, mode bits and owner matter.
 * Whole-file writes first fill and flush a temporary, by default beside the target, then publish
 * it either by rename, which replaces the target, or by link, which refuses to. Reads check the
 * path before opening and the descriptor after it. Temporaries named by pid_temp_path carry the
 * writer's pid, which lets remove_stale_temps later delete those whose writer has gone. Failures
 * come back as Status or Result values, and rule violations carry a RuleViolation that tells
 * whether the open file or only its path was judged.
 */
#include "qv/private_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "qv/private_file_test_helper.hpp"
#include "qv/random.hpp"
#include "qv/stderr_line.hpp"

namespace qv::private_file {

namespace testing {
// Called, when set, with a temporary that is filled and flushed but not yet renamed or linked.
void (*before_publish)(const fs::path& tmp) = nullptr;
// Called, when set, at the moment when the temporary and the target are two names of one file.
void (*after_link)(const fs::path& tmp) = nullptr;
}

namespace {

Error violation(Violation v, const fs::path& path, bool on_open) {
  // Indexed by the numeric value of the Violation, so the texts must stay in the order of its
  // enumerators.
  static constexpr const char* kText[] = {"not a regular file", "not a directory", "file too large",
                                          "permissions too open", "not owned by this user"};
  return Error(path.string() + ": " + kText[static_cast<int>(v)], RuleViolation{v, on_open})
      .with(IoError{v == Violation::TooLarge ? IoKind::InvalidData : IoKind::PermissionDenied, 0});
}

// Shared by the check before the open and the one after it; on_open only marks which of them
// failed. The type is tested first because st_size is a byte count to rely on only for a regular
// file. A file of exactly max_bytes passes.
Status check_file_stat(const struct stat& st, const FileRule& rule, const fs::path& path, bool on_open) {
  if (!S_ISREG(st.st_mode)) return fail(violation(Violation::NotRegular, path, on_open));
  if (static_cast<std::size_t>(st.st_size) > rule.max_bytes) return fail(violation(Violation::TooLarge, path, on_open));
  if (st.st_mode & rule.forbidden_bits) return fail(violation(Violation::ModeBits, path, on_open));
  if (rule.require_owner && st.st_uid != geteuid()) return fail(violation(Violation::Owner, path, on_open));
  return {};
}

// An explicit temp_path is used as it is. Otherwise the name is made in the target's own
// directory, because rename and link cannot cross file systems. A bare target such as "notes" has
// an empty parent, so its temporary goes into ".".
Result<fs::path> temp_path_for(const fs::path& target, const WriteOptions& opt) {
  if (!opt.temp_path.empty()) return opt.temp_path;
  auto id = random_hex_id();
  if (!id) return std::unexpected(id.error());
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  return dir / (opt.temp_prefix + *id + opt.temp_suffix);
}

// Creates `path` exclusively, sets `exact_mode` when given (the umask narrowed
// `create_mode`), writes and flushes it. Removes it on failure. Its errors name `target`,
// the file it will be published as: a temporary's name means nothing to whoever reads them.
Status create_and_fill(const fs::path& path, const fs::path& target, std::string_view bytes, mode_t create_mode,
                       std::optional<mode_t> exact_mode) {
  const std::string named = target.string();
  // O_EXCL makes an existing file an error, and that error returns before the unlink below, so
  // only a file created here is ever removed.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenBaseFlags, create_mode));
  if (!fd) return fail_errno(errno, (path == target ? "create " : "save ") + named);
  // Each later step runs only while st is good, so the first error is the one reported.
  Status st;
  if (exact_mode && ::fchmod(fd.get(), *exact_mode) != 0) st = fail_errno(errno, "set mode of " + named);
  if (st) st = write_all(fd.get(), bytes, named);
  // Data must be on disk before the name that publishes it.
  if (st && ::fsync(fd.get()) != 0) st = fail_errno(errno, "flush " + named);
  if (st) st = fd.close_checked(named);
  if (!st) {
    fd.reset();
    ::unlink(path.c_str());
  }
  return st;
}

Status write_temp(const fs::path& tmp, std::string_view bytes, const fs::path& target, const WriteOptions& opt) {
  std::optional<mode_t> exact;
  struct stat old{};
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // st_mode of 0100640 gives 0640. If the target does not exist, exact stays empty and the
  // temporary gets opt.mode as narrowed by the umask.
  if (opt.keep_target_mode && ::stat(target.c_str(), &old) == 0) exact = old.st_mode & 07777;
  return create_and_fill(tmp, target, bytes, opt.mode, exact);
}

// The bytes in a flushed temporary beside the target, ready to be published.
Result<fs::path> flushed_temp(const fs::path& target, std::string_view bytes, const WriteOptions& opt) {
  // A max_bytes of 0 means no limit. The test comes before anything is created, so nothing needs
  // removing.
  if (opt.max_bytes && bytes.size() > opt.max_bytes)
    return fail_io(IoKind::InvalidData, target.string() + ": contents too large");
  auto tmp = temp_path_for(target, opt);
  if (!tmp) return tmp;
  if (auto st = write_temp(*tmp, bytes, target, opt); !st) return std::unexpected(st.error());
  if (testing::before_publish) testing::before_publish(*tmp);
  // From here the caller owns the temporary and must publish or unlink it.
  return tmp;
}

// The pid of "<prefix><pid>-...", none for any other name.
std::optional<pid_t> writer_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  // The largest 32-bit pid, 2147483647, has ten digits. The length limit also keeps the sum below
  // from overflowing. With prefix "tmp-", the name "tmp-4312-ab" leaves "4312-ab", dash is 4 and
  // the result is 4312.
  if (dash == 0 || dash == std::string_view::npos || dash > 10) return std::nullopt;
  long long value = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // kill() with 0 or a negative pid would address process groups.
  if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(value);
}

// Only "no such process" proves the writer gone; a process of another user (EPERM)
// still exists and is given the benefit of the doubt.
bool writer_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// flock, retried when a signal interrupts it; errno tells why it failed.
int flock_retrying(int fd, int op) {
  int r;
  while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

}  // namespace

// The first check keeps a device or FIFO from being opened at all. The path may name another file
// by the time of the open, so the same rule is applied again to the descriptor, and that second
// answer is the one that counts. O_NONBLOCK keeps a FIFO swapped in between from stalling the
// open.
Result<Fd> open_read(const fs::path& path, const FileRule& rule) {
  struct stat st{};
  if ((rule.follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return fail_errno(errno, path.string());
  if (auto s = check_file_stat(st, rule, path, false); !s) return std::unexpected(s.error());
  Fd fd(::open(path.c_str(), O_RDONLY | (rule.follow_links ? 0 : O_NOFOLLOW) | O_NONBLOCK | kOpenBaseFlags));
  if (!fd) return fail_errno(errno, "open " + path.string());
  if (::fstat(fd.get(), &st) != 0) return fail_errno(errno, "stat " + path.string());
  if (auto s = check_file_stat(st, rule, path, true); !s) return std::unexpected(s.error());
  return fd;
}

Result<std::string> read(const fs::path& path, const FileRule& rule) {
  auto fd = open_read(path, rule);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = read_up_to(fd->get(), rule.max_bytes, path.string());
  if (!bytes) return bytes;
  // The file may have grown after open_read checked its size, so the bytes actually read are
  // measured too.
  if (bytes->size() > rule.max_bytes) return fail(violation(Violation::TooLarge, path, true));
  return bytes;
}

Status check_dir(const fs::path& path, const DirRule& rule) {
  struct stat st{};
  // lstat does not follow a link, so a symbolic link to a directory is reported as not a
  // directory.
  if (::lstat(path.c_str(), &st) != 0) return fail_errno(errno, path.string());
  if (!S_ISDIR(st.st_mode)) return fail(violation(Violation::NotDirectory, path, false));
  if (st.st_mode & rule.forbidden_bits) return fail(violation(Violation::ModeBits, path, false));
  if (rule.require_owner && st.st_uid != geteuid()) return fail(violation(Violation::Owner, path, false));
  return {};
}

// Only the last component gets `mode`; missing parents are made by create_directories with its
// default permissions. A directory that already exists keeps its mode and must satisfy the rule as
// it stands.
Status ensure_dir(const fs::path& path, const DirRule& rule, mode_t mode) {
  if (path.empty()) return fail_io(IoKind::InvalidInput, "empty directory path");
  const fs::path parent = path.parent_path();
  // The root directory is its own parent, which the second test catches.
  if (!parent.empty() && parent != path) {
    struct stat st{};
    if (::lstat(parent.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail_errno(errno, parent.string());
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return fail_errno(ec.value(), "create " + parent.string());
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // EEXIST is also what mkdir reports for a plain file or a link of that name; check_dir below
    // turns those down.
    if (errno != EEXIST) return fail_errno(errno, "create " + path.string());
  } else if (::chmod(path.c_str(), mode) != 0) {  // the umask may have narrowed or the caller asked exactly
    return fail_errno(errno, "set mode of " + path.string());
  }
  return check_dir(path, rule);
}

// Recurses up to the nearest existing ancestor, then creates downwards. For "a/b/c" with only "a"
// present, the calls go c, b, a, and the directories are made in the order a/b, a/b/c. Each new
// one gets `mode` as narrowed by the umask.
Status create_dirs(const fs::path& path, mode_t mode) {
  if (path.empty()) return fail_io(IoKind::InvalidInput, "empty directory path");
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return {};
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path)
    if (auto s = create_dirs(parent, mode); !s) return s;
  // Another process may have made the directory since the lstat, so EEXIST is no failure.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail_errno(errno, "create " + path.string());
  return {};
}

Status write_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& opt) {
  auto tmp = flushed_temp(target, bytes, opt);
  if (!tmp) return std::unexpected(tmp.error());
  // rename replaces the target atomically: readers see the old or the new file, never half.
  if (::rename(tmp->c_str(), target.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp->c_str());
    return fail_errno(err, "replace " + target.string());
  }
  // The target is already replaced here. An error from this step means that the new contents are
  // in place but the rename might not survive a crash.
  if (opt.sync_dir) {
    fs::path dir = target.parent_path();
    return fsync_dir(dir.empty() ? fs::path(".") : dir);
  }
  return {};
}

Status publish_no_replace(const fs::path& target, std::string_view bytes, const WriteOptions& opt) {
  auto tmp = flushed_temp(target, bytes, opt);
  if (!tmp) return std::unexpected(tmp.error());
  // link_no_replace removes the temporary when the link fails, so there is nothing to clean up
  // here.
  if (auto st = link_no_replace(*tmp, target, opt.sync_dir); !st)
    return std::unexpected(std::move(st.error()).context("publish " + target.string()));
  return {};
}

// Uses up `tmp` on both outcomes: its name is unlinked after a failed link as well as after a good
// one. Both paths must be on the same file system.
Status link_no_replace(const fs::path& tmp, const fs::path& target, bool sync_dir) {
  // link() fails with EEXIST instead of replacing what is there.
  if (::link(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    // The text is left empty for the caller to add its own context, as publish_no_replace does.
    return fail_errno(err, "");
  }
  if (testing::after_link) testing::after_link(tmp);
  // From here the file is published: later failures must not turn into a reported failure.
  if (::unlink(tmp.c_str()) != 0)
    stderr_line("could not remove temporary file " + tmp.string() + ": " + std::strerror(errno));
  if (sync_dir) {
    fs::path dir = target.parent_path();
    if (auto st = fsync_dir(dir.empty() ? fs::path(".") : dir); !st)
      stderr_line("could not flush directory after publishing " + target.string() + ": " + st.error().to_string());
  }
  return {};
}

// Passing `mode` twice makes it exact whatever the umask is. `target` only changes the name shown
// in errors; the file stays at `path` and the caller publishes it.
Status write_new_file(const fs::path& path, std::string_view bytes, mode_t mode, const fs::path& target) {
  return create_and_fill(path, target.empty() ? path : target, bytes, mode, mode);
}

// The exclusive open comes first because its success is the only proof that this call created the
// file. If it reports EEXIST, the file is opened again without O_CREAT, so one that vanished in
// between gives an error and is not created anew.
Result<Fd> open_append(const fs::path& path, mode_t mode) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | kOpenBaseFlags;
  Fd fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode));
  if (fd) {
    // Only the creator may set the mode: an existing file is the caller's to judge.
    if (::fchmod(fd.get(), mode) != 0) return fail_errno(errno, "set mode of " + path.string());
    return fd;
  }
  if (errno != EEXIST) return fail_errno(errno, "create " + path.string());
  fd.reset(::open(path.c_str(), kFlags));
  if (!fd) return fail_errno(errno, "open " + path.string());
  return fd;
}

// Does not wait: if another descriptor holds the lock, the call fails and nothing is written. The
// descriptor should be in append mode, as open_append makes it, or a write after the truncation
// would land at the old offset and leave a hole.
Status append_bounded(int fd, std::string_view bytes, std::size_t max_bytes) {
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) return fail_errno(errno, "lock log");
  struct Unlock {
    int fd;
    ~Unlock() { ::flock(fd, LOCK_UN); }
  } unlock{fd};
  // The size is read under the lock: another writer may have appended since the open.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail_errno(errno, "stat log");
  const auto size = static_cast<std::size_t>(st.st_size);
  // Testing size first keeps the unsigned subtraction from wrapping. With max_bytes 100, size 90
  // and 20 new bytes, 20 exceeds the 10 left, so the log is emptied and then holds just the new
  // 20.
  if (size > max_bytes || bytes.size() > max_bytes - size) {
    if (::ftruncate(fd, 0) != 0) return fail_errno(errno, "empty log");
  }
  return write_all(fd, bytes, "append to log");
}

// Flushing a file does not make its name durable; a rename or link is kept across a crash only
// once its directory is flushed too.
Status fsync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | kOpenBaseFlags));
  if (!fd) return fail_errno(errno, "open directory " + dir.string());
  if (::fsync(fd.get()) != 0) return fail_errno(errno, "flush directory " + dir.string());
  return {};
}

Status remove_file(const fs::path& path, bool missing_ok) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT && missing_ok) return {};
    return fail_errno(errno, "remove " + path.string());
  }
  return {};
}

// Builds "<prefix><pid>-<id>", the form that writer_pid takes apart. Change the two together, or
// stale files will no longer be recognised.
Result<fs::path> pid_temp_path(const fs::path& dir, std::string_view prefix) {
  auto id = random_hex_id();
  if (!id) return std::unexpected(id.error());
  return dir / (std::string(prefix) + std::to_string(::getpid()) + "-" + *id);
}

// A missing directory counts as having nothing to remove. One file that cannot be deleted does not
// stop the scan; the first error is kept and returned at the end.
Status remove_stale_temps(const fs::path& dir, std::string_view prefix) {
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | kOpenBaseFlags));
  if (!dfd) {
    if (errno == ENOENT) return {};
    return fail_errno(errno, "open directory " + dir.string());
  }
  DIR* listing = ::fdopendir(dfd.get());
  if (!listing) return fail_errno(errno, "read directory " + dir.string());
  dfd.release();  // owned by `listing` from here
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{listing};

  Status first;
  // readdir returns null both at the end and on failure, so errno must be zero before each call to
  // tell them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    struct stat st{};
    // The tests run from cheap to costly, and unlinkat is reached only for a regular file whose
    // writer is gone. Links are not followed and so are left alone.
    if (auto pid = writer_pid(name, prefix); pid && writer_gone(*pid) &&
        ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::unlinkat(::dirfd(listing), entry->d_name, 0) != 0) {
      const int err = errno;
      // ENOENT means that someone else removed the file first, which is the wanted result.
      if (err != ENOENT && first) first = fail_errno(err, "remove " + (dir / entry->d_name).string());
    }
    errno = 0;  // readdir reports its own failure only through errno
  }
  if (const int err = errno; err != 0 && first) first = fail_errno(err, "read directory " + dir.string());
  return first;
}

// Opens or creates the lock file, lets the optional check judge it, and only then locks. The Step
// in the error tells which of the three stages failed. The lock belongs to the open descriptor, so
// it lasts as long as the returned object keeps it; the file itself stays on disk.
Result<FileLock> FileLock::lock(const fs::path& path, int op, const OpenCheck* check) {
  // O_NONBLOCK: a FIFO planted under the lock's name must not stall the open.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | kOpenBaseFlags, 0600));
  if (!fd) return fail(Error::from_errno(errno, "open lock " + path.string()).with(Failure{Step::Open}));
  if (check && *check) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno(errno, "stat lock " + path.string()).with(Failure{Step::Check}));
    if (auto ok = (*check)(st); !ok) return fail(std::move(ok.error()).with(Failure{Step::Check}));
  }
  if (flock_retrying(fd.get(), op) != 0)
    return fail(Error::from_errno(errno, "lock " + path.string()).with(Failure{Step::Lock}));
  return FileLock(std::move(fd), path);
}

// The try_acquire forms return an error at once when the lock is held elsewhere, whereas acquire
// waits for it.
Result<FileLock> FileLock::try_acquire(const fs::path& path) { return lock(path, LOCK_EX | LOCK_NB, nullptr); }
Result<FileLock> FileLock::try_acquire(const fs::path& path, const OpenCheck& check) {
  return lock(path, LOCK_EX | LOCK_NB, &check);
}
Result<FileLock> FileLock::acquire(const fs::path& path) { return lock(path, LOCK_EX, nullptr); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this test, a self-assignment would give up the object's own lock.
  if (this != &other) {
    unlock();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { unlock(); }

void FileLock::unlock() {
  // Unlocking explicitly matters if a forked child still shares the descriptor: closing this copy
  // alone would leave the lock held.
  if (fd_) ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace qv::private_file

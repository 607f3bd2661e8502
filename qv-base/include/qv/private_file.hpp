// The one module that opens, reads, writes and replaces private files and
// directories. Every store builds on it, applying its own rule (which mode bits
// are forbidden, the byte bound) and mapping violations to its own messages.
// Stateless functions; thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/fd.hpp"

namespace qv::private_file {

namespace fs = std::filesystem;

// Why a path broke a rule; tagged on the error so each store can word it.
enum class Violation {
  NotRegular,    // a link, directory, FIFO or device where a file was due
  NotDirectory,  // a link or file where a directory was due
  TooLarge,
  ModeBits,      // a forbidden permission bit is set
  Owner,         // not owned by the effective user
};
struct RuleViolation {
  Violation what;
  bool on_open_file = false;  // found on the opened descriptor, not the path
};

struct FileRule {
  std::size_t max_bytes = 0;
  mode_t forbidden_bits = 077;
  bool require_owner = true;  // owner must be the effective user
  // Plain user files (settings) may be reached through a link; private files never are.
  bool follow_links = false;
};

struct DirRule {
  mode_t forbidden_bits = 077;
  bool require_owner = true;
};

// lstat + rule, then open O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC and the same rule on
// the descriptor (the path may have been swapped in between). A FIFO never blocks.
// With `follow_links` the path is stat'ed and opened through links instead.
Result<Fd> open_read(const fs::path& path, const FileRule& rule);
// open_read, then at most max_bytes+1 bytes; more is TooLarge (the file grew).
Result<std::string> read(const fs::path& path, const FileRule& rule);

// lstat: a real directory (not a link) that satisfies the rule.
Status check_dir(const fs::path& path, const DirRule& rule);
// Creates `path` (and missing ancestors) with `mode`; an existing directory is checked,
// never repaired.
Status ensure_dir(const fs::path& path, const DirRule& rule, mode_t mode = 0700);

// Creates `path` and every missing ancestor, each with mkdir(`mode`) so the umask applies;
// levels already present are left as they are. Checking the result is the caller's.
Status create_dirs(const fs::path& path, mode_t mode = 0700);

struct WriteOptions {
  mode_t mode = 0600;
  // Temporary name in the target's directory: prefix + 32 random hex + suffix.
  std::string temp_prefix = ".";
  std::string temp_suffix = ".tmp";
  // Flush the directory after the rename/link (credentials and enrollment results).
  bool sync_dir = false;
  // Upper bound on the bytes written; 0 means none.
  std::size_t max_bytes = 0;
  // An exact temporary path instead of prefix + random + suffix (created O_EXCL all the same).
  fs::path temp_path;
  // Give the new file the permission bits of the file it replaces (when there is one).
  bool keep_target_mode = false;
};

// Writes a fresh temporary file (O_EXCL|O_NOFOLLOW), fsyncs it, renames it over the
// target. On any failure the temporary is removed and the old target stays intact; the
// errors name the target, never the temporary.
Status write_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& opt);

// Like write_atomic, but publishes with link() so an existing target is never replaced
// (an existing target fails with IoKind::AlreadyExists). Once the link succeeded the
// publication counts as done: failing to remove the temporary or flush the directory
// only prints a line on stderr.
Status publish_no_replace(const fs::path& target, std::string_view bytes, const WriteOptions& opt);

// The publishing step of publish_no_replace for a temporary file the caller created and
// flushed itself: hard-links `tmp` to `target` (never replacing), then removes `tmp`.
// A failed link removes `tmp` and returns the bare OS error (callers add their phrase).
// Once linked the publication counts as done: failing to remove `tmp` or flush the
// directory (when `sync_dir`) only prints a line on stderr.
Status link_no_replace(const fs::path& tmp, const fs::path& target, bool sync_dir);

// Creates `path` exclusively (O_EXCL|O_NOFOLLOW) with exactly `mode` whatever the umask,
// writes `bytes`, flushes and closes it; on failure the file is removed. An existing
// name fails with IoKind::AlreadyExists, so callers that pick their own temporary names
// can draw another. Publishing it (rename, link) is the caller's step: given the
// `target` it will be published as, the errors name that file instead of `path`.
Status write_new_file(const fs::path& path, std::string_view bytes, mode_t mode = 0600, const fs::path& target = {});

// A log that only grows by appended records, opened for reading and appending without
// following a final link and without blocking (a FIFO in its place opens; the caller
// checks the type on the descriptor). A missing file is created exclusively and given
// exactly `mode` at once: a strict umask would otherwise leave a file that every later
// check refuses.
Result<Fd> open_append(const fs::path& path, mode_t mode = 0600);

// Appends `bytes` with one write under a non-blocking exclusive flock on `fd`; a lock
// held through another open file fails with IoKind::WouldBlock and writes nothing.
// When the file would then exceed `max_bytes` it is emptied first. The lock is dropped
// before returning, so a forked child sharing `fd` does not keep it.
Status append_bounded(int fd, std::string_view bytes, std::size_t max_bytes);

// fsync of a directory, so a rename or link inside it survives a crash.
Status fsync_dir(const fs::path& dir);

// Removes a file; "not found" counts as success when `missing_ok`.
Status remove_file(const fs::path& path, bool missing_ok = true);

// A temporary name that says whose it is: `dir`/`prefix` + this process's id + "-" +
// 32 random hex digits. remove_stale_temps recognises it once its writer is gone.
Result<fs::path> pid_temp_path(const fs::path& dir, std::string_view prefix);

// Removes what killed writers left in `dir`: regular files named `prefix` + pid + "-" + ...
// whose pid names no existing process. A file of a process that still exists (this one
// included) is kept, whoever that process is: it may be a writer between its write and
// its rename. Links and other kinds of file are never touched. A missing directory is
// success; otherwise the first failure to read the directory or remove a leftover.
Status remove_stale_temps(const fs::path& dir, std::string_view prefix);

// An exclusive flock on a lock file opened O_CLOEXEC (created 0600 when missing,
// never through a link). Never waits: a held lock fails with IoKind::WouldBlock.
// flock belongs to the open file, so two acquisitions in one process exclude each other.
// Dropping the guard unlocks before closing, so a forked child that still holds the
// descriptor does not keep the lock.
class FileLock {
 public:
  // Which step failed; tagged on every failure so each store words its own message.
  enum class Step { Open, Check, Lock };
  struct Failure {
    Step step;
  };
  // Sees the opened file's status before the lock is taken (type, owner, mode: each
  // store applies its own rule); its error is returned as it is.
  using OpenCheck = std::function<Status(const struct stat&)>;

  static Result<FileLock> try_acquire(const fs::path& path);
  static Result<FileLock> try_acquire(const fs::path& path, const OpenCheck& check);
  // Waits for the lock (blocking flock).
  static Result<FileLock> acquire(const fs::path& path);
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }

 private:
  static Result<FileLock> lock(const fs::path& path, int op, const OpenCheck* check);
  FileLock(Fd fd, fs::path p) : fd_(std::move(fd)), path_(std::move(p)) {}
  void unlock();
  Fd fd_;
  fs::path path_;
};

}  // namespace qv::private_file

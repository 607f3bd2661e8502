// Index: file rules (namespace files) · the lock · credentials · logout markers ·
// display e-mail cache · device name.
#include "qv_stream/account.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "account_files.hpp"
#include "qv/json.hpp"
#include "qv/private_file.hpp"
#include "qv/random.hpp"
#include "qv/stderr_line.hpp"
#include "qv/text.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_stream::account {

namespace {

namespace pf = qv::private_file;

// Bounds the retries after a name clash, so a directory that keeps reporting existing files ends
// in an error rather than a loop.
constexpr int kTempNameAttempts = 32;
constexpr std::string_view kMalformedCredential = "the stored credential is malformed";
// Not read back here: read_role signs a role out on the marker's presence, whatever it contains.
constexpr std::string_view kMarkerText = "logged out\n";

// "<prefix><pid>-<16 hex digits>": unlikely to collide, and the pid tells whose it was.
qv::Result<fs::path> temp_name(const fs::path& dir, std::string_view prefix) {
  std::array<std::uint8_t, 8> r{};
  // Without random bytes there is no name: the pid alone would be the same for all threads of one
  // process.
  if (auto st = qv::random_bytes(r); !st) return std::unexpected(st.error());
  return dir / (std::string(prefix) + std::to_string(::getpid()) + "-" + qv::hex(r));
}

fs::path cache_path(const fs::path& dir) { return dir / kVerifiedAccountFile; }

// The target's own name keeps the leftovers of different files apart: a target called x gives
// .x.tmp-, so clearing that prefix leaves the temporaries of other files alone.
std::string temp_prefix_of(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }
// The markers of both roles share this prefix, so signing out one role also clears abandoned
// marker temporaries of the other.
constexpr std::string_view kMarkerTempPrefix = ".credential-marker.tmp-";
constexpr std::string_view kCacheTempPrefix = ".verified-account.tmp-";

// A writer killed between its write and its rename leaves a temporary file holding the
// whole record; each save or removal clears those of the files it touches whose writer
// is gone. Callers hold the store's lock.
qv::Status remove_leftovers(const fs::path& dir, std::initializer_list<std::string_view> prefixes) {
  // The first failure ends the pass, and the callers return it as their own failure.
  for (std::string_view prefix : prefixes)
    if (auto st = pf::remove_stale_temps(dir, prefix); !st)
      return std::unexpected(std::move(st.error()).context("remove leftover temporary files"));
  return {};
}

// The store's fixed refusal, carrying the file it refused.
std::unexpected<qv::Error> refuse(std::string text, const fs::path& path, pf::Violation what) {
  // The path and the kind of violation travel as attached data, so a caller can act on the reason
  // without parsing the text.
  return qv::fail(qv::Error(std::move(text), RefusedFile{path.string(), what}));
}

// Removal whose failure changes nothing the caller reports.
void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// Opens a private file without following a link and validates the descriptor; none
// when it does not exist. Reads at most kMaxFileBytes + 1 bytes.
qv::Result<std::optional<std::string>> read_private_bounded(const fs::path& path) {
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP. O_NONBLOCK keeps the open
  // from hanging on a FIFO in the file's place; the descriptor check then refuses it.
  qv::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | qv::kOpenBaseFlags));
  if (!fd) {
    // Saved at once, since building a path string or an error may change errno.
    const int err = errno;
    if (err == ENOENT) return std::optional<std::string>{};
    qv::Error failure = qv::Error::from_errno(err, path.string());
    // O_NOFOLLOW met a link in the file's place.
    if (err == ELOOP) failure = std::move(failure).with(RefusedFile{path.string(), pf::Violation::NotRegular});
    return qv::fail(std::move(failure));
  }
  // Checks the opened file itself, so the file that was checked is the one that is read, even if
  // the path is given to another file meanwhile.
  if (auto st = files::validate_open_private_file(fd.get(), path); !st) return std::unexpected(st.error());
  // One byte beyond the limit may come back. That extra byte lets a caller tell a file of exactly
  // kMaxFileBytes from a larger one.
  auto bytes = qv::read_up_to(fd.get(), files::kMaxFileBytes, path.string());
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

// Goes down the path one component at a time, so a/b tries a and then a/b. An existing entry of
// whatever kind passes here; prepare_private_directory checks the final one afterwards.
qv::Status mkdir_with_parents(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return qv::fail_errno(errno, "create " + prefix.string());
  }
  return {};
}

}  // namespace

// ---- file rules ----

namespace files {

fs::path role_path(const fs::path& dir, CredentialKind kind) {
  return dir / (kind == CredentialKind::Host ? kHostTokenFile : kViewerTokenFile);
}

// The suffix is added to the whole file name, so each role has a marker of its own beside its
// credential.
fs::path logout_marker_path(const fs::path& dir, CredentialKind kind) {
  return role_path(dir, kind).string() + std::string(kLogoutSuffix);
}

// Follows links and asks whether something is there, not what it is; kind, owner and mode are
// checked when the lock is taken. A failing stat counts as absent, whatever the reason.
bool directory_exists(const fs::path& dir) {
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0;
}

// Leaves the directory existing, owned by this user and at mode 0700, or fails.
// CredentialLock::acquire calls it, so work done under the lock starts from that state.
qv::Status prepare_private_directory(const fs::path& dir) {
  struct stat st{};
  // Following links matters for a dangling one: stat fails, mkdir finds the name already taken,
  // and the validation below refuses the link.
  if (::stat(dir.c_str(), &st) != 0)
    if (auto made = mkdir_with_parents(dir); !made) return made;
  // Has to come before the chmod, which follows links and would otherwise change the mode of
  // whatever a link points to.
  if (auto valid = validate_directory_if_present(dir); !valid) return valid;
  // Only read or search bits can be loose here: narrowing them loses nothing.
  if (::lstat(dir.c_str(), &st) != 0) return qv::fail_errno(errno, dir.string());
  // 0755 is narrowed to 0700 here. A tighter mode such as 0500 is raised to it, since the store
  // has to create files in the directory.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return qv::fail_errno(errno, "set mode of " + dir.string());
  return {};
}

// Absence passes: a reader then finds no file, and a writer has created the directory before
// asking.
qv::Status validate_directory_if_present(const fs::path& dir) {
  struct stat st{};
  // lstat looks at the link itself, which the next check needs; stat would describe the target.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return qv::fail_errno(errno, dir.string());
  }
  if (S_ISLNK(st.st_mode)) return qv::fail("credential directory is a symlink");
  if (!S_ISDIR(st.st_mode)) return qv::fail("credential directory is not a directory");
  if (st.st_uid != ::geteuid()) return qv::fail("credential directory is owned by another user");
  // Write permission on a directory lets its holder replace files whatever their own modes are.
  // 0755 & 022 is 0 and passes; 0775 & 022 is 020 and is refused.
  if (st.st_mode & 022) return qv::fail("credential directory is writable by another user");
  return {};
}

// There are three outcomes: false for a missing file, true for an acceptable one, and an error for
// one that must not be used. tolerate_loose waives just the mode check, for callers about to
// replace, narrow or remove the file.
qv::Result<bool> validate_private_file(const fs::path& path, bool tolerate_loose) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return qv::fail_errno(errno, path.string());
  }
  if (S_ISLNK(st.st_mode)) return refuse("credential path is a symlink", path, pf::Violation::NotRegular);
  if (!S_ISREG(st.st_mode)) return refuse("credential path is not a regular file", path, pf::Violation::NotRegular);
  if (st.st_uid != ::geteuid()) return refuse("credential file is owned by another user", path, pf::Violation::Owner);
  // 0600 and 0400 pass; 0640 & 077 is 040, the group read bit, and is refused.
  if (!tolerate_loose && (st.st_mode & 077))
    return refuse("credential file permissions are not private", path, pf::Violation::ModeBits);
  return true;
}

// Applies the rules of validate_private_file to an open descriptor. It has no link case, because a
// descriptor refers to the file that was opened, and read_private_bounded opens without following
// a link.
qv::Status validate_open_private_file(int fd, const fs::path& path) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return qv::fail_errno(errno, "inspect credential file");
  if (!S_ISREG(st.st_mode)) return refuse("credential path is not a regular file", path, pf::Violation::NotRegular);
  if (st.st_uid != ::geteuid()) return refuse("credential file is owned by another user", path, pf::Violation::Owner);
  if (st.st_mode & 077) return refuse("credential file permissions are not private", path, pf::Violation::ModeBits);
  return {};
}

// chmod follows links, so the callers run validate_private_file on the path first.
qv::Status set_private_permissions(const fs::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return qv::fail_errno(errno, "set mode of " + path.string());
  return {};
}

// An empty optional stands for a missing file and for one with nothing but whitespace. Bad content
// is an error instead, so callers do not mistake a damaged file for a role without a credential.
qv::Result<std::optional<qv::Secret>> read_token_at(const fs::path& path) {
  auto bytes = read_private_bounded(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<qv::Secret>{};
  qv::Secret raw = qv::Secret::take(**bytes);
  // Reachable because the read may return one byte more than the limit.
  if (raw.size() > kMaxFileBytes) return refuse("credential file is unexpectedly large", path, pf::Violation::TooLarge);
  if (!qv::text::valid_utf8(raw.view()))
    return qv::fail(qv::Error(path.string() + ": stream did not contain valid UTF-8",
                              MalformedFile{path.string(), MalformedFile::Why::NotUtf8}));
  // Drops the line feed that save_token_in_mode adds at the end.
  const std::string_view trimmed = qv::text::trim(raw.view());
  if (trimmed.empty()) return std::optional<qv::Secret>{};
  // It goes into header lines as it is: a line feed would add a header of its own and a
  // NUL would cut it short. The file stays for the user to see; nothing repairs it.
  if (qv::text::has_ascii_control(trimmed))
    return qv::fail(qv::Error(std::string(kMalformedCredential),
                              MalformedFile{path.string(), MalformedFile::Why::ControlCharacters}));
  return std::optional<qv::Secret>(qv::Secret(trimmed));
}

// Looks at the directory and the credential file but not at the logout marker; read_role adds
// that. The compare operations read through this function, so they see a credential even while its
// role is marked as signed out.
qv::Result<std::optional<qv::Secret>> read_token_in(const fs::path& dir, CredentialKind kind) {
  if (auto st = validate_directory_if_present(dir); !st) return std::unexpected(st.error());
  return read_token_at(role_path(dir, kind));
}

qv::Result<RoleState> read_role(const fs::path& dir, CredentialKind kind) {
  // A marker that fails the checks is an error, not an absent marker: ignoring it could sign a
  // signed-out role back in.
  auto marked = validate_private_file(logout_marker_path(dir, kind), false);
  if (!marked) return std::unexpected(marked.error());
  // The marker outranks the credential file, which is not even opened. This is what makes a
  // half-finished sign-out read as signed out.
  if (*marked) return RoleState{true, std::nullopt};
  auto credential = read_token_in(dir, kind);
  if (!credential) return std::unexpected(credential.error());
  return RoleState{false, std::move(*credential)};
}

// Writes the credential under a temporary name and then publishes it complete. With replace, the
// new file takes the place of an existing one. Without it, an existing credential is an error,
// both when seen at the start and when it appears before the link.
qv::Result<fs::path> save_token_in_mode(const fs::path& dir, CredentialKind kind, std::string_view credential,
                                        bool replace) {
  const std::string_view trimmed = qv::text::trim(credential);
  if (trimmed.empty()) return qv::fail("refusing to save an empty credential");
  // Applies the control-character rule of read_token_at before anything is written, so such a
  // value is not stored just to be refused on the next read.
  if (qv::text::has_ascii_control(trimmed)) return qv::fail("refusing to save a malformed credential");
  if (auto st = prepare_private_directory(dir); !st) return std::unexpected(st.error());
  const fs::path target = role_path(dir, kind);
  auto present = validate_private_file(target, /*tolerate_loose=*/replace);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    if (!replace) return qv::fail("a newer role credential already exists");
    // Narrows the old file before the new one is written, so the old credential does not stay
    // readable by others if a later step fails.
    if (auto st = set_private_permissions(target); !st) return std::unexpected(st.error());
  }

  const std::string prefix = temp_prefix_of(target);
  if (auto st = remove_leftovers(dir, {prefix}); !st) return std::unexpected(st.error());
  qv::Secret contents(trimmed);
  contents.append("\n");
  std::optional<fs::path> tmp;
  // A clash with an existing name is tried again with new random digits; another failure returns
  // at once.
  for (int attempt = 0; attempt < kTempNameAttempts && !tmp; ++attempt) {
    auto name = temp_name(dir, prefix);
    if (!name) return std::unexpected(name.error());
    auto written = pf::write_new_file(*name, contents.view(), 0600, target);
    if (written) tmp = std::move(*name);
    else if (written.error().kind() != qv::IoKind::AlreadyExists) return std::unexpected(written.error());
  }
  if (!tmp) return qv::fail("could not allocate a credential file");

  if (replace) {
    // rename swaps the name in one step: a reader finds the old credential or the new one, not a
    // partly written file.
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
      // Kept because the unlink in the cleanup can overwrite errno.
      const int err = errno;
      remove_quietly(*tmp);
      return qv::fail_errno(err, "replace " + target.string());
    }
  } else {
    // link() never replaces a role file another process saved meanwhile.
    if (::link(tmp->c_str(), target.c_str()) != 0) {
      const int err = errno;
      remove_quietly(*tmp);
      return qv::fail_errno(err, "publish " + target.string());
    }
    // The credential already has its final name, so a temporary name left behind is reported and
    // does not fail the save.
    if (::unlink(tmp->c_str()) != 0)
      qv::stderr_line("could not remove temporary credential file " + tmp->string());
  }
  // The credential is in place whether or not the flush succeeds.
  (void)pf::fsync_dir(dir);
  return target;
}

// Leaves an existing private marker as it is, so signing out twice succeeds.
qv::Status write_private_marker(const fs::path& dir, const fs::path& marker) {
  auto present = validate_private_file(marker, false);
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  auto tmp = temp_name(dir, kMarkerTempPrefix);
  if (!tmp) return std::unexpected(tmp.error());
  if (auto st = pf::write_new_file(*tmp, kMarkerText, 0600, marker); !st) return st;
  // Unlike rename, link fails with EEXIST instead of overwriting, so whatever took the marker's
  // place since the first check gets checked as well.
  if (::link(tmp->c_str(), marker.c_str()) != 0) {
    const int err = errno;
    if (err != EEXIST) {
      remove_quietly(*tmp);
      return qv::fail_errno(err, "publish " + marker.string());
    }
    // Another writer published it first: fine while it is still a private marker.
    auto again = validate_private_file(marker, false);
    // Done before the result is examined, so the temporary file goes whichever of the returns
    // below is taken.
    remove_quietly(*tmp);
    if (!again) return std::unexpected(again.error());
    // The name was taken at the link and free at the check. Success here would claim a sign-out
    // that no marker records.
    if (!*again) return qv::fail("logout marker disappeared");
    return {};
  }
  if (::unlink(tmp->c_str()) != 0)
    qv::stderr_line("could not remove temporary logout marker " + tmp->string());
  // The marker is what signs the role out: make it survive a power loss before the
  // credential file goes.
  (void)pf::fsync_dir(dir);
  return {};
}

// A file that is already gone counts as forgotten.
qv::Status forget_token_at(const fs::path& path) {
  // Loose permissions do not matter to a removal; a link or another owner still does.
  auto present = validate_private_file(path, /*tolerate_loose=*/true);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  // Accepting a missing file covers one that vanishes between the check and the removal.
  return pf::remove_file(path, /*missing_ok=*/true);
}

// Takes the part before the first dot: desk.example gives desk, a name without a dot stays whole,
// and an empty name or one that starts with a dot gives unnamed. The view points into decoded, so
// the result is copied out before that string ends.
std::string device_name_from_hostname(std::string_view hostname) {
  const std::string decoded = qv::text::lossy_utf8(hostname);
  std::string_view name = qv::text::trim(decoded);
  name = name.substr(0, name.find('.'));
  return name.empty() ? std::string("unnamed") : std::string(name);
}

}  // namespace files

// ---- the lock ----

qv::Result<CredentialLock> CredentialLock::acquire(const fs::path& config_dir) {
  // Creates the directory if needed, so an operation that should not create one asks
  // directory_exists first.
  if (auto st = files::prepare_private_directory(config_dir); !st) return std::unexpected(st.error());
  const fs::path path = config_dir / kLockFile;
  // Filled in by the check below, which sees the lock file's status, and used once the lock is
  // held.
  mode_t mode = 0;
  // Every open file is its own holder, so threads of this process exclude each other too.
  auto lock = pf::FileLock::try_acquire(path, [&](const struct stat& st) -> qv::Status {
    if (!S_ISREG(st.st_mode)) return refuse("credential lock is not a regular file", path, pf::Violation::NotRegular);
    if (st.st_uid != ::geteuid()) return refuse("credential lock is owned by another user", path, pf::Violation::Owner);
    mode = st.st_mode & 0777;
    return {};
  });
  // Turns the lock's failure into the store's own errors. Contention gets the busy type, a failed
  // open with a known errno gets the path, and the rest passes through unchanged.
  if (!lock) {
    const auto* failure = lock.error().find<pf::FileLock::Failure>();
    const auto* io = lock.error().find<qv::IoError>();
    // The attached type is what credential_store_busy looks for, so a caller can tell a store in
    // use from a broken one.
    if (failure && failure->step == pf::FileLock::Step::Lock && lock.error().kind() == qv::IoKind::WouldBlock)
      return qv::fail(qv::Error("credential store is busy", CredentialStoreBusy{}));
    if (failure && failure->step == pf::FileLock::Step::Open && io && io->os_errno != 0) {
      qv::Error opened = qv::Error::from_errno(io->os_errno, path.string());
      // A folder, or a link met without following it, where the lock belongs.
      if (io->os_errno == EISDIR || io->os_errno == ELOOP)
        opened = std::move(opened).with(RefusedFile{path.string(), pf::Violation::NotRegular});
      return qv::fail(std::move(opened));
    }
    return std::unexpected(std::move(lock.error()));
  }
  // A lock file left with a looser mode is narrowed by its holder.
  if (mode != 0600 && ::fchmod(lock->fd(), 0600) != 0) return qv::fail_errno(errno, "set mode of " + path.string());
  // The lock passes to the caller. The operations below keep it in a local until they return, so
  // their early error returns let go of it too.
  return CredentialLock(std::move(*lock));
}

// ---- credentials ----

namespace in {

namespace {

// Checks the marker before removing it, so a link or another user's file in its place fails the
// save instead of being unlinked.
qv::Status remove_marker(const fs::path& dir, CredentialKind kind) {
  const fs::path marker = files::logout_marker_path(dir, kind);
  auto present = files::validate_private_file(marker, false);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  return pf::remove_file(marker, /*missing_ok=*/true);
}

// The save steps after the lock: a Viewer save discards the cache (it named the old
// credential); the marker goes last, so a crash before it leaves the role signed out.
qv::Result<fs::path> save_locked(const fs::path& dir, CredentialKind kind, std::string_view credential) {
  // The cache is dropped before the credential changes and is not restored if the save then fails;
  // what is lost is a display text.
  if (kind == CredentialKind::Viewer) {
    if (auto st = remove_leftovers(dir, {kCacheTempPrefix}); !st) return std::unexpected(st.error());
    remove_quietly(cache_path(dir));
  }
  auto path = files::save_token_in_mode(dir, kind, credential, /*replace=*/true);
  if (!path) return path;
  // If this fails, the new credential file is in place but the role still reads as signed out, so
  // the save reports the failure.
  if (auto st = remove_marker(dir, kind); !st) return std::unexpected(st.error());
  return path;
}

// Marker first, credential last: a crash in between leaves the role signed out.
qv::Status sign_out_locked(const fs::path& dir, CredentialKind kind) {
  // If the marker cannot be written, the sign-out stops here and the credential stays.
  if (auto st = files::write_private_marker(dir, files::logout_marker_path(dir, kind)); !st) return st;
  const std::string role_prefix = temp_prefix_of(files::role_path(dir, kind));
  // An abandoned temporary can hold an earlier credential, so signing out clears those along with
  // the file itself.
  if (auto st = remove_leftovers(dir, {role_prefix, kMarkerTempPrefix}); !st) return st;
  if (kind == CredentialKind::Viewer) {
    if (auto st = remove_leftovers(dir, {kCacheTempPrefix}); !st) return st;
    remove_quietly(cache_path(dir));
  }
  return files::forget_token_at(files::role_path(dir, kind));
}

}  // namespace

// Gives nothing for a role without a credential or signed out, and an error when the store is busy
// or damaged. A missing directory is answered before the lock, which would create it.
qv::Result<std::optional<qv::Secret>> strict_token_for(const std::optional<fs::path>& dir, CredentialKind kind) {
  if (!dir || !files::directory_exists(*dir)) return std::optional<qv::Secret>{};
  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return std::unexpected(lock.error());
  auto role = files::read_role(*dir, kind);
  if (!role) return std::unexpected(role.error());
  return std::move(role->credential);
}

// Needs a directory path but not an existing directory, since taking the lock creates it.
qv::Result<fs::path> save_token_for(const std::optional<fs::path>& dir, CredentialKind kind,
                                    std::string_view credential) {
  if (!dir) return qv::fail("no home directory to save the credential in");
  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return std::unexpected(lock.error());
  return save_locked(*dir, kind, credential);
}

// Saves if the stored credential is still the one the caller started from; an absent expected
// value means that none was stored. Reading, comparing and saving happen under one lock, so
// another holder of the lock cannot change the file in between.
qv::Result<fs::path> compare_and_save_token_for(const std::optional<fs::path>& dir, CredentialKind kind,
                                                std::optional<std::string_view> expected,
                                                std::string_view credential) {
  if (!dir) return qv::fail("no home directory to save the credential in");
  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return std::unexpected(lock.error());
  auto current = files::read_token_in(*dir, kind);
  if (!current) return std::unexpected(current.error());
  // Stored A with expected A matches, and so does nothing stored with nothing expected. Stored A
  // with nothing expected, or nothing stored with expected A, counts as a change.
  const bool same = *current ? expected && (*current)->equals(*expected) : !expected;
  if (!same) return qv::fail("the role credential changed while registration was in progress");
  return save_locked(*dir, kind, credential);
}

// Does not ask whether the directory exists: a missing one is created and gets a marker, so the
// role is signed out explicitly even if no credential was stored.
qv::Status forget_token_for(const std::optional<fs::path>& dir, CredentialKind kind) {
  if (!dir) return {};
  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return std::unexpected(lock.error());
  return sign_out_locked(*dir, kind);
}

// True means that this call signed the role out. False means that nothing was stored or that the
// stored credential is a different one, which is left alone.
qv::Result<bool> compare_and_forget_token_for(const std::optional<fs::path>& dir, CredentialKind kind,
                                              std::string_view credential) {
  if (!dir || !files::directory_exists(*dir)) return false;
  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return std::unexpected(lock.error());
  // The file is read whatever the marker says, so a credential left behind by an interrupted
  // sign-out can still be matched and removed.
  auto current = files::read_token_in(*dir, kind);
  if (!current) return std::unexpected(current.error());
  if (!*current || !(*current)->equals(credential)) return false;
  if (auto st = sign_out_locked(*dir, kind); !st) return std::unexpected(st.error());
  return true;
}

// ---- display e-mail cache ----

std::optional<std::string> verified_display_email(const std::optional<fs::path>& dir, std::string_view directory,
                                                  std::string_view credential) {
  // The e-mail is for display, so problems from here on, a busy lock included, give no value
  // instead of an error.
  if (!dir || !files::directory_exists(*dir)) return std::nullopt;
  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return std::nullopt;
  const fs::path path = cache_path(*dir);
  auto present = files::validate_private_file(path, false);
  if (!present || !*present) return std::nullopt;
  auto bytes = read_private_bounded(path);
  if (!bytes || !*bytes || (*bytes)->size() > files::kMaxFileBytes) return std::nullopt;
  auto record = qv::json::parse_strict(**bytes);
  if (!record || !record->is_object()) return std::nullopt;
  auto version = qv::json::get_int<std::uint8_t>(*record, "version");
  auto stored_dir = qv::json::get_string(*record, "directory");
  auto digest = qv::json::get_string(*record, "credential_sha256");
  auto email = qv::json::get_string(*record, "email");
  // One missing or unreadable member drops the whole record.
  if (!version || !stored_dir || !digest || !email) return std::nullopt;
  // Binds the record to this directory and credential: after a change of either, the old address
  // no longer matches and is not shown.
  if (*version != 1 || *stored_dir != directory || *digest != credential_sha256(credential)) return std::nullopt;
  if (qv::text::trim(*email).empty()) return std::nullopt;
  return *email;
}

// Checks the input and builds the record before taking the lock, which is then held just for the
// file work.
qv::Status save_verified_display_email(const std::optional<fs::path>& dir, std::string_view directory,
                                       std::string_view credential, std::string_view email) {
  if (!dir) return qv::fail("no home directory for the account display cache");
  if (qv::text::trim(directory).empty()) return qv::fail("account directory is empty");
  if (qv::text::trim(credential).empty()) return qv::fail("viewer credential is empty");
  const std::string_view trimmed_email = qv::text::trim(email);
  if (trimmed_email.empty()) return qv::fail("verified account email is empty");
  qv::json::OrderedJson record;
  record["version"] = 1;
  record["directory"] = std::string(directory);
  // The digest is enough to recognize the credential later without writing it into a second file.
  record["credential_sha256"] = credential_sha256(credential);
  record["email"] = std::string(trimmed_email);
  std::string text;
  try {
    text = qv::json::dump_compact(record);
  } catch (const std::exception& e) {  // invalid UTF-8 in a member
    return qv::fail(e.what());
  }
  if (text.size() > files::kMaxFileBytes) return qv::fail("verified account cache is too large");
  text += "\n";

  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return std::unexpected(lock.error());
  if (auto st = remove_leftovers(*dir, {kCacheTempPrefix}); !st) return st;
  // There is a single attempt: a name clash fails the save here, unlike in save_token_in_mode.
  auto tmp = temp_name(*dir, kCacheTempPrefix);
  if (!tmp) return std::unexpected(tmp.error());
  const fs::path path = cache_path(*dir);
  if (auto st = pf::write_new_file(*tmp, text, 0600, path); !st) return st;
  // The existing cache is about to be replaced, so a loose mode is accepted, but a link, a folder
  // or another user's file stops the save.
  auto present = files::validate_private_file(path, /*tolerate_loose=*/true);
  // From here failures are gathered in st, so that one place removes the temporary file whichever
  // step failed.
  qv::Status st = present ? qv::Status{} : qv::Status(std::unexpected(present.error()));
  if (st && *present) st = files::set_private_permissions(path);
  if (st && ::rename(tmp->c_str(), path.c_str()) != 0) st = qv::fail_errno(errno, "replace " + path.string());
  if (!st) {
    remove_quietly(*tmp);
    return st;
  }
  (void)pf::fsync_dir(*dir);
  return {};
}

}  // namespace in

std::optional<qv::Secret> token() { return token_for(CredentialKind::Viewer); }

// Turns errors, a busy store or a malformed file included, into no credential. A caller that has
// to tell signed out from unreadable uses strict_token_for.
std::optional<qv::Secret> token_for(CredentialKind kind) {
  auto r = strict_token_for(kind);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// This and the wrappers below supply the configured directory; the functions in the nested
// namespace take it as a parameter and hold the logic.
qv::Result<std::optional<qv::Secret>> strict_token_for(CredentialKind kind) {
  return in::strict_token_for(configdir::dir(), kind);
}

qv::Result<fs::path> save_token_for(CredentialKind kind, std::string_view credential) {
  return in::save_token_for(configdir::dir(), kind, credential);
}

qv::Result<fs::path> compare_and_save_token_for(CredentialKind kind, std::optional<std::string_view> expected,
                                                std::string_view credential) {
  return in::compare_and_save_token_for(configdir::dir(), kind, expected, credential);
}

qv::Status forget_token_for(CredentialKind kind) { return in::forget_token_for(configdir::dir(), kind); }

qv::Result<bool> compare_and_forget_token_for(CredentialKind kind, std::string_view credential) {
  return in::compare_and_forget_token_for(configdir::dir(), kind, credential);
}

std::optional<std::string> verified_display_email(std::string_view directory, std::string_view credential) {
  return in::verified_display_email(configdir::dir(), directory, credential);
}

qv::Status save_verified_display_email(std::string_view directory, std::string_view credential,
                                       std::string_view email) {
  return in::save_verified_display_email(configdir::dir(), directory, credential, email);
}

// ---- device name ----

std::string default_device_name(std::string_view preferred) {
  // Taken as given: a preferred name is neither trimmed nor cut at a dot.
  if (!preferred.empty()) return std::string(preferred);
  // The array starts zeroed and gethostname is told one byte less, so the last byte stays a
  // terminator even if the name is cut to fit.
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "unnamed";
  return files::device_name_from_hostname(buf.data());
}

// Goes by the attached type and not by the message; CredentialLock::acquire attaches it when
// another holder has the lock.
bool credential_store_busy(const qv::Error& err) { return err.is<CredentialStoreBusy>(); }

// Hashes the bytes as passed, without trimming, and gives 64 hex digits for the 32-byte digest.
// The same credential with a line feed at its end has another digest, so the cache has to be saved
// and looked up with the same form.
std::string credential_sha256(std::string_view credential) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(credential.data()), credential.size(), digest.data());
  return qv::hex(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

}  // namespace qv_stream::account

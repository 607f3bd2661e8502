// Private directories and files of the host runtime directory, identifiers and time.
#include "qv_stream/host_runtime_files.hpp"

#include <sys/stat.h>

#include <system_error>

#include "qv/private_file.hpp"
#include "qv/random.hpp"
#include "qv/text.hpp"
#include "qv_stream/hostlock.hpp"

namespace qv_stream::host_actions {

namespace pf = qv::private_file;

namespace {

// These sentences are the messages callers see; the mapping functions below choose among them by
// the kind of violation.
constexpr const char* kUnsafeDir = "unsafe runtime directory";
constexpr const char* kDirNotPrivate = "runtime directory is not private and owned";
constexpr const char* kUnsafeFile = "unsafe local action file";
constexpr const char* kFileNotPrivate = "local action file is not private and owned";
constexpr const char* kOpenFileRefused = "local action file is not private, owned, and bounded";
constexpr const char* kTooLarge = "local action file too large";

// The runtime directory may be readable by others (it also holds the capture lock's
// neighbours) but nobody else may add or swap entries in it.
constexpr pf::DirRule kRuntimeDirRule{.forbidden_bits = 022};
// Any group or other permission bit is refused: 0700 passes, 0750 does not.
constexpr pf::DirRule kPrivateDirRule{.forbidden_bits = 077};

qv::Error denied(const char* message) { return qv::Error::io(qv::IoKind::PermissionDenied, message); }

// Rule violations of a directory become this channel's sentences; system errors pass.
// Either names the folder.
qv::Error dir_error(qv::Error e, const fs::path& path) {
  const auto* v = e.find<pf::RuleViolation>();
  // No rule was broken, so the system error is kept and the folder is attached with an empty
  // violation, which lets a caller tell the two cases apart.
  if (!v) return std::move(e).with(UnusableFolder{path.string(), std::nullopt});
  const pf::Violation what = v->what;
  return denied(what == pf::Violation::NotDirectory ? kUnsafeDir : kDirNotPrivate)
      .with(UnusableFolder{path.string(), what});
}

qv::Status check_dir_as(const fs::path& path, const pf::DirRule& rule) {
  if (auto st = pf::check_dir(path, rule); !st) return std::unexpected(dir_error(std::move(st.error()), path));
  return {};
}

// Without slashes, dots or an empty name, the result is always one plain path component:
// "approval-actions" passes, "../x" fails.
bool valid_dir_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// The checks both named-directory functions make before touching the subdirectory.
qv::Result<fs::path> joined_with_parent(std::string_view name) {
  if (!valid_dir_name(name)) return qv::fail_io(qv::IoKind::InvalidInput, "invalid private directory name");
  auto joined = directory_named(name);
  if (!joined) return joined;
  // A root path is its own parent and a bare relative name has none; either would leave no runtime
  // directory to check.
  if (!joined->has_parent_path() || joined->parent_path() == *joined)
    return qv::fail_io(qv::IoKind::Other, "runtime path has no parent");
  return joined;
}

}  // namespace

// Only builds the path: the name is not validated and the directory is neither created nor
// checked. The functions that need those checks go through joined_with_parent.
qv::Result<fs::path> directory_named(std::string_view name) {
  auto dir = hostlock::session_dir();
  if (!dir) return qv::fail_io(qv::IoKind::NotFound, "host runtime directory unavailable");
  return *dir / name;
}

qv::Status check_owned_dir(const fs::path& path) { return check_dir_as(path, kPrivateDirRule); }

// Returns the subdirectory's path once both it and its parent meet their rules, creating what is
// missing. The order matters: the parent is made, then checked, and only then is anything made
// inside it.
qv::Result<fs::path> ensure_private_dir_named(std::string_view name) {
  auto joined = joined_with_parent(name);
  if (!joined) return joined;
  const fs::path parent = joined->parent_path();
  std::error_code ec;
  // Ancestors get the umask's mode; the check below refuses a group-writable result.
  fs::create_directories(parent, ec);
  if (ec)
    return qv::fail(qv::Error::from_errno(ec.value(), "create " + parent.string()).with(UnusableFolder{parent.string()}));
  // The looser rule applies to the parent (0755 passes, 0775 does not), the strict one to the
  // subdirectory below.
  if (auto st = check_dir_as(parent, kRuntimeDirRule); !st) return std::unexpected(st.error());
  if (auto st = pf::ensure_dir(*joined, kPrivateDirRule, 0700); !st)
    return std::unexpected(dir_error(st.error(), *joined));
  return joined;
}

// The counterpart of ensure_private_dir_named for callers that must not create anything: the same
// name and parent checks, then the strict check on what is already there.
qv::Result<fs::path> existing_private_dir_named(std::string_view name) {
  auto joined = joined_with_parent(name);
  if (!joined) return joined;
  if (auto st = check_dir_as(joined->parent_path(), kRuntimeDirRule); !st) return std::unexpected(st.error());
  if (auto st = check_owned_dir(*joined); !st) return std::unexpected(st.error());
  return joined;
}

// Opens a file that must be owned by this user, closed to group and others, and no larger than
// bound. System errors pass through unchanged; rule violations become PermissionDenied with the
// original violation still attached.
qv::Result<qv::Fd> open_private_read(const fs::path& path, std::size_t bound) {
  auto fd = pf::open_read(path, pf::FileRule{.max_bytes = bound, .forbidden_bits = 077, .require_owner = true});
  if (fd) return fd;
  const auto* v = fd.error().find<pf::RuleViolation>();
  if (!v) return fd;
  // A violation found on the opened file gets one sentence covering all the rules; one found
  // before opening is split below into shape and privacy.
  if (v->on_open_file) return std::unexpected(denied(kOpenFileRefused).with(*v));
  const bool shape = v->what == pf::Violation::NotRegular || v->what == pf::Violation::TooLarge;
  return std::unexpected(denied(shape ? kUnsafeFile : kFileNotPrivate).with(*v));
}

qv::Result<qv::json::Json> read_private_json(const fs::path& path, std::size_t bound) {
  auto fd = open_private_read(path, bound);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = qv::read_up_to(fd->get(), bound, path.string());
  // The descriptor is closed before parsing, as the bytes are already in memory.
  fd->reset();
  if (!bytes) return std::unexpected(bytes.error());
  // Only a file that grew after both checks gets here.
  if (bytes->size() > bound) return qv::fail_io(qv::IoKind::InvalidData, kTooLarge);
  auto value = qv::json::parse_strict(*bytes);
  // NotJson records whether the bytes were valid UTF-8, so a caller can tell malformed text from
  // content that is not text at all.
  if (!value)
    return qv::fail(qv::Error::io(qv::IoKind::Other, value.error().to_string()).with(NotJson{qv::text::valid_utf8(*bytes)}));
  return value;
}

// Serialises and checks the size before touching the disk, so a value that is too large leaves the
// target as it was.
qv::Status write_private_json(const fs::path& dir, const fs::path& target, const qv::json::OrderedJson& value,
                              std::size_t bound, const fs::path& temp_path) {
  std::string bytes;
  try {
    bytes = qv::json::dump_compact(value);
  } catch (const std::exception& e) {  // invalid UTF-8 in a string
    return qv::fail_io(qv::IoKind::Other, e.what());
  }
  if (bytes.size() > bound) return qv::fail_io(qv::IoKind::InvalidData, kTooLarge);
  // A given temp_path is used as is; otherwise a random name inside dir keeps concurrent writers
  // from sharing a temporary file.
  if (!temp_path.empty()) return pf::write_atomic(target, bytes, pf::WriteOptions{.mode = 0600, .temp_path = temp_path});
  auto id = random_id();
  if (!id) return std::unexpected(id.error());
  return pf::write_atomic(target, bytes, pf::WriteOptions{.mode = 0600, .temp_path = dir / (".action-" + *id + ".tmp")});
}

qv::Result<std::string> random_id() { return qv::random_hex_id(); }

bool valid_id(std::string_view text) { return qv::valid_hex_id(text); }

// Wall time can be set backwards, so a stored time may lie ahead of now; code comparing the two
// has to allow for that.
std::uint64_t now_ms(const qv::Clock& clock) { return clock.wall_ms(); }

}  // namespace qv_stream::host_actions

namespace qv_stream::host_actions::detail {

// The lookup has effects to know about: it deletes a lock whose process is gone, and it reports no
// host when the lock names the calling process itself. The lock is looked up in the ordinary
// session directory, even when a profile root moves the directories above elsewhere.
qv::Result<std::uint32_t> live_host_pid() {
  const auto pid = hostlock::live_pid();
  if (!pid) return qv::fail_io(qv::IoKind::NotConnected, "no live host");
  // live_pid already reads ids of 0 and below as no host; kept for any other reader.
  if (*pid < 0) return qv::fail_io(qv::IoKind::InvalidData, "invalid host PID");
  return static_cast<std::uint32_t>(*pid);
}

// Keeps only the error's text, under the kind Other.
qv::Error decode_error(const qv::Error& e) { return qv::Error::io(qv::IoKind::Other, e.to_string()); }

}  // namespace qv_stream::host_actions::detail

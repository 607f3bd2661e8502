/*
 * Establishes who is enrolled for the installed session service and whether a given process is
 * that service. load_config accepts the configuration only from paths that root alone controls and
 * passes the bytes to decode_config. open_user_state_directory walks the user's home through
 * descriptors instead, as those directories are the user's own. service_pid asks launchctl for the
 * running job, and peer proves the process behind a socket by path, file and signing status.
 * Nothing is cached: each call looks at the system afresh, so a change shows when a held Config is
 * compared with a newly loaded one.
 */
#include "qv_stream/mac_session_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>

#include "qv/json.hpp"
#include "qv/process.hpp"
#include "qv/text.hpp"
#include "qv_platform/acl.hpp"
#include "qv_platform/console.hpp"
#include "qv_platform/peer.hpp"
#include "qv_platform/proc_path.hpp"
#include "qv_platform/system_layout.hpp"
#include "qv_stream/file_transfer_host.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "qv_stream/mac_session_service_origin.hpp"

namespace qv_stream::mac_session_service {

namespace json = qv::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kConfigName = "session-service.json";
constexpr std::string_view kHostExecutable =
    "Quorvel.app/Contents/Library/LoginItems/QuorvelHost.app/Contents/MacOS/QuorvelHost";
constexpr std::string_view kAdminMarker = "sharing-paused";
constexpr std::string_view kStateDirectory = ".quorvel";

constexpr std::string_view kServiceJob = "system/app.quorvel.session-host";
constexpr auto kLookupLimit = 2s;
constexpr std::size_t kMaxLookupBytes = 65536;
constexpr std::string_view kPidPrefix = "pid = ";
constexpr std::size_t kMaxProcessPathBytes = 4096;
constexpr std::size_t kFingerprintChars = 64;
constexpr mode_t kOthersWrite = 022;
constexpr mode_t kAnyExecute = 0111;

// Each open with these flags fails on a link or on anything that is not a directory, so a home
// path that runs through a link is not accepted.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | qv::kOpenBaseFlags;

constexpr std::string_view kInvalidConfig = "invalid session service configuration";

// ---- small readers ----

using host_actions::detail::take;

// Empty text passes, so the caller must test the length as well.
bool hex_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A signed 32-bit decimal with an optional sign and nothing else, worded as the
// number parser words its refusals.
qv::Result<std::int32_t> parse_i32(std::string_view s) {
  if (s.empty()) return qv::fail("cannot parse integer from empty string");
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty()) return qv::fail("invalid digit found in string");
  }
  // Gathered in 64 bits and checked after each digit, so a long run of digits is refused before it
  // could overflow.
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return qv::fail("invalid digit found in string");
    value = value * 10 + (c - '0');
    // Lets 2147483648 through, one above the maximum, because with a minus sign it is the smallest
    // valid value. Without the sign the test after the loop refuses it.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
      return qv::fail(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return qv::fail("number too large to fit in target type");
  return static_cast<std::int32_t>(value);
}

// Splits at slashes and drops empty and "." parts: "/Users//a/./b" gives Users, a, b. A ".." is
// kept, so that the caller can refuse it.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The equal case is the empty part after a trailing slash. It is dropped, and finding no further
  // slash ends the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

// ---- fixed locations ----

fs::path service_dir() { return qv_platform::system_layout().session_service_dir; }
fs::path config_path() { return service_dir() / kConfigName; }
fs::path host_executable_path() { return service_dir() / kHostExecutable; }
fs::path admin_marker_path() { return service_dir() / kAdminMarker; }

// ---- reading and proving ----

qv::Result<Config> load_config() {
  const fs::path path = config_path();
  // Tested before the open. Once the file and all directories above it are writable by root alone,
  // an ordinary user cannot switch the file between this test and the open.
  if (auto st = protected_path(path); !st) return std::unexpected(st.error());
  std::string bytes;
  {
    qv::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | qv::kOpenBaseFlags));
    if (!fd) return qv::fail_errno(errno, "open " + path.string());
    auto read = qv::read_up_to(fd.get(), kMaxConfigBytes, path.string());
    if (!read) return std::unexpected(read.error());
    bytes = std::move(*read);
  }
  if (bytes.size() > kMaxConfigBytes) return qv::fail("session config too large");
  auto config = decode_config(bytes);
  if (!config) return config;

  const fs::path host = host_executable_path();
  // The host program is tested on every load, so a configuration is returned only while a
  // protected, executable host is in place. stat may follow links here because protected_path has
  // already refused them.
  if (auto st = protected_path(host); !st) return std::unexpected(st.error());
  struct stat st{};
  if (::stat(host.c_str(), &st) != 0) return qv::fail_errno(errno, "inspect " + host.string());
  if ((st.st_mode & kAnyExecute) == 0) return qv::fail("session host is not executable");
  return config;
}

qv::Result<Config> decode_config(std::string_view bytes) {
  auto j = json::parse_strict(bytes);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return qv::fail("invalid type: expected a JSON object");
  if (auto st = json::only_members(*j, {"schema_version", "enabled", "audio_enabled", "uid", "username", "home",
                                         "authority", "workspace_id", "host_id", "fingerprint", "port", "file_root"});
      !st)
    return std::unexpected(st.error());
  Config c;
  qv::Error err;
  // The chain stops at the first field that fails, and `err` then holds the error of that field.
  // audio_enabled keeps its default when it is absent, while a value of the wrong type is still
  // refused.
  if (!take(json::get_int<std::uint32_t>(*j, "schema_version"), c.schema_version, err) ||
      !take(json::get_bool(*j, "enabled"), c.enabled, err) ||
      (json::member(*j, "audio_enabled") && !take(json::get_bool(*j, "audio_enabled"), c.audio_enabled, err)) ||
      !take(json::get_int<std::uint32_t>(*j, "uid"), c.uid, err) ||
      !take(json::get_string(*j, "username"), c.username, err) || !take(json::get_string(*j, "home"), c.home, err) ||
      !take(json::get_string(*j, "authority"), c.authority, err) ||
      !take(json::get_string(*j, "workspace_id"), c.workspace_id, err) ||
      !take(json::get_string(*j, "host_id"), c.host_id, err) ||
      !take(json::get_string(*j, "fingerprint"), c.fingerprint, err) ||
      !take(json::get_int<std::uint16_t>(*j, "port"), c.port, err) ||
      !take(json::get_opt_string(*j, "file_root"), c.file_root, err))
    return std::unexpected(std::move(err));

  // A configuration with enabled set to false is invalid here, not merely switched off. Testing
  // the fingerprint's length also covers the empty text that hex_text would accept.
  const bool values_ok = c.schema_version == 1 && c.enabled && c.uid != 0 && c.port != 0 && c.home.starts_with('/') &&
                         !c.username.empty() && !c.workspace_id.empty() && !c.host_id.empty() &&
                         c.fingerprint.size() == kFingerprintChars && hex_text(c.fingerprint);
  if (!values_ok || !canonical_https_origin(c.authority)) return qv::fail(std::string(kInvalidConfig));
  // The path is judged against the home directory, so this waits until the home is known to be
  // absolute.
  if (c.file_root && !file_transfer_host::service_path_valid(*c.file_root, c.home))
    return qv::fail(std::string(kInvalidConfig));
  return c;
}

// Climbs from the target to the root, because whoever can write to a directory above the file can
// replace it. For /a/b/c.json it examines c.json as a regular file, then /a/b, /a and / as
// directories. A relative path ends in an error once its parent is empty and cannot be inspected.
qv::Status protected_path(const fs::path& path) {
  fs::path element = path;
  for (bool target = true;; target = false) {
    struct stat st{};
    if (::lstat(element.c_str(), &st) != 0) return qv::fail_errno(errno, "inspect " + element.string());
    if ((st.st_mode & kOthersWrite) != 0 || st.st_uid != 0 || S_ISLNK(st.st_mode))
      return qv::fail("untrusted session service path");
    if (target ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return qv::fail("invalid session service path type");
    // The mode bits do not show what an ACL adds, so write access could be granted although they
    // look right.
    auto acl = has_extended_acl(element);
    if (!acl) return std::unexpected(acl.error());
    if (*acl) return qv::fail("session service path has an extended ACL");
    if (!element.has_relative_path()) return {};  // "/" itself has passed
    element = element.parent_path();
  }
}

qv::Result<bool> has_extended_acl(const fs::path& path) {
  auto r = qv_platform::acl::has_extended(path);
  // A path with a NUL byte stays the invalid input it is.
  if (!r && path.native().find('\0') == std::string::npos) return qv::fail("session service ACL unavailable");
  return r;
}

// Asks only whether the ACL grants access, where has_extended_acl reports an extended ACL of
// either kind. The difference matters for home folders, which macOS commonly gives an entry that
// only denies.
qv::Result<bool> fd_has_acl_grants(int fd) {
  auto r = qv_platform::acl::fd_grants(fd);
  if (r) return r;
  using qv_platform::acl::Step;
  const auto* why = r.error().find<qv_platform::acl::Failure>();
  // An error without details about the failed step is worded as a failed read.
  switch (why ? why->step : Step::Read) {
    case Step::Read: return qv::fail("pause path ACL unavailable");
    case Step::Invalid: return qv::fail("invalid pause path ACL");
    case Step::Entries: return qv::fail("pause path ACL entries unavailable");
    case Step::EntryType: return qv::fail("pause path ACL entry type unavailable");
    case Step::TooManyDenials: return qv::fail("pause path ACL has too many entries");
  }
  return qv::fail("pause path ACL unavailable");
}

// Without `strict`, root may own the directory too, as it does / and /Users. With it, only `uid`
// may, which is what the home and the state directory need.
qv::Status checked_directory(int fd, std::uint32_t uid, bool strict) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return qv::fail_errno(errno, "inspect sharing pause directory");
  const bool owner_ok = st.st_uid == uid || (!strict && st.st_uid == 0);
  if (!S_ISDIR(st.st_mode) || (st.st_mode & kOthersWrite) != 0 || !owner_ok)
    return qv::fail("untrusted sharing pause directory");
  auto grants = fd_has_acl_grants(fd);
  if (!grants) return std::unexpected(grants.error());
  if (*grants) return qv::fail("sharing pause directory ACL grants access");
  return {};
}

qv::Result<qv::Fd> open_user_state_directory(std::string_view home, std::uint32_t uid) {
  if (!home.starts_with('/')) return qv::fail("enrolled home must be absolute");
  qv::Fd dir(::open("/", kDirFlags));
  if (!dir) return qv::fail_errno(errno, "open /");
  if (auto st = checked_directory(dir.get(), uid, false); !st) return std::unexpected(st.error());
  // Each name is opened relative to the directory just checked, so renaming or relinking something
  // higher up cannot divert the rest of the walk.
  for (std::string_view name : components_of(home)) {
    // It would lead out of the directory just checked and back up the tree.
    if (name == "..") return qv::fail("noncanonical enrolled home");
    const std::string n(name);
    qv::Fd next(::openat(dir.get(), n.c_str(), kDirFlags));
    if (!next) return qv::fail_errno(errno, "open " + n);
    dir = std::move(next);
    if (auto st = checked_directory(dir.get(), uid, false); !st) return std::unexpected(st.error());
  }
  // The loop let root own the last directory as well; the home itself has to belong to the user. A
  // home of "/" has no parts, so the root directory would have to pass this test.
  if (auto st = checked_directory(dir.get(), uid, true); !st) return std::unexpected(st.error());
  const std::string state(kStateDirectory);
  qv::Fd quorvel(::openat(dir.get(), state.c_str(), kDirFlags));
  if (!quorvel) return qv::fail_errno(errno, "open " + state);
  if (auto st = checked_directory(quorvel.get(), uid, true); !st) return std::unexpected(st.error());
  return quorvel;
}

qv::Result<std::uint32_t> console_uid() {
  auto owner = qv_platform::console_owner();
  if (!owner) return std::unexpected(owner.error());
  return static_cast<std::uint32_t>(*owner);
}

qv::Result<std::int32_t> service_pid() {
  qv::process::SpawnOptions opt;
  opt.program = qv_platform::system_layout().launchctl;
  opt.args = {"print", std::string(kServiceJob)};
  // The child gets a fixed PATH and nothing of this process's environment.
  opt.clear_env = true;
  opt.env = {{"PATH", "/usr/bin:/bin"}};
  opt.err = qv::process::Stdio::Null;
  auto cap = qv::process::run_capture(std::move(opt), kLookupLimit, kMaxLookupBytes);
  if (!cap) return std::unexpected(cap.error());
  // Overflow and timeout are tested before the exit status, since a child that was cut short would
  // otherwise be reported as a service that is not registered.
  if (cap->out_overflow) return qv::fail("session service lookup output too large");
  if (cap->timed_out) return qv::fail("session service lookup timed out");
  if (!cap->status.success()) return qv::fail("session service is not registered");
  if (!qv::text::valid_utf8(cap->out)) return qv::fail("invalid utf-8 sequence");

  // The scan does not stop at the first match, because a second one makes the answer ambiguous.
  std::optional<std::string_view> first;
  bool second = false;
  std::string_view rest = cap->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = qv::text::trim(line);
    // The line is trimmed first, so an indented "pid = 412" counts and yields 412, while a line
    // with other text before "pid = " does not.
    if (line.starts_with(kPidPrefix)) {
      if (first) second = true;
      else first = line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!first) return qv::fail("session service is not running");
  auto pid = parse_i32(first->substr(kPidPrefix.size()));
  if (!pid) return pid;
  // 0 and negative numbers name no single process and 1 is launchd, so the service's pid starts at
  // 2.
  if (*pid < 2 || second) return qv::fail("ambiguous service process");
  return pid;
}

qv::Result<std::string> process_path(std::int32_t pid) {
  auto path = qv_platform::executable_of(pid);
  if (!path) return qv::fail("peer process unavailable");
  std::string text = path->string();
  if (text.empty()) return qv::fail("peer process unavailable");
  // A cut through the middle of a multibyte character makes the UTF-8 test below fail.
  if (text.size() > kMaxProcessPathBytes) text.resize(kMaxProcessPathBytes);
  if (!qv::text::valid_utf8(text)) return qv::fail("invalid utf-8 sequence");
  return text;
}

// Hands on the pid as it was read, without testing its range; peer() does that before using it. No
// look at the process itself is needed here, so this also works for a peer of another user.
qv::Result<PeerIds> peer_credentials(int socket) {
  auto cred = qv_platform::peer::credentials(socket);
  if (!cred) {
    const auto* why = cred.error().find<qv_platform::peer::Failure>();
    if (why && why->step == qv_platform::peer::Step::Size)
      return qv::fail("peer PID size invalid size=" + std::to_string(why->size));
    return qv::fail("peer credentials unavailable");
  }
  return PeerIds{static_cast<std::uint32_t>(cred->uid), static_cast<std::int32_t>(cred->pid)};
}

qv::Result<PeerIds> peer(int socket) {
  auto ids = peer_credentials(socket);
  if (!ids) return ids;
  // Tested before the pid is used to look up the process.
  if (ids->pid < 2) return qv::fail("peer PID unavailable pid=" + std::to_string(ids->pid));
  auto path = process_path(ids->pid);
  if (!path) return std::unexpected(path.error());
  const fs::path host = host_executable_path();
  // An exact text comparison: another spelling of the same path is refused.
  if (*path != host.string()) return qv::fail("peer is not the protected host executable");
  // The name alone could have been replaced since the process started.
  auto same = qv_platform::runs_file(ids->pid, host);
  if (!same) return std::unexpected(same.error());
  if (!*same) return qv::fail("peer is not the protected host executable");

  namespace cs = qv_platform::peer;
  auto status = cs::code_signing_status(ids->pid);
  if (!status) return qv::fail("peer code signing status unavailable");
  constexpr std::uint32_t kExamined = cs::kCsValid | cs::kCsAdhoc | cs::kCsGetTaskAllow | cs::kCsRuntime | cs::kCsDebugged;
  // Of the examined flags, valid and runtime must be set and ad hoc, get-task-allow and debugged
  // must be clear. Valid, runtime and debugged together fail, while bits outside the mask have no
  // influence.
  if ((*status & kExamined) != (cs::kCsValid | cs::kCsRuntime)) return qv::fail("untrusted session service process");
  return ids;
}

// ---- the two tests ----

qv::Result<bool> enrolled_console_user(const Config& config) {
  auto console = console_uid();
  if (!console) return std::unexpected(console.error());
  // The enrolled user must be the one running this process and also the one at the console. Root
  // is refused outright.
  return config.uid != 0 && config.uid == ::geteuid() && config.uid == *console;
}

qv::Result<bool> enrollment_unchanged(const Config& held) {
  // Loading runs all the path and value tests again, so a configuration that has lost its
  // protection or become invalid since is an error, not merely a false.
  auto now = load_config();
  if (!now) return std::unexpected(now.error());
  return *now == held;
}

}  // namespace qv_stream::mac_session_service

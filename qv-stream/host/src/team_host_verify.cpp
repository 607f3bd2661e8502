/*
 * Decides which host executable belongs to a launcher and whether that host may be used. The
 * launcher's path gives the host's path, and the host is then checked between two snapshots of its
 * file identity, so a file replaced during the checks is refused. A packaged host must first pass
 * two code signing queries; after that both kinds are scanned for marker strings and finally run
 * once to answer a capability query. The child processes share one time limit, held in an atomic
 * that a test scope can replace. The bounded file reader uses the same opening and policy checks
 * as the marker scan.
 */
#include "qv_stream/team_host_verify.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "qv/fd.hpp"
#include "qv/private_file.hpp"
#include "qv/text.hpp"
#include "qv_platform/codesign.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"

namespace qv_stream::team_host {

namespace pf = qv::private_file;

namespace {

// This is relative to the bundle's Contents directory, so a launcher at X/Contents/MacOS/Quorvel
// leads to X/Contents/Library/LoginItems and on down to the host.
constexpr std::string_view kPackagedHost = "Library/LoginItems/QuorvelHost.app/Contents/MacOS/QuorvelHost";
constexpr std::string_view kSiblingHost = "qv-host";
// The executable is streamed through this much memory, not read whole.
constexpr std::size_t kScanChunk = 1 << 20;

// kVerifyChildLimit, unless a test widened it; read by every verification, on any thread.
std::atomic<std::chrono::milliseconds::rep> g_child_limit_ms{
    std::chrono::milliseconds(kVerifyChildLimit).count()};

// Pairs a string the host binary must contain with the complete error reported when it is absent.
struct Marker {
  std::string_view text;
  const char* missing;
};
// Markers are checked in this order, so a host lacking several is reported by the first one
// missing.
constexpr std::array<Marker, 3> kMarkers{{
    {BINARY_GATE, "the bundled host does not support fail-closed managed startup; update Quorvel"},
    {ATTENDED_CONTROL_GATE, "the bundled host does not support attended control; update Quorvel"},
    {MAC_LIFETIME_GATE, "the bundled host does not support launcher lifetime shutdown; update Quorvel"},
}};

// Opens a regular file of at most `bound` bytes for reading without following a link
// or blocking, then applies the policy to the opened file.
qv::Result<qv::Fd> open_regular(const fs::path& path, std::size_t bound, RegularFilePolicy policy) {
  // The rule forbids no mode bits and ignores the owner, leaving only type and size to be refused
  // here. Owner and mode depend on the policy and are judged below.
  auto fd = pf::open_read(path, pf::FileRule{.max_bytes = bound, .forbidden_bits = 0, .require_owner = false});
  if (!fd) {
    const auto* v = fd.error().find<pf::RuleViolation>();
    if (!v) return std::unexpected(std::move(fd.error()).context("open " + path.string()));
    if (v->what == pf::Violation::TooLarge) return qv::fail(path.string() + " is too large");
    return qv::fail(path.string() + " must be a regular file");
  }
  struct stat st{};
  // The descriptor is inspected, not the path, so the attributes checked belong to the very file
  // that will be read, even if the path is renamed over meanwhile.
  if (::fstat(fd->get(), &st) != 0) return qv::fail_errno(errno, "inspect " + path.string());
  if (auto ok = validate_regular(st.st_mode, st.st_uid, path, policy); !ok) return std::unexpected(ok.error());
  return fd;
}

// Which markers (with their zero byte) occur in the file, reading it in chunks and
// carrying the tail of each chunk over so a marker split between two is still found.
qv::Result<std::array<bool, kMarkers.size()>> find_markers(const fs::path& host) {
  auto fd = open_regular(host, kMaxHostBytes, RegularFilePolicy::RegularOnly);
  if (!fd) return std::unexpected(fd.error());
  std::array<std::string, kMarkers.size()> needles;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < kMarkers.size(); ++i) {
    // The zero byte makes the marker match only where the string ends: a marker "abc" is not found
    // in "abcd".
    needles[i] = std::string(kMarkers[i].text) + '\0';
    longest = std::max(longest, needles[i].size());
  }
  std::array<bool, kMarkers.size()> found{};
  std::string window;
  window.reserve(kScanChunk + longest);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t carry = window.size();
    // New bytes go after the carried tail, so the search below sees both as one continuous run.
    window.resize(carry + kScanChunk);
    const ssize_t n = ::read(fd->get(), window.data() + carry, kScanChunk);
    if (n < 0) {
      if (errno == EINTR) {
        // An interrupted read delivered nothing, so the window shrinks back to the tail; otherwise
        // the unused chunk would be counted as carry next time.
        window.resize(carry);
        continue;
      }
      return qv::fail_errno(errno, "read " + host.string());
    }
    window.resize(carry + static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    // The size was checked at opening, but the file can grow afterwards, so the bytes actually
    // read are counted too.
    if (total > kMaxHostBytes) return qv::fail(host.string() + " is too large");
    for (std::size_t i = 0; i < needles.size(); ++i)
      if (!found[i] && window.find(needles[i]) != std::string::npos) found[i] = true;
    if (n == 0) break;
    // One byte less than the longest needle is enough to keep. With a longest needle of 5 bytes, 4
    // stay, so a needle cut after its fourth byte is completed by the next chunk.
    if (window.size() >= longest) window.erase(0, window.size() - (longest - 1));
  }
  return found;
}

}  // namespace

qv::Result<ResolvedHost> resolve_host(const fs::path& launcher) {
  const fs::path parent = launcher.parent_path();
  // A bare file name such as "launcher" has an empty parent, and then there is no directory to
  // look for the host in.
  if (parent.empty() || !launcher.has_filename()) return qv::fail("the running launcher has no parent directory");
  const fs::path contents = parent.parent_path();
  // All three names must fit for the packaged layout. Anything else, such as /opt/bin/Quorvel,
  // uses the sibling /opt/bin/qv-host and skips the signature checks.
  if (launcher.filename() == "Quorvel" && parent.filename() == "MacOS" && !contents.empty() &&
      contents.filename() == "Contents")
    return ResolvedHost{contents / kPackagedHost, true};
  return ResolvedHost{parent / kSiblingHost, false};
}

qv::Result<ExecutableIdentity> executable_identity(const fs::path& path) {
  struct stat st{};
  // A symbolic link is not followed, so a host path that is itself a link fails the regular file
  // test.
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(qv::Error::from_errno(errno, path.string()).context("inspect managed host executable " + path.string()));
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kMaxHostBytes)
    return qv::fail("managed host executable must be a bounded regular file");
  if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return qv::fail("managed host executable is not executable");
  return ExecutableIdentity{.size = static_cast<std::uint64_t>(st.st_size),
                            .device = static_cast<std::int32_t>(st.st_dev),
                            .inode = static_cast<std::uint64_t>(st.st_ino),
                            .modified = FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

qv::Result<BoundedOutput> run_bounded(qv::process::SpawnOptions command, std::size_t out_bound) {
  const std::chrono::milliseconds limit(g_child_limit_ms.load());
  auto cap = qv::process::run_capture(std::move(command), limit, out_bound, kVerifyErrBytes);
  if (!cap) return std::unexpected(cap.error());
  // Overflow is reported ahead of a timeout when both occurred. The exit status is not judged
  // here; callers must do that.
  if (cap->out_overflow || cap->err_overflow) return qv::fail("managed host capability response was too large");
  if (cap->timed_out) return qv::fail("managed host capability query timed out");
  return BoundedOutput{cap->status, std::move(cap->out), std::move(cap->err)};
}

qv::Status verify_host_compatibility(const fs::path& host, bool packaged) {
  if (packaged) {
    auto verified = run_bounded(qv_platform::codesign::verify_command(host, kCodeRequirement), 0);
    if (!verified) return std::unexpected(verified.error());
    if (!verified->status.success()) return qv::fail("packaged managed host signature or signing certificate is invalid");

    auto report = run_bounded(qv_platform::codesign::describe_command(host), kDescribeOutBytes);
    if (!report) return std::unexpected(report.error());
    // The signature report is taken from the child's standard error, not its standard output.
    if (!qv::text::valid_utf8(report->err))
      return qv::fail(qv::Error("stream did not contain valid UTF-8").context("invalid signature report"));
    const std::string expected = "Authority=" + std::string(kSignerName);
    // Only the first Authority line names the leaf signer; the later ones its issuers.
    const auto authority = qv_platform::codesign::first_authority(report->err);
    if (!report->status.success() || authority != expected)
      return qv::fail("packaged managed host must be signed by " + std::string(kSignerName));
  }

  // The scan comes before the host is started, so a host without the markers is never run by this
  // function.
  auto found = find_markers(host);
  if (!found) return std::unexpected(found.error());
  for (std::size_t i = 0; i < kMarkers.size(); ++i)
    if (!(*found)[i]) return qv::fail(kMarkers[i].missing);

  auto answer = run_bounded(
      qv::process::SpawnOptions{.program = host, .args = {std::string(kCapabilityQuery)}, .in = qv::process::Stdio::Null},
      kCapabilityOutBytes);
  if (!answer) return std::unexpected(answer.error());
  // The answer must equal the expected bytes exactly, so even an extra trailing newline is
  // refused.
  if (!answer->status.success() || answer->out != kCapabilityAnswer)
    return qv::fail("the bundled host returned an invalid managed capability response");
  return {};
}

qv::Result<fs::path> verify_between_snapshots(const fs::path& launcher, std::string_view changed) {
  auto host = resolve_host(launcher);
  if (!host) return std::unexpected(host.error());
  auto before = executable_identity(host->path);
  if (!before) return std::unexpected(before.error());
  if (auto ok = verify_host_compatibility(host->path, host->packaged); !ok) return std::unexpected(ok.error());
  auto after = executable_identity(host->path);
  if (!after) return std::unexpected(after.error());
  // Size, device, inode and modification time go into the identity, so a replaced or rewritten
  // file shows up here even when every check passed.
  if (*before != *after) return qv::fail(std::string(changed));
  return host->path;
}

qv::Result<fs::path> support_host_executable(const fs::path& launcher) {
  return verify_between_snapshots(launcher, "Host executable changed during validation");
}

qv::Result<std::string> read_regular_bounded(const fs::path& path, std::size_t bound, RegularFilePolicy policy) {
  auto fd = open_regular(path, bound, policy);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = qv::read_up_to(fd->get(), bound, path.string());
  if (!bytes) return bytes;
  if (bytes->size() > bound) return qv::fail(path.string() + " is too large");
  return bytes;
}

// The policies build on each other: RegularOnly stops after the type, the others also require this
// user as owner, and PrivateToUser also refuses group or other bits. For example, 0640 & 077 is
// 040, so 0640 fails.
qv::Status validate_regular(mode_t mode, uid_t owner, const fs::path& path, RegularFilePolicy policy) {
  if (!S_ISREG(mode)) return qv::fail(path.string() + " must be a regular file");
  if (policy == RegularFilePolicy::RegularOnly) return {};
  if (owner != ::geteuid()) return qv::fail(path.string() + " must be owned by this user");
  if (policy == RegularFilePolicy::PrivateToUser && (mode & 077))
    return qv::fail(path.string() + " must be mode 0600 or stricter");
  return {};
}

}  // namespace qv_stream::team_host

namespace qv_stream::team_host::testing {

// The exchange stores the new limit and keeps the previous one, so nested scopes restore correctly
// when they end in reverse order.
VerifyChildLimit::VerifyChildLimit(std::chrono::milliseconds limit)
    : before_(g_child_limit_ms.exchange(limit.count())) {}

VerifyChildLimit::~VerifyChildLimit() { g_child_limit_ms.store(before_.count()); }

}  // namespace qv_stream::team_host::testing

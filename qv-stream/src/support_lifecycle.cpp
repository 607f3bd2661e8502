/*
 * Appends single lines to a private lifecycle log and gives viewer stop reasons their text names.
 * An append first makes sure of the directory, then checks the line, opens the log, and vets both
 * the opened file and the directory before it writes. A broken privacy rule ends in a permission
 * error with a fixed message, and nothing is written.
 */
#include "qv_stream/support_lifecycle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "qv/private_file.hpp"
#include "qv_stream/host_actions.hpp"

namespace qv_stream::support_runtime {

namespace pf = qv::private_file;

namespace {

constexpr const char* kInvalidRecord = "invalid lifecycle record";
constexpr const char* kUnsafeFile = "unsafe lifecycle file";
constexpr const char* kNotPrivate = "lifecycle file is not private and owned";

// name() uses the enum value as the index, so the order here must match the enum. The assertion
// below catches a wrong count but not two swapped names.
constexpr std::string_view kStopReasonNames[] = {
    "explicit_sign_out",           "team_sign_out",  "account_context_changed", "team_authentication_rejected",
    "confirmed_credential_absent", "runtime_failure", "owner_dropped",           "unspecified",
};
static_assert(std::size(kStopReasonNames) == kViewerStopReasonCount, "a name for each stop reason");

qv::Error denied(const char* message) { return qv::Error::io(qv::IoKind::PermissionDenied, message); }

// Stricter than the other private files: any other mode, a second name or another
// owner could let someone else read or swap the log.
bool private_log(const struct stat& st) {
  return st.st_nlink == 1 && (st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid();
}

}  // namespace

std::string_view name(ViewerStopReason reason) { return kStopReasonNames[static_cast<std::size_t>(reason)]; }

qv::Status append_lifecycle_line(std::string_view line) {
  auto dir = host_actions::ensure_private_dir_named(kSupportIdentityDir);
  if (!dir) return std::unexpected(dir.error());
  // The newline is required at the end, so the next append starts on a line of its own.
  if (line.empty() || line.size() > kMaxLifecycleLineBytes || line.back() != '\n')
    return qv::fail_io(qv::IoKind::InvalidInput, kInvalidRecord);
  auto fd = pf::open_append(*dir / kLifecycleLogName, 0600);
  if (!fd) return std::unexpected(fd.error());
  struct stat file{};
  // The open descriptor is examined, not the path, so the result describes the very file that will
  // be written.
  if (::fstat(fd->get(), &file) != 0) return qv::fail_errno(errno, "stat lifecycle file");
  if (!S_ISREG(file.st_mode)) return qv::fail(denied(kUnsafeFile));
  // The directory is checked again after the open: it may have been swapped meanwhile.
  if (auto st = pf::check_dir(*dir, pf::DirRule{.forbidden_bits = 077}); !st) {
    // Only a broken rule is turned into the fixed message; a system error from the check keeps its
    // own text.
    if (!st.error().find<pf::RuleViolation>()) return st;
    return qv::fail(denied(kNotPrivate));
  }
  if (!private_log(file)) return qv::fail(denied(kNotPrivate));
  return pf::append_bounded(fd->get(), line, kMaxLifecycleLogBytes);
}

}  // namespace qv_stream::support_runtime

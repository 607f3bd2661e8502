/*
 * Writes lifecycle records as single JSON lines to a bounded private log. viewer_lifecycle_audit
 * is the best-effort route: lifecycle_audit_line encodes a record, append_lifecycle_line stores
 * it, and a failure in either is dropped. The append checks the line, opens the log, then checks
 * the open file and the directory, and writes only when all of that passes.
 */
#include "qv_stream/support_lifecycle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "qv/json.hpp"
#include "qv/private_file.hpp"
#include "qv_stream/host_runtime_files.hpp"

namespace qv_stream::support_runtime {

namespace pf = qv::private_file;
namespace json = qv::json;

namespace {

constexpr const char* kInvalidRecord = "invalid lifecycle record";
constexpr const char* kUnsafeFile = "unsafe lifecycle file";
constexpr const char* kNotPrivate = "lifecycle file is not private and owned";

// Indexed by the numeric value of ViewerStopReason, so the order must follow the enum. The
// assertion below catches a wrong count but not two swapped names.
constexpr std::string_view kStopReasonNames[] = {
    "explicit_sign_out",           "team_sign_out",  "account_context_changed", "team_authentication_rejected",
    "confirmed_credential_absent", "runtime_failure", "owner_dropped",           "unspecified",
};
static_assert(std::size(kStopReasonNames) == kViewerStopReasonCount, "a name for each stop reason");

qv::Error denied(const char* message) { return qv::Error::io(qv::IoKind::PermissionDenied, message); }

// Stricter than the other private files: any other mode, a second name or another
// owner could let someone else read or swap the log.
bool private_log(const struct stat& st) {
  // The mask takes in the setuid, setgid and sticky bits too, so 0600 must match exactly: 0640 and
  // 04600 both fail.
  return st.st_nlink == 1 && (st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid();
}

// An absent value is written as null, so its key still appears in the line.
template <class T, class F>
json::OrderedJson or_null(const std::optional<T>& value, F&& encode) {
  return value ? json::OrderedJson(encode(*value)) : json::OrderedJson(nullptr);
}

json::OrderedJson viewer_exit_json(const ViewerExitRecord& r) {
  const auto same = [](std::int32_t v) { return v; };
  json::OrderedJson j;
  j["event"] = "viewer_exit";
  j["at_ms"] = r.at_ms;
  j["elapsed_ms"] = r.elapsed_ms;
  j["success"] = r.success;
  j["exit_code"] = or_null(r.exit_code, same);
  j["signal"] = or_null(r.signal, same);
  j["stop_requested"] = r.stop_requested;
  j["stop_reason"] = or_null(r.stop_reason, [](ViewerStopReason v) { return name(v); });
  j["connected_seen"] = r.connected_seen;
  j["terminal"] = or_null(r.terminal, [](const ViewerTerminalAudit& v) { return v.to_json(); });
  return j;
}

json::OrderedJson phase_trace_json(const StartupPhaseRecord& r) {
  json::OrderedJson j;
  j["event"] = "startup_phase";
  j["at_ms"] = r.at_ms;
  j["pid"] = r.pid;
  j["phase"] = r.phase;
  j["elapsed_ms"] = r.elapsed_ms;
  j["completed"] = r.completed;
  return j;
}

json::OrderedJson host_failure_json(const HostFailureRecord& r) {
  json::OrderedJson j;
  j["event"] = r.retry ? "host_retry" : "host_failure";
  j["at_ms"] = r.at_ms;
  j["phase"] = to_json(r.phase);
  j["code"] = r.code.to_json();
  return j;
}

// Each record kind needs a branch here. The final std::get throws for a kind that has none, and
// lifecycle_audit_line would catch that and drop the record without a word.
json::OrderedJson record_json(const LifecycleRecord& record) {
  if (const auto* r = std::get_if<ViewerExitRecord>(&record)) return viewer_exit_json(*r);
  if (const auto* r = std::get_if<StartupPhaseRecord>(&record)) return phase_trace_json(*r);
  return host_failure_json(std::get<HostFailureRecord>(record));
}

}  // namespace

std::string_view name(ViewerStopReason reason) { return kStopReasonNames[static_cast<std::size_t>(reason)]; }

std::optional<std::string> lifecycle_audit_line(const LifecycleRecord& record) {
  std::string line;
  try {
    line = json::dump_compact(record_json(record));
  } catch (const std::exception&) {  // a phase name that is not UTF-8
    return std::nullopt;
  }
  // At the limit itself there is no room for the newline: with a limit of 100, a text of 99 bytes
  // passes and becomes the 100 that append_lifecycle_line still accepts.
  if (line.size() >= kMaxLifecycleLineBytes) return std::nullopt;
  line += '\n';
  return line;
}

void viewer_lifecycle_audit(const LifecycleRecord& record) {
  const auto line = lifecycle_audit_line(record);
  if (!line) return;
  (void)append_lifecycle_line(*line);  // the record is lost; the session goes on
}

qv::Status append_lifecycle_line(std::string_view line) {
  auto dir = host_actions::ensure_private_dir_named(kSupportIdentityDir);
  if (!dir) return std::unexpected(dir.error());
  if (line.empty() || line.size() > kMaxLifecycleLineBytes || line.back() != '\n')
    return qv::fail_io(qv::IoKind::InvalidInput, kInvalidRecord);
  auto fd = pf::open_append(*dir / kLifecycleLogName, 0600);
  if (!fd) return std::unexpected(fd.error());
  struct stat file{};
  // Asks the open descriptor, not the path, so the answer describes the very file that is about to
  // be written.
  if (::fstat(fd->get(), &file) != 0) return qv::fail_errno(errno, "stat lifecycle file");
  if (!S_ISREG(file.st_mode)) return qv::fail(denied(kUnsafeFile));
  // The directory is checked again after the open: it may have been swapped meanwhile.
  if (auto st = pf::check_dir(*dir, pf::DirRule{.forbidden_bits = 077}); !st) {
    // A broken rule becomes a plain permission error; a check that could not be carried out keeps
    // its own error.
    if (!st.error().find<pf::RuleViolation>()) return st;
    return qv::fail(denied(kNotPrivate));
  }
  if (!private_log(file)) return qv::fail(denied(kNotPrivate));
  return pf::append_bounded(fd->get(), line, kMaxLifecycleLogBytes);
}

}  // namespace qv_stream::support_runtime

// The launcher's one log: "support-lifecycle.log" in the private "support-identity"
// directory, one compact JSON line per lifecycle record of a support child. Writing it
// never influences a session: every failure drops the record. Each append opens the
// file afresh and writes under a non-blocking exclusive lock, so writers in any thread
// or process never interleave lines and never wait. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv/error.hpp"
#include "qv_stream/support_event.hpp"

namespace qv_stream::support_runtime {

inline constexpr std::string_view kSupportIdentityDir = "support-identity";
inline constexpr std::string_view kLifecycleLogName = "support-lifecycle.log";
// Including the line feed.
inline constexpr std::size_t kMaxLifecycleLineBytes = 1024;
// A record that would take the log past this empties it first.
inline constexpr std::size_t kMaxLifecycleLogBytes = 262144;

// Why a viewer-side support child was stopped; written as its name.
enum class ViewerStopReason : std::uint8_t {
  ExplicitSignOut,
  TeamSignOut,
  AccountContextChanged,
  TeamAuthenticationRejected,
  ConfirmedCredentialAbsent,
  RuntimeFailure,
  OwnerDropped,
  Unspecified,
};
inline constexpr std::size_t kViewerStopReasonCount = 8;
std::string_view name(ViewerStopReason reason);  // "explicit_sign_out"

// The records of the log. Their makers set the times: "at_ms" is wall-clock milliseconds
// since the epoch (0 before it) and elapsed times saturate.

// Once for every viewer-side child, when its exit status and end of output are known.
struct ViewerExitRecord {
  std::uint64_t at_ms = 0;
  std::uint64_t elapsed_ms = 0;  // since the child's audit started
  bool success = false;          // raw wait status zero
  std::optional<std::int32_t> exit_code;
  std::optional<std::int32_t> signal;
  bool stop_requested = false;                  // the launcher had to kill it
  std::optional<ViewerStopReason> stop_reason;  // the first one given while it ran
  bool connected_seen = false;
  std::optional<ViewerTerminalAudit> terminal;
};

// A start-up phase of a viewer child, traced only on request.
struct StartupPhaseRecord {
  std::uint64_t at_ms = 0;
  std::uint32_t pid = 0;  // the launcher's, not the child's
  std::string phase;
  std::uint64_t elapsed_ms = 0;
  bool completed = false;
};

// Written by the support programs in the same format; the launcher makes none.
struct HostFailureRecord {
  bool retry = false;  // "host_retry" instead of "host_failure"
  std::uint64_t at_ms = 0;
  SupportFailurePhase phase = SupportFailurePhase::Control;
  FailureAuditCode code;
};

using LifecycleRecord = std::variant<ViewerExitRecord, StartupPhaseRecord, HostFailureRecord>;

// The record's compact JSON ("event" first, then its keys in their fixed order) and a
// line feed; none when that would pass kMaxLifecycleLineBytes or a text is not UTF-8.
std::optional<std::string> lifecycle_audit_line(const LifecycleRecord& record);

// Appends the record's line to the log. Never fails and never waits: a record that
// cannot be written (no line, unsafe file, lock held elsewhere) is lost.
void viewer_lifecycle_audit(const LifecycleRecord& record);

// Appends one finished line (1 to 1024 bytes ending in a line feed) to the log,
// creating the directory and the file (mode 0600) when missing. The file must be a
// regular file with one link, mode exactly 0600 and our owner, in a directory of ours
// without group or other bits; it is never repaired. A lock held elsewhere fails with
// IoKind::WouldBlock at once. Callers that must not fail use the record sink instead.
qv::Status append_lifecycle_line(std::string_view line);

}  // namespace qv_stream::support_runtime

// The launcher's one log: "support-lifecycle.log" in the private "support-identity"
// directory, one compact JSON line per lifecycle record of a support child. Writing it
// never influences a session: every failure drops the record. Each append opens the
// file afresh and writes under a non-blocking exclusive lock, so writers in any thread
// or process never interleave lines and never wait. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qv/error.hpp"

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

// Appends one finished line (1 to 1024 bytes ending in a line feed) to the log,
// creating the directory and the file (mode 0600) when missing. The file must be a
// regular file with one link, mode exactly 0600 and our owner, in a directory of ours
// without group or other bits; it is never repaired. A lock held elsewhere fails with
// IoKind::WouldBlock at once. Callers that must not fail use the record sink instead.
qv::Status append_lifecycle_line(std::string_view line);

}  // namespace qv_stream::support_runtime

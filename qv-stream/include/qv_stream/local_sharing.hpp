// Local admission to the installed session service: the state shown to the user and
// the user's pause marker ("session-service-paused" in the enrolled user's
// ".quorvel"), which pausing creates and resuming removes. The administrator's marker
// in the service directory is only read. Pause and resume act only on the status the
// user was shown and re-prove everything (enrollment, console, directory, marker)
// around each blocking step; any change asks for a refresh.
// Called on the interface thread; a bounded amount of file work each; no state.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv_stream/mac_session_service.hpp"

namespace qv_stream::mac_session_service {

inline constexpr std::string_view kUserMarkerName = "session-service-paused";
inline constexpr std::string_view kUserMarkerText = "Sharing stopped locally. Explicitly resume before hosting again.\n";

enum class LocalSharingKind { Enabled, PausedByUser, PausedByAdministrator, NotEnrolledUser, NotConsoleUser, Unavailable };

struct LocalSharingState {
  LocalSharingKind kind = LocalSharingKind::Unavailable;
  std::string reason;  // Unavailable only: the failure's text
  bool operator==(const LocalSharingState&) const = default;
};

struct LocalSharingStatus {
  std::optional<Config> config;
  LocalSharingState state;
  std::optional<std::uint32_t> enrolled_uid;  // present exactly when config is
};

// Never fails: a failure is the state Unavailable with its text.
LocalSharingStatus local_sharing_status();
qv::Status pause_local_sharing(const LocalSharingStatus& shown);
qv::Status resume_local_sharing(const LocalSharingStatus& shown);
// The configuration, the console and the administrator marker still allow the
// shown status to be acted on.
qv::Status revalidate_local_sharing(const LocalSharingStatus& shown);
// Writes the user marker for the enrolled console user.
qv::Status persist_worker_pause();
// Creates the marker inside the open state directory `dir` (never through a link);
// a marker already there counts as written.
qv::Status write_pause_marker(int dir);
// The marker's metadata (a link not followed), none when it does not exist.
qv::Result<std::optional<struct stat>> marker_info(int dir);

}  // namespace qv_stream::mac_session_service

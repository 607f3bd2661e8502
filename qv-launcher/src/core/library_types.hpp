// The library types the shell carries, stores and compares, under the short names the
// shell uses for them; and the viewer children it tracks, which are its own.
// Plain values and owning handles; each says its own thread rule.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/process.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_signal/messages.hpp"
#include "qv_stream/enrollment_cancellation.hpp"
#include "qv_stream/host_approval.hpp"
#include "qv_stream/launcher.hpp"
#include "qv_stream/team_directory_records.hpp"
#include "qv_stream/team_host_launch.hpp"

namespace qv_launcher {

using HostInfo = qv_signal::HostInfo;
using AccountTeam = qv_signal::login::AccountTeam;
using AccountProfile = qv_signal::login::AccountProfile;
using Workspace = qv_stream::team_directory::Workspace;
using TeamHost = qv_stream::team_directory::Host;
using Dial = qv_stream::launcher::Dial;
using Unapproved = qv_stream::launcher::Unapproved;
using ApprovalSnapshot = qv_stream::host_approval::Snapshot;
using EnrollmentCancellation = qv_stream::team_enrollment::EnrollmentCancellation;
using ManagedHostChild = qv_stream::team_host::ManagedHostChild;

// The account's teams compare by what the shell shows of them.
bool same_teams(const std::vector<AccountTeam>& a, const std::vector<AccountTeam>& b);

// A viewer the launcher started, and what the pump learns when viewers end.
struct ViewerChild {
  std::optional<std::pair<std::string, std::string>> team_target;  // (workspace, host)
  qv::process::Child child;  // dropped unreaped, it is reaped in the background
};
struct ReapedViewers {
  std::vector<std::pair<std::string, std::string>> team_targets;  // distinct (workspace, host)
  bool any_failed = false;
};

}  // namespace qv_launcher

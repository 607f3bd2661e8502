// Connecting to a computer: the viewer program's command line, starting it beside the
// launcher and reaping it, the refusals a Team host or the local settings demand; the
// probe of a typed "ip:port" for its certificate, saving an approved address, and the
// personal directory's host list. The decisions run on the main thread; the probe and
// the host list each run as one job and report through the delivery they are given.
// Main thread, except the job bodies, which get copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/library_types.hpp"
#include "domain/directory_sync.hpp"
#include "jobs/job_env.hpp"
#include "qv/error.hpp"
#include "qv/process.hpp"

namespace qv_launcher {
class DirectoryJobs;
namespace directory {
struct State;
}
namespace team {
struct State;
}
}  // namespace qv_launcher

namespace qv_launcher::jobs::viewer_launch {

inline constexpr JobKind kProbeJob{"address probe", JobPolicy::Many};
inline constexpr JobKind kListJob{"directory host list", JobPolicy::Many};
inline constexpr std::string_view kViewerProgram = "qv-client";
inline constexpr std::string_view kTargetNameVar = "QV_VIEWER_TARGET_NAME";

using directory_sync::DirectoryConfig;
using directory_sync::directory_config;

struct ViewerLaunchPlan {
  std::vector<std::string> args;
  std::optional<std::pair<std::string, std::string>> team_target;  // (workspace, host)
  std::optional<std::string> target_name;
  bool touch_saved_connection = false;

  static ViewerLaunchPlan team(std::string workspace, std::string host);
  static ViewerLaunchPlan named(std::string name, std::string directory, std::optional<std::string> fingerprint);
  static ViewerLaunchPlan address(std::string address, std::string fingerprint);
};

// Standard streams and working directory are inherited; only the target's name is added
// to the environment.
qv::Result<qv::process::Child> spawn_viewer(const std::filesystem::path& program, const ViewerLaunchPlan& plan);

// Polls every viewer without waiting and removes the ones that ended (order not kept).
ReapedViewers reap_viewer_children(std::vector<ViewerChild>& viewers);

struct TeamListFlags {
  bool shown = false;
  bool stale = false;
  bool refreshing = false;
  bool blocked = false;
};
// A further viewer for a Team host this launcher already views: only when the current
// list shows the host joinable with room for one more.
bool may_launch_additional_team_viewer(const std::pair<std::string, std::string>& target, std::uint64_t own,
                                       const std::optional<std::string>& selected_workspace, TeamListFlags flags,
                                       const std::vector<TeamHost>& hosts);

// Starts the viewer for `label`, or says on `status` why not. Finished viewers are reaped
// first and applied as the pump applies them.
void launch(const JobEnv& env, directory::State& directory, team::State& team, DirectoryJobs& jobs,
            std::string& status, std::string label, std::optional<Dial> dial);

// The probe's outcome: the entry to approve, or the notice to show.
using ProbeOutcome = std::variant<Unapproved, std::string>;
using ProbeDelivery = std::function<void(std::uint64_t generation, ProbeOutcome outcome)>;

// Checks the text and starts the probe job; its outcome carries `generation`.
void probe(const JobEnv& env, std::uint64_t generation, std::string& status, const std::string& text,
           ProbeDelivery deliver);

// Saves the approved address with its fingerprint, keeping a saved entry's settings;
// true when it was saved.
bool approve(std::string& status, const Unapproved& entry);

// The personal directory's host list: one job at a time; a request while one runs is
// remembered and served by the refresh rules; one the credential store held back waits
// for the pump's next pass.
void refresh(const JobEnv& env, directory::State& directory, std::string& status);

// The one-shot host list on the job's thread, waiting out a store another job holds for a
// moment; a 401 or 403 is not worth retrying.
directory_sync::ListResult list_hosts(const DirectoryConfig& config, std::stop_token stop = {});

}  // namespace qv_launcher::jobs::viewer_launch

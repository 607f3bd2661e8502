// The company (Team) data the shell holds: the account's workspaces and teams, the
// selected workspace and its hosts, the refresh bookkeeping, and the Team enrollment of
// this viewer. The Team results themselves are applied by their jobs' steps as they are
// built; the shell's own operations on this state live here.
// UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library_types.hpp"
#include "domain/account_messages.hpp"
#include "domain/company_refresh.hpp"
#include "domain/enrollment_messages.hpp"
#include "domain/pass.hpp"

namespace qv_launcher::team {

// What the shell knows of the company data.
enum class Data : std::uint8_t { None, Loaded, Loading };
inline constexpr std::array<std::string_view, 3> kDataLabels = {"no Team data", "loaded", "loading"};
// The notice of a refresh that found no company record and none through the account.
inline constexpr std::string_view kNoCompanyLinked = "No company space is linked to this Quorvel account.";
// The notice once the live sync's automatic retries of the company directory are used up.
inline constexpr std::string_view kRetriesExhausted =
    "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry.";
// The notice of a company refresh that failed as no retry would change (a malformed
// answer): nothing asks again by itself.
inline constexpr std::string_view kAccessUnverified =
    "Company access could not be verified. Refresh both spaces or sign out and sign in again.";
static_assert(kDataLabels.size() == static_cast<std::size_t>(Data::Loading) + 1, "label for each Team data state");
inline std::string_view label(Data d) { return kDataLabels[static_cast<std::size_t>(d)]; }

// What went wrong with the company data, as its notice says: the company directory could
// not be reached (retried, or given up), or the company record saved on this computer
// could not be read.
enum class Fault : std::uint8_t { Unreachable, Unreadable };

// The notice of a refused company sign-in that could not be replaced.
inline constexpr std::string_view kCompanySignInExpired =
    "Company sign-in expired. Check your company membership with this Quorvel account on the website, then refresh.";
// The notices the company's check says while it retries a failure that may pass.
inline constexpr std::string_view kShowingLastList =
    "Could not refresh company computers. Showing the last list; current status and access are unavailable.";
inline constexpr std::string_view kUnreachable = "Could not reach company computers. Current status is unavailable.";

struct State {
  std::vector<Workspace> workspaces;
  std::vector<AccountTeam> account_teams;
  std::optional<std::string> default_workspace;  // the company named with the workspaces list
  std::optional<std::string> selected_workspace;
  std::vector<TeamHost> hosts;
  bool hosts_loaded = false;
  bool hosts_stale = false;
  // What asks for the lists, what runs and what is due: the window's "checking" and the
  // company check's own notices are read from it.
  company_refresh::State refresh;
  bool sign_in_required = false;
  Data data = Data::None;
  bool select_first_workspace = false;
  bool login_found_nothing = false;
  bool login_fallback_tried = false;
  // What else was said of the company (a sign-in's, a selection that ended, access
  // removed); the check's own notices stand before it (notice()).
  std::optional<std::string> notice;
  enrollment::TeamEnrollmentState enrollment;
  std::optional<EnrollmentCancellation> enrollment_cancel;  // the running enrollment's handle
  Sender<enrollment::TeamEnrollmentUpdate> enrollment_tx;
  std::array<std::string, 2> form;
  Sender<account_effects::TeamUpdate> updates_tx;  // the Team refresh jobs' results
};

// Moves the company's check by `event` and starts the request it makes, if any.
void on(State& s, const company_refresh::Event& event, Instant now, DirectoryJobs& jobs);
// A cause asks for the company's lists; the workspaces are not asked for while the
// company sign-in must be made again.
void want(State& s, company_refresh::Cause cause, Instant now, DirectoryJobs& jobs);
// A company request runs.
bool refreshing(const State& s);

// Cancels the running enrollment and forgets it; its late results are dropped.
void abandon_enrollment(State& s);
// Forgets the hosts shown; the answer of a hosts request in flight is dropped.
void clear_rows(State& s);
// The company sign-in is usable unless marked expired, once a company is named or the
// workspaces are loaded.
bool company_access(const State& s);
// What the window says of the company: the check's own notice (a failure it retries, why
// it stopped, the account's login tried again), else what else was said of the company,
// else how its stream stands. A stored text (a catalogue key, or composed).
std::optional<std::string> notice(const State& s);
// The fault that notice says, if it says one.
std::optional<Fault> fault(const State& s);
// Whether the company check is over without an answer: nothing runs or is due, and
// nothing will ask again by itself.
bool company_check_ended(const State& s);
// Whether `directory` offers the account Team login, through which a personal sign-in finds
// its company: only a directory with a web origin has a Team API (a self-hosted one has none).
bool offers_team_login(std::string_view directory);
// Whether a workspaces refresh may find a company: a saved company sign-in names its own
// service; without one only the configured directory's Team login could. A company
// sign-in that cannot be read is left to the refresh, which reports it. Reads the stores.
bool company_in_reach(Services& services);
// The workspaces this computer may be registered with: the account's own memberships,
// never a workspace it only reaches as a guest. In list order.
std::vector<Workspace> registration_workspaces(const State& s);

// Step 12: a Team enrollment result of the current attempt. True when the enrollment
// connected this viewer: the shell then ends any sign-in and lists the workspaces.
bool apply(State& s, enrollment::TeamEnrollmentUpdate update, Pass& pass);

}  // namespace qv_launcher::team

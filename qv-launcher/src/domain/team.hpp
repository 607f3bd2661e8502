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
#include "domain/enrollment_messages.hpp"
#include "domain/pass.hpp"

namespace qv_launcher::directory_sync {
struct RefreshState;
}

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

struct State {
  std::vector<Workspace> workspaces;
  std::vector<AccountTeam> account_teams;
  std::optional<std::string> default_workspace;  // the company named with the workspaces list
  std::optional<std::string> selected_workspace;
  std::vector<TeamHost> hosts;
  bool hosts_loaded = false;
  bool hosts_stale = false;
  std::uint64_t generation = 0;
  bool refreshing = false;
  bool sign_in_required = false;
  Data data = Data::None;
  std::uint8_t failures = 0;
  bool select_first_workspace = false;
  bool login_found_nothing = false;
  bool login_fallback_tried = false;
  std::optional<std::string> notice;
  // The fault `notice` was written for, with that text: many write the notice, so the
  // fault holds only while its text stands (fault()).
  std::optional<std::pair<Fault, std::string>> fault_notice;
  enrollment::TeamEnrollmentState enrollment;
  std::optional<EnrollmentCancellation> enrollment_cancel;  // the running enrollment's handle
  Sender<enrollment::TeamEnrollmentUpdate> enrollment_tx;
  std::array<std::string, 2> form;
  Sender<account_effects::TeamUpdate> updates_tx;  // the Team refresh jobs' results
  // The live sync's Team slot (owned by the directory state), which a Team job's start
  // marks as refreshing; null where there is no live sync.
  directory_sync::RefreshState* sync_refresh = nullptr;
  std::optional<Instant> refresh_started;  // the last Team job start or failure
};

// Cancels the running enrollment and forgets it; its late results are dropped.
void abandon_enrollment(State& s);
// Forgets the hosts shown and the failures counted for them; results of the refresh in
// flight are dropped.
void clear_rows(State& s);
// The company sign-in is usable unless marked expired, once a company is named or the
// workspaces are loaded.
bool company_access(const State& s);
// Says `text` as the notice of `fault`.
void say_fault(State& s, Fault fault, std::string text);
// The fault the notice now says, if it says one.
std::optional<Fault> fault(const State& s);
// Whether the company check is over without an answer: no company job runs and nothing
// will ask again by itself (the automatic retries are used up, an answer that cannot pass
// was not retried, or the saved company record could not be read).
bool company_check_ended(std::optional<Fault> fault, const std::optional<std::string>& notice, bool refreshing);
// Whether a company check was made for the company stream that runs (connecting, live or
// reopening): the stream's news and that check's retries ask for the company lists again,
// and nothing else needs to.
bool company_checked(const State& s);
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

/*
 * Turns the company refresh and enrollment state held in State into decisions and sentences for
 * the page. Wishes and events pass through `want` and `on` into the company_refresh state machine,
 * and a request it returns becomes a directory job for workspaces or hosts. `notice` and `fault`
 * read that same refresh state back, as text and as a coarse fault. Enrollment runs beside it:
 * `apply` takes updates only for the current generation, which `abandon_enrollment` advances so
 * that late answers are dropped.
 */
#include "domain/team.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "core/i18n.hpp"
#include "domain/directory_sync.hpp"
#include "domain/services.hpp"
#include "qv_signal/login.hpp"

namespace qv_launcher::team {

void abandon_enrollment(State& s) {
  // Taking the handle out before cancelling leaves the field empty, so abandoning twice cancels
  // once.
  if (auto c = std::exchange(s.enrollment_cancel, std::nullopt)) c->cancel();
  // An update already on its way still carries the old number, say 4 against 5 now, and `apply`
  // drops it.
  ++s.enrollment.generation;
  s.enrollment.phase = enrollment::kTeamIdle;
  s.enrollment.retry_offered = false;
  s.enrollment.message.reset();
}

// Clearing the loaded flag with the rows matters to `notice`, which otherwise would say during a
// failing check that the last list is still shown.
void clear_rows(State& s) {
  s.hosts.clear();
  s.hosts_loaded = false;
  s.hosts_stale = false;
}

// A required sign-in overrides everything else, even a default workspace or a loaded list.
bool company_access(const State& s) {
  if (s.sign_in_required) return false;
  return s.default_workspace.has_value() || s.data == Data::Loaded;
}

void on(State& s, const company_refresh::Event& event, Instant now, DirectoryJobs& jobs) {
  const company_refresh::Facts facts{.selected = s.selected_workspace.has_value(), .listed = s.data == Data::Loaded};
  const auto request = company_refresh::on(s.refresh, event, now, facts);
  if (!request) return;
  // A request for hosts dereferences the selection, so company_refresh must ask for them only when
  // the facts above said one is selected.
  if (request->ask == company_refresh::Ask::Workspaces) jobs.refresh_team_workspaces(s);
  else jobs.refresh_team_hosts(s, *s.selected_workspace);
}

void want(State& s, company_refresh::Cause cause, Instant now, DirectoryJobs& jobs) {
  using company_refresh::Cause;
  const bool hosts = cause == Cause::Selected || cause == Cause::Listed || cause == Cause::ViewerEnded;
  // While a sign-in is required, only the three causes that concern hosts get through; other
  // wishes end here without reaching the state machine.
  if (s.sign_in_required && !hosts) return;
  on(s, company_refresh::Wanted{cause}, now, jobs);
}

bool refreshing(const State& s) { return company_refresh::running(s.refresh); }

namespace {

using company_refresh::Stop;

// The sentence of each reason the check stopped; {detail} is the file or the error.
constexpr std::array<std::string_view, 6> kStopped = {
    kRetriesExhausted,
    kAccessUnverified,
    "Company access could not be verified. Check your company membership with this Quorvel account on the website, "
    "then refresh.",
    kCompanySignInExpired,
    "Company sign-in expired, but its saved credential could not be removed: {error}",
    "The company access saved on this computer cannot be read: {path}",
};
// Checks the count only. The order of the sentences must follow Stop by hand, since the value is
// used directly as the index.
static_assert(kStopped.size() == static_cast<std::size_t>(Stop::Unreadable) + 1, "a sentence for each stop");

std::string stopped_text(const company_refresh::GaveUp& g) {
  const std::string_view sentence = kStopped[static_cast<std::size_t>(g.stop)];
  if (g.stop == Stop::NotRemoved) return i18n::compose(sentence, {{"error", g.detail}});
  if (g.stop == Stop::Unreadable) return i18n::compose(sentence, {{"path", g.detail}});
  return std::string(sentence);
}

// How the company stream stands, where that is worth saying.
std::optional<std::string_view> stream_notice(company_refresh::Stream stream) {
  switch (stream) {
    case company_refresh::Stream::Reconnecting: return directory_sync::kStreamReconnecting;
    case company_refresh::Stream::Unsupported: return directory_sync::kStreamUnsupported;
    case company_refresh::Stream::Rejected: return directory_sync::kStreamRejected;
    default: return std::nullopt;
  }
}

}  // namespace

// The first match wins, from most to least pressing: a stopped check, the retry after an expired
// credential, failures during a check, the stored notice, then the stream. A stored notice
// therefore stays hidden while a failing check is still going on, and shows again afterwards.
std::optional<std::string> notice(const State& s) {
  const auto& r = s.refresh;
  if (const auto* g = std::get_if<company_refresh::GaveUp>(&r.phase)) return stopped_text(*g);
  if (const auto* run = std::get_if<company_refresh::Running>(&r.phase);
      run && run->cause == company_refresh::Cause::CredentialRetry)
    return "The saved company sign-in expired. Checking company access for your Quorvel account…";
  if (r.failures > 0 && company_refresh::checking(r))
    return std::string(s.hosts_loaded ? kShowingLastList : kUnreachable);
  if (s.notice) return s.notice;
  if (auto said = stream_notice(r.stream)) return std::string(*said);
  return std::nullopt;
}

std::optional<Fault> fault(const State& s) {
  const auto& r = s.refresh;
  if (const auto* g = std::get_if<company_refresh::GaveUp>(&r.phase)) {
    if (g->stop == Stop::Exhausted) return Fault::Unreachable;
    if (g->stop == Stop::Unreadable) return Fault::Unreadable;
    // Other stops are no fault here; `notice` still gives their sentence.
    return std::nullopt;
  }
  if (r.failures > 0 && company_refresh::checking(r)) return Fault::Unreachable;
  return std::nullopt;
}

bool company_check_ended(const State& s) { return !company_refresh::checking(s.refresh); }

bool offers_team_login(std::string_view directory) {
  return qv_signal::login::trusted_web_origin(directory).has_value();
}

// Leans towards true: a missing directory setting or a credential store that cannot be read both
// count as in reach. The store is asked only when the directory offers no team login, and false
// needs a clear answer that nothing is saved.
bool company_in_reach(Services& services) {
  const auto setting = services.settings.directory_setting().config;
  if (!setting || offers_team_login(setting->address)) return true;
  const qv::Result<bool> saved = services.credentials.company_credential_saved();
  return !saved || *saved;
}

// Keeps the order of `workspaces` and matches by id; with no account teams the result is empty.
std::vector<Workspace> registration_workspaces(const State& s) {
  std::vector<Workspace> out;
  for (const auto& w : s.workspaces)
    if (std::ranges::any_of(s.account_teams, [&](const AccountTeam& t) { return t.id == w.id; })) out.push_back(w);
  return out;
}

namespace {

// Indexed by the failure outcomes, Cancelled to Unreachable.
constexpr std::array<const char*, 10> kEnrollmentNotices = {
    "Company enrollment was cancelled on this device. If you already approved it, remove the device from company "
    "settings before retrying.",
    "The company registration time is invalid. Check this device's date and time, then try again. If it persists, "
    "contact your company administrator.",
    "The email confirmation expired. Sign in again for a new link.",
    "Company access was denied. Ask a company administrator if you still need access.",
    "Company enrollment is unavailable on this server.",
    "This device already has company access. Reload company access to view your spaces.",
    "Another company enrollment is already running. Wait for it to finish, then try again.",
    "Company enrollment is temporarily busy. Wait a moment, then try again.",
    "Company access was approved but could not be saved. Remove that device from company settings before retrying.",
    "Could not contact company enrollment. Check the connection and try again.",
};
static_assert(kEnrollmentNotices.size() == static_cast<std::size_t>(enrollment::TeamEnrollmentOutcome::Connected),
              "a notice for each failure");

}  // namespace

// Returns true only when the enrollment connected. Other changes are signalled through
// `pass.redraw` alone, and an ignored update touches nothing.
bool apply(State& s, enrollment::TeamEnrollmentUpdate update, Pass& pass) {
  auto& e = s.enrollment;
  if (update.generation != e.generation) return false;
  if (std::holds_alternative<enrollment::TeamEnrollmentUpdate::LinkSent>(update.v)) {
    // A link notice counts only while the request is pending, so a late one cannot move an idle or
    // further advanced enrollment back.
    if (e.phase != enrollment::kTeamRequesting) return false;
    e.phase = enrollment::kTeamLinkSent;
    e.message = "Confirmation link sent.";
    pass.redraw = true;
    return false;
  }
  // The first finish sets the phase to idle, so a repeated one of the same generation stops here
  // and cannot overwrite the message.
  if (e.phase == enrollment::kTeamIdle) return false;
  e.phase = enrollment::kTeamIdle;
  using Outcome = enrollment::TeamEnrollmentOutcome;
  const Outcome outcome = std::get<enrollment::TeamEnrollmentUpdate::Finished>(update.v).outcome;
  s.enrollment_cancel.reset();
  pass.redraw = true;
  if (outcome == Outcome::Connected) {
    s.select_first_workspace = true;
    e.message = "Company access connected. Loading memberships…";
    e.retry_offered = false;
    // Marks the list as loading and lifts the sign-in requirement, which would otherwise make
    // `company_access` refuse and `want` drop wishes that don't concern hosts.
    s.data = Data::Loading;
    s.notice.reset();
    s.sign_in_required = false;
    return true;
  }
  e.retry_offered = outcome == Outcome::AlreadyEnrolled;
  // Connected has returned above and is the value just past the table's ten entries, so the index
  // stays within 0 to 9.
  e.message = kEnrollmentNotices[static_cast<std::size_t>(outcome)];
  return false;
}

}  // namespace qv_launcher::team

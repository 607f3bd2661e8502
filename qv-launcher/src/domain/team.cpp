#include "domain/team.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "core/i18n.hpp"
#include "domain/directory_sync.hpp"
#include "qv_signal/login.hpp"

namespace qv_launcher::team {

void abandon_enrollment(State& s) {
  if (auto c = std::exchange(s.enrollment_cancel, std::nullopt)) c->cancel();
  ++s.enrollment.generation;
  s.enrollment.phase = enrollment::kTeamIdle;
  s.enrollment.retry_offered = false;
  s.enrollment.message.reset();
}

void clear_rows(State& s) {
  ++s.generation;
  s.refreshing = false;
  s.failures = 0;
  s.hosts.clear();
  s.hosts_loaded = false;
  s.hosts_stale = false;
}

bool company_access(const State& s) {
  if (s.sign_in_required) return false;
  return s.default_workspace.has_value() || s.data == Data::Loaded;
}

void say_fault(State& s, Fault fault, std::string text) {
  s.notice = text;
  s.fault_notice.emplace(fault, std::move(text));
}

std::optional<Fault> fault(const State& s) {
  if (!s.fault_notice || s.notice != s.fault_notice->second) return std::nullopt;
  return s.fault_notice->first;
}

bool company_check_ended(std::optional<Fault> fault, const std::optional<std::string>& notice, bool refreshing) {
  if (refreshing) return false;
  if (fault == Fault::Unreadable) return true;
  if (!notice) return false;
  const std::string_view key = i18n::key_of(*notice);
  return (fault && key == kRetriesExhausted) || key == kAccessUnverified;
}

bool company_checked(const State& s) {
  return s.sync_refresh && s.sync_refresh->stream_runs && s.sync_refresh->checked;
}

bool offers_team_login(std::string_view directory) {
  return qv_signal::login::trusted_web_origin(directory).has_value();
}

bool company_in_reach(Services& services) {
  const auto setting = services.settings.directory_setting().config;
  if (!setting || offers_team_login(setting->address)) return true;
  const qv::Result<bool> saved = services.credentials.company_credential_saved();
  return !saved || *saved;
}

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

bool apply(State& s, enrollment::TeamEnrollmentUpdate update, Pass& pass) {
  auto& e = s.enrollment;
  if (update.generation != e.generation) return false;
  if (std::holds_alternative<enrollment::TeamEnrollmentUpdate::LinkSent>(update.v)) {
    if (e.phase != enrollment::kTeamRequesting) return false;
    e.phase = enrollment::kTeamLinkSent;
    e.message = "Confirmation link sent.";
    pass.redraw = true;
    return false;
  }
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
    s.data = Data::Loading;
    s.notice.reset();
    s.sign_in_required = false;
    return true;
  }
  e.retry_offered = outcome == Outcome::AlreadyEnrolled;
  e.message = kEnrollmentNotices[static_cast<std::size_t>(outcome)];
  return false;
}

}  // namespace qv_launcher::team

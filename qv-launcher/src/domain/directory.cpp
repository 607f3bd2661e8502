#include "domain/directory.hpp"

#include <utility>

#include "core/i18n.hpp"
#include "domain/refresh_schedule.hpp"

namespace qv_launcher::directory {

namespace {

using directory_sync::RefreshState;

constexpr const char* kNoHosts = "No hosts registered in the directory";
constexpr const char* kPinRefused =
    "The directory's certificate does not match the fingerprint in Settings. Check the fingerprint in Settings, "
    "Network.";

// The notices of stream statuses 2 to 5.
const char* stream_notice(std::uint8_t status) {
  switch (status) {
    case 2: return directory_sync::kStreamReconnecting.data();
    case 3: return directory_sync::kStreamUnsupported.data();
    case 5:
      return "The directory's certificate does not match the fingerprint in Settings. Check the fingerprint in "
             "Settings, Network. Reconnecting…";
    default: return directory_sync::kStreamRejected.data();
  }
}

// A probe of the generation before is dropped when it ends: its "Connecting to" goes too.
void drop_probe(State& s) {
  if (s.probing) s.probe_notice.clear();
  s.probing = false;
}

// The company stream for what the stores hold now. One that stands for the same company
// sign-in (another workspace, another account context) keeps the lists; one for another
// company sign-in drops them, and its lists are asked for at once.
void replace_company(State& s, team::State& team, const account::State& account, directory_sync::SlotRead read,
                     const directory_sync::Spawn& spawn, Instant now, DirectoryJobs& jobs) {
  std::optional<directory_sync::Wanted> wanted;
  const auto& current = s.sync.slots[1].worker;
  if (!team.sign_in_required && team.enrollment.phase == enrollment::kTeamIdle) {
    // A busy store keeps the worker of the same account; another account's worker goes.
    if (read.busy && (!current || current->key.account == sync_account(account))) return;
    wanted = std::move(read.wanted);
  }
  const bool same_company = !current || (wanted && current->key.directory == wanted->key.directory &&
                                         current->key.credential_digest == wanted->key.credential_digest);
  if (!s.sync.replace(1, std::move(wanted), spawn) || !s.sync.slots[1].worker) return;
  if (!same_company) {
    team::clear_rows(team);
    team.workspaces.clear();
    team.default_workspace.reset();
    team.account_teams.clear();
    team.data = team::Data::Loading;
  }
  team::on(team, company_refresh::StreamStarted{same_company}, now, jobs);
}

}  // namespace

std::string refusal_text(const FileRefusal& refusal) {
  return i18n::translate(i18n::compose(refusal.reason, {{"path", refusal.path}}));
}

void show_failure(State& s, const std::string& line) {
  s.failure_shown = true;
  s.failure = line;
}

void apply(State& s, std::uint64_t generation, LauncherUpdate::HostList list, Pass& pass) {
  if (generation != s.hosts_generation) return;
  if (!s.failure_shown) pass.status = list.hosts.empty() ? kNoHosts : "";
  s.hosts = std::move(list.hosts);
  refresh_schedule::succeeded(s.sync.slots[0].refresh);
  pass.redraw = true;
}

void apply(State& s, std::uint64_t generation, LauncherUpdate::ProbeFailed failure, Pass& pass) {
  if (generation != s.hosts_generation) return;
  pass.status = std::move(failure.text);
  s.probe_notice = pass.status;
  show_failure(s, pass.status);
  s.probing = false;
  pass.redraw = true;
}

bool apply(State& s, settings::State& settings, std::uint64_t generation, LauncherUpdate::Probed probed, Pass& pass) {
  Unapproved& entry = probed.entry;
  if (generation != s.hosts_generation) return false;
  pass.status.clear();
  s.probing = false;
  pass.redraw = true;
  s.probe_notice.clear();
  pass.services.settings.reload_client_settings(settings);
  if (!settings.client.has("no-trust-prompt")) {
    s.unapproved = std::move(entry);
    return false;
  }
  const std::string notice = i18n::compose("Trusted {address} without asking — {fingerprint}…",
                                           {{"address", entry.address}, {"fingerprint", entry.fingerprint.substr(0, 16)}});
  const bool saved = pass.services.directory.approve(s, pass.status, std::move(entry));
  // A refused save says why instead: nothing was trusted.
  if (saved) pass.status = notice;
  s.probe_notice = pass.status;
  if (!saved) show_failure(s, pass.status);
  return saved;
}

void take_snapshot(State& s, Pass& pass) {
  auto taken = s.sync.snapshots->take();
  if (!taken || taken->first != s.hosts_generation) return;
  RefreshState& slot = s.sync.slots[0].refresh;
  pass.redraw = true;
  if (auto* failure = std::get_if<directory_sync::ListFailure>(&taken->second)) {
    refresh_schedule::failed(slot, failure->retryable, failure->at.value_or(pass.now));
    s.sync.personal_list_stale = true;
    s.hosts.clear();
    pass.status = failure->certificate_refused
                      ? kPinRefused
                      : "Could not refresh the directory. The last status is unavailable; refresh manually to retry.";
    return;
  }
  auto& hosts = std::get<std::vector<HostInfo>>(taken->second);
  refresh_schedule::succeeded(slot);
  s.sync.personal_list_loaded = true;
  s.sync.personal_list_stale = s.sync.slots[0].worker && !slot.live;
  if (!s.failure_shown) pass.status = hosts.empty() ? kNoHosts : "";
  s.hosts = std::move(hosts);
}

void apply_stream_status(State& s, team::State& team, Pass& pass) {
  // The personal stream.
  if (directory_sync::Slot& slot = s.sync.slots[0]; slot.worker && slot.mailbox) {
    RefreshState& refresh = slot.refresh;
    // The wake flag is cleared first, so news written after this pass wakes the next.
    slot.mailbox->wake_pending.store(false, std::memory_order_release);
    const auto [status, changed, attempt_failed] = slot.mailbox->take();
    if (status == 1) {
      refresh_schedule::live(refresh);
      pass.redraw = true;
    }
    if (changed || status == 1) {
      refresh_schedule::wanted(refresh);
      // Without a company stream, the personal one's news is the only word of the company.
      if (!s.sync.slots[1].worker && team::company_in_reach(pass.services)) {
        team.login_found_nothing = false;
        team::want(team, company_refresh::Cause::PersonalNews, pass.now, pass.services.directory);
      }
      pass.redraw = true;
    }
    if (status >= 2 && status <= 5) {
      refresh_schedule::lost(refresh);
      ++s.hosts_generation;
      drop_probe(s);
      s.sync.personal_list_stale = true;
      s.hosts.clear();
      pass.status = stream_notice(status);
      pass.redraw = true;
    }
  }
  // The company stream: its news moves the company's check.
  directory_sync::Slot& slot = s.sync.slots[1];
  if (!slot.worker || !slot.mailbox) return;
  slot.mailbox->wake_pending.store(false, std::memory_order_release);
  const auto [status, changed, attempt_failed] = slot.mailbox->take();
  if (status == 0 && !changed) return;
  pass.redraw = true;
  const std::uint64_t before = team.refresh.generation;
  // An attempt that failed since the last pass came before the ready that hid it.
  if (attempt_failed && status == 1) team::on(team, company_refresh::StreamLost{}, pass.now, pass.services.directory);
  switch (status) {
    case 1: team::on(team, company_refresh::StreamReady{}, pass.now, pass.services.directory); break;
    case 2:
    case 5: team::on(team, company_refresh::StreamLost{}, pass.now, pass.services.directory); break;
    case 3:
    case 4:
      team::on(team, company_refresh::StreamEnded{status == 3}, pass.now, pass.services.directory);
      break;
    default: break;
  }
  // A change published with the ready came before the request that ready made.
  if (changed && !(status == 1 && team.refresh.generation != before))
    team::on(team, company_refresh::StreamChanged{}, pass.now, pass.services.directory);
  // Whatever the stream missed while it is down may have changed the computers' status.
  if (status >= 2 && status <= 5) team.hosts_stale = team.hosts_loaded;
}

std::optional<std::pair<std::string, std::uint64_t>> sync_account(const account::State& account) {
  if (!account.context) return std::nullopt;
  return std::pair{account.context->directory, account.context->identity};
}

void reconcile(State& s, team::State& team, const account::State& account, directory_sync::Reads reads,
               const directory_sync::Spawn& spawn, Instant now, DirectoryJobs& jobs) {
  if (account.sign_out_incomplete) {
    s.sync.stop();
  } else {
    if (!reads.personal.busy && s.sync.replace(0, std::move(reads.personal.wanted), spawn)) {
      ++s.hosts_generation;
      drop_probe(s);
      s.hosts.clear();
    }
    replace_company(s, team, account, std::move(reads.team), spawn, now, jobs);
  }
  // A stream stopped outside (a sign-out, a refresh that starts the streams anew) is gone.
  if (!s.sync.slots[1].worker && team.refresh.stream != company_refresh::Stream::None)
    team::on(team, company_refresh::StreamGone{}, now, jobs);
}

bool apply_reaped(team::State& team, const ReapedViewers& reaped, DirectoryJobs& jobs, std::string& status,
                  Instant now) {
  if (team.selected_workspace) {
    for (const auto& [workspace, host] : reaped.team_targets) {
      if (workspace != *team.selected_workspace) continue;
      team.hosts_stale = true;
      if (!team.sign_in_required) team::want(team, company_refresh::Cause::ViewerEnded, now, jobs);
      break;
    }
  }
  if (!reaped.any_failed) return false;
  status = "Could not connect. Check that the computer is running and screen recording is allowed.";
  return true;
}

void pump_viewers(State& s, team::State& team, Pass& pass) {
  const ReapedViewers reaped = pass.services.directory.reap_viewer_children(s.viewers);
  if (apply_reaped(team, reaped, pass.services.directory, pass.status, pass.now)) {
    show_failure(s, pass.status);
    pass.redraw = true;
  }
}


}  // namespace qv_launcher::directory

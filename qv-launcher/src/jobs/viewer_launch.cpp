/*
 * Turns a request to connect into a running viewer process, and feeds the personal host list and
 * the approval of typed addresses. A launch passes a chain of refusals, builds one plan holding
 * the command line and bookkeeping, spawns it and records the child in the directory state, where
 * later reaping and the session count find it. Probing and listing check their input on the
 * calling thread, then hand a job copies of what it needs. The outcome returns through a callback
 * together with the generation current at the start. A job that cannot start reports through that
 * same callback.
 */
#include "jobs/viewer_launch.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "core/i18n.hpp"
#include "domain/computers.hpp"
#include "domain/directory.hpp"
#include "domain/refresh_schedule.hpp"
#include "domain/team.hpp"
#include "qv_net/fingerprint.hpp"
#include "qv_net/probe.hpp"
#include "qv_net/socket_address.hpp"
#include "qv_signal/inventory.hpp"
#include "qv_signal/transport.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/account_migration.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/signal_client.hpp"

namespace qv_launcher::jobs::viewer_launch {

namespace {

using qv_stream::settings::Conf;

// The system's own words for a failed start, without our context phrases.
std::string system_text(const qv::Error& e) {
  // The errno text is copied into the returned string at once, because strerror hands out a buffer
  // that a later call may overwrite. An errno of 0 carries no system reason, so such an error
  // falls through to its cause.
  if (const auto* io = e.find<qv::IoError>(); io && io->os_errno != 0) return std::strerror(io->os_errno);
  return e.cause();
}

// Picks the first phrase of the error's chain. An empty chain or an empty first phrase falls back
// to the cause, so probe does not show a blank reason while the cause has text.
std::string outermost(const qv::Error& e) {
  const auto phrases = e.chain();
  return phrases.empty() || phrases.front().empty() ? e.cause() : phrases.front();
}

// The reason is a paragraph of its own, so the UI thread translates both apart.
std::string unreachable(std::string_view address, std::string_view reason) {
  return i18n::compose("Could not reach {address}.", {{"address", address}}) + "\n\n" + std::string(reason);
}

// Without a configured directory the answer is false, so launch carries on and can give its own
// message about the absent directory instead of asking for a sign-in.
bool hosted_signed_out_for(const std::optional<DirectoryConfig>& config) {
  return config && qv_signal::transport::is_hosted(config->address) && !qv_stream::account::token();
}

// A refused save of the saved connections file as its editor says it: it names that file,
// which the failure may not (a temporary file beside it).
std::string refused_save(qv::Error error) {
  const computers::SavedRefusal why = computers::save_refusal(computers::naming_connections_file(std::move(error)));
  return i18n::compose(why.reason, {{"path", why.path}});
}

}  // namespace

// Both ids are copied, not moved, because each is used twice: in the arguments and in team_target.
// launch compares team_target with its own target to count the viewers already open for the host.
ViewerLaunchPlan ViewerLaunchPlan::team(std::string workspace, std::string host) {
  return {{"--team-workspace", workspace, "--team-host", host}, std::pair{workspace, host}, std::nullopt, false};
}

// The fingerprint pair is appended only when there is one. Name "pc", directory "D" and
// fingerprint "F" give --signal D --host pc --signal-fp F; without a fingerprint the list ends
// after pc.
ViewerLaunchPlan ViewerLaunchPlan::named(std::string name, std::string directory,
                                         std::optional<std::string> fingerprint) {
  ViewerLaunchPlan plan{{"--signal", std::move(directory), "--host", std::move(name)}, std::nullopt, std::nullopt, true};
  if (fingerprint) {
    plan.args.push_back("--signal-fp");
    plan.args.push_back(std::move(*fingerprint));
  }
  return plan;
}

// Takes the fingerprint as a plain string, unlike the named plan, so --fp is passed on every
// direct dial. The last value makes launch update the saved entry's last-used time.
ViewerLaunchPlan ViewerLaunchPlan::address(std::string address, std::string fingerprint) {
  return {{"--connect", std::move(address), "--fp", std::move(fingerprint)}, std::nullopt, std::nullopt, true};
}

qv::Result<qv::process::Child> spawn_viewer(const std::filesystem::path& program, const ViewerLaunchPlan& plan) {
  qv::process::SpawnOptions options;
  options.program = program;
  options.args = plan.args;
  if (plan.target_name) options.env.emplace_back(std::string(kTargetNameVar), *plan.target_name);
  return qv::process::spawn(options);
}

// The result gathers what the caller must react to: whether any viewer ended badly, and which Team
// hosts lost a viewer, each named once even if several of its viewers ended in the same pass.
ReapedViewers reap_viewer_children(std::vector<ViewerChild>& viewers) {
  ReapedViewers reaped;
  for (std::size_t i = 0; i < viewers.size();) {
    auto status = viewers[i].child.try_wait();
    // Only a successful poll without an exit status means the viewer still runs. A failed poll
    // falls through and is treated as an ended viewer that failed, so a child that cannot be
    // polled does not stay in the list.
    if (status && !*status) {
      ++i;
      continue;
    }
    if (!status || !(*status)->success()) reaped.any_failed = true;
    const auto& target = viewers[i].team_target;
    // The target must be copied out before the removal below, which overwrites or destroys the
    // element this reference points into.
    if (target && std::ranges::find(reaped.team_targets, *target) == reaped.team_targets.end())
      reaped.team_targets.push_back(*target);
    // The last element fills the gap and i stays put, so the moved viewer is polled next. With A
    // ended, B running and C ended: C replaces A and is removed in turn, then B lands at index 0
    // and stays. The size check avoids moving the last element onto itself.
    if (i + 1 != viewers.size()) viewers[i] = std::move(viewers.back());
    viewers.pop_back();
  }
  return reaped;
}

bool may_launch_additional_team_viewer(const std::pair<std::string, std::string>& target, std::uint64_t own,
                                       const std::optional<std::string>& selected_workspace, TeamListFlags flags,
                                       const std::vector<TeamHost>& hosts) {
  // With no viewer of its own open the answer is false; launch skips this check for a first
  // viewer. The list describes the selected workspace, so a target in another one cannot be judged
  // from it.
  if (own < 1 || selected_workspace != target.first) return false;
  if (!flags.shown || flags.stale || flags.refreshing || flags.blocked) return false;
  const std::uint64_t own32 = std::min<std::uint64_t>(own, std::numeric_limits<std::uint32_t>::max());
  for (const TeamHost& host : hosts) {
    if (host.id != target.second) continue;
    using qv_stream::team_directory::PermissionResponse;
    using qv_stream::team_directory::StatusResponse;
    // Unknown counts refuse just as a full host does, and a limit outside 1 to 20 is not accepted.
    // An entry that fails is passed over rather than ending the search, so running out of entries
    // is what gives the final false.
    if (host.status != StatusResponse::Online || host.permission != PermissionResponse::Control ||
        host.can_join != true || !host.active_count || !host.max_clients || *host.max_clients < 1 ||
        *host.max_clients > 20)
      continue;
    // The listed count may lag behind viewers just started here, so the larger number counts. With
    // a limit of 2, a listed count of 1 and one own viewer, 1 < 2 allows another; with two own
    // viewers, 2 < 2 refuses.
    return std::max<std::uint64_t>(*host.active_count, own32) < *host.max_clients;
  }
  return false;
}

// The checks run in order and the first refusal writes the status and returns, so nothing is
// spawned or recorded before all of them pass. Both the directory and the team state are read
// here, and a successful start adds one entry to directory.viewers.
void launch(const JobEnv& env, directory::State& directory, team::State& team, DirectoryJobs& jobs,
            std::string& status, std::string label, std::optional<Dial> dial) {
  if (!dial) {
    status = i18n::compose("No address known for {name}", {{"name", label}});
    return;
  }
  std::optional<std::pair<std::string, std::string>> team_target;
  if (const auto* t = std::get_if<Dial::Team>(&dial->via)) team_target = std::pair{t->workspace_id, t->host_id};

  // Reaping has to come before the count below; otherwise a viewer the user has just closed would
  // still count as an open session and could block reopening the same host.
  directory::apply_reaped(team, reap_viewer_children(directory.viewers), jobs, status, env.clock->steady_now());

  if (team_target) {
    const auto own = static_cast<std::uint64_t>(
        std::ranges::count_if(directory.viewers, [&](const ViewerChild& v) { return v.team_target == team_target; }));
    if (own >= 1 && !may_launch_additional_team_viewer(*team_target, own, team.selected_workspace,
                                                       {team.hosts_loaded, team.hosts_stale, team::refreshing(team),
                                                        team.sign_in_required},
                                                       team.hosts)) {
      status = i18n::compose("A session for {name} is already opening", {{"name", label}});
      return;
    }
  }

  const auto config = directory_config();
  // Team dials skip this check because it concerns the personal account. A named dial needs the
  // directory and is refused at once; an address dial is refused only if the entry saved under
  // this label has a host.
  if (!team_target && hosted_signed_out_for(config)) {
    bool refused = std::holds_alternative<Dial::Named>(dial->via);
    if (!refused) {
      const auto saved = qv_stream::connections::find(label);
      refused = saved && saved->host;
    }
    if (refused) {
      status = "Sign in to connect to your account's devices";
      return;
    }
  }

  // Only the exact lower-case word blocks; an unreadable file blocks nothing.
  const Conf host_conf = Conf::load(qv_stream::settings::host_path());
  // The setting alone does not block: a live host process must also be found on this machine.
  if (host_conf.get("block-daisy-chain") == "never" && qv_stream::hostlock::live_pid()) {
    status = "Daisy-chaining is blocked while this machine is hosting";
    return;
  }

  if (env.launcher.empty()) return;
  const std::filesystem::path program = env.launcher.parent_path() / kViewerProgram;

  ViewerLaunchPlan plan;
  if (const auto* a = std::get_if<Dial::Address>(&dial->via)) {
    plan = ViewerLaunchPlan::address(a->address, a->fingerprint);
  } else if (const auto* t = std::get_if<Dial::Team>(&dial->via)) {
    plan = ViewerLaunchPlan::team(t->workspace_id, t->host_id);
  } else {
    // Only a named dial needs the directory, so a Team or address dial gets this far without one.
    // The checks and the command line use the same config read above, so a setting changed
    // meanwhile cannot slip in between.
    if (!config) {
      status = "No directory configured — cannot dial by name";
      return;
    }
    // A viewer given a directory that can never be reached or trusted only fails: say
    // what the setting lacks, as the Computers page does.
    if (const auto why = directory_sync::address_refusal(config->address)) {
      status = i18n::compose(directory_sync::kAddressRefused, {{"reason", std::string(*why)}});
      directory::show_failure(directory, status);
      return;
    }
    if (directory_sync::lacks_fingerprint(*config)) {
      status = directory_sync::kFingerprintMissing;
      directory::show_failure(directory, status);
      return;
    }
    plan = ViewerLaunchPlan::named(std::get<Dial::Named>(dial->via).host, config->address, config->fingerprint);
  }
  // The plan builders leave the target name unset, so it must be filled in before the spawn, which
  // passes it on through the environment.
  plan.target_name = label;

  auto child = spawn_viewer(program, plan);
  if (!child) {
    status = i18n::compose("Could not start {program}: {error}",
                           {{"program", program.string()}, {"error", system_text(child.error())}});
    directory::show_failure(directory, status);
    return;
  }
  // The child handle moves into the list, which then owns it until a reap finds the process ended.
  // For personal dials team_target is empty, so they do not count towards a Team host's sessions.
  directory.viewers.push_back(ViewerChild{plan.team_target, std::move(*child)});
  // A failed touch only loses the last-used time.
  if (plan.touch_saved_connection) (void)qv_stream::connections::touch(label, *env.clock);
  status = i18n::compose("Opening {name}…", {{"name", label}});
}

void probe(const JobEnv& env, std::uint64_t generation, std::string& status, const std::string& text,
           ProbeDelivery deliver) {
  auto address = qv_net::SocketAddress::parse(text);
  if (!address) {
    status = i18n::compose("'{address}' is not ip:port", {{"address", text}});
    return;
  }
  status = i18n::compose("Connecting to {address}…", {{"address", text}});
  const auto saved = qv_stream::connections::find(text);
  // A saved entry without a fingerprint counts as first seen too, since there is nothing to
  // compare the certificate with. The lookup uses the text as typed and happens before the job
  // starts.
  const bool first_seen = !saved || !saved->fingerprint;
  auto made = env.runner->start(kProbeJob, [address = *address, first_seen, generation,
                                           deliver](std::stop_token stop) {
    const auto bind = qv_net::SocketAddress::parse("0.0.0.0:0");
    auto fingerprint = qv_net::probe_fingerprint(*bind, address, stop);
    // A stopped probe delivers nothing at all, neither an entry nor a notice.
    if (stop.stop_requested()) return;
    if (!fingerprint) {
      deliver(generation, unreachable(address.to_string(), outermost(fingerprint.error())));
      return;
    }
    deliver(generation, Unapproved{address.to_string(), qv_net::fingerprint_hex(*fingerprint), first_seen});
  });
  // The job captured a copy of deliver, so it is still usable here. This call runs on the caller's
  // thread, not on a job's.
  if (!made) deliver(generation, unreachable(text, made.error().to_string()));
}

bool approve(std::string& status, const Unapproved& entry) {
  qv_stream::connections::Connection saved;
  if (auto found = qv_stream::connections::find(entry.address)) saved = std::move(*found);
  saved.name = entry.address;
  // An approved address is dialled directly. A host left over from the old entry would make launch
  // demand a sign-in when the hosted directory is signed out.
  saved.host.reset();
  saved.address = entry.address;
  saved.fingerprint = entry.fingerprint;
  if (auto written = qv_stream::connections::upsert(saved); !written) {
    status = refused_save(std::move(written.error()));
    return false;
  }
  status = i18n::compose("Added {address}", {{"address", entry.address}});
  return true;
}

directory_sync::ListResult list_hosts(const DirectoryConfig& config, std::stop_token stop) {
  // Another job of this launcher (the profile refresh starts beside this one) may hold the
  // credential store for a moment; that is no reason to clear the list and report a failure.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // The first attempt is made outside the loop, so there is at least one try. The 500 ms limit is
  // tested only between attempts and does not cut short a running one; errors other than a busy
  // store end the loop at once.
  auto hosts = qv_stream::signal_client::list(config.address, config.fingerprint, {.stop = stop});
  while (!hosts && directory_sync::credential_busy(hosts.error()) && !stop.stop_requested() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hosts = qv_stream::signal_client::list(config.address, config.fingerprint, {.stop = stop});
  }
  if (hosts) return std::move(*hosts);
  return directory_sync::ListFailure{.text = hosts.error().to_string(),
                                     .retryable = qv_signal::inventory::snapshot_retryable(hosts.error()),
                                     .certificate_refused = directory_sync::certificate_refused(hosts.error())};
}

// The waiting flag is cleared first and set again only if the credential store is still busy, so
// each request starts afresh. The setting and credential checks precede the test for a running
// job, so an unusable setting empties the list even while one runs.
void refresh(const JobEnv& env, directory::State& directory, std::string& status) {
  directory.list_refresh_waiting = false;
  const auto setting = directory_sync::read_directory_setting();
  const auto& config = setting.config;
  if (setting.unreadable) {
    // Nothing to list; the Computers page names the file. An earlier outcome gives way
    // to that, a failure kept until the user acts does not.
    directory.hosts.clear();
    directory.hosts_refreshed_at.reset();
    if (!directory.failure_shown) status.clear();
    return;
  }
  if (!config) {
    status = "No directory configured — saved addresses only";
    return;
  }
  if (directory_sync::address_refusal(config->address) || directory_sync::lacks_fingerprint(*config)) {
    // Nothing to list; the Computers page says what is wrong with the setting.
    directory.hosts.clear();
    directory.hosts_refreshed_at.reset();
    return;
  }
  if (qv_signal::transport::is_hosted(config->address)) {
    auto credential = qv_stream::account::strict_token_for(qv_stream::account::CredentialKind::Viewer);
    if (!credential && qv_stream::account::credential_store_busy(credential.error())) {
      directory.list_refresh_waiting = true;  // asked again on the pump's next pass
      return;
    }
    // A credential that is absent or unreadable for a reason other than a busy store means signed
    // out, unless a legacy token exists; then the listing goes ahead.
    if ((!credential || !*credential) && !qv_stream::account::legacy_token_exists()) {
      directory.hosts.clear();
      directory.hosts_refreshed_at.reset();
      status = "Signed out — sign in to browse hosted devices";
      return;
    }
  }
  auto& slot = directory.sync.slots[0].refresh;
  if (slot.refreshing) {
    refresh_schedule::wanted(slot);
    return;
  }
  // The time is taken when the request starts, not when the hosts arrive.
  directory.hosts_refreshed_at = env.clock->steady_now();
  refresh_schedule::started(slot);
  const auto send = directory.sync.personal_snapshot_sender();
  auto made = env.runner->start(kListJob, [config = *config, generation = directory.hosts_generation, send,
                                           clock = env.clock](std::stop_token stop) {
    auto listed = list_hosts(config, stop);
    // list_hosts leaves the failure's time unset, so it is stamped here. Unlike the probe, this
    // job sends its outcome even after a stop was requested.
    if (auto* failure = std::get_if<directory_sync::ListFailure>(&listed)) failure->at = clock->steady_now();
    send(generation, std::move(listed));
  });
  // The slot is already marked as started, so a failed start must still send an outcome. It is
  // marked retryable and carries the same generation a job would have used.
  if (!made)
    send(directory.hosts_generation,
         directory_sync::ListFailure{made.error().to_string(), true, env.clock->steady_now()});
}

}  // namespace qv_launcher::jobs::viewer_launch

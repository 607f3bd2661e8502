// The directories as the shell holds them: live synchronisation of the personal and
// Team directories, the personal host list, the certificate waiting for approval, the
// launched viewers and the Computers page's own fields; and the pump step over the
// viewers that ended.
// UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/library_types.hpp"
#include "domain/account.hpp"
#include "domain/directory_sync.hpp"
#include "domain/pass.hpp"
#include "domain/settings.hpp"
#include "domain/team.hpp"

namespace qv_launcher::directory {

// Why a file of the profile cannot be used: an English sentence with a {path}
// placeholder, and the path (or, for a failure that names none, the error's text; it may
// be composed, file_failure::named).
struct FileRefusal {
  std::string_view reason;
  std::string path;
  bool operator==(const FileRefusal&) const = default;
};
// The refusal in the interface language. UI thread (it translates).
std::string refusal_text(const FileRefusal& refusal);

// A saved connection being edited: its name and the address typed so far.
struct ConnectionEditor {
  std::string name;
  std::string address;
  std::optional<FileRefusal> notice;  // why the last save was refused
  bool focus_field = true;            // the address field takes the keyboard as it opens
};

struct State {
  // Keeps the proxy the sync workers post Wake through.
  explicit State(std::shared_ptr<Waker> proxy) : sync(std::move(proxy)) {}

  directory_sync::State sync;
  std::vector<HostInfo> hosts;
  std::uint64_t hosts_generation = 0;
  std::optional<Instant> hosts_refreshed_at;
  // A list refresh the credential store held back (another holder had it): asked again.
  bool list_refresh_waiting = false;
  std::optional<Unapproved> unapproved;
  std::optional<std::pair<std::string, std::string>> pending_probe;
  std::vector<ViewerChild> viewers;
  std::string computers_filter;
  std::optional<ConnectionEditor> connection_editor;
  // A probe or connection failure, or a viewer that could not start, is on the notice
  // line: a host list that arrives later leaves it there until the user acts (App::apply
  // clears this).
  bool failure_shown = false;
  // That failure as written: the line (the status or the card's) is drawn as an error
  // while it still says this.
  std::string failure;
  bool probing = false;  // a probe job runs; its outcome ends it
  // The direct connect card's own answers (the probe under way, its failure, the
  // certificate's outcome): a company workspace shows these in place of the status line,
  // which speaks of the personal directory.
  std::string probe_notice;
};

// Puts `line`, a failure already written on the notice line, under the rule above.
void show_failure(State& s, const std::string& line);

// The account context as a live-sync key holds it.
std::optional<std::pair<std::string, std::uint64_t>> sync_account(const account::State& account);

// Keeps the two live-sync workers in step with the settings, the credentials, the
// account and the selected workspace; `reads` is what the stores held this pass. A
// changed personal worker makes the personal list stale; a company worker that stands for
// another company sign-in drops the company's lists and asks for them (through `jobs`).
void reconcile(State& s, team::State& team, const account::State& account, directory_sync::Reads reads,
               const directory_sync::Spawn& spawn, Instant now, DirectoryJobs& jobs);

// What the pump and a launch do with viewers that ended; true when something changed.
bool apply_reaped(team::State& team, const ReapedViewers& reaped, DirectoryJobs& jobs, std::string& status,
                  Instant now);

// Step 8: viewers that ended mark their workspace's hosts stale (refreshed unless a
// refresh runs or the company sign-in expired); a failed one is told on the status line.
void pump_viewers(State& s, team::State& team, Pass& pass);

// Step 20, the host-list and probe forms of the launcher update, each dropped unless of
// the current generation. A probe failure is shown; a probe success waits for the user's
// approval, or is approved at once when the client settings hold "no-trust-prompt" (then
// true when the address was saved).
void apply(State& s, std::uint64_t generation, LauncherUpdate::HostList list, Pass& pass);
void apply(State& s, std::uint64_t generation, LauncherUpdate::ProbeFailed failure, Pass& pass);
bool apply(State& s, settings::State& settings, std::uint64_t generation, LauncherUpdate::Probed probed, Pass& pass);

// Step 22: the personal directory list the list job left in the snapshot mailbox.
void take_snapshot(State& s, Pass& pass);

// Step 23: what the live-sync workers reported of their streams.
void apply_stream_status(State& s, team::State& team, Pass& pass);

}  // namespace qv_launcher::directory

// The Computers page's rows as the shell holds them: both spaces, rebuilt once per pump
// pass (the saved connections file is read there, never while a frame is drawn), with
// the texts the page is handed. The page's own view state is the screen's.
// UI thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/account.hpp"
#include "domain/directory.hpp"
#include "domain/pass.hpp"
#include "domain/team.hpp"
#include "qv/clock.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/launcher.hpp"

namespace qv_launcher::computers {

using qv_stream::launcher::Row;

// Why the saved connections file lists nothing.
using SavedRefusal = directory::FileRefusal;
SavedRefusal saved_refusal(const qv::Error& error);

// Carried by a refused save of the saved connections file: the file it was for (the
// failure itself may name only a temporary file beside it).
struct ConnectionsFile {
  std::string path;
};
// `error` of a save of the saved connections file, carrying that file's path.
qv::Error naming_connections_file(qv::Error error);
// Why a save of the saved connections file was refused, as its editor says it.
SavedRefusal save_refusal(const qv::Error& error);

// What the page shows of both spaces.
struct Rows {
  std::vector<Row> personal;  // empty while a workspace is selected
  // A workspace selected: its id, and its name when it is among the listed workspaces.
  std::optional<std::string> workspace;
  std::optional<std::string> workspace_name;
  std::vector<Workspace> workspaces;  // the selector's choices
  std::vector<Row> company;           // the listed workspace's hosts once loaded
  bool company_loaded = false;        // they have come (an empty list is an answer too)
  std::optional<SavedRefusal> saved_refused;  // the saved connections file cannot be used
  // Why the configured directory address can never answer (an English sentence).
  std::optional<std::string_view> address_refused;
  bool fingerprint_missing = false;  // a self-hosted directory without a valid pinned fingerprint
  std::optional<std::string> settings_unreadable;  // the client settings file that cannot be read
  bool operator==(const Rows&) const = default;
};

struct State {
  Rows rows;
};

// The company rows; while `stale` every row is offline, "Status unavailable" and cannot
// be dialled, its names and addresses kept.
std::vector<Row> team_rows_for_refresh(std::span<const qv_stream::team_directory::Host> hosts,
                                       std::string_view workspace_id, bool stale,
                                       const qv::Clock& clock = qv::system_clock());

// What the rows are made from.
struct Sources {
  std::span<const qv_stream::connections::Connection> saved;  // the file, in its order
  bool hosted = false;                                         // the configured directory is a hosted one
  bool viewer_credential = false;
  const directory::State* directory = nullptr;
  const team::State* team = nullptr;
  const account::State* account = nullptr;
  std::optional<std::string_view> address_refused;  // directory_sync::address_refusal of the address
  bool fingerprint_missing = false;                  // directory_sync::lacks_fingerprint of the setting
  std::optional<std::string> settings_unreadable;    // directory_sync::SettingRead::unreadable
};
Rows build_rows(const Sources& src, const qv::Clock& clock);

// A pump step: reads the saved connections and rebuilds the rows; a change is drawn.
void refresh_rows(State& s, Sources src, const qv::Clock& clock, Pass& pass);

// The notice line of the page: why the saved sign-in cannot be used (`credential_refused`,
// final text) in either space; then in the personal space the status line, why the
// client settings file cannot be read, why the configured directory address is not valid
// or lacks its fingerprint and why the saved connections file cannot be used (then
// translated); in a workspace "Loading company computers…" while its first list loads,
// else the company notice.
std::string notice(const Rows& rows, const team::State& team, const std::string& status,
                   const std::optional<std::string>& credential_refused = std::nullopt);

}  // namespace qv_launcher::computers

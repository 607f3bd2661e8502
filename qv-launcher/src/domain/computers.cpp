/*
 * Builds the rows of computers for the personal space or the selected workspace, and words the
 * refusals and notices that go with them. refresh_rows reads the saved connections, has build_rows
 * combine them with directory, profile and team data, and replaces the stored rows only when they
 * differ. notice then turns the refusals kept in those rows into text. For saving,
 * naming_connections_file attaches the file's path to an error, where save_refusal looks for it.
 */
#include "domain/computers.hpp"

#include <cerrno>

#include <algorithm>
#include <utility>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "qv/private_file.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_launcher::computers {

namespace {

namespace pf = qv::private_file;
using qv_stream::connections::Connection;

using directory_sync::kAddressRefused;
using directory_sync::kFingerprintMissing;
using directory_sync::kSettingsUnreadable;

}  // namespace

SavedRefusal saved_refusal(const qv::Error& error) {
  if (const auto* v = error.find<pf::RuleViolation>()) {
    // A rule violation's cause reads "<path>: <what>".
    const std::string& cause = error.cause();
    // The last ": " is the cut, so a path that holds one itself stays whole: "/a: b/connections:
    // too large" gives "/a: b/connections". With no separator the whole cause is kept.
    std::string path = cause.substr(0, cause.rfind(": "));
    if (v->what == pf::Violation::TooLarge) return {"The saved connections file is too large: {path}", std::move(path)};
    return {"The saved connections file is a link or not a regular file: {path}", std::move(path)};
  }
  const auto* file = error.find<qv_stream::connections::UnreadableFile>();
  return {"The saved connections file could not be read: {path}",
          file ? file_failure::named_if_file(error, file->path).value_or(file->path) : error.to_string()};
}

// When the configuration path cannot be worked out the error goes back unchanged, and save_refusal
// shows the error's own text in place of a path.
qv::Error naming_connections_file(qv::Error error) {
  if (const auto file = qv_stream::configdir::file("connections"))
    error = std::move(error).with(ConnectionsFile{file->string()});
  return error;
}

SavedRefusal save_refusal(const qv::Error& error) {
  // The list is read before it is written: a file the read refuses is named as the page
  // names it.
  if (error.find<pf::RuleViolation>() || error.find<qv_stream::connections::UnreadableFile>())
    return saved_refusal(error);
  const ConnectionsFile* file = error.find<ConnectionsFile>();
  std::string path = file ? file->path : error.to_string();
  const qv::IoError* io = error.find<qv::IoError>();
  const int os_errno = io ? io->os_errno : 0;
  // A full disk or an exhausted quota is told by errno, ahead of the broader kinds below. An error
  // without an IoError leaves 0 here, which matches neither.
  if (os_errno == ENOSPC || os_errno == EDQUOT)
    return {"There is no space left on the disk for the saved connections file: {path}", std::move(path)};
  switch (error.kind()) {
    case qv::IoKind::PermissionDenied:
      return {"The saved connections file cannot be written (no permission, or a read-only disk): {path}",
              std::move(path)};
    case qv::IoKind::InvalidInput:  // a link where the file belongs is never written through
      return {"The saved connections file is a link or not a regular file: {path}", std::move(path)};
    default:
      return {"The saved connections file could not be saved: {path}",
              file ? file_failure::named(error, file->path) : error.to_string()};
  }
}

std::vector<Row> team_rows_for_refresh(std::span<const qv_stream::team_directory::Host> hosts,
                                       std::string_view workspace_id, bool stale, const qv::Clock& clock) {
  std::vector<Row> rows = qv_stream::launcher::team_rows(workspace_id, hosts, clock);
  if (!stale) return rows;
  // Rows of a stale list stay visible but are shown offline, with their status unavailable and
  // nothing to dial.
  for (Row& row : rows) {
    row.online = false;
    row.status = qv_stream::launcher::RowStatus{qv_stream::launcher::RowStatus::Kind::StatusUnavailable};
    row.dial.reset();  // an old list says nothing of whether the host can be reached now
  }
  return rows;
}

Rows build_rows(const Sources& src, const qv::Clock& clock) {
  const team::State& team = *src.team;
  const bool company_access = team::company_access(team);
  Rows out;
  out.address_refused = src.address_refused;
  out.fingerprint_missing = src.fingerprint_missing;
  out.settings_unreadable = src.settings_unreadable;
  // Without company access or a loaded list the workspaces stay empty, so a selected workspace is
  // not found below and the rows come back with its id but no name.
  if (company_access && team.data == team::Data::Loaded) out.workspaces = team.workspaces;
  // A selected workspace ends the build inside this block, so personal rows are never mixed with
  // company ones. company_loaded tells hosts not loaded yet from a loaded list that is empty.
  if (team.selected_workspace) {
    out.workspace = team.selected_workspace;
    const auto listed = std::ranges::find(out.workspaces, *team.selected_workspace, &Workspace::id);
    if (listed == out.workspaces.end()) return out;
    out.workspace_name = listed->name;
    out.company_loaded = team.hosts_loaded;
    if (team.hosts_loaded)
      out.company = team_rows_for_refresh(team.hosts, listed->id, team.hosts_stale, clock);
    return out;
  }
  // Signed out of a hosted directory, its names lead nowhere: only addresses stay.
  const bool names_hidden = src.hosted && !src.viewer_credential && !company_access;
  // A copy, because the filter below must not change the caller's list.
  std::vector<Connection> saved(src.saved.begin(), src.saved.end());
  if (names_hidden) std::erase_if(saved, [](const Connection& c) { return c.host.has_value(); });
  const auto& profile = src.account->profile;
  // The hosts registered in the profile win over the directory, even when the directory is hosted;
  // the other two branches serve an account without them.
  if (profile && profile->registered_hosts)
    out.personal = qv_stream::launcher::registered_rows(saved, *profile->registered_hosts, clock);
  else if (src.hosted)
    out.personal = qv_stream::launcher::hosted_rows(saved, src.directory->hosts, clock);
  else
    out.personal = qv_stream::launcher::rows(saved, src.directory->hosts, clock);
  // This tests the viewer credential alone: company access spares the saved names above, but rows
  // marked hosted are still removed here.
  if (src.hosted && !src.viewer_credential) std::erase_if(out.personal, [](const Row& r) { return r.hosted; });
  return out;
}

void refresh_rows(State& s, Sources src, const qv::Clock& clock, Pass& pass) {
  auto read = pass.services.connections.saved_connections();
  // A failed read still builds rows, from an empty saved list, so directory computers can stay on
  // show beside the refusal.
  const std::vector<Connection> saved = read ? std::move(*read) : std::vector<Connection>{};
  src.saved = saved;
  Rows rows = build_rows(src, clock);
  // Set before the comparison, so a new or changed refusal causes a redraw even if the computers
  // are the same.
  if (!read) rows.saved_refused = saved_refusal(read.error());
  if (rows == s.rows) return;
  s.rows = std::move(rows);
  pass.redraw = true;
}

std::string notice(const Rows& rows, const team::State& team, const std::string& status,
                   const std::optional<std::string>& credential_refused) {
  // The personal space puts its lines in a fixed order: the refused credential, the status, then
  // the reasons gathered here.
  if (!rows.workspace) {
    std::vector<std::string> why;
    if (rows.settings_unreadable)
      why.push_back(i18n::format_text(kSettingsUnreadable, {{"path", *rows.settings_unreadable}}));
    if (rows.address_refused)
      why.push_back(i18n::format_text(kAddressRefused, {{"reason", i18n::translate(*rows.address_refused)}}));
    if (rows.fingerprint_missing) why.push_back(i18n::translate(kFingerprintMissing));
    if (rows.saved_refused)
      why.push_back(directory::refusal_text(*rows.saved_refused));
    // A status standing alone is returned untranslated; it is translated only when joined with
    // other lines.
    if (why.empty() && !credential_refused) return status;
    std::string lines = credential_refused.value_or("");
    // Skips empty lines and puts the break before a line, not after it, so the text neither starts
    // nor ends with a blank one.
    const auto add = [&](const std::string& line) {
      if (line.empty()) return;
      if (!lines.empty()) lines += "\n";
      lines += line;
    };
    if (!status.empty()) add(i18n::translate(status));
    for (const std::string& line : why) add(line);
    return lines;
  }
  // The loading text shows only until the first hosts are in; a refresh over a loaded list keeps
  // the team's own notice.
  const std::string company = rows.workspace_name && team::refreshing(team) && !team.hosts_loaded
                                  ? std::string("회사 컴퓨터 목록을 불러오는 중…")
                                  : team::notice(team).value_or("");
  // The company's computers need no personal sign-in, but a refused one is said in either
  // space, or the company's identity would quietly stand in for it.
  if (!credential_refused) return company;
  if (company.empty()) return *credential_refused;
  return *credential_refused + "\n" + i18n::translate(company);
}

}  // namespace qv_launcher::computers

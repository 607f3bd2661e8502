/*
 * Serves a small read-only directory over two GET routes: a viewer's workspaces, and the hosts of
 * one workspace. Any other method or path yields no reply, which leaves the request to the caller.
 * A bearer credential is hashed to find an email, the email leads to an identity with its teams
 * and workspaces, and hosts are filed separately by workspace id. The add methods and the handler
 * take the same mutex.
 */
#include "testsupport/team_directory_service.hpp"

#include "testsupport/stand_in_routes.hpp"

namespace testsupport {

namespace {

using nlohmann::json;

constexpr std::string_view kWorkspaces = "/v2/viewer/workspaces";

StandInReply error_reply(int status, std::string_view code) {
  return StandInReply::json(status, json{{"code", code}}.dump());
}

bool belongs_to(const json& workspaces, const std::string& workspace_id) {
  // value() throws on anything but an object, hence the test before it. A missing id reads as
  // null, which equals no string.
  for (const json& w : workspaces)
    if (w.is_object() && w.value("id", json()) == workspace_id) return true;
  return false;
}

}  // namespace

void TeamDirectoryService::add_viewer(std::string credential_sha256, std::string email) {
  std::lock_guard lock(mu_);
  // Creates the identity if it is new and keeps its teams and workspaces if not. It must come
  // before the next line, which moves the email away.
  identities_[email];
  viewers_[std::move(credential_sha256)] = std::move(email);
}

void TeamDirectoryService::add_team(const std::string& email, json team) {
  std::lock_guard lock(mu_);
  identities_[email].teams.push_back(std::move(team));
}

void TeamDirectoryService::add_workspace(const std::string& email, json workspace) {
  std::lock_guard lock(mu_);
  identities_[email].workspaces.push_back(std::move(workspace));
}

// Accepts a workspace id that no identity lists; the handler checks membership before it shows the
// hosts.
void TeamDirectoryService::add_host(const std::string& workspace_id, json host) {
  std::lock_guard lock(mu_);
  auto& list = hosts_[workspace_id];
  if (!list.is_array()) list = json::array();
  list.push_back(std::move(host));
}

std::optional<StandInReply> TeamDirectoryService::handle(const StandInRequest& r) {
  const std::string path = path_of(r);
  if (r.method != "GET" || !path.starts_with(kWorkspaces)) return std::nullopt;
  const std::string rest = path.substr(kWorkspaces.size());
  std::string workspace_id;
  if (!rest.empty()) {
    // "/{id}/hosts" and nothing else
    constexpr std::string_view kHosts = "/hosts";
    // For "/w1/hosts" the length is 9 and the id is the 2 characters after the slash. "//hosts"
    // has length 7 and is refused for its empty id; a longer word such as "workspacesX" fails the
    // slash test.
    if (rest.size() <= 1 + kHosts.size() || rest[0] != '/' || !rest.ends_with(kHosts)) return std::nullopt;
    workspace_id = rest.substr(1, rest.size() - 1 - kHosts.size());
    if (workspace_id.find('/') != std::string::npos) return std::nullopt;
  }

  std::lock_guard lock(mu_);
  auto viewer = viewers_.find(sha256_hex(bearer_of(r)));
  if (viewer == viewers_.end()) return error_reply(401, "unauthorized");
  const std::string& email = viewer->second;
  const Identity& identity = identities_[email];
  if (workspace_id.empty()) {
    json reply{{"version", 1}};
    // The query must close the target exactly; with another parameter after it, email and teams
    // stay out of the reply.
    if (r.target.ends_with("?include_identity=2")) {
      reply["email"] = email;
      reply["teams"] = identity.teams;
    }
    reply["workspaces"] = identity.workspaces;
    return StandInReply::json(200, reply.dump());
  }
  // A workspace of someone else and one that does not exist get the same answer.
  if (!belongs_to(identity.workspaces, workspace_id)) return error_reply(404, "not_found");
  auto hosts = hosts_.find(workspace_id);
  return StandInReply::json(
      200, json{{"version", 1}, {"workspace_id", workspace_id}, {"hosts", hosts == hosts_.end() ? json::array() : hosts->second}}
               .dump());
}

}  // namespace testsupport

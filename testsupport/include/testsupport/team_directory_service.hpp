// The Team directory's viewer lists as a stand-in, for the services that serve a company
// origin (the account stand-in serves the hosted one):
//   [x] "/v2/viewer/workspaces" (with "include_identity=2": the identity's e-mail and teams)
//       and "/v2/viewer/workspaces/{id}/hosts", authorised by the SHA-256 of the Bearer
//       credential, as the directory knows a Team viewer only by that digest
//   [x] 401 "unauthorized" for an unknown credential, 404 "not_found" for a workspace the
//       identity does not belong to
//   [ ] the live notification stream, and any validation of what a test adds: workspaces and
//       hosts are sent exactly as given, so tests can also serve unfit ones
// Thread-safe: the server calls handle() from its threads, tests call the rest from theirs.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/http_stand_in.hpp"

namespace testsupport {

class TeamDirectoryService {
 public:
  // A Team viewer credential known by its digest (64 lowercase hexadecimal characters),
  // belonging to the identity `email`.
  void add_viewer(std::string credential_sha256, std::string email);
  // The identity's team memberships ({"id","name","role"}) and workspaces, in reply order.
  void add_team(const std::string& email, nlohmann::json team);
  void add_workspace(const std::string& email, nlohmann::json workspace);
  // A computer of the workspace whose "id" is `workspace_id`, in reply order.
  void add_host(const std::string& workspace_id, nlohmann::json host);

  // The reply for a request to one of its routes; none for any other request.
  std::optional<StandInReply> handle(const StandInRequest& request);

 private:
  struct Identity {
    nlohmann::json teams = nlohmann::json::array();
    nlohmann::json workspaces = nlohmann::json::array();
  };

  mutable std::mutex mu_;
  // Guarded by mu_
  std::map<std::string, std::string> viewers_;  // digest -> e-mail
  std::map<std::string, Identity> identities_;  // by e-mail
  std::map<std::string, nlohmann::json> hosts_;  // by workspace id
};

}  // namespace testsupport

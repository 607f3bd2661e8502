// The account stand-in's management-page hand-off, "/v1/launcher/browser/start": a
// Viewer credential buys a one-time ticket address on the hosted account origin.
//   [x] Bearer Viewer credential (401 otherwise), strict version 1 body (400 otherwise)
//   [x] company pages (members, computers, company) need a workspace id and a Team viewer
//       token known for that workspace (403 otherwise)
//   [ ] redeeming the ticket in a browser: tests look it up with browser_ticket()
#include <algorithm>
#include <array>
#include <cstdint>

#include "qv/random.hpp"
#include "qv_net/origins.hpp"
#include "testsupport/account_service.hpp"

namespace testsupport {

StandInReply AccountService::browser_start(const StandInRequest& r) {
  const Token* viewer = bearer(r);
  if (!viewer || viewer->kind != "viewer") return StandInReply::json(401, R"({"error":"unauthorized"})");
  auto v = json_body(r);
  static constexpr std::array<std::string_view, 6> kKnown = {"account",   "security", "members",
                                                             "computers", "company",  "team-start"};
  const std::string destination = v ? json_text(*v, "destination") : std::string();
  const bool version_1 = v && v->contains("version") && (*v)["version"].is_number_unsigned() && (*v)["version"] == 1;
  if (!version_1 || std::ranges::find(kKnown, destination) == kKnown.end())
    return StandInReply::json(400, R"({"error":"invalid_request"})");

  const std::string workspace = json_text(*v, "workspace_id");
  const bool company_page = destination == "members" || destination == "computers" || destination == "company";
  if (company_page) {
    auto team = team_viewer_tokens_.find(json_text(*v, "team_token"));
    if (workspace.empty() || team == team_viewer_tokens_.end() || team->second != workspace)
      return StandInReply::json(403, R"({"error":"forbidden"})");
  }

  std::array<std::uint8_t, 32> bytes{};
  if (!qv::random_bytes(bytes)) return StandInReply::json(500, R"({"error":"internal"})");
  const std::string ticket = qv::hex(bytes);
  browser_tickets_[ticket] = BrowserTicket{viewer->email, destination, workspace};
  const std::string url = std::string(qv_net::kHostedAccountOrigin) + "/ko/launcher-browser?ticket=" + ticket;
  return StandInReply::json(201, nlohmann::json{{"version", 1}, {"authorization_url", url}, {"expires_in", 60}}.dump());
}

void AccountService::add_team_viewer_token(std::string token, std::string workspace_id) {
  std::lock_guard lock(mu_);
  team_viewer_tokens_[std::move(token)] = std::move(workspace_id);
}

std::optional<AccountService::BrowserTicket> AccountService::browser_ticket(const std::string& ticket) const {
  std::lock_guard lock(mu_);
  auto it = browser_tickets_.find(ticket);
  if (it == browser_tickets_.end()) return std::nullopt;
  return it->second;
}

}  // namespace testsupport

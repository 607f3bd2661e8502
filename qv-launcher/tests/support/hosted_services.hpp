// The hosted services a signed-in launcher talks to, on loopback: every hosted origin
// served over TLS on one port by the account service (with its Team directory), and the
// profile files of an account signed in to them.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_net/origins.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/stand_in_routes.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"

namespace qv_launcher::testing {

class HostedServices {
 public:
  HostedServices() {
    server.on_any_http([this](const testsupport::Captured& c) {
      testsupport::StandInRequest request{c.method, c.target, {}, c.body};
      for (const auto& [name, value] : c.headers) {
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        request.headers[lower] = value;
        request.header_order.push_back(std::move(lower));
      }
      testsupport::StandInReply r = account.handle(request);
      return testsupport::HttpReply{static_cast<unsigned>(r.status), std::move(r.body), std::move(r.headers), r.delay,
                                    r.close_without_reply, r.oversize, r.chunked, r.cut_short};
    });
  }

  testsupport::TestCa ca;
  testsupport::AccountService account;
  // The account service behind every HTTP request no route of its own takes.
  testsupport::StandInServer server{
      {.tls = true,
       .identity = ca.issue({.dns_names = {"quorvel.example", "account.quorvel.example", "company.quorvel.example"}})}};
};

// An events stream that is live: ready at once, then a pong for every ping (more than
// a launcher asks for in an hour, one per 25 s).
inline testsupport::WsScript live_events() {
  testsupport::WsScript script{0, {testsupport::WsStep::send(R"({"version":1,"type":"ready"})")}};
  for (int i = 0; i < 150; ++i) {
    script.steps.push_back(testsupport::WsStep::receive());
    script.steps.push_back(testsupport::WsStep::send("pong"));
  }
  return script;
}

// What the hosted services hold for the account `email`: its personal directory's list of
// two hosts and its live events stream, and one Team workspace "Design" with two online
// hosts and its live events stream.
inline void serve_account(HostedServices& services, const std::string& email) {
  using nlohmann::json;
  using testsupport::WsStep;
  auto personal_host = [](std::string name) {
    return json{{"name", std::move(name)}, {"fingerprint", "ab"}, {"media_addr", "10.0.0.1:9"}, {"width", 1},
                {"height", 1}, {"fps", 30}, {"source", "s"}};
  };
  services.server.on_websocket("/v1/inventory/events", live_events());
  services.server.on_websocket(
      "/v1/registry",
      {0, {WsStep::receive(),
           WsStep::send(json{{"type", "hosts"}, {"hosts", {personal_host("studio-pc"), personal_host("laptop-2")}}}
                            .dump())}});
  auto team_host = [](std::string id, std::string name) {
    return json{{"id", std::move(id)}, {"name", std::move(name)}, {"permission", "control"}, {"clipboard", true},
                {"status", "online"}};
  };
  auto& team = services.account.team_directory;
  team.add_team(email, {{"id", "t-1"}, {"name", "Design"}, {"role", "member"}});
  team.add_workspace(email, {{"id", "ws-1"}, {"name", "Design"}});
  team.add_host("ws-1", team_host("h-1", "render-1"));
  team.add_host("ws-1", team_host("h-2", "render-2"));
  services.server.on_websocket("/v2/viewer/events", live_events());
}

// The profile whose configuration folder is `config` (configured for the hosted
// directory) signed in to `services` as `email` with a Viewer credential and a Team
// viewer credential: the account with two registered computers, and what serve_account
// gives it.
inline void sign_in(const std::filesystem::path& config, HostedServices& services, const std::string& email) {
  using nlohmann::json;
  const std::string viewer_token = "tok-viewer-" + email;
  const std::string team_token(64, 'c');
  testsupport::write_file(config / "viewer-token", viewer_token + "\n");
  testsupport::AccountService& account = services.account;
  account.add_token(viewer_token, "viewer", email);
  for (const char* host : {"tok-host-1", "tok-host-2"}) account.add_token(host, "host", email);
  testsupport::write_file(config / "managed-viewer.json",
                          json{{"version", 2},
                               {"authority", std::string(qv_net::kHostedCompanyOrigin)},
                               {"viewer_token", team_token}}
                              .dump());
  account.team_directory.add_viewer(testsupport::sha256_hex(team_token), email);
  serve_account(services, email);
}

}  // namespace qv_launcher::testing

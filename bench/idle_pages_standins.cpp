// The profile and the loopback stand-ins of one launcher state, for idle_pages.sh:
//   first-run   a fresh profile, no consent receipt yet
//   signed-out  consented, the hosted directory configured, no credential
//   signed-in   a Viewer credential and a Team viewer credential: the account profile
//               with two registered computers, the personal directory's list and events
//               stream, and the Team workspaces, hosts and events stream, all live
//   hosting     consented, a company host registration the company directory confirms:
//               the fake host program beside a copy of the recorded launcher runs
// Every hosted origin is served over TLS on one loopback port whatever the state, so
// nothing the launcher asks for leaves loopback.
// Usage: idle_pages_standins STATE DIR, with QV_TEST_BIN_DIR naming the recorded launcher
// and the fake host. Writes the profile under DIR, prints the launcher's environment as
// NAME=VALUE lines, then "ready", and serves until SIGTERM, SIGINT or its parent's end;
// then prints "served <path> <count>" for every path asked for.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "consent_receipt.hpp"
#include "hosted_services.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "standin_process.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kEmail = "bench@example.com";

// The recorded launcher copied into `app` with the fake host beside it, as installed.
fs::path install_host(const fs::path& app, const fs::path& config, testsupport::StandInServer& server) {
  namespace th = qv_stream::team_host;
  const fs::path program = app / "qv-launcher-recorded";
  fs::create_directories(app);
  fs::copy_file(testsupport::test_bin_dir() / "qv-launcher-recorded", program, fs::copy_options::overwrite_existing);
  testsupport::install_fake_host(app / "qv-host", {.capability_answer = std::string(th::kCapabilityAnswer)},
                                 {th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE});
  server.on_http("GET", "/v2/host/registration",
                 std::vector<testsupport::HttpReply>{
                     {200, json{{"workspace_id", "ws-1"}, {"host_id", "host-1"}, {"status", "active"}}.dump()}});
  testsupport::write_file(config / "managed-host.json",
                          json{{"version", 1},
                               {"authority", std::string(qv_net::kHostedCompanyOrigin)},
                               {"workspace_id", "ws-1"},
                               {"host_id", "host-1"},
                               {"host_token", std::string(64, 'a')},
                               {"host_fingerprint", std::string(64, 'b')}}
                              .dump());
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string state = argc == 3 ? argv[1] : "";
  if (state != "first-run" && state != "signed-out" && state != "signed-in" && state != "hosting") {
    std::fprintf(stderr, "usage: %s first-run|signed-out|signed-in|hosting DIR\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[2];
  bench::StandinProcess process(dir);
  const fs::path profile = process.profile(), config = process.config();
  qv_launcher::testing::HostedServices& hosted = process.hosted;
  testsupport::StandInServer& server = hosted.server;

  fs::path program = testsupport::test_bin_dir() / "qv-launcher-recorded";
  if (state != "first-run") {
    qv_launcher::testing::give_consent(profile);
    testsupport::write_file(config / "config", "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  }
  if (state == "signed-in") qv_launcher::testing::sign_in(config, hosted, std::string(kEmail));
  if (state == "hosting") program = install_host(dir / "app", config, server);

  std::printf("PROGRAM=%s\n", program.c_str());
  process.print_environment();
  process.ready();
  process.serve_until_stopped();
  return 0;
}

// The profile and loopback stand-ins of the soak that soak.sh runs: the signed-in state of
// idle_pages_standins (a Viewer credential and a Team viewer credential, two personal and
// two company computers), except that both events streams say "changed" every second
// and each connection is dropped without a close 20 s after it opened, so the launcher
// reconnects and fetches both lists again and again for as long as it runs. A session bus
// of its own with a desktop's status item watcher keeps the launcher's status item up,
// as on a desktop where the launcher lives for days.
// Usage: soak_standins DIR. Writes the profile under DIR, prints the launcher's
// environment as NAME=VALUE lines, then "ready", and serves until SIGTERM, SIGINT or its
// parent's end; then prints "served <path> <count>" for every path asked for.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "consent_receipt.hpp"
#include "hosted_services.hpp"
#include "qv_net/origins.hpp"
#include "standin_process.hpp"
#include "testsupport/private_bus.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/status_watcher.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kChangeEvery = 1s;
constexpr int kChangesPerConnection = 20;

// Ready, then a change a second, then the connection ends without a close message.
testsupport::WsScript changing_events() {
  using testsupport::WsStep;
  testsupport::WsScript script{0, {WsStep::send(R"({"version":1,"type":"ready"})")}};
  for (int i = 0; i < kChangesPerConnection; ++i) {
    script.steps.push_back(WsStep::sleep(kChangeEvery));
    script.steps.push_back(WsStep::send(R"({"version":1,"type":"changed"})"));
  }
  script.steps.push_back(WsStep::drop());
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  bench::StandinProcess process(argv[1]);
  const fs::path profile = process.profile(), config = process.config();
  qv_launcher::testing::HostedServices& hosted = process.hosted;
  qv_launcher::testing::give_consent(profile);
  testsupport::write_file(config / "config", "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  qv_launcher::testing::sign_in(config, hosted, "soak@example.com");
  // Replaces the live streams sign_in scripted.
  hosted.server.on_websocket("/v1/inventory/events", changing_events());
  hosted.server.on_websocket("/v2/viewer/events", changing_events());

  auto bus = testsupport::PrivateBus::start();
  if (!bus) {
    std::fprintf(stderr, "session bus: %s\n", bus.error().to_string().c_str());
    return 1;
  }
  auto watcher = testsupport::StatusWatcher::start(bus->address());
  if (!watcher) {
    std::fprintf(stderr, "status item watcher: %s\n", watcher.error().to_string().c_str());
    return 1;
  }

  process.print_environment();
  std::printf("DBUS_SESSION_BUS_ADDRESS=%s\n", bus->address().c_str());
  process.ready();
  process.serve_until_stopped();
  std::printf("status items %zu\n", (*watcher)->registrations().size());
  std::fflush(stdout);
  return 0;
}

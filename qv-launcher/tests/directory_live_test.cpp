// The shell's pump over the real services against a hosted directory stand-in on
// loopback: the live-sync worker, the pump steps and the personal list job together, in a
// profile of the test's own (resolved once per process: CTest runs each case in its own
// process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app.hpp"
#include "fakes.hpp"
#include "live_services.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::WsStep;
using Steady = std::chrono::steady_clock;

std::string hosts_answer(const std::string& name) {
  return R"({"type":"hosts","hosts":[{"name":")" + name +
         R"(","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,"height":1,"fps":30,"source":"s"}]})";
}

TEST(LiveDirectory, TheListFollowsTheDirectorysChanges) {
  testsupport::TempDir profile;
  ASSERT_EQ(::setenv("QUORVEL_PROFILE_DIR", (profile / "p").c_str(), 1), 0);
  ASSERT_EQ(::setenv("HOME", (profile / "home").c_str(), 1), 0);
  testsupport::StandInServer server({});
  server.on_websocket("/v1/inventory/events", {0,
                                               {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::sleep(1500ms),
                                                WsStep::send(R"({"version":1,"type":"changed"})"), WsStep::sleep(30s)}});
  // The first list is the one asked at start; the change pushed later brings the second,
  // however long the first took.
  server.on_websocket_in_turn("/v1/registry", {{0, {WsStep::receive(), WsStep::send(hosts_answer("pc"))}},
                                               {0, {WsStep::receive(), WsStep::send(hosts_answer("laptop"))}}});
  testsupport::write_file(qv_stream::settings::client_path(), "signal = " + server.ws_url() + "\n");
  testsupport::write_file(*qv_stream::configdir::dir() / "viewer-token", "viewer-a\n");

  testing::Log log;
  JobRunner runner;
  LiveServices live(jobs::JobEnv{.runner = &runner});
  auto waker = std::make_shared<testing::FakeWaker>();
  AppInit init;
  init.services.emplace(live.services());
  init.runner = &runner;
  init.clock = &qv::system_clock();
  init.waker = waker;
  init.menu = make_channel<MenuAction>(waker);
  init.first_run.complete = true;
  App app(std::move(init));
  testing::FakeLoop loop(log);

  auto shows = [&](const std::string& name, std::chrono::milliseconds limit) {
    const auto end = Steady::now() + limit;
    for (; Steady::now() < end; std::this_thread::sleep_for(10ms)) {
      app.process_background(loop);
      if (app.directory.hosts.size() == 1 && app.directory.hosts[0].name == name) return true;
    }
    return false;
  };
  ASSERT_TRUE(shows("pc", 10s)) << app.status;
  EXPECT_TRUE(app.directory.sync.personal_list_loaded);
  EXPECT_FALSE(app.directory.sync.personal_list_stale);
  EXPECT_EQ(app.status, "");
  // The Team workspace job also asks the directory (its account Team login).
  const auto requests = server.requests();
  const auto events = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.target == "/v1/inventory/events"; });
  ASSERT_NE(events, requests.end());
  EXPECT_EQ(events->header("Authorization"), "Bearer viewer-a") << "a loopback literal may have the credential";

  EXPECT_TRUE(shows("laptop", 1500ms + 2s)) << "the change pushed 1.5 s after ready";
}

}  // namespace
}  // namespace qv_launcher

// The shell's pump over the real services against a hosted directory stand-in on
// loopback: the live-sync worker, the pump steps and the personal list job together, in a
// profile of the test's own (resolved once per process: CTest runs each case in its own
// process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "jobs/viewer_launch.hpp"
#include "live_app.hpp"
#include "qv_stream/account.hpp"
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
  std::promise<void> push_change;
  server.on_websocket("/v1/inventory/events", {0,
                                               {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::wait_for(push_change.get_future().share()),
                                                WsStep::send(R"({"version":1,"type":"changed"})"), WsStep::sleep(5s)}});
  server.on_websocket_in_turn("/v1/registry", {{0, {WsStep::receive(), WsStep::send(hosts_answer("pc"))}},
                                               {0, {WsStep::receive(), WsStep::send(hosts_answer("laptop"))}}});
  testsupport::write_file(qv_stream::settings::client_path(), "signal = " + server.ws_url() + "\n");
  testsupport::write_file(*qv_stream::configdir::dir() / "viewer-token", "viewer-a\n");

  JobRunner runner;
  testing::LiveApp app(jobs::JobEnv{.runner = &runner});

  auto shows = [&](const std::string& name, std::chrono::milliseconds limit) {
    const auto end = Steady::now() + limit;
    for (; Steady::now() < end; std::this_thread::sleep_for(10ms)) {
      app.pass();
      if (app->directory.hosts.size() == 1 && app->directory.hosts[0].name == name) return true;
    }
    return false;
  };
  ASSERT_TRUE(shows("pc", 10s)) << app->status;
  EXPECT_TRUE(app->directory.sync.personal_list_loaded);
  EXPECT_FALSE(app->directory.sync.personal_list_stale);
  EXPECT_EQ(app->status, "");
  // The Team workspace job also asks the directory (its account Team login).
  const auto requests = server.requests();
  const auto events = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.target == "/v1/inventory/events"; });
  ASSERT_NE(events, requests.end());
  EXPECT_EQ(events->header("Authorization"), "Bearer viewer-a") << "a loopback literal may have the credential";

  push_change.set_value();
  EXPECT_TRUE(shows("laptop", 2s)) << "a pushed change brings the new list";
}

// The profile refresh starts beside the list and holds the credential store for a moment.
TEST(LiveDirectory, AListWaitsOutAStoreHeldForAMoment) {
  testsupport::TempDir profile;
  ASSERT_EQ(::setenv("QUORVEL_PROFILE_DIR", (profile / "p").c_str(), 1), 0);
  ASSERT_EQ(::setenv("HOME", (profile / "home").c_str(), 1), 0);
  testsupport::StandInServer server({});
  server.on_websocket("/v1/registry", {0, {WsStep::receive(), WsStep::send(hosts_answer("pc"))}});
  testsupport::write_file(*qv_stream::configdir::dir() / "viewer-token", "viewer-a\n");

  auto held = qv_stream::account::CredentialLock::acquire(*qv_stream::configdir::dir());
  ASSERT_TRUE(held);
  std::jthread release([&] {
    std::this_thread::sleep_for(150ms);
    held = qv::fail("released");
  });
  const auto listed = jobs::viewer_launch::list_hosts({server.ws_url(), ""});
  ASSERT_TRUE(std::holds_alternative<std::vector<HostInfo>>(listed))
      << std::get<directory_sync::ListFailure>(listed).text;
  EXPECT_EQ(std::get<std::vector<HostInfo>>(listed).at(0).name, "pc");
}

}  // namespace
}  // namespace qv_launcher

// The real program under an X server, on a computer whose company host registration the
// company directory (a loopback stand-in) confirms: the company Host starts by itself as
// the fake host program beside the launcher, and stops when the launcher's window closes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qv/json.hpp"
#include "qv/process.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
namespace th = qv_stream::team_host;
using namespace std::chrono_literals;
using qv_launcher::testing::kWindowLimit;

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

using HostAutostartWindow = qv_launcher::testing::WindowTest;

TEST_F(HostAutostartWindow, AnActiveRegistrationStartsTheCompanyHostByItself) {
  testsupport::HttpStandIn directory{[](const testsupport::StandInRequest&) {
    return testsupport::StandInReply::json(
        200, qv::json::Json{{"workspace_id", "ws-1"}, {"host_id", "host-1"}, {"status", "active"}}.dump());
  }};
  testsupport::TempDir app;
  // The program with the host program beside it, as installed.
  fs::copy_file(qv_launcher::testing::kProgram, app / "qv-launcher");
  testsupport::install_fake_host(app / "qv-host", {.capability_answer = std::string(th::kCapabilityAnswer)},
                                 {th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE});
  // A used profile holding a company host registration.
  qv_launcher::testing::write_used_profile(profile.path());
  testsupport::write_file(profile / "config" / "managed-host.json",
                          qv::json::Json{{"version", 1},
                                         {"authority", directory.origin()},
                                         {"workspace_id", "ws-1"},
                                         {"host_id", "host-1"},
                                         {"host_token", std::string(64, 'a')},
                                         {"host_fingerprint", std::string(64, 'b')}}
                              .dump());

  qv_launcher::testing::WindowProgram* launcher = start({.program = app / "qv-launcher", .frames = false});
  ASSERT_TRUE(launcher);

  const fs::path args = app.path().string() + "/qv-host.args";
  ASSERT_TRUE(wait_for_file(args, kWindowLimit)) << "the company Host did not start";
  EXPECT_EQ(testsupport::lines_of(args),
            (std::vector<std::string>{"--require-managed-host", "--capture", "--launcher-lifetime-pipe"}));

  ASSERT_TRUE(launcher->find_window(kWindowLimit)) << launcher->why();
  EXPECT_TRUE(launcher->close());
  // The host this launcher owned goes with it.
  EXPECT_TRUE(wait_for_file(app.path().string() + "/qv-host.ended", kWindowLimit));
}

}  // namespace

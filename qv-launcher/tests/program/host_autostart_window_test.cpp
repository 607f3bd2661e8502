// The real program under an X server, on a computer whose company host registration the
// company directory (a loopback stand-in) confirms: the company Host starts by itself as
// the fake host program beside the launcher, and stops when the launcher's window closes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qv/json.hpp"
#include "qv/process.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "consent_receipt.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
namespace th = qv_stream::team_host;
using namespace std::chrono_literals;

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(HostAutostartWindow, AnActiveRegistrationStartsTheCompanyHostByItself) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  testsupport::HttpStandIn directory{[](const testsupport::StandInRequest&) {
    return testsupport::StandInReply::json(
        200, qv::json::Json{{"workspace_id", "ws-1"}, {"host_id", "host-1"}, {"status", "active"}}.dump());
  }};
  testsupport::TempDir app, home, profile, runtime;
  ::chmod(runtime.path().c_str(), 0700);
  // The program with the host program beside it, as installed.
  fs::copy_file(QV_LAUNCHER_EXE, app / "qv-launcher");
  testsupport::install_fake_host(app / "qv-host", {.capability_answer = std::string(th::kCapabilityAnswer)},
                                 {th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE});
  // A used profile holding a company host registration.
  const fs::path config = profile / "config";
  fs::create_directories(config);
  ::chmod(config.c_str(), 0700);
  testsupport::write_file(config / "config", "");
  testsupport::write_file(config / "first-run-review.conf", qv_launcher::testing::kConsentReceipt);
  testsupport::write_file(config / "managed-host.json",
                          qv::json::Json{{"version", 1},
                                         {"authority", directory.origin()},
                                         {"workspace_id", "ws-1"},
                                         {"host_id", "host-1"},
                                         {"host_token", std::string(64, 'a')},
                                         {"host_fingerprint", std::string(64, 'b')}}
                              .dump());

  qv::process::SpawnOptions opt;
  opt.program = (app / "qv-launcher").string();
  opt.env = {{"HOME", home.path().string()},
             {"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"LC_ALL", "en_US.UTF-8"},
             qv_launcher::testing::kNoSessionBus};
  opt.out = qv::process::Stdio::Null;
  opt.err = qv::process::Stdio::Null;
  auto launcher = qv::process::spawn(opt);
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*launcher);

  const fs::path args = app.path().string() + "/qv-host.args";
  ASSERT_TRUE(wait_for_file(args, 20s)) << "the company Host did not start";
  EXPECT_EQ(testsupport::lines_of(args),
            (std::vector<std::string>{"--require-managed-host", "--capture", "--launcher-lifetime-pipe"}));

  const std::string window = qv_launcher::testing::find_launcher_window(launcher->pid(), 10s);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(qv_launcher::testing::tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = launcher->wait_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
  // The host this launcher owned goes with it.
  EXPECT_TRUE(wait_for_file(app.path().string() + "/qv-host.ended", 10s));
}

}  // namespace

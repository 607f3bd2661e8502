// The real program's Security tab over a running host's approval channel, under an X
// server: a stand-in host holds the capture lock and keeps its "approval-actions"
// status fresh with one viewer waiting; the tab lists the request, and a real click on
// "Approve connection" files the decision the host reads, for exactly that request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "qv/clock.hpp"
#include "qv/json.hpp"
#include "consent_receipt.hpp"
#include "qv/process.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::tool;

bool click(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  return static_cast<bool>(
      tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}));
}

// The items of the frame drawn last, for a failure's message.
std::string last_texts(FrameReader& frames) {
  std::optional<Frame> last;
  frames.wait_for(
      [&](const Frame& f) {
        last = f;
        return false;
      },
      1s);
  std::string texts;
  if (last)
    for (const Item& it : *last) texts += std::string(1, it.kind) + " " + it.label + "\n";
  return texts;
}

TEST(WindowSecurity, ARequestWaitingAtTheHostIsApprovedFromTheSecurityTab) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  testsupport::TempDir home, profile, runtime;
  ::chmod(runtime.path().c_str(), 0700);
  // A used profile: no first-use setup question over the pages.
  fs::create_directories(profile / "config");
  ::chmod((profile / "config").c_str(), 0700);
  testsupport::write_file(profile / "config" / "config", "");
  ::chmod((profile / "config" / "config").c_str(), 0600);
  qv_launcher::testing::give_consent(profile.path());

  // The host: a live process named by the capture lock, and its status in the channel.
  testsupport::IdleProcess host;
  const fs::path session = home / "Library" / "Application Support" / "Quorvel";
  fs::create_directories(session);
  testsupport::write_file(session / "capture.lock", std::to_string(host.pid()) + "\n");
  const fs::path channel = profile / "runtime" / "approval-actions";
  fs::create_directories(channel);
  ::chmod((profile / "runtime").c_str(), 0700);
  ::chmod(channel.c_str(), 0700);
  const std::string id(32, 'c');
  const fs::path status = channel / ("status-" + std::to_string(host.pid()) + ".json");
  const fs::path decision = channel / ("request-" + std::to_string(host.pid()) + ".json");
  // A host rewrites its status while it runs; the launcher trusts one for 3 s.
  std::atomic<bool> hosting{true};
  // Only the time of writing moves: a request that changed could not be decided.
  const std::uint64_t expires = qv::system_clock().wall_ms() + 600'000;
  const auto write_status = [&] {
    const std::uint64_t now = qv::system_clock().wall_ms();
    const qv::json::Json j = {{"version", 1},
                              {"pid", host.pid()},
                              {"nonce", std::string(32, 'a')},
                              {"updated_ms", now},
                              {"pending",
                               {{{"id", id},
                                 {"user_id", "viewer@example.test"},
                                 {"permission", "control"},
                                 {"clipboard", false},
                                 {"expires_at_ms", expires}}}}};
    testsupport::write_file(status.string() + ".tmp", j.dump());
    ::chmod((status.string() + ".tmp").c_str(), 0600);
    fs::rename(status.string() + ".tmp", status);
  };
  write_status();
  std::thread host_status([&] {
    while (hosting) {
      std::this_thread::sleep_for(500ms);
      if (hosting) write_status();
    }
  });
  struct Stop {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Stop() {
      flag = false;
      t.join();
    }
  } stop{hosting, host_status};

  qv::process::SpawnOptions opt;
  opt.program = QV_TEST_BIN_DIR "/qv-launcher-recorded";
  opt.env = {{"HOME", home.path().string()},
             {"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"LC_ALL", "en_US.UTF-8"},
             qv_launcher::testing::kNoSessionBus};
  opt.out = qv::process::Stdio::Pipe;
  opt.err = qv::process::Stdio::Null;
  auto program = qv::process::spawn(opt);
  ASSERT_TRUE(program) << program.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*program);
  FrameReader frames(program->stdout_pipe());

  auto first = frames.wait_for([](const Frame& f) { return find(f, 'C', "Security") != nullptr; }, 30s);
  ASSERT_TRUE(first) << "no frame with the tab bar";
  const std::string window = qv_launcher::testing::find_launcher_window(program->pid(), 10s);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(click(window, *find(*first, 'C', "Security")));

  // The banner over every page reads the host's status one interval after the window's
  // first frame and then pushes the page down: the button is clicked where the frame
  // showing both has it.
  auto listed = frames.wait_for(
      [](const Frame& f) {
        const Item* approve = find(f, 'C', "Approve connection");
        return find(f, 'T', "1 connection(s) awaiting approval") &&
               find(f, 'T', "Authenticated account ID: viewer@example.test") && approve && approve->enabled;
      },
      20s);
  ASSERT_TRUE(listed) << "the Security tab never listed the waiting request; last frame:\n" << last_texts(frames);
  EXPECT_TRUE(find(*listed, 'T',
                   "Screen viewing and keyboard/mouse control · Clipboard not allowed by account policy"));
  EXPECT_FALSE(fs::exists(decision)) << "showing the request decides nothing";

  ASSERT_TRUE(click(window, *find(*listed, 'C', "Approve connection")));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(decision) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(decision)) << "no decision reached the host; last frame:\n" << last_texts(frames);
  const auto filed = qv::json::Json::parse(testsupport::read_file(decision));
  EXPECT_EQ(filed.at("pid"), host.pid());
  EXPECT_EQ(filed.at("nonce"), std::string(32, 'a'));
  EXPECT_EQ(filed.at("approve"), true);
  EXPECT_EQ(filed.at("ids"), qv::json::Json::array({id}));

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = program->wait_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

}  // namespace

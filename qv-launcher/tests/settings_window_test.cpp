// The real program under an X server: a setting typed into the Settings page and
// confirmed with Enter reaches the settings file, whose other lines stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"
#include "consent_receipt.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::tool;

bool click(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  auto r = tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  return r && r->status.success();
}

int window_height(const std::string& window) {
  auto geometry = tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window});
  if (!geometry) return 0;
  const auto at = geometry->out.find("HEIGHT=");
  return at == std::string::npos ? 0 : std::stoi(geometry->out.substr(at + 7));
}

TEST(SettingsWindow, TypedSettingReachesTheFile) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  testsupport::TempDir runtime, profile, xdg;
  ::chmod(runtime.path().c_str(), 0700);
  const fs::path config = profile / "config" / "config";
  fs::create_directories(profile / "config");
  ::chmod((profile / "config").c_str(), 0700);
  testsupport::write_file(config, "# kept\ndisplay-name = Desk\nother = 1\n");
  testsupport::write_file(profile / "config" / "first-run-review.conf", qv_launcher::testing::kConsentReceipt);

  qv::process::SpawnOptions opt;
  opt.program = QV_TEST_BIN_DIR "/qv-launcher-recorded";
  opt.env = {{"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"XDG_CONFIG_HOME", xdg.path().string()},
             {"LC_ALL", "en_US.UTF-8"}};
  opt.out = qv::process::Stdio::Pipe;
  opt.err = qv::process::Stdio::Null;
  auto launcher = qv::process::spawn(opt);
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*launcher);
  FrameReader frames(launcher->stdout_pipe());

  auto frame = frames.wait_for([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; }, 20s);
  ASSERT_TRUE(frame) << "no frame with the tab bar";
  const std::string window = qv_launcher::testing::find_launcher_window(launcher->pid(), 10s);
  ASSERT_FALSE(window.empty());

  ASSERT_TRUE(click(window, *find(*frame, 'C', "Settings")));
  frame = frames.wait_for([](const Frame& f) { return find(f, 'C', "General") != nullptr; }, 10s);
  ASSERT_TRUE(frame) << "the Settings page did not show its tabs";
  ASSERT_TRUE(click(window, *find(*frame, 'C', "General")));
  // The Host section's Computer Name field has the same hint: wait for the General page.
  frame = frames.wait_for(
      [](const Frame& f) {
        return find(f, 'C', "this machine's name") &&
               find(f, 'T', "The name viewers and hosts see for this computer in your account.");
      },
      10s);
  ASSERT_TRUE(frame) << "no Display Name field";
  // The documents card above the page leaves the field at or past the window's bottom
  // edge: wheel the settings area until the whole field shows.
  const int height = window_height(window);
  ASSERT_GT(height, 0);
  const auto field_shown = [height](const Frame& f) {
    const Item* field = find(f, 'C', "this machine's name");
    return field && field->y0 >= 0 && field->y1 <= height - 8;
  };
  const Item* area = find(*frame, 'T', "Language");  // its first card's title, inside the area
  ASSERT_TRUE(area) << "no settings area to scroll";
  const std::string area_x = std::to_string(static_cast<int>(area->x1)),
                    area_y = std::to_string(static_cast<int>((area->y0 + area->y1) / 2));
  // Each notch's frames are all read before the next: a frame still on its way would
  // put the field somewhere else than where the click goes.
  const auto settle = [&frames, &frame] {
    bool quiet = false;
    for (int round = 0; !quiet && round < 10; ++round) {
      quiet = true;
      frames.wait_for(
          [&](const Frame& f) {
            frame = f;
            quiet = false;
            return false;
          },
          1s);
    }
  };
  settle();
  for (int wheel = 0; wheel < 12 && !field_shown(*frame); ++wheel) {
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, area_x, area_y, "click", "5"}));
    settle();
  }
  ASSERT_TRUE(field_shown(*frame)) << "the Display Name field never came into the window";
  ASSERT_TRUE(click(window, *find(*frame, 'C', "this machine's name")));
  std::this_thread::sleep_for(300ms);  // the field takes the keyboard on the click's release
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "--window", window, "End"}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"type", "--delay", "30", "top"}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "Return"}));

  std::string text;
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    text = testsupport::read_file(config);
    if (text.find("Desktop") != std::string::npos) break;
  }
  EXPECT_EQ(text, "# kept\ndisplay-name = Desktop\nother = 1\n");

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = launcher->wait_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

}  // namespace

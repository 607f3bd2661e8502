// The real program on an empty profile under an X server: the welcome page comes first,
// its start button waits for both required boxes, and the clicks that tick them and
// press it save the receipt and open the Remote tab.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qv/process.hpp"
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

constexpr float kContentLeft = 236;  // the page titles start right of the navigation column
const std::string kStart = "Agree and get started";

// Moves the real pointer and presses through xdotool, at the centre of the item's box in
// window-relative pixels: a box from 100 to 141 gives x = 120, as the cast drops the half. True
// means only that the tool ran and exited with success, not that the program reacted, so callers
// wait for a later frame to see the effect.
bool click(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  auto done = tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  return done && done->status.success();
}

// A file that cannot be opened gives an empty string, so the checks on the receipt's text then
// fail instead of throwing.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FirstRunWindow, TheWelcomePageAcceptedByClicksSavesTheReceiptAndOpensRemote) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  // Declared before the launcher and its reaper, so both directories outlive them on every return
  // path. The XDG base directory specification wants the runtime directory open to its owner
  // alone, hence the mode set next.
  testsupport::TempDir runtime, profile;
  ::chmod(runtime.path().c_str(), 0700);

  qv::process::SpawnOptions opt;
  opt.program = QV_TEST_BIN_DIR "/qv-launcher-recorded";
  // The fresh profile guarantees that no earlier receipt skips the welcome page, and the fixed
  // locale matters because items are looked up by their English text.
  opt.env = {{"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"LC_ALL", "en_US.UTF-8"}};
  // The frames arrive on the child's standard output, which FrameReader takes over below.
  opt.out = qv::process::Stdio::Pipe;
  opt.err = qv::process::Stdio::Null;
  auto launcher = qv::process::spawn(opt);
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*launcher);
  FrameReader frames(launcher->stdout_pipe());

  auto welcome = frames.wait_for([](const Frame& f) { return find(f, 'C', kStart) != nullptr; }, 20s);
  ASSERT_TRUE(welcome) << "no welcome page";
  EXPECT_FALSE(find(*welcome, 'C', kStart)->enabled);
  EXPECT_FALSE(find(*welcome, 'C', "Security")) << "the tabs show before the consent";
  const std::string window = qv_launcher::testing::find_launcher_window(launcher->pid(), 10s);
  ASSERT_FALSE(window.empty());

  // Each title ticks its box; one box alone leaves the button disabled.
  const Item* eula = find(*welcome, 'T', "I agree to the End User License Agreement.");
  ASSERT_TRUE(eula);
  ASSERT_TRUE(click(window, *eula));
  // The predicate never matches, so this call only lets time pass between the two clicks, and its
  // result is dropped.
  frames.wait_for([](const Frame&) { return false; }, 500ms);
  // Still looked up in the frame taken before the first click, so the click lands only if ticking
  // a box does not move the layout.
  const Item* privacy = find(*welcome, 'T', "I have read the Privacy Policy.");
  ASSERT_TRUE(privacy);
  ASSERT_TRUE(click(window, *privacy));
  auto ready = frames.wait_for(
      [](const Frame& f) {
        const Item* start = find(f, 'C', kStart);
        return start && start->enabled;
      },
      10s);
  ASSERT_TRUE(ready) << "the button stayed disabled with both boxes ticked";
  const fs::path receipt = profile / "config" / "first-run-review.conf";
  // Ticking the boxes must write nothing; the receipt may appear only after the start button is
  // pressed.
  EXPECT_FALSE(fs::exists(receipt));

  // The pointer cannot be null here: the predicate accepted this frame only with the button
  // present and enabled.
  ASSERT_TRUE(click(window, *find(*ready, 'C', kStart)));
  auto remote = frames.wait_for(
      [](const Frame& f) { return find(f, 'C', "Security") && find(f, 'T', "Remote connection", kContentLeft); }, 10s);
  ASSERT_TRUE(remote) << "the Remote tab did not open";
  // Read once without a retry, so the receipt has to be complete by the time the Remote tab is
  // drawn.
  const std::string saved = read_all(receipt);
  EXPECT_NE(saved.find("eula-agreed = true\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("privacy-acknowledged = true\n"), std::string::npos) << saved;

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = launcher->wait_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

}  // namespace

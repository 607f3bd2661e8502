// The real window under an X server: each tab button is clicked with real X input
// (xdotool), the frame recorder of the test build reports the page title the frame
// then drew, and a screenshot shows the frame's colours where they belong.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using qv_launcher::testing::tool;
using qv_launcher::testing::trimmed;

// One line of a FRAME block. The coordinates are used as window pixels when clicking, and the
// enabled number in the line is parsed but not kept.
struct Item {
  char kind = 'T';
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string label;
};
using Frame = std::vector<Item>;

// Reads the FRAME blocks the recorded launcher prints.
class FrameReader {
 public:
  // Borrows the descriptor without closing it, so the child that owns the pipe must outlive the
  // reader.
  explicit FrameReader(qv::Fd& out) : fd_(out.get()) {}

  // The next frame that satisfies `want`, within `limit`.
  template <class Pred>
  std::optional<Frame> wait_for(Pred want, std::chrono::milliseconds limit) {
    // Fixed once, so a launcher that keeps drawing frames nobody wants can't stretch the wait.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      // One read can bring several frames, so the buffered ones are tested before polling. Frames
      // that fail `want` are gone for good; those after a match stay for the next call.
      while (auto f = next_buffered())
        if (want(*f)) return f;
      pollfd p{fd_, POLLIN, 0};
      // Clamped because the deadline may have passed since the loop test, and a negative timeout
      // would make poll wait without end.
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (::poll(&p, 1, std::max(left, 0)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      // End of output or a read error ends the wait before the limit.
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

 private:
  // Takes the oldest complete frame off the front of pending_. A frame whose END has not arrived
  // stays there until a later read completes it.
  std::optional<Frame> next_buffered() {
    const auto start = pending_.find("FRAME\n");
    const auto stop = pending_.find("END\n", start == std::string::npos ? 0 : start);
    if (start == std::string::npos || stop == std::string::npos) return std::nullopt;
    // 6 and 4 are the lengths of the two markers. For "FRAME\nT 1 2 3 4 1 Hi\nEND\n", start is 0
    // and stop 21: the 15 characters from 6 are parsed and 25 erased.
    std::istringstream lines(pending_.substr(start + 6, stop - start - 6));
    pending_.erase(0, stop + 4);
    Frame f;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      Item it;
      int enabled = 0;
      in >> it.kind >> it.x0 >> it.y0 >> it.x1 >> it.y1 >> enabled;
      // Drops the single space after the number, so getline takes the label whole, inner spaces
      // included.
      in.get();
      std::getline(in, it.label);
      f.push_back(std::move(it));
    }
    return f;
  }

  int fd_;
  std::string pending_;
};

// The result points into `f` and is valid only while that frame is neither changed nor destroyed.
const Item* find(const Frame& f, char kind, const std::string& label, float min_x = -1) {
  for (const Item& it : f)
    if (it.kind == kind && it.label == label && it.x0 >= min_x) return &it;
  return nullptr;
}

constexpr float kContentLeft = 236;  // the page titles start right of the navigation column

TEST(WindowTabs, EachTabClickedShowsItsTitle) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  // Declared before the launcher, so they are destroyed after it.
  testsupport::TempDir runtime, profile, shots;
  ::chmod(runtime.path().c_str(), 0700);
  // A used profile: no first-use setup question over the pages.
  fs::create_directories(profile / "config");
  ::chmod((profile / "config").c_str(), 0700);
  testsupport::write_file(profile / "config" / "config", "");
  ::chmod((profile / "config" / "config").c_str(), 0600);

  qv::process::SpawnOptions opt;
  opt.program = QV_TEST_BIN_DIR "/qv-launcher-recorded";
  opt.env = {{"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"LC_ALL", "en_US.UTF-8"}};
  opt.out = qv::process::Stdio::Pipe;
  opt.err = qv::process::Stdio::Null;
  auto launcher = qv::process::spawn(opt);
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*launcher);
  FrameReader frames(launcher->stdout_pipe());

  auto first = frames.wait_for([](const Frame& f) { return find(f, 'C', "Security") != nullptr; }, 20s);
  ASSERT_TRUE(first) << "no frame with the tab bar";
  const std::string window = qv_launcher::testing::find_launcher_window(launcher->pid(), 10s);
  ASSERT_FALSE(window.empty());

  Frame current = *first;
  // Security comes last because the checks after the loop expect its page and its highlighted tab.
  for (const std::string tab : {"Computers", "Account", "Settings", "Remote connection", "Security"}) {
    // Points into `current`, so it must not be used once the loop's end replaces that frame.
    const Item* button = find(current, 'C', tab);
    ASSERT_TRUE(button) << tab;
    const int x = static_cast<int>((button->x0 + button->x1) / 2), y = static_cast<int>((button->y0 + button->y1) / 2);
    ASSERT_TRUE(tool("/usr/bin/xdotool",
                     {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}));
    // The left bound keeps a text in the navigation column with the same label from passing for
    // the page title.
    auto shown = frames.wait_for([&](const Frame& f) { return find(f, 'T', tab, kContentLeft) != nullptr; }, 10s);
    ASSERT_TRUE(shown) << "the " << tab << " page did not show its title";
    current = *shown;
  }
  EXPECT_TRUE(find(current, 'T', "Review access and approval requests, and manage remote sharing.", kContentLeft));

  // Away from the tab bar, so the screenshot shows no hover.
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, "700", "500"}));
  // The predicate accepts nothing, so this reads frames for 300 ms and lets the redraw after the
  // mouse move finish before the screenshot.
  frames.wait_for([](const Frame&) { return false; }, 300ms);
  const fs::path shot = shots / "tabs.png";
  ASSERT_TRUE(tool("/usr/bin/import", {"-window", window, shot.string()}));
  // A failed convert gives an empty string, which fails the colour comparison instead of stopping
  // the test.
  auto pixel = [&](int px, int py) {
    auto p = tool("/usr/bin/convert", {shot.string(), "-format", "%[pixel:p{" + std::to_string(px) + "," +
                                                                   std::to_string(py) + "}]", "info:"});
    return p ? trimmed(p->out) : std::string();
  };
  const Item* security = find(current, 'C', "Security");
  ASSERT_TRUE(security);
  // The row follows the tab's laid-out position; only the x of the sample is fixed.
  const int sy = static_cast<int>((security->y0 + security->y1) / 2);
  EXPECT_EQ(pixel(190, sy), "srgb(240,236,250)");  // the current tab's fill
  EXPECT_EQ(pixel(100, 500), "srgb(250,250,249)");  // the navigation column
  EXPECT_EQ(pixel(700, 36), "srgb(232,232,229)");   // the header line
  EXPECT_EQ(pixel(700, 600), "srgb(255,255,255)");  // the content area
  // Overwriting lets repeated runs use the same path; without it copy_file throws when the file
  // exists.
  if (const char* keep = std::getenv("QV_KEEP_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = launcher->wait_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

}  // namespace

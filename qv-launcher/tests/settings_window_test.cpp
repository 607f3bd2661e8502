// The real program under an X server: a setting typed into the Settings page and
// confirmed with Enter reaches the settings file, whose other lines stay as they were.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv_launcher::testing::tool;

struct Item {
  char kind = 'T';
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string label;
};
using Frame = std::vector<Item>;

// Reads the FRAME blocks the recorded launcher prints; the last complete one wins.
class FrameReader {
 public:
  explicit FrameReader(qv::Fd& out) : fd_(out.get()) {}

  template <class Pred>
  std::optional<Frame> wait_for(Pred want, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      while (auto f = next_buffered())
        if (want(*f)) return f;
      pollfd p{fd_, POLLIN, 0};
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (::poll(&p, 1, std::max(left, 0)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

 private:
  std::optional<Frame> next_buffered() {
    const auto start = pending_.find("FRAME\n");
    const auto stop = pending_.find("END\n", start == std::string::npos ? 0 : start);
    if (start == std::string::npos || stop == std::string::npos) return std::nullopt;
    std::istringstream lines(pending_.substr(start + 6, stop - start - 6));
    pending_.erase(0, stop + 4);
    Frame f;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      Item it;
      int enabled = 0;
      in >> it.kind >> it.x0 >> it.y0 >> it.x1 >> it.y1 >> enabled;
      in.get();
      std::getline(in, it.label);
      f.push_back(std::move(it));
    }
    return f;
  }

  int fd_;
  std::string pending_;
};

const Item* find(const Frame& f, char kind, const std::string& label) {
  for (const Item& it : f)
    if (it.kind == kind && it.label == label) return &it;
  return nullptr;
}

bool click(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  auto r = tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  return r && r->status.success();
}

TEST(SettingsWindow, TypedSettingReachesTheFile) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  testsupport::TempDir runtime, profile, xdg;
  ::chmod(runtime.path().c_str(), 0700);
  const fs::path config = profile / "config" / "config";
  fs::create_directories(profile / "config");
  ::chmod((profile / "config").c_str(), 0700);
  testsupport::write_file(config, "# kept\ndisplay-name = Desk\nother = 1\n");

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
  frame = frames.wait_for([](const Frame& f) { return find(f, 'C', "this machine's name") != nullptr; }, 10s);
  ASSERT_TRUE(frame) << "no Display Name field";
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

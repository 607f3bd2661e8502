// The real program under an X server: it opens its window with the launcher's
// title and size, draws it, answers a second start, and quits when its window
// is closed (there is no status item to hide behind); asked for, it reports the
// time to its first frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"
#include "consent_receipt.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv_launcher::testing::tool;
using qv_launcher::testing::trimmed;

constexpr std::string_view kColumnColour = "srgb(250,250,249)";

// The colour of a point of the navigation column, taken into `shot`. The window maps
// before its first frame, which may come seconds later on a busy machine: this waits
// up to 20 s for the column to be drawn.
std::string navigation_column(const std::string& window, const fs::path& shot) {
  std::string column;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (column != kColumnColour && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    if (!tool("/usr/bin/import", {"-window", window, shot.string()})) continue;
    auto pixel = tool("/usr/bin/convert", {shot.string(), "-format", "%[pixel:p{100,500}]", "info:"});
    if (pixel) column = trimmed(pixel->out);
  }
  return column;
}

TEST(WindowSmoke, OpensDrawsAnswersASecondStartAndQuitsOnClose) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  testsupport::TempDir runtime, profile, shots;
  ::chmod(runtime.path().c_str(), 0700);
  qv_launcher::testing::give_consent(profile.path());
  qv::process::SpawnOptions opt;
  opt.program = QV_LAUNCHER_EXE;
  opt.env = {{"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             qv_launcher::testing::kNoSessionBus};
  opt.out = qv::process::Stdio::Null;
  opt.err = qv::process::Stdio::Pipe;
  auto launcher = qv::process::spawn(opt);
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*launcher);

  const std::string window = qv_launcher::testing::find_launcher_window(launcher->pid(), 20s);
  ASSERT_FALSE(window.empty()) << "no launcher window appeared";

  auto geometry = tool("/usr/bin/xwininfo", {"-id", window});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->out.find("Width: 1160"), std::string::npos) << geometry->out;
  EXPECT_NE(geometry->out.find("Height: 760"), std::string::npos) << geometry->out;

  const fs::path shot = shots / "launcher.png";
  EXPECT_EQ(navigation_column(window, shot), kColumnColour);
  auto size = tool("/usr/bin/identify", {"-format", "%wx%h", shot.string()});
  ASSERT_TRUE(size);
  EXPECT_EQ(trimmed(size->out), "1160x760");

  // A second start of the same profile hands over and exits at once.
  qv::process::SpawnOptions second = opt;
  second.err = qv::process::Stdio::Null;
  auto again = qv::process::run_capture(second, 10s, 1 << 16);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->status.success()) << again->status.describe();
  EXPECT_TRUE(launcher->running());

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = launcher->wait_for(10s);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(*ended) << "the launcher kept running after its window closed";
  EXPECT_TRUE((*ended)->success()) << (*ended)->describe();
  EXPECT_TRUE(fs::is_empty(runtime.path()));  // the activation socket went with it
}

// Everything the child wrote on standard output until it closed it.
std::string read_all(qv::Fd& fd) {
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// The start-up figure is one line once the window shows, and nothing unless asked for.
TEST(WindowSmoke, ReportsItsFirstFrameOnlyWhenAsked) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  for (const char* asked : {"1", "", "yes"}) {
    SCOPED_TRACE(std::string("QV_BENCH_FIRST_FRAME=") + asked);
    testsupport::TempDir runtime, profile, shots;
    ::chmod(runtime.path().c_str(), 0700);
    qv_launcher::testing::give_consent(profile.path());
    qv::process::SpawnOptions opt;
    opt.program = QV_LAUNCHER_EXE;
    opt.env = {{"QUORVEL_PROFILE_DIR", profile.path().string()},
               {"XDG_RUNTIME_DIR", runtime.path().string()},
               {"QV_BENCH_FIRST_FRAME", std::string(asked)},
               qv_launcher::testing::kNoSessionBus};
    opt.out = qv::process::Stdio::Pipe;
    // A start that fails before its window says why in the test's log.
    opt.err = qv::process::Stdio::Inherit;
    auto launcher = qv::process::spawn(opt);
    ASSERT_TRUE(launcher) << launcher.error().to_string();
    const qv_launcher::testing::KillOnExit reaper(*launcher);
    const std::string window = qv_launcher::testing::find_launcher_window(launcher->pid(), 20s);
    ASSERT_FALSE(window.empty()) << "no launcher window appeared";
    // The first frame is on screen, then a few more, so a second line would have come.
    EXPECT_EQ(navigation_column(window, shots / "launcher.png"), kColumnColour);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
    auto ended = launcher->wait_for(10s);
    ASSERT_TRUE(ended && *ended);
    const std::string out = read_all(launcher->stdout_pipe());
    if (std::string_view(asked) != "1") {
      EXPECT_EQ(out, "");
      continue;
    }
    long long ms = -1;
    char end = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "first-frame-ms %lld%c", &ms, &end), 2) << out;
    EXPECT_EQ(end, '\n');
    EXPECT_EQ(out, "first-frame-ms " + std::to_string(ms) + "\n");
    EXPECT_GT(ms, 0);
    EXPECT_LT(ms, 60'000);
  }
}

}  // namespace

// The real program under an X server: it opens its window with the launcher's
// title and size, draws it, answers a second start, and quits when its window
// is closed (there is no status item to hide behind); asked for, it reports the
// time to its first frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "qv/process.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv_launcher::testing::kProgram;
using qv_launcher::testing::tool;
using qv_launcher::testing::WindowProgram;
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

using WindowSmoke = qv_launcher::testing::WindowTest;

TEST_F(WindowSmoke, OpensDrawsAnswersASecondStartAndQuitsOnClose) {
  testsupport::TempDir shots;
  const qv_launcher::testing::ProgramStart how{.program = kProgram, .frames = false};
  WindowProgram* launcher = start(how);
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(launcher->find_window(testsupport::kEventualLimit)) << launcher->why();
  const std::string window = launcher->window();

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
  auto again = qv::process::run_capture(qv_launcher::testing::spawn_options(how, place()), 10s, 1 << 16);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->status.success()) << again->status.describe();
  EXPECT_TRUE(launcher->process().running());

  const auto ended = launcher->close();
  ASSERT_TRUE(ended) << "the launcher kept running after its window closed";
  EXPECT_TRUE(ended->success()) << ended->describe();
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
TEST_F(WindowSmoke, ReportsItsFirstFrameOnlyWhenAsked) {
  testsupport::TempDir shots;
  for (const char* asked : {"1", "", "yes"}) {
    SCOPED_TRACE(std::string("QV_BENCH_FIRST_FRAME=") + asked);
    // A start that fails before its window says why in the test's log.
    WindowProgram* launcher = start({.program = kProgram,
                                     .frames = false,
                                     .keep_stdout = true,
                                     .log_stderr = true,
                                     .env = {{"QV_BENCH_FIRST_FRAME", std::string(asked)}}});
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(launcher->find_window(testsupport::kEventualLimit)) << launcher->why();
    const std::string window = launcher->window();
    // The first frame is on screen, then a few more, so a second line would have come.
    EXPECT_EQ(navigation_column(window, shots / "launcher.png"), kColumnColour);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(launcher->close());
    const std::string out = read_all(launcher->process().stdout_pipe());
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

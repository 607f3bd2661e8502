// The real program under an X server: it opens its window with the launcher's
// title and size, draws it, answers a second start, and quits when its window
// is closed (there is no status item to hide behind); asked for, it reports the
// time to its first frame. Its start forks nothing while it has threads and leaves
// no process behind, and a test that drops it ends what it started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "qv/process.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::kProgram;
using qv_launcher::testing::tool;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::trimmed;

constexpr std::string_view kColumnColour = "srgb(250,250,249)";

// The colour of a point of the navigation column, taken into `shot`. The window maps
// before its first frame, which may come long after on a busy machine: this waits for
// the column to be drawn.
std::string navigation_column(const std::string& window, const fs::path& shot) {
  std::string column;
  const auto end = std::chrono::steady_clock::now() + kWindowLimit;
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
  ASSERT_TRUE(launcher->find_window(kWindowLimit)) << launcher->why();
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
  auto again = qv::process::run_capture(qv_launcher::testing::spawn_options(how, place()), kWindowLimit, 1 << 16);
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
    ASSERT_TRUE(launcher->find_window(kWindowLimit)) << launcher->why();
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

// The processes whose starting environment holds `marker` ("NAME=value"): what a
// program started with it, and whatever that started in turn, still running.
std::vector<pid_t> processes_marked(const std::string& marker) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);  // empty for a zombie
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::string_view rest(env); !rest.empty();) {
      const std::string_view var = rest.substr(0, rest.find('\0'));
      if (var == marker) {
        found.push_back(std::stoi(name));
        break;
      }
      rest.remove_prefix(std::min(rest.size(), var.size() + 1));
    }
  }
  return found;
}

std::string describe(const std::vector<pid_t>& pids) {
  std::string text;
  for (const pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : cmd) c = c == '\0' ? ' ' : c;
    text += std::to_string(pid) + ": " + cmd + "\n";
  }
  return text;
}

void write_script(const fs::path& path, const std::string& body) {
  testsupport::write_file(path, "#!/bin/sh\n" + body, 0755);
}

// The start as the desktop gives it: `session_bus` as DBUS_SESSION_BUS_ADDRESS (none:
// unset), programs found on `path` first, and every process of the start marked.
qv_launcher::testing::ProgramStart marked_start(const std::string& marker, std::optional<std::string> session_bus,
                                                const fs::path& path) {
  const auto eq = marker.find('=');
  const char* inherited = std::getenv("PATH");
  return {.program = kProgram,
          .frames = false,
          .log_stderr = true,
          .env = {{"DBUS_SESSION_BUS_ADDRESS", std::move(session_bus)},
                  {"PATH", path.string() + ":" + (inherited ? inherited : "/usr/bin:/bin")},
                  {marker.substr(0, eq), marker.substr(eq + 1)}}};
}

using LauncherStart = qv_launcher::testing::WindowTest;

// Where the desktop named no session bus, libdbus would run dbus-launch (the one
// installed, else the first on PATH): its bus, or whatever it starts, outlives the
// launcher, and its fork from a launcher with threads could hang the start for good.
TEST_F(LauncherStart, LaunchesNoSessionBusAndLeavesNoProcessBehind) {
  testsupport::TempDir tools;
  write_script(tools / "dbus-launch",
               "echo \"$*\" >> '" + (tools / "launched").string() + "'\n"
               "sleep 300 </dev/null >/dev/null 2>&1 &\n"
               "exit 1\n");
  const std::string marker = "QV_TEST_STARTED_BY=" + profile.path().string();
  WindowProgram* launcher = start(marked_start(marker, std::nullopt, tools.path()));
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(launcher->find_window(kWindowLimit)) << launcher->why();
  const auto ended = launcher->close();
  ASSERT_TRUE(ended) << "the launcher kept running after its window closed";
  EXPECT_TRUE(ended->success()) << ended->describe();

  const std::vector<pid_t> left = processes_marked(marker);
  EXPECT_TRUE(left.empty()) << "still running after the launcher ended:\n" << describe(left);
  EXPECT_FALSE(fs::exists(tools / "launched")) << "dbus-launch ran: " << testsupport::read_file(tools / "launched");
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

// A bus the desktop names by a program to run (unixexec:) is started by fork: the
// program records how many threads the launcher had at that moment, then ends, so no
// bus comes. The first to ask is the window system's start.
TEST_F(LauncherStart, AsksForTheSessionBusBeforeItsFirstThread) {
  testsupport::TempDir tools;
  write_script(tools / "bus", "grep '^Threads:' /proc/$PPID/status >> '" + (tools / "threads").string() + "'\n");
  const std::string marker = "QV_TEST_STARTED_BY=" + profile.path().string();
  WindowProgram* launcher = start(marked_start(marker, "unixexec:path=" + (tools / "bus").string(), tools.path()));
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(launcher->find_window(kWindowLimit)) << launcher->why();
  ASSERT_TRUE(fs::exists(tools / "threads")) << "nothing asked for the session bus";
  const std::string threads = testsupport::read_file(tools / "threads");
  EXPECT_EQ(threads.substr(0, threads.find('\n')), "Threads:\t1") << threads;
}

// A start that hangs (here on a bus program that never answers) is a failing test's
// launcher: dropping it ends the launcher and what it started.
TEST_F(LauncherStart, ADroppedLauncherTakesWhatItStartedWithIt) {
  testsupport::TempDir tools;
  write_script(tools / "bus", "echo started >> '" + (tools / "started").string() + "'\nexec sleep 300\n");
  const std::string marker = "QV_TEST_STARTED_BY=" + profile.path().string();
  auto launcher = WindowProgram::start(marked_start(marker, "unixexec:path=" + (tools / "bus").string(), tools.path()),
                                       place());
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(tools / "started"); }, kWindowLimit))
      << "the launcher never ran its bus program";
  launcher->reset();
  std::vector<pid_t> left;
  EXPECT_TRUE(testsupport::eventually([&] {
    left = processes_marked(marker);
    return left.empty();
  }, kWindowLimit)) << "still running after the launcher was dropped:\n" << describe(left);
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace

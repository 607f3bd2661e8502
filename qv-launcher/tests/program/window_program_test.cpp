// The real program, started as a child: start-up errors end it before (or instead
// of) its window.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program/allocator.hpp"
#include "qv/private_file.hpp"
#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  int code = -1;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

Outcome run_launcher(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  qv::process::SpawnOptions opt;
  opt.program = QV_LAUNCHER_EXE;
  // None of these may need a window: no display, unless a case names one.
  opt.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  opt.env.insert(opt.env.end(), env.begin(), env.end());
  const auto start = std::chrono::steady_clock::now();
  auto done = qv::process::run_capture(opt, testing::kWindowLimit, 1 << 16);
  Outcome r;
  r.took = std::chrono::steady_clock::now() - start;
  if (!done) return r;
  r.code = done->status.exited() ? done->status.code() : -1;
  r.err = done->err;
  return r;
}

TEST(LauncherProgram, AnUnusableProfileOverrideFailsBeforeAnyWindow) {
  struct Row {
    std::string value;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"", "Error: QUORVEL_PROFILE_DIR must not be empty\n"},
      {"rel/p", "Error: QUORVEL_PROFILE_DIR must be an absolute path, got rel/p\n"},
  };
  for (const Row& row : rows) {
    const Outcome r = run_launcher({{"QUORVEL_PROFILE_DIR", row.value}});
    EXPECT_EQ(r.code, 1) << row.value;
    EXPECT_EQ(r.err, row.err);
  }
}

// The allocator's policy is set first thing as the program starts, even by a start that
// fails at its next step, and whichever allocator it runs on: a sanitizer's ignores the
// setting, so the setting itself is what is looked at, as the program makes it.
TEST(LauncherProgram, SetsTheLargeBlockThresholdFirst) {
  testsupport::TempDir dir;
  const fs::path settings = dir / "mallopt";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const Outcome r = run_launcher({{"QUORVEL_PROFILE_DIR", "rel/p"},
                                  {"LD_PRELOAD", QV_MALLOPT_PROBE},
                                  {"QV_TEST_MALLOPT_LOG", settings.string()},
                                  // The sanitizer's runtime asks to come first; the probe
                                  // must, to see the setting before it.
                                  {"ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: QUORVEL_PROFILE_DIR must be an absolute path, got rel/p\n");
  EXPECT_EQ(testsupport::read_file(settings),
            std::to_string(M_MMAP_THRESHOLD) + " " + std::to_string(allocator::kLargeBlockBytes) + "\n");
}

TEST(LauncherProgram, ALockHeldWithoutSocketFailsAfterAboutTwoSeconds) {
  testsupport::TempDir runtime, profile;
  ::chmod(runtime.path().c_str(), 0700);
  fs::create_directories(profile / "config");
  auto held = qv::private_file::FileLock::try_acquire(profile / "config" / "launcher.lock");
  ASSERT_TRUE(held);
  const Outcome r = run_launcher({{"QUORVEL_PROFILE_DIR", profile.path().string()},
                              {"XDG_RUNTIME_DIR", runtime.path().string()}});
  // What start-up costs on this machine now: a start refused just before the lock (an
  // unusable profile). A busy machine stretches both runs alike.
  const Outcome stopped_at_once = run_launcher({{"QUORVEL_PROFILE_DIR", "rel/p"}});
  EXPECT_EQ(r.code, 1);
  const std::string first = "Error: coordinate Quorvel launcher instance\n  launcher lock is held but activation socket " +
                            runtime.path().string() + "/quorvel-launcher-";
  EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
  EXPECT_NE(r.err.find(".sock is unavailable\n  connect "), std::string::npos) << r.err;
  EXPECT_GE(r.took, 1900ms);
  // It gives up: it does not wait much past its two seconds.
  EXPECT_LT(r.took - stopped_at_once.took, 10s);
}

// An X display number no server holds: neither its socket nor its lock file is there.
std::string unused_x_display() {
  for (int n = 700; n < 1000; ++n) {
    const std::string number = std::to_string(n);
    if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) return ":" + number;
  }
  return {};
}

// SDL falls back to a driver that shows nothing when no display opens; the line says so,
// with SDL's own reason for the display the environment names.
TEST(LauncherProgram, NoDisplayIsAWindowFailure) {
  const std::string unused = unused_x_display();
  ASSERT_FALSE(unused.empty()) << "every X display number from 700 on is taken";
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Row {
    const char* what;
    Env env;
    std::string line;
  };
  const Row rows[] = {
      {"the offscreen driver asked for", {{"SDL_VIDEODRIVER", "offscreen"}},
       "could not create a window: no display (video driver offscreen)\n"},
      {"an X display no server holds", {{"SDL_VIDEODRIVER", std::nullopt}, {"DISPLAY", unused}},
       "could not create a window: no display (video driver offscreen): x11 not available\n"},
      {"a Wayland display that is not there", {{"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-none"}},
       "could not create a window: no display (video driver offscreen): wayland not available\n"},
      {"no display named", {{"SDL_VIDEODRIVER", std::nullopt}},
       "could not create a window: no display (video driver offscreen): x11 not available\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir runtime, profile;
    ::chmod(runtime.path().c_str(), 0700);
    Env env = {{"QUORVEL_PROFILE_DIR", profile.path().string()}, {"XDG_RUNTIME_DIR", runtime.path().string()}};
    env.insert(env.end(), row.env.begin(), row.env.end());
    const Outcome r = run_launcher(std::move(env));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos);
    // The run ended in order: the activation socket is gone.
    EXPECT_TRUE(fs::is_empty(runtime.path()));
  }
}

}  // namespace
}  // namespace qv_launcher

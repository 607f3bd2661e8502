/*
 * Tests start-up decisions at two levels: first by calling the functions directly, then by running
 * the built launcher as a child process. The direct tests cover the argument check, the question
 * asked of an unused profile and the first write of the client settings file, with temporary
 * directories in place of a user's profile. The program tests go through run_launcher, which gives
 * the child no display and returns its exit code, error text and duration. Much of the expected
 * text is compared word for word, so rewording a message in the program also means changing it
 * here.
 */
#include "startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "app.hpp"
#include "qv/private_file.hpp"
#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;

TEST(Startup, OnlyAnExactBackgroundArgumentCounts) {
  struct Row {
    std::vector<const char*> args;
    bool background;
  };
  const std::vector<Row> rows = {
      {{}, false},
      {{"--background"}, true},
      {{"--verbose", "--background"}, true},
      {{"--background=1"}, false},
      {{"-background"}, false},
      {{"--Background"}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(background_requested(row.args), row.background) << row.args.size();
}

class FreshProfile : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(config); }
  // Only the folder and two of its files are passed. The other names tested below, such as
  // device-token, have to be derived from the folder by the function itself.
  SetupPurpose purpose() { return fresh_profile_purpose(config, config / "config", config / "host.conf"); }
  testsupport::TempDir root;
  const fs::path config = root / "config";
};

TEST_F(FreshProfile, EmptyProfileAsks) { EXPECT_EQ(purpose(), SetupPurpose::Ask); }

TEST_F(FreshProfile, NoConfigurationDirectoryDoesNotAsk) {
  EXPECT_EQ(fresh_profile_purpose(std::nullopt, "config", "host.conf"), SetupPurpose::NotAsked);
}

TEST_F(FreshProfile, AnyOfTheTenFilesMeansUsed) {
  for (const char* name : {"config", "host.conf", "connections", "viewer-token", "viewer-token-logged-out",
                           "host-token", "host-token-logged-out", "device-token", "managed-viewer.json",
                           "managed-host.json"}) {
    // The file is written empty because its existence alone must count, whatever it holds.
    testsupport::write_file(config / name, "");
    EXPECT_EQ(purpose(), SetupPurpose::NotAsked) << name;
    // Each name has to be tested alone: a file left behind would make the later names pass without
    // being looked at, and the final Ask below needs the folder free of them.
    fs::remove(config / name);
  }
  testsupport::write_file(config / "unrelated", "");
  EXPECT_EQ(purpose(), SetupPurpose::Ask);
}

TEST_F(FreshProfile, ADanglingLinkCountsAsExisting) {
  // The link's target is never created, so a check that follows links would report "not found" and
  // wrongly ask. The link itself has to count.
  fs::create_symlink(root / "nowhere", config / "connections");
  EXPECT_EQ(purpose(), SetupPurpose::NotAsked);
}

TEST_F(FreshProfile, ALookupFailureOtherThanNotFoundMeansUsed) {
  fs::remove(config);
  testsupport::write_file(config, "");  // a file where the directory should be: ENOTDIR
  EXPECT_EQ(purpose(), SetupPurpose::NotAsked);
}

TEST(InitializeClientDirectory, CreatesTheHostedDirectoryOnceAndNeverRewrites) {
  testsupport::TempDir root;
  // The parent folder does not exist yet either, so the first call has to create it along with the
  // file.
  const fs::path client = root / "config" / "config";
  auto created = initialize_fresh_client_directory(client);
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_TRUE(*created);
  EXPECT_EQ(testsupport::read_file(client), "signal = wss://quorvel.example/v1/registry\n");

  testsupport::write_file(client, "# mine\nsignal = wss://self.example:9000\n");
  auto again = initialize_fresh_client_directory(client);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(testsupport::read_file(client), "# mine\nsignal = wss://self.example:9000\n");
}

TEST(InitializeClientDirectory, AnUnreadableFileIsAnError) {
  testsupport::TempDir root;
  testsupport::write_file(root / "config", "signal = \xff\xfe\n");
  // The result converts to false only on an error. A successful "nothing written", like `again` in
  // the test above, would fail this check.
  EXPECT_FALSE(initialize_fresh_client_directory(root / "config"));
  fs::create_directories(root / "dir");
  EXPECT_FALSE(initialize_fresh_client_directory(root / "dir"));
}

// ---- the real program ----

struct Outcome {
  // Stays -1 when the run fails or the child does not exit normally, so such a run cannot pass for
  // the exit code 1 the tests expect.
  int code = -1;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

Outcome run_launcher(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  qv::process::SpawnOptions opt;
  opt.program = QV_LAUNCHER_EXE;
  env.emplace_back("DISPLAY", std::nullopt);  // none of these may need a window
  env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  opt.env = std::move(env);
  const auto start = std::chrono::steady_clock::now();
  auto done = qv::process::run_capture(opt, 20s, 1 << 16);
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

TEST(LauncherProgram, ALockHeldWithoutSocketFailsAfterAboutTwoSeconds) {
  testsupport::TempDir runtime, profile;
  ::chmod(runtime.path().c_str(), 0700);
  fs::create_directories(profile / "config");
  // The test process keeps this lock until the test ends, and nothing listens on the socket. The
  // launcher can neither become the first instance nor reach one.
  auto held = qv::private_file::FileLock::try_acquire(profile / "config" / "launcher.lock");
  ASSERT_TRUE(held);
  const Outcome r = run_launcher({{"QUORVEL_PROFILE_DIR", profile.path().string()},
                              {"XDG_RUNTIME_DIR", runtime.path().string()}});
  EXPECT_EQ(r.code, 1);
  const std::string first = "Error: coordinate Quorvel launcher instance\n  launcher lock is held but activation socket " +
                            runtime.path().string() + "/quorvel-launcher-";
  EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
  EXPECT_NE(r.err.find(".sock is unavailable\n  connect "), std::string::npos) << r.err;
  // The lower bound leaves 100 ms of slack under the two seconds of waiting, and the upper one is
  // wide enough for a slow machine.
  EXPECT_GE(r.took, 1900ms);
  EXPECT_LT(r.took, 10s);
}

TEST(LauncherProgram, NoDisplayIsAWindowFailure) {
  testsupport::TempDir runtime, profile;
  ::chmod(runtime.path().c_str(), 0700);
  const Outcome r = run_launcher({{"QUORVEL_PROFILE_DIR", profile.path().string()},
                              {"XDG_RUNTIME_DIR", runtime.path().string()},
                              {"SDL_VIDEODRIVER", "offscreen"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("could not create a window: no display (video driver offscreen)\n"), std::string::npos) << r.err;
  // This failure is reported without the "Error:" prefix that the profile and lock failures above
  // carry.
  EXPECT_EQ(r.err.find("Error:"), std::string::npos);
  // The run ended in order: the activation socket is gone.
  EXPECT_TRUE(fs::is_empty(runtime.path()));
}

}  // namespace
}  // namespace qv_launcher

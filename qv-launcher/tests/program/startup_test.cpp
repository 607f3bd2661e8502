/*
 * Tests the decisions taken at startup: whether the arguments ask for a background start, whether
 * a profile is fresh enough to ask about setup, and whether the client configuration must be
 * written. The profile tests share a fixture that holds an empty configuration directory, and each
 * test adds what should change the answer.
 */
#include "app/startup_steps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

TEST(Startup, OnlyAnExactBackgroundArgumentCounts) {
  struct Row {
    std::vector<const char*> args;
    bool background;
  };
  // The match is on the whole argument, case included, at either position tried; a value after "="
  // makes it a different argument.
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
  SetupPurpose purpose() { return fresh_profile_purpose(config, config / "config", config / "host.conf"); }
  testsupport::TempDir root;
  // Built from `root`, so it must stay declared after it: members are initialized in declaration
  // order.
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
    testsupport::write_file(config / name, "");
    EXPECT_EQ(purpose(), SetupPurpose::NotAsked) << name;
    // Removed before the next name, so each file has to turn the answer by itself.
    fs::remove(config / name);
  }
  testsupport::write_file(config / "unrelated", "");
  EXPECT_EQ(purpose(), SetupPurpose::Ask);
}

TEST_F(FreshProfile, ADanglingLinkCountsAsExisting) {
  // The link's target does not exist, so a check that follows links would find nothing here and
  // ask.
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
  // The parent directory is not made here, so the call has to create it as well.
  const fs::path client = root / "config" / "config";
  auto created = initialize_fresh_client_directory(client);
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_TRUE(*created);
  EXPECT_EQ(testsupport::read_file(client), "signal = wss://quorvel.example/v1/registry\n");

  testsupport::write_file(client, "# mine\nsignal = wss://self.example:9000\n");
  auto again = initialize_fresh_client_directory(client);
  ASSERT_TRUE(again);
  // False means success with nothing written, unlike an error, which leaves no value.
  EXPECT_FALSE(*again);
  EXPECT_EQ(testsupport::read_file(client), "# mine\nsignal = wss://self.example:9000\n");
}

TEST(InitializeClientDirectory, AnUnreadableFileIsAnError) {
  testsupport::TempDir root;
  // The bytes 0xff and 0xfe never occur in valid UTF-8.
  testsupport::write_file(root / "config", "signal = \xff\xfe\n");
  EXPECT_FALSE(initialize_fresh_client_directory(root / "config"));
  fs::create_directories(root / "dir");
  EXPECT_FALSE(initialize_fresh_client_directory(root / "dir"));
}

}  // namespace
}  // namespace qv_launcher

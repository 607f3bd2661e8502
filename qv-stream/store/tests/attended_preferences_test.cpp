/*
 * Checks how a store reads two true/false settings from launcher.conf and how a save folds one
 * launcher's changes into whatever the file holds by then. The fixture clears the profile's config
 * directory before each of its tests, so a test that has written nothing sees the defaults. Tests
 * rewrite the file behind an open store to play a second launcher, then compare the text on disk
 * with the values the store reports. The case of an unusable profile directory runs in a second
 * copy of this binary.
 */
#include "qv_stream/attended_preferences.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "qv/process.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace ap = qv_stream::attended_preferences;
namespace fs = std::filesystem;

namespace {

fs::path profile() { return testsupport::host_runtime().profile; }
// Marks a re-run of this binary as a helper child (which keeps the profile it was given).
constexpr const char* kChildMarker = "QV_ATTENDED_TEST_CHILD";

class AttendedPreferences : public ::testing::Test {
 protected:
  // The tests of this process share one profile, so a launcher.conf left by an earlier test would
  // break the defaults that Reading expects. remove_all accepts a directory that does not exist
  // yet.
  void SetUp() override { fs::remove_all(profile() / "config"); }
  static fs::path file() { return profile() / "config" / "launcher.conf"; }
};

TEST_F(AttendedPreferences, Reading) {
  auto fresh = ap::Store::local();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->preferences(), (ap::Preferences{.enabled = true, .require_approval = false}));
  EXPECT_EQ(fresh->path(), file());

  // A key missing from the text keeps its default, and of a repeated key the last line counts.
  // Values other than lower-case true and false are refused, the empty one included. In the last
  // row both values are bad and the approval line comes first, yet the error names
  // attended-enabled: the order of the lines does not decide which is reported.
  struct Case {
    const char* text;
    std::optional<ap::Preferences> want;
    const char* error;
  } cases[] = {
      {"attended-enabled = false\nattended-require-approval = true\n", ap::Preferences{false, true}, ""},
      {"attended-require-approval = true\nattended-require-approval = false\n", ap::Preferences{true, false}, ""},
      {"attended-enabled = yes\n", std::nullopt, "invalid attended-enabled"},
      {"attended-enabled = True\n", std::nullopt, "invalid attended-enabled"},
      {"attended-enabled =\n", std::nullopt, "invalid attended-enabled"},
      {"attended-require-approval = 1\nattended-enabled = no\n", std::nullopt, "invalid attended-enabled"},
  };
  for (const auto& c : cases) {
    testsupport::write_file(file(), c.text);
    auto store = ap::Store::local();
    if (c.want) {
      ASSERT_TRUE(store) << c.text;
      EXPECT_EQ(store->preferences(), *c.want) << c.text;
    } else {
      ASSERT_FALSE(store) << c.text;
      EXPECT_EQ(store.error().to_string(), c.error);
      EXPECT_EQ(store.error().kind(), qv::IoKind::InvalidData);
    }
  }
}

TEST_F(AttendedPreferences, SavingMergesAndWritesOnlyChanges) {
  testsupport::write_file(file(), "# launcher\nattended-enabled = true\nattended-require-approval = false\nother = 1\n");
  auto store = ap::Store::local();
  ASSERT_TRUE(store);
  // A save that put a new file in place of the old one would change the inode number, so equal
  // numbers show that no replacement happened.
  struct stat before{};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_TRUE(store->save(true, false));
  struct stat after{};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // nothing written

  // The store loaded "other = 1". Finding "other = 2" after the save proves that the file is read
  // again at save time, and that the comment line, unknown keys and line order survive.
  testsupport::write_file(file(), "# launcher\nattended-enabled = true\nattended-require-approval = false\nother = 2\n");
  ASSERT_TRUE(store->save(false, false));
  EXPECT_EQ(testsupport::read_file(file()),
            "# launcher\nattended-enabled = false\nattended-require-approval = false\nother = 2\n");
  EXPECT_FALSE(store->preferences().enabled);

  // Another launcher wrote an invalid value meanwhile: the merged file would not read back.
  testsupport::write_file(file(), "attended-enabled = false\nattended-require-approval = maybe\n");
  // Only enabled differs from what the store last saw, so "maybe" would be carried into the merged
  // text. The save fails as a whole and leaves the file as it was.
  auto refused = store->save(true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid attended-require-approval");
  EXPECT_EQ(testsupport::read_file(file()), "attended-enabled = false\nattended-require-approval = maybe\n");
}

// The next save of the same store merges against what the last one left on disk, not
// against what was first loaded nor against what it asked for.
TEST_F(AttendedPreferences, ASecondSaveMergesAgainstTheFirstSavesResult) {
  testsupport::write_file(file(), "attended-enabled = true\nattended-require-approval = false\n");
  auto store = ap::Store::local();
  ASSERT_TRUE(store);
  testsupport::write_file(file(), "attended-enabled = true\nattended-require-approval = true\n");  // another launcher
  // Loaded as true/false and asked for false/false, the store has changed enabled alone, so the
  // approval value written by the other launcher stays true.
  ASSERT_TRUE(store->save(false, false));
  EXPECT_EQ(testsupport::read_file(file()), "attended-enabled = false\nattended-require-approval = true\n");
  EXPECT_EQ(store->preferences(), (ap::Preferences{.enabled = false, .require_approval = true}));

  testsupport::write_file(file(), "attended-enabled = false\nattended-require-approval = false\n");  // and again
  // The store last saw false/true. Asking for true/true therefore leaves approval unchanged, and
  // the false now on disk wins over the true passed in.
  ASSERT_TRUE(store->save(true, true));  // only enabled changed from what this store last saw
  EXPECT_EQ(testsupport::read_file(file()), "attended-enabled = true\nattended-require-approval = false\n");
  EXPECT_EQ(store->preferences(), (ap::Preferences{.enabled = true, .require_approval = false}));
}

TEST(AttendedPreferencesNoProfile, DirectoryUnavailable) {
  // The child runs this same test through the filter, and the marker sends it into this branch.
  // Without the early return it would start a child of its own, and so on without end.
  if (std::getenv(kChildMarker)) {
    auto store = ap::Store::local();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(), "launcher settings directory unavailable");
    EXPECT_EQ(store.error().kind(), qv::IoKind::NotFound);
    return;
  }
  // The profile is resolved once per process: check an unusable one in a fresh process.
  auto child = qv::process::run_capture(
      {.program = "/proc/self/exe",
       .args = {"--gtest_filter=AttendedPreferencesNoProfile.DirectoryUnavailable"},
       .env = {{kChildMarker, "1"}, {"QUORVEL_PROFILE_DIR", "relative"}}},
      std::chrono::seconds(30), 1 << 16);
  // Failed checks in the child make its exit status non-zero, which is how they reach this
  // process; its output is shown to tell which one failed.
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->status.success()) << child->out;
}

}  // namespace

/*
 * Checks that the desktop entry for starting at login is created and removed only when the first
 * two flags are both true; the third is the state wanted.
 */
#include "qv_stream/login_item.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testsupport/temp_dir.hpp"

namespace qv_stream::login_item {
namespace {

TEST(LoginItem, ReconcilesOnlyASupportedChangedSetting) {
  // Standing in for the user's configuration directory, it keeps the test away from the real
  // autostart folder.
  testsupport::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const auto entry = config / "autostart" / "quorvel-launcher.desktop";

  // Success does not mean that anything was done: both of these calls succeed and leave no entry.
  ASSERT_TRUE(reconcile_main_app_at_login(true, false, true));
  ASSERT_TRUE(reconcile_main_app_at_login(false, true, true));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(main_app_status(), MainAppStatus::NotRegistered);

  ASSERT_TRUE(reconcile_main_app_at_login(true, true, true));
  EXPECT_EQ(main_app_status(), MainAppStatus::Enabled);
  // The entry starts this very program.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(testsupport::read_file(entry).find("Exec=" + exe + "\n"), std::string::npos);

  ASSERT_TRUE(reconcile_main_app_at_login(true, true, false));
  EXPECT_EQ(main_app_status(), MainAppStatus::NotRegistered);
}

}  // namespace
}  // namespace qv_stream::login_item

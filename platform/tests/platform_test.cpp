/*
 * Checks how the platform layer identifies the file a process runs, where it expects system tools,
 * and how it builds codesign commands and reads codesign output. The system layout is shared by
 * the whole process and is read when a command is built, so a test that replaces it must restore
 * it before ending. The codesign commands are only compared as data, and the output parser gets
 * fixed text.
 */
#include "qv_platform/codesign.hpp"
#include "qv_platform/proc_path.hpp"
#include "qv_platform/system_layout.hpp"
#include "qv_platform/system_layout_test_helper.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(ProcPath, FindsTheRunningProgramAndProvesItByInode) {
  auto self = qv_platform::current_executable();
  ASSERT_TRUE(self) << self.error().to_string();
  // Ties the test to the name of the test binary: renaming the build target means changing this
  // string.
  EXPECT_EQ(self->filename(), "platform_tests");
  EXPECT_EQ(*qv_platform::executable_of(::getpid()), *self);
  EXPECT_TRUE(*qv_platform::runs_file(::getpid(), *self));

  // The copy has the same bytes but its own inode, so a comparison by content would wrongly match
  // it.
  testsupport::TempDir t;
  fs::copy_file(*self, t / "copy");
  EXPECT_FALSE(*qv_platform::runs_file(::getpid(), t / "copy")) << "same bytes, another file";
  // Linux caps pids at 4194304, so no process can have this one and the lookup must fail.
  EXPECT_FALSE(qv_platform::executable_of(999999999));
}

TEST(SystemLayout, ProductionPathsAndTheirRelocation) {
  EXPECT_EQ(qv_platform::system_layout().codesign, "/usr/bin/codesign");
  const auto moved = qv_platform::SystemLayout::under("/tmp/root");
  EXPECT_EQ(moved.codesign, "/tmp/root/usr/bin/codesign");
  EXPECT_EQ(moved.session_service_dir, "/tmp/root/Library/PrivilegedHelperTools/app.quorvel.session-service");
  qv_platform::testing::set_system_layout(moved);
  // An EXPECT does not end the test, so a mismatch here still reaches the reset below.
  EXPECT_EQ(qv_platform::codesign::verify_command("/x/Host", "=req").program, "/tmp/root/usr/bin/codesign");
  qv_platform::testing::reset_system_layout();
  EXPECT_EQ(qv_platform::system_layout().launchctl, "/bin/launchctl");
}

TEST(Codesign, CommandLinesAndTheFirstAuthority) {
  const auto verify = qv_platform::codesign::verify_command("/a b/Host", "=certificate leaf = H\"AB\"");
  EXPECT_EQ(verify.args, (std::vector<std::string>{"--verify", "--strict", "--test-requirement",
                                                    "=certificate leaf = H\"AB\"", "/a b/Host"}));
  EXPECT_EQ(verify.in, qv::process::Stdio::Null);
  EXPECT_EQ(qv_platform::codesign::describe_command("/h").args, (std::vector<std::string>{"-dv", "--verbose=2", "/h"}));

  using qv_platform::codesign::first_authority;
  EXPECT_EQ(first_authority("Executable=/h\nAuthority=Leaf Signer\r\nAuthority=Intermediate\n"), "Authority=Leaf Signer");
  // A match must begin its line, so the indented entry is passed over; the last line counts even
  // without a newline.
  EXPECT_EQ(first_authority("x\n Authority=indented\nAuthority=Last"), "Authority=Last");
  EXPECT_EQ(first_authority("Identifier=h\nTeamIdentifier=not set\n"), std::nullopt);
}

}  // namespace

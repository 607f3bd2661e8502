/*
 * Checks that the opener program gets the address as a single argument, with no shell reading it,
 * and that bad addresses and a missing program fail at start(). A small script stands in for the
 * real opener.
 */
#include "qv_platform/opener.hpp"

#include <gtest/gtest.h>

#include "testsupport/temp_dir.hpp"

namespace qv_platform::opener {
namespace {

TEST(Opener, PassesTheAddressAsOneArgument) {
  testsupport::TempDir dir;
  const auto script = dir / "xdg-open";
  const auto seen = dir / "seen";
  // Writes the argument count, then each argument with a bar after it, so one intact address reads
  // as 1|address|.
  testsupport::write_file(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/seen\"\nexit 3\n", 0755);
  auto child = start("https://quorvel.example/a b;$(touch x)", script);
  ASSERT_TRUE(child) << child.error().to_string();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), 3);  // the caller learns that the hand-over failed
  EXPECT_EQ(testsupport::read_file(seen), "1|https://quorvel.example/a b;$(touch x)|");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(Opener, RefusesWhatTheOpenerWouldReadAsAnOption) {
  testsupport::TempDir dir;
  EXPECT_FALSE(start("--manual", dir / "never-run"));
  EXPECT_FALSE(start("", dir / "never-run"));
}

TEST(Opener, AMissingOpenerIsAStartError) {
  auto child = start("https://quorvel.example", "/nonexistent/xdg-open");
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().to_string().find("start /nonexistent/xdg-open"), std::string::npos);
}

}  // namespace
}  // namespace qv_platform::opener

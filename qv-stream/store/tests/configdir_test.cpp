/*
 * Checks how the profile directory is chosen from two environment values, first through functions
 * that take the values as arguments, then through the lookups that read the environment
 * themselves. Those lookups keep the first answer they compute, so their cases run in forked
 * children that set the variables before the first call. A child hands its result back as an exit
 * status, which the parent turns into a failure of its own test.
 */
#include "qv_stream/configdir.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

namespace configdir = qv_stream::configdir;
namespace fs = std::filesystem;

namespace {

// The result has two layers: the outer one fails for an unusable override, the inner optional is
// empty when the variable is unset. Hence the dereference before the comparison with nullopt.
TEST(ConfigDir, ProfileRootRule) {
  EXPECT_EQ(*configdir::resolve_profile_root(nullptr), std::nullopt);
  EXPECT_EQ(*configdir::resolve_profile_root("/tmp/p/"), fs::path("/tmp/p/"));  // kept as given

  auto empty = configdir::resolve_profile_root("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "QUORVEL_PROFILE_DIR must not be empty");
  ASSERT_NE(empty.error().find<configdir::ProfileDirError>(), nullptr);
  EXPECT_EQ(empty.error().find<configdir::ProfileDirError>()->debug(), "Empty");

  auto rel = configdir::resolve_profile_root("rel/p");
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().to_string(), "QUORVEL_PROFILE_DIR must be an absolute path, got rel/p");
  EXPECT_EQ(rel.error().find<configdir::ProfileDirError>()->debug(), "Relative(\"rel/p\")");

  // 0xFF is not valid UTF-8, so the message shows it as U+FFFD (EF BF BD), while debug() keeps the
  // byte visible as \xFF and escapes the quotes.
  auto bytes = configdir::resolve_profile_root("r\xff/\"q\"");
  EXPECT_EQ(bytes.error().to_string(), "QUORVEL_PROFILE_DIR must be an absolute path, got r\xEF\xBF\xBD/\"q\"");
  EXPECT_EQ(bytes.error().find<configdir::ProfileDirError>()->debug(), "Relative(\"r\\xFF/\\\"q\\\"\")");
}

TEST(ConfigDir, ConfigDirRule) {
  struct Case {
    const char* profile;
    const char* home;
    std::optional<fs::path> want;
  } cases[] = {
      {"/tmp/p", "/Users/a", fs::path("/tmp/p/config")},
      {"/tmp/p", nullptr, fs::path("/tmp/p/config")},
      {nullptr, "/Users/a", fs::path("/Users/a/.quorvel")},
      {nullptr, "", fs::path(".quorvel")},
      {nullptr, nullptr, std::nullopt},
      {"", "/Users/a", std::nullopt},
      {"rel/p", "/Users/a", std::nullopt},
  };
  // An empty or relative override gives no directory even though a home is set: there is no
  // fallback from a bad override. An empty home still counts as set and gives the relative path
  // .quorvel.
  for (const auto& c : cases) {
    EXPECT_EQ(configdir::config_dir_from(configdir::resolve_profile_root(c.profile), c.home), c.want)
        << (c.profile ? c.profile : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
}

// The process-wide values are fixed on first use, so each case runs in a fresh child of
// this program, which never looks them up itself (a program of its own).
void in_child(const char* profile, const char* home, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    profile ? ::setenv("QUORVEL_PROFILE_DIR", profile, 1) : ::unsetenv("QUORVEL_PROFILE_DIR");
    home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
    // The child must leave through _exit, or it would return into the test runner and go on with
    // the remaining tests.
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child failed; its output is above";
}

TEST(ConfigDir, OverrideProfileFiles) {
  in_child("/tmp/p", nullptr, [] {
    EXPECT_EQ(configdir::dir(), fs::path("/tmp/p/config"));
    EXPECT_EQ(configdir::file("connections"), fs::path("/tmp/p/config/connections"));
    EXPECT_EQ(configdir::file_or_relative("config"), fs::path("/tmp/p/config/config"));
    // Resolved once: later changes of the environment are not seen.
    ::setenv("QUORVEL_PROFILE_DIR", "/elsewhere", 1);
    EXPECT_EQ(configdir::file("config"), fs::path("/tmp/p/config/config"));
    EXPECT_EQ(**configdir::profile_root(), fs::path("/tmp/p"));
  });
}

TEST(ConfigDir, UnusableOverrideHasNoFiles) {
  in_child("", "/Users/a", [] {
    EXPECT_EQ(configdir::profile_root().error().to_string(), "QUORVEL_PROFILE_DIR must not be empty");
    EXPECT_EQ(configdir::dir(), std::nullopt);
    EXPECT_EQ(configdir::file("config"), std::nullopt);
    EXPECT_EQ(configdir::file_or_relative("config"), fs::path());
  });
}

TEST(ConfigDir, HomeProfile) {
  in_child(nullptr, "/Users/a", [] {
    EXPECT_EQ(configdir::dir(), fs::path("/Users/a/.quorvel"));
    ::setenv("HOME", "/Users/b", 1);
    EXPECT_EQ(configdir::dir(), fs::path("/Users/a/.quorvel"));
  });
  in_child(nullptr, nullptr, [] {
    EXPECT_EQ(configdir::dir(), std::nullopt);
    // With neither variable set the path is relative to the working directory, unlike the empty
    // path that an unusable override gives.
    EXPECT_EQ(configdir::file_or_relative("host.conf"), fs::path(".quorvel/host.conf"));
  });
}

}  // namespace

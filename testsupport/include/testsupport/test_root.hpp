// The folder a test process works in. The test main (testsupport/main/) makes it before
// the first case and points HOME and QUORVEL_PROFILE_DIR into it, so that no case, in any
// order, can reach the user's own home or profile: the product resolves both once per
// process, and the first case to look would otherwise fix them for the rest. After each
// case, the checks below fail it when something was resolved outside the root.
// Set up before any case runs and constant afterwards; the checks run on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// Names the root to the test programs a test starts: while their HOME lies in it they
// share it and keep the environment they were given (the test chose their profile).
inline constexpr std::string_view kTestRootVar = "QV_TEST_ROOT";

struct TestRoot {
  std::filesystem::path dir;      // QV_TEST_ROOT
  std::filesystem::path home;     // HOME, dir / "home"
  std::filesystem::path profile;  // QUORVEL_PROFILE_DIR, dir / "profile"
};

// This process's root; only a program started through the test main has one.
const TestRoot& test_root();
// True when `p` names something inside the root (compared by name, not on disk).
bool inside_test_root(const std::filesystem::path& p);

// What a library that resolves a directory once per process has resolved outside the
// root, or none; it must resolve nothing itself.
using RootCheck = std::optional<std::string> (*)();
// Adds a check, from a static initialiser of the object that defines it.
bool add_root_check(RootCheck check);

// Removes `top` and everything in it, whatever modes a case left on its folders.
void remove_tree(const std::filesystem::path& top);

}  // namespace testsupport

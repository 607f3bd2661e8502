// The root every test program runs its cases in: the profile and home the product
// resolves lie in it whichever case looks first, and a case that makes them resolve
// elsewhere fails. The failing runs are re-runs of this program as helper children.
#include "testsupport/test_root.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qv/process.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/hostlock.hpp"
#include "testsupport/host_runtime.hpp"

namespace fs = std::filesystem;
namespace configdir = qv_stream::configdir;
namespace hostlock = qv_stream::hostlock;

namespace {

// Set in a re-run of this program as a helper child: what its one case is given.
constexpr const char* kChildVar = "QV_TEST_ROOT_CHILD";
constexpr auto kChildLimit = std::chrono::seconds(60);
constexpr std::size_t kMaxChildOutput = 1 << 16;

struct Lookup {
  const char* name;
  std::optional<std::string> profile;  // QUORVEL_PROFILE_DIR; none: unset
  std::optional<std::string> home;     // HOME; none: the root's, empty: unset
  std::vector<std::string> reported;   // empty: the child passes
};

const std::vector<Lookup>& lookups() {
  static const std::vector<Lookup> all = {
      {"override elsewhere",
       "/elsewhere/p",
       std::nullopt,
       {"the configuration directory was resolved to /elsewhere/p/config (outside the test root ",
        "the host runtime directory was resolved to /elsewhere/p/runtime"}},
      {"home elsewhere",
       std::nullopt,
       "/elsewhere/h",
       {"the configuration directory was resolved to /elsewhere/h/.quorvel (outside",
        "the capture lock's directory was resolved to /elsewhere/h/Library/Application Support/Quorvel"}},
      {"no home",
       std::nullopt,
       "",
       {"the configuration directory was resolved to none, so its files are named relative to the working "
        "directory (.quorvel/host.conf)"}},
      // Names no folder at all.
      {"unusable override", "relative", std::nullopt, {}},
  };
  return all;
}

// This program again, running only TestRoot.<name>, with `env` added to this one's.
qv::Result<qv::process::Captured> run_case(const std::string& name,
                                           std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  return qv::process::run_capture(
      {.program = "/proc/self/exe", .args = {"--gtest_filter=TestRoot." + name}, .env = std::move(env)}, kChildLimit,
      kMaxChildOutput);
}

// The product looks before the test support is asked anything.
TEST(TestRoot, TheProfileLiesInTheRootWhicheverCaseLooksFirst) {
  const auto dir = configdir::dir();
  const auto runtime = hostlock::session_dir();
  const auto lock = hostlock::lock_path();
  const testsupport::HostRuntime& rt = testsupport::host_runtime();
  EXPECT_EQ(dir, rt.config);
  EXPECT_EQ(runtime, rt.runtime);
  EXPECT_EQ(lock, rt.capture_lock);
}

TEST(TestRoot, ALookupOutsideTheRootFailsTheCaseThatMadeIt) {
  if (const char* name = std::getenv(kChildVar)) {
    for (const Lookup& l : lookups()) {
      if (l.name != std::string_view(name)) continue;
      l.profile ? ::setenv("QUORVEL_PROFILE_DIR", l.profile->c_str(), 1) : ::unsetenv("QUORVEL_PROFILE_DIR");
      if (l.home && l.home->empty()) ::unsetenv("HOME");
      if (l.home && !l.home->empty()) ::setenv("HOME", l.home->c_str(), 1);
      (void)configdir::dir();
      (void)hostlock::lock_path();
      (void)hostlock::session_dir();
    }
    return;
  }
  for (const Lookup& l : lookups()) {
    auto child = run_case("ALookupOutsideTheRootFailsTheCaseThatMadeIt", {{kChildVar, l.name}});
    ASSERT_TRUE(child) << child.error().to_string();
    EXPECT_EQ(child->status.success(), l.reported.empty()) << l.name << "\n" << child->out;
    // Failed as the case itself, not after it.
    std::vector<std::string> texts = l.reported;
    if (!texts.empty()) texts.push_back("[  FAILED  ] TestRoot.ALookupOutsideTheRootFailsTheCaseThatMadeIt (");
    for (const std::string& text : texts)
      EXPECT_NE(child->out.find(text), std::string::npos) << l.name << ": " << text << "\n" << child->out;
  }
  // The children shared this program's root and left it in place.
  EXPECT_TRUE(fs::is_directory(testsupport::test_root().dir));
}

// A root named by a developer's shell rather than a parent test process, whose HOME
// lies elsewhere, is not taken: the program makes its own.
TEST(TestRoot, ARootWhoseHomeLiesElsewhereIsNotTaken) {
  if (std::getenv(kChildVar)) {
    EXPECT_NE(testsupport::test_root().dir, fs::path(std::getenv(kChildVar)));
    EXPECT_TRUE(testsupport::inside_test_root(std::getenv("HOME")));
    EXPECT_EQ(configdir::dir(), testsupport::host_runtime().config);
    return;
  }
  const fs::path stray = testsupport::test_root().dir / "stray";
  fs::create_directories(stray);
  auto child = run_case("ARootWhoseHomeLiesElsewhereIsNotTaken", {{kChildVar, stray.string()},
                                                                  {std::string(testsupport::kTestRootVar), stray.string()},
                                                                  {"HOME", "/elsewhere/h"}});
  ASSERT_TRUE(child) << child.error().to_string();
  EXPECT_TRUE(child->status.success()) << child->out;
  fs::remove_all(stray);
}

}  // namespace

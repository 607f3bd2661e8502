// Which Personal Host signing out stops when no profile override is set: a program of its
// own, since the profile and home are resolved once per process.
#include "jobs/session_cleanup.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "domain/hosting.hpp"
#include "qv/process.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::jobs::session_cleanup {
namespace {

namespace fs = std::filesystem;
using testsupport::write_file;

// Without an override, only a Personal Host of the hosted service is stopped.
TEST(SignOutHost, OnlyAPersonalHostOfTheHostedServiceIsStopped) {
  // Without an override the profile lies in HOME, which the test main put in its root.
  ASSERT_EQ(::unsetenv("QUORVEL_PROFILE_DIR"), 0);
  auto holder = qv::process::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(holder);
  write_file(*qv_stream::hostlock::lock_path(), std::to_string(holder->pid()));
  const fs::path host_conf = qv_stream::settings::host_path();
  const fs::path policy = *qv_stream::configdir::dir() / "managed-host.json";

  write_file(host_conf, "signal = 10.0.0.1:7500\n");
  EXPECT_EQ(personal_host_to_stop(hosting::State{}), std::nullopt) << "self-hosted";
  write_file(host_conf, "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  EXPECT_EQ(personal_host_to_stop(hosting::State{}), holder->pid());
  hosting::State starting;
  starting.managed_host.phase = host_effects::ManagedHostPhase::Starting;
  EXPECT_EQ(personal_host_to_stop(starting), std::nullopt) << "a company host phase";
  write_file(policy, "{}");
  EXPECT_EQ(personal_host_to_stop(hosting::State{}), std::nullopt) << "a company host policy";
  (void)holder->kill(SIGKILL);
  (void)holder->wait();
}

}  // namespace
}  // namespace qv_launcher::jobs::session_cleanup

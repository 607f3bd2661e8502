// For tests of the profile, the host runtime directory and the capture lock: the one HOME
// and QUORVEL_PROFILE_DIR of the whole test process (the launcher resolves both once per
// process), which the test main names before any case runs (testsupport/test_root.hpp),
// and a stand-in "host" process whose pid a capture lock can name.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace testsupport {

struct HostRuntime {
  std::filesystem::path home;          // HOME
  std::filesystem::path profile;       // QUORVEL_PROFILE_DIR
  std::filesystem::path runtime;       // profile / "runtime"
  std::filesystem::path session;       // HOME/Library/Application Support/Quorvel
  std::filesystem::path capture_lock;  // session / "capture.lock"
  std::filesystem::path config;        // profile / "config"
};

// The folders of the test root; removed with it when the program ends.
const HostRuntime& host_runtime();
// Removes the profile (with its runtime and configuration directories) and the home
// (with the session directory), whatever modes a case left on them.
void reset_host_runtime();
// A fixture's first member: the cases of one program share the profile, and each starts
// with it empty before the other members (a shell among them) resolve it.
struct EmptyHostRuntime {
  EmptyHostRuntime() { reset_host_runtime(); }
};
// A valid company host policy ("managed-host.json") in the configuration directory.
void write_company_host_policy();

// A forked child that waits until it is killed; killed and reaped when dropped.
class IdleProcess {
 public:
  IdleProcess();
  ~IdleProcess();
  IdleProcess(const IdleProcess&) = delete;
  IdleProcess& operator=(const IdleProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Writes the capture lock naming `pid` (with a line feed, as a host would).
void write_capture_lock(pid_t pid);

}  // namespace testsupport

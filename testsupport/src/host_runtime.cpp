/*
 * Gives tests the file paths a host uses under the test root, and puts state there: a clean slate,
 * a managed-host policy or a capture lock. The paths are worked out once and shared by the other
 * functions. An IdleProcess supplies a live pid, for instance one to write into the lock, for as
 * long as the object exists.
 */
#include "testsupport/host_runtime.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qv/json.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_root.hpp"

namespace testsupport {

namespace fs = std::filesystem;

const HostRuntime& host_runtime() {
  // Built on the first call and kept for the whole run. The paths stay valid after
  // reset_host_runtime, which removes the folders but not this record.
  static const HostRuntime rt = [] {
    const TestRoot& root = test_root();
    HostRuntime r;
    r.home = root.home;
    r.profile = root.profile;
    r.runtime = r.profile / "runtime";
    r.session = r.home / "Library" / "Application Support" / "Quorvel";
    r.capture_lock = r.session / "capture.lock";
    r.config = r.profile / "config";
    return r;
  }();
  return rt;
}

void reset_host_runtime() {
  const HostRuntime& rt = host_runtime();
  // The whole profile and home go, whatever modes a case left on them: each folder is
  // then made afresh by what first writes there, with the modes it gives.
  for (const fs::path& top : {rt.profile, rt.home}) remove_tree(top);
}

void write_company_host_policy() {
  const HostRuntime& rt = host_runtime();
  fs::create_directories(rt.config);
  // Sets the mode to 0700 explicitly, since create_directories leaves it to the umask and does not
  // touch a folder that already exists.
  fs::permissions(rt.config, fs::perms::owner_all);
  write_file(rt.config / "managed-host.json", qv::json::Json{{"version", 1},
                                                              {"authority", "https://team.quorvel.example"},
                                                              {"workspace_id", "ws-1"},
                                                              {"host_id", "host-1"},
                                                              {"host_token", std::string(64, 'a')},
                                                              {"host_fingerprint", std::string(64, 'b')}}
                                                  .dump(2));
}

// Returns once the child is known to run. The pipe carries no data: the parent closes its own
// write end, so its read ends when the child closes the last one.
IdleProcess::IdleProcess() {
  int ready[2];
  if (::pipe(ready) != 0) std::abort();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    // The child stays here and never returns into the test's code; pause comes back after a
    // handled signal, hence the loop.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // EOF once the child closed its copy: it runs.
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
}

// SIGKILL cannot be caught or ignored, so the wait ends, and reaping the child leaves no zombie
// holding the pid.
IdleProcess::~IdleProcess() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void write_capture_lock(pid_t pid) {
  const HostRuntime& rt = host_runtime();
  write_file(rt.capture_lock, std::to_string(pid) + "\n");
}

}  // namespace testsupport

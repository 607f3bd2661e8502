// Code run in a child process that this process traces, so that a test can act at the
// exact moment the code makes one system call: another process that changes a file
// between two steps of a check, with no hook and no timing in between.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The child's entry into one of `calls` (system call number, index of its path
// argument) naming exactly `path`, the `occurrence`-th time (from 1).
struct SyscallStop {
  std::vector<std::pair<long, int>> calls;
  std::filesystem::path path;
  int occurrence = 1;

  static SyscallStop open_of(std::filesystem::path path, int occurrence = 1);  // open, openat
  static SyscallStop link_to(std::filesystem::path path, int occurrence = 1);  // link, linkat: the new name
};

struct TracedRun {
  std::string result;    // what the body returned in the child; empty when it died
  bool stopped = false;  // the stop was reached and the action ran
};

// Runs `body` in a forked child traced by this process. When the child enters the call
// `stop` names, `at_stop` runs here while the child waits at that call; then the child
// goes on untraced. `body` must not start threads; the child ends with _exit, so no
// exit handler of this process runs in it.
TracedRun run_traced(const std::function<std::string()>& body, const SyscallStop& stop,
                     const std::function<void()>& at_stop);

}  // namespace testsupport

// Child processes: posix_spawn with an explicit program path and argument vector,
// never a shell and never a PATH search; pipes are close-on-exec in the parent.
// Every child is reaped on every path: a Child dropped before it was waited for
// hands its pid to a detached reaper thread.
// A Child is owned by one thread at a time; it may be moved between threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/error.hpp"
#include "qv/fd.hpp"

namespace qv::process {

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
  std::filesystem::path program;      // executed as given
  std::vector<std::string> args;      // argv[1..]
  std::optional<std::string> arg0;    // argv[0]; defaults to the program path
  // Environment changes on top of the parent's (value nullopt unsets).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clear_env = false;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // Parent descriptor -> descriptor number in the child (e.g. a lifetime pipe).
  std::vector<std::pair<int, int>> pass_fds;
  // Start the child in its own process group (so a signal can reach its children).
  bool new_process_group = false;
};

struct ExitStatus {
  int raw = 0;
  bool exited() const;
  int code() const;      // valid when exited()
  bool signaled() const;
  int signal() const;    // valid when signaled()
  bool success() const { return exited() && code() == 0; }
  std::string describe() const;  // "exit status: 1", "signal: 9 (SIGKILL)"
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }

  Fd& stdin_pipe() { return in_; }
  Fd& stdout_pipe() { return out_; }
  Fd& stderr_pipe() { return err_; }

  // Non-blocking: the status once the child has ended.
  Result<std::optional<ExitStatus>> try_wait();
  Result<ExitStatus> wait();
  // Waits up to `limit`, polling; nullopt when still running.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // Sends a signal while the child is not yet reaped.
  Status kill(int sig);
  // Hands the pid to a detached thread that waits for it; this Child forgets it.
  void reap_in_background();

 private:
  friend Result<Child> spawn(const SpawnOptions&);
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  Fd in_, out_, err_;
};

Result<Child> spawn(const SpawnOptions& opt);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
  bool out_overflow = false;  // more than the bound was printed; the child was killed
  bool err_overflow = false;  // the same for standard error
  bool timed_out = false;     // the limit passed; the child was killed
};

// Runs a child to completion with stdin from /dev/null, capturing at most `max_bytes`
// of standard output and `max_err_bytes` (default: the same) of standard error (a
// standard error given as Stdio::Null is discarded instead). On time-out or overflow
// the child is killed and reaped.
Result<Captured> run_capture(SpawnOptions opt, std::chrono::milliseconds limit, std::size_t max_bytes,
                             std::optional<std::size_t> max_err_bytes = std::nullopt);

}  // namespace qv::process

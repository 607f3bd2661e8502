// Driving the real launcher window under an X server with the desktop's own tools
// (xdotool, xwininfo, ImageMagick), for the tests that start the program itself.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv/process.hpp"

namespace qv_launcher::testing {

// Runs an X tool to its end and captures what it prints.
inline qv::Result<qv::process::Captured> tool(std::string program, std::vector<std::string> args) {
  qv::process::SpawnOptions opt;
  opt.program = std::move(program);
  opt.args = std::move(args);
  using namespace std::chrono_literals;
  return qv::process::run_capture(opt, 20s, 1 << 16);
}

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The id of the visible launcher window of process `pid` once it is mapped, or ""
// when none appeared within `limit`.
inline std::string find_launcher_window(pid_t pid, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found =
        tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quorvel"});
    if (found && found->status.success()) {
      std::string window = trimmed(found->out.substr(0, found->out.find('\n')));
      if (!window.empty()) return window;
    }
    if (std::chrono::steady_clock::now() >= end) return {};
    std::this_thread::sleep_for(100ms);
  }
}

// Kills the launcher when a failed check leaves the test early.
class KillOnExit {
 public:
  explicit KillOnExit(qv::process::Child& child) : child_(child) {}
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;
  ~KillOnExit() {
    if (child_.running()) (void)child_.kill(SIGKILL);
  }

 private:
  qv::process::Child& child_;
};

}  // namespace qv_launcher::testing

// Driving the real launcher window under an X server with the desktop's own tools
// (xdotool, xwininfo, ImageMagick), and reading the frames its recording build prints,
// for the tests that start the program itself.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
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
    // --all: by default xdotool matches on any one criterion, so another launcher's window would do.
    auto found =
        tool("/usr/bin/xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quorvel"});
    if (found && found->status.success()) {
      std::string window = trimmed(found->out.substr(0, found->out.find('\n')));
      if (!window.empty()) return window;
    }
    if (std::chrono::steady_clock::now() >= end) return {};
    std::this_thread::sleep_for(100ms);
  }
}

// One item the recorded launcher printed: kind ('T' text, 'C' control), its rectangle,
// whether it was enabled, and its label.
struct Item {
  char kind = 'T';
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool enabled = true;
  std::string label;
};
using Frame = std::vector<Item>;

// Reads the FRAME blocks the recorded launcher prints. A thread drains the pipe all
// the time: a launcher whose frames nobody reads would block on a full pipe and stop
// drawing, answering no input until the test reads again.
class FrameReader {
 public:
  explicit FrameReader(qv::Fd& out)
      : reader_([this, fd = out.get()](std::stop_token stop) { drain(fd, stop); }) {}

  // The next frame that satisfies `want`, within `limit`.
  template <class Pred>
  std::optional<Frame> wait_for(Pred want, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    for (;;) {
      while (auto f = next_buffered())
        if (want(*f)) return f;
      if (ended_) return std::nullopt;
      if (arrived_.wait_until(lock, end) == std::cv_status::timeout) {
        while (auto f = next_buffered())
          if (want(*f)) return f;
        return std::nullopt;
      }
    }
  }

 private:
  void drain(int fd, const std::stop_token& stop) {
    char buf[4096];
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      std::lock_guard lock(mu_);
      if (n <= 0) {
        ended_ = true;
      } else {
        pending_.append(buf, static_cast<std::size_t>(n));
      }
      arrived_.notify_all();
      if (ended_) return;
    }
  }

  // Under mu_.
  std::optional<Frame> next_buffered() {
    const auto start = pending_.find("FRAME\n");
    const auto stop = pending_.find("END\n", start == std::string::npos ? 0 : start);
    if (start == std::string::npos || stop == std::string::npos) return std::nullopt;
    std::istringstream lines(pending_.substr(start + 6, stop - start - 6));
    pending_.erase(0, stop + 4);
    Frame f;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      Item it;
      int enabled = 0;
      in >> it.kind >> it.x0 >> it.y0 >> it.x1 >> it.y1 >> enabled;
      it.enabled = enabled != 0;
      in.get();
      std::getline(in, it.label);
      f.push_back(std::move(it));
    }
    return f;
  }

  std::mutex mu_;
  std::condition_variable arrived_;
  std::string pending_;
  bool ended_ = false;
  std::jthread reader_;  // last: it stops and joins before the members it uses go
};

inline const Item* find(const Frame& f, char kind, const std::string& label, float min_x = -1) {
  for (const Item& it : f)
    if (it.kind == kind && it.label == label && it.x0 >= min_x) return &it;
  return nullptr;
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

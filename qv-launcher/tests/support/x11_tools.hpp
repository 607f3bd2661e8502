// Driving the real launcher window under an X server with the desktop's own tools
// (xdotool, xwininfo, ImageMagick), and reading the frames its recording build prints.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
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

// One item the recorded launcher printed: kind ('T' text, 'C' control, 'B' and 'E' a
// card's start and end, 'W' the window, 'G' a character of the item before that no font
// draws), its rectangle, whether it was enabled, and its label.
struct Item {
  char kind = 'T';
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool enabled = true;
  std::string label;
  std::string value;  // what a field shows (a masked field: its mask)
  bool scrolls = false;  // it lies in a region that scrolls vertically
  bool checked = false;  // a switch that is on, the tab or choice that is the chosen one
  bool focused = false;  // it shows the keyboard's focus ring
  bool cut = false;      // the region it lies in shows only part of it, or none
};
using Frame = std::vector<Item>;

// What a frame says of the left button: how many presses and releases the window had read
// by then, and where it read the last press.
struct ButtonReads {
  int presses = 0;
  int releases = 0;
  float x = 0, y = 0;
};
inline ButtonReads button_reads(const Frame& f) {
  for (const Item& it : f)
    if (it.kind == 'M') {
      ButtonReads r{.x = it.x0, .y = it.y0};
      std::istringstream(it.label) >> r.presses >> r.releases;
      return r;
    }
  return {};
}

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
    if (auto f = std::exchange(put_back_, std::nullopt); f && want(*f)) return f;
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

  // The program prints a frame only when it differs from the one before, so the frame a
  // wait took may be the window as it stays: the next wait looks at it first.
  void put_back(Frame f) {
    std::lock_guard lock(mu_);
    put_back_ = std::move(f);
  }

  // What the newest frame a wait took from the program says of the left button.
  ButtonReads newest_reads() {
    std::lock_guard lock(mu_);
    return reads_;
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
      if (it.kind == 'V') {
        if (!f.empty()) f.back().value = std::move(it.label);
        continue;
      }
      if (it.kind == 'S' || it.kind == 'X' || it.kind == 'F' || it.kind == 'H') {
        if (!f.empty())
          (it.kind == 'S'   ? f.back().scrolls
           : it.kind == 'X' ? f.back().checked
           : it.kind == 'F' ? f.back().focused
                            : f.back().cut) = true;
        continue;
      }
      f.push_back(std::move(it));
    }
    reads_ = button_reads(f);
    return f;
  }

  std::mutex mu_;
  std::condition_variable arrived_;
  std::string pending_;
  std::optional<Frame> put_back_;
  ButtonReads reads_;
  bool ended_ = false;
  std::jthread reader_;  // last: it stops and joins before the members it uses go
};

inline const Item* find(const Frame& f, char kind, const std::string& label, float min_x = -1) {
  for (const Item& it : f)
    if (it.kind == kind && it.label == label && it.x0 >= min_x) return &it;
  return nullptr;
}

// The item of `like`'s kind and label nearest to where `like` stood, or nullptr.
inline const Item* nearest(const Frame& f, const Item& like) {
  const Item* best = nullptr;
  float best_distance = 0;
  for (const Item& it : f) {
    if (it.kind != like.kind || it.label != like.label) continue;
    const float distance = std::abs(it.x0 - like.x0) + std::abs(it.y0 - like.y0);
    if (!best || distance < best_distance) {
      best = &it;
      best_distance = distance;
    }
  }
  return best;
}

// A left click in the middle of `item`.
inline bool click_on(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  auto done = tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  return done && done->status.success();
}

// Every item of a frame with its top left corner, one a line, for failure messages.
inline std::string labels(const Frame& f) {
  std::string out;
  for (const Item& it : f) {
    out += std::string(1, it.kind) + " " + std::to_string(static_cast<int>(it.x0)) + "," +
           std::to_string(static_cast<int>(it.y0)) + " " + it.label;
    if (!it.value.empty()) out += " = " + it.value;
    out += "\n";
  }
  return out;
}

// Each item of `f` the window drew with a character its fonts' atlas lacked ('G' after
// it), as "U+2615 in "Café ☕"", one a line; empty when it drew every one.
inline std::string undrawn_characters(const Frame& f) {
  std::string out;
  for (std::size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i + 1].kind == 'G') out += f[i + 1].label + " in \"" + f[i].label + "\"\n";
  return out;
}

// The frame drawn last within `quiet`, once no more frames come.
inline std::optional<Frame> last_frame(FrameReader& frames, std::chrono::milliseconds quiet) {
  std::optional<Frame> last;
  frames.wait_for(
      [&](const Frame& f) {
        last = f;
        return false;
      },
      quiet);
  return last;
}

// The items of the frame drawn last, for a failure's message.
inline std::string last_texts(FrameReader& frames) {
  using namespace std::chrono_literals;
  const auto last = last_frame(frames, 1s);
  return last ? labels(*last) : "(no frame)\n";
}

}  // namespace qv_launcher::testing

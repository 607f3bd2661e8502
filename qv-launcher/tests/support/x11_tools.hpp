// Driving the real launcher window under an X server with the desktop's own tools
// (xdotool, xwininfo, ImageMagick), and reading the frames its recording build prints,
// for the tests that start the program itself.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "consent_receipt.hpp"
#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::testing {

// For a launcher under test: no session bus, so no status item (even where the test
// itself runs on a desktop), and closing its window quits.
inline const std::pair<std::string, std::optional<std::string>> kNoSessionBus{"DBUS_SESSION_BUS_ADDRESS",
                                                                              std::nullopt};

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
      if (it.kind == 'V') {
        if (!f.empty()) f.back().value = std::move(it.label);
        continue;
      }
      if (it.kind == 'S' || it.kind == 'X') {
        if (!f.empty()) (it.kind == 'S' ? f.back().scrolls : f.back().checked) = true;
        continue;
      }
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

// A profile in use already (an empty private client configuration), so no first-use
// setup question covers the pages.
inline void write_used_profile(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile / "config");
  ::chmod((profile / "config").c_str(), 0700);
  testsupport::write_file(profile / "config" / "config", "");
  ::chmod((profile / "config" / "config").c_str(), 0600);
}

// How a test starts the recording test program.
struct RecordedStart {
  std::filesystem::path program = QV_TEST_BIN_DIR "/qv-launcher-recorded";
  std::filesystem::path profile;  // QUORVEL_PROFILE_DIR
  std::filesystem::path runtime;  // XDG_RUNTIME_DIR, made private here
  // The first-run receipt, so the program starts past the welcome page.
  bool consent = true;
  // Set after the two above (HOME, XDG_CONFIG_HOME, QV_TEST_ROUTES...).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Every hosted origin routed to a loopback stand-in on `port` whose certificate `ca_file`
// issues (the recording program only): nothing leaves loopback.
inline std::vector<std::pair<std::string, std::optional<std::string>>> hosted_origins_at(
    std::uint16_t port, const std::filesystem::path& ca_file) {
  const std::string p = std::to_string(port);
  return {{"QV_TEST_ROUTES", "quorvel.example=" + p + ",account.quorvel.example=" + p + ",company.quorvel.example=" + p},
          {"QV_TEST_CA_FILE", ca_file.string()}};
}

// The recording test program in English on a temporary profile, its frames read from
// the start; killed when dropped if it still runs.
class RecordedLauncher {
 public:
  static qv::Result<std::unique_ptr<RecordedLauncher>> start(RecordedStart how) {
    ::chmod(how.runtime.c_str(), 0700);
    if (how.consent) give_consent(how.profile);
    qv::process::SpawnOptions opt;
    opt.program = how.program.string();
    opt.env = {{"QUORVEL_PROFILE_DIR", how.profile.string()},
               {"XDG_RUNTIME_DIR", how.runtime.string()},
               {"LC_ALL", "en_US.UTF-8"},
               kNoSessionBus};
    for (auto& v : how.env) opt.env.push_back(std::move(v));
    opt.out = qv::process::Stdio::Pipe;
    opt.err = qv::process::Stdio::Null;
    auto child = qv::process::spawn(opt);
    if (!child) return std::unexpected(child.error());
    return std::unique_ptr<RecordedLauncher>(new RecordedLauncher(std::move(*child)));
  }
  RecordedLauncher(const RecordedLauncher&) = delete;
  RecordedLauncher& operator=(const RecordedLauncher&) = delete;
  ~RecordedLauncher() {
    if (child_.running()) (void)child_.kill(SIGKILL);
  }

  qv::process::Child& process() { return child_; }
  FrameReader& frames() { return *frames_; }

  // The first frame that satisfies `want` within `limit`; once one came, the program's
  // window is looked up too (window() is "" when it was not mapped within 10 s).
  template <class Pred>
  std::optional<Frame> first_frame(Pred want, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    auto f = frames_->wait_for(std::move(want), limit);
    if (f) window_ = find_launcher_window(child_.pid(), 10s);
    return f;
  }
  const std::string& window() const { return window_; }

  // Clicks the text field `field`, waits until it holds the keyboard, types `text` at
  // the end of what it holds and waits until it shows `shown` (a masked field shows its
  // mask), then presses Return. Keys sent before the field holds the keyboard are lost.
  bool type_into(const Item& field, const std::string& text, const std::string& shown, bool enter = true) {
    using namespace std::chrono_literals;
    why_.clear();
    Frame last;
    auto seen = [&last](auto want) {
      return [&last, want](const Frame& f) {
        last = f;
        return want(f);
      };
    };
    auto fail = [&](const std::string& step) {
      why_ = step + "; the last frame:\n" + labels(last);
      return false;
    };
    auto typing = [](const Frame& f) { return find(f, 'K', "typing") != nullptr; };
    frames_->wait_for([](const Frame&) { return false; }, 0ms);  // older frames say nothing of this click
    if (!click_on(window_, field)) return fail("the click failed");
    if (!frames_->wait_for(seen(typing), 10s)) return fail("the field never took the keyboard");
    auto end = tool("/usr/bin/xdotool", {"key", "End"});
    auto typed = tool("/usr/bin/xdotool", {"type", "--delay", "20", text});
    if (!end || !end->status.success() || !typed || !typed->status.success()) return fail("xdotool failed");
    const std::string hint = field.label;
    auto shows = [&](const Frame& f) {
      const Item* it = find(f, 'C', hint);
      return it && it->value == shown;
    };
    if (!frames_->wait_for(seen(shows), 10s)) return fail("the field never showed \"" + shown + "\"");
    if (!enter) return true;
    auto pressed = tool("/usr/bin/xdotool", {"key", "Return"});
    if (!pressed || !pressed->status.success()) return fail("xdotool failed");
    // Return releases the keyboard; the next field clicked must not meet this one still holding it.
    if (!frames_->wait_for(seen([&](const Frame& f) { return !typing(f); }), 5s))
      return fail("Return did not release the keyboard");
    return true;
  }
  // Why the last type_into failed.
  const std::string& why() const { return why_; }

  // Closes the window as its user would; true once the program has ended within 10 s.
  bool close() {
    using namespace std::chrono_literals;
    if (window_.empty() || !tool(QV_TEST_BIN_DIR "/x11_close_window", {window_})) return false;
    auto ended = child_.wait_for(10s);
    return ended && *ended;
  }

 private:
  explicit RecordedLauncher(qv::process::Child child)
      : child_(std::move(child)), frames_(std::make_unique<FrameReader>(child_.stdout_pipe())) {}

  qv::process::Child child_;
  std::unique_ptr<FrameReader> frames_;  // after child_: its reader stops before the pipe closes
  std::string window_;
  std::string why_;
};

}  // namespace qv_launcher::testing

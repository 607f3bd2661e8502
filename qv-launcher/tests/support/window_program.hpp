// One way for a window test to start the real program: under the X server of the test
// run (the test is skipped without one), on a profile, a private runtime folder and a
// home of the test's own, with the environment every window test needs; the first frame
// and the window are waited for, and the program is killed when the test ends, with
// every process it started.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "consent_receipt.hpp"
#include "qv/process.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/temp_dir.hpp"
#include "x11_tools.hpp"

namespace qv_launcher::testing {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How long a window test waits for what will happen (a first frame, a page answering a
// click, a file written): the sanitized program on a loaded two-core machine takes well
// over 20 s to its first frame. A wait whose condition holds ends at once.
inline constexpr std::chrono::seconds kWindowLimit = 4 * testsupport::kEventualLimit;

// The recording build, which prints every frame it draws, and the program as installed.
inline const std::filesystem::path kRecordedProgram = QV_TEST_BIN_DIR "/qv-launcher-recorded";
inline const std::filesystem::path kProgram = QV_LAUNCHER_EXE;

// A profile in use already (a private client configuration holding `config`), so no
// first-use setup question covers the pages.
inline void write_used_profile(const std::filesystem::path& profile, std::string_view config = "") {
  std::filesystem::create_directories(profile / "config");
  ::chmod((profile / "config").c_str(), 0700);
  testsupport::write_file(profile / "config" / "config", config);
}

// Every hosted origin routed to a loopback stand-in on `port` whose certificate the CA
// `ca_pem` issues (the recording program only): nothing leaves loopback. The CA's file
// is written into `dir`.
inline Env hosted_origins_at(std::uint16_t port, std::string_view ca_pem, const std::filesystem::path& dir) {
  const std::string p = std::to_string(port);
  testsupport::write_file(dir / "ca.pem", ca_pem);
  return {{"QV_TEST_ROUTES", "quorvel.example=" + p + ",account.quorvel.example=" + p + ",company.quorvel.example=" + p},
          {"QV_TEST_CA_FILE", (dir / "ca.pem").string()}};
}

// How a test starts the program.
struct ProgramStart {
  std::filesystem::path program = kRecordedProgram;
  std::vector<std::string> args;
  // It prints its frames (the recording build); they are read from the start.
  bool frames = true;
  // The first-run receipt, so the program starts past the welcome page.
  bool consent = true;
  // Without frames: standard output is a pipe the test reads once the program ended.
  bool keep_stdout = false;
  // Its standard error goes to the test's log, so a start that fails says why.
  bool log_stderr = false;
  // DBUS_SESSION_BUS_ADDRESS; none: the bus of its private runtime folder, where none
  // runs (even where the test itself runs on a desktop), so no status item, and closing
  // the window quits.
  std::optional<std::string> session_bus;
  // Set after the rest (QV_TEST_ROUTES...).
  Env env;
};

// The folders a started program lives in.
struct ProgramPlace {
  std::filesystem::path profile;  // QUORVEL_PROFILE_DIR
  std::filesystem::path runtime;  // XDG_RUNTIME_DIR, private
  std::filesystem::path home;     // HOME, with XDG_CONFIG_HOME under it
};

inline qv::process::SpawnOptions spawn_options(const ProgramStart& how, const ProgramPlace& place) {
  qv::process::SpawnOptions opt;
  opt.program = how.program.string();
  opt.args = how.args;
  opt.env = {{"QUORVEL_PROFILE_DIR", place.profile.string()},
             {"XDG_RUNTIME_DIR", place.runtime.string()},
             {"HOME", place.home.string()},
             {"XDG_CONFIG_HOME", (place.home / ".config").string()},
             {"LC_ALL", "en_US.UTF-8"},
             {"DBUS_SESSION_BUS_ADDRESS", how.session_bus.value_or("unix:path=" + (place.runtime / "bus").string())}};
  for (const auto& v : how.env) opt.env.push_back(v);
  // Its own process group: the programs it starts are ended with it.
  opt.new_process_group = true;
  opt.out = how.frames || how.keep_stdout ? qv::process::Stdio::Pipe : qv::process::Stdio::Null;
  opt.err = how.log_stderr ? qv::process::Stdio::Inherit : qv::process::Stdio::Null;
  return opt;
}

// The started program; when dropped, it and whatever of its process group still runs
// are killed.
class WindowProgram {
 public:
  static qv::Result<std::unique_ptr<WindowProgram>> start(const ProgramStart& how, const ProgramPlace& place) {
    ::chmod(place.runtime.c_str(), 0700);
    if (how.consent) give_consent(place.profile);
    auto child = qv::process::spawn(spawn_options(how, place));
    if (!child) return std::unexpected(child.error());
    return std::unique_ptr<WindowProgram>(new WindowProgram(std::move(*child), how.frames));
  }
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;
  ~WindowProgram() {
    // A start that hangs may have children of its own (a fork that never reached its
    // program, a helper it waits for); they would hold the profile's lock and the log.
    // The group's id stays taken while any of them lives, so this reaches no stranger.
    if (child_.pid() <= 0) return;
    ::kill(-child_.pid(), SIGKILL);
    // Gone before the next test starts its own: a dying window still mapped where the next
    // one opens would take that test's clicks and keys.
    (void)child_.wait_for(kWindowLimit);
  }

  qv::process::Child& process() { return child_; }
  // Only for a program started with frames.
  FrameReader& frames() { return *frames_; }

  // The first frame that satisfies `want` within `limit`, once the program's window is
  // mapped too; nullopt and why() otherwise.
  template <class Pred>
  std::optional<Frame> first_frame(Pred want, std::chrono::milliseconds limit = kWindowLimit) {
    auto f = frames_->wait_for(std::move(want), limit);
    if (!f) {
      why_ = "no such frame within " + std::to_string(limit.count()) + " ms; the last one:\n" + last_texts(*frames_);
      return std::nullopt;
    }
    if (!find_window(kWindowLimit)) return std::nullopt;
    return f;
  }
  // Waits up to `limit` for the program's window to be mapped; false and why() when it
  // was not.
  bool find_window(std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      window_ = find_launcher_window(child_.pid(), 0ms);
      if (!window_.empty()) return true;
      // A launcher that ended shows no window later: say how it ended instead of waiting.
      if (auto ended = child_.try_wait(); ended && *ended) {
        why_ = "the launcher ended before its window appeared: " + (*ended)->describe();
        return false;
      }
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    why_ = "no launcher window appeared";
    return false;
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
    // The keys go to this window whatever the pointer or an earlier program left focused.
    auto focused = tool("/usr/bin/xdotool", {"windowfocus", "--sync", window_});
    if (!focused || !focused->status.success()) return fail("the window could not take the keyboard");
    // A field that holds the keyboard already (one given it as its step opened) may draw
    // nothing new for the click: the newest frame, read first, shows it.
    if (!click(field, seen(typing))) {
      why_ = "the field never took the keyboard: " + why_;
      return false;
    }
    auto end = tool("/usr/bin/xdotool", {"key", "End"});
    auto typed = tool("/usr/bin/xdotool", {"type", "--delay", "20", text});
    if (!end || !end->status.success() || !typed || !typed->status.success()) return fail("xdotool failed");
    const std::string hint = field.label;
    auto shows = [&](const Frame& f) {
      const Item* it = find(f, 'C', hint);
      return it && it->value == shown;
    };
    auto typed_in = frames_->wait_for(seen(shows), kWindowLimit);
    if (!typed_in) return fail("the field never showed \"" + shown + "\"");
    if (!enter) {
      frames_->put_back(std::move(*typed_in));  // it may already show what the text enabled
      return true;
    }
    auto pressed = tool("/usr/bin/xdotool", {"key", "Return"});
    if (!pressed || !pressed->status.success()) return fail("xdotool failed");
    // Return releases the keyboard; the next field clicked must not meet this one still holding it.
    auto released = frames_->wait_for(seen([&](const Frame& f) { return !typing(f); }), kWindowLimit);
    if (!released) return fail("Return did not release the keyboard");
    // The toolkit says it wants the keyboard a frame late: the frame that shows the field
    // released may already show what Return did.
    frames_->put_back(std::move(*released));
    return true;
  }
  // Clicks the middle of `item` where the newest frame has it and waits for a frame that
  // satisfies `acted`: that frame (the newest one itself when it does already, without a
  // click), or none and why(). No quiet moment stands for a page at rest, as a busy
  // program draws its next frame late, not never: the button goes down alone, and only
  // where the frame that read the press shows the item under it does it come up there.
  // Elsewhere the page moved the item as the press came (a line above it came or went):
  // the button comes up away from both, so nothing is clicked, and the click is made
  // again where the item stands now. A click read on the item that brings no such frame
  // changed nothing, and why() says so.
  template <class Pred>
  std::optional<Frame> click(const Item& item, Pred acted) {
    using namespace std::chrono_literals;
    constexpr int kTries = 4;
    Item at = item;
    std::optional<Frame> last;
    const auto shown = [&] { return "; the last frame:\n" + (last ? labels(*last) : std::string("(none)\n")); };
    const auto fail = [&](const std::string& what) {
      why_ = what + shown();
      return std::optional<Frame>();
    };
    for (int attempt = 1;;) {
      // The frames printed so far, read through: the newest places the item and gives the
      // counts the click adds to.
      if (auto now = last_frame(*frames_, 0ms)) last = std::move(now);
      if (last && acted(*last)) return last;
      if (last && !nearest(*last, at)) {
        // Taken away for a moment by a page still settling: clicked once it is back.
        const auto back = [&](const Frame& f) {
          last = f;
          return nearest(f, at) != nullptr;
        };
        if (!frames_->wait_for(back, kWindowLimit)) return fail("no \"" + at.label + "\" to click");
        frames_->put_back(*last);
        continue;
      }
      if (last) at = *nearest(*last, at);
      const ButtonReads before = frames_->newest_reads();
      const int x = static_cast<int>((at.x0 + at.x1) / 2), y = static_cast<int>((at.y0 + at.y1) / 2);
      std::string where = "the click on \"" + at.label + "\" at " + std::to_string(x) + "," + std::to_string(y);
      auto down = tool("/usr/bin/xdotool", {"mousemove", "--window", window_, std::to_string(x), std::to_string(y),
                                            "mousedown", "1"});
      if (!down || !down->status.success()) return fail(where + " could not be sent");
      auto pressed = frames_->wait_for(
          [&](const Frame& f) {
            last = f;
            return button_reads(f).presses > before.presses;
          },
          kWindowLimit);
      // Where the window read the press: the pointer stops at the screen's edge, so a
      // window reaching past it reads a press meant beyond the edge at the edge.
      const ButtonReads read = pressed ? button_reads(*pressed) : ButtonReads{};
      if (pressed && (std::abs(read.x - static_cast<float>(x)) > 1 || std::abs(read.y - static_cast<float>(y)) > 1))
        where += " (read at " + std::to_string(static_cast<int>(read.x)) + "," + std::to_string(static_cast<int>(read.y)) + ")";
      const auto under = [&](const Frame& f) {
        const Item* it = nearest(f, at);
        return it && it->x0 <= read.x && read.x <= it->x1 && it->y0 <= read.y && read.y <= it->y1;
      };
      const bool on_item = pressed && under(*pressed);
      // Away from the item and from what the press landed on, the release clicks neither.
      const std::vector<std::string> up =
          on_item ? std::vector<std::string>{"mouseup", "1"}
                  : std::vector<std::string>{"mousemove", "--window", window_, "1", "1", "mouseup", "1"};
      auto released = tool("/usr/bin/xdotool", up);
      if (!released || !released->status.success()) return fail(where + " could not be released");
      if (!pressed) return fail(where + " was never read");
      // The button was still down when that frame was drawn: its release comes after it.
      const int releases = button_reads(*pressed).releases;
      // What the window drew, apart from the button's reads: a click that changed nothing
      // draws it again.
      const auto drawn = [](const Frame& f) {
        std::string out;
        for (const Item& it : f)
          if (it.kind != 'M') out += labels({it}) + (it.checked ? "checked\n" : "");
        return out;
      };
      const std::string at_press = drawn(*pressed);
      bool read_up = false, stayed = true, changed = false;
      auto seen = frames_->wait_for(
          [&](const Frame& f) {
            last = f;
            if (on_item && acted(f)) return true;
            changed = changed || drawn(f) != at_press;
            if (button_reads(f).releases <= releases) return false;
            // The release is read where the page has the item now: under it still, or the
            // item moved away between the press and the release and nothing was clicked.
            if (!read_up) stayed = under(f);
            read_up = true;
            return !on_item || !stayed;
          },
          kWindowLimit);
      if (seen && on_item && acted(*seen)) return seen;
      if (!read_up) return fail(where + " was never released");
      if (on_item && stayed)
        return fail(where + (changed ? " did not do what was awaited" : " changed nothing") +
                    ", though the window read its press and release on it");
      if (attempt++ == kTries)
        return fail(where + " found it elsewhere " + std::to_string(kTries) + " times: the page kept moving it");
    }
  }

  // Why the last first_frame, find_window, type_into or click failed.
  const std::string& why() const { return why_; }

  // Closes the window as its user would; the program's end once it came.
  std::optional<qv::process::ExitStatus> close() {
    if (window_.empty() || !tool(QV_TEST_BIN_DIR "/x11_close_window", {window_})) return std::nullopt;
    auto ended = child_.wait_for(kWindowLimit);
    return ended ? *ended : std::nullopt;
  }

 private:
  WindowProgram(qv::process::Child child, bool frames) : child_(std::move(child)) {
    if (frames) frames_ = std::make_unique<FrameReader>(child_.stdout_pipe());
  }

  qv::process::Child child_;
  std::unique_ptr<FrameReader> frames_;  // after child_: its reader stops before the pipe closes
  std::string window_;
  std::string why_;
};

// The X server of the test run answers; on a busy machine it may still be starting as
// the first test begins.
inline bool x_server_answers() {
  return testsupport::eventually(
      [] {
        auto up = tool("/usr/bin/xdotool", {"getdisplaygeometry"});
        return up && up->status.success();
      },
      kWindowLimit);
}

// The tests share one X server: no key or button an earlier test left down stays down,
// and the pointer rests in the screen's corner, away from where a window opens.
inline void release_x_input() {
  (void)tool("/usr/bin/xdotool", {"keyup", "Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R",
                                  "Super_L", "Super_R", "ISO_Level3_Shift"});
  for (const char* button : {"1", "2", "3"}) (void)tool("/usr/bin/xdotool", {"mouseup", button});
  (void)tool("/usr/bin/xdotool", {"mousemove", "--sync", "0", "0"});
}

// The fixture of a test that starts the real program.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    ASSERT_TRUE(x_server_answers()) << "the X server " << std::getenv("DISPLAY") << " never answered";
    release_x_input();
  }

  // Starts the program on this test's folders; a failed start fails the test and gives
  // nullptr. A program started before is killed first.
  WindowProgram* start(const ProgramStart& how = {}) {
    started_.reset();
    auto made = WindowProgram::start(how, place());
    if (!made) {
      ADD_FAILURE() << "could not start " << how.program << ": " << made.error().to_string();
      return nullptr;
    }
    started_ = std::move(*made);
    return started_.get();
  }
  ProgramPlace place() const { return {profile.path(), runtime.path(), home.path()}; }

  // A program started and the first frame it showed.
  struct Started {
    WindowProgram* program;
    Frame first;
  };
  // Starts the program as start() does and waits for its first frame that satisfies
  // `want`, with its window mapped; none once the test failed, saying why.
  template <class Pred>
  std::optional<Started> start_showing(Pred want, const ProgramStart& how = {}) {
    WindowProgram* program = start(how);
    if (!program) return std::nullopt;
    auto first = program->first_frame(std::move(want));
    if (!first) {
      ADD_FAILURE() << "no first frame as awaited: " << program->why();
      return std::nullopt;
    }
    return Started{program, std::move(*first)};
  }

  testsupport::TempDir runtime, home, profile;

 private:
  std::unique_ptr<WindowProgram> started_;
};

}  // namespace qv_launcher::testing

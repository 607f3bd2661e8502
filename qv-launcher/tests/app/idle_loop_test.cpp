// The window loop with no input, headless: the program's order (a requested frame first,
// then the pump, then a wait until the pump's deadline, computed by the same
// wait_timeout), a manual clock that jumps to each deadline, and the App's frames drawn
// by the headless UI. With nothing changing the loop draws nothing and never waits zero;
// one change draws one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/event_loop.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::HeadlessUi;
using qv_stream::mac_session_service::LocalSharingKind;

constexpr auto kCap = 1000ms;   // the program's longest wait
constexpr int kMaxTurns = 500;  // far more than 10 s of waits need: past it the loop spins

// What a frame put on screen, to tell a frame that changed nothing.
std::vector<std::string> screen(const Recorder& recorder) {
  std::vector<std::string> out;
  for (const Recorded& r : recorder.items())
    out.push_back(r.label + "|" + r.value + "|" + std::to_string(r.min.x) + "," + std::to_string(r.min.y) + "|" +
                  (r.enabled ? "on" : "off") + "|" + (r.checked ? (*r.checked ? "1" : "0") : "-"));
  return out;
}

struct Turns {
  int frames = 0;
  int unchanged_frames = 0;  // drawn although nothing on screen changed
  int passes = 0;
  int zero_waits = 0;
  int longest_ms = 0;
  bool blocked = false;  // ended waiting for an event, with no deadline
};

// One App's window loop.
class Loop {
 public:
  Loop(Harness& h, HeadlessUi& ui) : h_(h), ui_(ui) {}

  // The first frame, as the window draws it when it opens.
  void open() {
    h_->process_background(h_.loop);
    draw();
  }

  // Turns of the loop for `span` of the manual clock, or until it waits for an event.
  Turns run(std::chrono::milliseconds span) {
    Turns r;
    const Instant end = h_.clock.steady_now() + span;
    for (int turn = 0; turn < kMaxTurns && h_.clock.steady_now() < end; ++turn) {
      if (h_.window->redraws > served_) {
        ++r.frames;
        if (!draw()) ++r.unchanged_frames;
        continue;
      }
      h_->process_background(h_.loop);
      ++r.passes;
      if (h_.window->redraws > served_) continue;
      const auto wait = wait_timeout(h_.loop.deadline.value_or(Instant::max()), h_.clock.steady_now(), kCap);
      if (!wait) {
        r.blocked = true;
        break;
      }
      if (*wait == 0ms) ++r.zero_waits;
      r.longest_ms = std::max(r.longest_ms, static_cast<int>(wait->count()));
      h_.clock.advance(*wait);
    }
    EXPECT_TRUE(r.blocked || h_.clock.steady_now() >= end) << "the loop spun: " << r.passes << " passes";
    return r;
  }

 private:
  // Draws a frame and applies its Action as the loop does; true when the screen changed.
  bool draw() {
    served_ = h_.window->redraws;
    if (auto action = ui_.draw(*h_)) h_->apply(std::move(*action));
    auto now = screen(ui_.recorder);
    const bool changed = now != last_;
    last_ = std::move(now);
    return changed;
  }

  Harness& h_;
  HeadlessUi& ui_;
  int served_ = 0;
  std::vector<std::string> last_;
};

// Deadlines the steps leave behind: each is served or moved by the pass that sees it, so
// the loop never waits zero twice and never spins.
TEST(IdleLoop, DeadlinesAreServedOrMovedNeverLeftBehind) {
  struct Step {
    const char* what;
    std::function<void(App&, Instant now)> set;
    int frames;
  };
  const Step rows[] = {
      {"no deadline set", [](App&, Instant) {}, 0},
      {"a repaint already due", [](App& a, Instant now) { a.repaint_at = now - 1s; }, 1},
      {"a repaint at time zero", [](App& a, Instant) { a.repaint_at = Instant{}; }, 1},
      {"a repaint due now", [](App& a, Instant now) { a.repaint_at = now; }, 1},
      {"a retry past due on a stream that cannot retry",
       [](App& a, Instant now) { a.directory.sync.slots[0].refresh.retry_at = now - 1s; }, 0},
      {"a retry at time zero on a stream that cannot retry",
       [](App& a, Instant) { a.directory.sync.slots[1].refresh.retry_at = Instant{}; }, 0},
  };
  for (const Step& row : rows) {
    SCOPED_TRACE(row.what);
    HeadlessUi ui;
    Harness h;
    Loop loop(h, ui);
    h->tab = Tab::Computers;
    loop.open();
    row.set(*h, h.clock.steady_now());
    const Turns r = loop.run(10s);
    EXPECT_EQ(r.frames, row.frames);
    EXPECT_EQ(r.zero_waits, 0);
    EXPECT_GT(r.longest_ms, 0);
    EXPECT_LE(r.longest_ms, kCap.count());
  }
}

TEST(IdleLoop, BeforeTheConsentTheLoopWaitsForAnEvent) {
  HeadlessUi ui;
  Harness h(/*consent_complete=*/false);
  Loop loop(h, ui);
  loop.open();
  const Turns r = loop.run(10s);
  EXPECT_TRUE(r.blocked);
  EXPECT_EQ(r.passes, 1);
  EXPECT_EQ(r.frames, 0);
}

// Each page left alone for 10 s: no frame unless what it shows changed, and no wait
// longer than a second or of zero.
TEST(IdleLoop, EveryPageDrawsOnlyWhatChanged) {
  struct Step {
    Tab tab;
    int least_frames;
    int most_frames;
  };
  // The Security page shows "Last checked N seconds ago": one frame for each new N, and
  // one for each service status read that ends.
  const Step rows[] = {{Tab::Remote, 0, 0},   {Tab::Computers, 0, 0}, {Tab::Account, 0, 0},
                      {Tab::Settings, 0, 0}, {Tab::Security, 9, 13}};
  for (const Step& row : rows) {
    SCOPED_TRACE(std::string(tab_label(row.tab)));
    HeadlessUi ui;
    Harness h;
    Loop loop(h, ui);
    h.services.stores.sharing_status.state.kind = LocalSharingKind::Enabled;
    h->tab = row.tab;
    loop.open();
    const Turns r = loop.run(10s);
    EXPECT_GE(r.frames, row.least_frames);
    EXPECT_LE(r.frames, row.most_frames);
    EXPECT_EQ(r.unchanged_frames, 0);
    EXPECT_EQ(r.zero_waits, 0);
    EXPECT_LE(r.longest_ms, kCap.count());
  }
}

// One change while the loop idles: one frame that shows it, and nothing after.
TEST(IdleLoop, OneChangeDrawsOneFrame) {
  struct Step {
    const char* what;
    Tab tab;
    std::function<void(Harness&)> change;
    const char* shown;
  };
  const Step rows[] = {
      {"a job result", Tab::Computers,
       [](Harness& x) { x->session_cleanup.tx.send({{"host did not stop"}, 0}); },
       "Signed out, but cleanup failed: host did not stop"},
      {"a viewer asks the running host for approval", Tab::Computers,
       [](Harness& x) {
         x.services.stores.pending_approvals = ApprovalSnapshot{.pid = 4, .nonce = "n", .pending = {{.id = "r1"}}};
       },
       "1 connection(s) awaiting approval"},
      {"another program writes the settings file", Tab::Settings,
       [](Harness& x) {
         const auto path = x->settings.page.path(settings_view::SettingsTarget::Client);
         std::filesystem::create_directories(path.parent_path());
         std::ofstream(path, std::ios::app) << "\n";
       },
       nullptr},
  };
  for (const Step& row : rows) {
    SCOPED_TRACE(row.what);
    HeadlessUi ui;
    Harness h;
    Loop loop(h, ui);
    h->tab = row.tab;
    loop.open();
    EXPECT_EQ(loop.run(2s).frames, 0);
    row.change(h);
    const Turns r = loop.run(5s);
    EXPECT_EQ(r.frames, 1);
    if (row.shown) {
      EXPECT_EQ(r.unchanged_frames, 0);
      EXPECT_TRUE(ui.recorder.has_text(row.shown));
    }
    EXPECT_EQ(r.zero_waits, 0);
  }
}

}  // namespace
}  // namespace qv_launcher

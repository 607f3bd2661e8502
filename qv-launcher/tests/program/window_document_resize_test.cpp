// The real program with a document open in its viewer, from the welcome page and from
// the Settings page's documents card, while the window is made shorter, narrower,
// taller and wider with real X requests: after each the program still runs and draws
// the viewer at the new size.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "window_program.hpp"

namespace {

using namespace std::chrono_literals;

using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::last_texts;
using qv_launcher::testing::tool;
using qv_launcher::testing::WindowProgram;

// The window's smallest size (620 x 520) to a large one; a shrink of the height alone
// first, as a user drags the bottom edge.
constexpr std::pair<int, int> kSizes[] = {{1160, 560}, {1160, 760}, {1160, 700}, {620, 520},
                                          {1600, 1000}, {620, 1000}, {1600, 520}, {1160, 760}};

bool drawn_at(const Frame& f, int w, int h) {
  const Item* win = find(f, 'W', "window");
  return win && win->x1 == static_cast<float>(w) && win->y1 == static_cast<float>(h);
}

class DocumentResizeWindow : public qv_launcher::testing::WindowTest {
 protected:
  // Clicks `label` in `from`; the frame that then shows `shown`.
  std::optional<Frame> click_until(WindowProgram& p, const Frame& from, const std::string& label,
                                   const std::string& shown) {
    const Item* it = find(from, 'C', label);
    if (!it) {
      ADD_FAILURE() << "no \"" << label << "\" in:\n" << labels(from);
      return std::nullopt;
    }
    if (!click_on(p.window(), *it)) return std::nullopt;
    auto f = p.frames().wait_for([&](const Frame& g) { return find(g, 'C', shown) != nullptr; }, kWindowLimit);
    if (f) return f;
    ADD_FAILURE() << "\"" << label << "\" never showed \"" << shown << "\":\n" << last_texts(p.frames());
    return std::nullopt;
  }

  // Each size in turn: the program must still run and draw the viewer (its "Close") at it.
  // The frame at the last size is put back: the window as it stays, which the next wait reads.
  void resize_through_sizes(WindowProgram& p, const std::string& form) {
    for (const auto& [w, h] : kSizes) {
      SCOPED_TRACE(form + " at " + std::to_string(w) + "x" + std::to_string(h));
      auto sized = tool("/usr/bin/xdotool", {"windowsize", p.window(), std::to_string(w), std::to_string(h)});
      ASSERT_TRUE(sized && sized->status.success());
      auto f = p.frames().wait_for(
          [&](const Frame& g) { return drawn_at(g, w, h) && find(g, 'C', "Close") != nullptr; }, kWindowLimit);
      if (!f) (void)p.process().wait_for(kWindowLimit);  // an aborted program's frames end before it is reaped
      ASSERT_TRUE(p.process().running()) << "the program ended";
      ASSERT_TRUE(f) << "no frame with the viewer at this size; the last one:\n" << last_texts(p.frames());
      p.frames().put_back(std::move(*f));
    }
  }
};

TEST_F(DocumentResizeWindow, TheViewerOnTheWelcomePageOutlivesEverySize) {
  WindowProgram* program = start({.consent = false});
  ASSERT_TRUE(program);
  auto welcome =
      program->first_frame([](const Frame& f) { return find(f, 'C', "Agree and get started") != nullptr; });
  ASSERT_TRUE(welcome) << program->why();
  auto summary = click_until(*program, *welcome, "View", "Open full document");
  ASSERT_TRUE(summary);
  resize_through_sizes(*program, "summary");
  auto full = program->frames().wait_for([](const Frame& f) { return find(f, 'C', "Open full document") != nullptr; },
      kWindowLimit);
  ASSERT_TRUE(full);
  ASSERT_TRUE(click_until(*program, *full, "Open full document", "Close"));
  resize_through_sizes(*program, "full");
  EXPECT_TRUE(program->close());
}

TEST_F(DocumentResizeWindow, TheViewerFromTheSettingsDocumentsCardOutlivesEverySize) {
  qv_launcher::testing::write_used_profile(profile.path());
  WindowProgram* program = start();
  ASSERT_TRUE(program);
  auto shown = program->first_frame([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; });
  ASSERT_TRUE(shown) << program->why();
  auto settings = click_until(*program, *shown, "Settings", "End User License Agreement");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(click_until(*program, *settings, "End User License Agreement", "Open full document"));
  resize_through_sizes(*program, "summary");
  EXPECT_TRUE(program->close());
}

}  // namespace

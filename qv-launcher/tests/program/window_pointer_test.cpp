// The real program under an X server, driven by pointer motion alone, as a mouse moves it
// (XTest; no button, no key): a pointer that comes to rest on a control gets the control's
// tooltip with no further event, whether the window holds the keyboard or not, and the
// tooltip is gone from the first frame after the pointer left the window, across its edge
// or by another window coming over it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "window_program.hpp"

namespace {

using namespace std::chrono_literals;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::tool;
using qv_launcher::testing::trimmed;
using qv_launcher::testing::WindowProgram;

// The account strip's button, whose tooltip says what it does; on every page.
constexpr const char* kStripButton = "Local connections do not need an account";

// The root window's id, to give the keyboard to the desktop itself.
std::string root_window() {
  auto info = tool("/usr/bin/xwininfo", {"-root", "-int"});
  if (!info || !info->status.success()) return {};
  const std::string marker = "Window id: ";
  const auto at = info->out.find(marker);
  if (at == std::string::npos) return {};
  return trimmed(info->out.substr(at + marker.size(), info->out.find(' ', at + marker.size()) - at - marker.size()));
}

// A borderless window over the whole screen, mapped once made: the pointer, which does not
// move, is then over it, and the launcher is told its window was left at a place inside it.
class Cover {
 public:
  Cover() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    SDL_Rect screen{};
    if (SDL_GetDisplayBounds(0, &screen) != 0) return;
    // Under X, showing a window waits until the server mapped it.
    window_ =
        SDL_CreateWindow("cover", screen.x, screen.y, screen.w, screen.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
  }
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;
  ~Cover() {
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool shown() const { return window_ != nullptr; }

 private:
  SDL_Window* window_ = nullptr;
};

enum class Leave : std::uint8_t { PastTheEdge, UnderAWindow };

struct PointerCase {
  const char* id;
  bool focused;  // the window holds the keyboard
  Leave leave;
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.id; }

class WindowPointer : public qv_launcher::testing::WindowTest,
                      public ::testing::WithParamInterface<PointerCase> {};

TEST_P(WindowPointer, ATooltipShowsToAPointerThatRestsAndGoesWhenItLeaves) {
  qv_launcher::testing::write_used_profile(profile.path());
  WindowProgram* program = start();
  ASSERT_TRUE(program);
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Computers") != nullptr; });
  ASSERT_TRUE(first) << program->why();
  // The Computers page with nothing saved changes with nothing but the user's input (the
  // Remote page shows the receiving side as it starts): once the tooltip shows, the next
  // frame the window shows is the one that answers the pointer's leaving.
  ASSERT_TRUE(qv_launcher::testing::click_on(program->window(), *find(*first, 'C', "Computers")));
  Frame last = *first;
  auto computers = program->frames().wait_for(
      [&last](const Frame& f) {
        last = f;
        const Item* tab = find(f, 'C', "Computers");
        return tab && tab->checked && find(f, 'C', kStripButton) != nullptr;
      },
      kWindowLimit);
  ASSERT_TRUE(computers) << "the Computers page did not show; the last frame:\n" << labels(last);
  const Item button = *find(*computers, 'C', kStripButton);
  ASSERT_EQ(find(*computers, 'T', kStripButton), nullptr) << "a tooltip before the pointer came";

  const std::string keyboard = GetParam().focused ? program->window() : root_window();
  ASSERT_FALSE(keyboard.empty());
  auto focused = tool("/usr/bin/xdotool", {"windowfocus", "--sync", keyboard});
  ASSERT_TRUE(focused && focused->status.success());

  const int x = static_cast<int>((button.x0 + button.x1) / 2), y = static_cast<int>((button.y0 + button.y1) / 2);
  auto moved = tool("/usr/bin/xdotool", {"mousemove", "--window", program->window(), std::to_string(x), std::to_string(y)});
  ASSERT_TRUE(moved && moved->status.success());
  auto tip = program->frames().wait_for(
      [&last](const Frame& f) {
        last = f;
        return find(f, 'T', kStripButton) != nullptr;
      },
      kWindowLimit);
  ASSERT_TRUE(tip) << "no tooltip for the pointer resting on the button; the last frame:\n" << labels(last);

  std::optional<Cover> cover;
  if (GetParam().leave == Leave::PastTheEdge) {
    auto left = tool("/usr/bin/xdotool", {"mousemove", "0", "0"});
    ASSERT_TRUE(left && left->status.success());
  } else {
    cover.emplace();
    ASSERT_TRUE(cover->shown()) << SDL_GetError();
  }
  auto after = program->frames().wait_for([](const Frame&) { return true; }, kWindowLimit);
  ASSERT_TRUE(after) << "the window showed no frame after the pointer left it, still with its tooltip";
  EXPECT_EQ(find(*after, 'T', kStripButton), nullptr) << "the first frame after the pointer left the window:\n"
                                                      << labels(*after);
}

const PointerCase kPointerCases[] = {{"FocusedPastTheEdge", true, Leave::PastTheEdge},
                                     {"UnfocusedPastTheEdge", false, Leave::PastTheEdge},
                                     {"FocusedUnderAWindow", true, Leave::UnderAWindow},
                                     {"UnfocusedUnderAWindow", false, Leave::UnderAWindow}};

INSTANTIATE_TEST_SUITE_P(Motion, WindowPointer, ::testing::ValuesIn(kPointerCases),
                         [](const ::testing::TestParamInfo<PointerCase>& param) { return std::string(param.param.id); });

}  // namespace

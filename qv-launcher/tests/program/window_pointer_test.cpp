// The real program under an X server, driven by pointer motion alone, as a mouse moves it
// (XTest; no button, no key): a pointer that comes to rest on a control gets the control's
// tooltip with no further event, whether the window holds the keyboard or not, and the
// tooltip goes once the pointer leaves the window.
#include <gtest/gtest.h>

#include <chrono>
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

struct PointerCase {
  const char* id;
  bool focused;  // the window holds the keyboard
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.id; }

class WindowPointer : public qv_launcher::testing::WindowTest,
                      public ::testing::WithParamInterface<PointerCase> {};

TEST_P(WindowPointer, ATooltipShowsToAPointerThatRestsAndGoesWhenItLeaves) {
  qv_launcher::testing::write_used_profile(profile.path());
  WindowProgram* program = start();
  ASSERT_TRUE(program);
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', kStripButton) != nullptr; });
  ASSERT_TRUE(first) << program->why();
  const Item button = *find(*first, 'C', kStripButton);
  ASSERT_EQ(find(*first, 'T', kStripButton), nullptr) << "a tooltip before the pointer came";

  const std::string keyboard = GetParam().focused ? program->window() : root_window();
  ASSERT_FALSE(keyboard.empty());
  auto focused = tool("/usr/bin/xdotool", {"windowfocus", "--sync", keyboard});
  ASSERT_TRUE(focused && focused->status.success());

  Frame last = *first;
  auto seen = [&last](bool tip) {
    return [&last, tip](const Frame& f) {
      last = f;
      return (find(f, 'T', kStripButton) != nullptr) == tip;
    };
  };
  const int x = static_cast<int>((button.x0 + button.x1) / 2), y = static_cast<int>((button.y0 + button.y1) / 2);
  auto moved = tool("/usr/bin/xdotool", {"mousemove", "--window", program->window(), std::to_string(x), std::to_string(y)});
  ASSERT_TRUE(moved && moved->status.success());
  ASSERT_TRUE(program->frames().wait_for(seen(true), kWindowLimit))
      << "no tooltip for the pointer resting on the button; the last frame:\n"
      << labels(last);

  auto left = tool("/usr/bin/xdotool", {"mousemove", "0", "0"});
  ASSERT_TRUE(left && left->status.success());
  EXPECT_TRUE(program->frames().wait_for(seen(false), kWindowLimit))
      << "the tooltip stayed after the pointer left the window; the last frame:\n"
      << labels(last);
}

const PointerCase kPointerCases[] = {{"Focused", true}, {"Unfocused", false}};

INSTANTIATE_TEST_SUITE_P(Motion, WindowPointer, ::testing::ValuesIn(kPointerCases),
                         [](const ::testing::TestParamInfo<PointerCase>& param) { return std::string(param.param.id); });

}  // namespace

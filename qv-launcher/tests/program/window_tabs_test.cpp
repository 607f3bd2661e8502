// The real window under an X server: each tab button is clicked with real X input
// (xdotool), the frame recorder of the test build reports the page title the frame
// then drew, and a screenshot shows the frame's colours where they belong.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::tool;
using qv_launcher::testing::trimmed;

constexpr float kTabsContentLeft = 236;  // the page titles start right of the navigation column

using WindowTabs = qv_launcher::testing::WindowTest;

TEST_F(WindowTabs, EachTabClickedShowsItsTitle) {
  testsupport::TempDir shots;
  qv_launcher::testing::write_used_profile(profile.path());
  const auto started = start_showing([](const Frame& f) { return find(f, 'C', "Security") != nullptr; });
  ASSERT_TRUE(started);
  WindowProgram* program = started->program;
  FrameReader& frames = program->frames();
  const std::string window = program->window();

  Frame current = started->first;
  for (const std::string tab : {"Computers", "Account", "Settings", "Remote connection", "Security"}) {
    const Item* button = find(current, 'C', tab);
    ASSERT_TRUE(button) << tab;
    const int x = static_cast<int>((button->x0 + button->x1) / 2), y = static_cast<int>((button->y0 + button->y1) / 2);
    ASSERT_TRUE(tool("/usr/bin/xdotool",
                     {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}));
    auto shown = frames.wait_for([&](const Frame& f) { return find(f, 'T', tab, kTabsContentLeft) != nullptr; },
        kWindowLimit);
    ASSERT_TRUE(shown) << "the " << tab << " page did not show its title";
    current = *shown;
  }
  EXPECT_TRUE(find(current, 'T', "Review access and approval requests, and manage remote sharing.", kTabsContentLeft));

  // Away from the tab bar, so the screenshot shows no hover.
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, "700", "500"}));
  frames.wait_for([](const Frame&) { return false; }, 300ms);
  const fs::path shot = shots / "tabs.png";
  ASSERT_TRUE(tool("/usr/bin/import", {"-window", window, shot.string()}));
  auto pixel = [&](int px, int py) {
    auto p = tool("/usr/bin/convert", {shot.string(), "-format", "%[pixel:p{" + std::to_string(px) + "," +
                                                                   std::to_string(py) + "}]", "info:"});
    return p ? trimmed(p->out) : std::string();
  };
  const Item* security = find(current, 'C', "Security");
  ASSERT_TRUE(security);
  const int sy = static_cast<int>((security->y0 + security->y1) / 2);
  EXPECT_EQ(pixel(190, sy), "srgb(240,236,250)");  // the current tab's fill
  EXPECT_EQ(pixel(100, 500), "srgb(250,250,249)");  // the navigation column
  EXPECT_EQ(pixel(700, 36), "srgb(232,232,229)");   // the header line
  // The content area, in the page's right margin (the Security page's cards fill the rest).
  auto geometry = tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window});
  ASSERT_TRUE(geometry);
  const auto at = geometry->out.find("WIDTH=");
  ASSERT_NE(at, std::string::npos) << geometry->out;
  const int width = std::stoi(geometry->out.substr(at + 6));
  EXPECT_EQ(pixel(width - 12, 600), "srgb(255,255,255)");
  if (const char* keep = std::getenv("QV_KEEP_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  EXPECT_TRUE(program->close());
}

}  // namespace

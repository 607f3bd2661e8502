// The real program under an X server: a setting typed into the Settings page and
// confirmed with Enter reaches the settings file, whose other lines stay as they were;
// a saved shortcut's chord pressed in the window is carried out.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::tool;

int window_height(const std::string& window) {
  auto geometry = tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window});
  if (!geometry) return 0;
  const auto at = geometry->out.find("HEIGHT=");
  return at == std::string::npos ? 0 : std::stoi(geometry->out.substr(at + 7));
}

using SettingsWindow = qv_launcher::testing::WindowTest;

TEST_F(SettingsWindow, TypedSettingReachesTheFile) {
  const fs::path config = profile / "config" / "config";
  qv_launcher::testing::write_used_profile(profile.path(), "# kept\ndisplay-name = Desk\nother = 1\n");
  WindowProgram* started = start();
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto frame = program.first_frame([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; }, 20s);
  ASSERT_TRUE(frame) << "no frame with the tab bar: " << program.why();

  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Settings")));
  frame = program.frames().wait_for([](const Frame& f) { return find(f, 'C', "General") != nullptr; }, 10s);
  ASSERT_TRUE(frame) << "the Settings page did not show its tabs";
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "General")));
  // The Host section's Computer Name field has the same hint: wait for the General page.
  frame = program.frames().wait_for(
      [](const Frame& f) {
        return find(f, 'C', "this machine's name") &&
               find(f, 'T',
                    "What other machines show when this one connects to them. Blank uses the machine's own name.");
      },
      10s);
  ASSERT_TRUE(frame) << "no Display Name field";
  // The documents card above the page leaves the field at or past the window's bottom
  // edge: wheel the settings area until the whole field shows.
  const std::string& window = program.window();
  const int height = window_height(window);
  ASSERT_GT(height, 0);
  const auto field_shown = [height](const Frame& f) {
    const Item* field = find(f, 'C', "this machine's name");
    return field && field->y0 >= 0 && field->y1 <= height - 8;
  };
  const Item* area = find(*frame, 'T', "Language");  // its first card's title, inside the area
  ASSERT_TRUE(area) << "no settings area to scroll";
  const std::string area_x = std::to_string(static_cast<int>(area->x1)),
                    area_y = std::to_string(static_cast<int>((area->y0 + area->y1) / 2));
  // Each notch's frames are all read before the next: a frame still on its way would
  // put the field somewhere else than where the click goes.
  const auto settle = [&program, &frame] {
    bool quiet = false;
    for (int round = 0; !quiet && round < 10; ++round) {
      quiet = true;
      program.frames().wait_for(
          [&](const Frame& f) {
            frame = f;
            quiet = false;
            return false;
          },
          1s);
    }
  };
  settle();
  for (int wheel = 0; wheel < 12 && !field_shown(*frame); ++wheel) {
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, area_x, area_y, "click", "5"}));
    settle();
  }
  ASSERT_TRUE(field_shown(*frame)) << "the Display Name field never came into the window";
  ASSERT_TRUE(program.type_into(*find(*frame, 'C', "this machine's name"), "top", "Desktop")) << program.why();

  std::string text;
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    text = testsupport::read_file(config);
    if (text.find("Desktop") != std::string::npos) break;
  }
  EXPECT_EQ(text, "# kept\ndisplay-name = Desktop\nother = 1\n");
  EXPECT_TRUE(program.close());
}

// The Kick All shortcut saved as Ctrl+F3, its keys read in one batch as a busy window
// receives them (Ctrl's release among them): the chord is carried out, and the Settings
// page says what came of it (with no host running here, that it is unavailable).
TEST_F(SettingsWindow, AShortcutChordReadInOneBatchIsCarriedOut) {
  qv_launcher::testing::write_used_profile(profile.path(), "hotkey-kick-all = Ctrl+F3\n");
  WindowProgram* started = start();
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto frame = program.first_frame([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; }, 20s);
  ASSERT_TRUE(frame) << "no frame with the tab bar: " << program.why();
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Settings")));
  frame = program.frames().wait_for([](const Frame& f) { return find(f, 'C', "General") != nullptr; }, 10s);
  ASSERT_TRUE(frame) << "the Settings page did not show its tabs";
  // The outcome is shown on the General tab's language card.
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "General")));
  frame = program.frames().wait_for([](const Frame& f) { return find(f, 'T', "Language") != nullptr; }, 10s);
  ASSERT_TRUE(frame) << "the Settings page did not show its language card";
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", program.window()}));

  // Stopped, the program reads everything sent meanwhile in one batch once it goes on.
  ASSERT_TRUE(program.process().kill(SIGSTOP));
  auto sent = tool("/usr/bin/xdotool", {"key", "ctrl+F3"});
  ASSERT_TRUE(program.process().kill(SIGCONT));
  ASSERT_TRUE(sent && sent->status.success());

  const auto answered = [](const Frame& f) {
    for (const Item& it : f)
      if (it.kind == 'T' && it.label.starts_with("Kick All ")) return true;
    return false;
  };
  auto notice = program.frames().wait_for(answered, 10s);
  EXPECT_TRUE(notice) << "no answer to the shortcut on the Settings page:\n"
                      << qv_launcher::testing::last_texts(program.frames());
  EXPECT_TRUE(program.close());
}

}  // namespace

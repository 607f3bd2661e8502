/*
 * Checks that a saved chord fires its launcher hotkey once per press, and that the fired flags
 * turn into the right action. The first two tests go through pressed(), which writes key state
 * straight into ImGui's IO, runs headless frames and returns one answer per frame. The last test
 * hands hotkey_action plain flags and snapshots, so it needs no UI.
 */
#include "screens/settings_shortcuts.hpp"

#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/frame/frame.hpp"
#include "headless_ui.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using qv_stream::settings::Conf;
using testing::HeadlessUi;

struct Keys {
  int key = SDL_SCANCODE_F1;
  bool ctrl = false, shift = false, alt = false, super = false;
};

// Frames with the given keys held; what launcher_host_hotkey said in each.
std::vector<bool> pressed(HeadlessUi& ui, const Conf& conf, const Keys& keys, int frames,
                          const std::function<void()>& extra = {}) {
  std::vector<bool> out;
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < frames; ++i) {
    io.KeysDown[keys.key] = true;
    io.KeyCtrl = keys.ctrl;
    io.KeyShift = keys.shift;
    io.KeyAlt = keys.alt;
    io.KeySuper = keys.super;
    ui.frame([&] {
      // Widgets are drawn before the hotkey is asked, in the same frame, so a field that holds the
      // keyboard can hold it back.
      if (extra) extra();
      out.push_back(settings_view::launcher_host_hotkey(conf, "hotkey-accept-all"));
    });
  }
  io.KeysDown[keys.key] = false;
  // A frame with the key up ends the press; without it the next call with the same key would look
  // like a hold and fire nothing. Modifiers stay set, but each call overwrites all four.
  ui.frame([] {});
  return out;
}

TEST(Shortcuts, FiresOnceForTheSavedChordOnly) {
  HeadlessUi ui;
  Conf unset;
  EXPECT_EQ(pressed(ui, unset, {.ctrl = true}, 1), std::vector<bool>{false});  // the hint is not applied
  Conf saved = Conf::parse("hotkey-accept-all = Ctrl+F1\n");
  EXPECT_EQ(pressed(ui, saved, {.ctrl = true}, 3), (std::vector<bool>{true, false, false}));  // no repeats
  EXPECT_EQ(pressed(ui, saved, {.ctrl = true, .shift = true}, 1), std::vector<bool>{false});
  EXPECT_EQ(pressed(ui, saved, {.key = SDL_SCANCODE_F2, .ctrl = true}, 1), std::vector<bool>{false});
  Conf command = Conf::parse("hotkey-accept-all = Command+D\n");
  EXPECT_EQ(pressed(ui, command, {.key = SDL_SCANCODE_D, .super = true}, 1), std::vector<bool>{true});
  EXPECT_EQ(pressed(ui, command, {.key = SDL_SCANCODE_D, .shift = true, .super = true}, 1), std::vector<bool>{false});
}

TEST(Shortcuts, NothingWhileTypingInAField) {
  HeadlessUi ui;
  Conf saved = Conf::parse("hotkey-accept-all = Ctrl+F1\n");
  std::string text;
  const ImVec2 field(100, 20);
  // Put the cursor in the field first.
  auto draw_field = [&] { text_field("##search", text, "Search", 200); };
  // The click gives the field the keyboard. pressed() must then keep drawing it, since ImGui drops
  // an active item that is no longer submitted.
  ui.click(field, draw_field);
  EXPECT_EQ(pressed(ui, saved, {.ctrl = true}, 1, draw_field), std::vector<bool>{false});
}

TEST(Shortcuts, ActionByWhichFired) {
  const qv_stream::host_approval::Snapshot two{.pid = 3, .pending = {{.id = "a"}, {.id = "b"}}};
  EXPECT_FALSE(hotkey_action(false, false, two));
  EXPECT_FALSE(hotkey_action(true, true, two));
  EXPECT_TRUE(std::holds_alternative<actions::KickAll>(*hotkey_action(false, true, two)));
  // Kicking needs no host snapshot, whereas accepting does.
  EXPECT_TRUE(std::holds_alternative<actions::KickAll>(*hotkey_action(false, true, std::nullopt)));
  const auto accept = hotkey_action(true, false, two);
  ASSERT_TRUE(accept);
  EXPECT_TRUE(std::get<actions::DecideAllApprovals>(*accept).accept);
  EXPECT_EQ(std::get<actions::DecideAllApprovals>(*accept).snapshot.pending.size(), 2u);
  EXPECT_FALSE(hotkey_action(true, false, qv_stream::host_approval::Snapshot{}));  // none pending
  EXPECT_FALSE(hotkey_action(true, false, std::nullopt));                           // no host read
}

}  // namespace
}  // namespace qv_launcher

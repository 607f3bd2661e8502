// Keys and text that reach the window between two frames, handed through the batch to the
// UI toolkit's SDL back end and two text fields, a frame at a time as the window draws:
// each press acts, in the order typed, however many come between two frames.
#include "program/input_batch.hpp"

#include <SDL_events.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "headless_ui.hpp"
#include "widgets/keyboard.hpp"

namespace qv_launcher {
namespace {

using Batch = std::vector<SDL_Event>;

SDL_Event key_event(Uint32 type, SDL_Scancode code) {
  SDL_Event e{};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  return e;
}
SDL_Event down(SDL_Scancode code) { return key_event(SDL_KEYDOWN, code); }
SDL_Event up(SDL_Scancode code) { return key_event(SDL_KEYUP, code); }

// A key pressed and released; a letter's text comes between, as SDL gives it.
Batch tap(SDL_Scancode code, const char* text = nullptr) {
  Batch out{down(code)};
  if (text) {
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    std::strncpy(t.text.text, text, sizeof t.text.text - 1);
    out.push_back(t);
  }
  out.push_back(up(code));
  return out;
}
Batch taps(std::initializer_list<Batch> keys) {
  Batch out;
  for (const Batch& k : keys) out.insert(out.end(), k.begin(), k.end());
  return out;
}

constexpr SDL_Scancode kBack = SDL_SCANCODE_BACKSPACE;
constexpr SDL_Scancode kLeft = SDL_SCANCODE_LEFT;

TEST(InputBatch, EveryPressBetweenTwoFramesActsInTheOrderTyped) {
  struct Case {
    const char* name;
    std::vector<Batch> batches;  // each read between two frames
    std::string first, second;   // what the two fields show once all went on
  };
  const Batch x = tap(SDL_SCANCODE_X, "x");
  const Case cases[] = {
      {"three BackSpaces", {taps({tap(kBack), tap(kBack), tap(kBack)})}, "abc", "7000"},
      {"three Lefts and a letter", {taps({tap(kLeft), tap(kLeft), tap(kLeft), x})}, "abcxdef", "7000"},
      {"Home, two Deletes and a letter",
       {taps({tap(SDL_SCANCODE_HOME), tap(SDL_SCANCODE_DELETE), tap(SDL_SCANCODE_DELETE), x})},
       "xcdef",
       "7000"},
      {"a letter, BackSpace and a letter", {taps({x, tap(kBack), tap(SDL_SCANCODE_Y, "y")})}, "abcdefy", "7000"},
      {"a letter typed three times", {taps({x, x, x})}, "abcdefxxx", "7000"},
      // The field the keyboard reaches selects all it holds.
      {"Tab and a letter", {taps({tap(SDL_SCANCODE_TAB), x})}, "abcdef", "x"},
      {"two Tabs and a letter", {taps({tap(SDL_SCANCODE_TAB), tap(SDL_SCANCODE_TAB), x})}, "x", "7000"},
      {"Tab, a letter, Tab and a letter",
       {taps({tap(SDL_SCANCODE_TAB), x, tap(SDL_SCANCODE_TAB), tap(SDL_SCANCODE_Y, "y")})},
       "y",
       "x"},
      // A key held down over a frame, then released and pressed again before the next.
      {"a release and a press between two frames", {{down(kBack)}, {up(kBack), down(kBack), up(kBack)}}, "abcd",
       "7000"},
      {"a press in each of two batches", {tap(kBack), tap(kBack)}, "abcd", "7000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HeadlessUi ui;
    InputBatch batch;
    char first[64] = "abcdef", second[64] = "7000";
    ImVec2 first_at;
    auto body = [&] {
      ImGui::InputText("##first", first, sizeof first);
      keyboard::tab_stop(keyboard::StopKind::Text);
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      first_at = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
      ImGui::InputText("##second", second, sizeof second);
      keyboard::tab_stop(keyboard::StopKind::Text);
    };
    ui.frame(body);
    ui.click(first_at, body);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    // The window draws frames as long as anything went on or waits.
    auto settle = [&] {
      int frames = 0;
      for (bool going_on = true; going_on && frames < 100; ++frames) {
        ui.frame(body);
        going_on = batch.end_frame();
      }
      ui.frame(body);
      return frames < 100;
    };
    // Whatever the field selected as it took the keyboard, the cursor stands at its end.
    for (const SDL_Event& e : tap(SDL_SCANCODE_END)) batch.route(e);
    ASSERT_TRUE(settle());
    for (const Batch& b : c.batches) {
      for (const SDL_Event& e : b) batch.route(e);
      ui.frame(body);
      batch.end_frame();
    }
    ASSERT_TRUE(settle()) << "the batch never emptied";
    EXPECT_EQ(std::string(first), c.first);
    EXPECT_EQ(std::string(second), c.second);
  }
}

}  // namespace
}  // namespace qv_launcher

// Keys, text and clicks that reach the window between two frames, handed through the batch
// to the UI toolkit's SDL back end and text fields, a frame at a time as the window draws:
// each press acts, in the order typed, however many come between two frames, and a click
// meets the page the keys before it made.
#include "program/input_batch.hpp"

#include <SDL_events.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cctype>
#include <cfloat>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/first_run.hpp"
#include "headless_ui.hpp"
#include "screens/first_run_page.hpp"
#include "screens/remote_page.hpp"
#include "screens/settings_row.hpp"
#include "support_fakes.hpp"
#include "testsupport/temp_dir.hpp"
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
// The system's auto-repeat of a key held down; SDL gives presses sent at once so too.
SDL_Event again(SDL_Scancode code) {
  SDL_Event e = down(code);
  e.key.repeat = 1;
  return e;
}
SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, t, sizeof e.text.text - 1);
  return e;
}

// A key pressed and released; a letter's text comes between, as SDL gives it.
Batch tap(SDL_Scancode code, const char* typed = nullptr) {
  Batch out{down(code)};
  if (typed) out.push_back(text(typed));
  out.push_back(up(code));
  return out;
}
Batch taps(std::initializer_list<Batch> keys) {
  Batch out;
  for (const Batch& k : keys) out.insert(out.end(), k.begin(), k.end());
  return out;
}

// The window draws frames while `frame` says the batch has more to hand on, then one
// more; false when it never stopped.
bool settle_frames(const std::function<bool()>& frame) {
  int frames = 0;
  for (bool going_on = true; going_on && frames < 100; ++frames) going_on = frame();
  frame();
  return frames < 100;
}

constexpr SDL_Scancode kBack = SDL_SCANCODE_BACKSPACE;
constexpr SDL_Scancode kLeft = SDL_SCANCODE_LEFT;

TEST(InputBatch, EveryPressBetweenTwoFramesActsInTheOrderTyped) {
  struct Case {
    const char* name;
    std::vector<Batch> batches;  // each read between two frames
    std::string first, second;   // what the two fields show once all went on
    int frames = 1;              // drawn after each batch, 1/60 s apart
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
      // An emoji is one character, past U+FFFF.
      {"an emoji", {{text("🙂")}}, "abcdef🙂", "7000"},
      {"an emoji, Left and a letter", {taps({{text("🙂")}, tap(kLeft), x})}, "abcdefx🙂", "7000"},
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
      // Each auto-repeat is one press, when the desktop sends it: held for two seconds, the
      // key deletes four characters, however long the toolkit would have repeated it.
      {"a key held down: its press, three repeats and its release, half a second apart",
       {{down(kBack)}, {again(kBack)}, {again(kBack)}, {again(kBack)}, {up(kBack)}},
       "ab",
       "7000",
       30},
      // Repeats read in one batch act one a frame, and the release ends them.
      {"a key held down, then its repeats and its release in one batch",
       {{down(kBack)}, {again(kBack), again(kBack), again(kBack), up(kBack)}},
       "ab",
       "7000"},
      // SDL reads a release and a press within 2 ms as a repeat: presses a tool sends at once.
      {"three presses within a millisecond", {{down(kBack), again(kBack), again(kBack), up(kBack)}}, "abc", "7000"},
      {"a letter's repeats and BackSpace in one batch",
       {{down(SDL_SCANCODE_X), text("x"), again(SDL_SCANCODE_X), text("x"), again(SDL_SCANCODE_X), text("x"),
         up(SDL_SCANCODE_X), down(kBack), up(kBack)}},
       "abcdefxx",
       "7000"},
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
    // A frame as the window draws it, the batch's part after the back end's.
    auto frame = [&] {
      batch.begin_frame(ImGui::GetIO());
      ui.frame(body);
    };
    // The window draws frames as long as anything went on or waits.
    auto settle = [&] {
      int frames = 0;
      for (bool going_on = true; going_on && frames < 100; ++frames) {
        frame();
        going_on = batch.end_frame();
      }
      frame();
      return frames < 100;
    };
    // Whatever the field selected as it took the keyboard, the cursor stands at its end.
    for (const SDL_Event& e : tap(SDL_SCANCODE_END)) batch.route(e);
    ASSERT_TRUE(settle());
    for (const Batch& b : c.batches) {
      for (const SDL_Event& e : b) batch.route(e);
      for (int i = 0; i < c.frames; ++i) {
        frame();
        batch.end_frame();
      }
    }
    ASSERT_TRUE(settle()) << "the batch never emptied";
    EXPECT_EQ(std::string(first), c.first);
    EXPECT_EQ(std::string(second), c.second);
  }
}

// A field that asks for the keyboard as it opens takes it before the next key is read,
// also when it opened on a background answer in a window that had gone quiet: the window
// draws the frame that moves the keyboard before it waits, and keys that come sooner wait
// for that frame.
TEST(InputBatch, AFieldThatAsksForTheKeyboardHasItBeforeTheNextKey) {
  struct Case {
    const char* name;
    bool at_once;  // the keys come before the window drew another frame
  };
  const Case cases[] = {{"typed once the window settled", false}, {"typed before the next frame", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HeadlessUi ui;
    InputBatch batch;
    char code[16] = "";
    bool open = false, ask = false;
    auto body = [&] {
      if (!open) return;
      if (std::exchange(ask, false)) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##code", code, sizeof code);
    };
    auto frame = [&] {
      batch.begin_frame(ImGui::GetIO());
      ui.frame(body);
      return batch.end_frame();
    };
    // The window draws frames while the batch asks for them, then waits.
    auto settle = [&](bool going_on) {
      int frames = 0;
      for (; going_on && frames < 100; ++frames) going_on = frame();
      return frames < 100;
    };
    ASSERT_TRUE(settle(frame()));
    open = ask = true;
    const bool going_on = frame();
    if (!c.at_once) {
      ASSERT_TRUE(settle(going_on));
    }
    const SDL_Scancode digits[] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3,
                                   SDL_SCANCODE_4, SDL_SCANCODE_5, SDL_SCANCODE_6};
    for (int i = 0; i < 6; ++i) {
      const char typed[] = {static_cast<char>('1' + i), '\0'};
      for (const SDL_Event& e : tap(digits[i], typed)) batch.route(e);
      if (!c.at_once) {
        ASSERT_TRUE(settle(true));
      }
    }
    ASSERT_TRUE(settle(true)) << "the batch never emptied";
    EXPECT_EQ(std::string(code), "123456");
  }
}

// With keyboard navigation on, a held arrow's repeats move on one item each, as its taps do.
TEST(InputBatch, AHeldArrowMovesThroughAListAsItsTapsDo) {
  constexpr SDL_Scancode kDown = SDL_SCANCODE_DOWN;
  auto focused_after = [](const std::vector<Batch>& batches) {
    testing::HeadlessUi ui;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    InputBatch batch;
    int focused = -1;
    auto frame = [&] {
      batch.begin_frame(io);
      ui.frame([&] {
        for (int i = 0; i < 8; ++i) {
          ImGui::PushID(i);
          ImGui::Button("item");
          if (ImGui::IsItemFocused()) focused = i;
          ImGui::PopID();
        }
      });
      return batch.end_frame();
    };
    frame();
    for (const Batch& b : batches) {
      for (const SDL_Event& e : b) batch.route(e);
      // Half a second between two of the desktop's repeats.
      for (int i = 0; i < 30; ++i) frame();
    }
    for (int i = 0; i < 100 && frame(); ++i) {
    }
    return focused;
  };
  const int tapped = focused_after({tap(kDown), tap(kDown), tap(kDown), tap(kDown)});
  ASSERT_GT(tapped, 0);
  EXPECT_EQ(focused_after({{down(kDown)}, {again(kDown)}, {again(kDown)}, {again(kDown)}, {up(kDown)}}), tapped);
}

// The key that opens a list ends what the frame reads: the arrow after it moves in the open
// list, and Return picks where it moved, when the keys come in one batch as when they come
// one by one; in a Settings drop-down (its current choice listed first) and in the welcome
// page's language list (Korean, English current, Japanese).
TEST(InputBatch, AnArrowAfterTheKeyThatOpensAListMovesInThatList) {
  enum class List { DropDown, Welcome };
  const Batch space = tap(SDL_SCANCODE_SPACE, " "), ret = tap(SDL_SCANCODE_RETURN), kp = tap(SDL_SCANCODE_KP_ENTER);
  const Batch down_key = tap(SDL_SCANCODE_DOWN), up_key = tap(SDL_SCANCODE_UP);
  struct Case {
    const char* name;
    List list;
    std::vector<Batch> batches;  // each read between two frames
    const char* picked;          // the value, or the language's code
  };
  const Case cases[] = {
      {"Space Down Return on a drop-down", List::DropDown, {taps({space, down_key, ret})}, "alpha"},
      {"Return Down Down keypad Enter on a drop-down", List::DropDown, {taps({ret, down_key, down_key, kp})}, "gamma"},
      {"Space, Down, Return one by one on a drop-down", List::DropDown, {space, down_key, ret}, "alpha"},
      {"Space Down Return on the language list", List::Welcome, {taps({space, down_key, ret})}, "ja"},
      {"Return Down Down Up Up keypad Enter on the language list",
       List::Welcome,
       {taps({ret, down_key, down_key, up_key, up_key, kp})},
       "ko"},
      {"Space, Up, Return one by one on the language list", List::Welcome, {space, up_key, ret}, "ko"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HeadlessUi ui;
    InputBatch batch;
    std::optional<std::string> picked;
    first_run::State welcome;
    auto body = [&] {
      if (c.list == List::DropDown) {
        const std::vector<settings_view::Choice> choices{{"alpha", "Alpha"}, {"beta", "Beta"}, {"gamma", "Gamma"}};
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (auto p = settings_view::select(ImGui::GetID("##keys-drop-down"), at, ImVec2(at.x + 240, at.y + 38), "beta",
                                           choices, "Beta"))
          picked = *p;
        return;
      }
      const first_run_page::View v =
          first_run_page::view({.language = i18n::Language::English, .available_width = ImGui::GetContentRegionAvail().x});
      if (const auto l = first_run_page::draw(v, welcome).language) picked = std::string(i18n::code(*l));
    };
    auto frame = [&] {
      batch.begin_frame(ImGui::GetIO());
      ui.frame(body);
      return batch.end_frame();
    };
    auto settle = [&] { return settle_frames(frame); };
    ASSERT_TRUE(settle());
    // Tab reaches the list's box, the page's first control.
    for (const SDL_Event& e : tap(SDL_SCANCODE_TAB)) batch.route(e);
    ASSERT_TRUE(settle());
    for (const Batch& b : c.batches) {
      for (const SDL_Event& e : b) batch.route(e);
      ASSERT_TRUE(settle()) << "the batch never emptied";
    }
    EXPECT_EQ(picked.value_or("(none)"), c.picked);
    EXPECT_FALSE(ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId)) << "the list closes with the pick";
  }
}

SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
SDL_Event window_event(SDL_WindowEventID what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

// The toolkit sees the pointer where the last event handed on put it, in every frame up to
// the next pointer event, whatever the back end read from the desktop (which can be where
// the pointer was before it moved, or left the window): a pointer at rest over a control
// stays over it.
TEST(InputBatch, ThePointerIsWhereItsLastEventPutIt) {
  const ImVec2 kNowhere(-FLT_MAX, -FLT_MAX);
  const struct {
    const char* name;
    Batch batch;
    ImVec2 seen;
  } cases[] = {
      {"a motion", {motion(300, 200)}, ImVec2(300, 200)},
      {"two motions", {motion(10, 10), motion(300, 200)}, ImVec2(300, 200)},
      {"a motion, then leaving the window", {motion(300, 200), window_event(SDL_WINDOWEVENT_LEAVE)}, kNowhere},
      {"leaving the window, then a motion into it", {window_event(SDL_WINDOWEVENT_LEAVE), motion(40, 50)},
       ImVec2(40, 50)},
      {"a motion, then the window losing the keyboard", {motion(300, 200), window_event(SDL_WINDOWEVENT_FOCUS_LOST)},
       ImVec2(300, 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HeadlessUi ui;
    InputBatch batch;
    for (const SDL_Event& e : c.batch) batch.route(e);
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::GetIO().MousePos = ImVec2(580, 380);  // where the back end last read the pointer
      batch.begin_frame(ImGui::GetIO());
      EXPECT_EQ(ImGui::GetIO().MousePos.x, c.seen.x) << "frame " << frame;
      EXPECT_EQ(ImGui::GetIO().MousePos.y, c.seen.y) << "frame " << frame;
      ui.frame([] {});
      batch.end_frame();
    }
  }
}

SDL_Event button(Uint32 type, ImVec2 at) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = static_cast<Sint32>(at.x);
  e.button.y = static_cast<Sint32>(at.y);
  return e;
}
// The pointer moved onto `at` and pressed there; released.
Batch press_at(ImVec2 at) {
  return {motion(static_cast<int>(at.x), static_cast<int>(at.y)), button(SDL_MOUSEBUTTONDOWN, at)};
}
Batch release_at(ImVec2 at) { return {button(SDL_MOUSEBUTTONUP, at)}; }
Batch click_at(ImVec2 at) { return taps({press_at(at), release_at(at)}); }
// Each character of `text` as its key gives it: digits and lower-case letters.
Batch typed(std::string_view text) {
  Batch out;
  for (const char c : text) {
    const auto code = std::isdigit(static_cast<unsigned char>(c))
                          ? (c == '0' ? SDL_SCANCODE_0 : static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1')))
                          : static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    const char one[] = {c, '\0'};
    for (const SDL_Event& e : tap(code, one)) out.push_back(e);
  }
  return out;
}

// The SDL back end notes a button's press in its own data, which a context it was never
// started on lacks: a zeroed block stands in for it.
class BackEndData {
 public:
  BackEndData() { ImGui::GetIO().BackendPlatformUserData = block_.data(); }
  ~BackEndData() { ImGui::GetIO().BackendPlatformUserData = nullptr; }
  BackEndData(const BackEndData&) = delete;
  BackEndData& operator=(const BackEndData&) = delete;

 private:
  alignas(std::max_align_t) std::array<std::byte, 1024> block_{};
};

// The Remote tab signed in: the partner ID typed into its field, a click on the password
// field, which the twelfth digit enables, and a password typed, however the input falls
// between frames. A busy window reads all of it at once; at a person's pace the click can
// come with the last digit, its release a frame later (the desktop's button is down by
// then, as the back end reads it). The click meets the field the digits enabled: the
// password lands there, masked, and the ID field never shows a letter.
TEST(InputBatch, AClickRightAfterTypingMeetsTheFieldTheTypingEnabled) {
  constexpr std::string_view kId = "123456789012", kPassword = "secret";
  enum class Split { OneBatch, ClickWithTheLastDigit, PressWithTheLastDigit, PressWithTheDigits, ClickAlone };
  const struct {
    const char* name;
    Split split;
  } cases[] = {
      {"digits, click and password in one batch", Split::OneBatch},
      {"a digit a batch, the click with the last", Split::ClickWithTheLastDigit},
      {"a digit a batch, the press with the last, the release after it", Split::PressWithTheLastDigit},
      // A digit pressed twice between two frames: what follows it waits a frame, the press too.
      {"the digits and the press in one batch, the release two frames later", Split::PressWithTheDigits},
      {"the click in a batch of its own", Split::ClickAlone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HeadlessUi ui(ImVec2(1160, 1400));
    const BackEndData back_end;
    InputBatch batch;
    testsupport::TempDir dir;
    auto s = support::State::load(std::make_shared<support_fakes::FakeBackend>(dir / "launcher.conf"));
    const remote_page::Inputs in{.signed_in = true, .now_ms = 1'800'000'000'000};
    // The desktop's button as the back end reads it for a frame: as the last button event
    // SDL took in left it, whether or not the batch handed that on.
    bool desktop_down = false;
    std::string id_shown;
    auto frame = [&] {
      ImGui::GetIO().MouseDown[0] = desktop_down;
      batch.begin_frame(ImGui::GetIO());
      ui.frame([&] { remote_page::draw(remote_page::view(in, s), s); });
      const Recorded* id = ui.recorder.control_id("##support-partner-id");
      const Recorded* password = ui.recorder.control_id("##support-viewer-password");
      EXPECT_TRUE(id && password);
      if (!id || !password) return false;
      id_shown = id->value;
      EXPECT_TRUE(std::ranges::all_of(id->value, [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
          << "the ID field shows \"" << id->value << "\"";
      EXPECT_TRUE(id->value.size() == kId.size() || !password->enabled) << "enabled by " << id->value;
      return batch.end_frame();
    };
    auto settle = [&] { return settle_frames(frame); };
    // A batch, then the frames the window draws for it.
    auto send = [&](const Batch& b) {
      for (const SDL_Event& e : b) {
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) desktop_down = e.type == SDL_MOUSEBUTTONDOWN;
        batch.route(e);
      }
      return settle();
    };
    // A batch, then `frames` frames: the next batch comes before the window drew more.
    auto send_at_once = [&](const Batch& b, int frames = 1) {
      for (const SDL_Event& e : b) {
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) desktop_down = e.type == SDL_MOUSEBUTTONDOWN;
        batch.route(e);
      }
      for (int i = 0; i < frames; ++i) frame();
    };
    auto centre = [&](std::string_view id) { return ui.recorder.control_id(id)->center(); };
    ASSERT_TRUE(settle());
    ASSERT_TRUE(send(click_at(centre("##support-partner-id"))));
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the ID field did not take the keyboard";
    const ImVec2 at = centre("##support-viewer-password");

    const std::string_view last = kId.substr(kId.size() - 1);
    auto each_digit_but_the_last = [&] {
      for (std::size_t i = 0; i + 1 < kId.size(); ++i) send_at_once(typed(kId.substr(i, 1)));
    };
    switch (c.split) {
      case Split::OneBatch:
        send_at_once(taps({typed(kId), click_at(at), typed(kPassword)}));
        break;
      case Split::ClickWithTheLastDigit:
        each_digit_but_the_last();
        send_at_once(taps({typed(last), click_at(at)}));
        send_at_once(typed(kPassword));
        break;
      case Split::PressWithTheLastDigit:
        each_digit_but_the_last();
        send_at_once(taps({typed(last), press_at(at)}));
        send_at_once(release_at(at));
        send_at_once(typed(kPassword));
        break;
      case Split::PressWithTheDigits:
        send_at_once(taps({typed(kId), press_at(at)}), 2);
        send_at_once(release_at(at));
        send_at_once(typed(kPassword));
        break;
      case Split::ClickAlone:
        ASSERT_TRUE(send(typed(kId)));
        ASSERT_TRUE(send(click_at(at)));
        send_at_once(typed(kPassword));
        break;
    }
    ASSERT_TRUE(settle()) << "the batch never emptied";
    EXPECT_EQ(id_shown, kId) << "the ID field shows what it holds";
    EXPECT_EQ(s.partner_id_input, kId);
    EXPECT_EQ(s.partner_password.view(), kPassword) << "the password did not reach its field";
    const Recorded* field = ui.recorder.control_id("##support-viewer-password");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value, std::string(kPassword.size(), '*'));
  }
}

}  // namespace
}  // namespace qv_launcher

// The real program under an X server, driven by keys once a page is open: the trust
// dialog walked with Tab and Shift+Tab and answered with Return, Escape and Space, a
// settings switch reached with Tab and flipped with Space, the welcome page's language
// list opened, moved in and picked, the saved-connection editor typed into and closed with
// one Escape, and the volume slider stepped with the arrows after a click. Each walk is
// sent once while the program is stopped, so it reads every key in one batch, and once at
// a person's pace.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/eventually.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::last_frame;
using qv_launcher::testing::tool;
using qv_launcher::testing::WindowProgram;

constexpr float kContentLeft = 236;  // right of the navigation column

class WindowKeyboard : public qv_launcher::testing::WindowTest {
 protected:
  // The program started on a profile whose configuration holds `config`, moved by clicks
  // to the Settings page's "Connection defaults" tab; or why it never got there.
  std::expected<WindowProgram*, std::string> on_connection_defaults(const std::string& config) {
    qv_launcher::testing::write_used_profile(profile.path(), config);
    const auto shown = start_showing([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; });
    if (!shown) return std::unexpected("the window never showed its Settings tab");
    WindowProgram* program = shown->program;
    if (!click_on(program->window(), *find(shown->first, 'C', "Settings"))) return std::unexpected("no click");
    const auto frame = program->frames().wait_for(
        [](const Frame& f) { return find(f, 'C', "Connection defaults") != nullptr; }, kWindowLimit);
    if (!frame) return std::unexpected("the Settings page did not show its tabs");
    if (!click_on(program->window(), *find(*frame, 'C', "Connection defaults"))) return std::unexpected("no click");
    return program;
  }
};

// The control that shows the focus ring, or none.
const Item* ringed(const Frame& f) {
  for (const Item& it : f)
    if (it.kind == 'C' && it.focused) return &it;
  return nullptr;
}

// Where the ring is: its control's label and place (two controls may share a label);
// "" when no control shows it.
std::string ring_at(const Frame& f) {
  const Item* r = ringed(f);
  return r ? r->label + " at " + std::to_string(r->x0) + "," + std::to_string(r->y0) : "";
}

// Whether the whole control `label` lies in the window.
bool in_window(const Frame& f, const std::string& label) {
  const Item* win = find(f, 'W', "window");
  const Item* it = find(f, 'C', label);
  return win && it && it->y0 >= 0 && it->y1 <= win->y1;
}

enum class Pace { Stopped, Person };

// Sends `keys` to the program's window: all while it is stopped, so that it reads them
// in one batch, or 100 ms apart while it runs.
void send_keys(WindowProgram& program, const std::vector<std::string>& keys, Pace pace) {
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", program.window()}));
  std::vector<std::string> args{"key", "--delay", pace == Pace::Stopped ? "12" : "100"};
  args.insert(args.end(), keys.begin(), keys.end());
  const bool stop = pace == Pace::Stopped;
  if (stop) {
    ASSERT_TRUE(program.process().kill(SIGSTOP));
  }
  auto sent = tool("/usr/bin/xdotool", args);
  if (stop) {
    ASSERT_TRUE(program.process().kill(SIGCONT));
  }
  ASSERT_TRUE(sent && sent->status.success());
}

bool file_has(const fs::path& file, const std::string& text) {
  return testsupport::read_file(file).find(text) != std::string::npos;
}

TEST_F(WindowKeyboard, TheTrustDialogIsWalkedAndAnsweredByKeys) {
  testsupport::QuicDirectory host([](const std::string&) { return std::vector<testsupport::QuicStep>{}; });
  qv_launcher::testing::write_used_profile(profile.path());
  WindowProgram* program = start();
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  ASSERT_TRUE(program->first_frame([](const Frame& f) { return find(f, 'C', "Hostname or IP address"); }))
      << program->why();
  // The card ends the page: scroll to the bottom.
  ASSERT_TRUE(tool("/usr/bin/xdotool",
                   {"mousemove", "--window", program->window(), "700", "400", "click", "--repeat", "30", "5"}));
  auto scrolled = frames.wait_for([](const Frame& f) { return in_window(f, "Hostname or IP address"); }, kWindowLimit);
  ASSERT_TRUE(scrolled) << "the address field never came into the window";
  frames.put_back(*scrolled);
  const fs::path connections = profile / "config" / "connections";
  // Return in the address field asks (the address typed the first time, kept after);
  // the dialog's first frame lays it out before centring it, so its buttons are waited
  // for right of the navigation column.
  bool typed = false;
  auto ask = [&]() -> std::optional<Frame> {
    const std::optional<Frame> now = last_frame(frames, 1000ms);
    const Item* field = now ? find(*now, 'C', "Hostname or IP address") : nullptr;
    if (!field) return std::nullopt;
    if (!typed) {
      if (!program->type_into(*field, host.address(), host.address(), true)) {
        ADD_FAILURE() << program->why();
        return std::nullopt;
      }
      typed = true;
    } else {
      // The address stays in the field: it is clicked and Return pressed.
      if (!click_on(program->window(), *field) ||
          !frames.wait_for([](const Frame& f) { return find(f, 'K', "typing") != nullptr; }, kWindowLimit))
        return std::nullopt;
      send_keys(*program, {"Return"}, Pace::Person);
    }
    return frames.wait_for(
        [&](const Frame& f) {
          return find(f, 'T', "Trust this certificate?") && find(f, 'C', "Approve", kContentLeft);
        },
        kWindowLimit);
  };
  const auto answered = [&](const std::string& notice) {
    auto shown = frames.wait_for(
        [&](const Frame& f) { return !find(f, 'T', "Trust this certificate?") && find(f, 'T', notice); }, kWindowLimit);
    if (shown) frames.put_back(*shown);  // the window as it stays, where the next question starts
    return shown.has_value();
  };

  // The dialog opens with the keyboard on Approve, its ring hidden until a key is used.
  // Tab: Cancel, round to Approve; Shift+Tab back to Cancel; Return presses it.
  const std::vector<std::string> walk{"Tab", "Tab", "shift+Tab", "Return"};
  for (const Pace pace : {Pace::Stopped, Pace::Person}) {
    SCOPED_TRACE(pace == Pace::Stopped ? "stopped" : "paced");
    ASSERT_TRUE(ask()) << "no trust dialog:\n" << qv_launcher::testing::last_texts(frames);
    send_keys(*program, walk, pace);
    EXPECT_TRUE(answered("Certificate not approved; nothing was added"))
        << qv_launcher::testing::last_texts(frames);
    EXPECT_FALSE(file_has(connections, host.address()));
  }

  // The ring shows where the keyboard is: checked one key at a time.
  ASSERT_TRUE(ask());
  for (const char* expected : {"Cancel", "Approve", "Cancel"}) {
    send_keys(*program, {"Tab"}, Pace::Person);
    const auto at = frames.wait_for([&](const Frame& f) { return ringed(f) && ringed(f)->label == expected; },
        kWindowLimit);
    EXPECT_TRUE(at) << "the ring is not on " << expected << ":\n" << labels(*last_frame(frames, 500ms));
  }
  send_keys(*program, {"Escape"}, Pace::Person);
  EXPECT_TRUE(answered("Certificate not approved; nothing was added"));

  // Space on Approve approves: the address is saved with the certificate.
  ASSERT_TRUE(ask());
  send_keys(*program, {"Tab", "Tab", "space"}, Pace::Stopped);
  EXPECT_TRUE(answered("Added " + host.address())) << qv_launcher::testing::last_texts(frames);
  EXPECT_TRUE(file_has(connections, host.fingerprint_hex()));
  EXPECT_TRUE(program->close());
}

// From the Settings section tab a click left the keyboard on, Tab one key at a time
// until the ring is on the Immersive Mode switch; then, from the switch, back to the tab
// and forward again with Shift+Tab and Tab, and Space: once in one stopped batch, once
// at a person's pace. Each flips the switch on the page and in the settings file.
TEST_F(WindowKeyboard, ASettingsSwitchIsReachedAndFlippedByKeys) {
  const fs::path config = profile / "config" / "config";
  const std::string kSwitch = "Immersive Mode";
  const auto opened = on_connection_defaults("# kept\n");
  ASSERT_TRUE(opened) << opened.error();
  WindowProgram* program = *opened;
  FrameReader& frames = program->frames();
  std::optional<Frame> frame;
  frame = frames.wait_for([&](const Frame& f) { return find(f, 'C', kSwitch) != nullptr; }, kWindowLimit);
  ASSERT_TRUE(frame) << "no " << kSwitch << " switch";
  ASSERT_FALSE(find(*frame, 'C', kSwitch)->checked);

  int tabs = 0;
  std::string on = "(none)";
  std::vector<std::string> walked;
  // Each Tab is followed to the frame in which the ring left where it was: a busy window
  // draws it late, and a frame read sooner still shows the ring where it was.
  std::string at = ring_at(last_frame(frames, 0ms).value_or(*frame));
  while (on != kSwitch && tabs < 80) {
    send_keys(*program, {"Tab"}, Pace::Person);
    ++tabs;
    const auto now = frames.wait_for([&](const Frame& f) { return ring_at(f) != at; }, kWindowLimit);
    ASSERT_TRUE(now) << "Tab moved no ring from " << at;
    frames.put_back(*now);
    at = ring_at(*now);
    const Item* ring = ringed(*now);
    on = ring ? ring->label : "(none)";
    walked.push_back(on);
  }
  ASSERT_EQ(on, kSwitch) << "Tab never reached the switch; the ring was on:\n" << testing::PrintToString(walked);
  EXPECT_FALSE(file_has(config, "immersive")) << "reaching the switch flips nothing";

  std::vector<std::string> keys(static_cast<std::size_t>(tabs), "shift+Tab");
  keys.insert(keys.end(), static_cast<std::size_t>(tabs), "Tab");
  keys.push_back("space");
  for (const Pace pace : {Pace::Stopped, Pace::Person}) {
    SCOPED_TRACE(pace == Pace::Stopped ? "stopped" : "paced");
    const bool want = pace == Pace::Stopped;
    send_keys(*program, keys, pace);
    const auto flipped = frames.wait_for(
        [&](const Frame& f) {
          const Item* it = find(f, 'C', kSwitch);
          return it && it->checked == want && it->focused;
        },
        kWindowLimit);
    ASSERT_TRUE(flipped) << "the switch is not " << (want ? "on" : "off") << " with the ring on it:\n"
                         << labels(*last_frame(frames, 500ms));
    frames.put_back(*flipped);
    bool saved = false;
    for (const auto end = Clock::now() + kWindowLimit; !saved && Clock::now() < end; std::this_thread::sleep_for(100ms))
      saved = file_has(config, "immersive") == want;
    EXPECT_TRUE(saved) << testsupport::read_file(config);
    EXPECT_TRUE(file_has(config, "# kept")) << testsupport::read_file(config);
  }
  EXPECT_TRUE(program->close());
}

// The welcome page's language list opened with Space, moved in with an arrow and picked
// with Return: in one stopped batch (Korean, English, Japanese: Down from English is
// Japanese), then at a person's pace back up to English.
TEST_F(WindowKeyboard, TheWelcomeLanguageListIsOpenedMovedInAndPickedByKeys) {
  WindowProgram* program = start({.consent = false});
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  auto welcome = program->first_frame([](const Frame& f) { return find(f, 'C', "Agree and get started"); });
  ASSERT_TRUE(welcome) << "no welcome page: " << program->why();
  frames.put_back(*welcome);
  const std::vector<std::string> languages{"한국어", "English", "日本語"};
  // The list closed with `shown` in its box: no other language is a control. The frame
  // is kept for what waits next.
  const auto picked = [&](const std::string& shown) {
    auto closed = frames.wait_for(
        [&](const Frame& f) {
          for (const std::string& l : languages)
            if ((find(f, 'C', l) != nullptr) != (l == shown)) return false;
          return true;
        },
        kWindowLimit);
    if (closed) frames.put_back(*closed);
    return closed.has_value();
  };
  // Tab one key at a time until the ring is on the box, each Tab followed to the frame in
  // which the ring moved.
  const auto ring_on_box = [&](const std::string& shown) {
    std::optional<Frame> now = last_frame(frames, 0ms);
    for (int tabs = 0; tabs < 20 && now; ++tabs) {
      frames.put_back(*now);
      if (ringed(*now) && ringed(*now)->label == shown) return true;
      const std::string at = ring_at(*now);
      send_keys(*program, {"Tab"}, Pace::Person);
      now = frames.wait_for([&](const Frame& f) { return ring_at(f) != at; }, kWindowLimit);
    }
    return false;
  };
  const struct {
    Pace pace;
    const char* arrow;
    std::string from, to;
  } rounds[] = {{Pace::Stopped, "Down", "English", "日本語"}, {Pace::Person, "Up", "日本語", "English"}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.pace == Pace::Stopped ? "stopped" : "paced");
    ASSERT_TRUE(picked(r.from));
    ASSERT_TRUE(ring_on_box(r.from)) << "Tab never reached the language box:\n" << qv_launcher::testing::last_texts(frames);
    send_keys(*program, {"space", r.arrow, "Return"}, r.pace);
    EXPECT_TRUE(picked(r.to)) << "the list did not close on " << r.to << ":\n" << labels(*last_frame(frames, 500ms));
  }
  EXPECT_TRUE(program->close());
}

// The saved-connection editor opened from a selected row: typing goes to its address
// field at once, and one Escape from the field closes the editor, typed into or not; from
// the field, Tab twice to Cancel and Escape closes it. Sent in one stopped batch and at a
// person's pace; nothing is saved.
TEST_F(WindowKeyboard, TheConnectionEditorTakesTypingAndOneEscapeClosesIt) {
  const std::string kAddress = "192.0.2.7:7000";
  const std::string kField = "10.10.11.56:7000";  // the address field's hint
  qv_launcher::testing::write_used_profile(profile.path());
  const fs::path connections = profile / "config" / "connections";
  testsupport::write_file(connections, "[lab]\naddress = " + kAddress + "\n");
  const auto shown = start_showing([](const Frame& f) { return find(f, 'C', "Computers") != nullptr; });
  ASSERT_TRUE(shown);
  WindowProgram* program = shown->program;
  FrameReader& frames = program->frames();
  ASSERT_TRUE(click_on(program->window(), *find(shown->first, 'C', "Computers")));
  const auto editor_shown = [](const Frame& f) { return find(f, 'T', "Edit connection") != nullptr; };
  // The row selected shows its Edit button; the editor opens on a click of it.
  const auto open_editor = [&]() -> std::optional<Frame> {
    auto row = frames.wait_for([](const Frame& f) { return find(f, 'C', "lab") != nullptr; }, kWindowLimit);
    if (!row) return std::nullopt;
    if (!find(*row, 'C', "Edit") && !click_on(program->window(), *find(*row, 'C', "lab"))) return std::nullopt;
    if (find(*row, 'C', "Edit")) frames.put_back(*row);
    auto edit = frames.wait_for([](const Frame& f) { return find(f, 'C', "Edit") != nullptr; }, kWindowLimit);
    if (!edit || !click_on(program->window(), *find(*edit, 'C', "Edit"))) return std::nullopt;
    return frames.wait_for(editor_shown, kWindowLimit);
  };
  const auto field_shows = [&](const std::string& value) {
    return frames.wait_for(
        [&](const Frame& f) {
          const Item* field = find(f, 'C', kField);
          return editor_shown(f) && field && field->value == value;
        },
        kWindowLimit);
  };
  const auto closed = [&] {
    auto page = frames.wait_for([&](const Frame& f) { return !editor_shown(f) && find(f, 'C', "lab"); }, kWindowLimit);
    if (page) frames.put_back(*page);
    return page.has_value();
  };

  for (const Pace pace : {Pace::Stopped, Pace::Person}) {
    SCOPED_TRACE(pace == Pace::Stopped ? "stopped" : "paced");
    ASSERT_TRUE(open_editor()) << "the editor did not open:\n" << qv_launcher::testing::last_texts(frames);
    send_keys(*program, {"ctrl+a", "x", "y", "z"}, pace);
    EXPECT_TRUE(field_shows("xyz")) << "the typing never reached the address:\n" << qv_launcher::testing::last_texts(frames);
    send_keys(*program, {"Escape"}, pace);
    EXPECT_TRUE(closed()) << "Escape after typing left the editor open:\n" << qv_launcher::testing::last_texts(frames);

    ASSERT_TRUE(open_editor());
    send_keys(*program, {"Escape"}, pace);
    EXPECT_TRUE(closed()) << "Escape with nothing typed left the editor open:\n"
                          << qv_launcher::testing::last_texts(frames);

    ASSERT_TRUE(open_editor());
    send_keys(*program, {"Tab", "Tab"}, pace);
    const auto on_cancel =
        frames.wait_for([](const Frame& f) { return ringed(f) && ringed(f)->label == "Cancel"; }, kWindowLimit);
    EXPECT_TRUE(on_cancel) << "the ring is not on Cancel:\n" << qv_launcher::testing::last_texts(frames);
    send_keys(*program, {"Escape"}, pace);
    EXPECT_TRUE(closed()) << "Escape on Cancel left the editor open";
  }
  EXPECT_EQ(testsupport::read_file(connections), "[lab]\naddress = " + kAddress + "\n");
  EXPECT_TRUE(program->close());
}

// The playback volume slider clicked on the Settings page saves where the click fell;
// Left, then Right twice, step it from there with the ring on it: each step is drawn and
// saved. At a person's pace, then in one stopped batch.
TEST_F(WindowKeyboard, AClickedVolumeSliderStepsWithTheArrows) {
  const fs::path config = profile / "config" / "config";
  const std::string kSlider = "Playback volume";
  const auto opened = on_connection_defaults("audio-volume = 40\n");
  ASSERT_TRUE(opened) << opened.error();
  WindowProgram* program = *opened;
  FrameReader& frames = program->frames();
  std::optional<Frame> frame;
  // The page as laid out once its region knows it scrolls.
  frame = frames.wait_for(
      [&](const Frame& f) {
        const Item* it = find(f, 'C', kSlider);
        return it && it->scrolls;
      },
      kWindowLimit);
  ASSERT_TRUE(frame) << "no volume slider in a page that scrolls";
  // The slider lies below the window's edge: one wheel notch at a time, each followed to
  // the frame in which the slider moved, until the row under it shows too (the page's
  // region ends above the window's edge). The pointer turns the wheel just left of the
  // rows, where it opens no row's hint, which would move the rows below it.
  const std::string kRowBelow = "Test speakers";
  const std::string beside_rows = std::to_string(static_cast<int>(find(*frame, 'T', kSlider)->x0) - 8);
  for (int notches = 0; !in_window(*frame, kRowBelow) && notches < 40; ++notches) {
    const float was = find(*frame, 'C', kSlider)->y0;
    ASSERT_TRUE(
        tool("/usr/bin/xdotool", {"mousemove", "--window", program->window(), beside_rows, "400", "click", "5"}));
    frame = frames.wait_for(
        [&](const Frame& f) {
          const Item* it = find(f, 'C', kSlider);
          return it && it->y0 != was;
        },
        kWindowLimit);
    ASSERT_TRUE(frame) << "a wheel notch moved the page no further:\n" << qv_launcher::testing::last_texts(frames);
  }
  ASSERT_TRUE(in_window(*frame, kRowBelow)) << "the slider never came into the window";

  ASSERT_TRUE(click_on(program->window(), *find(*frame, 'C', kSlider)));
  frame = frames.wait_for(
      [&](const Frame& f) {
        const Item* it = find(f, 'C', kSlider);
        return it && it->value != "40";
      },
      kWindowLimit);
  ASSERT_TRUE(frame) << "the click moved the slider nowhere:\n" << qv_launcher::testing::last_texts(frames);
  frames.put_back(*frame);
  int volume = std::stoi(find(*frame, 'C', kSlider)->value);
  const auto saved_as = [&](int want) {
    const std::string line = "audio-volume = " + std::to_string(want) + "\n";
    return testsupport::eventually([&] { return testsupport::read_file(config) == line; }, kWindowLimit);
  };
  EXPECT_TRUE(saved_as(volume)) << testsupport::read_file(config);

  const struct {
    Pace pace;
    std::vector<std::string> keys;
    int step;
  } rounds[] = {{Pace::Person, {"Left"}, -1}, {Pace::Stopped, {"Right", "Right"}, 2}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.pace == Pace::Stopped ? "stopped" : "paced");
    volume += r.step;
    send_keys(*program, r.keys, r.pace);
    const auto stepped = frames.wait_for(
        [&](const Frame& f) {
          const Item* it = find(f, 'C', kSlider);
          return it && it->value == std::to_string(volume) && it->focused;
        },
        kWindowLimit);
    ASSERT_TRUE(stepped) << "the slider does not show " << volume << " with the ring on it:\n"
                         << qv_launcher::testing::last_texts(frames);
    frames.put_back(*stepped);
    EXPECT_TRUE(saved_as(volume)) << testsupport::read_file(config);
  }
  EXPECT_TRUE(program->close());
}

}  // namespace

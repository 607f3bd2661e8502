// The real program's Computers tab under an X server: a signed-in profile pointed at a
// directory stand-in on loopback lists the directory's host, and a double click on it
// with real X input starts the viewer program (the fake one, copied beside a copy of
// the program so its records are this test's own) with the directory and the host; a
// "changed" the directory pushes on its events stream brings its new list into the window.
// Clicks, typing, keys pressed again and again, and Ctrl chords that reach the window in
// one batch act as they would one by one. A saved connection's name is drawn with a
// glyph for each of its characters from the first frame that shows it. The add form's
// refusal that comes after it asked shows whole at every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/quic_directory.hpp"
#include "testsupport/standin_server.hpp"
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
using qv_launcher::testing::labels;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::tool;
using testsupport::WsStep;

std::string hosts_answer(const std::string& name) {
  return R"({"type":"hosts","hosts":[{"name":")" + name +
         R"(","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,"height":1,"fps":30,"source":"s"}]})";
}

bool move_to(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  return tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y)}).has_value();
}

// A profile signed in to the directory at `address`.
void sign_in(const fs::path& profile, const std::string& address) {
  qv_launcher::testing::write_used_profile(profile, "signal = " + address + "\n");
  testsupport::write_file(profile / "config" / "viewer-token", "viewer-a\n");
}

struct OpenForm;

class WindowComputers : public qv_launcher::testing::WindowTest {
 protected:
  // The program started on a profile in use, with the Computers tab's add form open;
  // nullopt, and a failure, when it did not start or the form did not open.
  std::optional<OpenForm> start_on_add_form();
};

TEST_F(WindowComputers, ADoubleClickOnAListedHostStartsTheViewer) {
  testsupport::StandInServer directory({});
  directory.on_websocket("/v1/inventory/events",
                         {0, {WsStep::send(R"({"version":1,"type":"ready"})")}});
  directory.on_websocket("/v1/registry", {0, {WsStep::receive(), WsStep::send(hosts_answer("studio-pc"))}});

  testsupport::TempDir bin;
  const std::string address = directory.ws_url();
  sign_in(profile.path(), address);
  // The launcher starts the viewer found beside itself.
  fs::copy_file(QV_TEST_BIN_DIR "/qv-launcher-recorded", bin / "qv-launcher-recorded");
  fs::copy_file(QV_TEST_BIN_DIR "/qv-client", bin / "qv-client");

  WindowProgram* program = start({.program = bin / "qv-launcher-recorded"});
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Computers"); });
  ASSERT_TRUE(first) << program->why();
  const std::string window = program->window();
  ASSERT_TRUE(move_to(window, *find(*first, 'C', "Computers")));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"click", "1"}));

  auto listed = frames.wait_for([](const Frame& f) { return find(f, 'C', "studio-pc"); }, kWindowLimit);
  ASSERT_TRUE(listed) << "the directory's host is not listed on the Computers tab";
  ASSERT_TRUE(move_to(window, *find(*listed, 'C', "studio-pc")));
  // The toolkit counts a double click in frame time: the second press must come in a
  // later frame than the first release, and within 300 ms of frames. Software rendering
  // under Xvfb makes frames slow and uneven, so a missed double click (it only selects)
  // is tried again.
  const fs::path args = bin / "qv-client.viewer-args";
  auto started = [&] {
    for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(args);
  };
  bool viewer = false;
  for (int attempt = 0; attempt < 5 && !viewer; ++attempt) {
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"click", "--repeat", "2", "--delay", "150", "1"}));
    viewer = started();
  }
  ASSERT_TRUE(viewer) << "no viewer was started";
  EXPECT_EQ(testsupport::lines_of(args), (std::vector<std::string>{"--signal", address, "--host", "studio-pc"}));
  EXPECT_EQ(testsupport::read_file(bin / "qv-client.viewer-target"), "studio-pc");

  EXPECT_TRUE(program->close());
}

TEST_F(WindowComputers, AChangePushedByTheDirectoryBringsItsNewListIntoTheWindow) {
  testsupport::StandInServer directory({});
  std::promise<void> push_change;
  const std::shared_future<void> pushed = push_change.get_future().share();
  directory.on_websocket("/v1/inventory/events",
                         {0,
                          {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::wait_for(pushed, 60s),
                           WsStep::send(R"({"version":1,"type":"changed"})")}});
  // The first list answers at once; any later one only once the change is pushed, so a
  // second list the program asks for on its own cannot show the change early.
  directory.on_websocket_in_turn(
      "/v1/registry", {{0, {WsStep::receive(), WsStep::send(hosts_answer("studio-pc"))}},
                       {0, {WsStep::receive(), WsStep::wait_for(pushed, 60s), WsStep::send(hosts_answer("laptop-2"))}}});

  sign_in(profile.path(), directory.ws_url());
  WindowProgram* started = start();
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto first = program.first_frame([](const Frame& f) { return find(f, 'C', "Computers"); });
  ASSERT_TRUE(first) << program.why();
  ASSERT_TRUE(move_to(program.window(), *find(*first, 'C', "Computers")));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"click", "1"}));
  Frame last;
  ASSERT_TRUE(program.frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', "studio-pc") != nullptr;
      },
      kWindowLimit))
      << "the directory's first list is not on the Computers tab:\n"
      << labels(last);

  push_change.set_value();
  auto changed = program.frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', "laptop-2") && !find(f, 'C', "studio-pc");
      },
      kWindowLimit);
  EXPECT_TRUE(changed) << "the list the directory announced did not replace the shown one:\n"
                       << labels(last);
  EXPECT_TRUE(program.close());
}

// A saved connection whose name holds a symbol that neither the Latin nor the CJK faces
// have: the first frame the window shows with the name draws every character of it from
// some face (the recorded program reports each character the shown atlas lacks).
TEST_F(WindowComputers, ASavedNameWithASymbolIsDrawnWithItsOwnGlyphs) {
  const std::string name = "Café ☕";
  qv_launcher::testing::write_used_profile(profile.path());
  testsupport::write_file(profile / "config" / "connections", "[" + name + "]\naddress = 192.0.2.7:7000\n");
  WindowProgram* program = start();
  ASSERT_TRUE(program);
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Computers"); });
  ASSERT_TRUE(first) << program->why();
  ASSERT_TRUE(qv_launcher::testing::click_on(program->window(), *find(*first, 'C', "Computers")));
  const auto names = [&](const Item& it) { return it.label.find(name) != std::string::npos; };
  Frame listed;
  ASSERT_TRUE(program->frames().wait_for(
      [&](const Frame& f) {
        listed = f;
        return std::ranges::any_of(f, names);
      },
      kWindowLimit))
      << "the saved connection is not listed:\n" << labels(listed);
  EXPECT_EQ(qv_launcher::testing::undrawn_characters(listed), "");
  EXPECT_TRUE(program->close());
}

constexpr const char* kSearch = "Search computers or addresses";
constexpr const char* kHost = "e.g. 192.168.1.10";

// Waits until the add form's host field shows `value`; `last` is the last frame seen.
bool host_field_shows(WindowProgram& program, std::string_view value, Frame& last) {
  return program.frames()
      .wait_for(
          [&](const Frame& f) {
            last = f;
            const Item* h = find(f, 'C', kHost);
            return h && h->value == value;
          },
          kWindowLimit)
      .has_value();
}

// The Computers tab's add form opened with real clicks: the frame that shows its host
// field beside the page's search field.
std::optional<Frame> open_add_form(WindowProgram& program) {
  auto first = program.first_frame([](const Frame& f) { return find(f, 'C', "Computers"); });
  EXPECT_TRUE(first) << program.why();
  if (!first) return std::nullopt;
  const std::string window = program.window();
  EXPECT_TRUE(qv_launcher::testing::click_on(window, *find(*first, 'C', "Computers")));
  auto page = program.frames().wait_for([](const Frame& f) { return find(f, 'C', "+ Add"); }, kWindowLimit);
  EXPECT_TRUE(page) << "no Add button on the Computers tab";
  if (!page) return std::nullopt;
  EXPECT_TRUE(qv_launcher::testing::click_on(window, *find(*page, 'C', "+ Add")));
  auto form = program.frames().wait_for([&](const Frame& f) { return find(f, 'C', kHost) && find(f, 'C', kSearch); },
      kWindowLimit);
  EXPECT_TRUE(form) << "the add form did not open";
  return form;
}

// xdotool's arguments that move the pointer to the middle of `item` and click it.
std::vector<std::string> click_args(const std::string& window, const Item& item) {
  return {"mousemove", "--window", window, std::to_string(static_cast<int>((item.x0 + item.x1) / 2)),
          std::to_string(static_cast<int>((item.y0 + item.y1) / 2)), "click", "1"};
}

// The add form's two fields, open in `program`'s window.
struct AddForm {
  std::string window;
  Item search, host;
  // xdotool's arguments for a click on Search, then one on the host field.
  std::vector<std::string> two_clicks() const {
    std::vector<std::string> args = click_args(window, search);
    for (std::string& a : click_args(window, host)) args.push_back(std::move(a));
    return args;
  }
};
struct OpenForm {
  WindowProgram& program;
  AddForm form;
};
std::optional<OpenForm> WindowComputers::start_on_add_form() {
  qv_launcher::testing::write_used_profile(profile.path());
  WindowProgram* program = start();
  if (!program) return std::nullopt;
  const auto form = open_add_form(*program);
  if (!form) return std::nullopt;
  return OpenForm{*program, {program->window(), *find(*form, 'C', kSearch), *find(*form, 'C', kHost)}};
}

// Sends what xdotool's `args` say while the program is stopped: once it goes on, it
// reads all of it in one batch, as a busy window receives input between two frames.
::testing::AssertionResult send_in_one_batch(WindowProgram& program, const std::vector<std::string>& args) {
  if (!program.process().kill(SIGSTOP)) return ::testing::AssertionFailure() << "could not stop the program";
  auto sent = tool("/usr/bin/xdotool", args);
  if (!program.process().kill(SIGCONT)) return ::testing::AssertionFailure() << "could not continue the program";
  if (!sent || !sent->status.success()) return ::testing::AssertionFailure() << "xdotool failed";
  return ::testing::AssertionSuccess();
}

// Two clicks on two fields and typing, given at once as a busy window receives them
// before its next frame: the typing goes into the field clicked last.
TEST_F(WindowComputers, TypingAfterTwoClicksInOneBatchGoesToTheFieldClickedLast) {
  auto opened = start_on_add_form();
  ASSERT_TRUE(opened);
  WindowProgram& program = opened->program;
  const AddForm& form = opened->form;
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", form.window}));

  std::vector<std::string> args = form.two_clicks();
  for (const char* a : {"type", "--delay", "5", "10.0.0.7"}) args.emplace_back(a);
  ASSERT_TRUE(send_in_one_batch(program, args));

  Frame last;
  EXPECT_TRUE(host_field_shows(program, "10.0.0.7", last)) << "the host field never showed what was typed:\n" << labels(last);
  const Item* s = find(last, 'C', kSearch);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value, "") << "typing meant for the host field went into Search";
  EXPECT_TRUE(program.close());
}

// "+ Add" clicked and an address typed right after it, as one stream of input to the
// running window or in one batch to a busy one: the address lands in the form's host
// field, which took the keyboard as the form opened. One Escape there closes the form.
TEST_F(WindowComputers, AnAddressTypedRightAfterAddLandsInTheFormAndOneEscapeClosesIt) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "in one batch" : "as it comes");
    qv_launcher::testing::write_used_profile(profile.path());
    WindowProgram* program = start();
    ASSERT_TRUE(program);
    auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Computers"); });
    ASSERT_TRUE(first) << program->why();
    const std::string window = program->window();
    ASSERT_TRUE(qv_launcher::testing::click_on(window, *find(*first, 'C', "Computers")));
    Frame last;
    auto page = program->frames().wait_for(
        [&](const Frame& f) {
          last = f;
          return find(f, 'C', "+ Add") != nullptr;
        },
        kWindowLimit);
    ASSERT_TRUE(page) << "no Add button on the Computers tab:\n" << labels(last);
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", window}));
    std::vector<std::string> args = click_args(window, *find(*page, 'C', "+ Add"));
    for (const char* a : {"type", "--delay", "20", "10.0.0.7"}) args.emplace_back(a);
    if (stopped) {
      ASSERT_TRUE(send_in_one_batch(*program, args));
    } else {
      auto sent = tool("/usr/bin/xdotool", args);
      ASSERT_TRUE(sent && sent->status.success()) << "xdotool failed";
    }
    EXPECT_TRUE(host_field_shows(*program, "10.0.0.7", last)) << "the address did not land in the form:\n"
                                                               << labels(last);
    const Item* search = find(last, 'C', kSearch);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->value, "");

    ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "Escape"}));
    auto closed = program->frames().wait_for(
        [&](const Frame& f) {
          last = f;
          return !find(f, 'C', kHost) && find(f, 'C', "+ Add") && !find(f, 'K', "typing");
        },
        kWindowLimit);
    EXPECT_TRUE(closed) << "one Escape did not close the form:\n" << labels(last);
    EXPECT_TRUE(program->close());
  }
}

// The refusal `f` shows under the add form for `address`, which comes after the form asked:
// a text that opens with "Could not reach <address>."; nullptr when none.
const Item* late_refusal(const Frame& f, const std::string& address) {
  const std::string opening = "Could not reach " + address + ".";
  for (const Item& it : f)
    if (it.kind == 'T' && it.label.starts_with(opening)) return &it;
  return nullptr;
}

// At the smallest size, the add form asks for an address whose computer refuses the probe
// (a stand-in on loopback that takes no protocol of ours): the refusal comes later, under
// the buttons, and grows the form past its panel, whose end comes into view with the
// refusal whole. The window is then dragged to each size from a large one to the smallest:
// the program lives on (the toolkit's checks abort it otherwise), and each size shows the
// form with its refusal whole under its Cancel.
TEST_F(WindowComputers, TheAddFormWithALateRefusalIsDrawnWholeAtEverySize) {
  testsupport::QuicDirectoryOptions refusing;
  refusing.alpn = testsupport::QuicDirectoryOptions::Alpn::Other;
  testsupport::QuicDirectory peer(nullptr, refusing);
  const std::string address = peer.address();
  qv_launcher::testing::write_used_profile(profile.path());
  WindowProgram* started = start();
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto first = program.first_frame([](const Frame& f) { return find(f, 'C', "Computers"); });
  ASSERT_TRUE(first) << program.why();
  const std::string window = program.window();
  Frame last;
  const auto at_size = [&](int width, int height) {
    return tool("/usr/bin/xdotool", {"windowsize", window, std::to_string(width), std::to_string(height)}) &&
           program.frames().wait_for(
               [&](const Frame& f) {
                 last = f;
                 const Item* win = find(f, 'W', "window");
                 return win && win->x1 == width && win->y1 == height && find(f, 'C', "Computers");
               },
               kWindowLimit);
  };
  // Shown whole at this size: in the window, in the view of its panel, under Cancel.
  const auto shown_whole = [&](int width, int height) {
    return program.frames().wait_for(
        [&](const Frame& f) {
          last = f;
          const Item* win = find(f, 'W', "window");
          const Item* said = late_refusal(f, address);
          const Item* cancel = find(f, 'C', "Cancel");
          return win && win->x1 == width && win->y1 == height && find(f, 'C', kHost) && said && cancel &&
                 !said->cut && said->y0 >= cancel->y1 && said->x0 >= 0 && said->y0 >= 0 && said->x1 <= width &&
                 said->y1 <= height;
        },
        kWindowLimit);
  };
  ASSERT_TRUE(at_size(620, 520)) << "the window did not take the smallest size:\n" << labels(last);
  ASSERT_TRUE(qv_launcher::testing::click_on(window, *find(last, 'C', "Computers")));
  auto page = program.frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', "+ Add") != nullptr;
      },
      kWindowLimit);
  ASSERT_TRUE(page) << "no Add button on the Computers tab:\n" << labels(last);
  ASSERT_TRUE(qv_launcher::testing::click_on(window, *find(*page, 'C', "+ Add")));
  ASSERT_TRUE(program.frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', kHost) && find(f, 'K', "typing");
      },
      kWindowLimit))
      << "the form did not open with its host field holding the keyboard:\n" << labels(last);
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", window}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"type", "--delay", "20", address}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "Return"}));
  EXPECT_TRUE(shown_whole(620, 520)) << "the refusal is not whole in view under the form's buttons:\n"
                                     << labels(last);

  for (const auto& [width, height] : {std::pair(1600, 1000), std::pair(1160, 760), std::pair(1000, 760),
                                      std::pair(760, 700), std::pair(620, 520)}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowsize", window, std::to_string(width), std::to_string(height)}));
    EXPECT_TRUE(shown_whole(width, height)) << "not drawn with its refusal whole under its buttons:\n"
                                            << labels(last);
  }
  EXPECT_TRUE(program.close());
}

// Keys in the host field, read in one batch as a busy window receives them (or as they come).
struct KeysCase {
  const char* id;
  const char* holds;  // what the field holds before
  bool clicks;        // two clicks before the keys, the second on the field
  std::vector<const char*> keys;
  const char* shows;
  bool typing = true;  // the field still holds the keyboard after
  bool stopped = true;  // sent while the program is stopped, so read in one batch
};
const KeysCase kKeysCases[] = {
    {"SelectAllAndALetter", "abc", false, {"key", "--delay", "5", "ctrl+a", "x"}, "x"},
    {"SelectAllAndALetterBehindTwoClicks", "abc", true, {"key", "--delay", "5", "ctrl+a", "x"}, "x"},
    // Two chords typed with Ctrl held both act, and the paste after Ctrl's release too.
    {"SelectAllAndCopyWithCtrlHeldThenPasteAtTheEnd",
     "abc",
     false,
     {"keydown", "ctrl", "key", "a", "key", "c", "keyup", "ctrl", "key", "End", "key", "ctrl+v"},
     "abcabc"},
    {"ThreeBackSpaces", "abcdef", false, {"key", "--delay", "5", "BackSpace", "BackSpace", "BackSpace"}, "abc"},
    {"ThreeBackSpacesBehindTwoClicksAndEnd",
     "abcdef",
     true,
     {"key", "--delay", "5", "End", "BackSpace", "BackSpace", "BackSpace"},
     "abc"},
    {"ThreeLeftsAndALetter", "abcdef", false, {"key", "--delay", "5", "Left", "Left", "Left", "x"}, "abcxdef"},
    {"HomeTwoDeletesAndALetter", "abcdef", false, {"key", "--delay", "5", "Home", "Delete", "Delete", "x"}, "xcdef"},
    {"ALetterBackSpaceAndALetter", "abc", false, {"key", "--delay", "5", "x", "BackSpace", "y"}, "abcy"},
    // The keyboard goes on to the form's next control and back; the field it reaches
    // selects all it holds.
    {"TabShiftTabAndALetter", "abcdef", false, {"key", "--delay", "5", "Tab", "shift+Tab", "x"}, "x"},
    {"BackSpaceAndReturn", "127.0.0.19", false, {"key", "--delay", "5", "BackSpace", "Return"}, "127.0.0.1", false},
    // Sent at once, as tools that type for the user do: SDL reads all but the first press
    // as the key's auto-repeat.
    {"ThreeBackSpacesAtOnce", "abcdef", false, {"key", "--delay", "0", "BackSpace", "BackSpace", "BackSpace"}, "abc"},
    {"ThreeBackSpacesAtOnceToARunningWindow",
     "abcdef",
     false,
     {"key", "--delay", "0", "BackSpace", "BackSpace", "BackSpace"},
     "abc",
     true,
     false},
};

void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.id; }

class WindowKeys : public WindowComputers, public ::testing::WithParamInterface<KeysCase> {};

// Each press acts, in the order typed, behind clicks or not, and chords keep their Ctrl.
TEST_P(WindowKeys, ReadInOneBatchEachActInTheOrderTyped) {
  const KeysCase& c = GetParam();
  auto opened = start_on_add_form();
  ASSERT_TRUE(opened);
  WindowProgram& program = opened->program;
  const AddForm& form = opened->form;
  // The form opened with its host field holding the keyboard: typed at once, the text is
  // the field's.
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", form.window}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"type", "--delay", "20", c.holds}));
  Frame holding;
  ASSERT_TRUE(host_field_shows(program, c.holds, holding)) << "the host field did not take the typing:\n"
                                                          << labels(holding);

  std::vector<std::string> args;
  if (c.clicks) args = form.two_clicks();
  for (const char* a : c.keys) args.emplace_back(a);
  if (c.stopped) {
    ASSERT_TRUE(send_in_one_batch(program, args));
  } else {
    auto sent = tool("/usr/bin/xdotool", args);
    ASSERT_TRUE(sent && sent->status.success()) << "xdotool failed";
  }

  Frame last;
  const bool shown = host_field_shows(program, c.shows, last);
  const Item* h = find(last, 'C', kHost);
  EXPECT_TRUE(shown) << "the host field shows \"" << (h ? h->value : "(none)") << "\", not \"" << c.shows << "\":\n"
                     << labels(last);
  // Once the window settles: no key acted twice or late.
  const Frame settled = qv_launcher::testing::last_frame(program.frames(), 1s).value_or(last);
  h = find(settled, 'C', kHost);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->value, c.shows);
  EXPECT_EQ(find(settled, 'K', "typing") != nullptr, c.typing) << labels(settled);
  const Item* s = find(settled, 'C', kSearch);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value, "");
  EXPECT_TRUE(program.close());
}

INSTANTIATE_TEST_SUITE_P(HostField, WindowKeys, ::testing::ValuesIn(kKeysCases),
                         [](const ::testing::TestParamInfo<KeysCase>& param) { return std::string(param.param.id); });

}  // namespace

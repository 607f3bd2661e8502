// The real program under an X server: a setting typed into the Settings page and
// confirmed with Enter reaches the settings file, whose other lines stay as they were;
// a refused one and a failed speaker test are answered in the interface language, and
// a saved shortcut's chord pressed in the window is carried out.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "core/i18n.hpp"
#include "core/tab.hpp"
#include "screens/settings_page.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
namespace i18n = qv_launcher::i18n;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::tool;

int window_height(const std::string& window) {
  auto geometry = tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window});
  if (!geometry) return 0;
  const auto at = geometry->out.find("HEIGHT=");
  return at == std::string::npos ? 0 : std::stoi(geometry->out.substr(at + 7));
}

using SettingsWindow = qv_launcher::testing::WindowTest;

// From the first frame with the tab bar: opens Settings, then its `section` tab. The last
// frame before that click, or none (the failure said).
std::optional<Frame> open_settings_section(WindowProgram& program, const char* section) {
  auto frame = program.first_frame([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; });
  if (!frame) {
    ADD_FAILURE() << "no frame with the tab bar: " << program.why();
    return std::nullopt;
  }
  if (!click_on(program.window(), *find(*frame, 'C', "Settings"))) return std::nullopt;
  frame = program.frames().wait_for([](const Frame& f) { return find(f, 'C', "General") != nullptr; }, kWindowLimit);
  if (!frame) {
    ADD_FAILURE() << "the Settings page did not show its tabs";
    return std::nullopt;
  }
  if (!click_on(program.window(), *find(*frame, 'C', section))) return std::nullopt;
  return frame;
}

// The last frame once the window has stopped changing (or after ten seconds of changes),
// `frame` when none came.
Frame settled(WindowProgram& program, Frame frame) {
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
  return frame;
}

TEST_F(SettingsWindow, TypedSettingReachesTheFile) {
  const fs::path config = profile / "config" / "config";
  qv_launcher::testing::write_used_profile(profile.path(), "# kept\ndisplay-name = Desk\nother = 1\n");
  WindowProgram* started = start();
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto frame = open_settings_section(program, "General");
  ASSERT_TRUE(frame);
  // The Host section's Computer Name field has the same hint: wait for the General page.
  frame = program.frames().wait_for(
      [](const Frame& f) {
        return find(f, 'C', "this machine's name") &&
               find(f, 'T',
                    "What other machines show when this one connects to them. Blank uses the machine's own name.");
      },
      kWindowLimit);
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
  frame = settled(program, *frame);
  for (int wheel = 0; wheel < 12 && !field_shown(*frame); ++wheel) {
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, area_x, area_y, "click", "5"}));
    frame = settled(program, *frame);
  }
  ASSERT_TRUE(field_shown(*frame)) << "the Display Name field never came into the window";
  ASSERT_TRUE(program.type_into(*find(*frame, 'C', "this machine's name"), "top", "Desktop")) << program.why();

  std::string text;
  for (const auto end = Clock::now() + kWindowLimit; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    text = testsupport::read_file(config);
    if (text.find("Desktop") != std::string::npos) break;
  }
  EXPECT_EQ(text, "# kept\ndisplay-name = Desktop\nother = 1\n");
  EXPECT_TRUE(program.close());
}

std::string in_language(i18n::Language language, std::string_view text) {
  return i18n::translate(i18n::catalogue(), text, language);
}

// Wheels the page under the control `label` until the whole control shows; the frame
// that shows it, or none.
std::optional<Frame> scrolled_to(WindowProgram& program, Frame frame, const std::string& label) {
  const int height = window_height(program.window());
  for (int wheel = 0; wheel < 40; ++wheel) {
    frame = settled(program, std::move(frame));
    const Item* it = find(frame, 'C', label);
    if (!it) return std::nullopt;
    if (it->y0 >= 0 && it->y1 <= height - 8) return frame;
    const std::string x = std::to_string(static_cast<int>((it->x0 + it->x1) / 2)),
                      y = std::to_string(height / 2), button = it->y0 < 0 ? "4" : "5";
    if (!tool("/usr/bin/xdotool", {"mousemove", "--window", program.window(), x, y, "click", button})) break;
  }
  return std::nullopt;
}

// In Korean and in Japanese: a window size the settings refuse, typed and confirmed
// with Return, is answered under its field and the file stays as it was; a speaker test
// on an output this machine does not have says why.
TEST_F(SettingsWindow, ARefusedValueAndAFailedSpeakerTestReadInTheInterfaceLanguage) {
  using enum i18n::Language;
  const struct {
    i18n::Language language;
    const char* code;
    const char* refused;
    const char* no_output;
  } languages[] = {
      {Korean, "ko", "창 크기는 너비x높이 형식이어야 합니다",
       "선택한 오디오 출력 장치를 사용할 수 없습니다. 출력 장치를 새로고침한 뒤 사용 가능한 장치나 시스템 기본값을 "
       "선택하세요."},
      {Japanese, "ja", "ウィンドウサイズは「幅x高さ」の形式で入力してください",
       "選択したオーディオ出力デバイスは利用できません。出力デバイスを更新して、利用可能なデバイスか「システムのデフォ"
       "ルト」を選択してください。"},
  };
  const fs::path config = profile / "config" / "config";
  const std::string saved = "# kept\naudio-output-device = Studio Monitor\n";
  for (const auto& l : languages) {
    SCOPED_TRACE(l.code);
    qv_launcher::testing::write_used_profile(profile.path(), saved);
    testsupport::write_file(profile / "config" / "launcher-ui.conf", std::string("language = ") + l.code + "\n");
    WindowProgram* started = start();
    ASSERT_TRUE(started);
    WindowProgram& program = *started;
    const std::string settings = in_language(l.language, qv_launcher::tab_label(qv_launcher::Tab::Settings));
    auto frame = program.first_frame([&](const Frame& f) { return find(f, 'C', settings) != nullptr; });
    ASSERT_TRUE(frame) << "no frame with the tab bar: " << program.why();
    const std::string defaults = in_language(
        l.language,
        qv_launcher::settings_view::settings_card_texts(qv_launcher::settings_view::SettingsTab::ConnectionDefaults,
                                                        false)
            .first);
    ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', settings)));
    frame = program.frames().wait_for([&](const Frame& f) { return find(f, 'C', defaults) != nullptr; }, kWindowLimit);
    ASSERT_TRUE(frame) << "the Settings page did not show its tabs";
    ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', defaults)));
    frame = program.frames().wait_for([](const Frame& f) { return find(f, 'C', "1600x900") != nullptr; }, kWindowLimit);
    ASSERT_TRUE(frame) << "no Window Size field";

    frame = scrolled_to(program, *frame, "1600x900");
    ASSERT_TRUE(frame) << "the Window Size field never came into the window";
    ASSERT_TRUE(program.type_into(*find(*frame, 'C', "1600x900"), "abc", "abc")) << program.why();
    frame = program.frames().wait_for([&](const Frame& f) { return find(f, 'T', l.refused) != nullptr; }, kWindowLimit);
    EXPECT_TRUE(frame) << "the refusal never showed";
    EXPECT_EQ(testsupport::read_file(config), saved);

    const std::string test = in_language(l.language, "스피커 테스트");
    frame = scrolled_to(program, frame ? *frame : Frame{}, test);
    ASSERT_TRUE(frame) << "the speaker test never came into the window";
    ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', test)));
    frame = program.frames().wait_for([&](const Frame& f) { return find(f, 'T', l.no_output) != nullptr; },
        kWindowLimit);
    EXPECT_TRUE(frame) << "the speaker test's failure never showed; the last frame:\n"
                       << labels(settled(program, {}));
    EXPECT_TRUE(program.close());
  }
}

// The Kick All shortcut saved as Ctrl+F3, its keys read in one batch as a busy window
// receives them (Ctrl's release among them): the chord is carried out, and the Settings
// page says what came of it (with no host running here, that it is unavailable).
TEST_F(SettingsWindow, AShortcutChordReadInOneBatchIsCarriedOut) {
  qv_launcher::testing::write_used_profile(profile.path(), "hotkey-kick-all = Ctrl+F3\n");
  WindowProgram* started = start();
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  // The outcome is shown on the General tab's language card.
  auto frame = open_settings_section(program, "General");
  ASSERT_TRUE(frame);
  frame = program.frames().wait_for([](const Frame& f) { return find(f, 'T', "Language") != nullptr; }, kWindowLimit);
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
  auto notice = program.frames().wait_for(answered, kWindowLimit);
  EXPECT_TRUE(notice) << "no answer to the shortcut on the Settings page:\n"
                      << qv_launcher::testing::last_texts(program.frames());
  EXPECT_TRUE(program.close());
}

}  // namespace

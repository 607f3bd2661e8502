/*
 * Checks the audio section from its texts down to the real audio library. view computes what is
 * shown from a State and the saved preferences; request_action turns what the user asked for into
 * at most one action; a Job holds the receiving end of a channel, and take_results moves its
 * answer into the State. A generation number ties a speaker test to the preferences it was started
 * under. take_results has to be called once before a job is set up by hand, so that the
 * preferences are already known. Language and SDL's environment variables are shared by the
 * process, so tests that change them put them back.
 */
#include "screens/audio_view.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "action_name.hpp"
#include "core/i18n.hpp"
#include "english_text.hpp"
#include "headless_ui.hpp"
#include "jobs/audio.hpp"
#include "program/audio_sdl.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::audio_view {
namespace {

namespace fs = std::filesystem;
using qv_stream::settings::Conf;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Flattens notices to plain strings, with "! " before an error, so that one comparison covers
// order, wording and severity.
std::vector<std::string> texts(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back((n.error ? "! " : "") + n.text);
  return out;
}

// Client and host settings in a temporary folder. dir must stay declared before state, because
// members are initialised in that order and state is loaded from paths inside dir. The two
// functions stand in for the system's login item: it reads as not registered, and a change to it
// succeeds without doing anything.
struct Settings {
  TempDir dir;
  settings_view::SettingsState state = settings_view::SettingsState::load(
      {dir / "config", dir / "host.conf"},
      {[] { return qv_stream::login_item::MainAppStatus::NotRegistered; },
       [](bool, bool, bool) -> qv::Status { return {}; }});
  Settings() { i18n::set_resolved(i18n::Language::English); }
};

// A job's channel with the given message already in it (or closed empty).
Job finished(Job::Kind kind, std::uint64_t generation, std::optional<JobResult> message) {
  auto ch = qv::make_channel<JobResult>();
  // The sender ends with this function, which closes the channel. A message sent before that can
  // still be received; without one, the receiver finds a closed channel, which take_results treats
  // as a job that stopped unexpectedly.
  if (message) ch.tx.send(std::move(*message));
  return Job{kind, generation, std::move(ch.rx)};
}

// The flag marks a saved value that cannot be used. Such a value is not clamped to the nearest
// end: -5 gives 100 with the flag set, not 0. A missing or empty entry also gives 100 but counts
// as valid, and a leading plus sign is accepted.
TEST(AudioSection, SavedVolumeAsShown) {
  const std::pair<std::string_view, SavedVolume> cases[] = {
      {"", {100, false}},
      {"audio-volume =\n", {100, false}},
      {"audio-volume = +50\n", {50, false}},
      {"audio-volume = 0\n", {0, false}},
      {"audio-volume = 150\n", {100, true}},
      {"audio-volume = -5\n", {100, true}},
      {"audio-volume = abc\n", {100, true}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(saved_volume(Conf::parse(text)), expected) << text;
}

TEST(AudioSection, NoticesByState) {
  State s;
  // Before any discovery the saved name can be neither confirmed nor denied, so this is a plain
  // notice and the speaker test stays available.
  const Conf named = Conf::parse("audio-output-device = Desk\n");
  auto v = view(s, named);
  EXPECT_EQ(texts(v.device_notices),
            (std::vector<std::string>{"Refresh outputs to discover available devices.",
                                      "Saved named output has not been checked. Refresh outputs or explicitly test it."}));
  EXPECT_TRUE(v.test_enabled);

  // Two outputs called Desk cannot be told apart by name, so neither is offered as a choice. The
  // remaining names come out sorted, after System Default, whose value is the empty string.
  s.outputs = {"USB", "Desk", "Desk", "Alpha"};
  s.discovered = true;
  v = view(s, named);
  EXPECT_EQ(v.choices, (std::vector<settings_view::Choice>{{"", "System Default"}, {"Alpha", "Alpha"}, {"USB", "USB"}}));
  EXPECT_EQ(texts(v.device_notices),
            (std::vector<std::string>{"Desk (2 outputs; ambiguous)",
                                      "! The saved name matches multiple outputs. Select System Default or rename "
                                      "devices so each output has a distinct name."}));
  v = view(s, Conf::parse("audio-output-device = Gone\n"));
  EXPECT_EQ(texts(v.device_notices).back(),
            "! The saved output is missing from the last refreshed list. Refresh again, select an available output, or "
            "choose System Default.");

  // An invalid volume blocks the speaker test. The slider still needs a position and shows 100,
  // and a notice says that this is a recovery value, not the saved one.
  v = view(s, Conf::parse("audio-volume = 150\n"));
  EXPECT_EQ(v.slider, 100);
  EXPECT_FALSE(v.test_enabled);
  EXPECT_EQ(texts(v.preference_notices),
            (std::vector<std::string>{"! Saved audio preferences are invalid: Audio volume must be from 0 to 100.",
                                      "Choose System Default or adjust volume to save a valid preference before testing."}));
  EXPECT_EQ(texts(v.volume_notices),
            (std::vector<std::string>{"! Saved volume is invalid. The slider shows a recovery value of 100%; adjust it "
                                      "to save a valid volume."}));
  v = view(s, Conf::parse("audio-volume = 0\n"));
  EXPECT_EQ(texts(v.volume_notices),
            (std::vector<std::string>{"Saved volume is 0%; playback and the speaker test are silent."}));
  // A preview from a drag in progress takes precedence over the saved volume, which would be 100
  // for these empty preferences.
  s.volume_preview = 30;
  EXPECT_EQ(view(s, Conf{}).slider, 30);

  // view goes by the presence of the job and does not look into its channel. The channel is
  // already closed here, yet the section reads as running until take_results has dealt with it.
  s.job = finished(Job::Kind::Discovery, 0, std::nullopt);
  v = view(s, Conf{});
  EXPECT_TRUE(v.running);
  EXPECT_FALSE(v.test_enabled);
  EXPECT_EQ(v.progress, "Discovering audio outputs…");
}

TEST(AudioSection, JobResultsTakenIn) {
  State s;
  const Conf conf;
  take_results(s, conf);  // first sight of the saved preferences
  // Read after the first take_results, so that the number belongs to the preferences the later
  // calls compare with.
  const auto generation = s.generation;

  s.job = finished(Job::Kind::Discovery, 0, Outputs{{"A", "B"}});
  take_results(s, conf);
  EXPECT_FALSE(s.job);
  EXPECT_TRUE(s.discovered);
  EXPECT_EQ(s.outputs, (std::vector<std::string>{"A", "B"}));

  // A SpeakerTest without a text means success; with one, as in the next job, it carries the
  // reason for a failure.
  s.job = finished(Job::Kind::SpeakerTest, generation, SpeakerTest{});
  take_results(s, conf);
  EXPECT_EQ(s.status, (Status{"Speaker test finished. Confirm that you heard the tone from the intended output.", false}));

  // A test that ends after the preferences changed is dropped.
  s.job = finished(Job::Kind::SpeakerTest, generation, SpeakerTest{"device gone"});
  // The volume goes from its default to 40, which makes the job's generation out of date. The job
  // is cleared without a report, and the status left by the earlier test goes too, since it spoke
  // of the old preferences.
  take_results(s, Conf::parse("audio-volume = 40\n"));
  EXPECT_FALSE(s.job);
  EXPECT_FALSE(s.status);

  // Uses the current generation, unlike the job before, so the closed channel is reported and not
  // dropped as stale.
  s.job = finished(Job::Kind::SpeakerTest, s.generation, std::nullopt);
  take_results(s, Conf::parse("audio-volume = 40\n"));
  EXPECT_EQ(s.status, (Status{"Speaker test stopped unexpectedly. You can try again.", true}));
  // Still taken in with generation 0 after the preferences have changed: a list of outputs does
  // not depend on them.
  s.job = finished(Job::Kind::Discovery, 0, std::nullopt);
  take_results(s, Conf::parse("audio-volume = 40\n"));
  EXPECT_EQ(s.discovery_error, "Output discovery stopped unexpectedly. Refresh to try again.");
  s.job = finished(Job::Kind::Discovery, 0, DiscoveryFailed{"no audio system"});
  take_results(s, Conf::parse("audio-volume = 40\n"));
  EXPECT_EQ(s.discovery_error, "no audio system");
}

// The section's requests as the frame's Action, carried out as App::apply does.
void save(settings_view::SettingsState& state, const Requests& requests) {
  auto action = request_action(state.audio, requests);
  ASSERT_TRUE(action);
  // std::get throws for any other action, so the requests passed in have to contain a change of
  // device or volume.
  state.save(std::get<actions::SaveSetting>(*action));
}

// One frame yields one action. With a volume and a refresh requested together the save wins, and
// the refresh is not part of the action returned.
TEST(AudioSection, RequestsBecomeOneActionSaveFirst) {
  State s;
  const auto name = [&](const Requests& r) {
    const auto a = request_action(s, r);
    return a ? testing::action_name(*a) : "none";
  };
  EXPECT_EQ(name({}), "none");
  EXPECT_EQ(name({.refresh = true}), "RefreshAudioOutputs");
  EXPECT_EQ(name({.test = true}), "TestSpeaker");
  EXPECT_EQ(name({.volume = 5, .refresh = true}), "SaveSetting");
  // A change of preferences makes a running test's result stale.
  const auto generation = s.generation;
  s.status = Status{"earlier", false};
  // Asking for the action is enough to move the generation on and clear the status; nothing has
  // been saved at this point.
  EXPECT_EQ(name({.device = "Desk"}), "SaveSetting");
  EXPECT_GT(s.generation, generation);
  EXPECT_FALSE(s.status);
}

TEST(AudioSection, SavesToTheClientFileOnly) {
  Settings p;
  write_file(p.dir / "config", "audio-output-device = Desk\nkeep = 1\n");
  // The file was written after the constructor had loaded the settings, so they must be read again
  // before a save builds on them.
  p.state.reload_target(settings_view::SettingsTarget::Client);
  // An empty device means System Default and is stored by removing the entry, not by writing an
  // empty one. The unrelated line "keep = 1" has to survive each save.
  save(p.state, {.device = ""});
  EXPECT_EQ(read_file(p.dir / "config"), "keep = 1\n");
  save(p.state, {.volume = 35});
  EXPECT_EQ(read_file(p.dir / "config"), "keep = 1\naudio-volume = 35\n");
  EXPECT_FALSE(fs::exists(p.dir / "host.conf"));
  save(p.state, {.device = "Desk "});  // refused: its error shows under the section
  EXPECT_TRUE(p.state.field_error("audio-output-device", settings_view::SettingsTarget::Client));
}

// Neither job gets a thread: the default stack is made larger than any mapping can be.
TEST(AudioSection, AJobWithoutAThreadIsReported) {
  // Kept in English whatever the interface language; the section translates when it draws.
  i18n::set_resolved(i18n::Language::Japanese);
  pthread_attr_t old_default, huge;
  ASSERT_EQ(::pthread_getattr_default_np(&old_default), 0);
  ::pthread_attr_init(&huge);
  ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
  // The default applies to the whole process. It is put back straight after the two calls and
  // before their results are checked, so that a failed check cannot leave later tests unable to
  // start threads.
  ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
  JobRunner runner;
  State s;
  jobs::audio::refresh(s, runner, sdl_audio_backend);
  jobs::audio::test(s, runner, sdl_audio_backend, {"", 50});
  ASSERT_EQ(::pthread_setattr_default_np(&old_default), 0);
  ::pthread_attr_destroy(&huge);
  ::pthread_attr_destroy(&old_default);
  // The system's own text for the error that thread creation gives when resources do not suffice,
  // taken at run time because its wording belongs to the C library.
  const std::string reason = std::generic_category().message(EAGAIN);
  EXPECT_FALSE(s.job);
  EXPECT_EQ(testing::english(s.discovery_error), "Could not start output discovery: " + reason);
  ASSERT_TRUE(s.status);
  EXPECT_EQ(i18n::english(s.status->text), "Could not start speaker test: " + reason);
  EXPECT_TRUE(s.status->error);
  EXPECT_EQ(runner.size(), 0u);  // nothing left that would count as running
  i18n::set_resolved(i18n::Language::English);
}

// The real audio library on its dummy driver, through the job runner.
TEST(AudioSection, DiscoveryAndSpeakerTestOnTheDummyDriver) {
  ASSERT_EQ(::setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  JobRunner runner;
  State s;
  const Conf conf;
  take_results(s, conf);
  // Plays the part of the frame loop: it polls every 10 ms until take_results clears the job, and
  // gives up after 500 rounds, about five seconds, so that a job that hangs fails the checks
  // instead of blocking the run.
  auto wait = [&] {
    for (int i = 0; i < 500 && s.job; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      take_results(s, conf);
    }
  };
  jobs::audio::refresh(s, runner, sdl_audio_backend);
  wait();
  ASSERT_TRUE(s.discovered) << s.discovery_error.value_or("");
  EXPECT_EQ(s.outputs, (std::vector<std::string>{"System audio output device"}));

  // Names the device that discovery has just listed, so the test goes through the lookup by name
  // and not through the system default.
  jobs::audio::test(s, runner, sdl_audio_backend, {"System audio output device", 20});
  wait();
  ASSERT_TRUE(s.status);
  EXPECT_EQ(*s.status,
            (Status{"Speaker test finished. Confirm that you heard the tone from the intended output.", false}));
}

// Outputs as a test scripts them; the tone is never reached.
struct ScriptedOutputs final : qv_stream::audio_out::Backend {
  // The list and the default output are set separately, so a case can have no outputs at all, or a
  // default while the chosen name is missing or ambiguous.
  ScriptedOutputs(std::vector<std::string> listed, bool has_default)
      : names(std::move(listed)), default_output(has_default) {}
  qv::Result<std::vector<std::string>> output_names() override { return names; }
  bool has_default_output() override { return default_output; }
  qv::Result<std::unique_ptr<qv_stream::audio_out::Stream>> open(const std::optional<std::string>&, Render,
                                                                 OnError) override {
    // The cases are all decided from the names and the default output. Should one get as far as
    // opening a stream, this text would appear in place of the expected one and fail the case.
    return qv::fail("no tone in this test");
  }
  std::vector<std::string> names;
  bool default_output;
};

// Why a speaker test could not play, and why the saved preferences stop one, read in
// the interface language on the audio card.
TEST(AudioSection, WhyNoToneReadsInTheInterfaceLanguage) {
  using enum i18n::Language;
  const struct {
    std::vector<std::string> names;
    bool default_output;
    qv_stream::audio_out::OutputPreferences prefs;
    i18n::Language language;
    const char* shown;
  } cases[] = {
      {{}, false, {"", 50}, Korean, "시스템 기본 오디오 출력 장치가 없습니다."},
      {{}, false, {"", 50}, Japanese, "システムのデフォルトのオーディオ出力デバイスがありません。"},
      {{"Desk"}, true, {"Studio", 50}, Korean,
       "선택한 오디오 출력 장치를 사용할 수 없습니다. 출력 장치를 새로고침한 뒤 사용 가능한 장치나 시스템 기본값을 "
       "선택하세요."},
      {{"Desk", "Desk"}, true, {"Desk", 50}, Japanese,
       "選択した名前のオーディオ出力デバイスが複数あります。「システムのデフォルト」を選択するか、デバイスに別々の名前"
       "を付けてください。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    JobRunner runner;
    State s;
    const Conf conf;
    take_results(s, conf);
    // The job is given a function that makes the backend, not a backend, just as sdl_audio_backend
    // is passed elsewhere.
    jobs::audio::test(s, runner,
                      [&c] { return std::make_unique<ScriptedOutputs>(c.names, c.default_output); }, c.prefs);
    for (int i = 0; i < 500 && s.job; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      take_results(s, conf);
    }
    // Set after the job has ended, which shows that the stored status does not depend on the
    // language at that time. The second case, for example, runs its job while Korean is still set
    // from the first and must read in Japanese.
    i18n::set_resolved(c.language);
    const auto status = view(s, conf).status;
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text, c.shown);
    EXPECT_TRUE(status->error);
  }

  // No job is involved here: these reasons come from reading the preferences. "abc" is not a
  // number and 150 is out of range, and each has its own wording.
  State s;
  i18n::set_resolved(Korean);
  EXPECT_EQ(view(s, Conf::parse("audio-volume = abc\n")).preference_notices.front().text,
            "저장된 오디오 설정이 올바르지 않습니다: 오디오 음량은 0에서 100 사이의 정수여야 합니다.");
  i18n::set_resolved(Japanese);
  EXPECT_EQ(view(s, Conf::parse("audio-volume = 150\n")).preference_notices.front().text,
            "保存されたオーディオ設定が無効です: オーディオ音量は 0 から 100 までにしてください。");
  i18n::set_resolved(English);
}

// An output the library loses while the tone plays ends the test with the output error,
// not with a success or the time-out. SDL's disk driver drops a device whose writes
// fail, and every write to a full device does.
TEST(AudioSection, AnOutputLostWhilePlayingEndsTheSpeakerTest) {
  ASSERT_EQ(::setenv("SDL_AUDIODRIVER", "disk", 1), 0);
  ASSERT_EQ(::setenv("SDL_DISKAUDIOFILE", "/dev/full", 1), 0);
  // The destructor also runs when an ASSERT leaves the test early. It sets the dummy driver, not
  // the value found before, and as runner is declared later it is destroyed first, while the disk
  // settings still apply.
  struct Restore {
    ~Restore() {
      ::setenv("SDL_AUDIODRIVER", "dummy", 1);
      ::unsetenv("SDL_DISKAUDIOFILE");
    }
  } restore;
  JobRunner runner;
  State s;
  const Conf conf;
  take_results(s, conf);
  jobs::audio::test(s, runner, sdl_audio_backend, {"", 20});
  for (int i = 0; i < 500 && s.job; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    take_results(s, conf);
  }
  ASSERT_TRUE(s.status);
  EXPECT_EQ(*s.status, (Status{"Speaker test output error: the audio output stopped or was removed", true}));
}

}  // namespace
}  // namespace qv_launcher::audio_view

namespace qv_launcher::audio_view {
namespace {

// Finds a control of the last recorded frame by its id, or returns null when it was not drawn.
// Callers look it up again after further frames, since its state may have changed.
const Recorded* control_by_id(const testing::HeadlessUi& ui, std::string_view id) {
  for (const auto& item : ui.recorder.items())
    if (item.kind == Recorded::Kind::Control && item.id == id) return &item;
  return nullptr;
}

// Walks one drag through its stages: pointer over the left end, button down, move to the middle,
// release. The file must stay as it was until the release, while the notice about an unsaved
// preview shows in between.
TEST(AudioSection, SliderSavesOnReleaseOnly) {
  Settings p;
  write_file(p.dir / "config", "keep = 1\n");
  p.state.reload_target(settings_view::SettingsTarget::Client);
  testing::HeadlessUi ui;
  // Draws the section and carries out its request in the same frame, so the file shows at once
  // whether that frame asked for a save.
  auto body = [&] {
    if (auto a = request_action(p.state.audio, draw(p.state))) p.state.save(std::get<actions::SaveSetting>(*a));
  };
  ui.frame(body);
  const Recorded* slider = control_by_id(ui, "volume");
  ASSERT_TRUE(slider);
  const ImVec2 left(slider->min.x + 2, slider->center().y);
  const ImVec2 middle = slider->center();
  // One frame with the button up comes first, so that the next one sees a fresh press on the
  // slider.
  ui.pointer(left, false);
  ui.frame(body);
  ui.pointer(left, true);
  ui.frame(body);
  ui.pointer(middle, true);  // dragging
  ui.frame(body);
  ui.frame(body);
  EXPECT_TRUE(ui.recorder.has_text("Unsaved volume preview. Release the slider to save."));
  EXPECT_EQ(read_file(p.dir / "config"), "keep = 1\n");
  ui.pointer(middle, false);
  ui.frame(body);
  // The first frame after the release saves; one more is drawn so that the check below sees the
  // section without the preview.
  ui.frame(body);
  EXPECT_FALSE(ui.recorder.has_text("Unsaved volume preview. Release the slider to save."));
  const auto saved = p.state.client.get("audio-volume");
  ASSERT_TRUE(saved);
  const int volume = std::stoi(*saved);
  // The middle of the control is near 50, but the exact number depends on how the slider is drawn,
  // hence the wide range. The file is then compared with the very number that was saved.
  EXPECT_GT(volume, 30);
  EXPECT_LT(volume, 70);
  EXPECT_EQ(read_file(p.dir / "config"), "keep = 1\naudio-volume = " + *saved + "\n");
}

// Reached with Tab, or clicked (which saves where the click fell), the slider steps the
// volume with Left and Right, saves each step and shows the ring; a step past either end,
// or the arrows while the keyboard is elsewhere, save nothing.
TEST(AudioSection, TheSliderReachedByTabOrAClickStepsWithLeftAndRight) {
  // How the slider gets the keyboard before the arrows are pressed. None leaves it elsewhere, and
  // the arrows must then change nothing.
  enum class Reach { Tab, Click, None };
  const struct {
    const char* name;
    const char* saved;
    Reach reach;
    std::vector<ImGuiKey> keys;
    // Each step moves the volume by one: two Rights take 40 to 42. In the click case the click
    // saves 0 first, so two Rights end at 2 and not at 42.
    const char* after;  // the client file
  } rows[] = {
      {"two Rights", "40", Reach::Tab, {ImGuiKey_RightArrow, ImGuiKey_RightArrow}, "audio-volume = 42\n"},
      {"a Left", "40", Reach::Tab, {ImGuiKey_LeftArrow}, "audio-volume = 39\n"},
      {"Right at the top", "100", Reach::Tab, {ImGuiKey_RightArrow}, "audio-volume = 100\n"},
      {"Left at the bottom", "0", Reach::Tab, {ImGuiKey_LeftArrow}, "audio-volume = 0\n"},
      {"clicked at its left end", "40", Reach::Click, {ImGuiKey_RightArrow, ImGuiKey_RightArrow}, "audio-volume = 2\n"},
      {"not reached", "40", Reach::None, {ImGuiKey_RightArrow, ImGuiKey_LeftArrow}, "audio-volume = 40\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Settings p;
    write_file(p.dir / "config", std::string("audio-volume = ") + r.saved + "\n");
    p.state.reload_target(settings_view::SettingsTarget::Client);
    testing::HeadlessUi ui;
    auto body = [&] {
      if (auto a = request_action(p.state.audio, draw(p.state))) p.state.save(std::get<actions::SaveSetting>(*a));
    };
    // The key is down for one frame and up for the next, so two taps of the same arrow count as
    // two presses.
    auto tap = [&](ImGuiKey key) {
      ui.press(key, true);
      ui.frame(body);
      ui.press(key, false);
      ui.frame(body);
    };
    ui.frame(body);
    if (r.reach == Reach::Tab) {
      // The number of Tabs is not fixed, so controls may be added before the slider. Eight is the
      // limit, after which the ASSERT reports that it was never reached.
      for (int tabs = 0; !control_by_id(ui, "volume")->focused && tabs < 8; ++tabs) tap(ImGuiKey_Tab);
      ASSERT_TRUE(control_by_id(ui, "volume")->focused);
    } else if (r.reach == Reach::Click) {
      const Recorded* slider = control_by_id(ui, "volume");
      ui.click(ImVec2(slider->min.x + 2, slider->center().y), body);
      ui.frame(body);
      ASSERT_EQ(read_file(p.dir / "config"), "audio-volume = 0\n") << "the click saves where it fell";
      EXPECT_FALSE(control_by_id(ui, "volume")->focused) << "no ring for a click";
    }
    for (const ImGuiKey key : r.keys) tap(key);
    EXPECT_EQ(read_file(p.dir / "config"), r.after);
    EXPECT_EQ(control_by_id(ui, "volume")->focused, r.reach != Reach::None) << "the ring shows where the keys go";
  }
}

// Covers the time between a job's start and its answer. The answer alone changes nothing on
// screen: the controls come back once take_results has moved it into the state and a frame is
// drawn.
TEST(AudioSection, ControlsWaitForTheRunningJob) {
  Settings p;
  // The sending end must stay alive through the first frame and until the answer is sent; a closed
  // channel would stand for a job that had stopped.
  auto channel = qv::make_channel<JobResult>();  // the job has not answered yet
  // Lets the state see the preferences before the job copies its generation. If they were first
  // seen later, the result could count as out of date and be dropped.
  take_results(p.state.audio, p.state.client);
  p.state.audio.job = Job{Job::Kind::SpeakerTest, p.state.audio.generation, std::move(channel.rx)};
  testing::HeadlessUi ui;
  ui.frame([&] { draw(p.state); });
  for (std::string_view id : {"volume", "refresh-button", "select"}) {
    const Recorded* c = control_by_id(ui, id);
    ASSERT_TRUE(c) << id;
    EXPECT_FALSE(c->enabled) << id;
  }
  ASSERT_TRUE(ui.recorder.control("Test speakers"));
  EXPECT_FALSE(ui.recorder.control("Test speakers")->enabled);
  EXPECT_TRUE(ui.recorder.has_text("Playing a short speaker test…"));
  channel.tx.send(SpeakerTest{});
  EXPECT_TRUE(take_results(p.state.audio, p.state.client));  // the pump's step
  ui.frame([&] { draw(p.state); });
  EXPECT_TRUE(control_by_id(ui, "refresh-button")->enabled);
  EXPECT_TRUE(ui.recorder.has_text("Speaker test finished. Confirm that you heard the tone from the intended output."));
}

}  // namespace
}  // namespace qv_launcher::audio_view

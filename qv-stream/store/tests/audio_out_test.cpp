/*
 * Exercises audio output settings, the choice of a device, the test tone and the speaker test
 * without sound hardware. FakeBackend takes the place of the audio library: tests steer it through
 * its public fields and read back what was opened and played. A speaker test picks the device by
 * name and opens a stream, whose thread then pulls samples from the renderer; the outcomes covered
 * are a finished tone, a stream error and a timeout.
 */
#include "qv_stream/audio_out.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>

namespace audio_out = qv_stream::audio_out;
using qv_stream::settings::Conf;

namespace {

// An audio library with the given outputs; its stream renders on a thread of its own
// in 1024-frame buffers, or never when `silent`. A device `plugged_in` joins the front of
// the list once it has been read, as one plugged in between two readings would.
class FakeBackend final : public audio_out::Backend {
 public:
  std::vector<std::string> names;
  std::optional<std::string> plugged_in;
  bool silent = false;
  std::optional<std::string> stream_error;
  int listed = 0;
  // The outer optional is empty until a stream is opened; an empty inner one means that the system
  // default was asked for.
  std::optional<std::optional<std::string>> opened;
  // Interleaved left and right samples, two per frame. The stream's thread appends without a lock,
  // so read this after the stream is destroyed, which joins that thread.
  std::vector<float> played;

  qv::Result<std::vector<std::string>> output_names() override {
    ++listed;
    // The copy is taken before the insertion, so the caller gets the list without the new device
    // while later calls see it in front. The exchange empties plugged_in, so the device is added
    // once.
    auto now = names;
    if (plugged_in) names.insert(names.begin(), *std::exchange(plugged_in, std::nullopt));
    return now;
  }
  bool has_default_output() override { return !names.empty(); }
  qv::Result<std::unique_ptr<audio_out::Stream>> open(const std::optional<std::string>& device, Render render,
                                                      OnError error) override {
    if (device && std::ranges::find(names, *device) == names.end()) return qv::fail("no such output");
    opened = device;
    return std::unique_ptr<audio_out::Stream>(new FakeStream(this, std::move(render), std::move(error)));
  }

 private:
  class FakeStream final : public audio_out::Stream {
   public:
    FakeStream(FakeBackend* b, Render r, OnError e) : backend_(b), render_(std::move(r)), error_(std::move(e)) {}
    // The thread uses this object's members and the backend, so it must have ended before they go
    // away. On a silent backend no thread was started and there is nothing to join.
    ~FakeStream() override {
      stop_ = true;
      if (thread_.joinable()) thread_.join();
    }
    qv::Status play() override {
      if (backend_->silent) return {};
      thread_ = std::thread([this] {
        std::vector<float> buffer(2 * 1024);
        while (!stop_) {
          render_(buffer);
          backend_->played.insert(backend_->played.end(), buffer.begin(), buffer.end());
          // The size counts samples, not frames: starting from empty, four buffers make exactly
          // 8192, so the fifth is the first to report the error. It is reported again after each
          // further buffer until the stream stops.
          if (backend_->stream_error && backend_->played.size() > 8192) error_(*backend_->stream_error);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      return {};
    }

   private:
    FakeBackend* backend_;
    Render render_;
    OnError error_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
  };
};

TEST(AudioOut, PreferencesFromSettings) {
  struct Case {
    std::string_view text;
    std::optional<std::uint8_t> volume;
    std::string_view error;
  };
  // A missing or empty volume gives 100, and one leading plus sign is accepted. 150 fits the 8-bit
  // volume and gets the range message, whereas 300 does not fit and is reported like text that is
  // no number.
  const Case cases[] = {
      {"", 100, ""},
      {"audio-volume =\n", 100, ""},
      {"audio-volume = +50\n", 50, ""},
      {"audio-volume = 0\n", 0, ""},
      {"audio-volume = 150\n", std::nullopt, "Audio volume must be from 0 to 100."},
      {"audio-volume = 300\n", std::nullopt, "Audio volume must be a whole number from 0 to 100."},
      {"audio-volume = abc\n", std::nullopt, "Audio volume must be a whole number from 0 to 100."},
      {"audio-volume = -5\n", std::nullopt, "Audio volume must be a whole number from 0 to 100."},
      {"audio-volume = ++5\n", std::nullopt, "Audio volume must be a whole number from 0 to 100."},
      {"audio-output-device = Desk \n", 100, ""},  // the file's own trimming
  };
  for (const auto& c : cases) {
    const auto prefs = audio_out::OutputPreferences::from_conf(Conf::parse(c.text));
    if (c.volume) {
      ASSERT_TRUE(prefs) << c.text << prefs.error().to_string();
      EXPECT_EQ(prefs->volume, *c.volume) << c.text;
    } else {
      ASSERT_FALSE(prefs) << c.text;
      EXPECT_EQ(prefs.error().to_string(), c.error) << c.text;
    }
  }
  const std::string bad = "Audio output device name is invalid. Choose an output from the refreshed list.";
  // These names go straight to validate() because the settings parser would trim outer blanks
  // first. Refused are blanks at either end, Unicode ones included, control characters inside the
  // name, and 513 characters; 512 still pass.
  for (std::string device : {std::string("Desk "), std::string(" Desk"), std::string("a\tb"), std::string("a\u0085b"),
                             std::string("Desk\u00a0"), std::string("\u3000Desk"), std::string(513, 'x')}) {
    const auto ok = audio_out::OutputPreferences{device, 50}.validate();
    ASSERT_FALSE(ok) << device;
    EXPECT_EQ(ok.error().to_string(), bad);
  }
  EXPECT_TRUE((audio_out::OutputPreferences{std::string(512, 'x'), 100}.validate()));
}

TEST(AudioOut, ChoosingTheDevice) {
  FakeBackend backend;
  backend.names = {"Speakers", "USB", "Speakers"};
  // The results are optional names inside a result: an empty setting succeeds with no name, which
  // stands for the system default. Matching is exact, so "usb" does not find "USB", and a name
  // listed twice is refused rather than resolved to the first.
  auto chosen = [&](std::string device) { return audio_out::output_device(backend, {std::move(device), 50}); };
  EXPECT_EQ(*chosen("USB"), std::optional<std::string>("USB"));
  EXPECT_EQ(*chosen(""), std::optional<std::string>());
  EXPECT_EQ(chosen("Speakers").error().to_string(),
            "More than one audio output has the selected name. Choose System Default or give the devices distinct names.");
  EXPECT_EQ(chosen("usb").error().to_string(),
            "The selected audio output is unavailable. Refresh outputs and choose an available device or System Default.");
  backend.listed = 0;
  EXPECT_FALSE(chosen("USB "));  // invalid before any lookup
  EXPECT_EQ(backend.listed, 0);
  // The names come back sorted, with duplicates kept.
  EXPECT_EQ(*audio_out::output_device_names(backend), (std::vector<std::string>{"Speakers", "Speakers", "USB"}));
  // With no names left, the fake reports no default output either.
  backend.names.clear();
  EXPECT_EQ(chosen("").error().to_string(), "No system default audio output is available.");
}

TEST(AudioOut, ToneShape) {
  // The 25 ms fade spans 1200 frames, so a second has 48000 frames and the 38400 of the tone last
  // 0.8 seconds. The buffer holds 1600 frames more, to show what follows the end.
  audio_out::ToneRenderer tone(100);
  EXPECT_EQ(tone.length(), 38400u);
  std::vector<float> all(2 * 40000);
  tone.render(all);
  float peak = 0;
  for (std::size_t i = 0; i < all.size(); i += 2) {
    EXPECT_EQ(all[i], all[i + 1]);
    peak = std::max(peak, std::abs(all[i]));
  }
  EXPECT_NEAR(peak, 0.08f, 0.001f);
  EXPECT_EQ(all[0], 0.0f);
  // Faded: within the first 25 ms the level stays under the ramp.
  for (std::size_t n = 1; n < 1200; ++n) EXPECT_LE(std::abs(all[2 * n]), 0.08f * n / 1200 + 1e-6f) << n;
  // This is the left sample of frame 37799, 600 frames before the last, where the fade-out must
  // not have reached silence yet.
  EXPECT_NE(all[2 * 38399 - 2 * 600], 0.0f);
  for (std::size_t n = 38400; n < 40000; ++n) EXPECT_EQ(all[2 * n], 0.0f) << n;  // silence after the tone

  audio_out::ToneRenderer quiet(0);
  std::vector<float> silent(2 * 2000);
  quiet.render(silent);
  EXPECT_TRUE(std::ranges::all_of(silent, [](float s) { return s == 0.0f; }));

  // The count reaches the tone's length only once its last frame was rendered.
  audio_out::ToneRenderer counted(100);
  // One frame short of the tone, then the missing frame, to catch a count that runs ahead of
  // rendering.
  std::vector<float> most(2 * 38399), one(2);
  counted.render(most);
  EXPECT_EQ(counted.frames_rendered(), 38399u);
  counted.render(one);
  EXPECT_EQ(counted.frames_rendered(), 38400u);
}

TEST(AudioOut, SpeakerTestOutcomes) {
  FakeBackend backend;
  backend.names = {"USB"};
  // Volume 0 still has to render the whole tone, since success depends on the frames completed and
  // not on their loudness.
  EXPECT_TRUE(audio_out::test_output(backend, {"USB", 0}));  // silent, full length
  EXPECT_EQ(backend.opened, std::optional<std::optional<std::string>>("USB"));

  // A device plugged in after the choice was made does not take the tone.
  backend.played.clear();
  backend.plugged_in = "Headset";
  EXPECT_TRUE(audio_out::test_output(backend, {"USB", 0}));
  EXPECT_EQ(backend.names.front(), "Headset");
  EXPECT_EQ(backend.opened, std::optional<std::optional<std::string>>("USB"));
  // The fake renders whole buffers: 38400 frames are 37.5 buffers of 1024, so at least 38 are
  // played and the size exceeds the tone.
  EXPECT_GE(backend.played.size(), 2 * audio_out::kToneFrames);

  // played still holds the previous run, well over 8192 samples, so the error arrives after the
  // first buffer.
  backend.stream_error = "device unplugged";
  const auto failed = audio_out::test_output(backend, {"", 50});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Speaker test output error: device unplugged");

  backend.stream_error.reset();
  // play() now succeeds but nothing ever calls the renderer, so only the time limit can end the
  // test, after three seconds or more.
  backend.silent = true;
  const auto start = std::chrono::steady_clock::now();
  const auto timed_out = audio_out::test_output(backend, {"USB", 50});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().to_string(),
            "Speaker test timed out: output callback completed 0 of 38400 frames. Check the selected device and try "
            "again.");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace

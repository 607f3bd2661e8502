/*
 * Validates the audio output settings and plays a short test tone through a Backend. The settings
 * come from a Conf, output_device() turns them into a device choice, and test_output() opens a
 * stream whose callback pulls samples from a ToneRenderer. That callback publishes a frame count
 * and the error callback stores a message, while the calling thread polls both until the tone is
 * finished, an error arrives or time runs out.
 */
#include "qv_stream/audio_out.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "qv/text.hpp"

namespace qv_stream::audio_out {

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 10ms;
// Lets the device play out what it was handed before the stream is dropped.
constexpr auto kDrain = 50ms;
// Compared with elapsed time cut down to whole seconds, so 2.9 s counts as 2 and goes on; the
// timeout comes at 3 s.
constexpr std::int64_t kMaxWholeSeconds = 2;

qv::Status output_error(std::string_view error) {
  return qv::fail(qv::text::fill("Speaker test output error: {error}", {{"error", error}}));
}

}  // namespace

// Empty text means full volume. One leading plus is accepted, so "+5" is 5, while "+", "++5", "-1"
// and "5x" are refused. "256" overflows the byte and is refused here too, but "101" to "255" parse
// and are left for validate() to reject.
std::optional<std::uint8_t> parse_volume(std::string_view text) {
  if (text.empty()) return 100;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint8_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

qv::Result<OutputPreferences> OutputPreferences::from_conf(const settings::Conf& conf) {
  OutputPreferences prefs;
  prefs.device = conf.get("audio-output-device").value_or("");
  const auto volume = parse_volume(conf.get("audio-volume").value_or(""));
  if (!volume) return qv::fail("Audio volume must be a whole number from 0 to 100.");
  prefs.volume = *volume;
  if (auto ok = prefs.validate(); !ok) return std::unexpected(ok.error());
  return prefs;
}

qv::Status OutputPreferences::validate() const {
  if (volume > 100) return qv::fail("Audio volume must be from 0 to 100.");
  // Unicode white space at either end (a no-break space too) and C0/C1 controls.
  if (device.size() > kMaxDeviceNameBytes || qv::text::trim(device).size() != device.size() ||
      qv::text::has_control(device))
    return qv::fail("Audio output device name is invalid. Choose an output from the refreshed list.");
  return {};
}

// Full volume gives a gain of 0.08, and volume 50 gives 0.04. At a rate of 48000 the tone lasts
// 38400 frames (800 ms) and each fade 1200 frames (25 ms). The fade is at least one frame because
// render() divides by it.
ToneRenderer::ToneRenderer(std::uint8_t volume, int rate)
    : gain_(std::clamp(volume / 100.0f, 0.0f, 1.0f) * 0.08f),
      rate_(rate),
      length_(static_cast<std::uint64_t>(rate) * 800 / 1000),
      fade_(std::max<std::uint64_t>(static_cast<std::uint64_t>(rate) / 40, 1)) {}

// Writes the same sample to both channels of each whole frame; a trailing partial frame is left
// untouched. Once the tone is over the buffer is filled with silence, since the device may go on
// asking for data.
void ToneRenderer::render(std::span<float> interleaved) {
  for (std::size_t i = 0; i + kToneChannels <= interleaved.size(); i += kToneChannels) {
    float sample = 0;
    if (next_ < length_) {
      const auto n = next_;
      // Scales by the distance to the nearer end of the tone, capped at 1, so that it starts and
      // stops without a click. With a 1200-frame fade, frame 0 and the last frame are silent and
      // frame 600 is at half level.
      const double envelope =
          std::min(static_cast<double>(std::min(n, length_ - 1 - n)) / static_cast<double>(fade_), 1.0);
      sample = static_cast<float>(gain_ * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(n) / rate_) *
                                  envelope);
    }
    interleaved[i] = sample;
    interleaved[i + 1] = sample;
    // The count runs on through the silence and stops at the maximum, as wrapping to 0 would start
    // the tone again.
    if (next_ != UINT64_MAX) ++next_;
  }
}

qv::Result<std::vector<std::string>> output_device_names(Backend& backend) {
  auto names = backend.output_names();
  if (!names) return names;
  std::ranges::sort(*names);
  return names;
}

// Success holding an empty optional means the system default, and a name means that exact device.
// A name found twice is refused, because it could not tell which device is meant.
qv::Result<std::optional<std::string>> output_device(Backend& backend, const OutputPreferences& prefs) {
  if (auto ok = prefs.validate(); !ok) return std::unexpected(ok.error());
  if (prefs.device.empty()) {
    if (!backend.has_default_output()) return qv::fail("No system default audio output is available.");
    return std::optional<std::string>();
  }
  auto names = backend.output_names();
  if (!names) return std::unexpected(names.error());
  const auto first = std::ranges::find(*names, prefs.device);
  if (first == names->end())
    return qv::fail(
        "The selected audio output is unavailable. Refresh outputs and choose an available device or System Default.");
  if (std::find(first + 1, names->end(), prefs.device) != names->end())
    return qv::fail(
        "More than one audio output has the selected name. Choose System Default or give the devices distinct names.");
  return std::optional<std::string>(prefs.device);
}

qv::Status test_output(Backend& backend, const OutputPreferences& prefs) {
  auto device = output_device(backend, prefs);
  if (!device) return std::unexpected(device.error());

  // Shared with the audio thread: the renderer is touched only there once playing.
  struct Shared {
    std::atomic<std::uint64_t> rendered{0};
    std::mutex mu;
    std::optional<std::string> error;  // guarded by mu
  };
  // Both callbacks hold their own references, so this state outlives an early return for as long
  // as the stream keeps the callbacks.
  auto shared = std::make_shared<Shared>();
  auto tone = std::make_shared<ToneRenderer>(prefs.volume);
  auto stream = backend.open(
      *device,
      [shared, tone](std::span<float> out) {
        tone->render(out);
        // The release store pairs with the acquire load in the polling loop.
        shared->rendered.store(tone->frames_rendered(), std::memory_order_release);
      },
      [shared](std::string text) {
        std::lock_guard lock(shared->mu);
        shared->error = std::move(text);
      });
  if (!stream) return std::unexpected(stream.error());
  if (auto ok = (*stream)->play(); !ok) return ok;

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard lock(shared->mu);
      if (shared->error) return output_error(*shared->error);
    }
    const auto rendered = shared->rendered.load(std::memory_order_acquire);
    if (rendered >= kToneFrames) {
      std::this_thread::sleep_for(kDrain);
      // The stream is dropped before mu is taken, because the error callback locks mu as well.
      // Reading the error again afterwards catches a failure reported during the drain.
      stream->reset();
      std::lock_guard lock(shared->mu);
      if (shared->error) return output_error(*shared->error);
      return {};
    }
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (whole.count() > kMaxWholeSeconds)
      return qv::fail(qv::text::fill(
          "Speaker test timed out: output callback completed {rendered} of {total} frames. Check the selected device "
          "and try again.",
          {{"rendered", std::to_string(rendered)}, {"total", std::to_string(kToneFrames)}}));
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace qv_stream::audio_out

// The viewer's local audio output: the preferences read from the client settings
// ("audio-output-device", "audio-volume"), the list of output names, the choice of the
// device and an 800 ms test tone. The audio library itself sits behind Backend, so this
// module stays free of it; the launcher supplies the real one.
// Functions are stateless; test_output blocks its caller for up to about three seconds
// and must not run on the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv/error.hpp"
#include "qv_stream/settings.hpp"

namespace qv_stream::audio_out {

inline constexpr std::size_t kMaxDeviceNameBytes = 512;

struct OutputPreferences {
  std::string device;  // exact output name; empty: the system default
  std::uint8_t volume = 100;

  // The last "audio-output-device" and "audio-volume" values, then validate().
  static qv::Result<OutputPreferences> from_conf(const settings::Conf& conf);
  qv::Status validate() const;
  bool operator==(const OutputPreferences&) const = default;
};

// "audio-volume" as the settings page reads it: "" is 100, an optional "+", decimal
// digits of an 8-bit value; none when it does not read so (over 100 is read, and
// refused by validate()).
std::optional<std::uint8_t> parse_volume(std::string_view text);

// The test tone: 2 interleaved float channels at 48 kHz, 800 ms, a 440 Hz sine at 8 %
// of full scale times the volume, faded in and out over 25 ms; silence afterwards.
inline constexpr int kToneRate = 48000;
inline constexpr int kToneChannels = 2;
inline constexpr std::uint64_t kToneFrames = kToneRate * 800 / 1000;

class ToneRenderer {
 public:
  explicit ToneRenderer(std::uint8_t volume, int rate = kToneRate);
  // Fills interleaved stereo frames and advances; the frame index saturates.
  void render(std::span<float> interleaved);
  std::uint64_t frames_rendered() const { return next_; }
  std::uint64_t length() const { return length_; }

 private:
  float gain_;
  int rate_;
  std::uint64_t length_;
  std::uint64_t fade_;
  std::uint64_t next_ = 0;
};

// An output stream opened by a Backend: playing once started, stopped when dropped.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual qv::Status play() = 0;
};

// The audio library: output-capable devices in the library's order, and streams of
// the tone format. `render` and `error` are called on the library's audio thread.
class Backend {
 public:
  using Render = std::function<void(std::span<float> interleaved)>;
  using OnError = std::function<void(std::string)>;
  virtual ~Backend() = default;
  virtual qv::Result<std::vector<std::string>> output_names() = 0;
  virtual bool has_default_output() = 0;
  // `device`: the exact name of an output as output_names() gives it, or none for the
  // system default. By name, since the list may have changed since it was read.
  virtual qv::Result<std::unique_ptr<Stream>> open(const std::optional<std::string>& device, Render render,
                                                   OnError error) = 0;
};

// Every output name, sorted by byte order, duplicates kept.
qv::Result<std::vector<std::string>> output_device_names(Backend& backend);

// The device to play on: none for the system default, else its name, found exactly once.
qv::Result<std::optional<std::string>> output_device(Backend& backend, const OutputPreferences& prefs);

// Plays the test tone on the chosen device and waits until the whole tone was handed
// to it, an output error, or about three seconds.
qv::Status test_output(Backend& backend, const OutputPreferences& prefs);

}  // namespace qv_stream::audio_out

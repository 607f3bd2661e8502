// The audio playback section's memory between frames: the running output discovery or
// speaker test (its result channel), the last discovered outputs, the speaker test's
// outcome and the volume being dragged, and the pump step that takes in a job's result.
// Lives in the Settings page's state.
// UI thread; the jobs hold only their senders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/channel.hpp"
#include "qv_stream/audio_out.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::audio_view {

struct Outputs {
  std::vector<std::string> names;
};
struct DiscoveryFailed {
  std::string error;
};
struct SpeakerTest {
  std::optional<std::string> error;  // none: the tone played
};
// The one message an audio job sends.
using JobResult = std::variant<Outputs, DiscoveryFailed, SpeakerTest>;

struct Job {
  enum class Kind : std::uint8_t { Discovery, SpeakerTest };
  Kind kind = Kind::Discovery;
  std::uint64_t generation = 0;  // a speaker test's result counts only while unchanged
  qv::Receiver<JobResult> rx;
};

struct Status {
  std::string text;
  bool error = false;
  bool operator==(const Status&) const = default;
};

struct State {
  std::optional<Job> job;
  std::vector<std::string> outputs;
  bool discovered = false;
  std::optional<std::string> discovery_error;
  std::optional<Status> status;
  std::optional<qv_stream::audio_out::OutputPreferences> preferences;
  std::uint64_t generation = 0;
  std::optional<std::uint8_t> volume_preview;  // the slider is held at this unsaved value
};

// Pump step (Settings): takes in the saved preferences (a change advances the
// generation) and, without waiting, the running job's result; true when what the section
// shows changed.
bool take_results(State& state, const qv_stream::settings::Conf& client);

}  // namespace qv_launcher::audio_view

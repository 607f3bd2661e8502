// The audio playback section of the Settings page: output device and volume of the
// viewer (client configuration only), output discovery and the speaker test. Each frame
// first takes in the saved preferences and a finished job (begin_frame), then builds
// its texts (view, pure), paints them and reports the user's requests (draw); saving
// and starting the jobs (jobs/audio.hpp) are separate steps so their rules are tested
// without a window.
// UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/audio_state.hpp"
#include "domain/settings_state.hpp"
#include "screens/settings_row.hpp"

namespace qv_launcher::audio_view {

// Takes in the saved preferences (a change advances the generation) and, without
// waiting, the running job's result.
void begin_frame(State& state, const qv_stream::settings::Conf& client);

struct Notice {
  std::string text;  // English, translated when drawn (names filled in as written)
  bool error = false;
  bool operator==(const Notice&) const = default;
};

struct SavedVolume {
  std::uint8_t shown = 100;
  bool invalid = false;
  bool operator==(const SavedVolume&) const = default;
};
SavedVolume saved_volume(const qv_stream::settings::Conf& client);

struct View {
  bool running = false;
  std::string device;  // saved; empty: the system default
  std::vector<settings_view::Choice> choices;
  std::vector<Notice> preference_notices;
  std::vector<Notice> device_notices;
  std::uint8_t slider = 100;
  std::vector<Notice> volume_notices;
  bool test_enabled = false;
  std::optional<qv_stream::audio_out::OutputPreferences> test_preferences;
  std::optional<std::string> progress;
  std::optional<Notice> status;
};
View view(const State& state, const qv_stream::settings::Conf& client);

// At most one save per frame, plus the buttons.
struct Requests {
  std::optional<std::string> device;
  std::optional<std::uint8_t> volume;
  bool refresh = false;
  bool test = false;
};
// Saves the device or volume the user chose (client configuration only).
void apply_save(settings_view::SettingsState& settings, const Requests& requests);

// Draws a text translated at 12 points, red for an error.
void notice(const Notice& n);

// Paints the section; the caller saves and starts jobs from what it returns.
Requests draw(settings_view::SettingsState& settings);

}  // namespace qv_launcher::audio_view

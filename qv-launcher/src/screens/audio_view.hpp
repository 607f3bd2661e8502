// The audio playback section of the Settings page: output device and volume of the
// viewer (client configuration only), output discovery and the speaker test. The pump
// takes in the saved preferences and a finished job (audio_view::take_results); a frame
// builds the texts (view, pure), paints them and reports the user's requests (draw),
// which become the frame's Action (request_action): a save, or a job App::apply starts.
// UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/action.hpp"
#include "domain/audio_state.hpp"
#include "domain/settings_state.hpp"
#include "screens/settings_row.hpp"

namespace qv_launcher::audio_view {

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
// The Action of the section's requests: the device or volume chosen (saved in the client
// configuration only), else a refresh, else the speaker test.
std::optional<Action> request_action(State& state, const Requests& requests);

// Draws a text translated at 12 points, red for an error.
void notice(const Notice& n);

// Paints the section; request_action turns what it returns into the Action.
Requests draw(settings_view::SettingsState& settings);

}  // namespace qv_launcher::audio_view

// The two settings files as the Settings and Security pages last loaded them: while one
// of the pages shows, a pump step looks at each file's stamp (size, times, inode, mode,
// owner) every 500 ms and, when either changed and no edit is pending, reloads them and asks for
// a frame. So a file another program wrote shows within 500 ms without drawing on a
// timer. UI thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/folder_watch.hpp"
#include "domain/pass.hpp"
#include "domain/settings.hpp"

namespace qv_launcher::settings_watch {

inline constexpr auto kInterval = std::chrono::milliseconds(500);

struct State {
  std::optional<std::array<FileStamp, 2>> loaded;  // client, host; none: not watching
  std::optional<Instant> checked_at;
};

// `shown`: the Settings or Security page shows. The stamps are taken when the page comes
// into view (the frame loads the files then) and compared every 500 ms after.
void step(State& w, bool shown, settings::State& settings, SettingsStore& settings_store, Pass& pass);

// When the step wants the next pass: none while no page watches.
std::optional<Instant> next_check(const State& w);

}  // namespace qv_launcher::settings_watch

// What the frame asks of the Settings screen in every frame: whether one of the two
// launcher shortcuts (accept all, kick all) was pressed. UI thread.
#pragma once

#include <string_view>

#include "qv_stream/settings.hpp"

namespace qv_launcher::settings_view {

// True when the chord saved under the shortcut field `key` was pressed in this frame
// (not a repeat, the four modifiers exactly as saved) while no widget holds the
// keyboard. An unset or invalid field, or a key the launcher cannot see, never fires.
// Key events only reach the launcher while its window has keyboard focus.
bool launcher_host_hotkey(const qv_stream::settings::Conf& client, std::string_view key);

}  // namespace qv_launcher::settings_view

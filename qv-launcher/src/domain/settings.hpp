// The Settings page's state as the shell holds it: the section shown, the search text
// and the saved client settings (the launcher shortcuts and the automatic host rule
// read their keys).
// UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/settings_state.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::settings {

enum class Section : std::uint8_t { General, ConnectionDefaults, Host, Advanced };
// Section titles as written; translated when drawn.
inline constexpr std::array<std::string_view, 4> kSectionLabels = {"일반", "연결 기본값", "호스트", "고급"};
static_assert(kSectionLabels.size() == static_cast<std::size_t>(Section::Advanced) + 1, "label for each section");
inline std::string_view label(Section s) { return kSectionLabels[static_cast<std::size_t>(s)]; }

struct State {
  Section section = Section::General;
  // The Settings or Security page was shown in the frame before (the pages reload the
  // settings files when it was not).
  bool shown_last_frame = false;
  std::string search;
  qv_stream::settings::Conf client;
  // The page's files, edits and errors; its tab and search follow `section` and `search`.
  settings_view::SettingsState page = settings_view::SettingsState::empty();
};

}  // namespace qv_launcher::settings

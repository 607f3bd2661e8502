// The one call through which the shell's own frame draws its texts, so that the
// catalogue's translation is switched on in one place.
#pragma once

#include <string>
#include <string_view>

#include "core/i18n.hpp"

namespace qv_launcher {

// The text as drawn: in the interface language through the catalogue, paragraph by
// paragraph where the whole is not a catalogue text.
inline std::string ui_text(std::string_view text) { return i18n::translate_paragraphs(text); }

}  // namespace qv_launcher

// The one call through which the shell's own frame draws its texts, so that the
// catalogue's translation is switched on in one place.
#pragma once

#include <string>
#include <string_view>

namespace qv_launcher {

// The text as drawn: until the catalogue lands, the text as written.
inline std::string ui_text(std::string_view text) { return std::string(text); }

}  // namespace qv_launcher

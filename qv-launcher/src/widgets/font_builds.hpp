// How many times the font atlas was built (widgets/fonts.cpp): a new count means new glyph
// pixels in the atlas texture, for a window that keeps what it drew.
#pragma once

namespace qv_launcher::fonts {

unsigned build_count();

}  // namespace qv_launcher::fonts

// Test hooks of the fonts module: only tests include this.
#pragma once

#include "widgets/font_builds.hpp"
#include "widgets/fonts.hpp"

namespace qv_launcher::fonts {

// update_fonts with a given texture limit instead of the GPU's, for tests without GL.
qv::Status update_fonts_with_limit(float pixels_per_point, int max_texture_px);

// The fonts of the last build.
const BuiltFonts& built_fonts();

// Forgets every build, for a test that makes a new ImGui context.
void reset_fonts();

}  // namespace qv_launcher::fonts

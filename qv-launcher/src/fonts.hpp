// The interface fonts: registered into the current UI context's atlas at window
// set-up (before the renderer uploads the atlas) and again after a language change.
// Main thread only.
#pragma once

namespace qv_launcher {

// Registers the fonts for the resolved interface language. Until the embedded
// fonts land, the toolkit's default font stays.
void install_fonts();

}  // namespace qv_launcher

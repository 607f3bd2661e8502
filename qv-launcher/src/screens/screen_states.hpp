// What the screens remember between frames that no domain reads (a selection, an open
// form): held by App in one place, lent to the screen that owns it while it draws.
// UI thread.
#pragma once

#include "screens/computers_model.hpp"

namespace qv_launcher {

struct ScreenStates {
  computers_view::State computers;
};

}  // namespace qv_launcher

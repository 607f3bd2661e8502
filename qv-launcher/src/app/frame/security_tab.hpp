// The Security tab inside the frame: the shell's Security state read into the page, the
// page's clicks carried out through Services, and the "confirm_local_disconnect" dialog.
// UI thread, during a frame.
#pragma once

#include "app/frame/frame.hpp"

namespace qv_launcher {

void security_tab(App& app, FrameOutputs& out);
// Drawn every frame, over any page, so that it closes once its state is gone.
void security_dialog(App& app);

}  // namespace qv_launcher

// The Security tab inside the frame: the shell's Security state read into the page, the
// page's clicks returned as the frame's Action, and the "confirm_local_disconnect" dialog.
// UI thread, during a frame.
#pragma once

#include "app/frame/frame.hpp"

namespace qv_launcher {

void security_tab(App& app, FrameWork& work, FrameOutputs& out);
// Drawn every frame, over any page, so that it closes once its state is gone.
// Its confirmation is the frame's Action.
void security_dialog(App& app, FrameOutputs& out);

}  // namespace qv_launcher

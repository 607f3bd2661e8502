// The clipboard is an exit of the window: what is copied there leaves as qv::outgoing
// writes it, a composed text of ours in English.
#pragma once

struct ImGuiIO;

namespace qv_launcher {

// Puts the conversion in front of the clipboard writer `io` holds (the platform
// backend's, set up before this). The program has one such writer, shared by its
// contexts; guarding twice changes nothing.
void guard_clipboard(ImGuiIO& io);

}  // namespace qv_launcher

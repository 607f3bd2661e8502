// The per-frame outputs the frame body fills in (pages write requests here, never into
// App) and the Actions taken from them after the frame, in a fixed precedence.
// Plain values; UI thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/action.hpp"

namespace qv_launcher {

struct FrameOutputs {
  std::optional<Action> shortcut_action;  // the host shortcuts (Kick All, Accept All)
  std::optional<Action> page_action;  // pages, the retry button, the support sign-in request
  std::optional<Action> setup_action;  // the setup chooser and the permission sections
  bool sign_out = false;           // account strip button
  bool sign_in = false;            // account strip button
  std::optional<std::string> delete_connection;
  bool approve_certificate = false;
  bool reject_certificate = false;
  std::optional<std::string> probe_address;
  bool refresh = false;
  std::optional<std::pair<std::string, std::optional<Dial>>> launch;  // name shown, dial
  std::optional<std::string> edit_connection;
  std::optional<actions::SaveConnection> save_connection;  // the editor's Save
};

// Every output that applies, in precedence order: the shortcut's action (its keys came no later
// than the frame's click), the setup action, sign-out, the page action,
// sign-in (AbandonCompanyHostEnrollment), delete, approve, reject, probe, refresh, launch, the
// editor's save, opening the editor. The first is the frame's Action; the rest wait for the
// frames after it.
std::vector<Action> choose_actions(FrameOutputs&& out);

}  // namespace qv_launcher

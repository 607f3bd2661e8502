// The window frame of App::draw: geometry of the navigation column, tab bar, header
// and content area (pure, so tests check it without a window), the facts about the
// account and directory every part of the frame reads, and the frame body's entry to
// the content area. UI thread for drawing.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/frame/frame_outputs.hpp"
#include "core/tab.hpp"

namespace qv_launcher {

class App;
namespace directory {
struct ConnectionEditor;
}

// Where everything of the frame goes, for a window of `size` points.
struct FrameLayout {
  bool compact = false;  // height below 600
  float column_width = 208;
  float logo_top = 70;   // the 156 × 35 logo row, indented 22
  float tabs_top = 143;  // the first tab button, indented 12
  float tab_step = 43;   // 38 high and its gap
  float separator_y = 0; // the account separator line
  ImVec2 content_min;
  ImVec2 content_max;
};
FrameLayout frame_layout(ImVec2 size);

inline constexpr float kHeaderLineY = 36;
inline constexpr float kTabIndent = 12;
inline constexpr float kTabWidth = 184;
inline constexpr float kTabHeight = 38;

// What the frame knows about the account and the directory this frame.
struct FrameFacts {
  bool viewer_credential = false;
  bool checking_sign_in = false;  // another process holds the credential store: not known yet
  bool hosted = false;          // the configured directory is the hosted service
  bool company_access = false;  // a usable company sign-in
};

// Working copies the frame body edits; App::draw writes them back after the frame.
struct FrameWork {
  Tab tab = Tab::Remote;
  std::optional<directory::ConnectionEditor>* editor = nullptr;
  std::optional<std::chrono::milliseconds> repaint_after;  // the smallest asked for
  void repaint_within(std::chrono::milliseconds d) {
    if (!repaint_after || d < *repaint_after) repaint_after = d;
  }
};

// The content area (inside its child region): the banner, then one of the editor, the
// setup chooser, the Account page while the first company space is chosen, the sign-in
// page or the page of the tab, then the certificate dialog.
void draw_frame_content(App& app, const FrameFacts& facts, FrameWork& work, FrameOutputs& out);

// The two launcher shortcuts: kick-all alone kicks; accept-all alone accepts the pending
// requests of the host poll's last read when it holds any; both at once, or no read, do
// nothing.
std::optional<Action> hotkey_action(bool accept_all, bool kick_all, const std::optional<ApprovalSnapshot>& pending);

// The permission buttons' answers, as the frame turns them into Actions.
struct PermissionRequest {
  enum class Kind : std::uint8_t { OpenPane, Ask };
  Kind kind = Kind::OpenPane;
  Permission permission = Permission::ScreenRecording;
};
Action permission_action(PermissionRequest request);

}  // namespace qv_launcher

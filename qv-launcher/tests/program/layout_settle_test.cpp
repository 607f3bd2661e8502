// When the window draws one more frame at once because the toolkit is still laying out
// a window: while a dialog appears or fits itself to content that changed, and never
// for a dialog that stays as it is, though it asks every frame to be fitted.
#include "program/layout_settle.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "headless_ui.hpp"

namespace qv_launcher {
namespace {

using testing::HeadlessUi;

// A modal as the launcher's dialogs make it: centred, a fixed width, its height fitted
// to `lines` lines, every frame.
void dialog(int lines) {
  if (!ImGui::IsPopupOpen("dialog")) ImGui::OpenPopup("dialog");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(430, 0));
  if (!ImGui::BeginPopupModal("dialog", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize)) return;
  for (int i = 0; i < lines; ++i) ImGui::TextUnformatted(("line " + std::to_string(i)).c_str());
  ImGui::EndPopup();
}

TEST(LayoutSettle, OneMoreFrameOnlyWhileADialogIsLaidOut) {
  struct Row {
    const char* what;
    std::vector<int> lines;      // the dialog's lines in each frame; 0: no dialog
    std::vector<bool> settling;  // after each frame
  };
  const Row rows[] = {
      {"no dialog", {0, 0, 0}, {false, false, false}},
      {"a dialog appears, then stays as it is", {3, 3, 3, 3, 3}, {true, false, false, false, false}},
      {"its content grows, then stays", {3, 3, 5, 5, 5}, {true, false, true, false, false}},
      {"its content shrinks", {4, 4, 2, 2}, {true, false, true, false}},
      {"it closes", {3, 3, 0, 0}, {true, false, false, false}},
  };
  for (const Row& row : rows) {
    HeadlessUi ui;
    for (std::size_t f = 0; f < row.lines.size(); ++f) {
      ui.frame([&] {
        if (row.lines[f] > 0) dialog(row.lines[f]);
      });
      EXPECT_EQ(layout_settling(*ImGui::GetCurrentContext()), row.settling[f]) << row.what << ", after frame " << f + 1;
    }
  }
}

}  // namespace
}  // namespace qv_launcher

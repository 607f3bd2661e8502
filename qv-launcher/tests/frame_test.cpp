#include "app.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "fakes.hpp"
#include "theme.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;

// The UI toolkit without a window or GPU: the atlas is built but never uploaded.
class HeadlessUi {
 public:
  HeadlessUi() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1160, 760);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    apply_light_theme(ImGui::GetStyle());
  }
  ~HeadlessUi() { ImGui::DestroyContext(ctx_); }

  // One frame with the pointer at (x, y), the button held or not.
  std::optional<Action> frame(App& app, float x, float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    return app.draw();
  }

 private:
  ImGuiContext* ctx_;
};

TEST(Frame, NoWindowNoFrame) {
  HeadlessUi ui;
  Harness h;
  h->window.reset();
  EXPECT_FALSE(h->draw());
  EXPECT_EQ(ImGui::GetFrameCount(), 0);
}

TEST(Frame, ClickingATabMakesItCurrent) {
  HeadlessUi ui;
  Harness h;
  // The fourth tab button (Security): column indent 12, rows of 38 + 5 from y 143.
  const float x = 100, y = 143 + 3 * 43 + 19;
  ui.frame(*h, x, y, false);
  ui.frame(*h, x, y, true);
  EXPECT_EQ(h->tab, Tab::Remote);
  EXPECT_FALSE(ui.frame(*h, x, y, false));  // a tab click is no Action
  EXPECT_EQ(h->tab, Tab::Security);
}

TEST(Frame, BeforeTheConsentNoTabsAreDrawn) {
  HeadlessUi ui;
  Harness h(false);
  const float x = 100, y = 143 + 3 * 43 + 19;
  ui.frame(*h, x, y, false);
  ui.frame(*h, x, y, true);
  ui.frame(*h, x, y, false);
  EXPECT_EQ(h->tab, Tab::Remote);
}

}  // namespace
}  // namespace qv_launcher

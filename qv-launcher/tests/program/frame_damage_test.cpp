// What the window repaints of a frame drawn by the pump: only where its triangles differ
// from the frame before, clipped exactly to whole pixels.
#include "program/frame_damage.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "headless_ui.hpp"

namespace qv_launcher {
namespace {

using testing::HeadlessUi;

// A page with a ticking text, a button, a picture and a clipped note.
struct Page {
  std::string ticking = "Last checked 1 seconds ago";
  float button_y = 400;
  std::uintptr_t picture = 7;
  float note_clip_right = 700;
};

void draw(const Page& p) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(ImVec2(300, 200), IM_COL32(0, 0, 0, 255), p.ticking.c_str());
  dl->AddRectFilled(ImVec2(300, p.button_y), ImVec2(420, p.button_y + 36), IM_COL32(80, 40, 200, 255), 6);
  dl->AddText(ImVec2(310, p.button_y + 10), IM_COL32(255, 255, 255, 255), "Pause");
  dl->AddImage(reinterpret_cast<ImTextureID>(p.picture), ImVec2(800, 200), ImVec2(864, 264));
  dl->PushClipRect(ImVec2(600, 600), ImVec2(p.note_clip_right, 640));
  dl->AddText(ImVec2(600, 610), IM_COL32(0, 0, 0, 255), "A note longer than its clip rectangle allows");
  dl->PopClipRect();
}

bool covers(const DamageRect& r, ImVec2 p) { return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y; }

TEST(FrameDamage, OnlyWhatChangedIsRepainted) {
  struct Row {
    const char* what;
    std::function<void(Page&)> change;
    std::function<std::optional<ImVec2>()> inside;  // a point the damage covers; none: no damage
    std::optional<ImVec2> inside2;  // a second one
    ImVec2 outside;                 // a point it must not reach
  };
  const Row rows[] = {
      {"nothing changed", [](Page&) {}, [] { return std::optional<ImVec2>(); }, std::nullopt, {310, 210}},
      {"a ticking text", [](Page& p) { p.ticking = "Last checked 2 seconds ago"; },
       // the middle of the digit
       [] { return std::optional(ImVec2(300 + ImGui::CalcTextSize("Last checked ").x + 2, 207)); }, std::nullopt,
       {310, 410}},
      {"an item moved: both places", [](Page& p) { p.button_y = 480; }, [] { return std::optional(ImVec2(360, 410)); }, ImVec2(360, 500),
       {310, 210}},
      {"another texture in the same place", [](Page& p) { p.picture = 8; }, [] { return std::optional(ImVec2(830, 230)); }, std::nullopt,
       {310, 210}},
      {"a clip rectangle that shows more", [](Page& p) { p.note_clip_right = 760; }, [] { return std::optional(ImVec2(730, 620)); }, std::nullopt,
       {310, 210}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeadlessUi ui;
    FrameDamage damage;
    Page page;
    ui.frame([&] { draw(page); });
    const DamageRect first = damage.update(*ImGui::GetDrawData());
    EXPECT_TRUE(covers(first, {0, 0}) && covers(first, {1159, 759})) << "the first frame is all new";
    row.change(page);
    ui.frame([&] { draw(page); });
    const DamageRect r = damage.update(*ImGui::GetDrawData());
    if (const auto inside = row.inside(); !inside) {
      EXPECT_TRUE(r.empty());
    } else {
      EXPECT_TRUE(covers(r, *inside));
      if (row.inside2) {
        EXPECT_TRUE(covers(r, *row.inside2));
      }
    }
    EXPECT_FALSE(covers(r, row.outside));
    // The same frame again changes nothing.
    ui.frame([&] { draw(page); });
    EXPECT_TRUE(damage.update(*ImGui::GetDrawData()).empty());
    damage.forget();
    ui.frame([&] { draw(page); });
    EXPECT_TRUE(covers(damage.update(*ImGui::GetDrawData()), {1159, 759})) << "forgotten: all is new";
  }
}

// The repainted part is cleared in whole pixels and every command is clipped to exactly
// those pixels, so nothing cleared stays blank and nothing outside is drawn.
TEST(FrameDamage, RepaintIsWholePixelsAndClipsEveryCommand) {
  struct Row {
    DamageRect damage;
    ImVec2 scale;
    PixelRect pixels;
  };
  const Row rows[] = {
      {{{10.5f, 20.25f}, {20.5f, 30.0f}}, {1, 1}, {10, 20, 11, 10}},
      {{{10.5f, 20.25f}, {20.5f, 30.0f}}, {2, 2}, {21, 40, 20, 20}},
      {{{-5, -5}, {5000, 5000}}, {1, 1}, {0, 0, 1160, 760}},
      {{}, {1, 1}, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    const PixelRect px = to_pixels(row.damage, {0, 0}, row.scale, 1160 * static_cast<int>(row.scale.x),
                                   760 * static_cast<int>(row.scale.y));
    const PixelRect want = row.pixels;
    EXPECT_EQ(px.x, want.x);
    EXPECT_EQ(px.y, want.y);
    EXPECT_EQ(px.w, want.w);
    EXPECT_EQ(px.h, want.h);
  }

  HeadlessUi ui;
  Page page;
  ui.frame([&] { draw(page); });
  ImDrawData& data = *ImGui::GetDrawData();
  const DamageRect keep{{290, 190}, {500, 230}};
  clip_draw_data(data, keep);
  int drawn = 0;
  for (int l = 0; l < data.CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
      const ImVec4& c = cmd.ClipRect;
      if (c.z <= c.x || c.w <= c.y) continue;  // nothing left to draw
      ++drawn;
      EXPECT_GE(c.x, keep.min.x);
      EXPECT_GE(c.y, keep.min.y);
      EXPECT_LE(c.z, keep.max.x);
      EXPECT_LE(c.w, keep.max.y);
    }
  EXPECT_GT(drawn, 0);
}

}  // namespace
}  // namespace qv_launcher

#include "widgets/material.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include "headless_ui.hpp"
#include "widgets/raster.hpp"
#include "widgets/texture_cache.hpp"

namespace qv_launcher {
namespace {

using material::Image;
using material::Raster;
using material::Stroke;
using testing::HeadlessUi;

constexpr Rgba kWhite = palette::kWhite;
constexpr Rgba kBlue = palette::kAccent;

TEST(RasterSize, ScaleIsLimitedByDensityBudgetAndTextureSide) {
  struct Case {
    float w, h, ppp;
    double budget;
    int max_side;
    float scale;
    int tw, th;
  };
  const Case cases[] = {
      {100, 38, 1, 1e6, 16384, 1, 100, 38},
      {100, 38, 3, 1e6, 16384, 2, 200, 76},      // density limited to 2
      {100, 38, 0.5f, 1e6, 16384, 1, 100, 38},   // and at least 1
      {2000, 1000, 2, 1e6, 16384, 0.70710677f, 1414, 707},  // budget: A = sqrt(1e6 / 2e6)
      {2000, 1000, 2, 2e6, 16384, 1, 2000, 1000},
      {20000, 10, 1, 1e6, 16384, 0.8192f, 16384, 8},  // largest side
      {0.2f, 10, 1, 1e6, 16384, 1, 1, 10},            // never below one texel
  };
  for (const Case& c : cases) {
    const Raster r = material::raster_size(c.w, c.h, c.ppp, c.budget, c.max_side);
    EXPECT_FLOAT_EQ(r.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.th) << c.w << "x" << c.h;
  }
}

TEST(RasterKeys, QuantisedToThousandths) {
  const Raster r{1, 100, 38};
  auto key = [&](float radius) { return material::flat_key(r, radius, std::nullopt, kBlue, kWhite); };
  EXPECT_EQ(key(8.0001f), key(8.0002f));
  EXPECT_NE(key(8.0f), key(8.01f));
  // Without a border the border colour is the fill, so two borderless requests match.
  EXPECT_EQ(key(8).border_color, kBlue);
  EXPECT_EQ(material::flat_key(r, 8, Stroke{1, palette::kBorder}, kBlue, kWhite).border, 1000u);
}

TEST(RasterFlat, FillEdgesAndCorners) {
  const Raster r{1, 20, 10};
  const Image img = material::rasterise_flat(r, 4, std::nullopt, kBlue, kWhite);
  ASSERT_EQ(img.rgba.size(), 20u * 10 * 4);
  EXPECT_EQ(img.at(10, 5), kBlue);
  EXPECT_EQ(img.at(10, 0), kBlue);   // straight edge: the texel lies wholly inside
  EXPECT_EQ(img.at(0, 0), kWhite);   // the corner texel is outside the arc
  // A texel the arc cuts gets the background mixed in, and stays opaque.
  const Rgba cut = img.at(1, 1);
  EXPECT_GT(cut.r, kBlue.r);
  EXPECT_LT(cut.r, 255);
  EXPECT_EQ(cut.a, 255);
}

TEST(RasterFlat, TranslucentFillIsMixedIntoTheBackground) {
  const Raster r{1, 8, 8};
  // 50 % #3859F9 over #1E1E1E; not the darker (29, 37, 78) of a double multiply.
  const Image half = material::rasterise_flat(r, 0, std::nullopt, Rgba{0x38, 0x59, 0xF9, 128}, rgb(0x1E1E1E));
  EXPECT_EQ(half.at(4, 4), (Rgba{43, 60, 140, 255}));
  // A fill of alpha 0 inside a border shows the background.
  const Image clear = material::rasterise_flat(r, 2, Stroke{1, palette::kBorder}, Rgba{1, 2, 3, 0}, kWhite);
  EXPECT_EQ(clear.at(4, 4), kWhite);
}

TEST(RasterFlat, BorderIsItsWidthInsideTheEdge) {
  const Raster r{2, 40, 20};  // 20 × 10 points at 2 texels a point
  const Image img = material::rasterise_flat(r, 3, Stroke{1, palette::kBorder}, kWhite, kWhite);
  EXPECT_EQ(img.at(20, 0), palette::kBorder);
  EXPECT_EQ(img.at(20, 1), palette::kBorder);
  EXPECT_EQ(img.at(20, 2), kWhite);
  EXPECT_EQ(img.at(0, 10), palette::kBorder);
  EXPECT_EQ(img.at(20, 10), kWhite);
}

TEST(RasterFlat, RadiusBeyondHalfTheHeightIsACapsule) {
  const Raster r{1, 40, 10};
  EXPECT_EQ(material::rasterise_flat(r, 100, std::nullopt, kBlue, kWhite).rgba,
            material::rasterise_flat(r, 5, std::nullopt, kBlue, kWhite).rgba);
}

// Only the edges of each row are computed texel by texel; the run between is filled.
// A shape is symmetric, so a run cut short or overshot shows as a row that does not
// mirror, or as a texel left unwritten (alpha 0).
TEST(RasterRows, EveryTexelWrittenAndRowsMirrored) {
  auto check = [](const Image& img, bool columns_mirror) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        ASSERT_EQ(img.at(x, y).a, 255) << x << "," << y;
        ASSERT_EQ(img.at(x, y), img.at(img.width - 1 - x, y)) << x << "," << y;
        if (columns_mirror) {
          ASSERT_EQ(img.at(x, y), img.at(x, img.height - 1 - y)) << x << "," << y;
        }
      }
  };
  struct Case {
    float width, height, density, radius;
    std::optional<Stroke> border;
  };
  const Case flat[] = {
      {160, 38, 2, 8, Stroke{1, palette::kBorder}},  // a button
      {56.3f, 26, 1.5f, 100, std::nullopt},          // a capsule
      {600, 400, 2, 12, Stroke{1, palette::kLightBorder}},
      {0.4f, 38, 2, 8, Stroke{1, palette::kBorder}},  // one texel wide
  };
  for (const Case& c : flat) {
    SCOPED_TRACE(c.width);
    const Raster r = material::raster_size(c.width, c.height, c.density, material::kFlatTexelBudget, 16384);
    check(material::rasterise_flat(r, c.radius, c.border, palette::kHoverTint, kWhite), true);
  }
  const Raster card = material::raster_size(420, 180, 2, material::kBandTexelBudget, 16384);
  check(material::rasterise_band(card, 62, palette::kHoverTint), false);
}

TEST(RasterBand, BandAboveWhiteBelowGreyEdge) {
  const Raster r{1, 100, 60};
  const Image img = material::rasterise_band(r, 20, palette::kHoverTint);
  EXPECT_EQ(img.at(50, 10), palette::kHoverTint);
  EXPECT_EQ(img.at(50, 19), palette::kHoverTint);
  EXPECT_EQ(img.at(50, 20), kWhite);
  EXPECT_EQ(img.at(0, 30), palette::kLightBorder);
  EXPECT_EQ(img.at(50, 59), palette::kLightBorder);
  EXPECT_EQ(img.at(0, 0), kWhite);  // outside the 10-point corner
}

TEST(RasterSwitch, KnobSideFollowsTheState) {
  const Image on = material::rasterise_switch(true, palette::kViolet, kWhite);
  const Image off = material::rasterise_switch(false, palette::kSwitchOff, kWhite);
  ASSERT_EQ(on.width, 192);
  ASSERT_EQ(on.height, 104);
  EXPECT_EQ(on.at(140, 52), kWhite);  // knob at (35, 13) points
  EXPECT_EQ(on.at(52, 52), palette::kViolet);
  EXPECT_EQ(off.at(52, 52), kWhite);  // knob at (13, 13)
  EXPECT_EQ(off.at(140, 52), palette::kSwitchOff);
  EXPECT_EQ(on.at(0, 0), kWhite);
  EXPECT_EQ(on.at(96, 1), palette::kViolet);  // top of the straight part of the track
}

TEST(RasterCorner, TileAndKey) {
  const Rgba fill = kWhite, border = palette::kLightBorder, outside = palette::kColumn;
  const Image tile = material::rasterise_corner(8, 1, fill, border, outside);
  EXPECT_EQ(tile.at(7, 7), fill);     // next to the disc centre
  EXPECT_EQ(tile.at(0, 0), outside);  // beyond the radius
  EXPECT_EQ(tile.at(7, 0), border);   // the outermost ring, on the straight side
  EXPECT_EQ(material::corner_key(8, 1, fill, border, outside),
            "corner:8:1:[255, 255, 255, 255]:[232, 232, 229, 255]:[250, 250, 249, 255]");
  EXPECT_EQ(material::corner_key(36, 1.5f, fill, fill, fill).substr(0, 14), "corner:36:1.5:");
}

TEST(CairoPixels, PremultipliedBecomesStraight) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0x38 / 255.0, 0x59 / 255.0, 0xF9 / 255.0, 0.5);
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_rectangle(cr, 2, 0, 1, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const Image img = material::from_cairo_argb32(cairo_image_surface_get_data(s), 4, 2, cairo_image_surface_get_stride(s));
  cairo_surface_destroy(s);
  // Premultiplied bytes keep about 7 bits at alpha 128, so a channel may be 2 off.
  const Rgba half = img.at(0, 0);
  EXPECT_NEAR(half.r, 0x38, 2);
  EXPECT_NEAR(half.g, 0x59, 2);
  EXPECT_NEAR(half.b, 0xF9, 2);
  EXPECT_NEAR(half.a, 128, 1);
  EXPECT_EQ(img.at(2, 1), kWhite);
  EXPECT_EQ(img.at(3, 1), palette::kTransparent);  // untouched: transparent
}

TEST(TextureCacheTest, EvictsOldestByCountAndTexels) {
  material::TextureCache<int, int> cache(3, 100);
  EXPECT_TRUE(cache.insert(1, 10, 40).empty());
  EXPECT_TRUE(cache.insert(2, 20, 40).empty());
  EXPECT_EQ(cache.insert(3, 30, 40), std::vector<int>{10});  // 120 texels would pass 100
  EXPECT_EQ(cache.find(2), 20);  // a hit moves nothing
  EXPECT_EQ(cache.insert(4, 40, 10), std::vector<int>{});  // the evicted 40 texels count no more
  EXPECT_EQ(cache.insert(5, 50, 10), std::vector<int>{20});  // three entries at most
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.insert(6, 60, 500), (std::vector<int>{30, 40, 50}));  // over the limit: kept alone
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.find(1));
}

// Draws `n` distinct flat shapes (their widths differ) in one frame.
void shapes(int first, int n) {
  for (int i = first; i < first + n; ++i)
    paint(ImGui::GetWindowDrawList(),
          material::flat_shape(ImVec2(10, 10), ImVec2(20.0f + static_cast<float>(i), 40), kBlue, std::nullopt,
                               kWhite, 8));
}

TEST(FlatShapes, TheFortyNinthEvictsTheOldestAfterItsFrameRendered) {
  HeadlessUi ui;
  ui.frame([] { shapes(0, 48); });
  EXPECT_EQ(ui.gpu.made.size(), 48u);
  EXPECT_EQ(ui.textures.flat.size(), 48u);
  EXPECT_EQ(ui.gpu.made.front().first, "quorvel-flat-rounded");

  // Shape 0 is drawn again, then the 49th evicts it within the same frame: its texture
  // must outlive the frame's rendering.
  bool alive_during_frame = false;
  ui.frame([&] {
    const Shape again = material::flat_shape(ImVec2(10, 10), ImVec2(20, 40), kBlue, std::nullopt, kWhite, 8);
    paint(ImGui::GetWindowDrawList(), again);
    const ImTextureID first = again.parts.at(0).texture;
    shapes(48, 1);
    alive_during_frame = ui.gpu.live.contains(first);
  });
  EXPECT_TRUE(alive_during_frame);
  EXPECT_EQ(ui.gpu.destroyed, 1);
  EXPECT_EQ(ui.textures.flat.size(), 48u);

  // Requested again after its eviction, it is rasterised again.
  ui.frame([] { shapes(0, 1); });
  EXPECT_EQ(ui.gpu.made.size(), 50u);
  // A steady frame makes nothing.
  ui.frame([] { shapes(0, 1); });
  EXPECT_EQ(ui.gpu.made.size(), 50u);
}

TEST(FlatShapes, NothingForAnEmptyOrClippedRectangle) {
  HeadlessUi ui;
  ui.frame([] {
    EXPECT_TRUE(material::flat_shape(ImVec2(10, 10), ImVec2(10, 40), kBlue, std::nullopt, kWhite, 8).empty());
    EXPECT_TRUE(material::flat_shape(ImVec2(10, 2000), ImVec2(50, 2040), kBlue, std::nullopt, kWhite, 8).empty());
    // Touching the clip rectangle counts as inside.
    const float bottom = ImGui::GetWindowDrawList()->GetClipRectMax().y;
    EXPECT_FALSE(
        material::flat_shape(ImVec2(10, bottom), ImVec2(50, bottom + 40), kBlue, std::nullopt, kWhite, 8).empty());
  });
  EXPECT_EQ(ui.gpu.made.size(), 1u);
}

TEST(FlatShapes, SnappedToThePixelGrid) {
  HeadlessUi ui;
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
  ui.frame([] {
    const Shape s = material::flat_shape(ImVec2(10.2f, 10.3f), ImVec2(50.6f, 48.1f), kBlue, std::nullopt, kWhite, 8);
    ASSERT_EQ(s.parts.size(), 1u);
    EXPECT_FLOAT_EQ(s.parts[0].min.x, 10.0f);
    EXPECT_FLOAT_EQ(s.parts[0].min.y, 10.5f);
    EXPECT_FLOAT_EQ(s.parts[0].max.x, 50.5f);
    EXPECT_FLOAT_EQ(s.parts[0].max.y, 48.0f);
  });
  ASSERT_EQ(ui.gpu.made.size(), 1u);
  EXPECT_EQ(ui.gpu.made[0].second.width, 81);  // 40.5 points at 2 texels a point
}

TEST(SwitchShapes, OneTexturePerStateReusedEveryFrame) {
  HeadlessUi ui;
  for (int i = 0; i < 3; ++i)
    ui.frame([] {
      material::switch_shape(ImVec2(0, 0), ImVec2(48, 26), true, palette::kViolet, kWhite);
      material::switch_shape(ImVec2(0, 30), ImVec2(48, 56), false, palette::kViolet, kWhite);
    });
  EXPECT_EQ(ui.gpu.made.size(), 2u);
  EXPECT_EQ(ui.gpu.made[0].first, "launcher-composited-switch");
}

TEST(RoundedBox, ElevenPartsWithMirroredCorners) {
  HeadlessUi ui;
  ui.frame([] {
    const Shape s = rounded_box_shape(ImVec2(10, 20), ImVec2(46, 56), palette::kHoverTint, palette::kHoverTint,
                                      palette::kColumn, 18, 1);
    ASSERT_EQ(s.parts.size(), 11u);
    EXPECT_EQ(s.parts[0].texture, nullptr);
    EXPECT_FLOAT_EQ(s.parts[7].max.x, 28);  // a circle: corners of side 18
    EXPECT_EQ(s.parts[8].uv_min.x, 1);      // top-right: mirrored horizontally
    EXPECT_EQ(s.parts[9].uv_min.y, 1);      // bottom-left: vertically
    EXPECT_EQ(s.parts[10].uv_min.x, 1);
    EXPECT_EQ(s.parts[10].uv_min.y, 1);
  });
  ASSERT_EQ(ui.gpu.made.size(), 1u);
  EXPECT_EQ(ui.gpu.made[0].first,
            "corner:18:1:[237, 240, 255, 255]:[237, 240, 255, 255]:[250, 250, 249, 255]");
}

}  // namespace
}  // namespace qv_launcher

/*
 * Checks the computer icon from the parsing of its path data, through the bitmap's size and name,
 * to the texels drawn and the quads and textures that painting produces. The raster checks need no
 * UI: a kind is turned into a badge, rasterised under a cache key, and sampled at points of the
 * design grid. The painting check runs frames in a headless UI that records the textures made. Its
 * frames build on each other, because the textures, the recorded squares and the display scale
 * carry over from one to the next.
 */
#include "widgets/computer_icon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "headless_ui.hpp"

namespace ci = qv_launcher::computer_icon;
using qv_launcher::Rgba;
using qv_launcher::rgb;
using qv_launcher::material::Image;

namespace {

// The texture names below spell these bytes in decimal: 0x38, 0x59 and 0xF9 are 56, 89 and 249,
// followed by the alpha, 255.
constexpr Rgba kAccent = rgb(0x3859F9);
constexpr Rgba kMuted = rgb(0x72726F);
constexpr int kSide = 220;  // 10 texels a design unit

// The texel under a point of the 22-unit design grid.
Rgba at_design(const Image& img, double x, double y) {
  // At a width of 220 the factor is 10, so the design point (11, 1.8) reads texel (110, 18).
  const double k = img.width / 22.0;
  return img.at(static_cast<int>(x * k), static_cast<int>(y * k));
}

Image drawn(ci::OsKind kind, Rgba color = kAccent) {
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value; a failed
  // raster is reported and yields an empty image.
  auto img = ci::rasterise(ci::CacheKey{color, kSide, ci::badge_of(kind)});
  EXPECT_TRUE(img);
  return img ? *img : Image();
}

TEST(ComputerIcon, BitmapSideIsFourTexelsAPixelWithinItsBounds) {
  struct Case {
    float size;
    float ppp;
    int side;
  } cases[] = {
      {10, 1, 64}, {16, 1, 64}, {16.2f, 1, 65}, {23, 1, 92}, {28, 2, 224}, {27, 1.5f, 162},
      {128, 1, 512}, {200, 1, 512}, {0, 1, 64}, {NAN, 1, 64},
  };
  // The side is size times pixels per point times 4, held between 64 and 512: 28 at 2 gives 224,
  // 10 at 1 gives 40 and so 64, 200 at 1 gives 800 and so 512. 16.2 gives 64.8 and must become 65,
  // not be cut to 64. NAN must end at the lower bound, although it compares false with both
  // bounds.
  for (const Case& c : cases) EXPECT_EQ(ci::bitmap_side(c.size, c.ppp), c.side) << c.size << " @ " << c.ppp;
}

TEST(ComputerIcon, BadgesAndTextureNames) {
  EXPECT_EQ(ci::badge_of(ci::OsKind::MacOs), ci::Badge::MacOs);
  EXPECT_EQ(ci::badge_of(ci::OsKind::Linux), ci::Badge::Linux);
  EXPECT_EQ(ci::badge_of(ci::OsKind::Windows), ci::Badge::Windows);
  EXPECT_EQ(ci::badge_of(ci::OsKind::Other), ci::Badge::None);
  // Badge, colour and side all appear in the name, so keys that differ in one of them do not share
  // a texture.
  EXPECT_EQ(ci::texture_name({kAccent, 92, ci::Badge::Linux}), "computer-os-2-[56, 89, 249, 255]-92");
  EXPECT_EQ(ci::texture_name({kMuted, 512, ci::Badge::None}), "computer-os-0-[114, 114, 111, 255]-512");
}

TEST(ComputerIcon, BadgesAreDrawnInTheColourWithLinuxHolesCleared) {
  struct Probe {
    const char* what;
    ci::OsKind kind;
    // In design units. The macOS badge rows convert from a 24-unit glyph, scaled by 9.5 / 24 and
    // moved by (11.6, 11): x = 12 gives 4.75 + 11.6 = 16.35.
    double x, y;
    bool opaque;  // fully covered in the colour, else fully transparent
  } probes[] = {
      {"other: monitor's top edge", ci::OsKind::Other, 11, 1.8, true},
      {"other: stand", ci::OsKind::Other, 11, 17.4, true},
      {"other: inside the screen", ci::OsKind::Other, 11, 8.6, false},
      {"other: no badge", ci::OsKind::Other, 16.2, 17.3, false},
      {"windows: a square", ci::OsKind::Windows, 14.1, 13.9, true},
      {"windows: the last square", ci::OsKind::Windows, 18.6, 18.4, true},
      {"windows: between the squares", ci::OsKind::Windows, 16.35, 13.9, false},
      {"windows: monitor's open corner", ci::OsKind::Windows, 17.2, 11.5, false},
      {"linux: head", ci::OsKind::Linux, 16.2, 11.0, true},
      {"linux: body beside the belly", ci::OsKind::Linux, 13.6, 17.9, true},
      {"linux: left foot", ci::OsKind::Linux, 13.2, 19.8, true},
      {"linux: belly cleared", ci::OsKind::Linux, 16.2, 17.3, false},
      {"linux: left eye cleared", ci::OsKind::Linux, 15.5, 12.5, false},
      {"linux: right eye cleared", ci::OsKind::Linux, 16.9, 12.5, false},
      {"macos: the badge", ci::OsKind::MacOs, 12 * 9.5 / 24 + 11.6, 14 * 9.5 / 24 + 11, true},
      {"macos: leaf", ci::OsKind::MacOs, 14.2 * 9.5 / 24 + 11.6, 3.3 * 9.5 / 24 + 11, true},
      {"macos: monitor's left edge", ci::OsKind::MacOs, 1.2, 8, true},
      {"macos: inside the screen", ci::OsKind::MacOs, 9, 8, false},
  };
  for (const Probe& p : probes) {
    const Rgba px = at_design(drawn(p.kind), p.x, p.y);
    if (p.opaque) {
      EXPECT_EQ(px, kAccent) << p.what;
    } else {
      // Only the alpha counts, since the colour of a fully transparent texel is never seen.
      EXPECT_EQ(px.a, 0) << p.what;
    }
  }
  // The same point of the head in another colour shows that the colour comes from the key.
  EXPECT_EQ(at_design(drawn(ci::OsKind::Linux, kMuted), 16.2, 11.0), kMuted);
}

TEST(ComputerIcon, NumbersOfThePathData) {
  struct Case {
    const char* text;
    std::optional<double> value;
    std::size_t end;
  } cases[] = {
      {"12", 12, 2},       {" ,\t-1.5", -1.5, 7}, {"+.5", 0.5, 3},   {"5.", 5, 2},
      {"1.5.3", 1.5, 3},   {"-3-4", -3, 2},       {"2e3", 2, 1},     {"-", std::nullopt, 0},
      {".", std::nullopt, 0}, {"", std::nullopt, 0}, {"c1", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // Both input and output: reading starts here and leaves it just past the number. Separators
    // before the number count too, so " ,\t-1.5" ends at 7, while "1.5.3" stops at its second
    // point and "2e3" before the "e".
    std::size_t pos = 0;
    EXPECT_EQ(ci::read_number(c.text, pos), c.value) << '"' << c.text << '"';
    // Without a number the position is not checked, so the 0 in those rows is only a filler.
    if (c.value) {
      EXPECT_EQ(pos, c.end) << '"' << c.text << '"';
    }
  }
}

TEST(ComputerIcon, PathSubsetParsing) {
  using K = ci::PathOp::Kind;
  // Relative curves from the current point; a bare number repeats "c"; "z" keeps the point.
  const auto ops = ci::parse_path(R"(<svg><path id="x" d="M1 2c1 1 2 2 3 3 1 0 1 0 1 0zc0 0 0 0 1 1"/></svg>)");
  // From (1, 2) the first curve ends at (4, 5) and the repeated one at (5, 5). The curve after "z"
  // ends at (6, 6); had "z" gone back to the start, it would end at (2, 3).
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 5u);
  EXPECT_EQ((*ops)[0].kind, K::Move);
  EXPECT_EQ((*ops)[1].kind, K::Curve);
  EXPECT_EQ((*ops)[1].pts[0], 2);
  EXPECT_EQ((*ops)[1].pts[5], 5);
  EXPECT_EQ((*ops)[2].pts[4], 5);
  EXPECT_EQ((*ops)[2].pts[5], 5);
  EXPECT_EQ((*ops)[3].kind, K::Close);
  EXPECT_EQ((*ops)[4].pts[4], 6);
  EXPECT_EQ((*ops)[4].pts[5], 6);

  // Some of these begin with a valid move, yet the whole path must be refused, not cut short at
  // the error.
  for (const char* bad : {
           R"(<path d="M1 2L3 4"/>)",         // a command outside the subset
           R"(<path d="M1 2C1 1 2 2 3 3"/>)",  // absolute curve
           R"(<path d="1 2"/>)",              // a number before any command
           R"(<path d="M1 2c1 1 2"/>)",       // too few numbers
           R"(<path d="M1 x"/>)",
           R"(<path data="M1 2"/>)",          // no d attribute
       })
    EXPECT_FALSE(ci::parse_path(bad)) << bad;
}

TEST(ComputerIcon, PaintCachesOneTexturePerColourSideAndKind) {
  qv_launcher::testing::HeadlessUi ui;
  std::vector<ci::Square> painted;
  auto body = [&](Rgba color, ci::OsKind kind, float size) {
    // Colour, kind and size are captured by value because the returned lambda runs after this
    // call's parameters are gone.
    return [&, color, kind, size] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      ci::paint(dl, color, kind, ImVec2(100, 100), size);
      // The quad just painted is the last four vertices of the list; ImGui writes its corners in
      // turn, so 0 is the top left and 2 the bottom right.
      const ImDrawVert* v = dl->VtxBuffer.Data + dl->VtxBuffer.Size - 4;
      painted.push_back({v[0].pos, v[2].pos});
    };
  };
  ui.frame(body(kAccent, ci::OsKind::Linux, 23));
  ui.frame(body(kAccent, ci::OsKind::Linux, 23));
  ASSERT_EQ(ui.gpu.made.size(), 1u);
  EXPECT_EQ(ui.gpu.made[0].first, "computer-os-2-[56, 89, 249, 255]-92");
  EXPECT_EQ(ui.gpu.made[0].second.width, 92);

  // Each of these four frames changes one thing against the first: colour, kind, size, then
  // display scale. Each needs a new texture, which makes five.
  ui.frame(body(kMuted, ci::OsKind::Linux, 23));
  ui.frame(body(kAccent, ci::OsKind::Windows, 23));
  ui.frame(body(kAccent, ci::OsKind::Linux, 28));
  // Stays in force for the later frames too. Size 23 now needs 23 * 2 * 4 = 184 texels a side.
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
  ui.frame(body(kAccent, ci::OsKind::Linux, 23));
  ASSERT_EQ(ui.gpu.made.size(), 5u);
  EXPECT_EQ(ui.gpu.made[1].first, "computer-os-2-[114, 114, 111, 255]-92");
  EXPECT_EQ(ui.gpu.made[4].first, "computer-os-2-[56, 89, 249, 255]-184");
  EXPECT_EQ(ui.gpu.destroyed, 0);

  // The badged glyphs fill the square; the plain monitor is smaller, up and to the left.
  ui.frame(body(kAccent, ci::OsKind::Other, 100));
  ui.frame(body(kAccent, static_cast<ci::OsKind>(9), 100));  // a kind from a newer peer
  const ci::Square own = painted[0];
  EXPECT_FLOAT_EQ(own.min.x, 88.5f);
  EXPECT_FLOAT_EQ(own.max.y, 111.5f);
  // Squares 6 and 7 are the two frames of size 100. The plain monitor is 82 wide, and its centre
  // lies 7.7 left of and 3.8 above the given one, so x runs from 51.3 to 133.3.
  for (const ci::Square& other : {painted[6], painted[7]}) {
    EXPECT_FLOAT_EQ(other.min.x, 100 - 7.7f - 41);
    EXPECT_FLOAT_EQ(other.min.y, 100 - 3.8f - 41);
    EXPECT_FLOAT_EQ(other.max.x, 100 - 7.7f + 41);
    EXPECT_FLOAT_EQ(other.max.y, 100 - 3.8f + 41);
  }
  EXPECT_EQ(ui.gpu.made.size(), 6u);  // kind 9 draws as other, same texture
}

}  // namespace

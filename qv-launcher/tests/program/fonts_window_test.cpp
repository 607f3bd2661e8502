// Korean and Japanese texts at every baked weight and size in a real window, in both
// language orders, saved as a screenshot beside the test binaries.
#include "widgets/fonts.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/i18n_test_helper.hpp"
#include "gl_test_window.hpp"
#include "qv/text.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

using qv_launcher::FontFamily;
using qv_launcher::i18n::Language;
namespace i18n = qv_launcher::i18n;

constexpr int kWidth = 900;
constexpr int kHalf = 240;  // each language order's half of the screenshot

const char* family_label(FontFamily f) {
  switch (f) {
    case FontFamily::Proportional: return "Regular";
    case FontFamily::Semibold: return "Medium";
    case FontFamily::Bold: return "Bold";
    case FontFamily::Monospace: return "Mono";
  }
  return "";
}

constexpr std::string_view kSample = "원격 연결 · 컴퓨터 · 계정 | リモート接続 · 設定 · 認証 | Quorvel";

// Drawn like a screen draws a text: through the catalogue. Every size holds both
// scripts, whatever the language.
void draw_samples(Language order) {
  ImGui::Text("%s order", order == Language::Japanese ? "Japanese" : "Korean");
  for (const auto& bake : qv_launcher::fonts::kBakes) {
    qv_launcher::ScopedFont font(bake.family, bake.points);
    const std::string label = std::string(family_label(bake.family)) + " " + std::to_string(int(bake.points)) + ": ";
    ImGui::TextUnformatted((label + i18n::translate(kSample)).c_str());
  }
}

int missing_glyphs() {
  int missing = 0;
  for (const auto& bake : qv_launcher::fonts::kBakes) {
    const std::string_view text = kSample;
    const ImFont* f = qv_launcher::font(bake.family, bake.points).font;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto c = qv::text::decode(text, pos);
      if (c && !f->FindGlyphNoFallback(static_cast<ImWchar>(*c))) ++missing;
    }
  }
  return missing;
}

// Rows [y0, y1) of the image hold some dark pixels: text was drawn there.
int dark_pixels(const std::vector<unsigned char>& rgb, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (rgb[static_cast<std::size_t>((y * kWidth + x) * 3)] < 96) ++n;
  return n;
}

TEST(FontsWindow, KoreanAndJapaneseDrawAtEveryWeight) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
  ASSERT_TRUE(qv_launcher::testing::x_server_answers())
      << "the X server " << std::getenv("DISPLAY") << " never answered";
  testsupport::GlTestWindow win(kWidth, kHalf);
  ASSERT_TRUE(win.ok()) << win.error();

  const i18n::testing::KeptLanguage kept;
  std::vector<unsigned char> shot;
  for (Language order : {Language::Korean, Language::Japanese}) {
    i18n::choose(order);
    qv_launcher::install_fonts();
    // The first frame notes the characters the atlas lacks; the next one has them.
    for (int i = 0; i < 3; ++i) {
      win.frame(
          [] {
            const auto st = qv_launcher::update_fonts(1.0f);
            ASSERT_TRUE(st) << st.error().to_string();
          },
          [&] { draw_samples(order); });
      if (!qv_launcher::fonts_pending()) break;
    }
    EXPECT_FALSE(qv_launcher::fonts_pending());
    EXPECT_EQ(missing_glyphs(), 0);
    const auto half = win.read_pixels();
    win.swap();
    // Text in every band of the half: nothing vanished.
    for (int band = 0; band < 3; ++band)
      EXPECT_GT(dark_pixels(half, 5 + band * 70, 75 + band * 70), 500) << "band " << band;
    shot.insert(shot.end(), half.begin(), half.end());
  }
  // The two orders draw some kanji with different faces.
  const std::size_t half_bytes = shot.size() / 2;
  EXPECT_FALSE(std::equal(shot.begin(), shot.begin() + static_cast<std::ptrdiff_t>(half_bytes),
                          shot.begin() + static_cast<std::ptrdiff_t>(half_bytes)));

  const auto path = testsupport::test_bin_dir() / "fonts_screenshot.png";
  ASSERT_NE(stbi_write_png(path.c_str(), kWidth, kHalf * 2, 3, shot.data(), kWidth * 3), 0);
  std::printf("screenshot: %s\n", path.c_str());
}

}  // namespace

#include "fonts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "fonts_test_helper.hpp"
#include "qv/text.hpp"

namespace {

using qv_launcher::FontFamily;
using qv_launcher::i18n::Language;
namespace fonts = qv_launcher::fonts;
namespace i18n = qv_launcher::i18n;

// llvmpipe's GL_MAX_TEXTURE_SIZE, the smallest limit the launcher meets in practice.
constexpr int kTextureLimit = 16384;

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = qv::text::decode(text, pos);
    if (!c) {
      ADD_FAILURE() << "invalid UTF-8 in " << text;
      return out;
    }
    if (*c != U'\n' && *c != U'\t') out.push_back(*c);
  }
  return out;
}

// The alpha pixels of one glyph, to tell which face drew it.
std::vector<unsigned char> glyph_pixels(ImFontAtlas& atlas, const ImFontGlyph& g) {
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
  std::vector<unsigned char> out;
  const int x0 = static_cast<int>(g.U0 * static_cast<float>(w));
  const int x1 = static_cast<int>(g.U1 * static_cast<float>(w));
  const int y0 = static_cast<int>(g.V0 * static_cast<float>(h));
  const int y1 = static_cast<int>(g.V1 * static_cast<float>(h));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) out.push_back(pixels[y * w + x]);
  return out;
}

struct Built {
  ImFontAtlas atlas;
  fonts::BuiltFonts fonts;
};

class FontPlan : public ::testing::Test {
 protected:
  // One build per interface language for the whole suite: each takes a fraction of a second.
  static void SetUpTestSuite() {
    for (Language lang : kLanguages) {
      fonts::PlanInput in;
      in.language = lang;
      in.extra.set(U'認');  // a kanji in a computer's name, whatever the language
      Built*& b = built(lang);
      b = new Built;
      const auto st = fonts::build_atlas(b->atlas, i18n::catalogue(), in, kTextureLimit, b->fonts);
      ASSERT_TRUE(st) << st.error().to_string();
    }
  }
  static void TearDownTestSuite() {
    for (Language lang : kLanguages) delete std::exchange(built(lang), nullptr);
  }
  static Built*& built(Language lang) { return builds_[static_cast<int>(lang)]; }

  static constexpr Language kLanguages[] = {Language::English, Language::Korean, Language::Japanese};
  static inline std::array<Built*, i18n::kLanguageCount> builds_{};
};

TEST_F(FontPlan, EveryTextOfTheLanguageHasItsGlyphs) {
  for (Language lang : kLanguages) {
    // What translate can hand to the screens in this language, and the fixed texts.
    std::vector<std::string_view> texts;
    for (const auto& row : i18n::catalogue().rows()) texts.push_back(i18n::column(row, lang));
    for (std::string_view t : fonts::fixed_texts()) texts.push_back(t);
    ASSERT_GT(texts.size(), 900u);

    Built* b = built(lang);
    for (std::size_t i = 0; i < fonts::kBakes.size(); ++i) {
      if (!fonts::kBakes[i].ui_texts) continue;
      const ImFont* font = b->fonts.fonts[i];
      int missing = 0;
      for (std::string_view t : texts) {
        for (char32_t c : code_points(t)) {
          if (font->FindGlyphNoFallback(static_cast<ImWchar>(c))) continue;
          if (++missing <= 5) ADD_FAILURE() << font->GetDebugName() << " lacks U+" << std::hex << unsigned(c) << " of " << t;
        }
      }
      EXPECT_EQ(missing, 0) << font->GetDebugName() << " in " << i18n::code(lang);
    }
    EXPECT_LE(b->fonts.tex_height, kTextureLimit);
    EXPECT_LE(b->fonts.tex_width, kTextureLimit);
  }
}

TEST_F(FontPlan, JapaneseDrawsKanjiWithTheJapaneseFace) {
  const std::size_t body = fonts::kBodyBake;
  auto pixels_of = [&](Language lang, char32_t c) {
    Built* b = built(lang);
    const ImFontGlyph* g = b->fonts.fonts[body]->FindGlyphNoFallback(static_cast<ImWchar>(c));
    EXPECT_NE(g, nullptr);
    return g ? glyph_pixels(b->atlas, *g) : std::vector<unsigned char>{};
  };
  // 認 is shaped differently in the Japanese and the Korean face; English uses the Korean
  // order. Latin is Inter in every order.
  EXPECT_NE(pixels_of(Language::Korean, U'認'), pixels_of(Language::Japanese, U'認'));
  EXPECT_EQ(pixels_of(Language::Korean, U'認'), pixels_of(Language::English, U'認'));
  EXPECT_EQ(pixels_of(Language::Korean, U'A'), pixels_of(Language::Japanese, U'A'));
}

TEST(FontPlanLimit, AnAtlasBeyondTheTextureLimitIsRefused) {
  ImFontAtlas atlas;
  fonts::BuiltFonts built;
  const auto st = fonts::build_atlas(atlas, i18n::catalogue(), fonts::PlanInput{}, 512, built);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().to_string().find("exceeds the GPU texture limit of 512"), std::string::npos)
      << st.error().to_string();
}

TEST(FontPlanSizes, EachSizeIsDrawnFromTheNearestBakedSizeAbove) {
  struct Case {
    FontFamily family;
    float points;
    float baked;
  };
  const Case cases[] = {
      {FontFamily::Proportional, 10.5f, 11}, {FontFamily::Proportional, 11, 11},
      {FontFamily::Proportional, 12.5f, 13}, {FontFamily::Proportional, 14, 14},
      {FontFamily::Proportional, 14.5f, 14},  // above every baked size: the largest
      {FontFamily::Semibold, 11.5f, 13},      {FontFamily::Semibold, 17, 18},
      {FontFamily::Bold, 22, 26},             {FontFamily::Bold, 26, 26},
      {FontFamily::Monospace, 10.5f, 11},     {FontFamily::Monospace, 18, 18},
  };
  for (const auto& c : cases) {
    const auto& bake = fonts::kBakes[fonts::pick_bake(c.family, c.points)];
    EXPECT_EQ(bake.family, c.family);
    EXPECT_EQ(bake.points, c.baked) << c.points;
  }
}

// The UI context's fonts: user data and typed characters join the atlas between frames.
class UiFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts::reset_fonts();
    i18n::choose(Language::Korean);
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    const auto st = fonts::update_fonts_with_limit(1.0f, kTextureLimit);
    ASSERT_TRUE(st) << st.error().to_string();
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }

  static bool has(FontFamily family, float points, char32_t c) {
    return qv_launcher::font(family, points).font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  }

  ImGuiContext* ctx_ = nullptr;
};

TEST_F(UiFonts, UserDataGlyphsAreAddedBeforeTheNextFrame) {
  // A computer name in Cyrillic and a rare Hangul syllable, through the same lookup.
  const std::string name = "Дом-ПК 뷁";
  EXPECT_FALSE(has(FontFamily::Proportional, 14, U'Д'));
  EXPECT_FALSE(qv_launcher::fonts_pending());
  EXPECT_EQ(i18n::translate(name), name);
  EXPECT_TRUE(qv_launcher::fonts_pending());
  ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, kTextureLimit));
  EXPECT_FALSE(qv_launcher::fonts_pending());
  for (const auto& bake : fonts::kBakes) {
    EXPECT_TRUE(has(bake.family, bake.points, U'Д'));
    EXPECT_TRUE(has(bake.family, bake.points, U'뷁'));
  }
  // The Korean interface's own characters ask for nothing; a Japanese text drawn as
  // written in the Korean interface is added like user data.
  qv_launcher::note_text("설정 Settings");
  EXPECT_FALSE(qv_launcher::fonts_pending());
  qv_launcher::note_text("設定");
  EXPECT_TRUE(qv_launcher::fonts_pending());
}

TEST_F(UiFonts, TypingHangulBringsTheWholeBlockToTheBodySize) {
  ImGui::GetIO().AddInputCharactersUTF8("뷁");
  ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, kTextureLimit));
  EXPECT_TRUE(has(FontFamily::Proportional, 14, U'뷁'));
  EXPECT_TRUE(has(FontFamily::Proportional, 14, U'퓽'));  // not typed, yet there
  // Further syllables need no rebuild.
  const unsigned builds = fonts::build_count();
  ImGui::GetIO().InputQueueCharacters.resize(0);
  ImGui::GetIO().AddInputCharactersUTF8("퓽쀍");
  ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, kTextureLimit));
  EXPECT_EQ(fonts::build_count(), builds);
}

TEST_F(UiFonts, ScopedFontsNestAtTheirOwnSizes) {
  ImGui::NewFrame();
  ImGui::Begin("w");
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14);
  {
    qv_launcher::ScopedFont outer(FontFamily::Semibold, 12);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 12);
    {
      // The same baked font at another size.
      qv_launcher::ScopedFont inner(FontFamily::Semibold, 12.5f);
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 12.5f);
    }
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 12);
    {
      qv_launcher::ScopedFont title(qv_launcher::BOLD_FAMILY, 26);
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 26);
    }
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 12);
  }
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14);
  ImGui::End();
  ImGui::EndFrame();
}

}  // namespace

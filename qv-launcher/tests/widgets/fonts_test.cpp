#include "widgets/fonts.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n_test_helper.hpp"
#include "qv/text.hpp"
#include "screens/first_run_page.hpp"
#include "screens/legal_documents.hpp"
#include "widgets/fonts_test_helper.hpp"
#include "widgets/text.hpp"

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

// The characters of `texts` that `font` cannot draw.
std::vector<char32_t> missing_glyphs(const ImFont& font, const std::vector<std::string_view>& texts) {
  std::vector<char32_t> out;
  for (std::string_view t : texts)
    for (char32_t c : code_points(t))
      if (!font.FindGlyphNoFallback(static_cast<ImWchar>(c))) out.push_back(c);
  return out;
}

std::vector<std::string_view> texts_of(const i18n::Catalogue& cat, Language lang) {
  std::vector<std::string_view> texts;
  for (const auto& row : cat.rows()) texts.push_back(i18n::column(row, lang));
  return texts;
}

// Every text the program writes: each column of the catalogue (a screen may keep a
// text untranslated, or translated before a language change), the welcome page's
// and the Settings documents in each language, the full documents shipped as
// Markdown, and the texts the sources draw as written (language names, Korean labels,
// library messages).
std::vector<std::string_view> program_texts() {
  std::vector<std::string_view> texts;
  for (const auto& row : i18n::catalogue().rows())
    for (std::string_view t : {row.source, row.en, row.ko, row.ja}) texts.push_back(t);
  for (Language lang : {Language::English, Language::Korean, Language::Japanese}) {
    const auto& doc = qv_launcher::first_run_page::texts(lang);
    texts.insert(texts.end(), doc.text.begin(), doc.text.end());
    for (const auto& points : doc.summary)
      for (const auto& point : points) texts.insert(texts.end(), {point.heading, point.paragraph});
    texts.insert(texts.end(), {doc.marketing_note, doc.save_failed, doc.unreadable_receipt, doc.misplaced_receipt,
                                     doc.denied_receipt});
  }
  for (std::size_t i = 0; i < qv_launcher::legal_documents::kCount; ++i)
    texts.push_back(qv_launcher::legal_documents::embedded(i));
  for (std::string_view t : i18n::source_texts()) texts.push_back(t);
  return texts;
}

// The alpha pixels of one glyph, to tell which face drew it.
std::vector<unsigned char> glyph_pixels(ImFontAtlas& atlas, const ImFontGlyph& g) {
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
  std::vector<unsigned char> out;
  // The UVs are pixel edges divided by the texture size: rounding gets the edge back,
  // truncating may land a pixel short, depending on the atlas's size.
  const int x0 = static_cast<int>(std::lround(g.U0 * static_cast<float>(w)));
  const int x1 = static_cast<int>(std::lround(g.U1 * static_cast<float>(w)));
  const int y0 = static_cast<int>(std::lround(g.V0 * static_cast<float>(h)));
  const int y1 = static_cast<int>(std::lround(g.V1 * static_cast<float>(h)));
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

TEST_F(FontPlan, TheAtlasFitsTheTexture) {
  for (Language lang : kLanguages) {
    EXPECT_LE(built(lang)->fonts.tex_height, kTextureLimit);
    EXPECT_LE(built(lang)->fonts.tex_width, kTextureLimit);
  }
}

// Of the big CJK blocks only what the texts use is rasterised: baking a whole block
// costs seconds and tens of MiB at the launcher's sizes.
TEST_F(FontPlan, NothingElseOfTheLargeCjkRangesIsBaked) {
  constexpr std::pair<unsigned, unsigned> kLarge[] = {
      {0x1100, 0x11FF},  // Hangul Jamo
      {0x3400, 0x4DBF},  // CJK Unified Ideographs Extension A
      {0x4E00, 0x9FFF},  // CJK Unified Ideographs
      {0xAC00, 0xD7A3},  // Hangul Syllables
      {0xF900, 0xFAFF},  // CJK Compatibility Ideographs
  };
  for (Language lang : kLanguages) {
    fonts::CodePoints wanted = fonts::ui_code_points(i18n::catalogue());
    wanted.set(U'認');  // the fixture's user data
    std::size_t cjk = 0;
    for (const ImFont* font : built(lang)->fonts.fonts) {
      for (const ImFontGlyph& g : font->Glyphs) {
        for (const auto& [first, last] : kLarge) {
          if (g.Codepoint < first || g.Codepoint > last) continue;
          ++cjk;
          EXPECT_TRUE(wanted.test(g.Codepoint))
              << font->GetDebugName() << " in " << i18n::code(lang) << " bakes U+" << std::hex << g.Codepoint;
        }
      }
    }
    EXPECT_GT(cjk, 0u) << i18n::code(lang);
  }
}

// A text the faces cannot draw (here Thai, and an emoji newer than Symbola) is reported
// by the coverage check instead of reaching the screen as boxes; an emoji Symbola has is
// drawn.
TEST(FontPlanCoverage, ACatalogueTextOutsideTheBakedSetIsCaught) {
  static constexpr i18n::CatalogueRow kRows[] = {
      {"Settings", "Settings", "설정", "設定"},
      {"Connect", "Connect", "연결", "接続 ก 🪐 🙂"},
  };
  const i18n::Catalogue cat(kRows);
  ImFontAtlas atlas;
  fonts::BuiltFonts built;
  fonts::PlanInput in;
  in.language = Language::Japanese;
  const auto st = fonts::build_atlas(atlas, cat, in, kTextureLimit, built);
  ASSERT_TRUE(st) << st.error().to_string();
  const ImFont& body = *built.fonts[fonts::kBodyBake];
  EXPECT_EQ(missing_glyphs(body, texts_of(cat, Language::Japanese)), (std::vector<char32_t>{U'ก', U'🪐'}));
  EXPECT_TRUE(missing_glyphs(body, {"設定", "接続 Connect 🙂"}).empty());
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

TEST_F(FontPlan, SmallSizesDrawKoreanAndJapaneseFromALargerBake) {
  Built* b = built(Language::Japanese);
  for (std::size_t i = 0; i < fonts::kBakes.size(); ++i) {
    const std::size_t from = fonts::kBakes[i].cjk_from;
    if (from == fonts::kOwnCjk) continue;
    SCOPED_TRACE(b->fonts.fonts[i]->GetDebugName());
    const ImFont& small = *b->fonts.fonts[i];
    const ImFont& donor = *b->fonts.fonts[from];
    const float scale = fonts::kBakes[i].points / fonts::kBakes[from].points;
    for (char32_t c : {U'設', U'定', U'リ'}) {
      const ImFontGlyph* g = small.FindGlyphNoFallback(static_cast<ImWchar>(c));
      const ImFontGlyph* d = donor.FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_TRUE(g && d);
      // The donor's pixels, shrunk about the baseline.
      EXPECT_EQ(g->U0, d->U0);
      EXPECT_EQ(g->V1, d->V1);
      EXPECT_FLOAT_EQ(g->AdvanceX, d->AdvanceX * scale);
      EXPECT_NEAR(g->X1 - g->X0, (d->X1 - d->X0) * scale, 0.01);
      EXPECT_NEAR(g->Y1 - std::round(small.Ascent), (d->Y1 - std::round(donor.Ascent)) * scale, 0.01);
      EXPECT_NEAR(g->Y0 - std::round(small.Ascent), (d->Y0 - std::round(donor.Ascent)) * scale, 0.01);
    }
    // Latin keeps its own pixels at every size.
    EXPECT_NE(small.FindGlyphNoFallback(U'A')->U0, donor.FindGlyphNoFallback(U'A')->U0);
  }
}

// How much a drawn text is enlarged from its glyphs' pixels: 1 at a bake's own size or
// below it, the ratio above it, and for Korean and Japanese borrowed from a smaller bake
// that bake's ratio even at the borrowing bake's own size. The headline's size has its
// own glyphs for the headline's script.
TEST_F(FontPlan, MagnificationIsHowMuchTheMostEnlargedGlyphIsScaledUp) {
  const auto bake = [](FontFamily family, float points) {
    for (std::size_t i = 0; i < fonts::kBakes.size(); ++i)
      if (fonts::kBakes[i].family == family && fonts::kBakes[i].points == points) return i;
    ADD_FAILURE() << "no bake at " << points;
    return std::size_t{0};
  };
  const struct {
    FontFamily family;
    float baked, drawn;
    std::string_view text;
    float times;
  } cases[] = {
      {FontFamily::Proportional, 14, 14, "Settings 設定", 1},
      {FontFamily::Proportional, 14, 12.5f, "Settings 設定", 1},
      {FontFamily::Proportional, 14, 21, "Settings", 1.5f},
      {FontFamily::Proportional, 11, 11, "設定", 1},  // shrunk from the 14-point glyphs
      {FontFamily::Semibold, 18, 26, "Your computer.", 26.0f / 18},
      {FontFamily::Semibold, 26, 26, "いつものコンピューターを、手の中に。 내 컴퓨터를, 내 손 안에.", 1},
      {FontFamily::Semibold, 26, 26, "設定", 26.0f / 18},  // not a headline's: the 18-point glyphs
      {FontFamily::Monospace, 18, 18, "0123", 1},
      {FontFamily::Monospace, 18, 18, "0123 設定", 18.0f / 14},  // the 14-point glyphs, enlarged
      {FontFamily::Monospace, 18, 18, "", 1},
  };
  Built* b = built(Language::Japanese);
  for (const auto& c : cases) {
    const qv_launcher::FontRef f{b->fonts.fonts[bake(c.family, c.baked)], c.drawn};
    EXPECT_NEAR(qv_launcher::magnification(f, c.text), c.times, 0.002) << c.text << " at " << c.drawn;
  }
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

// The fonts the window builds at start-up draw every text of the program, at every
// face and size, in every interface language: nothing waits for a rebuild and no
// character shows as "?".
TEST(ProgramFonts, EveryTextIsDrawnWithItsGlyphsInEveryLanguage) {
  const i18n::testing::KeptLanguage kept;
  const std::vector<std::string_view> texts = program_texts();
  ASSERT_GT(texts.size(), 4000u);
  for (Language lang : {Language::English, Language::Korean, Language::Japanese}) {
    SCOPED_TRACE(i18n::code(lang));
    fonts::reset_fonts();
    i18n::choose(lang);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    const auto st = fonts::update_fonts_with_limit(1.0f, kTextureLimit);
    ASSERT_TRUE(st) << st.error().to_string();
    const unsigned builds = fonts::build_count();
    ImGui::NewFrame();
    ImGui::Begin("texts");
    for (const auto& bake : fonts::kBakes) {
      const ImFont& font = *qv_launcher::font(bake.family, bake.points).font;
      for (std::string_view text : texts) qv_launcher::label(text, {bake.family, bake.points});
      const auto missing = missing_glyphs(font, texts);
      EXPECT_TRUE(missing.empty()) << font.GetDebugName() << " lacks " << missing.size()
                                   << " characters, the first U+" << std::hex
                                   << unsigned(missing.empty() ? 0 : missing.front());
    }
    ImGui::End();
    ImGui::EndFrame();
    EXPECT_FALSE(qv_launcher::fonts_pending());
    ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, kTextureLimit));
    EXPECT_EQ(fonts::build_count(), builds) << "a drawn text asked for a rebuild";
    ImGui::DestroyContext(ctx);
  }
  fonts::reset_fonts();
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
  // The built fonts lie in this context's atlas: the next case of the program starts afresh.
  void TearDown() override {
    ImGui::DestroyContext(ctx_);
    fonts::reset_fonts();
  }

  static bool has(FontFamily family, float points, char32_t c) {
    return qv_launcher::font(family, points).font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  }

  const i18n::testing::KeptLanguage kept_;
  ImGuiContext* ctx_ = nullptr;
};

TEST_F(UiFonts, UserDataGlyphsAreAddedBeforeTheNextFrame) {
  // A computer name in Cyrillic, a rare Hangul syllable, symbols and emoji that neither
  // the Latin nor the CJK faces have, and an ideograph of the supplementary planes,
  // through the same lookup.
  const std::string name = "Дом-ПК 뷁 ☕ 😀 🚀 𠀋";
  EXPECT_FALSE(has(FontFamily::Proportional, 14, U'Д'));
  EXPECT_FALSE(qv_launcher::fonts_pending());
  EXPECT_EQ(i18n::translate(name), name);
  EXPECT_TRUE(qv_launcher::fonts_pending());
  ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, kTextureLimit));
  EXPECT_FALSE(qv_launcher::fonts_pending());
  for (const auto& bake : fonts::kBakes)
    for (const char32_t c : {U'Д', U'뷁', U'☕', U'😀', U'🚀', U'𠀋'})
      EXPECT_TRUE(has(bake.family, bake.points, c)) << "U+" << std::hex << unsigned(c) << " at " << bake.points;
  // The program's own texts ask for nothing, in either script; a kanji of data does.
  qv_launcher::note_text("설정 設定 Settings");
  EXPECT_FALSE(qv_launcher::fonts_pending());
  qv_launcher::note_text("鬱");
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

TEST_F(UiFonts, ATypedEmojiJoinsTheBodySize) {
  ImGui::GetIO().AddInputCharactersUTF8("🙂");
  ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, kTextureLimit));
  EXPECT_TRUE(has(FontFamily::Proportional, 14, U'🙂'));
}

TEST_F(UiFonts, SwitchingLanguagesBackAndForthGrowsNothing) {
  struct Snapshot {
    int width, height;
    std::size_t glyphs;
  };
  auto switch_to = [](Language lang) {
    i18n::choose(lang);
    qv_launcher::install_fonts();
    const auto st = fonts::update_fonts_with_limit(1.0f, kTextureLimit);
    EXPECT_TRUE(st) << st.error().to_string();
    const auto& b = fonts::built_fonts();
    return Snapshot{b.tex_width, b.tex_height, b.glyph_count};
  };
  const Snapshot ja = switch_to(Language::Japanese);
  const Snapshot ko = switch_to(Language::Korean);
  const std::size_t heap = mallinfo2().uordblks;
  for (int i = 0; i < 10; ++i) {
    for (const auto& [lang, first] : {std::pair{Language::Japanese, ja}, std::pair{Language::Korean, ko}}) {
      const Snapshot now = switch_to(lang);
      EXPECT_EQ(now.width, first.width);
      EXPECT_EQ(now.height, first.height);
      EXPECT_EQ(now.glyphs, first.glyphs);
    }
  }
  // Allocator slack, far below one atlas (about a MiB per language).
  EXPECT_LT(mallinfo2().uordblks, heap + 256 * 1024);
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

// The atlas rasterised while the window is created: taken over only when it is still
// what the first frame needs.
TEST(PrebuiltFonts, TheFirstUpdateKeepsAMatchingPrebuildAndRebuildsAStaleOne) {
  struct Case {
    const char* what;
    Language at_start;
    Language at_window;  // the language when the window's first update runs
    float pixels_per_point;
  };
  const Case cases[] = {
      {"matching", Language::Japanese, Language::Japanese, 1},
      {"language changed meanwhile", Language::Japanese, Language::Korean, 1},
      {"denser display", Language::Korean, Language::Korean, 2},
  };
  const i18n::testing::KeptLanguage kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fonts::reset_fonts();
    i18n::choose(c.at_start);
    ImGuiContext* ctx = nullptr;
    {
      const qv_launcher::AtlasPrebuild prebuild;
      i18n::choose(c.at_window);
      ctx = ImGui::CreateContext(qv_launcher::shared_atlas());
    }
    ImGui::GetIO().IniFilename = nullptr;
    qv_launcher::install_fonts();
    ASSERT_TRUE(fonts::update_fonts_with_limit(c.pixels_per_point, kTextureLimit));

    fonts::BuiltFonts direct;
    ImFontAtlas fresh;
    ASSERT_TRUE(fonts::build_atlas(fresh, i18n::catalogue(),
                                   {.language = c.at_window, .pixels_per_point = c.pixels_per_point}, kTextureLimit,
                                   direct));
    const fonts::BuiltFonts& built = fonts::built_fonts();
    EXPECT_EQ(built.ui, direct.ui);
    EXPECT_EQ(built.glyph_count, direct.glyph_count);
    EXPECT_EQ(ImGui::GetIO().FontDefault, built.fonts[fonts::kBodyBake]);
    EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / c.pixels_per_point);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexHeight, direct.tex_height);
    ImGui::DestroyContext(ctx);
  }
  fonts::reset_fonts();
}

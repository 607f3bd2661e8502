#include "widgets/fonts.hpp"

#include <GL/gl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "qv/stderr_line.hpp"
#include "qv/text.hpp"
#include "widgets/fonts_embedded.hpp"
#include "widgets/fonts_test_helper.hpp"

// A character past U+FFFF is kept and drawn only where the toolkit's glyph codes are
// 32-bit: with 16-bit ones a text field turns it into U+FFFD when edited.
static_assert(IM_UNICODE_CODEPOINT_MAX >= 0x10FFFF, "the toolkit must be compiled with IMGUI_USE_WCHAR32");

namespace qv_launcher {
namespace fonts {
namespace {

// Noto Sans CJK collections: face 0 is Japanese, face 1 Korean, with identical
// coverage; the two differ in the shapes of some hundred kanji (認, 全, 情...).
constexpr int kJapaneseFace = 0;
constexpr int kKoreanFace = 1;

struct Faces {
  EmbeddedFont latin;
  EmbeddedFont cjk;
};

Faces faces_of(FontFamily family) {
  switch (family) {
    case FontFamily::Proportional: return {EmbeddedFont::InterRegular, EmbeddedFont::NotoCjkRegular};
    case FontFamily::Semibold: return {EmbeddedFont::InterMedium, EmbeddedFont::NotoCjkMedium};
    case FontFamily::Bold: return {EmbeddedFont::InterBold, EmbeddedFont::NotoCjkBold};
    case FontFamily::Monospace: return {EmbeddedFont::HackRegular, EmbeddedFont::NotoCjkRegular};
  }
  return {EmbeddedFont::InterRegular, EmbeddedFont::NotoCjkRegular};
}

const char* family_name(FontFamily family) {
  switch (family) {
    case FontFamily::Proportional: return "regular";
    case FontFamily::Semibold: return "semibold";
    case FontFamily::Bold: return "bold";
    case FontFamily::Monospace: return "monospace";
  }
  return "?";
}

// Latin, punctuation and currency signs: what names, addresses and messages in
// Latin script need besides the interface's own texts.
constexpr std::pair<char32_t, char32_t> kBaseRanges[] = {
    {0x0020, 0x017F},  // Basic Latin, Latin-1, Latin Extended-A
    {0x2000, 0x206F},  // General Punctuation
    {0x20A0, 0x20BF},  // Currency Symbols
};

void add_text(CodePoints& set, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const auto c = qv::text::decode(text, pos)) {
      set.set(*c);
    } else {
      ++pos;
    }
  }
}

// Calls `f` with each character of `set`, in order. A set holds some thousands of the
// 1.1 million code points, so empty words are skipped whole rather than bit by bit.
template <class F>
void for_each_char(const CodePoints& set, F&& f) {
  for (std::size_t c = set._Find_first(); c < set.size(); c = set._Find_next(c)) f(static_cast<char32_t>(c));
}

std::vector<ImWchar> to_ranges(const CodePoints& set) {
  std::vector<ImWchar> out;
  for_each_char(set, [&out](char32_t c) {
    if (c == 0) return;  // 0 ends the list
    if (!out.empty() && out.back() + 1 == c) {
      out.back() = static_cast<ImWchar>(c);
    } else {
      out.push_back(static_cast<ImWchar>(c));
      out.push_back(static_cast<ImWchar>(c));
    }
  });
  out.push_back(0);
  return out;
}

CodePoints cjk_script_of(const CodePoints& set) {
  CodePoints out;
  for_each_char(set, [&out](char32_t c) {
    if (is_cjk_script(c)) out.set(c);
  });
  return out;
}

// Gives `font` the glyphs of `donor` for `chars` that it lacks, scaled by `scale` about
// the baseline: the quads point at the donor's pixels, which the texture's linear
// filter shrinks (or, from a smaller donor, spreads).
void borrow_glyphs(ImFont& font, const ImFont& donor, const CodePoints& chars, float scale) {
  const float baseline = std::round(font.Ascent);
  const float donor_baseline = std::round(donor.Ascent);
  for_each_char(chars, [&](char32_t c) {
    const auto wc = static_cast<ImWchar>(c);
    if (font.FindGlyphNoFallback(wc)) return;
    const ImFontGlyph* g = donor.FindGlyphNoFallback(wc);
    if (!g) return;
    font.AddGlyph(nullptr, wc, g->X0 * scale, baseline + (g->Y0 - donor_baseline) * scale, g->X1 * scale,
                  baseline + (g->Y1 - donor_baseline) * scale, g->U0, g->V0, g->U1, g->V1, g->AdvanceX * scale);
  });
  // AddGlyph may have moved the glyphs, and the lookup must see the new ones.
  font.BuildLookupTable();
}

// Registers `data` without a copy: ImGui 1.86 copies the bytes when the atlas does not
// own them, so it is told it owns them while adding, then told it does not, so that
// nothing ever frees static data. FreeType only reads the bytes.
ImFont* add_borrowed(ImFontAtlas& atlas, ImFontConfig cfg, std::span<const std::byte> data) {
  cfg.FontData = const_cast<std::byte*>(data.data());
  cfg.FontDataSize = static_cast<int>(data.size());
  cfg.FontDataOwnedByAtlas = true;
  ImFont* font = atlas.AddFont(&cfg);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

// FreeType has read what it needed, yet the kernel maps the font pages around every
// glyph it read (tens of MiB). Unmapping them keeps only the atlas resident; the
// bytes stay in the page cache for a later rebuild. Only whole pages inside a font:
// the data is read-only and never written, so nothing is lost.
void release_font_pages() {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int f = 0; f <= static_cast<int>(EmbeddedFont::Symbols); ++f) {
    const auto data = embedded_font(static_cast<EmbeddedFont>(f));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data.data()) + data.size()) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }
  // FreeType's faces were freed; hand their heap pages back too.
  ::malloc_trim(0);
}

}  // namespace

bool is_cjk_script(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) ||  // Hangul Jamo
         (c >= 0x2E80 && c <= 0x9FFF) ||  // radicals, CJK punctuation, kana, compatibility jamo, ideographs
         (c >= 0xA960 && c <= 0xA97F) ||  // Hangul Jamo Extended-A
         (c >= 0xAC00 && c <= 0xD7FF) ||  // Hangul syllables, Jamo Extended-B
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||  // compatibility forms
         (c >= 0xFF00 && c <= 0xFFEF) ||  // half-width and full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // the ideographs of the supplementary planes
}

CodePoints ui_code_points(const i18n::Catalogue& cat) {
  CodePoints set;
  for (const auto& [first, last] : kBaseRanges)
    for (char32_t c = first; c <= last; ++c) set.set(c);
  for (const i18n::CatalogueRow& row : cat.rows())
    for (std::string_view text : {row.source, row.en, row.ko, row.ja}) add_text(set, text);
  for (std::string_view text : i18n::source_texts()) add_text(set, text);
  // Line breaks and tabs are layout, not glyphs.
  for (char32_t c : {U'\n', U'\r', U'\t'}) set.reset(c);
  return set;
}

qv::Status build_atlas(ImFontAtlas& atlas, const i18n::Catalogue& cat, const PlanInput& in, int max_texture_px,
                       BuiltFonts& out) {
  assert(!atlas.Locked && "fonts are rebuilt between frames only");
  atlas.Clear();
  out = BuiltFonts{};
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;  // the platform draws the cursor
  // The texture is as tall as the glyphs need, not the next power of two: up to half the
  // memory and upload of a CJK atlas.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas.TexDesiredWidth = 0;

  CodePoints latin;
  for (const auto& [first, last] : kBaseRanges)
    for (char32_t c = first; c <= last; ++c) latin.set(c);
  out.ui = ui_code_points(cat) | latin | in.extra;
  out.body = out.ui | in.body_extra;
  // Every bake but the body's holds the first set.
  out.ranges.push_back(to_ranges(out.ui));
  out.ranges.push_back(to_ranges(out.body));
  // What the CJK face rasterises for a bake that borrows Korean and Japanese script: the
  // rest, and the script of the texts it draws itself.
  const CodePoints cjk = cjk_script_of(out.ui);
  std::array<std::size_t, kBakes.size()> cjk_ranges{};
  cjk_ranges.fill(out.ranges.size());
  out.ranges.push_back(to_ranges(out.ui & ~cjk));
  for (std::size_t i = 0; i < kBakes.size(); ++i) {
    if (kBakes[i].own_cjk_of.empty()) continue;
    CodePoints own;
    for (std::string_view source : kBakes[i].own_cjk_of)
      if (const i18n::CatalogueRow* row = cat.find(source))
        for (std::string_view text : {row->source, row->en, row->ko, row->ja}) add_text(own, text);
    cjk_ranges[i] = out.ranges.size();
    out.ranges.push_back(to_ranges(out.ui & (~cjk | own)));
  }

  const int cjk_face = in.language == i18n::Language::Japanese ? kJapaneseFace : kKoreanFace;
  for (std::size_t i = 0; i < kBakes.size(); ++i) {
    const Bake& bake = kBakes[i];
    const Faces faces = faces_of(bake.family);
    const std::vector<ImWchar>& ranges = i == kBodyBake ? out.ranges[1] : out.ranges[0];
    ImFontConfig cfg;
    cfg.SizePixels = bake.points * in.pixels_per_point;
    cfg.GlyphRanges = ranges.data();
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.0f", family_name(bake.family), bake.points);
    ImFont* font = add_borrowed(atlas, cfg, embedded_font(faces.latin));
    out.fonts[i] = font;
    if (!in.cjk) continue;
    // The CJK face supplies only what the Latin face lacks: the first source wins.
    cfg.MergeMode = true;
    cfg.FontNo = cjk_face;
    if (bake.cjk_from != kOwnCjk) cfg.GlyphRanges = out.ranges[cjk_ranges[i]].data();
    add_borrowed(atlas, cfg, embedded_font(faces.cjk));
    // Last, the symbol face, for what neither has (a "☕" or "😀" in a name), so that no
    // character is drawn as "?" while some installed face has it. One weight serves all.
    cfg.FontNo = 0;
    add_borrowed(atlas, cfg, embedded_font(EmbeddedFont::Symbols));
  }
  if (!atlas.Build()) return qv::fail("build the font atlas");
  if (atlas.TexHeight > max_texture_px && atlas.TexWidth < max_texture_px) {
    // Squarer is better than taller than the GPU allows.
    atlas.TexDesiredWidth = max_texture_px;
    if (!atlas.Build()) return qv::fail("build the font atlas");
  }
  // Rasterised glyphs; the borrowed ones below cost no pixels.
  for (ImFont* f : out.fonts) out.glyph_count += static_cast<std::size_t>(f->Glyphs.Size);
  if (in.cjk) {
    // A glyph the bake rasterised itself is kept.
    const CodePoints& borrowed = cjk;
    for (std::size_t i = 0; i < kBakes.size(); ++i) {
      const std::size_t from = kBakes[i].cjk_from;
      if (from == kOwnCjk) continue;
      borrow_glyphs(*out.fonts[i], *out.fonts[from], borrowed, kBakes[i].points / kBakes[from].points);
    }
  }
  release_font_pages();
  out.tex_width = atlas.TexWidth;
  out.tex_height = atlas.TexHeight;
  if (atlas.TexHeight > max_texture_px || atlas.TexWidth > max_texture_px) {
    // glTexImage2D would fail without a word and every text would vanish.
    return qv::fail("font atlas of " + std::to_string(atlas.TexWidth) + "x" + std::to_string(atlas.TexHeight) +
                    " pixels exceeds the GPU texture limit of " + std::to_string(max_texture_px));
  }
  return {};
}

std::size_t pick_bake(FontFamily family, float points) {
  std::size_t best = kBakes.size();
  std::size_t largest = kBakes.size();
  for (std::size_t i = 0; i < kBakes.size(); ++i) {
    if (kBakes[i].family != family) continue;
    if (largest == kBakes.size() || kBakes[i].points > kBakes[largest].points) largest = i;
    if (kBakes[i].points >= points - 0.01f && (best == kBakes.size() || kBakes[i].points < kBakes[best].points))
      best = i;
  }
  assert(largest != kBakes.size() && "every family has a baked size");
  return best != kBakes.size() ? best : largest;
}

}  // namespace fonts

// ---- the UI context's fonts ----

namespace {

using fonts::CodePoints;

struct FontState {
  std::optional<i18n::Language> wanted;  // set by install_fonts
  bool built_once = false;
  i18n::Language language = i18n::Language::English;
  float pixels_per_point = 0;
  int max_texture_px = 0;
  unsigned builds = 0;
  fonts::BuiltFonts built;
  CodePoints extra;       // user data noted so far
  CodePoints body_extra;  // typed characters
  CodePoints pending;
  CodePoints pending_body;
  CodePoints dropped;  // did not fit the texture: never asked for again

  // The atlas of the window's context, and a build of it started before the window.
  std::unique_ptr<ImFontAtlas> shared;
  std::jthread* prebuild = nullptr;  // running until joined
  // Written by the prebuild thread (with `built`), read once it is joined.
  bool prebuilt = false;
  i18n::Language prebuilt_language = i18n::Language::English;
};

FontState& state() {
  static FontState s;
  return s;
}

// The pixel density the prebuild guesses: what X11 reports for every window.
constexpr float kPrebuildPixelsPerPoint = 1;
// A limit no GPU goes below for a prebuilt atlas to be kept: the real one is checked
// when it is taken over.
constexpr int kPrebuildTextureLimit = 16384;

void join_prebuild(FontState& s) {
  if (s.prebuild && s.prebuild->joinable()) s.prebuild->join();
  s.prebuild = nullptr;
}

bool in_hangul(unsigned c) { return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3130 && c <= 0x318F) || (c >= 0x1100 && c <= 0x11FF); }
bool in_kana_or_kanji(unsigned c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF); }

// Typing Korean or Japanese would otherwise rebuild the atlas at each new character:
// the first one brings the whole script to the body size that text fields use.
void add_script_for_typing(CodePoints& set, const CodePoints& typed) {
  bool hangul = false;
  bool japanese = false;
  fonts::for_each_char(typed, [&](char32_t c) {
    hangul = hangul || in_hangul(c);
    japanese = japanese || in_kana_or_kanji(c);
  });
  if (hangul) {
    for (unsigned c = 0xAC00; c <= 0xD7A3; ++c) set.set(c);
    for (unsigned c = 0x3130; c <= 0x318F; ++c) set.set(c);
  }
  if (japanese) {
    const ImWchar* r = ImGui::GetIO().Fonts->GetGlyphRangesJapanese();
    for (; r[0]; r += 2)
      for (unsigned c = r[0]; c <= r[1]; ++c) set.set(c);
  }
}

void note_input_queue(FontState& s) {
  const ImGuiIO& io = ImGui::GetIO();
  for (ImWchar c : io.InputQueueCharacters)
    if (c >= 0x80 && !s.built.body.test(c) && !s.dropped.test(c)) s.pending_body.set(c);
}

void observe_untranslated(std::string_view text) { note_text(text); }

}  // namespace

void install_fonts() { state().wanted = i18n::resolved(); }

AtlasPrebuild::AtlasPrebuild() {
  FontState& s = state();
  join_prebuild(s);
  if (!s.shared) s.shared = std::make_unique<ImFontAtlas>();
  s.prebuilt = false;
  s.prebuilt_language = i18n::resolved();
  fonts::PlanInput in;
  in.language = s.prebuilt_language;
  in.pixels_per_point = kPrebuildPixelsPerPoint;
  thread_ = std::jthread([&s, in] {
    s.prebuilt = fonts::build_atlas(*s.shared, i18n::catalogue(), in, kPrebuildTextureLimit, s.built).has_value();
  });
  s.prebuild = &thread_;
}

AtlasPrebuild::~AtlasPrebuild() {
  FontState& s = state();
  if (s.prebuild == &thread_) join_prebuild(s);
}

ImFontAtlas* shared_atlas() {
  FontState& s = state();
  join_prebuild(s);
  if (!s.shared) s.shared = std::make_unique<ImFontAtlas>();
  return s.shared.get();
}

qv::Status update_fonts(float pixels_per_point) {
  FontState& s = state();
  if (s.max_texture_px == 0) {
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    if (max <= 0) return qv::fail("read the GPU texture size limit");
    s.max_texture_px = max;
  }
  return fonts::update_fonts_with_limit(pixels_per_point, s.max_texture_px);
}

qv::Status fonts::update_fonts_with_limit(float pixels_per_point, int max_texture_px) {
  FontState& s = state();
  s.max_texture_px = max_texture_px;
  ImGuiIO& io = ImGui::GetIO();
  // Once the renderer has the texture the pixels are only memory; a rebuild makes them again.
  if (io.Fonts->TexID && io.Fonts->TexPixelsAlpha8) io.Fonts->ClearTexData();
  note_input_queue(s);
  if (!s.wanted) install_fonts();
  const i18n::Language language = *s.wanted;
  const bool rebuild = !s.built_once || s.language != language ||
                       s.pixels_per_point != pixels_per_point || s.pending.any() || s.pending_body.any();
  if (!rebuild) return {};
  const bool first = !s.built_once;
  if (first) i18n::set_untranslated_observer(&observe_untranslated);
  join_prebuild(s);
  if (first && s.prebuilt && io.Fonts == s.shared.get() && s.prebuilt_language == language &&
      pixels_per_point == kPrebuildPixelsPerPoint && s.pending.none() && s.pending_body.none() &&
      s.built.tex_width <= max_texture_px && s.built.tex_height <= max_texture_px) {
    s.prebuilt = false;
    s.built_once = true;
    ++s.builds;
    s.language = language;
    s.pixels_per_point = pixels_per_point;
    io.FontGlobalScale = 1.0f / pixels_per_point;
    io.FontDefault = s.built.fonts[fonts::kBodyBake];
    return {};
  }
  s.prebuilt = false;
  fonts::PlanInput in;
  in.language = language;
  in.pixels_per_point = pixels_per_point;
  in.extra = s.extra | s.pending;
  in.body_extra = s.body_extra | s.pending_body;
  if (s.pending_body.any()) add_script_for_typing(in.body_extra, s.pending_body);

  const bool had_texture = io.Fonts->TexID != nullptr;
  auto st = fonts::build_atlas(*io.Fonts, i18n::catalogue(), in, s.max_texture_px, s.built);
  if (!st && !first && (s.pending.any() || s.pending_body.any())) {
    // Too many new characters for the texture: keep what fitted before, without them.
    qv::stderr_line("fonts: " + st.error().to_string() + "; new characters dropped");
    s.dropped |= s.pending | s.pending_body;
    in.extra = s.extra;
    in.body_extra = s.body_extra;
    st = fonts::build_atlas(*io.Fonts, i18n::catalogue(), in, s.max_texture_px, s.built);
  }
  if (!st) return std::unexpected(std::move(st.error()).context("install the interface fonts"));
  s.extra = in.extra;
  s.body_extra = in.body_extra;
  s.pending.reset();
  s.pending_body.reset();
  s.built_once = true;
  ++s.builds;
  s.language = language;
  s.pixels_per_point = pixels_per_point;

  io.FontGlobalScale = 1.0f / pixels_per_point;
  io.FontDefault = s.built.fonts[fonts::kBodyBake];
  // The first texture is made by the renderer's first NewFrame; later builds replace it.
  if (had_texture) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    if (!ImGui_ImplOpenGL3_CreateFontsTexture()) return qv::fail("upload the font atlas");
    io.Fonts->ClearTexData();
  }
  return {};
}

const fonts::BuiltFonts& fonts::built_fonts() { return state().built; }
unsigned fonts::build_count() { return state().builds; }
void fonts::reset_fonts() {
  state() = FontState{};
  i18n::set_untranslated_observer(nullptr);
}

bool fonts_pending() { return state().pending.any() || state().pending_body.any(); }

void note_text(std::string_view text) {
  FontState& s = state();
  if (!s.built_once) return;  // the first build has every interface text anyway
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      continue;
    }
    const auto c = qv::text::decode(text, pos);
    if (!c) {
      ++pos;
      continue;
    }
    if (!s.built.ui.test(*c) && !s.dropped.test(*c)) s.pending.set(*c);
  }
}

namespace {

// The baked font for (family, points) and the scale that draws it at `points`; before
// the first build (a headless test) the toolkit's current font.
std::pair<ImFont*, float> pick(FontFamily family, float points) {
  const std::size_t i = fonts::pick_bake(family, points);
  if (ImFont* f = state().built.fonts[i]) return {f, points / fonts::kBakes[i].points};
  ImFont* current = ImGui::GetFont();
  return {current, points / current->FontSize};
}

}  // namespace

FontRef font(FontFamily family, float points) { return FontRef{pick(family, points).first, points}; }

float magnification(const FontRef& f, std::string_view text) {
  const ImFontAtlas* atlas = f.font ? f.font->ContainerAtlas : nullptr;
  if (!atlas || atlas->TexWidth <= 0 || atlas->TexHeight <= 0 || f.font->FontSize <= 0) return 1;
  const float pixels_per_point = state().pixels_per_point > 0 ? state().pixels_per_point : 1;
  // A quad is in the font's units, FontSize of them to the font's height, drawn scaled to
  // f.size points; a glyph borrowed from a smaller bake has a quad larger than its pixels.
  const float to_pixels = f.size / f.font->FontSize * pixels_per_point;
  float most = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = qv::text::decode(text, pos);
    if (!c) {
      ++pos;
      continue;
    }
    const ImFontGlyph* g = f.font->FindGlyph(static_cast<ImWchar>(*c));
    if (!g || !g->Visible) continue;
    const float wide = (g->U1 - g->U0) * static_cast<float>(atlas->TexWidth);
    const float tall = (g->V1 - g->V0) * static_cast<float>(atlas->TexHeight);
    if (wide >= 1) most = std::max(most, (g->X1 - g->X0) * to_pixels / wide);
    if (tall >= 1) most = std::max(most, (g->Y1 - g->Y0) * to_pixels / tall);
  }
  return most;
}

ScopedFont::ScopedFont(FontFamily family, float points) {
  const auto [f, scale] = pick(family, points);
  font_ = f;
  saved_scale_ = font_->Scale;
  font_->Scale = scale;
  ImGui::PushFont(font_);
}

ScopedFont::~ScopedFont() {
  // The scale goes back first: popping re-reads the outer font's scale, and the outer
  // scope may hold this same font at another size.
  font_->Scale = saved_scale_;
  ImGui::PopFont();
}

}  // namespace qv_launcher

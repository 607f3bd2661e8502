// The interface fonts: Inter for Latin, Noto Sans CJK (Korean and Japanese faces) and
// Hack for monospace, then Symbola for the symbols and emoji none of them has, compiled
// into the program and registered without copying; the CJK face of the interface
// language comes first. Every plane of Unicode is drawn where a face has the character
// (emoji from Symbola, in one colour). UI thread only.
//
// For the window code, per loop turn:
//   before ImGui_ImplOpenGL3_NewFrame():  update_fonts(pixels_per_point)
//     builds the atlas the first time, rebuilds it after install_fonts() or when new
//     characters showed up, and uploads the texture. An error on the first call ends
//     start-up (the atlas does not fit the GPU's texture limit).
//   after the frame:  if (fonts_pending()) show nothing of it and build another
//     (a text drew characters the atlas lacks, as "?"; the next update adds them).
//
// Widgets pick a weight and a size with ScopedFont (layout) or font() (draw lists).
#pragma once

#include <imgui.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "core/i18n.hpp"
#include "qv/error.hpp"

namespace qv_launcher {

enum class FontFamily : std::uint8_t { Proportional, Monospace, Semibold, Bold };
inline constexpr int kFontFamilyCount = 4;
// The Medium faces (buttons, tabs, titles, captions) and the Bold faces.
inline constexpr FontFamily SEMIBOLD_FAMILY = FontFamily::Semibold;
inline constexpr FontFamily BOLD_FAMILY = FontFamily::Bold;

// Asks for the fonts of the resolved language (i18n::resolved()): its texts and the
// order of its CJK faces. The next update_fonts rebuilds the atlas, so the change
// shows from the next frame on.
void install_fonts();

// Builds or rebuilds the atlas of the current ImGui context when asked, when new
// characters are waiting or when the pixel density changed; then replaces the GL
// texture. Cheap when there is nothing to do. Needs the GL context current.
qv::Status update_fonts(float pixels_per_point);

// True when a text asked for characters the atlas lacks.
bool fonts_pending();

// Records the characters of `text` that the atlas lacks (they read as "?" until the
// next update). Texts drawn through i18n::translate are noted on their own; widgets
// call this for texts they draw without it (the content of a text field).
void note_text(std::string_view text);

// A baked font and the size to draw it at, for ImDrawList::AddText(font, size, ...).
struct FontRef {
  ImFont* font = nullptr;
  float size = 0;
};
FontRef font(FontFamily family, float points);

// How many times larger than its pixels in the atlas the most enlarged glyph of `text`
// is drawn in `f`, at the pixel density the fonts were built for; 1 when none is. Above
// 1 the texture's filter spreads the glyph's edges: the text reads blurred.
float magnification(const FontRef& f, std::string_view text);

// Rasterises the atlas of the resolved language (i18n::resolved()) on a thread of its
// own while the window and its GL context are being created, which take about as long;
// the first update_fonts takes the result over when the language and pixel density
// still match, else builds as usual. The handle waits for the thread when it goes, so
// the build never outlives the start-up scope that owns it. One at a time.
class AtlasPrebuild {
 public:
  AtlasPrebuild();
  ~AtlasPrebuild();
  AtlasPrebuild(const AtlasPrebuild&) = delete;
  AtlasPrebuild& operator=(const AtlasPrebuild&) = delete;

 private:
  std::jthread thread_;
};

// The atlas the window's ImGui context shares (ImGui::CreateContext(shared_atlas())),
// so a prebuild lands in it; waits for a running prebuild. Lives until exit.
ImFontAtlas* shared_atlas();

// Pushes the font of `family` at `points` for the widgets drawn in its scope.
class ScopedFont {
 public:
  ScopedFont(FontFamily family, float points);
  ~ScopedFont();
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;

 private:
  ImFont* font_;
  float saved_scale_;
};

}  // namespace qv_launcher

// The font plan: which faces, sizes and characters make the atlas. Pure and headless,
// so tests build the production atlas without a GPU.
namespace qv_launcher::fonts {

// One baked (family, size). ImGui 1.86 rasterises every size and weight separately, so
// only the sizes the screens draw at are baked; a size in between is drawn from the
// nearest baked size above it, scaled down. Nothing is drawn above its family's largest
// bake: scaled up, a glyph's edges spread and the text reads blurred.
inline constexpr std::size_t kOwnCjk = static_cast<std::size_t>(-1);
struct Bake {
  FontFamily family;
  float points;
  // The bake whose Korean and Japanese glyphs this one draws, scaled, or kOwnCjk.
  // Rasterising kanji and Hangul is most of the cost of the atlas, so the small sizes
  // of a face share those of a larger one; Latin stays sharp at every size.
  std::size_t cjk_from = kOwnCjk;
  // Catalogue rows (every column) whose Korean and Japanese this bake rasterises itself
  // although it has a donor: the texts it draws, where the donor is smaller. Any other
  // character of those scripts is the donor's, enlarged, so that none is missing.
  std::span<const std::string_view> own_cjk_of = {};
};
// The only texts drawn at the largest semibold size.
inline constexpr std::string_view kHeadlineRows[] = {"Your computer. Within reach."};
inline constexpr std::array<Bake, 11> kBakes = {{
    {FontFamily::Proportional, 11, 2},
    {FontFamily::Proportional, 13, 2},
    {FontFamily::Proportional, 14},  // body text, text fields, the default font
    {FontFamily::Semibold, 11, 5},   // field captions
    {FontFamily::Semibold, 13, 5},   // buttons, tabs
    {FontFamily::Semibold, 14},      // row and card titles
    {FontFamily::Semibold, 18},      // section titles (16-18)
    {FontFamily::Semibold, 26, 6, kHeadlineRows},  // the welcome page's headline
    {FontFamily::Bold, 26},          // page titles (22-26)
    {FontFamily::Monospace, 11, 2},  // fingerprints, the report, plan labels
    {FontFamily::Monospace, 18, 2},  // approval codes (digits; other script scaled up)
}};
inline constexpr std::size_t kBodyBake = 2;

// Every code point of Unicode, up to U+10FFFF.
using CodePoints = std::bitset<0x110000>;

struct PlanInput {
  // The interface language: Japanese puts the Japanese faces first. System reads as
  // English.
  i18n::Language language = i18n::Language::English;
  float pixels_per_point = 1;
  CodePoints extra;       // characters of user data, baked at every size
  CodePoints body_extra;  // typed characters, baked at the body size only
  bool cjk = true;        // false: Latin faces only (the baseline of the start-up figures)
};

// What a build produced; the ImFont pointers live as long as the atlas is not rebuilt.
struct BuiltFonts {
  std::array<ImFont*, kBakes.size()> fonts{};
  CodePoints ui;    // asked of every bake
  CodePoints body;  // asked of the body bake (a superset)
  // ImGui keeps pointers to the glyph ranges until the atlas is cleared.
  std::vector<std::vector<ImWchar>> ranges;
  int tex_width = 0;
  int tex_height = 0;
  std::size_t glyph_count = 0;  // rasterised, not counting those drawn from another bake
};

// Characters the program's own texts use, whatever the interface language: every
// column of the catalogue (a Korean text is drawn as written when a screen keeps it
// untranslated, a Japanese one when a notice was translated before a language change),
// the texts the sources write outside it (i18n::source_texts), Latin and punctuation.
CodePoints ui_code_points(const i18n::Catalogue& cat);

// Clears `atlas` and builds the plan into it (FreeType, no font bytes copied). Fails
// when the atlas does not fit a max_texture_px square texture.
qv::Status build_atlas(ImFontAtlas& atlas, const i18n::Catalogue& cat, const PlanInput& in, int max_texture_px,
                       BuiltFonts& out);

// Korean and Japanese script (Hangul, kana, ideographs, CJK punctuation, full-width
// forms): the characters a bake with cjk_from takes from its donor.
bool is_cjk_script(char32_t c);

// The bake drawn for (family, points): the smallest baked size at or above `points`,
// else the largest of the family.
std::size_t pick_bake(FontFamily family, float points);

}  // namespace qv_launcher::fonts

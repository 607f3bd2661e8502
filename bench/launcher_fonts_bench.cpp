// Cost of building the interface font atlas: Latin faces only against the production
// plan with the CJK faces, and the extras a session can add (user data, typing).
// Start-up to first frame and resident memory of a real window: fonts_startup.sh.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "widgets/fonts.hpp"

namespace {

namespace fonts = qv_launcher::fonts;
namespace i18n = qv_launcher::i18n;

void run(benchmark::State& state, const fonts::PlanInput& in) {
  fonts::BuiltFonts built;
  for (auto _ : state) {
    ImFontAtlas atlas;
    if (auto st = fonts::build_atlas(atlas, i18n::catalogue(), in, 16384, built); !st) {
      state.SkipWithError(st.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(atlas.TexPixelsAlpha8);
  }
  state.counters["glyphs"] = static_cast<double>(built.glyph_count);
  state.counters["tex_w"] = built.tex_width;
  state.counters["tex_h"] = built.tex_height;
}

void BM_AtlasLatinOnly(benchmark::State& state) {
  fonts::PlanInput in;
  in.cjk = false;
  run(state, in);
}

void BM_AtlasKorean(benchmark::State& state) { run(state, fonts::PlanInput{.language = i18n::Language::Korean}); }

void BM_AtlasJapanese(benchmark::State& state) { run(state, fonts::PlanInput{.language = i18n::Language::Japanese}); }

void BM_AtlasEnglish(benchmark::State& state) { run(state, fonts::PlanInput{.language = i18n::Language::English}); }

// A list of 40 computer names in Hangul adds some hundred syllables everywhere.
void BM_AtlasWithUserHangul(benchmark::State& state) {
  fonts::PlanInput in{.language = i18n::Language::Korean};
  for (char32_t c = 0xB000; c < 0xB000 + 300 * 7; c += 7) in.extra.set(c);
  run(state, in);
}

// The first Hangul typed into a field brings the whole block to the body size.
void BM_AtlasWithTypedHangul(benchmark::State& state) {
  fonts::PlanInput in{.language = i18n::Language::Korean};
  for (char32_t c = 0xAC00; c <= 0xD7A3; ++c) in.body_extra.set(c);
  run(state, in);
}

BENCHMARK(BM_AtlasLatinOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasKorean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasJapanese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasWithUserHangul)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasWithTypedHangul)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

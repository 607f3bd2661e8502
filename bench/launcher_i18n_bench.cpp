// What a drawn text costs through the catalogue: a row, a composed message recognised
// as a filled template row (remembered after its first frame), outside text, and the
// recognition itself, as paid the first time a text is drawn.
#include <benchmark/benchmark.h>

#include <string>

#include "core/i18n.hpp"

namespace {

namespace i18n = qv_launcher::i18n;

void draw(benchmark::State& state, const std::string& text) {
  i18n::choose(i18n::Language::Korean);
  for (auto _ : state) benchmark::DoNotOptimize(i18n::translate_paragraphs(text));
  i18n::choose(i18n::Language::English);
}

void BM_Row(benchmark::State& state) { draw(state, "Sign in cancelled"); }
BENCHMARK(BM_Row);

void BM_ComposedMessage(benchmark::State& state) { draw(state, "Could not save Office PC: No space left on device"); }
BENCHMARK(BM_ComposedMessage);

void BM_ComposedWithReason(benchmark::State& state) {
  draw(state, "Could not reach 127.0.0.1:47001.\n\nNo answer within 5 seconds");
}
BENCHMARK(BM_ComposedWithReason);

void BM_OutsideName(benchmark::State& state) { draw(state, "Design studio workstation 42"); }
BENCHMARK(BM_OutsideName);

// Every template row tried against a text no row fits: a text's first frame.
void BM_RecogniseFirstTime(benchmark::State& state) {
  const i18n::Catalogue& cat = i18n::catalogue();
  const std::string text = "Design studio workstation 42";
  for (auto _ : state) benchmark::DoNotOptimize(cat.match(text));
}
BENCHMARK(BM_RecogniseFirstTime);

void BM_RecogniseComposedFirstTime(benchmark::State& state) {
  const i18n::Catalogue& cat = i18n::catalogue();
  const std::string text = "Could not save Office PC: No space left on device";
  for (auto _ : state) benchmark::DoNotOptimize(cat.match(text));
}
BENCHMARK(BM_RecogniseComposedFirstTime);

}  // namespace

BENCHMARK_MAIN();

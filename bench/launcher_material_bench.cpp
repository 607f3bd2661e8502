// Cost of the CPU-rasterised shapes on a cache miss, against a plain fill of the same
// texels (the floor of any per-texel pass), and of a cache lookup on a steady frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "widgets/raster.hpp"
#include "widgets/texture_cache.hpp"

namespace {

namespace material = qv_launcher::material;
using qv_launcher::rgb;

constexpr float kDensity = 2;  // a high-density screen
constexpr int kMaxSide = 16384;

// Sizes in points: a button, a text field, a card.
constexpr float kSizes[][2] = {{160, 38}, {430, 38}, {600, 400}};

material::Raster size_of(const benchmark::State& state, double budget) {
  const auto i = static_cast<std::size_t>(state.range(0));
  return material::raster_size(kSizes[i][0], kSizes[i][1], kDensity, budget, kMaxSide);
}

void BM_FillFloor(benchmark::State& state) {
  const material::Raster r = size_of(state, material::kFlatTexelBudget);
  for (auto _ : state) {
    material::Image img(r.width, r.height);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) img.set(x, y, rgb(0xEDF0FF));
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.counters["texels"] = static_cast<double>(r.width) * r.height;
}
BENCHMARK(BM_FillFloor)->DenseRange(0, 2);

void BM_FlatShape(benchmark::State& state) {
  const material::Raster r = size_of(state, material::kFlatTexelBudget);
  const material::Stroke border{1, rgb(0xCDCDC9)};
  for (auto _ : state) {
    material::Image img = material::rasterise_flat(r, 8, border, rgb(0xEDF0FF), rgb(0xFFFFFF));
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.counters["texels"] = static_cast<double>(r.width) * r.height;
}
BENCHMARK(BM_FlatShape)->DenseRange(0, 2);

void BM_BandedShape(benchmark::State& state) {
  const material::Raster r = size_of(state, material::kBandTexelBudget);
  for (auto _ : state) {
    material::Image img = material::rasterise_band(r, 62, rgb(0xEDF0FF));
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.counters["texels"] = static_cast<double>(r.width) * r.height;
}
BENCHMARK(BM_BandedShape)->DenseRange(0, 2);

// A steady frame finds each of its shapes in a full cache; the worst is the newest.
void BM_FlatCacheHit(benchmark::State& state) {
  material::TextureCache<material::FlatKey, std::uintptr_t> cache(material::kFlatCacheEntries,
                                                                   material::kFlatCacheTexels);
  material::FlatKey key;
  for (std::uint32_t i = 0; i < material::kFlatCacheEntries; ++i) {
    key = material::FlatKey{320, 76, 2000, 8000 + i, 1000, rgb(0xFFFFFF), rgb(0xCDCDC9), rgb(0xFFFFFF)};
    cache.insert(key, i, 10);
  }
  for (auto _ : state) benchmark::DoNotOptimize(cache.find(key));
}
BENCHMARK(BM_FlatCacheHit);

}  // namespace

BENCHMARK_MAIN();

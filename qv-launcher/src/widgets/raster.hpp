// The pixels of the launcher's rounded shapes, computed on the CPU with their own
// anti-aliasing, apart from any texture upload so they are checked without a GPU.
// Every shape here is opaque: the colour behind it is mixed into its edges, so it
// must be painted over that colour. Images are straight-alpha RGBA; Cairo's
// premultiplied pixels come in through from_cairo_argb32. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "widgets/color.hpp"

namespace qv_launcher::material {

// Straight-alpha RGBA, 4 bytes a pixel, rows top to bottom without padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {}
  Rgba at(int x, int y) const;
  void set(int x, int y, Rgba c);
  std::uint64_t texels() const { return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height); }
};

// Texel budgets of one rasterisation.
inline constexpr double kFlatTexelBudget = 1'000'000;
inline constexpr double kBandTexelBudget = 2'000'000;

// Texels per point of a rasterisation and the texture it makes.
struct Raster {
  float scale = 1;  // A
  int width = 1;    // texels
  int height = 1;
};
// A = pixels per point limited to 1..2, then lowered until the texture holds at most
// `budget` texels and its larger side fits max_side; each side max(round(points × A), 1).
Raster raster_size(float width_pt, float height_pt, float pixels_per_point, double budget, int max_side);

// Thousandths, rounded: equal-looking requests share one texture.
std::uint32_t milli(float value);

struct Stroke {
  float width = 1;  // points
  Rgba color;
};

// Identity of a flat-shape texture.
struct FlatKey {
  std::uint64_t width = 0;  // texels
  std::uint64_t height = 0;
  std::uint32_t scale = 0;   // A × 1000
  std::uint32_t radius = 0;  // points × 1000
  std::uint32_t border = 0;  // points × 1000, 0 without border
  Rgba fill;
  Rgba border_color;  // the fill without border
  Rgba background;
  bool operator==(const FlatKey&) const = default;
};
FlatKey flat_key(const Raster& r, float radius, const std::optional<Stroke>& border, Rgba fill, Rgba background);

struct BandKey {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t scale = 0;
  std::uint32_t band = 0;  // band height, points × 1000
  Rgba band_color;
  bool operator==(const BandKey&) const = default;
};
BandKey band_key(const Raster& r, float band_height, Rgba band_color);

// A rounded rectangle filling the whole texture, with an optional inner border.
Image rasterise_flat(const Raster& r, float radius, const std::optional<Stroke>& border, Rgba fill, Rgba background);

// A white card with a 1-point #E8E8E5 border on white, its rows above band_height
// (points) in the band colour (whose alpha is not used).
Image rasterise_band(const Raster& r, float band_height, Rgba band_color);

// The 48 × 26-point switch at 4 texels a point: a capsule track and a white knob.
inline constexpr int kSwitchTexelsWide = 192;
inline constexpr int kSwitchTexelsHigh = 104;
Image rasterise_switch(bool on, Rgba track, Rgba background);

// One corner tile of a rounded box: `size` texels square, a quarter disc of radius
// `size` around the tile's bottom-right point, `border` texels of border inside it.
Image rasterise_corner(int size, float border, Rgba fill, Rgba border_color, Rgba outside);
// "corner:{size}:{border}:{fill}:{border colour}:{outside}", colours as "[r, g, b, a]".
std::string corner_key(int size, float border, Rgba fill, Rgba border_color, Rgba outside);

// Cairo's ARGB32 (native-endian premultiplied 0xAARRGGBB words, rows `stride` bytes
// apart) as straight RGBA.
Image from_cairo_argb32(const unsigned char* data, int width, int height, int stride);

}  // namespace qv_launcher::material

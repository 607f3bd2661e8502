/*
 * Computes the texels of rounded shapes and the keys that identify them. raster_size() picks the
 * resolution; the flat and band rasterisers then measure, at texel centres, the signed distance to
 * an outer and an inner outline in points, and turn it into coverages that blend the colours. The
 * switch and the corner tile do the same with plain circle distances. A key has to cover whatever
 * its rasteriser reads, so a new input to one must be added to the other.
 */
#include "widgets/raster.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace qv_launcher::material {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Signed distance from p to a rounded rectangle (negative inside).
double rounded_rect_distance(double px, double py, double cx, double cy, double hx, double hy, double r) {
  // Measured from the centre of the nearest corner arc, so positive dx and dy together mean the
  // corner zone. With half sizes 10 and radius 4, a point 10 right of the centre has dx = 4 and dy
  // = -6, giving 4 + 0 - 4 = 0, on the edge; the centre itself gives -6 - 4 = -10.
  const double dx = std::abs(px - cx) - (hx - r);
  const double dy = std::abs(py - cy) - (hy - r);
  const double ox = std::max(dx, 0.0);
  const double oy = std::max(dy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0) - r;
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// The colour `over` laid on `under` with over's alpha, made opaque.
struct Rgb {
  double r, g, b;
};
Rgb flatten(Rgba over, Rgba under) {
  // The alpha of `under` is not read; it is taken as opaque.
  const double t = over.a / 255.0;
  return {mix(under.r, over.r, t), mix(under.g, over.g, t), mix(under.b, over.b, t)};
}
Rgb plain(Rgba c) { return {double(c.r), double(c.g), double(c.b)}; }
Rgb mix(const Rgb& a, const Rgb& b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }
Rgba opaque(const Rgb& c) { return Rgba{channel(c.r), channel(c.g), channel(c.b), 255}; }

std::string bytes(Rgba c) {
  return "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + "]";
}

// Row y of an image whose whole-coverage texels form one run on each row (the shapes
// are convex): texels are computed from each end inward until one is whole, and the
// run between takes that texel's value, so only the edges cost distance evaluations.
// `texel(x)` gives the colour and whether its coverages are whole.
template <class Texel>
void fill_row(Image& img, int y, Texel texel) {
  int left = 0;
  std::optional<Rgba> whole;
  for (; left < img.width && !whole; ++left) {
    const auto [c, full] = texel(left);
    img.set(left, y, c);
    if (full) whole = c;
  }
  // No whole texel was met, so the left scan has already set the entire row.
  if (!whole) return;
  int right = img.width - 1;
  for (; right >= left; --right) {
    const auto [c, full] = texel(right);
    img.set(right, y, c);
    if (full) break;
  }
  for (int x = left; x < right; ++x) img.set(x, y, *whole);
}

}  // namespace

Rgba Image::at(int x, int y) const {
  // x must be in 0 to width - 1 and y in 0 to height - 1; four bytes make one texel.
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4];
  return Rgba{p[0], p[1], p[2], p[3]};
}

void Image::set(int x, int y, Rgba c) {
  std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

Raster raster_size(float width_pt, float height_pt, float pixels_per_point, double budget, int max_side) {
  double a = std::clamp(static_cast<double>(pixels_per_point), 1.0, 2.0);
  const double w = std::max(static_cast<double>(width_pt), 0.0);
  const double h = std::max(static_cast<double>(height_pt), 0.0);
  // 1000 × 500 points at scale 2 with a budget of 1,000,000 lowers the scale to 1.414, for a
  // texture of 1414 × 707. The test avoids dividing by a zero area.
  if (w * h > 0) a = std::min(a, std::sqrt(budget / (w * h)));
  const double longest = std::max(w, h);
  // This may take the scale below 1: 4000 points with a limit of 4096 allow 1.024, and 8000 points
  // allow 0.512.
  if (longest * a > max_side) a = max_side / longest;
  auto side = [&](double pts) {
    // Even an empty size yields one texel. The clamp needs max_side to be at least 1.
    return static_cast<int>(std::clamp(std::round(pts * a), 1.0, static_cast<double>(max_side)));
  };
  return Raster{static_cast<float>(a), side(w), side(h)};
}

std::uint32_t milli(float value) {
  // Negative values become 0, since the conversion to unsigned needs a value in range.
  return static_cast<std::uint32_t>(std::max(std::round(static_cast<double>(value) * 1000.0), 0.0));
}

FlatKey flat_key(const Raster& r, float radius, const std::optional<Stroke>& border, Rgba fill, Rgba background) {
  FlatKey k;
  k.width = static_cast<std::uint64_t>(r.width);
  k.height = static_cast<std::uint64_t>(r.height);
  k.scale = milli(r.scale);
  k.radius = milli(radius);
  k.border = border ? milli(border->width) : 0;
  k.fill = fill;
  k.border_color = border ? border->color : fill;
  k.background = background;
  return k;
}

BandKey band_key(const Raster& r, float band_height, Rgba band_color) {
  return BandKey{static_cast<std::uint64_t>(r.width), static_cast<std::uint64_t>(r.height), milli(r.scale),
                 milli(band_height), band_color};
}

Image rasterise_flat(const Raster& r, float radius, const std::optional<Stroke>& border, Rgba fill, Rgba background) {
  Image img(r.width, r.height);
  const double a = r.scale;
  // Half sizes come from the rounded texel counts, not the requested points, so the outline meets
  // the texture's edges exactly.
  const double hx = r.width / a / 2, hy = r.height / a / 2;
  const double ro = std::clamp(static_cast<double>(radius), 0.0, std::min(hx, hy));
  const Rgb bg = plain(background);
  const Rgb f = flatten(fill, background);
  const bool bordered = border && border->width > 0;
  const double s = bordered ? std::clamp(static_cast<double>(border->width), 0.0, std::min(hx, hy)) : 0.0;
  const Rgb stroke = bordered ? flatten(border->color, background) : f;
  // The inner radius shrinks by the border width, which keeps both arcs on one centre and the
  // border evenly thick; a border wider than the radius gives square inner corners.
  const double ri = std::max(ro - s, 0.0);
  for (int y = 0; y < r.height; ++y) {
    const double py = (y + 0.5) / a;
    fill_row(img, y, [&](int x) {
      const double px = (x + 0.5) / a;
      // Distance in points times `a` is distance in texels, so coverage is 0.5 on the outline, 1
      // from half a texel inside and 0 from half a texel outside. Clamping yields exactly 1.0,
      // which makes the equality tests below dependable.
      const double co = clamp01(0.5 - a * rounded_rect_distance(px, py, hx, hy, hx, hy, ro));
      if (!bordered) return std::pair{opaque(mix(bg, f, co)), co == 1.0};
      const double ci = clamp01(0.5 - a * rounded_rect_distance(px, py, hx, hy, hx - s, hy - s, ri));
      // Outer coverage blends background into stroke, then inner coverage blends that into fill.
      // Both must be 1 before fill_row() may copy the texel.
      return std::pair{opaque(mix(mix(bg, stroke, co), f, ci)), co == 1.0 && ci == 1.0};
    });
  }
  return img;
}

Image rasterise_band(const Raster& r, float band_height, Rgba band_color) {
  Image img(r.width, r.height);
  const double a = r.scale;
  const double hx = r.width / a / 2, hy = r.height / a / 2;
  // The corner radius is 10 points, less on a card too small for it.
  const double ro = std::min({hx, 10.0, hy});
  const double ri = std::max(ro - 1.0, 0.0);
  const Rgb band = plain(band_color);
  const Rgb white{255, 255, 255};
  for (int y = 0; y < r.height; ++y) {
    const double py = (y + 0.5) / a;
    // Chosen by the row's centre, so the band ends in a hard line: height 3 at scale 2 colours
    // rows 0 to 5, whose last centre is 2.75, and row 6 at 3.25 is white. One choice for the whole
    // row also meets fill_row()'s need for a single colour.
    const Rgb& inside = py < band_height ? band : white;
    fill_row(img, y, [&](int x) {
      const double px = (x + 0.5) / a;
      const double co = clamp01(0.5 - a * rounded_rect_distance(px, py, hx, hy, hx, hy, ro));
      const double ci = clamp01(0.5 - a * rounded_rect_distance(px, py, hx, hy, hx - 1.0, hy - 1.0, ri));
      const Rgb edge{255 - 23 * co, 255 - 23 * co, 255 - 26 * co};  // white to #E8E8E5
      return std::pair{opaque(mix(edge, inside, ci)), co == 1.0 && ci == 1.0};
    });
  }
  return img;
}

Image rasterise_switch(bool on, Rgba track, Rgba background) {
  constexpr double kTexelsPerPoint = 4;
  Image img(kSwitchTexelsWide, kSwitchTexelsHigh);
  // The knob is centred on the capsule's end arcs, 11 points either side of the middle at 24; its
  // radius of 10 inside their 13 leaves a margin of 3 points.
  const double knob_x = on ? 35 : 13;
  const Rgb bg = plain(background), tr = plain(track), white{255, 255, 255};
  for (int y = 0; y < img.height; ++y) {
    const double py = (y + 0.5) / kTexelsPerPoint;
    // Each texel is computed here, because a row can hold whole texels of both track and knob,
    // which fill_row() would paint in one colour.
    for (int x = 0; x < img.width; ++x) {
      const double px = (x + 0.5) / kTexelsPerPoint;
      // Distance beyond the straight middle part, which reaches 11 points to each side; past it
      // the capsule is a half disc of radius 13.
      const double sx = std::max(std::abs(px - 24) - 11, 0.0), sy = py - 13;
      const double g = clamp01(0.5 - kTexelsPerPoint * (std::sqrt(sx * sx + sy * sy) - 13));
      const double kx = px - knob_x;
      const double k = clamp01(0.5 - kTexelsPerPoint * (std::sqrt(kx * kx + sy * sy) - 10));
      img.set(x, y, opaque(mix(bg, mix(tr, white, k), g)));
    }
  }
  return img;
}

Image rasterise_corner(int size, float border, Rgba fill, Rgba border_color, Rgba outside) {
  Image img(size, size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = size - (x + 0.5), dy = size - (y + 0.5);
      const double d = std::sqrt(dx * dx + dy * dy);
      // k, n and o are the shares of fill, border and outside, and add up to 1. With size 8 and
      // border 1, a texel at distance 7 is half fill and half border, and one at distance 8 is
      // half border and half outside. The max() absorbs rounding just below zero.
      const double k = clamp01(size - border - d + 0.5);
      const double n = clamp01(size - d + 0.5) - k;
      const double o = std::max(1 - n - k, 0.0);
      auto ch = [&](std::uint8_t f, std::uint8_t b, std::uint8_t out) { return channel(k * f + n * b + o * out); };
      img.set(x, y,
              Rgba{ch(fill.r, border_color.r, outside.r), ch(fill.g, border_color.g, outside.g),
                   ch(fill.b, border_color.b, outside.b), 255});
    }
  }
  return img;
}

std::string corner_key(int size, float border, Rgba fill, Rgba border_color, Rgba outside) {
  char num[32];
  // to_chars writes no terminating zero, so the string is built from the returned end pointer.
  const auto end = std::to_chars(num, num + sizeof num, border).ptr;  // shortest form: 1, 1.5
  return "corner:" + std::to_string(size) + ":" + std::string(num, end) + ":" + bytes(fill) + ":" +
         bytes(border_color) + ":" + bytes(outside);
}

Image from_cairo_argb32(const unsigned char* data, int width, int height, int stride) {
  Image img(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t px;
      // Copying the word avoids any alignment demand on `data`, and shifting the native word gives
      // the channels on either byte order.
      std::memcpy(&px, data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + x * 4, 4);
      const std::uint32_t a = px >> 24;
      auto straight = [a](std::uint32_t c) -> std::uint8_t {
        if (a == 0) return 0;
        if (a == 255) return static_cast<std::uint8_t>(c);
        // Divides by alpha with rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
        // limit catches a channel larger than its alpha, as 130 at alpha 128 would give 259.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>((c * 255 + a / 2) / a, 255));
      };
      img.set(x, y, Rgba{straight((px >> 16) & 0xff), straight((px >> 8) & 0xff), straight(px & 0xff),
                         static_cast<std::uint8_t>(a)});
    }
  }
  return img;
}

}  // namespace qv_launcher::material

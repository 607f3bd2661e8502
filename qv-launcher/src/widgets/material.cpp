/*
 * Builds shapes as lists of textured quads and solid rectangles, which paint() adds to a draw
 * list. Flat and banded shapes snap their corners, give up early when nothing would show, and
 * fetch a texture by a key made of the same values that the rasteriser reads. Switches and box
 * corners use textures kept by name in the same store. A texture is rasterised and uploaded when
 * its lookup fails, so a repeated shape costs a lookup and some quads.
 */
#include "widgets/material.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "widgets/textures.hpp"

namespace qv_launcher {

namespace {

bool outside_clip(ImVec2 min, ImVec2 max) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 cmin = dl->GetClipRectMin(), cmax = dl->GetClipRectMax();
  // Rectangles that merely touch the clip edge do not count as outside.
  return max.x < cmin.x || min.x > cmax.x || max.y < cmin.y || min.y > cmax.y;
}

Shape image_of(ImVec2 min, ImVec2 max, ImTextureID texture) {
  Shape s;
  s.parts.push_back(ShapePart{min, max, texture});
  return s;
}

// Looks the key up in `cache`, else rasterises, uploads and inserts; evicted textures
// are released after this frame renders.
template <class Cache, class Key, class Make>
ImTextureID cached(Cache& cache, const Key& key, const char* name, Make make) {
  UiTextures& store = ui_textures();
  if (auto hit = cache.find(key)) return *hit;
  // `make` runs on a miss alone, so a hit costs no rasterising.
  const material::Image img = make();
  ImTextureID tex = store.upload(name, img);
  // The texel count is the entry's weight in the cache. Draw commands added earlier in this frame
  // may still name an evicted texture, hence the delayed release.
  for (ImTextureID old : cache.insert(key, tex, img.texels())) store.release_after_frame(old);
  return tex;
}

std::string color_id(Rgba c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

}  // namespace

void paint(ImDrawList* painter, const Shape& shape) {
  for (const ShapePart& p : shape.parts) {
    if (p.texture)
      painter->AddImage(p.texture, p.min, p.max, p.uv_min, p.uv_max, p.color);
    else
      painter->AddRectFilled(p.min, p.max, p.color);
  }
}

float pixels_per_point() {
  const float s = ImGui::GetIO().DisplayFramebufferScale.x;
  // A scale of zero or less counts as 1, which keeps the divisions by this value valid.
  return s > 0 ? s : 1.0f;
}

ImVec2 snap(ImVec2 p) {
  const float k = pixels_per_point();
  // At 2 pixels per point 10.3 becomes 20.6, rounds to 21 and returns as 10.5.
  return ImVec2(std::round(p.x * k) / k, std::round(p.y * k) / k);
}

namespace material {

Shape flat_shape(ImVec2 min, ImVec2 max, Rgba fill, const std::optional<Stroke>& border, Rgba background,
                 float radius) {
  // Snapping comes first so that the area test, the texture size and the painted quad all use the
  // same rectangle.
  min = snap(min);
  max = snap(max);
  if (max.x <= min.x || max.y <= min.y || outside_clip(min, max)) return {};
  const Raster r = raster_size(max.x - min.x, max.y - min.y, pixels_per_point(), kFlatTexelBudget,
                               ui_textures().max_texture_side());
  // The key holds no position, so equal boxes anywhere share a texture. The background belongs to
  // it because it is mixed into the edge texels.
  const FlatKey key = flat_key(r, radius, border, fill, background);
  return image_of(min, max, cached(ui_textures().flat, key, "quorvel-flat-rounded",
                                   [&] { return rasterise_flat(r, radius, border, fill, background); }));
}

Shape banded_shape(ImVec2 min, ImVec2 max, Rgba band_color, float band_height) {
  min = snap(min);
  max = snap(max);
  if (max.x <= min.x || max.y <= min.y || outside_clip(min, max)) return {};
  const Raster r = raster_size(max.x - min.x, max.y - min.y, pixels_per_point(), kBandTexelBudget,
                               ui_textures().max_texture_side());
  const BandKey key = band_key(r, band_height, band_color);
  return image_of(min, max, cached(ui_textures().band, key, "quorvel-flat-band",
                                   [&] { return rasterise_band(r, band_height, band_color); }));
}

Shape switch_shape(ImVec2 min, ImVec2 max, bool on, Rgba track, Rgba background) {
  UiTextures& store = ui_textures();
  // The size is left out since the switch is rasterised at one fixed size and stretched to the
  // rectangle. Separators keep 1,11 apart from 11,1.
  const std::string id =
      std::string("launcher-composited-switch:") + (on ? "1" : "0") + ":" + color_id(track) + ":" + color_id(background);
  ImTextureID tex = store.named(id);
  if (!tex) {
    tex = store.upload("launcher-composited-switch", rasterise_switch(on, track, background));
    store.keep(id, tex);
  }
  return image_of(min, max, tex);
}

}  // namespace material

Shape rounded_box_shape(ImVec2 min, ImVec2 max, Rgba fill, Rgba border, Rgba outside, float radius,
                        float border_width) {
  const float ppp = pixels_per_point();
  const float half = std::min((max.x - min.x) / 2, (max.y - min.y) / 2);
  // The corner radius in whole texels, limited to half the shorter side and at least 1. Line `r`
  // below turns it back into points so that one texel covers one physical pixel: radius 5 at 1.5
  // pixels per point gives 7.5, rounded to 8, and r = 5.33.
  const int d = std::max(static_cast<int>(std::lround(ppp * std::max(std::min(radius, half), 0.0f))), 1);
  const float b = border_width * ppp;
  const float r = static_cast<float>(d) / ppp;
  const float f = border_width;

  UiTextures& store = ui_textures();
  const std::string key = material::corner_key(d, b, fill, border, outside);
  ImTextureID tile = store.named(key);
  if (!tile) {
    tile = store.upload(key, material::rasterise_corner(d, b, fill, border, outside));
    store.keep(key, tile);
  }

  const ImU32 fc = packed(fill), bc = packed(border);
  const float l = min.x, t = min.y, rt = max.x, bt = max.y;
  Shape s;
  // Order matters: the first fill spans the full width between the corners, and the side border
  // strips are painted over it. The one tile is drawn as the top-left corner; swapped texture
  // coordinates mirror it for the other three.
  s.parts = {
      {{l, t + r}, {rt, bt - r}, nullptr, {}, {}, fc},
      {{l + r, t}, {rt - r, t + f}, nullptr, {}, {}, bc},
      {{l + r, bt - f}, {rt - r, bt}, nullptr, {}, {}, bc},
      {{l, t + r}, {l + f, bt - r}, nullptr, {}, {}, bc},
      {{rt - f, t + r}, {rt, bt - r}, nullptr, {}, {}, bc},
      {{l + r, t + f}, {rt - r, t + r}, nullptr, {}, {}, fc},
      {{l + r, bt - r}, {rt - r, bt - f}, nullptr, {}, {}, fc},
      // Corners: the tile's bottom-right point (its disc centre) at the box's inner corner.
      {{l, t}, {l + r, t + r}, tile, {0, 0}, {1, 1}},
      {{rt - r, t}, {rt, t + r}, tile, {1, 0}, {0, 1}},
      {{l, bt - r}, {l + r, bt}, tile, {0, 1}, {1, 0}},
      {{rt - r, bt - r}, {rt, bt}, tile, {1, 1}, {0, 0}},
  };
  return s;
}

}  // namespace qv_launcher

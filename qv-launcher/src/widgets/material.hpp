// The launcher's rounded shapes (buttons, fields, cards, switches, boxes), drawn from
// CPU-rasterised textures instead of the UI toolkit's own rounded rectangles. Each
// call returns a Shape the caller adds to its painter; textures are reused across
// frames through the bounded caches of the current UiTextures. UI thread only,
// during a frame.
#pragma once

#include <imgui.h>

#include <optional>
#include <vector>

#include "widgets/color.hpp"
#include "widgets/raster.hpp"

namespace qv_launcher {

// One part of a shape: a textured quad, or a solid rectangle when texture is null.
struct ShapePart {
  ImVec2 min;
  ImVec2 max;
  ImTextureID texture = nullptr;
  ImVec2 uv_min{0, 0};
  ImVec2 uv_max{1, 1};
  ImU32 color = IM_COL32_WHITE;  // the tint of a textured quad
};

struct Shape {
  std::vector<ShapePart> parts;
  bool empty() const { return parts.empty(); }
};

// Adds the shape's parts to the draw list in order.
void paint(ImDrawList* painter, const Shape& shape);

// The UI's physical pixels per point.
float pixels_per_point();
// Each coordinate rounded to the physical pixel grid.
ImVec2 snap(ImVec2 p);

namespace material {

// A rounded rectangle with an optional border; empty when the snapped rectangle has no
// area or lies wholly outside the current clip rectangle.
Shape flat_shape(ImVec2 min, ImVec2 max, Rgba fill, const std::optional<Stroke>& border, Rgba background,
                 float radius);

// A white card with a thin grey edge whose top band_height points are the band colour.
Shape banded_shape(ImVec2 min, ImVec2 max, Rgba band_color, float band_height);

// The 48 × 26 on/off switch over `background`.
Shape switch_shape(ImVec2 min, ImVec2 max, bool on, Rgba track, Rgba background);

}  // namespace material

// A box of eleven parts: solid fill and border strips and four textured corner tiles.
Shape rounded_box_shape(ImVec2 min, ImVec2 max, Rgba fill, Rgba border, Rgba outside, float radius,
                        float border_width);

}  // namespace qv_launcher

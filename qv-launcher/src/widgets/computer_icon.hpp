// The operating-system glyph beside a computer: a monitor with a macOS, Linux or
// Windows badge, or a plain monitor for anything else. Each glyph is drawn with Cairo at
// four texels a pixel into a square bitmap, uploaded once and kept in the UI's texture
// store for the store's lifetime under its colour, side and kind.
// UI thread, during a frame; needs the current UiTextures.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_stream/launcher.hpp"
#include "widgets/color.hpp"
#include "widgets/raster.hpp"

namespace qv_launcher::computer_icon {

using qv_stream::launcher::OsKind;

// The glyph drawn: a plain monitor or one with a badge. The numbers are the glyph's in
// its texture name.
enum class Badge : std::uint8_t { None = 0, MacOs = 1, Linux = 2, Windows = 3 };
Badge badge_of(OsKind kind);

inline constexpr int kMinSide = 64;   // texels
inline constexpr int kMaxSide = 512;  // bounds one bitmap at 1 MiB

struct CacheKey {
  Rgba color;
  std::uint16_t side = 0;  // texels
  Badge badge = Badge::None;
  bool operator==(const CacheKey&) const = default;
};

// round(size × pixels per point × 4), clamped to kMinSide..kMaxSide.
int bitmap_side(float size_pt, float pixels_per_point);
// "computer-os-{badge number}-[r, g, b, a]-{side}".
std::string texture_name(const CacheKey& key);

// The glyph's pixels, straight alpha; none when Cairo cannot make the bitmap.
std::optional<material::Image> rasterise(const CacheKey& key);

// The square the texture is painted into: `size` points centred on `centre`, or for
// a plain monitor 0.82 × size, its centre moved by (-0.077, -0.038) × size.
struct Square {
  ImVec2 min;
  ImVec2 max;
};
Square square(OsKind kind, ImVec2 centre, float size);

// Paints the glyph of `kind` in `color`, `size` points wide, centred on `centre`.
// Nothing is painted (and nothing cached) in a frame whose bitmap cannot be made.
void paint(ImDrawList* painter, Rgba color, OsKind kind, ImVec2 centre, float size);

// ---- the macOS badge's path data, a subset of SVG path syntax ----

// A number at `pos` after separators: an optional sign, digits with at most one ".",
// at least one digit, no exponent. `pos` moves past it; none (pos unspecified) otherwise.
std::optional<double> read_number(std::string_view text, std::size_t& pos);

struct PathOp {
  enum class Kind : std::uint8_t { Move, Curve, Close } kind = Kind::Move;
  double pts[6] = {};  // absolute design coordinates: x, y for Move; c1, c2, end for Curve
};
// The first path of an SVG document (its first ` d="` attribute), with "M" (absolute
// move), "c" (relative cubic) and "z"; a number without a letter repeats the command.
// None for any other command, an unreadable number or a missing attribute.
std::optional<std::vector<PathOp>> parse_path(std::string_view svg);

}  // namespace qv_launcher::computer_icon

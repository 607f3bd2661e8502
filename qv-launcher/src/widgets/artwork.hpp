// The bitmaps the widgets paint: the eleven 72 × 72 line icons, the Google "G" mark,
// the brand logo renditions and the status item's icon. They are drawn with Cairo from
// vector paths when first asked for, and handed out as straight-alpha RGBA (Cairo's
// premultiplied pixels converted). UI thread only.
#pragma once

#include <array>
#include <string_view>

#include "widgets/raster.hpp"

namespace qv_launcher::artwork {

inline constexpr int kIconSide = 72;
// The icon names in their stored order; an unknown name draws the first.
inline constexpr std::array<std::string_view, 11> kIconNames = {
    "chevron-right", "arrow-up-right", "settings", "link",    "monitor-check", "key-round",
    "users",         "mic",            "network",  "accessibility", "download",
};
// White strokes on a transparent ground.
material::Image icon(std::string_view name);
// The known name `name` draws as ("chevron-right" for an unknown one).
std::string_view icon_name(std::string_view name);

inline constexpr int kGoogleMarkSide = 64;
material::Image google_mark();

// The logo's proportions are 1020 : 225; the renditions in pixels.
struct Rendition {
  int width;
  int height;
};
inline constexpr std::array<Rendition, 9> kLogoRenditions = {{
    {156, 34}, {195, 43}, {234, 52}, {273, 60}, {312, 69}, {390, 86}, {468, 103}, {624, 138}, {1020, 225},
}};
// The rendition whose width is nearest `target_width` pixels; the narrower on a tie.
Rendition nearest_logo(float target_width);
material::Image logo(Rendition r);

// The status item's icon: the logo's mark alone, `side` pixels square (kStatusIconSide,
// and half of it where the panel draws at one pixel a point).
inline constexpr int kStatusIconSide = 36;
material::Image status_icon(int side);

}  // namespace qv_launcher::artwork

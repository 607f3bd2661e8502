/*
 * Draws each bitmap with Cairo into a fresh surface and returns it as a material::Image. The
 * public functions hand a painting lambda to draw, which owns the surface and context around it;
 * the lambda first scales from design units to pixels where its drawing has a grid of its own. The
 * logo and the status icon share paint_mark, so the mark stays the same in both. The one thing
 * kept between calls is the font face of the logo's word.
 */
#include "widgets/artwork.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>

#include "widgets/fonts_embedded.hpp"

namespace qv_launcher::artwork {

namespace {

using Painter = std::function<void(cairo_t*)>;

// Runs `paint` on a transparent ARGB32 surface and returns its straight-alpha pixels.
material::Image draw(int width, int height, const Painter& paint) {
  // The pixel memory belongs to the surface, so the image is converted before the surface is
  // destroyed. The flush comes first because Cairo may still hold drawing that has not reached
  // that memory.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  material::Image img =
      material::from_cairo_argb32(cairo_image_surface_get_data(s), width, height, cairo_image_surface_get_stride(s));
  cairo_surface_destroy(s);
  return img;
}

// Strokes at once, which also clears the path, so consecutive calls make separate lines. Anything
// left in the path beforehand would be stroked along with it.
void polyline(cairo_t* cr, std::initializer_list<std::pair<double, double>> pts) {
  bool first = true;
  for (auto [x, y] : pts) {
    if (first)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
    first = false;
  }
  cairo_stroke(cr);
}

void circle(cairo_t* cr, double x, double y, double r) {
  // Without a new sub-path Cairo would join the current point to the start of the arc with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
}

// Adds the outline to the path and leaves stroking or filling to the caller, so several rectangles
// can share one stroke. Cairo draws the straight sides itself, as the line from the end of one
// corner arc to the start of the next. r should be at most half the shorter side.
void rounded_rect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
  constexpr double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
  cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// The logo's mark in a 225-unit square: a violet rounded square holding a white ring
// with a tail.
void paint_mark(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0x6D / 255.0, 0x4C / 255.0, 0xD6 / 255.0);
  rounded_rect(cr, 0, 0, 225, 225, 52);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 26);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 108, 108, 54, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
  // The ring's stroke covers 41 to 67 units from its centre (54 ± 13). The tail starts 34 right
  // and 34 down of that centre, about 48 away, so it begins inside the ring and leaves no gap.
  polyline(cr, {{142, 142}, {176, 176}});
}

// The icons on a 24-unit grid with 2-unit strokes, scaled to 72 pixels.
void icon_paths(cairo_t* cr, std::string_view name) {
  constexpr double pi = std::numbers::pi;
  if (name == "arrow-up-right") {
    polyline(cr, {{7, 17}, {17, 7}});
    polyline(cr, {{8, 7}, {17, 7}, {17, 16}});
  } else if (name == "settings") {
    circle(cr, 12, 12, 3);
    circle(cr, 12, 12, 6.5);
    for (int i = 0; i < 8; ++i) {
      // Eight teeth, 45 degrees apart. They start at radius 7.5, the outer edge of the 6.5 circle
      // with its 2-unit stroke.
      const double a = i * pi / 4;
      polyline(cr, {{12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)}, {12 + 10 * std::cos(a), 12 + 10 * std::sin(a)}});
    }
  } else if (name == "link") {
    for (double c : {8.5, 15.5}) {
      cairo_save(cr);
      // The two links are centred at (8.5, 15.5) and (15.5, 8.5), on the diagonal that rises to
      // the right, and are turned to lie along it.
      cairo_translate(cr, c, 24 - c);
      cairo_rotate(cr, -pi / 4);
      rounded_rect(cr, -6, -3, 6, 3, 3);
      // The path keeps its rotated points after the restore; the transformation applied when they
      // were added.
      cairo_restore(cr);
      cairo_stroke(cr);
    }
  } else if (name == "monitor-check") {
    rounded_rect(cr, 3, 4, 21, 16, 2);
    cairo_stroke(cr);
    polyline(cr, {{12, 16}, {12, 20}});
    polyline(cr, {{8, 20}, {16, 20}});
    polyline(cr, {{8.5, 10}, {11, 12.5}, {15.5, 8}});
  } else if (name == "key-round") {
    circle(cr, 7.5, 16.5, 4);
    polyline(cr, {{10.5, 13.5}, {20, 4}});
    polyline(cr, {{16.5, 7.5}, {19, 10}});
    polyline(cr, {{14, 10}, {16, 12.5}});
  } else if (name == "users") {
    circle(cr, 9, 8, 3.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 9, 21, 6.5, pi, 2 * pi);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 16.5, 8.5, 3, -pi / 2, pi / 2);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 17, 21, 5, 1.5 * pi, 2 * pi);
    cairo_stroke(cr);
  } else if (name == "mic") {
    rounded_rect(cr, 9, 3, 15, 14, 3);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 12, 11, 6, 0, pi);
    cairo_stroke(cr);
    polyline(cr, {{12, 17}, {12, 21}});
    polyline(cr, {{9, 21}, {15, 21}});
  } else if (name == "network") {
    rounded_rect(cr, 9, 3, 15, 9, 1);
    rounded_rect(cr, 3, 15, 9, 21, 1);
    rounded_rect(cr, 15, 15, 21, 21, 1);
    cairo_stroke(cr);
    polyline(cr, {{12, 9}, {12, 12}});
    polyline(cr, {{6, 15}, {6, 12}, {18, 12}, {18, 15}});
  } else if (name == "accessibility") {
    circle(cr, 11, 4, 1.5);
    polyline(cr, {{11, 7}, {11, 13}, {16, 13}, {18, 19}, {20, 18.5}});
    polyline(cr, {{11, 9.5}, {15, 9.5}});
    cairo_new_sub_path(cr);
    cairo_arc(cr, 10, 16, 5, 0.15 * pi, 1.6 * pi);
    cairo_stroke(cr);
  } else if (name == "download") {
    polyline(cr, {{12, 3}, {12, 15}});
    polyline(cr, {{7, 10}, {12, 15}, {17, 10}});
    polyline(cr, {{3, 15}, {3, 20}, {21, 20}, {21, 15}});
  } else {  // chevron-right
    polyline(cr, {{9, 6}, {15, 12}, {9, 18}});
  }
}

// Inter Bold through FreeType, for the logo's word. Made once; lives as long as the
// process, like the font bytes it reads.
cairo_font_face_t* wordmark_face() {
  // The result is stored even when it is nullptr, so a failure is not tried again. The library and
  // the face are not released on success, because the Cairo face goes on using them.
  static cairo_font_face_t* face = [] () -> cairo_font_face_t* {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return nullptr;
    const auto bytes = fonts::embedded_font(fonts::EmbeddedFont::InterBold);
    FT_Face ft = nullptr;
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           0, &ft) != 0)
      return nullptr;
    return cairo_ft_font_face_create_for_ft_face(ft, 0);
  }();
  return face;
}

}  // namespace

// Returns the view from kIconNames and not the argument, so the result stays valid after the
// caller's string is gone.
std::string_view icon_name(std::string_view name) {
  for (std::string_view n : kIconNames)
    if (n == name) return n;
  return kIconNames[0];
}

material::Image icon(std::string_view name) {
  const std::string_view known = icon_name(name);
  return draw(kIconSide, kIconSide, [known](cairo_t* cr) {
    // 72 / 24 makes one unit 3 pixels, so the 2-unit strokes come out 6 pixels wide.
    cairo_scale(cr, kIconSide / 24.0, kIconSide / 24.0);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    icon_paths(cr, known);
  });
}

material::Image google_mark() {
  return draw(kGoogleMarkSide, kGoogleMarkSide, [](cairo_t* cr) {
    constexpr double pi = std::numbers::pi;
    // The ring's band runs from 16 to 26 pixels from the centre at 32. The arcs cover -15 to 320
    // degrees; the 25 degrees left over, at the upper right, are the opening of the G.
    constexpr double c = kGoogleMarkSide / 2.0, r = 21, w = 10;
    cairo_set_line_width(cr, w);
    struct Arc {
      double from, to;  // degrees, clockwise from +x
      double red, green, blue;
    };
    const Arc arcs[] = {
        {-15, 40, 0x42 / 255.0, 0x85 / 255.0, 0xF4 / 255.0},   // blue, right
        {40, 140, 0x34 / 255.0, 0xA8 / 255.0, 0x53 / 255.0},   // green, bottom
        {140, 215, 0xFB / 255.0, 0xBC / 255.0, 0x05 / 255.0},  // yellow, left
        {215, 320, 0xEA / 255.0, 0x43 / 255.0, 0x35 / 255.0},  // red, top
    };
    for (const Arc& a : arcs) {
      cairo_set_source_rgb(cr, a.red, a.green, a.blue);
      cairo_new_sub_path(cr);
      cairo_arc(cr, c, c, r, a.from * pi / 180, a.to * pi / 180);
      cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0x42 / 255.0, 0x85 / 255.0, 0xF4 / 255.0);
    // Runs from the centre to x = 58, the outer edge of the ring, and from y = 27 to 37, as thick
    // as the ring.
    cairo_rectangle(cr, c, c - w / 2, r + w / 2, w);  // the bar of the G
    cairo_fill(cr);
  });
}

Rendition nearest_logo(float target_width) {
  Rendition best = kLogoRenditions[0];
  // The strict comparison keeps the earlier entry on a tie, which is the narrower because the list
  // is in ascending order: 175.5 lies 19.5 from both 156 and 195 and gives 156.
  for (const Rendition& r : kLogoRenditions)
    if (std::abs(r.width - target_width) < std::abs(best.width - target_width)) best = r;
  return best;
}

material::Image logo(Rendition rendition) {
  return draw(rendition.width, rendition.height, [rendition](cairo_t* cr) {
    // Each axis has its own scale because the rendition heights are whole pixels: 156 × 34 gives
    // 0.1529 across and 0.1511 down. One shared scale would miss an edge slightly.
    cairo_scale(cr, rendition.width / 1020.0, rendition.height / 225.0);
    paint_mark(cr);
    // The word.
    if (cairo_font_face_t* face = wordmark_face()) {
      // When no face could be made, the logo is the mark alone.
      cairo_set_font_face(cr, face);
      cairo_set_font_size(cr, 172);
      cairo_set_source_rgb(cr, 0x17 / 255.0, 0x17 / 255.0, 0x17 / 255.0);
      // The y is the baseline of the letters. The x leaves 37 units after the 225-unit mark.
      cairo_move_to(cr, 262, 172);
      cairo_show_text(cr, "Quorvel");
    }
  });
}

material::Image status_icon(int side) {
  return draw(side, side, [side](cairo_t* cr) {
    cairo_scale(cr, side / 225.0, side / 225.0);
    paint_mark(cr);
  });
}

}  // namespace qv_launcher::artwork

/*
 * Draws a small monitor with a badge for the computer's system and paints it as a cached texture.
 * paint builds a key from colour, bitmap side and badge, looks it up in the shared texture store,
 * and on a miss runs rasterise, uploads the image and keeps the texture for later frames.
 * rasterise strokes the monitor and then fills the badge over it. The macOS badge comes from SVG
 * path text, which parse_path and read_number turn into absolute moves and curves.
 */
#include "widgets/computer_icon.hpp"

#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "widgets/material.hpp"
#include "widgets/textures.hpp"

namespace qv_launcher::computer_icon {

namespace {

constexpr double kGrid = 22;  // design units across the bitmap
constexpr double kStrokeWidth = 1.65;
// Brings the badge's 24-unit box down to 9.5 units of the monitor's grid. With the offsets below
// it covers 11.6 to 21.1 across and 11 to 20.5 down, the corner badged_monitor leaves open.
constexpr double kBadgeScale = 9.5 / 24;
constexpr double kBadgeX = 11.6;
constexpr double kBadgeY = 11;
constexpr std::string_view kCacheId = "quorvel-computer-os-icon-textures";

// A fruit with a leaf, in the path subset parse_path reads.
constexpr std::string_view kMacOsBadge =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M12 7.5c1.2-1.2 3-2 4.5-2c2.5 0 4 3 4 6.5c0 4-2.5 9.5-5 9.5c-1.5 0-2.2-1-3.5-1)"
    R"(c-1.3 0-2 1-3.5 1c-2.5 0-5-5.5-5-9.5c0-3.5 1.5-6.5 4-6.5c1.5 0 3.3 0.8 4.5 2z)"
    R"(M12.5 5c0-2 1.5-3.5 3.5-3.5c0 2-1.5 3.5-3.5 3.5z"/></svg>)";

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; }

void skip_separators(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_separator(s[pos])) ++pos;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A quadratic segment from the current point (x0, y0) as Cairo's cubic.
void quad_to(cairo_t* cr, double cx, double cy, double x, double y) {
  // Needs a current point. Each cubic control point lies two thirds of the way from an end to the
  // quadratic's control point: from (19, 1.8) by (21, 1.8) to (21, 3.8) they are about (20.33,
  // 1.8) and (21, 2.47).
  double x0, y0;
  cairo_get_current_point(cr, &x0, &y0);
  constexpr double k = 2.0 / 3.0;
  cairo_curve_to(cr, x0 + k * (cx - x0), y0 + k * (cy - y0), x + k * (cx - x), y + k * (cy - y), x, y);
}

// Adds a separate line to the path; the caller strokes it together with the rest.
void segment(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

// Builds the path only: the screen clockwise from its top left, then the stand and its foot.
// rasterise strokes it in one go, so a translucent colour does not darken where the lines meet.
void full_monitor(cairo_t* cr) {
  cairo_move_to(cr, 3, 1.8);
  cairo_line_to(cr, 19, 1.8);
  quad_to(cr, 21, 1.8, 21, 3.8);
  cairo_line_to(cr, 21, 13.4);
  quad_to(cr, 21, 15.4, 19, 15.4);
  cairo_line_to(cr, 3, 15.4);
  quad_to(cr, 1, 15.4, 1, 13.4);
  cairo_line_to(cr, 1, 3.8);
  quad_to(cr, 1, 1.8, 3, 1.8);
  cairo_close_path(cr);
  segment(cr, 11, 15.4, 11, 19.4);
  segment(cr, 5.4, 19.4, 16.6, 19.4);
}

// Open at its lower right, where the badge sits.
void badged_monitor(cairo_t* cr) {
  // The outline starts at the bottom edge, goes round by the left and the top, and stops at (17.2,
  // 9.4). It is not closed, since the closing line would cross the badge.
  cairo_move_to(cr, 11, 14.6);
  cairo_line_to(cr, 3, 14.6);
  quad_to(cr, 1.2, 14.6, 1.2, 12.8);
  cairo_line_to(cr, 1.2, 4.6);
  quad_to(cr, 1.2, 2.6, 3.2, 2.6);
  cairo_line_to(cr, 15.2, 2.6);
  quad_to(cr, 17.2, 2.6, 17.2, 4.6);
  cairo_line_to(cr, 17.2, 9.4);
  segment(cr, 9.2, 14.6, 9.2, 18.8);
  segment(cr, 5.3, 18.8, 11, 18.8);
}

void disc(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
}

void windows_badge(cairo_t* cr) {
  // Squares of 3.8 set 4.5 apart leave a gap of 0.7 both ways.
  constexpr double kSquare = 3.8;
  for (const auto& [x, y] : {std::pair{12.2, 12.0}, {16.7, 12.0}, {12.2, 16.5}, {16.7, 16.5}})
    cairo_rectangle(cr, x, y, kSquare, kSquare);
  cairo_fill(cr);
}

void linux_badge(cairo_t* cr) {
  // Head, body and feet go into one path and one fill, so a translucent colour is not laid twice
  // where they overlap.
  disc(cr, 16.2, 12.9, 2.3);
  cairo_move_to(cr, 14.4, 13.9);
  for (const auto& [x, y] : {std::pair{18.0, 13.9}, {19.6, 17.9}, {18.3, 19.4}, {14.1, 19.4}, {12.8, 17.9}})
    cairo_line_to(cr, x, y);
  cairo_close_path(cr);
  disc(cr, 13.8, 19.4, 1.15);
  disc(cr, 18.6, 19.4, 1.15);
  cairo_fill(cr);
  // Belly and eyes are holes, so the row behind shows through them.
  cairo_save(cr);
  // CLEAR erases to transparent whatever the colour is. The save and restore around it bring back
  // the normal operator.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  disc(cr, 16.2, 17.3, 2.15);
  disc(cr, 15.5, 12.5, 0.48);
  disc(cr, 16.9, 12.5, 0.48);
  cairo_fill(cr);
  cairo_restore(cr);
}

void macos_badge(cairo_t* cr) {
  // The text is parsed again on each call, which happens only when a bitmap has to be made.
  const auto ops = parse_path(kMacOsBadge);
  if (!ops) return;  // the monitor alone
  auto at = [](double x, double y) { return std::pair{x * kBadgeScale + kBadgeX, y * kBadgeScale + kBadgeY}; };
  for (const PathOp& op : *ops) {
    switch (op.kind) {
      case PathOp::Kind::Move: {
        const auto [x, y] = at(op.pts[0], op.pts[1]);
        cairo_move_to(cr, x, y);
        break;
      }
      case PathOp::Kind::Curve: {
        const auto [x1, y1] = at(op.pts[0], op.pts[1]);
        const auto [x2, y2] = at(op.pts[2], op.pts[3]);
        const auto [x3, y3] = at(op.pts[4], op.pts[5]);
        cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
        break;
      }
      case PathOp::Kind::Close:
        cairo_close_path(cr);
        break;
    }
  }
  cairo_fill(cr);
}

}  // namespace

Badge badge_of(OsKind kind) {
  switch (kind) {
    case OsKind::MacOs: return Badge::MacOs;
    case OsKind::Linux: return Badge::Linux;
    case OsKind::Windows: return Badge::Windows;
    case OsKind::Other: return Badge::None;
  }
  // Reached for a value that is none of the enumerators.
  return Badge::None;
}

// Gives four bitmap pixels for each screen pixel along a side, within kMinSide and kMaxSide: 20
// points at 2 pixels a point ask for 160. The upper limit is applied as a double, before the cast,
// so a huge or infinite size never reaches the conversion to int.
int bitmap_side(float size_pt, float pixels_per_point) {
  const double side = std::round(static_cast<double>(size_pt) * pixels_per_point * 4);
  if (!(side >= kMinSide)) return kMinSide;  // also NaN
  return static_cast<int>(std::min<double>(side, kMaxSide));
}

// Holds each field of the key, so bitmaps that differ in badge, colour or side get different
// names. Opaque black at side 160 ends in "-[0, 0, 0, 255]-160".
std::string texture_name(const CacheKey& key) {
  return "computer-os-" + std::to_string(static_cast<unsigned>(key.badge)) + "-[" + std::to_string(key.color.r) + ", " +
         std::to_string(key.color.g) + ", " + std::to_string(key.color.b) + ", " + std::to_string(key.color.a) +
         "]-" + std::to_string(key.side);
}

// Returns nullopt when Cairo could not make the surface or reported an error while drawing.
std::optional<material::Image> rasterise(const CacheKey& key) {
  const int side = key.side;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, key.color.r / 255.0, key.color.g / 255.0, key.color.b / 255.0, key.color.a / 255.0);
  // The 22 units fill the bitmap: at side 176 a unit is 8 pixels and the stroke 13.2.
  cairo_scale(cr, side / kGrid, side / kGrid);
  cairo_set_line_width(cr, kStrokeWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_miter_limit(cr, 4);
  if (key.badge == Badge::None) {
    full_monitor(cr);
    cairo_stroke(cr);
  } else {
    badged_monitor(cr);
    cairo_stroke(cr);
    switch (key.badge) {
      case Badge::MacOs: macos_badge(cr); break;
      case Badge::Linux: linux_badge(cr); break;
      case Badge::Windows: windows_badge(cr); break;
      case Badge::None: break;
    }
  }
  // A Cairo context keeps its first error, so one check here covers the drawing before it. It has
  // to be read before the context is destroyed.
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::optional<material::Image> image;
  if (drawn)
    image = material::from_cairo_argb32(cairo_image_surface_get_data(surface), side, side,
                                        cairo_image_surface_get_stride(surface));
  cairo_surface_destroy(surface);
  return image;
}

// The plain monitor is 20 units wide and the badged one 16, so the plain one is drawn at 0.82 of
// the size, about 16.4 units, and shifted left and up to sit where the other does. Size 100
// centred at (50, 50) gives (1.3, 5.2) to (83.3, 87.2).
Square square(OsKind kind, ImVec2 centre, float size) {
  float edge = size;
  if (badge_of(kind) == Badge::None) {
    edge = 0.82f * size;
    centre = ImVec2(centre.x - 0.077f * size, centre.y - 0.038f * size);
  }
  return Square{ImVec2(centre.x - edge / 2, centre.y - edge / 2), ImVec2(centre.x + edge / 2, centre.y + edge / 2)};
}

void paint(ImDrawList* painter, Rgba color, OsKind kind, ImVec2 centre, float size) {
  // The side is stored in 16 bits, so kMaxSide must not exceed 65535.
  const CacheKey key{color, static_cast<std::uint16_t>(bitmap_side(size, pixels_per_point())), badge_of(kind)};
  const std::string name = texture_name(key);
  const std::string id = std::string(kCacheId) + ":" + name;
  UiTextures& store = ui_textures();
  ImTextureID tex = store.named(id);
  if (!tex) {
    const auto image = rasterise(key);
    if (!image) return;  // tried again next frame
    tex = store.upload(name, *image);
    // Kept under the prefixed id, the same string the lookup above uses; the bare name goes to the
    // upload.
    store.keep(id, tex);
  }
  const Square sq = square(kind, centre, size);
  // The colour is already in the bitmap, so the white tint leaves it unchanged.
  painter->AddImage(tex, sq.min, sq.max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
}

// Reads one number and leaves pos just after it. A second dot or a sign ends the number, so path
// text without separators splits correctly: "1.5.2" gives 1.5 and then 0.2, and "1.2-1.2" gives
// 1.2 and -1.2. Exponents are not read. With no digits, pos goes back to before the sign.
std::optional<double> read_number(std::string_view text, std::size_t& pos) {
  skip_separators(text, pos);
  const std::size_t start = pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t body = pos;
  bool dot = false;
  int digits = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits == 0) {
    pos = start;
    return std::nullopt;
  }
  // from_chars takes "5." and ".5" but no sign of its own here.
  std::string digits_text(text.substr(body, pos - body));
  if (digits_text.front() == '.') digits_text.insert(digits_text.begin(), '0');
  double value = 0;
  // from_chars ignores the locale, so the dot is the decimal point whatever language is set.
  const auto [end, ec] = std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), value,
                                         std::chars_format::fixed);
  if (ec != std::errc() || end != digits_text.data() + digits_text.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::vector<PathOp>> parse_path(std::string_view svg) {
  // The leading space keeps an attribute such as id=" from matching. Only the first match in the
  // text is read.
  constexpr std::string_view kAttr = " d=\"";
  const std::size_t at = svg.find(kAttr);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + kAttr.size();
  const std::size_t to = svg.find('"', from);
  if (to == std::string_view::npos) return std::nullopt;
  const std::string_view d = svg.substr(from, to - from);

  std::vector<PathOp> ops;
  double cx = 0, cy = 0;
  // Stays in force until another letter replaces it, so twelve numbers after one 'c' make two
  // curves.
  char command = 0;
  std::size_t pos = 0;
  auto numbers = [&](double* out, int n) {
    for (int i = 0; i < n; ++i) {
      const auto v = read_number(d, pos);
      if (!v) return false;
      out[i] = *v;
    }
    return true;
  };
  for (;;) {
    skip_separators(d, pos);
    // The one successful way out; an empty attribute gives an empty list, not nullopt.
    if (pos >= d.size()) break;
    if (is_letter(d[pos])) {
      const char letter = d[pos++];
      // Takes no numbers and leaves the command in force as it was.
      if (letter == 'z') {
        ops.push_back(PathOp{PathOp::Kind::Close, {}});
        continue;
      }
      command = letter;
    }
    double v[6];
    if (command == 'M') {
      if (!numbers(v, 2)) return std::nullopt;
      cx = v[0];
      cy = v[1];
      ops.push_back(PathOp{PathOp::Kind::Move, {cx, cy}});
    } else if (command == 'c') {
      if (!numbers(v, 6)) return std::nullopt;
      // The offsets count from the current point, and the op stores absolute points. In the badge,
      // from (12, 7.5), "1.2-1.2 3-2 4.5-2" gives (13.2, 6.3), (15, 5.5) and (16.5, 5.5). The last
      // becomes the current point of the next curve.
      PathOp op{PathOp::Kind::Curve, {cx + v[0], cy + v[1], cx + v[2], cy + v[3], cx + v[4], cy + v[5]}};
      cx = op.pts[4];
      cy = op.pts[5];
      ops.push_back(op);
    } else {
      return std::nullopt;  // another command, or a number before any
    }
  }
  return ops;
}

}  // namespace qv_launcher::computer_icon

/*
 * Strokes a tab's icon into a draw list as lines, polylines, circles and rounded rectangles. A pen
 * bundles the list, the packed colour and the centre, so shapes are given as offsets from that
 * centre, x to the right and y downwards. Offsets and stroke widths are used unscaled, so each
 * icon has one fixed size.
 */
#include "widgets/tab_icons.hpp"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace qv_launcher {

namespace {

struct Pen {
  ImDrawList* dl;
  ImU32 color;
  float x, y;  // the icon centre

  ImVec2 at(float dx, float dy) const { return ImVec2(x + dx, y + dy); }
  void line(ImVec2 a, ImVec2 b, float w) const { dl->AddLine(a, b, color, w); }
  void open(std::initializer_list<ImVec2> pts, float w) const {
    dl->AddPolyline(pts.begin(), static_cast<int>(pts.size()), color, 0, w);
  }
  void closed(std::initializer_list<ImVec2> pts, float w) const {
    dl->AddPolyline(pts.begin(), static_cast<int>(pts.size()), color, ImDrawFlags_Closed, w);
  }
  // A segment count of 0 lets the toolkit choose it from the radius.
  void circle(ImVec2 c, float r, float w) const { dl->AddCircle(c, r, color, 0, w); }
  void rect(ImVec2 a, ImVec2 b, float radius, float w) const { dl->AddRect(a, b, color, radius, 0, w); }
};

}  // namespace

void paint_tab_icon(Tab tab, ImDrawList* painter, Rgba color, ImVec2 center) {
  if (color.a == 0) return;
  const Pen p{painter, packed(color), center.x, center.y};
  switch (tab) {
    case Tab::Remote:
      p.rect(p.at(-12, -12), p.at(12, 6), 2, 2.0f);
      p.line(p.at(0, 6), p.at(0, 11), 2.0f);
      p.line(p.at(-6, 11), p.at(6, 11), 2.0f);
      p.line(p.at(-6, -6), p.at(6, -6), 1.7f);
      // The middle point is the shaft's end, so this head points right and the one below points
      // left.
      p.open({p.at(3.5f, -8.5f), p.at(6, -6), p.at(3.5f, -3.5f)}, 1.7f);
      p.line(p.at(6, 0), p.at(-6, 0), 1.7f);
      p.open({p.at(-3.5f, -2.5f), p.at(-6, 0), p.at(-3.5f, 2.5f)}, 1.7f);
      break;
    case Tab::Computers:
      p.rect(p.at(-11.5f, -12), p.at(11.5f, 4), 2, 2.0f);
      p.line(p.at(0, 4), p.at(0, 10), 2.0f);
      p.line(p.at(-7, 10), p.at(7, 10), 2.0f);
      break;
    case Tab::Account: {
      p.circle(p.at(0, -5), 4.5f, 2.0f);
      ImVec2 shoulders[13];
      for (int i = 0; i < 13; ++i) {
        // The angle runs from pi to 2 pi, where the sine is not positive, so the arc bulges
        // upwards: i = 0 gives (-9.5, 11), i = 6 the top at (0, 3), i = 12 (9.5, 11).
        const float a = std::numbers::pi_v<float> * (1.0f + static_cast<float>(i) / 12.0f);
        shoulders[i] = p.at(9.5f * std::cos(a), 11 + 8 * std::sin(a));
      }
      painter->AddPolyline(shoulders, 13, p.color, 0, 2.0f);
      break;
    }
    case Tab::Security:
      p.closed({p.at(0, -11), p.at(9.5f, -7), p.at(9.5f, 1.5f), p.at(0, 11), p.at(-9.5f, 1.5f), p.at(-9.5f, -7)}, 2.0f);
      p.open({p.at(-4.3f, -0.5f), p.at(-1, 3), p.at(4.8f, -3.8f)}, 2.0f);
      break;
    case Tab::Settings:
      p.circle(p.at(0, 0), 3.5f, 2.0f);
      p.circle(p.at(0, 0), 7.5f, 2.0f);
      for (int i = 0; i < 8; ++i) {
        // Steps of 45 degrees. The strokes start at 8.6 because the ring of radius 7.5, 2 wide,
        // reaches 8.5.
        const float a = std::numbers::pi_v<float> * static_cast<float>(i) / 4.0f;
        p.line(p.at(8.6f * std::cos(a), 8.6f * std::sin(a)), p.at(11.3f * std::cos(a), 11.3f * std::sin(a)), 2.8f);
      }
      break;
  }
}

}  // namespace qv_launcher

// Colours of the launcher's interface: 8-bit sRGB with straight alpha, and the
// palette every frame, widget and page draws with. Plain values.
#pragma once

#include <cstdint>

namespace qv_launcher {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

// 0xRRGGBB, opaque.
constexpr Rgba rgb(std::uint32_t hex) {
  return Rgba{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
              static_cast<std::uint8_t>(hex), 255};
}

// The draw list's packed colour (IM_COL32 layout: alpha in the high byte, red in the low).
constexpr std::uint32_t packed(Rgba c) {
  return (std::uint32_t{c.a} << 24) | (std::uint32_t{c.b} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.r};
}

namespace palette {
inline constexpr Rgba kText = rgb(0x171717);
inline constexpr Rgba kSecondary = rgb(0x72726F);
inline constexpr Rgba kAccent = rgb(0x3859F9);
inline constexpr Rgba kAccentHover = rgb(0x2647E6);
inline constexpr Rgba kHoverTint = rgb(0xEDF0FF);
// Selected text's ground: the accent at 34 % over white, 1.65:1 against a white field
// (the hover tint is 1.13:1, too close to read as a selection). Any darker and the
// lightest text a field lets the user select (#555553, 4.5:1 on it) would blur; body
// text stays at 10.8:1.
inline constexpr Rgba kSelection = rgb(0xBBC7FD);
inline constexpr Rgba kViolet = rgb(0x6D4CD6);  // current tab, focus ring, switch on
inline constexpr Rgba kVioletTint = rgb(0xF0ECFA);
inline constexpr Rgba kGreen = rgb(0x02693E);
inline constexpr Rgba kGreenTint = rgb(0xEAF4EE);
inline constexpr Rgba kDanger = rgb(0xAD2D45);
inline constexpr Rgba kWarning = rgb(0x85580D);
inline constexpr Rgba kBorder = rgb(0xCDCDC9);
inline constexpr Rgba kLightBorder = rgb(0xE8E8E5);
inline constexpr Rgba kDisabledFill = rgb(0xEFEFED);
inline constexpr Rgba kColumn = rgb(0xFAFAF9);
inline constexpr Rgba kWhite = rgb(0xFFFFFF);
inline constexpr Rgba kSwitchOff = rgb(0xCFCFCB);
inline constexpr Rgba kChoiceText = rgb(0x555553);
inline constexpr Rgba kTransparent = Rgba{0, 0, 0, 0};
}  // namespace palette

}  // namespace qv_launcher

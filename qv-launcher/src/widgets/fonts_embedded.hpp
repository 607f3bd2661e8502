// The interface font files compiled into the program (cmake/Fonts.cmake): static,
// read-only bytes that live as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv_launcher::fonts {

enum class EmbeddedFont : std::uint8_t {
  InterRegular,
  InterMedium,
  InterBold,
  NotoCjkRegular,  // collections: face 0 Japanese, face 1 Korean
  NotoCjkMedium,
  NotoCjkBold,
  HackRegular,  // the monospace face
  Symbols,      // symbols and emoji (Symbola), for what no face above has
};

std::span<const std::byte> embedded_font(EmbeddedFont font);

}  // namespace qv_launcher::fonts

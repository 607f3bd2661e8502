// Randomness from the operating system (getentropy) and hexadecimal text.
// Thread-safe; no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv {

// Fills `out` from the OS source; a failure is "OS random source unavailable".
Status random_bytes(std::span<std::uint8_t> out);
// 16 random bytes as 32 lower-case hexadecimal digits.
Result<std::string> random_hex_id();
// True for exactly 32 hexadecimal digits of either case.
bool valid_hex_id(std::string_view text);

// Lower-case hexadecimal of any bytes, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);

}  // namespace qv

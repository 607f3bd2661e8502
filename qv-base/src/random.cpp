/*
 * Fetches random bytes from the operating system and turns byte blocks into lowercase hex text. An
 * id is 16 random bytes passed through hex, and valid_hex_id accepts the resulting shape. A
 * failing random source is passed up as an error, so no id is built from unfilled bytes.
 */
#include "qv/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qv {

namespace {
constexpr std::size_t kGetentropyMax = 256;  // getentropy refuses larger requests
}

Status random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // 600 bytes are fetched as 256, 256 and 88.
    const std::size_t n = std::min(out.size(), kGetentropyMax);
    if (getentropy(out.data(), n) != 0) {
      // Saved first, since building the error may change errno.
      const int err = errno;
      return std::unexpected(Error("OS random source unavailable", IoError{IoKind::Other, err}));
    }
    out = out.subspan(n);
  }
  return {};
}

Result<std::string> random_hex_id() {
  std::uint8_t bytes[16];
  if (auto st = random_bytes(bytes); !st) return std::unexpected(st.error());
  return hex(bytes);
}

bool valid_hex_id(std::string_view text) {
  // Capitals pass too, though hex writes none.
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string hex(std::string_view bytes) {
  return hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace qv

// Shared by the fuzz targets: the input as text, a selector byte, and the check that
// stops the run when an input breaks an invariant. The check aborts in every build
// (assert is compiled out under NDEBUG, and the corpus replay tests run with NDEBUG),
// so libFuzzer saves the input and a replay test fails on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qv_fuzz {

[[noreturn]] inline void fail(const char* condition, const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, what, condition);
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits off the first byte to choose between the entry points one target covers;
// an empty input selects 0 and leaves nothing.
struct Selected {
  unsigned choice = 0;
  std::string_view rest;
};
inline Selected select(std::string_view input, unsigned choices) {
  if (input.empty()) return {};
  return {static_cast<unsigned char>(input.front()) % choices, input.substr(1)};
}

}  // namespace qv_fuzz

#define QV_FUZZ_CHECK(cond, what) ((cond) ? void(0) : ::qv_fuzz::fail(#cond, what, __FILE__, __LINE__))

/*
 * Hands outgoing text to a process-wide converter when one is installed and the text holds a byte
 * of 0xF5 or above, which valid UTF-8 never contains; other text is copied unchanged.
 */
#include "qv/outgoing.hpp"

#include <algorithm>
#include <atomic>

namespace qv {
namespace {

std::atomic<OutgoingConverter> g_converter{nullptr};

bool marked(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0xF5; });
}

}  // namespace

void set_outgoing_converter(OutgoingConverter converter) { g_converter.store(converter); }

bool converts(std::string_view text) { return g_converter.load() && marked(text); }

std::string outgoing(std::string_view text) {
  // Loaded once, so the pointer that is tested is the one that is called.
  const OutgoingConverter converter = g_converter.load();
  return converter && marked(text) ? converter(text) : std::string(text);
}

}  // namespace qv

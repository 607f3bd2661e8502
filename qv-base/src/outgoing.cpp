#include "qv/outgoing.hpp"

#include <algorithm>
#include <atomic>

namespace qv {
namespace {

std::atomic<OutgoingConverter> g_converter{nullptr};

bool never_utf8(char c) { return static_cast<unsigned char>(c) >= 0xF5; }

}  // namespace

void set_outgoing_converter(OutgoingConverter converter) { g_converter.store(converter); }

bool marked(std::string_view text) { return std::ranges::any_of(text, never_utf8); }

std::string outgoing(std::string_view text) {
  if (!marked(text)) return std::string(text);
  const OutgoingConverter converter = g_converter.load();
  const std::string converted = converter ? converter(text) : std::string(text);
  std::string out;
  out.reserve(converted.size());
  for (const char c : converted) {
    if (never_utf8(c))
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

}  // namespace qv

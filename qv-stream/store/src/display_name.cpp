/*
 * Cleans a name for display: invalid UTF-8 is replaced, edges are trimmed, control characters
 * dropped, and the text is cut at kMaxBytes without splitting a character.
 */
#include "qv_stream/display_name.hpp"

#include "qv/text.hpp"

namespace qv_stream::display_name {

std::optional<std::string> sanitize(std::string_view text) {
  std::string lossy;
  if (!qv::text::valid_utf8(text)) {
    lossy = qv::text::lossy_utf8(text);
    text = lossy;
  }
  text = qv::text::trim(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = *qv::text::decode(text, pos);
    if (qv::text::is_control(c)) continue;
    if (out.size() + (pos - start) > kMaxBytes) break;
    out += text.substr(start, pos - start);
  }
  // Trimmed again, because a dropped control character or the cut can leave a space at an edge.
  const std::string_view trimmed = qv::text::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace qv_stream::display_name

#include "widgets/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "qv/text.hpp"
#include "widgets/unicode_upper_data.hpp"

namespace qv_launcher::utf8 {

namespace {

// The C.UTF-8 locale, made once; nullptr when the C library lacks it (ASCII only then).
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// The character at text[pos] and the position after it; a malformed byte reads as
// U+FFFD of one byte, so a shortened text keeps every byte it shows.
char32_t next_char(std::string_view text, std::size_t& pos) {
  if (auto c = qv::text::decode(text, pos)) return *c;
  ++pos;
  return U'\uFFFD';
}

}  // namespace

std::vector<std::size_t> char_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t pos = 0; pos < text.size();) {
    next_char(text, pos);
    ends.push_back(pos);
  }
  return ends;
}

std::u32string to_upper(char32_t cp) {
  const auto* first = std::begin(unicode_data::kSpecialUpper);
  const auto* last = std::end(unicode_data::kSpecialUpper);
  const auto* it = std::lower_bound(first, last, cp, [](const auto& e, char32_t c) { return e.from < c; });
  if (it != last && it->from == cp) {
    std::u32string out;
    for (char32_t c : it->to)
      if (c) out += c;
    return out;
  }
  if (locale_t loc = unicode_ctype()) return std::u32string(1, static_cast<char32_t>(towupper_l(cp, loc)));
  return std::u32string(1, cp >= U'a' && cp <= U'z' ? cp - 32 : cp);
}

std::string upper_initial(std::string_view text, std::string_view fallback) {
  if (text.empty()) return std::string(fallback);
  std::size_t pos = 0;
  std::string out;
  for (char32_t c : to_upper(next_char(text, pos))) qv::text::append_utf8(out, c);
  return out;
}

}  // namespace qv_launcher::utf8

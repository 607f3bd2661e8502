/*
 * Decodes and encodes UTF-8 by hand and maps one character to its upper case. decode is the base:
 * char_ends steps through a text by the lengths it returns, and upper_initial passes its first
 * code point to to_upper and writes the result back with append. to_upper tries the special-case
 * table first, then the C library's locale, then plain ASCII.
 */
#include "ui/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "ui/unicode_upper_data.hpp"

namespace qv_launcher::utf8 {

namespace {

// The C.UTF-8 locale, made once; nullptr when the C library lacks it (ASCII only then).
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// Needs pos < text.size(): the lead byte is read before any length check.
Decoded decode(std::string_view text, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(pos);
  if (c < 0x80) return {c, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {U'\uFFFD', 1};
  }
  // A character cut off at the end of the text, such as a lone C3, reads as malformed.
  if (pos + len > text.size()) return {U'\uFFFD', 1};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return {U'\uFFFD', 1};
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  // min refuses overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return {U'\uFFFD', 1};
  return {cp, len};
}

// cp is not checked. U+00E9 becomes C3 A9.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// "aé" gives 1 and 3.
std::vector<std::size_t> char_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t pos = 0; pos < text.size();) {
    pos += decode(text, pos).length;
    ends.push_back(pos);
  }
  return ends;
}

std::u32string to_upper(char32_t cp) {
  const auto* first = std::begin(unicode_data::kSpecialUpper);
  const auto* last = std::end(unicode_data::kSpecialUpper);
  // The binary search needs the table sorted by `from`.
  const auto* it = std::lower_bound(first, last, cp, [](const auto& e, char32_t c) { return e.from < c; });
  if (it != last && it->from == cp) {
    std::u32string out;
    // Zeros pad the shorter mappings and are skipped.
    for (char32_t c : it->to)
      if (c) out += c;
    return out;
  }
  if (locale_t loc = unicode_ctype()) return std::u32string(1, static_cast<char32_t>(towupper_l(cp, loc)));
  return std::u32string(1, cp >= U'a' && cp <= U'z' ? cp - 32 : cp);
}

std::string upper_initial(std::string_view text, std::string_view fallback) {
  if (text.empty()) return std::string(fallback);
  std::string out;
  for (char32_t c : to_upper(decode(text, 0).cp)) append(out, c);
  return out;
}

}  // namespace qv_launcher::utf8

/*
 * Decodes and encodes UTF-8 and offers text helpers for trimming, counting, quoting, filling
 * placeholders and parsing numbers. The Unicode helpers walk a string through decode, which moves
 * the position only on success, so a caller that goes on after bad bytes has to step over them
 * itself. valid_prefix holds the byte rules that decode and lossy_utf8 share. The ASCII helpers
 * work byte by byte and leave other bytes alone.
 */
#include "qv/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace qv::text {

namespace {

// Format characters and separators that print as nothing; shown escaped so a
// message never hides part of the offending value.
bool invisible(char32_t c) {
  return is_control(c) || c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE000 && c <= 0xF8FF);
}

// Bytes a well-formed sequence starting at s[pos] spans so far (its maximal valid
// prefix), and whether it is complete.
std::size_t valid_prefix(std::string_view s, std::size_t pos, bool& complete) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  complete = false;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) {
    complete = true;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    // C0 and C1 are no valid leads: they could only start overlong forms of ASCII.
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // E0 followed by less than A0 would encode a value below 0x800, which belongs in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    // F4 90 would begin U+110000, past the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Zero means that not even the first byte can start a character.
    return 0;
  }
  std::size_t n = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (pos + n >= s.size()) return n;
    const auto b = static_cast<unsigned char>(s[pos + n]);
    // Only the second byte has a narrowed range; later ones take 80 to BF.
    if (i == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return n;
    ++n;
  }
  complete = true;
  return n;
}

}  // namespace

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<char32_t> decode(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  bool complete = false;
  const std::size_t n = valid_prefix(s, pos, complete);
  if (!complete) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // The lead byte gives its payload bits and every further byte adds six: C3 A9 is 3 << 6 | 0x29 =
  // 0xE9.
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += n;
  return c;
}

bool valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (!decode(s, pos)) return false;
  return true;
}

// c has to be a Unicode scalar value; the length is chosen by magnitude alone. U+20AC becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (decode(s, pos)) {
      out.append(s.substr(start, pos - start));
      continue;
    }
    bool complete = false;
    // One replacement stands for a whole cut-off prefix: E2 82 followed by 'A' gives one U+FFFD,
    // then A. A byte that starts nothing yields 0, so at least 1 is skipped or the loop would not
    // end.
    const std::size_t n = valid_prefix(s, pos, complete);
    pos += n ? n : 1;
    out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string_view trim(std::string_view s) {
  // Leading: decode forward.
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    auto c = decode(s, next);
    if (!c || !is_whitespace(*c)) break;
    pos = next;
  }
  s.remove_prefix(pos);
  // Trailing: step back over continuation bytes to each character's start.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    auto c = decode(s, next);
    // next must land on end: for 'a' followed by a stray 0x80, decoding stops at 1 of 2, so the
    // stray byte stays.
    if (!c || next != end || !is_whitespace(*c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::size_t char_count(std::string_view s) {
  std::size_t pos = 0, n = 0;
  while (pos < s.size()) {
    // A bad byte counts as one character, so E2 82 alone counts 2 where lossy_utf8 writes one
    // replacement.
    if (!decode(s, pos)) ++pos;
    ++n;
  }
  return n;
}

bool has_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = decode(s, pos);
    if (!c) {
      ++pos;
      continue;
    }
    if (is_control(*c)) return true;
  }
  return false;
}

bool has_ascii_control(std::string_view s) {
  // Taken as unsigned char: bytes from 0x80 up would be negative in a signed char and pass as
  // below 0x20.
  return std::ranges::any_of(s, [](unsigned char b) { return b < 0x20 || b == 0x7F; });
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t pos = 0;
  char buf[16];
  while (pos < s.size()) {
    const std::size_t start = pos;
    auto c = decode(s, pos);
    if (!c) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[pos]));
      out += buf;
      ++pos;
      continue;
    }
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (invisible(*c)) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(*c));
          out += buf;
        } else {
          out.append(s.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string fill(std::string_view tmpl, std::initializer_list<Slot> slots) {
  std::string out;
  out.reserve(tmpl.size());
  while (!tmpl.empty()) {
    const std::size_t open = tmpl.find('{');
    // With no '{', open is npos and this search finds nothing either, so the loop ends and the
    // rest is copied.
    const std::size_t close = tmpl.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    out += tmpl.substr(0, open);
    const std::string_view name = tmpl.substr(open + 1, close - open - 1);
    const Slot* slot = nullptr;
    // With two slots of one name the last wins.
    for (const Slot& s : slots)
      if (s.name == name) slot = &s;
    // An unknown name is copied with its braces. Values go straight to out and are not searched
    // for placeholders again.
    out += slot ? slot->value : tmpl.substr(open, close - open + 1);
    tmpl.remove_prefix(close + 1);
  }
  out += tmpl;
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::optional<unsigned long long> parse_unsigned(std::string_view s, unsigned long long max) {
  // One '+' is dropped, so "+5" gives 5 while "+", "++5" and "-5" give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char ch : s)
    if (ch < '0' || ch > '9') return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports a value too large for unsigned long long through ec; max is checked after
  // that.
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

}  // namespace qv::text

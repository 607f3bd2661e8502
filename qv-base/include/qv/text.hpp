// Small UTF-8 text helpers shared by the stores and validators: Unicode-whitespace
// trimming, control-character tests, validity and lossy conversion, the quoted debug
// form that error messages show an offending value in, and the filling of a message
// template.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qv::text {

// Unicode White_Space (the set `trim` removes).
bool is_whitespace(char32_t c);
// Code points below 32 and from 127 to 159.
constexpr bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Decodes the scalar value at `pos` and advances `pos` past it; none (and `pos`
// unchanged) when the bytes there are not well-formed UTF-8 or `pos` is at the end.
std::optional<char32_t> decode(std::string_view s, std::size_t& pos);
bool valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal ill-formed subpart.
std::string lossy_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t c);

// Removes leading and trailing Unicode whitespace. Bytes that are not valid UTF-8
// count as non-whitespace.
std::string_view trim(std::string_view s);

// Number of scalar values; invalid bytes count one each.
std::size_t char_count(std::string_view s);
// True when any scalar value is a control character.
bool has_control(std::string_view s);
// True when any byte is below 0x20 or is 0x7F (DEL): text that would end, cut or bend a
// header line (CR, LF, NUL) and so never goes into one.
bool has_ascii_control(std::string_view s);

// The double-quoted debug form: quotes, backslashes, control and other invisible
// characters escaped ("\n", "\u{1b}"); invalid bytes as "\xff".
std::string debug_quote(std::string_view s);

struct Slot {
  std::string_view name;
  std::string_view value;
};
// `tmpl` with each "{name}" replaced by its slot's value, in one pass: a value is never
// read for placeholders, and a placeholder without a slot stays as written. A message
// whose text holds a value is written this way, as one template, so that the launcher
// can recognise it in its catalogue and show it in the user's language.
std::string fill(std::string_view tmpl, std::initializer_list<Slot> slots);

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Plain decimal parse of the whole text: ASCII digits with an optional leading "+";
// none on any other character, an empty text or overflow of `max`.
std::optional<unsigned long long> parse_unsigned(std::string_view s, unsigned long long max);

}  // namespace qv::text

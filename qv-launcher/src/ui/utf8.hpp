// Small UTF-8 helpers for the widgets: character boundaries (texts are shortened
// only between characters) and the full Unicode upper case of one character.
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv_launcher::utf8 {

// The decoded character at text[pos] and its length in bytes; a malformed sequence
// reads as U+FFFD of one byte.
struct Decoded {
  char32_t cp;
  std::size_t length;
};
Decoded decode(std::string_view text, std::size_t pos);

void append(std::string& out, char32_t cp);

// The byte offsets where the characters of `text` end (the last is text.size()).
std::vector<std::size_t> char_ends(std::string_view text);

// The upper case of `cp` by the full Unicode rules: one to three characters.
std::u32string to_upper(char32_t cp);

// The first character of `text` in upper case as UTF-8; `fallback` when the text is empty.
std::string upper_initial(std::string_view text, std::string_view fallback);

}  // namespace qv_launcher::utf8

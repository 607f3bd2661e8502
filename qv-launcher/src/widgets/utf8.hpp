// The widgets' own UTF-8 helpers, over qv::text's codec: character boundaries (texts
// are shortened only between characters) and the full Unicode upper case of one
// character. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv_launcher::utf8 {

// The byte offsets where the characters of `text` end (the last is text.size()); a
// malformed byte counts as a character of its own.
std::vector<std::size_t> char_ends(std::string_view text);

// The upper case of `cp` by the full Unicode rules: one to three characters.
std::u32string to_upper(char32_t cp);

// The first character of `text` in upper case as UTF-8 (U+FFFD for a malformed first
// byte); `fallback` when the text is empty.
std::string upper_initial(std::string_view text, std::string_view fallback);

}  // namespace qv_launcher::utf8

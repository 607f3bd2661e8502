// Where a text may be broken into lines, by the Unicode line-breaking rules (ICU's):
// after the spaces between words, between most characters of scripts written without
// spaces, never before closing punctuation such as "。" or "、" nor after an opening
// bracket, and always after a line feed. The same rules hold for every interface
// language. Pure; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace qv_launcher {

struct LineBreak {
  std::size_t at = 0;   // byte offset the next line would start at
  bool forced = false;  // after a line feed: the line ends here whatever its width
};

// The break opportunities of `text` in ascending order, the last at text.size();
// none for an empty text.
std::vector<LineBreak> line_breaks(std::string_view text);

// `text` in lines no wider than `max_width` as `width_of` measures them: each line
// ends at the last opportunity that fits or at a forced break; a word wider than a
// whole line is broken between characters, at least one to a line. Spaces and line
// feeds at a line's end are not part of it. An empty text is one empty line.
std::vector<std::string_view> wrap_lines(std::string_view text, float max_width,
                                         const std::function<float(std::string_view)>& width_of);

}  // namespace qv_launcher

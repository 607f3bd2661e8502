#include "widgets/line_break.hpp"

#include <unicode/brkiter.h>
#include <unicode/ubrk.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "qv/text.hpp"
#include "widgets/utf8.hpp"

namespace qv_launcher {

namespace {

// One iterator per thread: making one loads the rules, and wrapping runs every frame.
icu::BreakIterator* line_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return it.get();
}

bool is_hangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF);
}

// Korean is written with spaces between words, and a word broken between its syllables
// reads as two: between two Hangul characters a line does not break (the rules alone
// would break there, as between Chinese characters).
bool inside_korean_word(std::string_view text, const std::vector<std::size_t>& ends, std::size_t at) {
  if (at == 0 || at >= text.size()) return false;
  const auto it = std::lower_bound(ends.begin(), ends.end(), at);  // the character ending at `at`
  std::size_t before = it == ends.begin() ? 0 : *(it - 1);
  std::size_t after = at;
  const auto a = qv::text::decode(text, before);
  const auto b = qv::text::decode(text, after);
  return a && b && is_hangul(*a) && is_hangul(*b);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<LineBreak> line_breaks(std::string_view text) {
  std::vector<LineBreak> out;
  if (text.empty()) return out;
  const std::vector<std::size_t> ends = utf8::char_ends(text);
  icu::BreakIterator* it = text.size() <= INT32_MAX ? line_iterator() : nullptr;
  if (it) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) it->setText(ut, status);
    if (U_SUCCESS(status)) {
      for (std::int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) {
        const auto pos = static_cast<std::size_t>(at);
        // The rules read a malformed byte their own way: break only where a character ends.
        if (pos != text.size() && !std::binary_search(ends.begin(), ends.end(), pos)) continue;
        const std::int32_t rule = it->getRuleStatus();
        const bool forced = rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT;
        if (!forced && inside_korean_word(text, ends, pos)) continue;
        out.push_back({pos, forced});
      }
    }
    utext_close(ut);  // the iterator keeps a clone, read only until it is given the next text
    if (U_SUCCESS(status) && !out.empty()) {
      if (out.back().at != text.size()) out.push_back({text.size(), false});
      return out;
    }
    out.clear();
  }
  // Without the rules: after spaces and line feeds only.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool feed = text[i] == '\n';
    if ((feed || text[i] == ' ') && (i + 1 == text.size() || text[i + 1] != ' ')) out.push_back({i + 1, feed});
  }
  if (out.empty() || out.back().at != text.size()) out.push_back({text.size(), false});
  return out;
}

std::vector<std::string_view> wrap_lines(std::string_view text, float max_width,
                                         const std::function<float(std::string_view)>& width_of) {
  std::vector<std::string_view> lines;
  const std::vector<LineBreak> breaks = line_breaks(text);
  std::size_t start = 0;        // where the open line starts
  std::size_t fits = 0;         // the last opportunity after `start` that fits; `start` when none
  auto line = [&](std::size_t end) { return trim_end(text.substr(start, end - start)); };
  auto emit = [&](std::size_t end) {
    lines.push_back(line(end));
    start = fits = end;
  };
  for (std::size_t i = 0; i < breaks.size();) {
    const LineBreak& b = breaks[i];
    if (width_of(line(b.at)) <= max_width) {
      fits = b.at;
      if (b.forced) emit(b.at);
      ++i;
      continue;
    }
    if (fits > start) {
      emit(fits);  // and measure this opportunity again on the new line
      continue;
    }
    // One word wider than the line: as many whole characters as fit, at least one.
    const std::string_view word = text.substr(start, b.at - start);
    const std::vector<std::size_t> ends = utf8::char_ends(word);
    std::size_t take = ends.front();
    for (const std::size_t e : ends) {
      if (width_of(trim_end(word.substr(0, e))) > max_width) break;
      take = e;
    }
    emit(start + take);
  }
  if (start < text.size() || lines.empty()) lines.push_back(line(text.size()));
  return lines;
}

}  // namespace qv_launcher

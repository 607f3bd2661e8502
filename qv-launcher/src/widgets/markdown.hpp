// The small Markdown the launcher's shipped documents are written in: headings ("#" to
// "###"), paragraphs, list items ("-", "*", "+" or "1.") and bold ("**…**"); anything
// else is text as written. parse() is pure and thread-safe; draw() paints on the UI
// thread, during a frame, breaking lines where line_break.hpp allows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_launcher::markdown {

struct Run {
  std::string text;
  bool bold = false;
  bool operator==(const Run&) const = default;
};

enum class Kind : std::uint8_t { Paragraph, Heading, Item };

struct Block {
  Kind kind = Kind::Paragraph;
  int level = 0;       // a heading's 1 to 3 ("####" and deeper draw as 3)
  std::string marker;  // an item's "•" or its number, "3."
  std::vector<Run> runs;
  bool operator==(const Block&) const = default;
};

std::vector<Block> parse(std::string_view source);

// Paints the blocks at the cursor in a column `width` wide and advances the cursor
// past them.
void draw(const std::vector<Block>& blocks, float width);

}  // namespace qv_launcher::markdown

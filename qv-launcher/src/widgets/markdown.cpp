/*
 * Turns Markdown source into blocks of plain and bold runs, then lays the blocks out and paints
 * them through ImGui. parse() sorts the source line by line, gathers a block's raw text over its
 * lines and reads the bold markup when the block closes. draw() cuts the runs of a block into
 * breakable pieces, fills lines with them and paints each line in stretches of one weight. The
 * block list is all that passes from one to the other, so one parse can serve many frames.
 */
#include "widgets/markdown.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include "qv/text.hpp"
#include "widgets/line_break.hpp"
#include "widgets/text.hpp"
#include "widgets/utf8.hpp"

namespace qv_launcher::markdown {

namespace {

// Inline text: "**" opens and closes bold; an unclosed "**" is text.
std::vector<Run> inline_runs(std::string_view text) {
  std::vector<Run> out;
  // Neighbours of equal weight merge and empty text is dropped, so "x****y" becomes the single
  // plain run "xy".
  auto add = [&](std::string_view t, bool bold) {
    if (t.empty()) return;
    if (!out.empty() && out.back().bold == bold)
      out.back().text += t;
    else
      out.push_back({std::string(t), bold});
  };
  while (!text.empty()) {
    const std::size_t open = text.find("**");
    const std::size_t close = open == std::string_view::npos ? open : text.find("**", open + 2);
    // Without a closing pair the rest is plain, stars included: "a **b** c **d" gives "a ", bold
    // "b" and " c **d".
    if (close == std::string_view::npos) {
      add(text, false);
      break;
    }
    add(text.substr(0, open), false);
    add(text.substr(open + 2, close - open - 2), true);
    text.remove_prefix(close + 2);
  }
  return out;
}

// "1." to "999999999." followed by a space: the item's number; 0 otherwise.
std::size_t ordered_marker(std::string_view line) {
  // The result is the length of the number with its dot, not its value: "12. x" gives 3, so the
  // caller takes "12." as the marker and the text from offset 4.
  std::size_t digits = 0;
  while (digits < line.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0 || line.substr(digits, 2) != ". ") return 0;
  return digits + 1;
}

}  // namespace

std::vector<Block> parse(std::string_view source) {
  std::vector<Block> blocks;
  // Gains an entry with each started block but loses none when close() drops a block, so indexes
  // may drift from `blocks`; the code relies on back() alone.
  std::vector<std::string> texts;  // the open block's text, inline markup not yet read
  bool open = false;
  auto close = [&] {
    // Markup is read here, over the joined lines, so bold may open on one line of a block and
    // close on the next.
    if (open) blocks.back().runs = inline_runs(texts.back());
    if (open && blocks.back().runs.empty()) blocks.pop_back();  // markup alone
    open = false;
  };
  auto start = [&](Kind kind, int level, std::string marker, std::string_view text) {
    close();
    blocks.push_back(Block{kind, level, std::move(marker), {}});
    texts.emplace_back(text);
    open = true;
  };
  while (!source.empty()) {
    const std::size_t end = source.find('\n');
    std::string_view line = source.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop without
    // end.
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    line = qv::text::trim(line);
    if (line.empty()) {
      close();
      continue;
    }
    const std::size_t hashes = line.find_first_not_of('#');
    // One to six hashes and a space make a heading, so "#x" and seven hashes stay text. The npos
    // test also keeps line[hashes] in range for a line of hashes alone.
    if (hashes != 0 && hashes != std::string_view::npos && hashes <= 6 && line[hashes] == ' ') {
      start(Kind::Heading, static_cast<int>(std::min<std::size_t>(hashes, 3)), "", qv::text::trim(line.substr(hashes)));
      close();  // a heading is one line
    } else if (line.size() > 1 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
      start(Kind::Item, 0, "•", qv::text::trim(line.substr(2)));
    } else if (const std::size_t n = ordered_marker(line); n != 0) {
      start(Kind::Item, 0, std::string(line.substr(0, n)), qv::text::trim(line.substr(n + 1)));
    } else if (open) {
      texts.back() += ' ';
      texts.back() += line;
    } else {
      start(Kind::Paragraph, 0, "", line);
    }
  }
  close();
  return blocks;
}

namespace {

constexpr float kItemIndent = 18;

TextStyle style_of(const Block& b, bool bold) {
  if (b.kind == Kind::Heading) {
    // Indexed by level - 1, so a heading's level must be 1 to 3, as parse() makes it. Headings
    // ignore `bold`, being semibold throughout.
    constexpr float kSizes[] = {18, 15.5f, 13.5f};
    return {SEMIBOLD_FAMILY, kSizes[b.level - 1], palette::kText};
  }
  return {bold ? SEMIBOLD_FAMILY : FontFamily::Proportional, 13, palette::kText};
}

// The smallest pieces a line may end after (a word with the spaces that follow it, one
// character of a script written without spaces; line_break.hpp), cut where the weight
// changes; a piece cut from the one before by a weight change only is glued to it.
struct Piece {
  std::string text;
  bool bold = false;
  bool glued = false;
};
// Breaks are found in the joined text, since a word may run across a weight change. "**bold**, x"
// joins to "bold, x" with breaks at 6 and 7, and gives "bold", ", " glued to it, and "x".
std::vector<Piece> pieces_of(const std::vector<Run>& runs) {
  std::string whole;
  for (const Run& run : runs) whole += run.text;
  std::vector<std::size_t> breaks;
  for (const LineBreak& b : line_breaks(whole)) breaks.push_back(b.at);
  std::vector<Piece> out;
  std::size_t from = 0;
  for (const Run& run : runs) {
    const std::size_t end = from + run.text.size();
    while (from < end) {
      const bool glued = !out.empty() && !std::binary_search(breaks.begin(), breaks.end(), from);
      // The piece ends at the next break or the end of its run, whichever is nearer. The
      // dereference needs a break beyond `from`, so the breaks must include the end of the joined
      // text.
      const std::size_t to = std::min(*std::upper_bound(breaks.begin(), breaks.end(), from), end);
      out.push_back({whole.substr(from, to - from), run.bold, glued});
      from = to;
    }
  }
  return out;
}

float width_of(std::string_view text, const TextStyle& style) { return measure(text, style.family, style.size).x; }

}  // namespace

void draw(const std::vector<Block>& blocks, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float y = origin.y;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (i > 0) y += b.kind == Kind::Heading ? 14 : b.kind == Kind::Item && blocks[i - 1].kind == Kind::Item ? 4 : 10;
    const float left = origin.x + (b.kind == Kind::Item ? kItemIndent : 0);
    // At least one point of room remains to the right of the item indent, however small `width`
    // is.
    const float right = origin.x + std::max(width, kItemIndent + 1);
    const float line_height = measure("Ag", style_of(b, false).family, style_of(b, false).size).y + 3;
    if (b.kind == Kind::Item) paint_text(dl, ImVec2(origin.x, y), b.marker, style_of(b, false));
    // Fill lines piece by piece; a piece wider than a whole line is broken by character.
    float x = left;
    std::string line_text;
    bool line_bold = false;
    float line_x = left;
    auto flush = [&] {
      // For spaces alone find_last_not_of gives npos, and npos + 1 wraps to 0, leaving the ink
      // empty.
      const std::string_view ink(line_text.data(), line_text.find_last_not_of(' ') + 1);
      if (!ink.empty()) paint_text(dl, ImVec2(line_x, y), ink, style_of(b, line_bold));
      line_text.clear();
    };
    // `need`: the ink of the piece and of those glued to it, which go on the same line.
    auto place = [&](const Piece& p, float need) {
      const TextStyle st = style_of(b, p.bold);
      const std::string_view ink(p.text.data(), p.text.find_last_not_of(' ') + 1);
      if (ink.empty() && x == left) return;  // no spaces at a line's start
      // A glued piece never wraps, because the piece that leads its group already reserved the
      // room through `need`. With x at `left` there is no wrap either, or an oversized piece would
      // leave a blank line before it.
      if (!p.glued && x > left && x + need > right) {
        // Paint before moving y, as flush() paints at the current y.
        flush();
        y += line_height;
        x = left;
        if (ink.empty()) return;
      }
      if (ink.empty() && (line_text.empty() || p.bold != line_bold)) {
        flush();  // spaces between runs of two weights separate them; they are not painted
        x += width_of(p.text, st);
        return;
      }
      if (line_text.empty() || p.bold != line_bold) {
        flush();
        line_bold = p.bold;
        line_x = x;
      }
      line_text += p.text;
      // Measures the whole stretch again instead of adding piece widths, so x agrees with the text
      // that flush() paints in one call.
      x = line_x + width_of(line_text, st);
    };
    const std::vector<Piece> pieces = pieces_of(b.runs);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const Piece& p = pieces[k];
      const TextStyle st = style_of(b, p.bold);
      float need = 0;
      // Sums the piece and those glued behind it. The last one counts without its trailing spaces,
      // which may hang past the right edge; spaces inside the group count in full.
      for (std::size_t g = k; g < pieces.size() && (g == k || pieces[g].glued); ++g) {
        const bool last = g + 1 == pieces.size() || !pieces[g + 1].glued;
        const std::string& t = pieces[g].text;
        need += width_of(last ? std::string_view(t.data(), t.find_last_not_of(' ') + 1) : std::string_view(t),
                         style_of(b, pieces[g].bold));
      }
      if (p.glued || width_of(p.text, st) <= right - left) {
        place(p, need);
        continue;
      }
      std::size_t from = 0;
      for (const std::size_t to : utf8::char_ends(p.text)) {
        const std::string ch = p.text.substr(from, to - from);
        // Characters go in unglued, so the line may wrap before any of them.
        place({ch, p.bold, false}, width_of(ch, st));
        from = to;
      }
    }
    flush();
    y += line_height;
  }
  // Painting through the draw list does not move ImGui's cursor, so a Dummy of the painted size
  // claims the space in the layout.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, std::max(y - origin.y, 0.0f)));
}

}  // namespace qv_launcher::markdown

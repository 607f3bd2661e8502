/*
 * Checks Markdown in two stages: source text is parsed into blocks of plain and bold runs, which
 * are compared whole, and parsed blocks are drawn in a column to see where each piece of text
 * lands. The drawing tests share a fixture that parses, draws one frame and hands back the
 * recorded pieces. They judge layout by the edges of those pieces and by their order.
 */
#include "widgets/markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "headless_ui.hpp"

namespace qv_launcher {
namespace {

namespace md = markdown;
using md::Block;
using md::Kind;
using md::Run;
using testing::HeadlessUi;

// Fills in what a paragraph does not use, level 0 and an empty marker, so that the table rows list
// only runs.
Block para(std::vector<Run> runs) { return {Kind::Paragraph, 0, "", std::move(runs)}; }

// A single line break joins lines with a space, and a blank line ends a paragraph. A heading needs
// a space after its marks and ends with its line; four marks count as level 3, seven are plain
// text. An item goes on until the next marker, so "3.no", lacking the space, joins the twelfth
// item.
TEST(MarkdownParse, BlocksAndBold) {
  struct Case {
    std::string_view source;
    std::vector<Block> blocks;
  } cases[] = {
      {"", {}},
      {"\n \n", {}},
      {"one\ntwo\n\nthree", {para({{"one two"}}), para({{"three"}})}},
      {"**Review draft · V 1**\r\n\nText", {para({{"Review draft · V 1", true}}), para({{"Text"}})}},
      {"a **b** c", {para({{"a "}, {"b", true}, {" c"}})}},
      {"a **b c", {para({{"a **b c"}})}},  // unclosed: text as written
      {"****", {}},
      {"# One\n## Two\n### Three\n#### Four",
       {{Kind::Heading, 1, "", {{"One"}}},
        {Kind::Heading, 2, "", {{"Two"}}},
        {Kind::Heading, 3, "", {{"Three"}}},
        {Kind::Heading, 3, "", {{"Four"}}}}},
      {"#nospace\n####### seven", {para({{"#nospace ####### seven"}})}},
      {"# Title\nbody", {{Kind::Heading, 1, "", {{"Title"}}}, para({{"body"}})}},
      {"- one\n* two\n  more\n+ **three**",
       {{Kind::Item, 0, "•", {{"one"}}}, {Kind::Item, 0, "•", {{"two more"}}}, {Kind::Item, 0, "•", {{"three", true}}}}},
      {"1. first\n12. twelfth\n3.no", {{Kind::Item, 0, "1.", {{"first"}}}, {Kind::Item, 0, "12.", {{"twelfth 3.no"}}}}},
      {"-not an item", {para({{"-not an item"}})}},
  };
  for (const Case& c : cases) EXPECT_EQ(md::parse(c.source), c.blocks) << c.source;
}

class MarkdownDraw : public ::testing::Test {
 protected:
  // Draws `source` in a column `width` wide at x = 0; the texts painted, top to bottom.
  std::vector<Recorded> draw(std::string_view source, float width) {
    const std::vector<Block> blocks = md::parse(source);
    ui.frame([&] {
      // Starting at x = 0 lets the tests compare a piece's right edge directly with the column
      // width.
      ImGui::SetCursorScreenPos(ImVec2(0, 0));
      md::draw(blocks, width);
      // Read inside the frame, while the window that owns the cursor is current. It describes the
      // latest draw only.
      after = ImGui::GetCursorScreenPos().y;
    });
    return ui.recorder.items();
  }
  // Joins without separators, so the result does not depend on where the lines were broken.
  std::string joined(const std::vector<Recorded>& items) {
    std::string out;
    for (const Recorded& r : items) out += r.label;
    return out;
  }

  HeadlessUi ui;
  float after = 0;
};

TEST_F(MarkdownDraw, LinesWrapInsideTheColumnAndKeepEveryCharacter) {
  struct Case {
    std::string_view source;
    std::string_view characters;  // what is painted, spaces at line ends left out
  } cases[] = {
      {"Records may be processed outside your country, or as the law requires.",
       "Recordsmaybeprocessedoutsideyourcountry,orasthelawrequires."},
      {"記録は国外で処理されることがあります。アカウントを削除するまで。", "記録は国外で処理されることがあります。アカウントを削除するまで。"},
      {"기록은 국외에서 처리될 수 있습니다. 계정을 삭제할 때까지.", "기록은국외에서처리될수있습니다.계정을삭제할때까지."},
      {"Averyveryveryveryveryverylongwordwithoutanyspace", "Averyveryveryveryveryverylongwordwithoutanyspace"},
      {"- an item that is long enough to wrap onto a second line", "•anitemthatislongenoughtowrapontoasecondline"},
  };
  for (const Case& c : cases) {
    const std::vector<Recorded> items = draw(c.source, 120);
    ASSERT_FALSE(items.empty()) << c.source;
    EXPECT_GT(items.size(), 1u) << "wrapped: " << c.source;
    // Holds for the long word too: having no spaces, it must be broken inside to fit. The half
    // unit allows for rounding.
    for (const Recorded& r : items) {
      EXPECT_GE(r.min.x, 0) << r.label;
      EXPECT_LE(r.max.x, 120.5f) << r.label;
    }
    std::string painted = joined(items);
    // Spaces within a line are still in its label, while those at a break are not, so all are
    // removed before comparing.
    std::erase(painted, ' ');
    EXPECT_EQ(painted, c.characters);
    EXPECT_GE(after, items.back().max.y) << "the cursor is past the text";
  }
}

TEST_F(MarkdownDraw, ClosingPunctuationNeverStartsALine) {
  const std::string_view source = "記録は国外で処理されることがあります。アカウントを**削除**するまで、保存されます。";
  // Tries 40, 43 and so on up to 199, which moves the line breaks through the sentence and around
  // the bold run.
  for (float width = 40; width <= 200; width += 3) {
    for (const Recorded& r : draw(source, width)) {
      // Looks at each painted piece, including one that follows the bold run in mid-line. That is
      // no obstacle, because the source has no such mark right after the bold text.
      EXPECT_FALSE(r.label.starts_with("。") || r.label.starts_with("、")) << width << ": " << r.label;
      EXPECT_LE(r.max.x, width + 0.5f) << r.label;
    }
  }
}

TEST_F(MarkdownDraw, BoldIsPaintedApartOnTheSameLineAndHeadingsAreLarger) {
  // At 600 wide nothing wraps, so the four pieces are the heading and the three runs.
  const std::vector<Recorded> items = draw("# Title\n\nplain **strong** tail", 600);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "Title");
  EXPECT_EQ(items[1].label, "plain");
  EXPECT_EQ(items[2].label, "strong");
  EXPECT_EQ(items[3].label, "tail");
  EXPECT_FLOAT_EQ(items[1].min.y, items[2].min.y);
  EXPECT_FLOAT_EQ(items[2].min.y, items[3].min.y);
  // The labels carry no spaces, so the strict comparison checks that a gap was left between the
  // runs.
  EXPECT_LT(items[1].max.x, items[2].min.x);
  EXPECT_LT(items[2].max.x, items[3].min.x);
  EXPECT_GT(items[0].max.y - items[0].min.y, items[1].max.y - items[1].min.y);
  EXPECT_GT(items[1].min.y, items[0].max.y);
}

TEST_F(MarkdownDraw, ItemTextIsIndentedPastItsMarker) {
  const std::vector<Recorded> items = draw("1. first\n2. second", 600);
  // Markers and texts alternate: 0 and 2 are markers, 1 and 3 their texts.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "1.");
  EXPECT_EQ(items[1].label, "first");
  EXPECT_GT(items[1].min.x, items[0].max.x);
  EXPECT_FLOAT_EQ(items[1].min.x, items[3].min.x);
  EXPECT_GT(items[2].min.y, items[0].max.y);
}

}  // namespace
}  // namespace qv_launcher

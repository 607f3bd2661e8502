/*
 * Draws widgets in a headless ImGui frame and checks what they leave behind: the recorded items
 * with their rectangles, labels and values, the textures made, and the toolkit's own state. A test
 * passes a body to the harness's frame, click or type, which runs it, and then reads the recorder
 * or the list of textures. That list grows over the frames of one harness, so tests that index it
 * depend on the order of drawing. Some checks need several frames, because the toolkit settles
 * hovering, tooltip sizes and the end of an edit from one frame to the next. The language is
 * shared by the whole process, so a test that changes it has to put English back.
 */
#include "widgets/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "core/i18n.hpp"
#include "headless_ui.hpp"
#include "widgets/artwork.hpp"
#include "widgets/layout.hpp"
#include "widgets/line_break.hpp"
#include "widgets/text.hpp"
#include "widgets/utf8.hpp"

namespace qv_launcher {
namespace {

using testing::HeadlessUi;
using ui_icons::ActionButton;

// A control that was not recorded measures -1, which fails a comparison with a real size instead
// of crashing. An upper bound alone would accept -1, so pair it with a lower one.
float width_of(const Recorded* r) { return r ? r->max.x - r->min.x : -1; }
float height_of(const Recorded* r) { return r ? r->max.y - r->min.y : -1; }

// The centre pixel of the texture made `n`-th (the fill of a flat shape).
Rgba centre(const HeadlessUi& ui, std::size_t n) {
  // at() throws when fewer than n + 1 textures were made, so a missing texture fails the test
  // rather than reading past the end.
  const material::Image& img = ui.gpu.made.at(n).second;
  return img.at(img.width / 2, img.height / 2);
}

// Runs `body` in a region `width` wide.
template <class Body>
void in_region(float width, Body&& body) {
  // The body runs whatever BeginChild returns, and EndChild must follow in either case, as the
  // toolkit requires for child windows.
  ImGui::BeginChild("##region", ImVec2(width, 300));
  body();
  ImGui::EndChild();
}

TEST(ActionButtonTest, SizedToItsContent) {
  HeadlessUi ui;
  ui.frame([] {
    in_region(600, [] {
      ActionButton("Save").ui();
      // Options are fields set on a named button before it is drawn; ui() is then called on the
      // moved object, so a button is used for one draw.
      ActionButton plain_icon("Share");
      plain_icon.icon = ui_icons::ActionIcon::Link;
      std::move(plain_icon).ui();
      ActionButton trailing("Open");
      trailing.trailing = ui_icons::kTrailingArrowUpRight;
      std::move(trailing).ui();
      ActionButton wide("Wide");
      wide.full_width = true;
      std::move(wide).ui();
    });
  });
  // Measured in the button's own face and size. A plain button is its label plus 28 points; an
  // icon in front adds 24 and a trailing one 22.
  const float save = measure("Save", SEMIBOLD_FAMILY, 13).x;
  EXPECT_FLOAT_EQ(width_of(ui.recorder.control("Save")), save + 28);
  EXPECT_FLOAT_EQ(height_of(ui.recorder.control("Save")), 38);
  EXPECT_FLOAT_EQ(width_of(ui.recorder.control("Share")), measure("Share", SEMIBOLD_FAMILY, 13).x + 28 + 24);
  EXPECT_FLOAT_EQ(width_of(ui.recorder.control("Open")), measure("Open", SEMIBOLD_FAMILY, 13).x + 28 + 22);
  EXPECT_FLOAT_EQ(width_of(ui.recorder.control("Wide")), 600);
  // "Save" is drawn first, so texture 0 is its background: white is the fill of a button that is
  // neither primary nor disabled.
  EXPECT_EQ(ui.gpu.made[0].first, "quorvel-flat-rounded");
  EXPECT_EQ(centre(ui, 0), palette::kWhite);
}

// The control is recorded under its full label even when the drawn text is cut, so control(label)
// still finds it and the cut text is looked for among the Text items.
TEST(ActionButtonTest, ALongLabelIsShortenedButKeepsTwentyFourPoints) {
  HeadlessUi ui;
  const std::string label = "A label far too long for the narrow column it sits in";
  float avail = 0;
  ui.frame([&] {
    in_region(120, [&] {
      avail = ImGui::GetContentRegionAvail().x;
      ActionButton(label).ui();
    });
  });
  // The shortened label fills the space up to a character's width.
  EXPECT_LE(width_of(ui.recorder.control(label)), avail);
  // The lower bound also catches a button that was never recorded, whose width of -1 would pass
  // the check above.
  EXPECT_GT(width_of(ui.recorder.control(label)), avail - 10);
  bool shortened = false;
  // The drawn text has to leave the button's 28 points free: with 120 points available it may take
  // up to 92.
  for (const Recorded& r : ui.recorder.items())
    if (r.kind == Recorded::Kind::Text && r.label.ends_with("…")) shortened = r.max.x - r.min.x <= avail - 28;
  EXPECT_TRUE(shortened);

  // In a region narrower than its content the label still gets 24 points, and the
  // content stays centred on the button.
  HeadlessUi tiny;
  // Here 30 - 28 leaves 2 points for the label, far below the minimum of 24, so the text reaches
  // into the button's margins while the button itself stays as wide as the region.
  tiny.frame([&] {
    in_region(30, [&] {
      avail = ImGui::GetContentRegionAvail().x;
      ActionButton(label).ui();
    });
  });
  const Recorded* b = tiny.recorder.control(label);
  ASSERT_TRUE(b);
  EXPECT_FLOAT_EQ(width_of(b), avail);
  for (const Recorded& r : tiny.recorder.items())
    if (r.kind == Recorded::Kind::Text) {
      EXPECT_NEAR((r.min.x + r.max.x) / 2, b->center().x, 0.5f);
      // An ellipsis is the shortest label there is, so its own width is the limit if it is wider
      // than 24 points.
      EXPECT_LE(r.max.x - r.min.x, std::max(24.0f, measure("…", SEMIBOLD_FAMILY, 13).x));
    }
}

TEST(ActionButtonTest, FillsByStyleStateAndRegion) {
  HeadlessUi ui;
  // Drawn once at rest and twice with the pointer on "Go". The order of the buttons matters, since
  // the fills below are matched to them by position.
  auto draw = [] {
    ActionButton violet("Go");
    violet.primary = true;
    violet.fill = palette::kViolet;
    std::move(violet).ui();
    ActionButton accent("Send");
    accent.primary = true;
    std::move(accent).ui();
    ImGui::BeginDisabled();
    ActionButton off("Off");
    off.icon = ui_icons::ActionIcon::Users;
    off.trailing = ui_icons::kTrailingChevron;
    std::move(off).ui();
    ImGui::EndDisabled();
  };
  ui.frame(draw);
  const Recorded* go = ui.recorder.control("Go");
  ASSERT_TRUE(go);
  ASSERT_TRUE(ui.recorder.control("Off"));
  EXPECT_FALSE(ui.recorder.control("Off")->enabled);
  std::vector<Rgba> fills;
  // Picked by name, because textures of other shapes, such as those for the icon and the chevron,
  // would shift the positions.
  for (const auto& [name, img] : ui.gpu.made)
    if (name == "quorvel-flat-rounded") fills.push_back(img.at(img.width / 2, img.height / 2));
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0], palette::kViolet);
  EXPECT_EQ(fills[1], palette::kAccent);
  EXPECT_EQ(fills[2], palette::kDisabledFill);

  // Hovered, the custom fill darkens to 90 percent (truncated).
  ui.pointer(go->center(), false);
  // The last texture made has to be the hovered "Go", although "Send" and "Off" are drawn after
  // it; that holds because fills already made are used again. Blue shows the truncation: 214 × 0.9
  // is 192.6 and gives 192, where rounding would give 193.
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_EQ(centre(ui, ui.gpu.made.size() - 1), (Rgba{98, 68, 192, 255}));
}

TEST(ChoiceAndRefresh, Geometry) {
  HeadlessUi ui;
  ui.frame([] {
    ui_icons::choice_button("Weekly", true, 90);
    ui_icons::refresh_button("Refresh");
  });
  EXPECT_FLOAT_EQ(width_of(ui.recorder.control("Weekly")), 90);
  EXPECT_FLOAT_EQ(height_of(ui.recorder.control("Weekly")), 38);
  // The choice is drawn first, so texture 0 is its background. The refresh button below is a
  // square of 38 points whatever the length of its label, and the tooltip test builds its
  // rectangle from that.
  EXPECT_EQ(centre(ui, 0), palette::kAccent);  // selected
  EXPECT_FLOAT_EQ(width_of(ui.recorder.control("Refresh")), 38);
  EXPECT_FLOAT_EQ(height_of(ui.recorder.control("Refresh")), 38);
}

TEST(ToggleTest, AClickFlipsTheValueAndItsHoverTextAtOnce) {
  HeadlessUi ui;
  bool on = false;
  bool changed = false;
  auto row = [&] {
    // A click takes several frames and the change is reported in the frame of the flip, so the
    // flag is accumulated rather than overwritten.
    const Response r = ui_icons::toggle(ImVec2(20, 100), ImVec2(500, 150), "##share", on, "Share screen");
    changed = changed || r.changed;
  };
  ui.frame(row);
  const Recorded* hit = ui.recorder.control("Share screen");
  ASSERT_TRUE(hit);
  // The part that takes clicks is 56 by 44 points, at the right end of the row and centred on its
  // height: 500 - 56 is 444, and the row's middle at 125 gives 125 ± 22, so 103 to 147.
  EXPECT_FLOAT_EQ(hit->min.x, 444);
  EXPECT_FLOAT_EQ(hit->max.x, 500);
  EXPECT_FLOAT_EQ(hit->min.y, 103);
  EXPECT_FLOAT_EQ(hit->max.y, 147);
  EXPECT_TRUE(ui.gpu.made.size() == 1 && ui.gpu.made[0].first == "launcher-composited-switch");

  ui.click(hit->center(), row);
  EXPECT_TRUE(on);
  EXPECT_TRUE(changed);
  // The pointer still rests on the switch after the click, so its hover text is up and has to
  // describe the new state, not the one it had when the frame began.
  EXPECT_TRUE(ui.recorder.has_text("On · Click to turn off"));  // "켜짐 · 눌러서 끄기"
  EXPECT_EQ(ui.gpu.made.size(), 2u);  // the "on" switch
}

// A tooltip is padded on every side (descenders included) and lies clear of the control
// it explains: below it, or above it when the window has no room below.
TEST(Tooltips, PaddedAndClearOfTheControl) {
  // The window is 760 points high. A button at 560 ends at 598 and leaves room below; one at 700
  // ends at 738 and leaves 22 points, too few for a padded line, so the tooltip goes above.
  struct Case {
    float top;
    bool below;
  } cases[] = {{100, true}, {560, true}, {700, false}};
  for (const Case& c : cases) {
    HeadlessUi ui;
    auto body = [&] {
      // At 1100 the button ends 22 points from the window's right edge at 1160, so a tooltip this
      // long also has to move left to stay inside.
      ImGui::SetCursorScreenPos(ImVec2(1100, c.top));
      ui_icons::refresh_button("Refresh everything, typing gyp");
    };
    const ImRect button(ImVec2(1100, c.top), ImVec2(1138, c.top + 38));
    // The toolkit sizes a tooltip's window from the contents of the frame before, so its rectangle
    // is right only after a few frames with the pointer at rest.
    for (int i = 0; i < 3; ++i) {
      ui.pointer(button.GetCenter(), false);
      ui.frame(body);
    }
    // This is the toolkit's own name for its first tooltip window. The window object outlives the
    // tooltip, so Active is what tells that it was shown in this frame.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_TRUE(tip && tip->Active) << c.top;
    const ImRect box = tip->Rect();
    const Recorded* text = ui.recorder.text("Refresh everything, typing gyp");
    ASSERT_TRUE(text) << c.top;
    EXPECT_GE(text->min.x - box.Min.x, 8) << c.top;
    EXPECT_GE(box.Max.x - text->max.x, 8) << c.top;
    EXPECT_GE(text->min.y - box.Min.y, 6) << c.top;
    EXPECT_GE(box.Max.y - text->max.y, 6) << c.top;
    EXPECT_FALSE(box.Overlaps(button)) << c.top;
    // Compares two truths, so the last case requires that the tooltip does not start below the
    // button; together with the overlap check this puts it clear on another side.
    EXPECT_EQ(box.Min.y >= button.Max.y, c.below) << c.top;
    EXPECT_TRUE(ImRect(ImVec2(0, 0), ImVec2(1160, 760)).Contains(box)) << c.top << " inside the window";
  }
}

// A tooltip placed in a narrow room breaks its lines to that width, keeps its padding and
// the place asked for, and is recorded with its whole text.
TEST(Tooltips, BrokenToTheRoomItIsGiven) {
  HeadlessUi ui;
  const std::string_view text = "Local connections do not need an account, typing gyp";
  constexpr float kRoom = 150;
  ImVec2 one_line, broken;
  for (int i = 0; i < 3; ++i)
    ui.frame([&] {
      one_line = tooltip_size(text);
      broken = tooltip_size(text, kRoom);
      hover_text_at(text, ImVec2(40, 100), kRoom);
    });
  // Guards the premise: if the text fitted the room on one line, the checks on breaking would
  // prove nothing.
  ASSERT_GT(one_line.x, kRoom);
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(tip && tip->Active);
  const ImRect box = tip->Rect();
  EXPECT_EQ(box.Min.x, 40);
  EXPECT_EQ(box.Min.y, 100);
  // tooltip_size and hover_text_at have to agree exactly, so that a caller can use the size to
  // choose a place before drawing.
  EXPECT_EQ(box.GetWidth(), broken.x);
  EXPECT_EQ(box.GetHeight(), broken.y);
  EXPECT_LE(broken.x, kRoom);
  EXPECT_GT(broken.y, one_line.y) << "on more than one line";
  const Recorded* shown = ui.recorder.text(text);
  ASSERT_TRUE(shown);
  EXPECT_GE(shown->min.x - box.Min.x, 8);
  EXPECT_GE(box.Max.x - shown->max.x, 8);
  EXPECT_GE(shown->min.y - box.Min.y, 6);
  EXPECT_GE(box.Max.y - shown->max.y, 6);
}

// Lines break where the language allows, the same rules in every language: Japanese
// between characters but never before closing punctuation, Korean and English at spaces,
// a word only when it is wider than a whole line. Every character is one unit wide here.
TEST(Wrapping, BreaksWhereTheLanguageAllows) {
  // char_ends gives one entry per character, so its count serves as a width. With this in place of
  // a font the breaking rules can be checked without a toolkit context.
  const auto units = [](std::string_view s) { return static_cast<float>(utf8::char_ends(s).size()); };
  // A space at a break belongs to neither line. In the first Japanese case nine characters fit,
  // but 。 would then start the next line, so け moves down with it: eight and two. In the second, 」
  // and 、 may not start a line either, so こ goes down with them, leaving five characters and then
  // seven.
  struct Case {
    const char* name;
    std::string_view text;
    float width;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"English at spaces", "The quick brown fox", 12, {"The quick", "brown fox"}},
      {"a word wider than a line", "ab supercalifragilistic", 10, {"ab", "supercalif", "ragilistic"}},
      {"Korean at spaces, not between syllables", "기록은 국외에서 처리될 수 있습니다.", 6,
       {"기록은", "국외에서", "처리될 수", "있습니다."}},
      {"Japanese keeps 。 with the character before it", "あいうえおかきくけ。", 9, {"あいうえおかきく", "け。"}},
      {"Japanese keeps 「 with what follows, 」 and 、 with what precedes", "「かぎかっこ」、それから", 7,
       {"「かぎかっ", "こ」、それから"}},
      {"a line feed always breaks", "one\ntwo three", 20, {"one", "two three"}},
      {"an empty text is one empty line", "", 10, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_lines(c.text, c.width, units), c.lines) << c.name;

  // A long Japanese sentence at every width from two characters: no line starts with
  // closing punctuation or is wider than the width, and nothing is lost.
  const std::string_view ja = "記録は国外で処理されることがあります。アカウントを削除するまで、保存されます。";
  // Starts at two because a closing mark and the character before it stay together and need two
  // units. Joining the lines gives the text back exactly, as it has no spaces or line feeds to
  // drop at a break.
  for (float width = 2; width <= 40; ++width) {
    std::string joined;
    for (const std::string_view line : wrap_lines(ja, width, units)) {
      EXPECT_FALSE(line.starts_with("。") || line.starts_with("、")) << width << ": " << line;
      EXPECT_LE(units(line), width) << line;
      joined += line;
    }
    EXPECT_EQ(joined, ja) << width;
  }
}

// A label under a wrap position lays out the lines wrap_text makes, inside the width:
// "。" goes to the next line with the character before it, so a column nine and a half
// characters wide holds eight on the first line.
TEST(Wrapping, ALabelBreaksAtTheWrapPosition) {
  HeadlessUi ui;
  const std::string_view english = "Choose where to start. You can use both features and change this choice during setup.";
  const std::string_view japanese = "あいうえおかきくけ。";
  float column = 0;
  // Measured in a frame of its own, since the list in the loop below copies the width when it is
  // built.
  ui.frame([&] { column = 9.5f * measure("あ", FontFamily::Proportional, 14).x; });
  for (const auto& [text, width] : {std::pair{english, 160.0f}, std::pair{japanese, column}}) {
    ui.frame([&] {
      in_region(width, [&] {
        wrapped_label(text, TextStyle{});
      });
    });
    const Recorded* r = ui.recorder.text(text);
    ASSERT_TRUE(r);
    // Sets the size of the label, laid out by the widget, against a measurement of wrap_text's
    // result, so the two ways of breaking cannot drift apart unnoticed.
    const ImVec2 lines = measure(wrap_text(text, FontFamily::Proportional, 14, width), FontFamily::Proportional, 14);
    EXPECT_LE(r->max.x - r->min.x, width) << text;
    // The toolkit rounds an item's size up to whole points.
    EXPECT_NEAR(r->max.x - r->min.x, lines.x, 1) << text;
    EXPECT_NEAR(r->max.y - r->min.y, lines.y, 1) << text;
    // Taller than one line, so the text really was broken at this width.
    EXPECT_GT(lines.y, ImGui::GetTextLineHeight()) << text;
  }
  // With room for the whole sentence the text comes back unchanged, without an added line feed.
  EXPECT_EQ(wrap_text(english, FontFamily::Proportional, 14, 1000), english);
}

TEST(TextFields, EditRegionInsideTheField) {
  HeadlessUi ui;
  std::string text = "10.0.0.1";
  float avail = 0;
  ui.frame([&] {
    text_field("##address", text, "10.10.11.56:7000", 200);
    avail = ImGui::GetContentRegionAvail().x;
    large_text_input(TextEdit{"##email", &text, "name@example.com"});
  });
  const Recorded* edit = ui.recorder.control("10.10.11.56:7000");
  ASSERT_TRUE(edit);
  // The region that takes the text is 24 points narrower than the 200 asked for. The large input
  // has no width given and takes all that is available.
  EXPECT_FLOAT_EQ(width_of(edit), 176);
  EXPECT_FLOAT_EQ(height_of(edit), 36);
  const Recorded* large = ui.recorder.control("name@example.com");
  ASSERT_TRUE(large);
  EXPECT_FLOAT_EQ(height_of(large), 38);
  EXPECT_FLOAT_EQ(width_of(large), avail);
}

TEST(Elide, ShortensOnCharacterBoundaries) {
  HeadlessUi ui;
  ui.frame([] {
    const float dot = measure("…", FontFamily::Proportional, 14).x;
    EXPECT_EQ(elide("fits", FontFamily::Proportional, 14, 1000).text, "fits");
    // An empty text stays empty even at no width, while a text that does not fit becomes at least
    // an ellipsis, even where the ellipsis itself is too wide, as with "W" at half a point.
    EXPECT_EQ(elide("", FontFamily::Proportional, 14, 0).text, "");
    EXPECT_EQ(elide("W", FontFamily::Proportional, 14, 0.5f).text, "…");
    // A width exactly equal to the shortened text counts as enough, so "abc…" is kept and not cut
    // to "ab…".
    const float abc = measure("abc…", FontFamily::Proportional, 14).x;
    EXPECT_EQ(elide("abcdefgh", FontFamily::Proportional, 14, abc).text, "abc…");
    // Three-byte characters are kept whole.
    const std::string korean = "원격 연결 설정";
    // The room is exactly that of "원격…", where the smallest difference in measuring decides, so
    // one character fewer is accepted too. What matters is that the cut falls between characters,
    // not inside one's three bytes.
    const Elided cut = elide(korean, FontFamily::Proportional, 14, measure("원격…", FontFamily::Proportional, 14).x);
    EXPECT_TRUE(cut.text == "원격…" || cut.text == "원…") << cut.text;
    EXPECT_EQ(elide(korean, FontFamily::Proportional, 14, dot / 2).text, "…");
  });
}

TEST(Titles, TitleAndCaption) {
  HeadlessUi ui;
  ui.frame([] {
    // Titles and captions are passed in Korean and looked up when drawn, so in the tests' English
    // they are recorded as the English sentences. The field label has no such change to make and
    // appears as given.
    view_title("보안", "접속 권한과 승인 요청을 확인하고 원격 공유를 관리하세요.");
    field_label("ADDRESS (IP:PORT)");
  });
  EXPECT_TRUE(ui.recorder.has_text("Security"));
  EXPECT_TRUE(ui.recorder.has_text("Review access and approval requests, and manage remote sharing."));
  EXPECT_TRUE(ui.recorder.has_text("ADDRESS (IP:PORT)"));
}

TEST(Cards, CardSpansTheRowAndHugsItsContentsHeightWithMargins) {
  HeadlessUi ui;
  float top = 0, inner_y = 0, avail = 0;
  ui.frame([&] {
    top = ImGui::GetCursorScreenPos().y;
    avail = ImGui::GetContentRegionAvail().x;
    // As wide as the row, so a control spanning the card's inner width (a collapsing
    // header) ends inside it however narrow the rest of the content.
    const MaxWidth row(300);
    card([&] {
      inner_y = ImGui::GetCursorScreenPos().y;
      ImGui::Dummy(ImVec2(100, 40));
    });
    ImGui::Dummy(ImVec2(1, 1));
  });
  // The row's limit of 300 shows only if more than that was available; otherwise the card's width
  // would not prove that MaxWidth was followed.
  ASSERT_GT(avail, 300);
  EXPECT_FLOAT_EQ(inner_y - top, 18);
  ASSERT_EQ(ui.gpu.made.size(), 1u);
  EXPECT_EQ(ui.gpu.made[0].second.width, 300);
  EXPECT_EQ(ui.gpu.made[0].second.height, 76);  // 40 + 2 × 18
  // Column 0 at half of the 76 rows is on the card's left edge and far from the rounded corners,
  // so it has to be the border colour.
  EXPECT_EQ(ui.gpu.made[0].second.at(0, 38), palette::kLightBorder);
}

TEST(Cards, ARuleOrAHeaderInACardEndsAtItsInnerEdge) {
  // Much wider than the row of 500, so a rule running on to the window's edge would end far from
  // the card's inner edge.
  HeadlessUi ui(ImVec2(1600, 600));
  float inner_right = 0, rule_right = 0;
  const Recorded* header = nullptr;
  ui.frame([&] {
    const MaxWidth row(500);
    support_view::support_reference_card("Status", palette::kAccent, nullptr, [&] {
      inner_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // A separator is not recorded as an item, so its right end is read from the vertices it adds
      // to the draw list, counted from here.
      const int before = dl->VtxBuffer.Size;
      spaced_separator();
      for (int i = before; i < dl->VtxBuffer.Size; ++i) rule_right = std::max(rule_right, dl->VtxBuffer[i].pos.x);
      (void)collapsing_header("Details", "details");
    });
  });
  header = ui.recorder.control("Details");
  ASSERT_TRUE(header);
  EXPECT_GT(rule_right, inner_right - 2) << "the rule crosses the card";
  EXPECT_LE(rule_right, inner_right + 0.5f) << "not to the window's edge";
  EXPECT_LE(header->max.x, inner_right + 1);
  EXPECT_GT(header->max.x, inner_right - 2);
}

TEST(Cards, ReferenceCardBandAndTones) {
  HeadlessUi ui;
  float height = 0;
  ui.frame([&] {
    const float top = ImGui::GetCursorScreenPos().y;
    support_view::support_reference_card("Direct connection", palette::kGreen, nullptr, [] {});
    // After an item the toolkit moves the cursor on by the item spacing, which is no part of the
    // card and is taken off.
    height = ImGui::GetCursorScreenPos().y - top - ImGui::GetStyle().ItemSpacing.y;
    support_view::support_reference_card("Connect", rgb(0x000000), nullptr, [] {});
    support_view::support_reference_card("Purple", palette::kViolet, nullptr, [] {});
  });
  // The band is a frame's height with 12 points above and below. The 36 points under it are the
  // body's top and bottom margins of 18 each.
  const float header = 12 + ImGui::GetFrameHeight() + 12;
  EXPECT_FLOAT_EQ(height, header + 36);  // an empty body is its margins
  ASSERT_EQ(ui.gpu.made.size(), 3u);
  // The middle row of the band. Textures are one pixel to the point at this scale, so heights in
  // points serve as rows.
  const int band_row = static_cast<int>(header) / 2;
  EXPECT_EQ(ui.gpu.made[0].second.at(100, band_row), palette::kGreenTint);
  EXPECT_EQ(ui.gpu.made[1].second.at(100, band_row), palette::kHoverTint);  // any other tone is blue
  EXPECT_EQ(ui.gpu.made[2].second.at(100, band_row), palette::kVioletTint);
  EXPECT_EQ(ui.gpu.made[0].second.at(100, static_cast<int>(header) + 5), palette::kWhite);
  EXPECT_TRUE(ui.recorder.has_text("Direct connection"));
}

TEST(Logo, NearestRenditionCentredOnThePixelGrid) {
  HeadlessUi ui;
  // At two pixels to the point the 300 points become 600 pixels, and the nearest rendition is the
  // one 624 wide. The scale is set before the frame, as the choice is made while drawing.
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
  ImVec2 min, max;
  ui.frame([&] {
    brand::paint_logo(ImVec2(0, 0), ImVec2(300, 100));
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    // The quad is the last thing drawn, so its corners are the last four vertices, clockwise from
    // the top left: 0 is the smallest corner and 2 the largest. A height of 66 in the 100 given
    // leaves 17 above.
    const ImDrawVert* v = dl->VtxBuffer.Data + dl->VtxBuffer.Size - 4;  // the logo quad
    min = v[0].pos;
    max = v[2].pos;
  });
  ASSERT_EQ(ui.gpu.made.size(), 1u);
  EXPECT_EQ(ui.gpu.made[0].first, "quorvel-bi-v1-horizontal-624");
  EXPECT_EQ(ui.gpu.made[0].second.width, 624);
  EXPECT_FLOAT_EQ(max.x - min.x, 300);
  EXPECT_FLOAT_EQ(max.y - min.y, 66);
  EXPECT_FLOAT_EQ(min.y, 17);
  // 175.5 is 19.5 from 156 and as far from 195. A width beyond the largest rendition, as below,
  // gets the largest.
  EXPECT_EQ(artwork::nearest_logo(175.5f).width, 156);  // a tie goes to the narrower
  EXPECT_EQ(artwork::nearest_logo(2000).width, 1020);
}

TEST(Artwork, WhiteStrokesWithStraightAlpha) {
  for (std::string_view name : artwork::kIconNames) {
    const material::Image img = artwork::icon(name);
    ASSERT_EQ(img.width, 72);
    int covered = 0, partial = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const Rgba p = img.at(x, y);
        // A fully transparent pixel shows no colour, so its colour is not checked.
        if (p.a == 0) continue;
        ++covered;
        partial += p.a < 255;
        ASSERT_EQ(p.r, 255) << name;  // premultiplied bytes would darken the edges
      }
    // Without this an empty image would pass, as the colour check would never run.
    EXPECT_GT(covered, 100) << name;
    EXPECT_GT(partial, 0) << name;  // anti-aliased
  }
  // An unknown name draws the chevron rather than failing or giving an empty image.
  EXPECT_EQ(artwork::icon("no-such-icon").rgba, artwork::icon("chevron-right").rgba);
  EXPECT_EQ(artwork::google_mark().width, 64);
}

// A small form: a name field at the top of a short scrolling region, and a city field
// below its fold that must be scrolled to before it can be clicked.
struct Form {
  // The fields write into these strings while being edited, so the form has to outlive the frames
  // it is drawn in. Being callable, it can be handed to the harness as the body.
  std::string name;
  std::string city;
  void operator()() {
    ImGui::BeginChild("##form", ImVec2(400, 120), false, ImGuiWindowFlags_NoScrollbar);  // as the pages scroll
    text_field("##name", name, "Name", 300);
    // 400 points of space in a region 120 high put the city field well below the visible part.
    ImGui::Dummy(ImVec2(1, 400));
    text_field("##city", city, "City", 300);
    ImGui::EndChild();
  }
};

TEST(Typing, EnterKeepsTheTextAndEscapeRestoresIt) {
  using End = HeadlessUi::End;
  // The held text is in the field before the edit and the typed text is added at its end: "😀 PC"
  // and "s" give "😀 PCs". Escape returns to the held text, which is empty in that case.
  struct Case {
    const char* field;
    End end;
    const char* name;
    const char* city;
    const char* held = "";  // the name field's text before the edit
    const char* typed = "Ada";
  };
  for (const Case& c : {Case{"Name", End::Enter, "Ada", ""}, Case{"Name", End::Escape, "", ""},
                        Case{"City", End::Enter, "", "Ada"},
                        // Characters past U+FFFF, held or typed, come out of an edit as they went in.
                        Case{"Name", End::Enter, "😀 PCs", "", "😀 PC", "s"},
                        Case{"Name", End::Enter, "Mom's PC 😀s", "", "Mom's PC 😀", "s"},
                        Case{"Name", End::Enter, "PC 🙂", "", "PC ", "🙂"}}) {
    SCOPED_TRACE(std::string(c.field) + " holding \"" + c.held + "\", typed \"" + c.typed + "\"");
    HeadlessUi ui;
    Form form;
    form.name = c.held;
    ui.type(c.field, c.typed, c.end, form);
    EXPECT_EQ(form.name, c.name) << c.field;
    EXPECT_EQ(form.city, c.city) << c.field;
    // While an edit is active the toolkit works on its own copy of the text, so the strings are
    // final only once no item is active.
    EXPECT_EQ(ImGui::GetActiveID(), 0u) << "the edit ended";
    const Recorded* field = ui.recorder.control(c.field);
    ASSERT_TRUE(field);
    // The recorder has to show what the field holds after the edit, and to keep the hint and the
    // id given in the code apart as label and id.
    EXPECT_EQ(field->value, std::string(c.field) == "Name" ? c.name : c.city);
    EXPECT_EQ(field->id, std::string(c.field) == "Name" ? "##name" : "##city");
  }
}

TEST(Recording, SwitchesAndChoicesReportTheirState) {
  HeadlessUi ui;
  bool on = true;
  ui.frame([&] {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ui_icons::toggle(p, ImVec2(p.x + 300, p.y + 44), "wake-switch", on, "Wake on LAN");
    // The switch is placed by its corners, so this takes up its row in the layout before the
    // choices follow.
    ImGui::Dummy(ImVec2(300, 44));
    ui_icons::choice_button("Light", true, 80);
    ui_icons::choice_button("Dark", false, 80);
  });
  const Recorded* wake = ui.recorder.control_id("wake-switch");
  ASSERT_TRUE(wake);
  EXPECT_EQ(wake->label, "Wake on LAN");
  EXPECT_EQ(wake->checked, std::optional(true));
  ASSERT_TRUE(ui.recorder.control("Light") && ui.recorder.control("Dark"));
  EXPECT_EQ(ui.recorder.control("Light")->checked, std::optional(true));
  // An unselected choice reports false, not an empty optional, which would read as a control that
  // has no such state.
  EXPECT_EQ(ui.recorder.control("Dark")->checked, std::optional(false));
}

// What marks a recorded item as a stored text drawn as stored: a byte of the marked form,
// in the label or in what a field shows, or a placeholder left unfilled in the label.
TEST(Recording, AStoredFormOrAnUnfilledPlaceholderIsFound) {
  // The rows tell a placeholder from ordinary braces: {address} and {} count, while {Lab}, JSON
  // and a lone {{ do not. Braces in a value are ignored, since a field may show whatever was
  // typed, but a marked form there is still found.
  const std::string stored = i18n::compose("Could not reach {address}.", {{"address", "10.0.0.2:7000"}});
  const struct {
    std::string label;
    std::string value;
    bool found;
  } rows[] = {
      {"Could not reach 10.0.0.2:7000.", "", false},
      {stored, "", true},
      {"Host: " + stored.substr(0, 5), "", true},  // a marker byte alone
      {"Save", stored, true},
      {"Could not reach {address}.", "", true},
      {"Removed {}", "", true},
      {"Office {Lab}", "", false},  // a name's braces, no placeholder's
      {R"({"port": 7000})", "{x}", false},
      {"{{", "", false},
  };
  for (const auto& row : rows)
    for (const Recorded::Kind kind : {Recorded::Kind::Text, Recorded::Kind::Control}) {
      Recorded item{kind, row.label};
      item.value = row.value;
      // The label is turned into English for the message, so that a failure prints readable text
      // instead of marker bytes.
      EXPECT_EQ(drawn_as_stored(item).has_value(), row.found) << i18n::english(row.label) << " / " << row.value;
    }
}

// A stored text of ours handed to a widget as it is stored is drawn, measured and recorded
// as the sentence of the frame's language, its values in place.
TEST(StoredTexts, EachWidgetDrawsTheSentenceOfTheFramesLanguage) {
  // The target is itself a text with translations and changes with the language, while the path
  // and the error stay as given. Korean and Japanese also place the values differently within the
  // sentence.
  const std::string stored = i18n::compose(
      "Could not load {target} ({path}): {error}",
      {{"target", "client configuration"}, {"path", "/p/config"}, {"error", "Not a directory"}});
  const struct {
    i18n::Language language;
    std::string_view sentence;
  } languages[] = {
      {i18n::Language::English, "Could not load client configuration (/p/config): Not a directory"},
      {i18n::Language::Korean, "클라이언트 설정(/p/config)을 불러오지 못했습니다: Not a directory"},
      {i18n::Language::Japanese, "クライアント構成 (/p/config) を読み込めませんでした: Not a directory"},
  };
  const struct {
    const char* widget;
    std::function<void(std::string_view)> draw;
  } widgets[] = {
      {"label", [](std::string_view t) { label(t, TextStyle{}); }},
      {"wrapped label", [](std::string_view t) { wrapped_label(t, TextStyle{}); }},
      {"painted text",
       [](std::string_view t) { paint_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), t, TextStyle{}); }},
      {"tooltip", [](std::string_view t) { hover_text_at(t, ImVec2(10, 400), 300); }},
      {"selectable text", [](std::string_view t) { selectable_text("##stored", t, TextStyle{}); }},
      {"collapsing header", [](std::string_view t) { collapsing_header(t, "stored"); }},
      {"button", [](std::string_view t) { (void)ActionButton(t).ui(); }},
  };
  HeadlessUi ui;
  for (const auto& l : languages) {
    // Set before the frame, since the widgets turn the stored text into a sentence when they draw
    // it; the same stored string is used for all three languages.
    i18n::set_resolved(l.language);
    for (const auto& w : widgets) {
      SCOPED_TRACE(std::string(w.widget) + " in " + std::string(i18n::code(l.language)));
      ui.frame([&] { w.draw(stored); });
      const Recorded* drawn = ui.recorder.text(l.sentence);
      // Some widgets record the sentence as a text and others as the label of a control, so either
      // will do.
      if (!drawn) drawn = ui.recorder.control(l.sentence);
      EXPECT_TRUE(drawn) << l.sentence;
    }
    ui.frame([&] {
      // The helpers that only measure or cut have to work on the sentence too. If they took the
      // stored form, its marker bytes and unfilled pattern would give other widths and breaks than
      // those drawn.
      EXPECT_EQ(measure(stored, FontFamily::Proportional, 14).x, measure(l.sentence, FontFamily::Proportional, 14).x);
      EXPECT_EQ(elide(stored, FontFamily::Proportional, 14, 80).text, elide(l.sentence, FontFamily::Proportional, 14, 80).text);
      EXPECT_EQ(wrap_text(stored, FontFamily::Proportional, 14, 120), wrap_text(l.sentence, FontFamily::Proportional, 14, 120));
      EXPECT_EQ(tooltip_size(stored, 200).y, tooltip_size(l.sentence, 200).y);
    });
  }
  // The language outlives this test. The loop uses EXPECT checks, which do not return on failure,
  // so a mismatch still reaches this line.
  i18n::set_resolved(i18n::Language::English);
}

// Where a masked text could remain in the toolkit: its text-edit state (edit buffers,
// the text Escape restores, the undo characters) and its queue of typed characters,
// each over its whole allocation. Searched for the first four characters, in UTF-8
// and as the toolkit's glyph codes, so a partial copy counts too.
bool toolkit_holds(std::string_view secret) {
  const std::string narrow(secret.substr(0, 4));
  // Widened byte by byte, which matches the toolkit's characters only for ASCII. The secret must
  // not be empty either, as an empty text is found in every buffer.
  const std::basic_string<ImWchar> wide(narrow.begin(), narrow.end());
  // Takes the capacity, not the size: shortening one of the toolkit's vectors leaves the old
  // characters in memory past its end. A buffer that was never allocated holds nothing.
  auto in_bytes = [&](const char* data, int capacity) {
    return data && std::string_view(data, static_cast<std::size_t>(capacity)).find(narrow) != std::string_view::npos;
  };
  auto in_chars = [&](const ImWchar* data, int capacity) {
    return data && std::basic_string_view<ImWchar>(data, static_cast<std::size_t>(capacity)).find(wide) !=
                       std::basic_string_view<ImWchar>::npos;
  };
  // The toolkit has one edit state shared by its text fields, so what one field leaves in it stays
  // until it is wiped or another edit replaces it.
  const ImGuiInputTextState& state = GImGui->InputTextState;
  const ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
  return in_chars(state.TextW.Data, state.TextW.Capacity) || in_bytes(state.TextA.Data, state.TextA.Capacity) ||
         in_bytes(state.InitialTextA.Data, state.InitialTextA.Capacity) ||
         in_chars(state.Stb.undostate.undo_char, STB_TEXTEDIT_UNDOCHARCOUNT) || in_chars(queue.Data, queue.Capacity);
}

TEST(MaskedFieldTest, TheTextLivesInTheSecretAndTheToolkitKeepsNoCopy) {
  enum class How { Enter, Escape, ClickElsewhere, FieldGone };
  struct Case {
    const char* name;
    How how;
    const char* kept;
    bool reveal = false;  // shown on screen while typed
  };
  const std::string typed = "s3cr3t-Pa55";
  for (const Case& c : {Case{"Enter", How::Enter, "s3cr3t-Pa55"}, Case{"Escape", How::Escape, ""},
                        Case{"click elsewhere", How::ClickElsewhere, "s3cr3t-Pa55"},
                        Case{"field gone mid-edit", How::FieldGone, "s3cr3t-Pa55"},
                        Case{"revealed, Enter", How::Enter, "s3cr3t-Pa55", true},
                        Case{"revealed, field gone mid-edit", How::FieldGone, "s3cr3t-Pa55", true}}) {
    HeadlessUi ui;
    MaskedField field;
    bool shown = true;
    bool entered = false;
    auto form = [&] {
      if (shown) {
        // The field reports Enter as a click on it. The flag is accumulated because that report
        // comes in a single frame, and it has to stay false for every other way of ending the
        // edit.
        entered |= field.ui("##password", "Password", 300, c.reveal).clicked;
      } else {
        wipe_released_masked_text();  // as the frame does after its last widget
      }
      ui_icons::ActionButton("Elsewhere").ui();
    };
    ui.frame(form);
    ASSERT_TRUE(ui.recorder.control("Password")) << c.name;
    ui.click(ui.recorder.control("Password")->center(), form);
    ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
    ui.frame(form);
    // The secret already has the text while the edit is still going on. That is why a field that
    // disappears in mid-edit keeps what was typed.
    ASSERT_TRUE(field.text().equals(typed)) << c.name;
    ASSERT_TRUE(toolkit_holds(typed)) << "while editing the toolkit has its copy: the probe sees it";
    ASSERT_TRUE(ui.recorder.control_id("##password")) << c.name;
    // The recorder gets one asterisk per character, 11 here, also when the field is revealed on
    // screen, so the plain text does not reach the recorded items.
    EXPECT_EQ(ui.recorder.control_id("##password")->value, std::string(typed.size(), '*')) << c.name;

    switch (c.how) {
      case How::Enter:
      case How::Escape: {
        const ImGuiKey key = c.how == How::Enter ? ImGuiKey_Enter : ImGuiKey_Escape;
        // The key goes down and up in separate frames, so that the toolkit sees both the press and
        // the release.
        ui.press(key, true);
        ui.frame(form);
        ui.press(key, false);
        ui.frame(form);
        break;
      }
      case How::ClickElsewhere:
        ASSERT_TRUE(ui.recorder.control("Elsewhere")) << c.name;
        ui.click(ui.recorder.control("Elsewhere")->center(), form);
        break;
      case How::FieldGone:
        shown = false;
        // The toolkit drops an active item at the start of the frame after one in which it was not
        // drawn, so the active id is clear only in the second frame without the field.
        ui.frame(form);
        ui.frame(form);
        break;
    }
    EXPECT_TRUE(field.text().equals(c.kept)) << c.name;
    EXPECT_EQ(entered, c.how == How::Enter) << c.name;
    EXPECT_EQ(ImGui::GetActiveID(), 0u) << c.name;
    EXPECT_FALSE(toolkit_holds(typed)) << c.name;
  }
}

TEST(MaskedFieldTest, TypingStopsAtTheFixedCapacity) {
  HeadlessUi ui;
  MaskedField field(8);
  // Ten characters are typed into a field made for eight, and the last two are dropped. The
  // capacity is compared with its earlier value because a buffer that grew would have to copy the
  // secret to new memory.
  const std::size_t capacity = field.text().capacity();
  auto form = [&] { field.ui("##key", "Key", 300); };
  ui.type("Key", "0123456789", HeadlessUi::End::Enter, form);
  EXPECT_EQ(field.text().view(), "01234567");
  EXPECT_EQ(field.text().capacity(), capacity);
}

}  // namespace
}  // namespace qv_launcher

/*
 * Drives the first-run page in a headless Dear ImGui context and checks what was drawn and what
 * became of the state. Each frame builds a view from the state and then draws it with that state
 * at hand, so the view carries a change made while drawing only from the next frame on. The tests
 * take positions from the recorder, from ImGui's windows or from the painted vertices, and feed
 * them back as pointer input. A newly opened panel is given two frames before its place is read.
 * The last two tests put something unusable where the receipt belongs, and check that start
 * refuses, that existing content stays as it was, and that the page says what to remove.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domain/first_run.hpp"
#include "headless_ui.hpp"
#include "screens/first_run_page.hpp"
#include "testsupport/temp_dir.hpp"
#include "widgets/color.hpp"
#include "widgets/fonts_test_helper.hpp"

namespace qv_launcher {
namespace {

using first_run::Document;
using testing::HeadlessUi;

// The welcome page drawn as the shell draws it: the whole window, the state kept
// between frames.
class WelcomePage : public ::testing::Test {
 protected:
  // Fixed numbers further down depend on this default size: the centre at 580, 380 and the bottom
  // edge at 760.
  explicit WelcomePage(ImVec2 window = ImVec2(1160, 760)) : ui(window) {}
  // The real faces: the list's and the viewer's line heights are theirs.
  void SetUp() override {
    // Font state lives outside the fixture, so it is cleared before and after each test to keep
    // one test's faces from reaching another.
    fonts::reset_fonts();
    ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
  }
  void TearDown() override { fonts::reset_fonts(); }

  // Draws one frame. The default pointer lies outside the window, so nothing is hovered unless a
  // test asks for it. The view is built before draw receives the state, which makes it a picture
  // of the state as the previous frame or the test left it.
  void frame(ImVec2 p = ImVec2(-100, -100), bool down = false) {
    ui.pointer(p, down);
    ui.frame([&] {
      const first_run_page::View v = first_run_page::view({.language = language,
                                                           .available_width = ImGui::GetContentRegionAvail().x,
                                                           .eula_agreed = s.eula_agreed,
                                                           .privacy_acknowledged = s.privacy_acknowledged,
                                                           .error = s.error,
                                                           .unreadable_receipt =
                                                               s.unreadable_receipt
                                                                   ? std::optional(s.unreadable_receipt->string())
                                                                   : std::nullopt,
                                                           .receipt_fault = s.receipt_fault,
                                                           .viewer = s.viewer,
                                                           .full_document = s.full_document});
      out = first_run_page::draw(v, s);
    });
  }
  // Hover, press and release each get their own frame, because ImGui compares the button between
  // frames: a press and release within one frame would not be seen as two steps.
  void click(ImVec2 p) {
    frame(p);
    frame(p, true);
    frame(p);
  }
  // A missing label is reported here but does not end the test, and the result is then null.
  // Callers that go on to use the position must assert it first.
  const Recorded* text(std::string_view label) {
    const Recorded* r = ui.recorder.text(label);
    EXPECT_TRUE(r) << label;
    return r;
  }
  // ImGui keeps a window's record after it closes, so a rectangle from here does not prove that
  // the viewer is open. Before the first opening the result is an empty rectangle.
  static ImRect viewer_rect() {
    const ImGuiWindow* w = ImGui::FindWindowByName("first-run-document");
    return w ? w->Rect() : ImRect();
  }

  HeadlessUi ui;
  i18n::Language language = i18n::Language::English;
  first_run::State s;
  // The answer of the last frame only; the next frame overwrites it, so it has to be read or saved
  // in between.
  first_run_page::Result out;
};

TEST_F(WelcomePage, TheMainButtonIs48HighAndEachRowAtLeast66) {
  frame();
  const Recorded* start = ui.recorder.control("Agree and get started");
  ASSERT_TRUE(start);
  EXPECT_FLOAT_EQ(start->max.y - start->min.y, 48);
  const Recorded* rows[] = {text("I agree to the End User License Agreement."), text("I have read the Privacy Policy."),
                            text("I agree to receive marketing messages.")};
  ASSERT_TRUE(rows[0] && rows[1] && rows[2]);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // The distance between two rows' texts is one row's height plus the gap ImGui leaves between
  // items. Without the added spacing, a row of 66 less that gap would pass.
  EXPECT_GE(rows[1]->min.y - rows[0]->min.y, 66 + spacing);
  EXPECT_GE(rows[2]->min.y - rows[1]->min.y, 66 + spacing);
}

// Each row's "View" label, as its glyphs were painted, is centred in its button and lies
// whole inside it, in each language and at each window size the page is shown at.
TEST_F(WelcomePage, EachViewLabelIsCentredWholeInItsButton) {
  const ImU32 ink = packed(palette::kAccent);
  for (const float window : {620.0f, 1160.0f, 1600.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(window, 760);
    for (const i18n::Language l : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
      SCOPED_TRACE(std::string(i18n::code(l)) + " at " + std::to_string(static_cast<int>(window)));
      language = l;
      // The atlas takes what the frame before asked of it.
      frame();
      ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
      frame();
      std::vector<Recorded> buttons;
      for (const Recorded& r : ui.recorder.items())
        if (r.kind == Recorded::Kind::Control && r.id == "view") buttons.push_back(r);
      ASSERT_EQ(buttons.size(), 3u);
      for (const Recorded& b : buttons) {
        EXPECT_EQ(b.label, first_run_page::texts(l).text[8]);
        // The label's extent: the button's own fill and border are other colours.
        ImRect label(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
          for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.col == ink && ImRect(b.min, b.max).Contains(v.pos)) label.Add(v.pos);
        ASSERT_LT(label.Min.x, label.Max.x) << "no label painted in the button";
        // Nothing of it beyond the button, where the toolkit's clipping would cut it.
        const ImRect around(ImVec2(b.min.x - 40, b.min.y), ImVec2(b.max.x + 40, b.max.y));
        for (int i = 0; i < data->CmdListsCount; ++i)
          for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.col == ink && around.Contains(v.pos)) {
              EXPECT_TRUE(ImRect(b.min, b.max).Contains(v.pos)) << v.pos.x << "," << v.pos.y;
            }
        // Space between border and ink on each side. A button from 100 to 180 with ink from 121 to
        // 160 gives 21 and 20, which differ by 1 and pass the limit of 2.
        const float left = label.Min.x - b.min.x, right = b.max.x - label.Max.x;
        EXPECT_LE(std::abs(left - right), 2.0f) << "from the left border " << left << ", from the right " << right;
        EXPECT_GE(std::min(left, right), ImGui::GetStyle().FramePadding.x - 1) << "inside the frame's padding";
        EXPECT_TRUE(testing::shown_whole(b));
      }
    }
  }
}

TEST_F(WelcomePage, TheLanguageListShowsAllThreeLanguages) {
  for (const i18n::Language l : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
    language = l;
    frame();
    const Recorded* combo = ui.recorder.control_id("first-run-language");
    ASSERT_TRUE(combo);
    click(combo->center());
    // One more frame, because ImGui hides a new popup for a frame while it measures it.
    frame();
    std::vector<Recorded> choices;
    for (const Recorded& r : ui.recorder.items())
      if (r.id == "first-run-language-choice") choices.push_back(r);
    ASSERT_EQ(choices.size(), 3u);
    // ImGui names a combo's popup after its nesting depth, 00 being the outermost. The window
    // outlives its closing, so finding it is not enough and Active is checked too.
    const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
    ASSERT_TRUE(list && list->Active);
    for (const Recorded& c : choices) {
      // The clip rectangle is the part of the list that can be seen, so a choice inside it is
      // neither cut off nor in need of scrolling.
      EXPECT_TRUE(list->InnerClipRect.Contains(ImRect(c.min, c.max)))
          << c.label << " " << c.min.x << "," << c.min.y << " " << c.max.x << "," << c.max.y << " in "
          << list->InnerClipRect.Min.x << "," << list->InnerClipRect.Min.y << " " << list->InnerClipRect.Max.x << ","
          << list->InnerClipRect.Max.y;
      EXPECT_LE(c.max.y, 760) << c.label;
    }
    EXPECT_EQ(choices[0].label, "한국어");
    EXPECT_EQ(choices[2].label, "日本語");
    click(ImVec2(5, 700));  // closes the list
  }
}

// Each row's view button and the DPA link open their own document; a language picked
// from the list is the page's answer.
TEST_F(WelcomePage, ViewButtonsOpenTheirDocumentAndALanguageIsPicked) {
  // Finds the n-th drawn item with an id, counting from 0 in recorded order, as the three view
  // buttons share one id. It returns the centre by value, or nothing when fewer items were drawn.
  const auto nth = [&](std::string_view id, std::size_t n) {
    std::vector<Recorded> found;
    for (const Recorded& r : ui.recorder.items())
      if (r.id == id) found.push_back(r);
    return n < found.size() ? std::optional(found[n].center()) : std::nullopt;
  };
  const struct {
    const char* id;
    std::size_t n;
    Document opens;
  } rows[] = {{"view", 0, Document::Eula}, {"view", 1, Document::Privacy}, {"view", 2, Document::Marketing},
              {"dpa", 0, Document::Dpa}};
  for (const auto& row : rows) {
    // The document opened by the row before lies over the page and would take the next click, so
    // it is closed before the buttons are looked up.
    s.viewer.reset();
    frame();
    const auto at = nth(row.id, row.n);
    ASSERT_TRUE(at) << row.id << " " << row.n;
    click(*at);
    EXPECT_EQ(s.viewer, row.opens) << row.id << " " << row.n;
  }

  s.viewer.reset();
  frame();
  const Recorded* language_box = ui.recorder.control_id("first-run-language");
  ASSERT_TRUE(language_box);
  click(language_box->center());
  frame();
  const auto japanese = nth("first-run-language-choice", 2);
  ASSERT_TRUE(japanese);
  std::optional<i18n::Language> picked;
  // The same three steps as click(), written out because out is replaced each frame: this way a
  // pick reported in any of the three is kept.
  for (bool down : {false, true, false}) {
    frame(*japanese, down);
    if (out.language) picked = out.language;
  }
  EXPECT_EQ(picked, i18n::Language::Japanese);
}

TEST_F(WelcomePage, TheViewerIsAPaddedPanelCentredAtEveryOpening) {
  std::vector<ImRect> places;
  for (int opening = 0; opening < 3; ++opening) {
    s.viewer = Document::Privacy;
    frame();
    // The second frame is the one to measure, since ImGui hides and sizes a new panel during the
    // first.
    frame();
    const ImRect panel = viewer_rect();
    places.push_back(panel);
    // Half of the 1160 by 760 window, with one pixel of tolerance.
    EXPECT_NEAR(panel.GetCenter().x, 580, 1);
    EXPECT_NEAR(panel.GetCenter().y, 380, 1);
    const Recorded* title = text("Privacy Policy");
    ASSERT_TRUE(title);
    EXPECT_GE(title->min.x - panel.Min.x, 20);
    EXPECT_GE(title->min.y - panel.Min.y, 16);
    const Recorded* close = ui.recorder.control("Close");
    ASSERT_TRUE(close);
    EXPECT_NEAR(panel.Max.x - close->max.x, 24, 1) << "at the padded right edge";
    s.viewer.reset();
    // Two frames without the viewer let it close fully, so the next round is a real reopening and
    // not the same panel carried on.
    frame();
    frame();
  }
  // The first and third openings are compared exactly, which would show a drift that the one-pixel
  // tolerance on the centre lets through.
  EXPECT_EQ(places[0].Min.x, places[2].Min.x);
  EXPECT_EQ(places[0].Min.y, places[2].Min.y);
}

TEST_F(WelcomePage, TheViewerStaysInPlaceWhenItShowsTheFullDocument) {
  s.viewer = Document::Eula;
  frame();
  frame();
  const ImRect summary = viewer_rect();
  const Recorded* full = ui.recorder.control("Open full document");
  ASSERT_TRUE(full);
  click(full->center());
  // Asserted because without the switch the two rectangles would both be the summary's and the
  // comparison would prove nothing.
  ASSERT_TRUE(s.full_document);
  frame();
  frame();
  const ImRect document = viewer_rect();
  EXPECT_FLOAT_EQ(document.Min.y, summary.Min.y);
  EXPECT_FLOAT_EQ(document.Max.y, summary.Max.y);
}

TEST_F(WelcomePage, AClickOutsideTheViewerClosesItAClickInsideDoesNot) {
  s.viewer = Document::Eula;
  frame();
  frame();
  const ImRect panel = viewer_rect();
  // Just inside the lower left corner: 30 pixels in and 6 up from the bottom edge. The later click
  // lands 10 pixels left of the panel, so only the side of the border differs.
  click(ImVec2(panel.Min.x + 30, panel.Max.y - 6));
  EXPECT_EQ(s.viewer, Document::Eula);
  click(ImVec2(panel.Min.x - 10, panel.Min.y + 10));
  EXPECT_FALSE(s.viewer);
  frame();
  // Clearing the state is not the whole of closing: ImGui holds its own list of open popups, and
  // one left there would go on blocking the page. The flag makes the search ignore which window's
  // id scope opened it.
  EXPECT_FALSE(ImGui::IsPopupOpen("first-run-document", ImGuiPopupFlags_AnyPopupId));
}

// The dim is at full strength from the panel's first shown frame (the toolkit hides a
// new panel for one frame while it sizes it): a still window draws no more frames to
// finish a fade.
TEST_F(WelcomePage, ThePageIsDimmedAtFullStrengthFromTheFirstFrame) {
  frame();
  s.viewer = Document::Dpa;
  frame();
  frame();
  // The full-strength colour is compared exactly, alpha included, so a dim that is still fading in
  // does not match.
  const ImU32 dim = ImGui::GetColorU32(ImGuiCol_ModalWindowDimBg);
  bool found = false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount && !found; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
      if (v.col == dim && v.pos.x <= 0 && v.pos.y <= 0) found = true;
  EXPECT_TRUE(found);
}

TEST_F(WelcomePage, TheFullDocumentIsTheShippedMarkdownRendered) {
  for (const i18n::Language l : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
    language = l;
    s.viewer = Document::Dpa;
    // Set directly instead of through the button, so the first frame already opens the viewer on
    // the full text.
    s.full_document = true;
    frame();
    frame();
    const first_run_page::Texts& t = first_run_page::texts(l);
    // The bold review line and the headings are texts of their own, without markup.
    for (const Recorded& r : ui.recorder.items()) EXPECT_FALSE(r.label.contains("**") || r.label.starts_with("#")) << r.label;
    // These strings come from the summary table, yet the full document is what is open: its text
    // must hold the first section's heading and paragraph in the same words, in each language.
    EXPECT_TRUE(ui.recorder.has_text(t.summary[3][0].heading));
    EXPECT_TRUE(ui.recorder.has_text(t.summary[3][0].paragraph));
    s.viewer.reset();
    frame();
  }
}

TEST_F(WelcomePage, AReceiptThatIsNoTextIsNamedWithWhatToDoWrappedInTheColumn) {
  testsupport::TempDir dir;
  // A long folder name: the line must wrap to stay inside the window.
  const std::filesystem::path receipt = dir / std::string(120, 'd') / "review-receipt";
  std::filesystem::create_directories(receipt.parent_path());
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the file exists and can be opened but is not
  // text.
  testsupport::write_file(receipt, "schema = 1\neula-agreed = \xff\xfe\n");
  s = first_run::State::load(receipt);
  EXPECT_EQ(s.unreadable_receipt, receipt);
  // Both required consents are given, so a missing one cannot be why start returns false.
  s.eula_agreed = s.privacy_acknowledged = true;
  ASSERT_FALSE(s.start(receipt, "en", qv::system_clock()));
  EXPECT_EQ(s.unreadable_receipt, receipt) << "each press meets the same file";
  EXPECT_EQ(testsupport::read_file(receipt), "schema = 1\neula-agreed = \xff\xfe\n") << "nothing written";
  const std::pair<i18n::Language, std::string_view> rows[] = {
      {i18n::Language::English, "is not readable text; remove it to continue."},
      {i18n::Language::Korean, "계속하려면 이 파일을 삭제하세요."},
      {i18n::Language::Japanese, "続けるにはこのファイルを削除してください。"}};
  for (const auto& [l, ending] : rows) {
    language = l;
    frame();
    const std::string line = first_run_page::unreadable_line(first_run_page::texts(l), receipt.string());
    EXPECT_TRUE(line.ends_with(ending)) << line;
    EXPECT_NE(line.find(receipt.string()), std::string::npos);
    const Recorded* shown = text(line);
    ASSERT_TRUE(shown);
    EXPECT_LE(shown->max.x, ImGui::GetIO().DisplaySize.x) << "cut at the edge";
    // Taller than 20 pixels means that the long path was wrapped, while the check on the right
    // edge alone would also pass for a line cut short.
    EXPECT_GT(shown->max.y - shown->min.y, 20) << "on more than one line";
  }
}

// A folder or a link where the receipt belongs: nothing was saved, so the line names what
// stands there and says to remove it, as for a receipt that is no text.
TEST_F(WelcomePage, AFolderOrALinkInTheReceiptsPlaceIsNamedWithWhatToDo) {
  testsupport::TempDir dir;
  const std::filesystem::path receipt = dir / "review-receipt";
  const std::filesystem::path elsewhere = dir / "elsewhere";
  // The link's target is a regular file with readable text, so the refusal has to come from the
  // link itself and not from what it leads to.
  testsupport::write_file(elsewhere, "schema = 1\n");
  // Kept as functions because both things use the same path: each is made only after the loop has
  // cleared the one before.
  const std::pair<const char*, std::function<void()>> places[] = {
      {"a folder", [&] { std::filesystem::create_directory(receipt); }},
      {"a link", [&] { std::filesystem::create_symlink(elsewhere, receipt); }},
  };
  const std::pair<i18n::Language, std::string_view> endings[] = {
      {i18n::Language::English, "is a folder or a link, not a file; remove it to continue."},
      {i18n::Language::Korean, "계속하려면 이 항목을 삭제하세요."},
      {i18n::Language::Japanese, "続けるにはこれを削除してください。"}};
  for (const auto& [what, make] : places) {
    SCOPED_TRACE(what);
    // Does nothing on the first pass, when the path is still free. Given a link, remove_all takes
    // away the link and leaves its target, so elsewhere would survive here too.
    std::filesystem::remove_all(receipt);
    make();
    s = first_run::State::load(receipt);
    EXPECT_EQ(s.unreadable_receipt, receipt);
    EXPECT_EQ(s.receipt_fault, first_run::ReceiptFault::NotAFile);
    s.eula_agreed = s.privacy_acknowledged = true;
    ASSERT_FALSE(s.start(receipt, "en", qv::system_clock()));
    EXPECT_EQ(s.receipt_fault, first_run::ReceiptFault::NotAFile) << "each press meets the same thing";
    // Writing through the link would change this file, so its content is compared after start has
    // refused. In the folder's pass it is simply untouched.
    EXPECT_EQ(testsupport::read_file(elsewhere), "schema = 1\n") << "nothing written through the link";
    for (const auto& [l, ending] : endings) {
      language = l;
      frame();
      // The fault selects the wording: without this argument, as in the test above, the line
      // speaks of unreadable text instead of a folder or a link.
      const std::string line = first_run_page::unreadable_line(first_run_page::texts(l), receipt.string(),
                                                                  first_run::ReceiptFault::NotAFile);
      EXPECT_TRUE(line.ends_with(ending)) << line;
      EXPECT_NE(line.find(receipt.string()), std::string::npos);
      EXPECT_TRUE(ui.recorder.has_text(line)) << line;
      // Looks at the start of each label, so a save error is found even when details follow it.
      for (const Recorded& r : ui.recorder.items())
        EXPECT_FALSE(r.label.starts_with(first_run_page::texts(l).save_failed)) << "nothing was saved: " << r.label;
    }
  }
}

}  // namespace
}  // namespace qv_launcher

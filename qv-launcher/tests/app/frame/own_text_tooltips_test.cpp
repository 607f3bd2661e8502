// Tooltips that say something new and hide nothing the user is choosing: a control whose
// text is drawn whole has none, one whose text is shortened shows it whole, and a
// drop-down shows none while its own list is open.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "screens/settings_row.hpp"
#include "widgets/fonts_test_helper.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::HeadlessUi;

bool list_open() { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }

// The choice `label` of the open list, or nullptr.
const Recorded* list_choice(const Recorder& r, std::string_view label) {
  for (const Recorded& item : r.items())
    if (item.kind == Recorded::Kind::Control && item.id == "option" && item.label == label) return &item;
  return nullptr;
}

enum class Widget { ChoiceButton, DropDown, DropDownChoice };

struct OwnTextCase {
  const char* name;
  Widget widget;
  float width;  // of the button, or of the drop-down's box and so of its list
  std::string_view text;
  bool cut;  // drawn shortened
};

// The pointer rests on each control (a choice of an open list: on the list's second
// choice, the current one listed first).
TEST(OwnTextTooltips, OnlyATextDrawnShortenedGetsATooltipShowingItWhole) {
  const OwnTextCase cases[] = {
      {"a choice button's label whole", Widget::ChoiceButton, 200, "General", false},
      {"a choice button's label shortened", Widget::ChoiceButton, 70, "Connection defaults", true},
      {"a drop-down's value whole", Widget::DropDown, 240, "Company · Acme", false},
      {"a drop-down's value shortened", Widget::DropDown, 110, "Company · Acme", true},
      {"a choice of an open list whole", Widget::DropDownChoice, 240, "Personal space", false},
      {"a choice of an open list shortened", Widget::DropDownChoice, 90, "Personal space", true},
  };
  for (const OwnTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    const std::string text(c.text);
    const std::vector<settings_view::Choice> choices = {{"w1", "Company · Acme"}, {"personal", "Personal space"}};
    const ImVec2 at(300, 200);
    auto body = [&] {
      ImGui::SetCursorScreenPos(at);
      if (c.widget == Widget::ChoiceButton) {
        ui_icons::choice_button(text, false, c.width);
        return;
      }
      const std::string shown = c.widget == Widget::DropDown ? text : "Company · Acme";
      settings_view::select(ImGui::GetID("drop-down"), at, ImVec2(at.x + c.width, at.y + 38), "w1", choices, shown);
    };
    ui.frame(body);
    const Recorded* control = ui.recorder.control(c.widget == Widget::ChoiceButton ? text : "Company · Acme");
    ASSERT_TRUE(control);
    ImVec2 rest = control->center();
    if (c.widget == Widget::DropDownChoice) {
      ui.click(rest, body);
      ui.pointer(ImVec2(-100, -100), false);
      ui.frame(body);
      ASSERT_TRUE(list_open());
      const Recorded* choice = ui.recorder.control(text);
      ASSERT_TRUE(choice);
      rest = choice->center();
    }
    // As the window draws after the pointer came: the tooltip appears hidden for a frame.
    for (int i = 0; i < 3; ++i) {
      ui.pointer(rest, false);
      ui.frame(body);
    }
    const ImGuiWindow* tip = HeadlessUi::tooltip();
    EXPECT_EQ(tip != nullptr, c.cut);
    if (!tip || !c.cut) continue;
    const Recorded* whole = ui.recorder.text(text);
    ASSERT_TRUE(whole) << "the whole text";
    EXPECT_TRUE(tip->Rect().Contains(ImRect(whole->min, whole->max)));
    if (c.widget == Widget::DropDownChoice) {
      // On the choice it explains, not on the next one.
      const Recorded* choice = ui.recorder.control(text);
      ASSERT_TRUE(choice);
      EXPECT_GE(tip->Pos.y, choice->min.y);
      EXPECT_LE(tip->Pos.y + tip->Size.y, choice->max.y);
    }
  }
}

class OwnTextTooltipsOnPages : public ::testing::Test {
 protected:
  ~OwnTextTooltipsOnPages() override {
    i18n::set_resolved(i18n::Language::English);
    fonts::reset_fonts();
  }

  // A frame of the App at `size` with the pointer at `p`, the characters the frames before
  // asked for in the atlas, as the window builds them.
  void draw(ImVec2 p, bool down = false) {
    ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
    ImGui::GetIO().DisplaySize = size;
    h->process_background(h.loop);
    ui.pointer(p, down);
    ui.draw(*h);
  }
  // The pointer resting on the control recorded under `label`, over the frames the
  // window draws after it came; false when no frame drew the control.
  bool rest_on(const std::string& label) {
    draw(ImVec2(-100, -100));
    draw(ImVec2(-100, -100));
    const Recorded* r = ui.recorder.control(label);
    if (!r) return false;
    const ImVec2 c = r->center();
    for (int i = 0; i < 3; ++i) draw(c);
    return true;
  }
  void signed_in_to_a_company() {
    h.services.stores.configured = "wss://directory.quorvel.example/v1/registry";
    h.services.stores.viewer_credential = true;
    h->team.data = team::Data::Loaded;
    h->team.workspaces = {Workspace{.id = "w1", .name = "Acme"}};
    h->team.account_teams = {AccountTeam{"w1", "Acme", "member"}};
    h->team.selected_workspace = "w1";
  }

  ImVec2 size{1160, 760};
  HeadlessUi ui;
  Harness h;
};

// The texts found drawn whole under a tooltip repeating them, in English at 1160 x 760.
TEST_F(OwnTextTooltipsOnPages, ATextDrawnWholeHasNoTooltipRepeatingIt) {
  const struct {
    Tab tab;
    const char* label;
  } cases[] = {
      {Tab::Account, "Company · Acme"},
      {Tab::Settings, "General"},
      {Tab::Settings, "Connection defaults"},
  };
  signed_in_to_a_company();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    h->tab = c.tab;
    ASSERT_TRUE(rest_on(c.label));
    EXPECT_EQ(HeadlessUi::tooltip(), nullptr);
  }
}

// The space list open on the Computers and Account pages, the pointer moved on from where
// it opened the list to rest on the list's first choice, the current one, over the box: no
// tooltip of the selector, and none of a choice drawn whole, in each language.
TEST_F(OwnTextTooltipsOnPages, NoTooltipWhileTheSpaceListIsOpen) {
  signed_in_to_a_company();
  for (const i18n::Language language : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese})
    for (const Tab tab : {Tab::Computers, Tab::Account}) {
      SCOPED_TRACE(std::string(i18n::code(language)) + (tab == Tab::Computers ? " on Computers" : " on Account"));
      i18n::set_resolved(language);
      h->tab = tab;
      draw(ImVec2(-100, -100));
      draw(ImVec2(-100, -100));
      const std::string current = i18n::format_text("회사 · {name}", {{"name", "Acme"}});
      const Recorded* box = ui.recorder.control(current);
      ASSERT_TRUE(box);
      const ImVec2 c = box->center();
      draw(c);
      draw(c, true);
      draw(c);
      draw(c);
      ASSERT_TRUE(list_open());
      const Recorded* choice = list_choice(ui.recorder, current);
      ASSERT_TRUE(choice);
      const ImVec2 on(choice->min.x + 20, choice->center().y);
      for (int i = 0; i < 3; ++i) draw(on);
      ASSERT_TRUE(list_open());
      EXPECT_EQ(HeadlessUi::tooltip(), nullptr);
      ImGui::ClosePopupToLevel(0, false);
    }
}

// Without a company the selector's help says how to get one, only while its list is closed.
TEST_F(OwnTextTooltipsOnPages, TheSelectorsHelpIsNotOverItsOpenList) {
  h.services.stores.configured = "wss://directory.quorvel.example/v1/registry";
  h.services.stores.viewer_credential = true;
  h->tab = Tab::Computers;
  const std::string personal = ui_text("내 공간");
  ASSERT_TRUE(rest_on(personal));
  ASSERT_NE(HeadlessUi::tooltip(), nullptr) << "the help, the list closed";
  const ImVec2 c = ui.recorder.control(personal)->center();
  draw(c, true);
  for (int i = 0; i < 3; ++i) draw(c);
  ASSERT_TRUE(list_open());
  EXPECT_EQ(HeadlessUi::tooltip(), nullptr);
}

}  // namespace
}  // namespace qv_launcher

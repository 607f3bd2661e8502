// The Settings page's section buttons in the App's window, at its smallest size and at
// its usual one, in each interface language: a section's name is how the user finds it,
// so each button draws its name whole, never shortened.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "screens/settings_page.hpp"
#include "widgets/fonts_test_helper.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::HeadlessUi;

class SettingsSections : public ::testing::TestWithParam<i18n::Language> {
 protected:
  void SetUp() override {
    fonts::reset_fonts();
    i18n::set_resolved(GetParam());
    h->tab = Tab::Settings;
  }
  void TearDown() override {
    i18n::set_resolved(i18n::Language::English);
    fonts::reset_fonts();
  }

  // A frame at `size`, with the characters the frames before asked for in the atlas, as
  // the window builds them before each frame.
  void draw(ImVec2 size) {
    ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
    ImGui::GetIO().DisplaySize = size;
    ui.draw(*h);
  }

  // The texts drawn on the control recorded under `label`.
  std::vector<std::string> texts_on(std::string_view label) {
    const Recorded* button = nullptr;
    for (const Recorded& r : ui.recorder.items())
      if (r.kind == Recorded::Kind::Control && r.label == label) button = &r;
    if (!button) return {"no button " + std::string(label)};
    std::vector<std::string> out;
    const ImRect area(button->min, button->max);
    for (const Recorded& r : ui.recorder.items())
      if (r.kind == Recorded::Kind::Text && area.Contains(r.center())) out.push_back(r.label);
    return out;
  }

  HeadlessUi ui;
  Harness h;
};

TEST_P(SettingsSections, EachButtonDrawsItsWholeNameAtTheSmallestAndTheUsualSize) {
  for (const ImVec2 size : {ImVec2(1160, 760), ImVec2(620, 520)}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(size.x)) + "x" + std::to_string(static_cast<int>(size.y)));
    // The first frames bring the page's characters into the atlas and settle the layout.
    for (int frame = 0; frame < 3; ++frame) draw(size);
    for (int i = 0; i <= static_cast<int>(settings_view::SettingsTab::Advanced); ++i) {
      const auto section = static_cast<settings_view::SettingsTab>(i);
      const std::string name = ui_text(settings_view::settings_card_texts(section, false).first);
      EXPECT_EQ(texts_on(name), std::vector<std::string>{name});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InEachLanguage, SettingsSections,
                         ::testing::Values(i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese),
                         [](const ::testing::TestParamInfo<i18n::Language>& param) {
                           return std::string(i18n::code(param.param));
                         });

}  // namespace
}  // namespace qv_launcher

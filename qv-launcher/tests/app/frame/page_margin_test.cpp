// One right margin on every page: at each window size the content of each page (its texts,
// controls and the cards around them) ends kPageMargin before the window's right edge, and
// a page whose content fills the width ends exactly there, whether or not its scroll bar
// shows, so the content's right edge stays put as the tab changes; no scroll bar lies over
// what scrolls with it.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "qv_stream/connections.hpp"
#include "testsupport/host_runtime.hpp"
#include "widgets/fonts_test_helper.hpp"
#include "widgets/layout.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::HeadlessUi;

constexpr float kEdgeSlack = 0.5f;  // rounding of the toolkit's positions

// The smallest window (where every page scrolls), the usual one (where the Settings page
// scrolls) and a large one (where it does not).
const ImVec2 kMarginSizes[] = {{620, 520}, {1160, 760}, {1600, 1000}};

struct MarginPage {
  const char* name;
  std::function<void(Harness&)> set;
  bool fills = true;          // its content runs across the page; else a narrower form or column
  bool consent = true;        // past the welcome page
  // A section at the page's end opened by a click, and a text it shows once scrolled to.
  const char* open = nullptr;
  const char* opened_shows = nullptr;
};

// Saved addresses enough for the identities' area to scroll, in the profile's file, which
// each pass reads.
void many_saved_addresses() {
  std::vector<qv_stream::connections::Connection> saved;
  for (int i = 0; i < 12; ++i)
    saved.push_back({.name = "Studio " + std::to_string(i),
                     .address = "10.0.0." + std::to_string(i) + ":4433",
                     .fingerprint = std::string(64, 'a')});
  ASSERT_TRUE(qv_stream::connections::write_all(saved));
}

std::vector<MarginPage> margin_pages() {
  const auto tab = [](Tab t, settings::Section s = settings::Section::General) {
    return [t, s](Harness& h) {
      h->tab = t;
      h->settings.section = s;
    };
  };
  return {
      {"Remote", tab(Tab::Remote)},
      {"Computers", tab(Tab::Computers)},
      {"Account", tab(Tab::Account)},
      {"Security", tab(Tab::Security)},
      // Its identities' own scroll area inside the page.
      {"SecurityIdentities",
       [tab](Harness& h) {
         tab(Tab::Security)(h);
         many_saved_addresses();
       },
       true, true, "Advanced connection identity", "Studio 0"},
      {"SettingsGeneral", tab(Tab::Settings)},
      {"SettingsConnectionDefaults", tab(Tab::Settings, settings::Section::ConnectionDefaults)},
      {"SettingsHost", tab(Tab::Settings, settings::Section::Host)},
      {"SettingsAdvanced", tab(Tab::Settings, settings::Section::Advanced)},
      {"SetupChooser",
       [](Harness& h) {
         h->setup_purpose = SetupPurpose::Ask;
         h->tab = Tab::Computers;
       },
       false},
      {"SignIn",
       [](Harness& h) {
         h->store_facts.directory = "wss://directory.quorvel.example/v1/registry";
         h->tab = Tab::Account;
       },
       false},
      {"ConnectionEditor",
       [](Harness& h) {
         h->tab = Tab::Computers;
         h->directory.connection_editor = directory::ConnectionEditor{"lab", "10.0.0.5:7000"};
       },
       false},
      {"Welcome", [](Harness&) {}, false, false},
  };
}

void PrintTo(const MarginPage& page, std::ostream* out) { *out << page.name; }

class PageMarginAtEverySize : public ::testing::TestWithParam<MarginPage> {
 protected:
  PageMarginAtEverySize() { fonts::reset_fonts(); }
  ~PageMarginAtEverySize() override { fonts::reset_fonts(); }

  // Frames at `size`, with the characters they ask for in the atlas, until the toolkit has
  // laid out what the last one measured and shown or hidden the scroll bars.
  void draw_at(ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
      ui.pass(h);
    }
  }

  const testsupport::EmptyHostRuntime profile;
  HeadlessUi ui;
  Harness h{GetParam().consent};
};

std::string margin_item(const Recorded& r) {
  char box[64];
  std::snprintf(box, sizeof box, " (%.1f-%.1f)", r.min.x, r.max.x);
  if (!r.label.empty()) return "\"" + r.label + "\"" + box;
  return std::string(r.kind == Recorded::Kind::Card ? "a card" : "an item") + box;
}

// `r` was laid out in `region` or in a region inside it.
bool laid_out_in(const ImGuiWindow* region, const Recorded& r) {
  for (const ImGuiWindow* w = ImGui::FindWindowByID(r.window); w; w = w->ParentWindow)
    if (w == region) return true;
  return false;
}

TEST_P(PageMarginAtEverySize, TheContentEndsAtThePagesMarginAndTheScrollBarLiesInIt) {
  const MarginPage& page = GetParam();
  page.set(h);
  if (page.open) {
    draw_at(kMarginSizes[1]);
    ui.click_control(page.open, h);
  }
  for (const ImVec2 size : kMarginSizes) {
    SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
    draw_at(size);
    if (page.open) {
      const Recorded* header = ui.recorder.control(page.open);
      ASSERT_NE(header, nullptr) << page.open;
      const ImGuiID region = header->window;
      for (int i = 0; i < 3; ++i) {
        ImGuiWindow* w = ImGui::FindWindowByID(region);
        ASSERT_NE(w, nullptr);
        ImGui::SetScrollY(w, w->ScrollMax.y);
        draw_at(size);
      }
      EXPECT_TRUE(ui.recorder.has_text(page.opened_shows)) << page.opened_shows;
    }
    const float edge = size.x - kPageMargin;
    const Recorded* rightmost = nullptr;
    std::vector<std::string> past;
    for (const Recorded& r : ui.recorder.items()) {
      if (r.kind == Recorded::Kind::CardEnd) continue;
      if (!rightmost || r.max.x > rightmost->max.x) rightmost = &r;
      if (r.max.x > edge + kEdgeSlack) past.push_back(margin_item(r));
    }
    EXPECT_TRUE(past.empty()) << past.size() << " items run into the margin, the first " << past.front();
    ASSERT_NE(rightmost, nullptr) << "nothing drawn";
    if (page.fills) {
      EXPECT_GE(rightmost->max.x, edge - kEdgeSlack) << margin_item(*rightmost) << " short of the margin";
      // So does each card, or the card beside it.
      std::vector<std::string> short_cards;
      for (const Recorded& card : ui.recorder.items()) {
        if (card.kind != Recorded::Kind::Card || card.max.x >= edge - kEdgeSlack) continue;
        const bool beside = std::ranges::any_of(ui.recorder.items(), [&](const Recorded& other) {
          return other.kind == Recorded::Kind::Card && other.min.x >= card.max.x - kEdgeSlack &&
                 other.min.y < card.max.y && other.max.y > card.min.y;
        });
        if (!beside) short_cards.push_back(margin_item(card));
      }
      EXPECT_TRUE(short_cards.empty()) << short_cards.size() << " cards short of the margin with none beside them, "
                                       << "the first " << short_cards.front();
    }
    // A scroll bar shown lies right of all that scrolls with it.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (!w->Active || w->Hidden || !w->ScrollbarY) continue;
      const ImRect bar = ImGui::GetWindowScrollbarRect(w, ImGuiAxis_Y);
      std::vector<std::string> under;
      for (const Recorded& r : ui.recorder.items())
        if (r.kind != Recorded::Kind::CardEnd && laid_out_in(w, r) && r.max.x > bar.Min.x + kEdgeSlack)
          under.push_back(margin_item(r));
      EXPECT_TRUE(under.empty()) << under.size() << " items under " << w->Name << "'s scroll bar, the first "
                                 << under.front();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachPage, PageMarginAtEverySize, ::testing::ValuesIn(margin_pages()),
                         [](const ::testing::TestParamInfo<MarginPage>& page) { return std::string(page.param.name); });

// The sizes above draw the Settings page with its scroll bar and without it, so that the
// edge it is held to is held both ways.
TEST(PageMargin, TheSizesShowTheSettingsPagesScrollBarAndNot) {
  fonts::reset_fonts();
  HeadlessUi ui;
  Harness h;
  h->tab = Tab::Settings;
  const auto bar_shown = [&](ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
      ui.pass(h);
    }
    const Recorded* search = ui.recorder.control_id("##settings-search");
    EXPECT_NE(search, nullptr);
    const ImGuiWindow* page = search ? ImGui::FindWindowByID(search->window) : nullptr;
    EXPECT_NE(page, nullptr);
    return page && page->ScrollbarY;
  };
  EXPECT_TRUE(bar_shown(ImVec2(1160, 760)));
  EXPECT_FALSE(bar_shown(ImVec2(1600, 1000)));
  fonts::reset_fonts();
}

}  // namespace
}  // namespace qv_launcher

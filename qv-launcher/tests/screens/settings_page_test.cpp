/*
 * Draws the settings page headless and checks what it shows and which Action a click returns. Some
 * tests call the page's plain functions for cards, button widths and texts; the others use Page,
 * or a body of their own, to run draw_settings in each HeadlessUi frame and keep the Action it
 * returns. Texts and controls are then looked up in the recorder, which holds the last frame
 * drawn. Saves and language choices come back as actions and are not carried out here. The
 * interface language is shared by the process and is put back to English after use.
 */
#include "screens/settings_page.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

#include "action_name.hpp"
#include "core/i18n.hpp"
#include "headless_ui.hpp"
#include "testsupport/temp_dir.hpp"
#include "widgets/layout.hpp"

namespace qv_launcher::settings_view {
namespace {

using testsupport::TempDir;

TEST(SettingsPage, CardsByTabAndSearch) {
  using enum Card;
  struct Case {
    SettingsTab tab;
    bool searching, setup_chosen, offered;
    std::vector<Card> cards;
  };
  // The flags count only on their own tab: ConnectionDefaults with both set still has the Settings
  // card alone, and a search drops even the cards that Host would show.
  const Case cases[] = {
      {SettingsTab::General, false, false, false, {Language, Settings}},
      {SettingsTab::General, false, true, false, {Language, InitialSetup, Settings}},
      {SettingsTab::Host, false, false, true,
       {ConnectionMethod, HostScope, PersonalHosting, RegistrationNote, Registration, Settings}},
      {SettingsTab::Host, false, false, false, {ConnectionMethod, HostScope, RegistrationNote, Registration, Settings}},
      {SettingsTab::Advanced, false, false, false, {Settings, ConfigurationFiles}},
      {SettingsTab::Host, true, true, true, {Settings}},  // a search shows its results alone
      {SettingsTab::ConnectionDefaults, false, true, true, {Settings}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_cards(c.tab, c.searching, c.setup_chosen, c.offered), c.cards) << static_cast<int>(c.tab);
  EXPECT_EQ(settings_card_texts(SettingsTab::Host, true).first, "검색 결과");
  EXPECT_EQ(settings_card_texts(SettingsTab::Advanced, false).second, "네트워크, 비디오, 호환성 옵션을 설정합니다.");
}

TEST(SettingsPage, FixedValues) {
  // Four buttons share the width left by three gaps, held between 72 and 144: 300 gives 67.5 and
  // becomes 72, 700 gives 167.5 and becomes 144, 500 gives (500 - 30) / 4 = 117.5.
  EXPECT_EQ(tab_button_width(300, 10), 72);
  EXPECT_EQ(tab_button_width(700, 10), 144);
  EXPECT_EQ(tab_button_width(500, 10), 117.5f);
  // The section buttons: the even share while every name fits it; a name wider than its
  // share takes its width, the others theirs, and the row's rest is shared evenly.
  struct Row {
    std::vector<float> fits;
    float available;
    std::vector<float> widths;
  };
  // In the second row the even share is 117.5 and 141 does not fit. The names take 311 of the 470
  // left after the gaps, and the other 159 adds 39.75 to each. In the third the total stops at 4 *
  // 144 = 576, so 256 is left over and each gets 64.
  const Row rows[] = {
      {{60, 128, 40, 70}, 700, {144, 144, 144, 144}},
      {{60, 141, 40, 70}, 500, {99.75f, 180.75f, 79.75f, 109.75f}},
      {{60, 150, 40, 70}, 1000, {124, 214, 104, 134}},  // no wider in all than four even shares
      {{100, 150, 100, 100}, 300, {72, 72, 72, 72}},    // no room for the names: shortened
  };
  for (const Row& r : rows) EXPECT_EQ(section_button_widths(r.fits, r.available, 10), r.widths) << r.available;
  // A status that was not read gets the same word as an unavailable one.
  const std::pair<LoginStatus, std::string_view> words[] = {{LoginStatus::Enabled, "Enabled"},
                                                            {LoginStatus::NotRegistered, "Disabled"},
                                                            {LoginStatus::NeedsApproval, "Needs approval"},
                                                            {LoginStatus::Unavailable, "Unavailable"},
                                                            {LoginStatus::NotRead, "Unavailable"}};
  for (const auto& [status, word] : words) EXPECT_EQ(login_status_word(status), word);
  EXPECT_EQ(version_line(), "Quorvel 0.1.0 · linux · x86_64");
  EXPECT_EQ(download_url(), "https://quorvel.example/en/download");
  EXPECT_EQ(picked_language("ja"), i18n::Language::Japanese);
  EXPECT_EQ(picked_language("system"), i18n::Language::System);
  // A code it does not know falls back to the system language.
  EXPECT_EQ(picked_language("fr"), i18n::Language::System);

  struct About {
    SettingsTab tab;
    std::string_view search;
    bool visible;
  };
  // Without a search the card belongs to General; with one it shows on whichever tab is selected
  // if its own words match, in either case of letters. Spaces alone count as no search.
  const About about[] = {{SettingsTab::General, "", true},       {SettingsTab::Host, "", false},
                         {SettingsTab::Host, "version", true},   {SettingsTab::Advanced, "DOWNLOAD", true},
                         {SettingsTab::General, "zzz", false},   {SettingsTab::General, "  ", true}};
  for (const auto& a : about) EXPECT_EQ(about_visible(a.tab, a.search), a.visible) << a.search;
}

// One page with its own folder. A test changes state or inputs between frames and passes the
// object itself as the frame's body. dir comes before state, whose paths are made from it.
struct Page {
  TempDir dir;
  SettingsState state = SettingsState::load({dir / "config", dir / "host.conf"},
                                            {[] { return qv_stream::login_item::MainAppStatus::NotRegistered; },
                                             [](bool, bool, bool) -> qv::Status { return {}; }});
  PageInputs inputs;
  testing::HeadlessUi ui;
  std::optional<Action> action;
  void operator()() {
    auto r = draw_settings(state, inputs);
    // Frames that return no action leave the last one in place, so it can still be read after a
    // click and the frames that follow. A test that clicks twice has to reset it in between.
    if (r.action) action = std::move(r.action);
  }
};

TEST(SettingsPage, ShortcutsAndAbout) {
  Page p;
  p.state.tab = SettingsTab::Host;
  p.inputs.hosting = {.offered = true, .registered = true};
  // Recorded items go with the next frame, so row is read for its centre before the click draws
  // another.
  auto* row = p.ui.scroll_to("Connection requests and viewers", p);
  ASSERT_TRUE(row);
  p.ui.click(row->center(), p);
  ASSERT_TRUE(p.action);
  EXPECT_TRUE(std::holds_alternative<actions::ShowSecurity>(*p.action));
  EXPECT_TRUE(p.ui.recorder.has_text("Hosting off"));

  // Otherwise the first click's action would satisfy the ASSERT after the second.
  p.action.reset();
  p.state.search = "version";
  p.ui.frame(p);
  EXPECT_TRUE(p.ui.recorder.has_text("Quorvel 0.1.0 · linux · x86_64"));
  // No setting matches "version", but the About card does, so the page must not say nothing was
  // found.
  EXPECT_FALSE(p.ui.recorder.has_text("No matching settings."));
  auto* link = p.ui.scroll_to("Check official releases", p);
  ASSERT_TRUE(link);
  p.ui.click(link->center(), p);
  ASSERT_TRUE(p.action);
  EXPECT_EQ(std::get<actions::OpenUrl>(*p.action).url, "https://quorvel.example/en/download");

  p.state.search = "zzz-nothing";
  p.ui.frame(p);
  EXPECT_TRUE(p.ui.recorder.has_text("No matching settings."));
}

TEST(SettingsPage, CardButtonsReturnTheirActions) {
  struct Case {
    const char* what;
    SettingsTab tab;
    bool setup_chosen;
    PersonalHosting hosting;
    std::string_view control;
    std::string_view action;  // "none": the control is drawn disabled
    std::string_view search = "";
  };
  const Case cases[] = {
      {"initial setup", SettingsTab::General, true, {}, "Change initial setup", "ShowSetupChooser"},
      {"connection method", SettingsTab::Host, false, {}, "Receive remote connections", "ShowRemote"},
      {"hosting off", SettingsTab::Host, false, {.offered = true, .registered = true}, "Turn on hosting",
       "RegisterPersonalHost"},
      {"hosting running", SettingsTab::Host, false, {.offered = true, .running = true, .registered = true},
       "Stop hosting", "StopPersonalHost"},
      {"hosting busy", SettingsTab::Host, false, {.offered = true, .busy = true, .running = true}, "Processing…",
       "none"},
      {"computer name shortcut", SettingsTab::General, false, {}, "Computer name and registration", "OpenHostSettings",
       "computer name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page p;
    p.state.tab = c.tab;
    p.inputs.setup_chosen = c.setup_chosen;
    p.inputs.hosting = c.hosting;
    p.state.search = c.search;
    const Recorded* control = p.ui.scroll_to(c.control, p);
    ASSERT_TRUE(control);
    // Read before the click, which draws new frames. A disabled control is clicked all the same,
    // to see that it returns nothing.
    EXPECT_EQ(control->enabled, c.action != "none");
    p.ui.click(control->center(), p);
    EXPECT_EQ(p.action ? testing::action_name(*p.action) : "none", c.action);
    // Exactly one state of the hosting card shows.
    EXPECT_EQ(p.ui.recorder.has_text("Host process running locally"), c.hosting.running && !c.hosting.busy);
    // The flags have an order: busy hides both states, then running hides the button that turns
    // hosting on. A case that offers no hosting has neither.
    EXPECT_EQ(p.ui.recorder.control("Turn on hosting") != nullptr,
              c.hosting.offered && !c.hosting.busy && !c.hosting.running);
  }
}

// The card speaks the interface language, its buttons included.
TEST(SettingsPage, PersonalHostingCardInEachLanguage) {
  struct Case {
    i18n::Language language;
    std::string_view turn_on, hosting_off, stop, running, inventory;
  };
  const Case cases[] = {
      {i18n::Language::English, "Turn on hosting", "Hosting off", "Stop hosting", "Host process running locally",
       "Account inventory: online"},
      {i18n::Language::Korean, "호스팅 켜기", "호스팅 꺼짐", "호스팅 중지", "로컬에서 호스트 프로세스 실행 중",
       "계정 컴퓨터 목록: 온라인"},
      {i18n::Language::Japanese, "ホスティングをオンにする", "ホスティングはオフ", "ホスティングを停止",
       "ローカルでホストプロセスが実行中", "アカウントのコンピューター一覧: オンライン"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(i18n::code(c.language));
    Page p;
    i18n::set_resolved(c.language);
    p.state.tab = SettingsTab::Host;
    p.inputs.hosting = {.offered = true, .registered = true, .inventory_online = true};
    EXPECT_TRUE(p.ui.scroll_to(c.turn_on, p));
    EXPECT_TRUE(p.ui.recorder.has_text(c.hosting_off));
    EXPECT_TRUE(p.ui.recorder.has_text(c.inventory));
    // registered stays true, so this also checks that running wins over being registered but off.
    p.inputs.hosting.running = true;
    EXPECT_TRUE(p.ui.scroll_to(c.stop, p));
    EXPECT_TRUE(p.ui.recorder.has_text(c.running));
  }
  // Only EXPECT is used above, so a failed check cannot skip this.
  i18n::set_resolved(i18n::Language::English);
}

// A search hides what belongs to one tab's body and keeps what says a file failed.
TEST(SettingsPage, SettingsCardLinesWithAndWithoutSearch) {
  struct Case {
    SettingsTab tab;
    std::string_view search;
    std::vector<std::string_view> shown, hidden;
  };
  const Case cases[] = {
      {SettingsTab::General, "", {"OPEN AT LOGIN STATUS", "Open at Login needs approval.", "save failed"}, {}},
      {SettingsTab::Host, "", {"page notice", "save failed"},
       {"OPEN AT LOGIN STATUS", "Open at Login needs approval."}},
      {SettingsTab::General, "port", {"save failed"},
       {"OPEN AT LOGIN STATUS", "Open at Login needs approval.", "page notice"}},
      {SettingsTab::Host, "port", {"save failed"}, {"page notice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " on tab " + std::to_string(static_cast<int>(c.tab)));
    Page p;
    p.state.tab = c.tab;
    p.state.search = c.search;
    // Set in each case, so a missing line is due to the tab or the search. The host error goes in
    // first, yet the client's must be drawn higher.
    p.state.read_errors[SettingsTarget::Host] = "load host";
    p.state.read_errors[SettingsTarget::Client] = "load client";
    p.state.save_error = "save failed";
    p.state.open_at_login_note = "Open at Login needs approval.";
    p.state.notice = "page notice";
    p.ui.frame(p);
    for (auto text : c.shown) EXPECT_TRUE(p.ui.recorder.has_text(text)) << text;
    for (auto text : c.hidden) EXPECT_FALSE(p.ui.recorder.has_text(text)) << text;
    EXPECT_EQ(p.ui.recorder.control("Connection requests and viewers") != nullptr,
              c.tab == SettingsTab::Host && c.search.empty());
    const Recorded* client = p.ui.recorder.text("load client");
    const Recorded* host = p.ui.recorder.text("load host");
    ASSERT_TRUE(client && host);
    EXPECT_LT(client->min.y, host->min.y);  // the client file's first
  }
}

TEST(SettingsPage, SearchRowLeavesRoomForTheClearButton) {
  Page p;
  p.state.search = "port";
  p.ui.frame(p);
  const Recorded* clear = p.ui.recorder.control("Clear");
  const Recorded* first_tab = p.ui.recorder.control("General");
  ASSERT_TRUE(clear && first_tab);
  // The page spans the test's window and keeps the pages' margin.
  const float available = ImGui::GetMainViewport()->Size.x - 2 * ImGui::GetStyle().WindowPadding.x - kPageMargin;
  EXPECT_EQ(clear->max.x - clear->min.x, 64);
  EXPECT_EQ(clear->max.y - clear->min.y, 38);
  // The tab row starts at the page's left edge, so first_tab gives the left end of the width. The
  // button starts 96 before its right end and is 64 wide, which leaves 32 free.
  EXPECT_EQ(clear->min.x, first_tab->min.x + available - 96);  // the field, the item spacing, then the button
  p.ui.click(clear->center(), p);
  EXPECT_EQ(p.state.search, "");
}

TEST(SettingsPage, ConfigurationFilesClosedAtFirstThenListedThoughAbsent) {
  Page p;
  p.state.tab = SettingsTab::Advanced;
  const Recorded* header = p.ui.scroll_to("Configuration files", p);
  ASSERT_TRUE(header);
  // For a header, checked tells whether it is open.
  EXPECT_EQ(header->checked, false);
  EXPECT_FALSE(p.ui.recorder.has_text("Keymap"));
  p.ui.click(header->center(), p);
  for (std::string_view name : {"Client", "Host", "Connections", "Keymap"})
    EXPECT_TRUE(p.ui.recorder.has_text(name)) << name;
  EXPECT_TRUE(p.ui.recorder.has_text((p.dir / "config").string()));
  EXPECT_TRUE(p.ui.recorder.has_text((p.dir / "host.conf").string()));
  // Listing a file must not create it.
  EXPECT_FALSE(std::filesystem::exists(p.dir / "host.conf"));

  // Kept under its translated title: the Korean interface has its own, still closed.
  i18n::set_resolved(i18n::Language::Korean);
  p.ui.frame(p);
  const Recorded* korean = p.ui.recorder.control("설정 파일");
  // Put back before the ASSERT, which could end the test early. No frame is drawn in between, so
  // korean still points at a recorded item.
  i18n::set_resolved(i18n::Language::English);
  ASSERT_TRUE(korean);
  EXPECT_EQ(korean->checked, false);
}

TEST(SettingsPage, ForcedOpenSectionKeepsItsRememberedState) {
  Page p;
  p.state.tab = SettingsTab::ConnectionDefaults;
  auto shortcut_rows_shown = [&] {
    p.ui.frame(p);
    return p.ui.recorder.has_text("Accept All");
  };
  EXPECT_FALSE(shortcut_rows_shown());  // closed at first
  p.state.search = "accept";
  EXPECT_TRUE(shortcut_rows_shown());
  p.state.search.clear();
  // Being forced open is not remembered: once the search is gone the section closes again, and the
  // same holds for an edit below.
  EXPECT_FALSE(shortcut_rows_shown());
  p.state.edits[{"hotkey-accept-all", SettingsTarget::Client}] = "Ctrl+F1";
  EXPECT_TRUE(shortcut_rows_shown());
  p.state.edits.clear();
  EXPECT_FALSE(shortcut_rows_shown());
  auto* header = p.ui.scroll_to("Keyboard shortcuts", p);
  ASSERT_TRUE(header);
  // Now nothing forces the section, so this click changes the remembered state itself.
  p.ui.click(header->center(), p);
  EXPECT_TRUE(shortcut_rows_shown());  // opened by the user, stays open
}

}  // namespace
}  // namespace qv_launcher::settings_view

namespace qv_launcher::settings_view {
namespace {

// A language picked is the page's Action (App::apply saves it); the card shows the
// page's notice.
// A name typed into one row and committed by a click on another row's switch: two changes
// in one frame, both returned, one a frame, in order.
TEST(SettingsPage, ATextCommittedByAClickOnASwitchSavesBoth) {
  Page p;
  // Page::action would keep just the last of the two, so every returned action is collected in
  // order.
  std::vector<Action> returned;
  auto body = [&] {
    if (auto a = draw_settings(p.state, p.inputs).action) returned.push_back(std::move(*a));
  };
  const Recorded* name = p.ui.scroll_to("this machine's name", body);
  ASSERT_TRUE(name);
  p.ui.click(name->center(), body);
  // Only queued here; the field takes it in during the next frame.
  ImGui::GetIO().AddInputCharactersUTF8("Desk");
  p.ui.frame(body);
  const Recorded* login = p.ui.recorder.control("Open at Login");
  ASSERT_TRUE(login);
  // The press takes the focus from the text field, which commits "Desk", and also flips the
  // switch.
  p.ui.click(login->center(), body);
  // Each frame returns one action at most, so the second save needs a further frame.
  p.ui.frame(body);
  p.ui.frame(body);
  std::vector<std::pair<std::string, std::string>> saves;
  for (const Action& a : returned)
    if (const auto* save = std::get_if<actions::SaveSetting>(&a)) saves.emplace_back(save->field->key, save->value);
  EXPECT_EQ(saves, (std::vector<std::pair<std::string, std::string>>{{"display-name", "Desk"}, {"auto-start", ""}}));
}

TEST(SettingsPage, LanguagePickedBecomesTheActionAndTheNoticeIsShown) {
  Page p;
  // The box shows the current preference, so this makes its label "System default" whatever an
  // earlier test left.
  i18n::set_preference(i18n::Language::System);
  std::optional<Action> action;
  auto body = [&] {
    if (auto a = draw_settings(p.state, p.inputs).action) action = std::move(a);
  };
  p.ui.frame(body);
  const Recorded* box = p.ui.recorder.control("System default");
  ASSERT_TRUE(box);
  p.ui.click(box->center(), body);
  // The list's items are looked up only after the click that opens it.
  const Recorded* item = p.ui.recorder.control("日本語");
  ASSERT_TRUE(item);
  p.ui.click(item->center(), body);
  ASSERT_TRUE(action);
  const auto* chosen = std::get_if<actions::ChooseLanguage>(&*action);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->language, i18n::Language::Japanese);
  EXPECT_TRUE(chosen->save);
  EXPECT_EQ(i18n::preference(), i18n::Language::System) << "nothing changes before App::apply";

  // Plays the part of App::apply after a failed save: the page itself only shows the notice it
  // finds in the state.
  p.state.notice = i18n::compose("Could not save the display language: {error}",
                                 {{"error", "/p/config/launcher-ui.conf: Read-only file system"}});
  p.ui.frame(body);
  EXPECT_TRUE(p.ui.recorder.has_text(
      "Could not save the display language: /p/config/launcher-ui.conf: Read-only file system"));
}

}  // namespace
}  // namespace qv_launcher::settings_view

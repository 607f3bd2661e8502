/*
 * Checks what the settings catalogue lists and what a search finds in it. A Fixture holds the
 * entries and a SettingsState; its plan() writes a search and a tab into the state and returns
 * plan_catalog's result, which sections_of and by_tab flatten into plain strings that can be
 * compared whole. A blank search gives the selected tab alone, other searches go across tabs. The
 * interface language is shared by the process, so tests that switch to Korean put English back.
 * The remaining tests check the translations of setting texts and the word matching itself.
 */
#include "screens/settings_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>

#include "core/i18n.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::settings_view {
namespace {

using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct Fixture {
  testsupport::TempDir dir;
  std::vector<CatalogEntry> entries = catalog_entries();
  // The two callbacks answer for the login item, so no test touches the real one. dir has to be
  // declared before state, because members are initialised in declaration order and these paths
  // come from it.
  SettingsState state = SettingsState::empty({dir / "config", dir / "host.conf"},
                                             {[] { return qv_stream::login_item::MainAppStatus::NotRegistered; },
                                              [](bool, bool, bool) -> qv::Status { return {}; }});
  Fixture() { i18n::set_resolved(i18n::Language::English); }

  // Only search and tab are overwritten; edits and errors put into state stay for the next call,
  // which CollapsibleSectionsForcedOpen relies on.
  CatalogPlan plan(std::string_view search, SettingsTab tab = SettingsTab::General) {
    state.search = search;
    state.tab = tab;
    return plan_catalog(entries, state);
  }
};

Sections sections_of(const TabPlan& tab) {
  Sections out;
  for (const auto& s : tab.sections) {
    std::vector<std::string> keys;
    for (const auto& r : s.rows) keys.emplace_back(r.entry->field->key);
    // The audio controls have no row and so no key; this marker stands for them, after the
    // section's rows.
    if (s.audio) keys.emplace_back("(audio)");
    out.emplace_back(std::string(s.name), std::move(keys));
  }
  return out;
}

std::map<std::string, Sections> by_tab(const CatalogPlan& plan) {
  std::map<std::string, Sections> out;
  for (const auto& t : plan.tabs) out[std::string(tab_english_name(t.tab))] = sections_of(t);
  return out;
}

TEST(SettingsCatalog, EachTabListsItsSectionsAndRows) {
  Fixture f;
  // Compared whole, so an added, dropped or moved row fails until its key is put here at its
  // place.
  const std::map<SettingsTab, Sections> expected = {
      {SettingsTab::General, {{"Identity and startup", {"display-name", "auto-start", "auto-host"}}}},
      {SettingsTab::ConnectionDefaults,
       {{"Window and input",
         {"window", "local-display", "auto-open-screens", "immersive", "swap-cmd-ctrl", "enhanced-pen",
          "mic-passthrough"}},
        {"Audio playback", {"(audio)"}},
        {"Keyboard shortcuts",
         {"hotkey-disconnect", "hotkey-menu", "hotkey-switch-display", "hotkey-add-screen", "hotkey-window-mode",
          "hotkey-immersive", "hotkey-detach-mouse", "hotkey-relative-mouse", "hotkey-send-cad",
          "hotkey-clipboard-sync", "hotkey-ignore", "hotkey-accept-all", "hotkey-kick-all"}},
        {"Game controllers",
         {"no-gamepad", "gamepad-type", "gamepad-rumble", "gamepad-deadzone", "no-gamepad-hotplug"}}}},
      {SettingsTab::Host,
       {{"Hosting and access",
         {"stay-awake", "no-hide-wallpaper", "display", "no-input", "no-clipboard", "file-root", "no-audio",
          "lock-desktop", "require-local-approval", "kick-on-owner-disconnect", "block-daisy-chain",
          "idle-kick-timer"}}}},
      {SettingsTab::Advanced,
       {{"Connection identity", {"no-trust-prompt"}},
        {"Viewer compatibility",
         {"renderer", "no-vsync", "decoder", "no-hevc", "audio-codec", "no-overlay-warnings", "hid-compat"}},
        {"Ordinary host video defaults",
         {"mbps", "fps", "codec", "chroma", "encode-height", "adaptive-scale", "show-cursor",
          "no-prestart-displays"}},
        {"Network", {"signal", "signal-fp", "port", "client-port", "no-upnp", "congestion", "fec"}}}},
  };
  for (const auto& [tab, sections] : expected) {
    const auto plan = f.plan("", tab);
    EXPECT_FALSE(plan.searching);
    EXPECT_FALSE(plan.no_matches);
    ASSERT_EQ(plan.tabs.size(), 1u);
    EXPECT_EQ(sections_of(plan.tabs[0]), sections) << tab_english_name(tab);
  }
}

TEST(SettingsCatalog, TargetsAndNotesOfRows) {
  Fixture f;
  struct Case {
    std::string_view key;
    std::vector<SettingsTarget> targets;
    // Cannot be told from the targets: port and mbps both go to the host, but only port has a
    // note.
    std::optional<std::string_view> note;
  };
  using enum SettingsTarget;
  const Case cases[] = {
      {"signal", {Client, Host}, "Viewer · next connection; ordinary host · restart."},
      {"port", {Host}, "Ordinary host · restart."},
      {"client-port", {Client}, "Viewer · next connection."},
      {"block-daisy-chain", {Host}, "Launcher policy · next outward connection; no host restart needed."},
      {"mbps", {Host}, std::nullopt},
      {"display-name", {Client}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto it = std::ranges::find_if(f.entries, [&](const CatalogEntry& e) { return e.field->key == c.key; });
    // An ASSERT, because the iterator is dereferenced next.
    ASSERT_NE(it, f.entries.end()) << c.key;
    EXPECT_EQ(it->targets, c.targets) << c.key;
    EXPECT_EQ(row_note(*it), c.note) << c.key;
  }
  // Never listed, however a search matches their texts.
  for (std::string_view hidden : {"hotkey-stats", "capture", "fullscreen", "no-overlay", "log-input", "privacy-mode",
                                  "allow-microphone", "camera-passthrough", "virtual-displays"}) {
    for (const auto& e : f.entries) EXPECT_NE(e.field->key, hidden);
  }
}

TEST(SettingsCatalog, SearchAcrossTabs) {
  Fixture f;
  struct Case {
    std::string_view query;
    std::map<std::string, Sections> expected;
    // Not the same as an empty plan: "version" lists no section either, but leaves this false.
    bool no_matches = false;
  };
  const Case cases[] = {
      // Only the audio keywords match: the section and its controls, no rows.
      {"speakers", {{"Connection defaults", {{"Audio playback", {"(audio)"}}}}}},
      {"version", {}},  // About & Updates answers it
      {"zzzz-nothing", {}, true},
      {"clipboard",
       {{"Connection defaults", {{"Keyboard shortcuts", {"hotkey-clipboard-sync"}}}},
        {"This computer access (Host)", {{"Hosting and access", {"no-clipboard"}}}}}},
      {"computer name", {{"This computer access (Host)", {{"Hosting and access", {"name"}}}}}},
      {"own name",
       {{"General", {{"Identity and startup", {"display-name"}}}},
        {"This computer access (Host)", {{"Hosting and access", {"name"}}}}}},
  };
  for (const auto& c : cases) {
    // Advanced is selected but holds none of the expected rows, so a search limited to the
    // selected tab would fail here.
    const auto plan = f.plan(c.query, SettingsTab::Advanced);
    EXPECT_TRUE(plan.searching);
    EXPECT_EQ(by_tab(plan), c.expected) << c.query;
    EXPECT_EQ(plan.no_matches, c.no_matches) << c.query;
  }
  EXPECT_TRUE(f.plan("computer name").tabs.back().sections[0].rows[0].computer_name_shortcut);

  // Case and word order do not matter; the tabs keep their order.
  const auto upper = by_tab(f.plan("HOST RESTART"));
  EXPECT_EQ(upper, by_tab(f.plan("restart host")));
  // Two empty results would be equal too.
  EXPECT_FALSE(upper.empty());
  // by_tab would sort by name, so the order is read from the plan and compared with that of the
  // SettingsTab enumerators.
  std::vector<SettingsTab> order;
  for (const auto& t : f.plan("host configuration").tabs) order.push_back(t.tab);
  EXPECT_TRUE(std::ranges::is_sorted(order));
  // The English tab name makes "access" find every Host row.
  const auto access = by_tab(f.plan("access"));
  ASSERT_TRUE(access.contains("This computer access (Host)"));
  // Twelve rows of the unsearched Host tab and the name row, which no tab lists without a search.
  EXPECT_EQ(access.at("This computer access (Host)")[0].second.size(), 13u);

  // Blank queries show the selected tab alone.
  for (std::string_view blank : {"", "   ", "\u3000\t"}) {
    const auto plan = f.plan(blank, SettingsTab::Host);
    EXPECT_FALSE(plan.searching);
    ASSERT_EQ(plan.tabs.size(), 1u);
    EXPECT_EQ(plan.tabs[0].tab, SettingsTab::Host);
  }
}

TEST(SettingsCatalog, KoreanLabelsAreSearched) {
  Fixture f;
  // After the Fixture, whose constructor sets English.
  i18n::set_resolved(i18n::Language::Korean);
  const auto plan = by_tab(f.plan("오디오"));
  const auto clipboard = by_tab(f.plan("클립보드"));
  // Before the first ASSERT, which could leave the test with Korean still set. The results are
  // already copied into strings.
  i18n::set_resolved(i18n::Language::English);
  ASSERT_TRUE(plan.contains("Connection defaults"));
  const auto& sections = plan.at("Connection defaults");
  // Looks for this one section, as the word may match others on the tab as well.
  EXPECT_NE(std::ranges::find(sections, Sections::value_type{"Audio playback", {"(audio)"}}), sections.end());
  // The viewer's own clipboard switch is not listed; its translated texts find only these.
  const std::map<std::string, Sections> expected = {
      {"Connection defaults", {{"Keyboard shortcuts", {"hotkey-clipboard-sync"}}}},
      {"This computer access (Host)", {{"Hosting and access", {"no-clipboard"}}}}};
  EXPECT_EQ(clipboard, expected);
}

// What the page shows for its section and card titles in the Korean interface.
TEST(SettingsCatalog, KoreanNamesOfSectionsAndTitles) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"Identity and startup", "이름 및 시작"},
      {"Window and input", "창 및 입력"},
      {"Audio playback", "오디오 재생"},
      {"Keyboard shortcuts", "키보드 단축키"},
      {"Game controllers", "게임 컨트롤러"},
      {"Hosting and access", "호스팅 및 접근"},
      {"Connection identity", "연결 신원 확인"},
      {"Viewer compatibility", "뷰어 호환성"},
      {"Ordinary host video defaults", "일반 호스트 비디오 기본값"},
      {"Network", "네트워크"},
      {"No matching settings.", "일치하는 설정이 없습니다."},
      {"Configuration files", "설정 파일"},
      {"About & Updates", "정보 및 업데이트"},
      {"OPEN AT LOGIN STATUS", "로그인 시 열기 상태"},
      {"Language", "언어"},
  };
  i18n::set_resolved(i18n::Language::Korean);
  for (const auto& [english, korean] : names) EXPECT_EQ(i18n::translate(english), korean) << english;
  i18n::set_resolved(i18n::Language::English);
}

// Every row's label and description is drawn through the catalogue: a text it does not
// hold stays English in Korean and Japanese.
TEST(SettingsCatalog, EveryFieldsLabelAndHelpAreTranslated) {
  namespace schema = qv_stream::settings;
  const std::span<const schema::SettingField> tables[] = {schema::host_fields::F,    schema::client_fields::F,
                                                          schema::hotkey_fields::F,  schema::account_fields::F,
                                                          schema::gamepad_fields::F, schema::network_fields::F};
  for (const auto& table : tables) {
    for (const schema::SettingField& field : table) {
      for (const std::string_view text : {field.label, field.help}) {
        const i18n::CatalogueRow* row = i18n::catalogue().find(text);
        // A missing row ends the test, since row is dereferenced below.
        ASSERT_NE(row, nullptr) << field.key << ": " << text;
        // A label may read the same in each language and only needs a catalogue row; a help text
        // must really differ in Korean and in Japanese.
        if (text == field.help) {
          EXPECT_NE(row->ko, row->en) << field.key;
          EXPECT_NE(row->ja, row->en) << field.key;
        }
      }
    }
  }
}

TEST(SettingsCatalog, CollapsibleSectionsForcedOpen) {
  Fixture f;
  auto shortcuts_forced = [&](std::string_view search) {
    // The temporary plan lives for the whole loop because the range binds directly to its data
    // member.
    for (const auto& t : f.plan(search, SettingsTab::ConnectionDefaults).tabs)
      for (const auto& s : t.sections)
        if (s.name == "Keyboard shortcuts") return s.forced_open;
    // Without this a vanished section would pass as one that is not forced open.
    ADD_FAILURE() << "no shortcuts section";
    return false;
  };
  EXPECT_FALSE(shortcuts_forced(""));
  EXPECT_TRUE(shortcuts_forced("accept"));
  f.state.edits[{"hotkey-menu", SettingsTarget::Client}] = "Ctrl+M";
  EXPECT_TRUE(shortcuts_forced(""));
  // Each cause is removed before the next is set, so every check below rests on one cause alone.
  f.state.edits.clear();
  f.state.field_errors[{"hotkey-kick-all", SettingsTarget::Client}] = "bad chord";
  EXPECT_TRUE(shortcuts_forced(""));
  f.state.field_errors.clear();
  // An unreadable client file names no field, yet opens the section too.
  f.state.read_errors[SettingsTarget::Client] = "Could not load";
  EXPECT_TRUE(shortcuts_forced(""));
}

TEST(SettingsSearch, WordsAndCase) {
  struct Case {
    std::string_view text, query;
    bool match;
  };
  // Every query word must occur in the text, in any order and even inside a word: "start" is found
  // in "Restart", while "host reboot" fails on its second word. An empty query asks for nothing
  // and matches.
  const Case cases[] = {
      {"Restart the ordinary host", "HOST restart", true},
      {"Restart the ordinary host", "host  \u00a0 restart", true},  // no-break space splits words
      {"Restart the ordinary host", "host\u3000start", true},       // ideographic space too
      {"Restart the ordinary host", "host reboot", false},
      {"ΟΘΌΝΗ Écran", "οθόνη écran", true},
      {"İstanbul", "i", true},
      {"anything", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text_search_matches(c.text, c.query), c.match) << c.text << " / " << c.query;
}

}  // namespace
}  // namespace qv_launcher::settings_view

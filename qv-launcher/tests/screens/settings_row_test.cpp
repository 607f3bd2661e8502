#include "screens/settings_row.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "headless_ui.hpp"
#include "settings_fields.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::settings_view {
namespace {

namespace fs = std::filesystem;
namespace schema = qv_stream::settings;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

using settings_fixture::field;
using settings_fixture::kBoth;
using settings_fixture::kClient;
using settings_fixture::kHost;

// What App::apply does with a row's save.
void carry_out(SettingsState& state, const std::optional<actions::SaveSetting>& save) {
  if (save) state.save(*save);
}

// A text field's events, and the save a commit asks for carried out.
TextOutcome edit(SettingsState& state, const schema::SettingField& field, std::span<const SettingsTarget> targets,
                 const TextEvents& events) {
  std::optional<actions::SaveSetting> save;
  const TextOutcome outcome = apply_text(state, field, targets, events, save);
  carry_out(state, save);
  return outcome;
}

struct Profile {
  TempDir dir;
  SettingsPaths paths{dir / "config", dir / "host.conf"};
  Profile() { i18n::set_resolved(i18n::Language::English); }
  // The language is the process's: the cases after this one read English again.
  ~Profile() { i18n::set_resolved(i18n::Language::English); }
  SettingsState load() {
    return SettingsState::load(paths, {[] { return qv_stream::login_item::MainAppStatus::NotRegistered; },
                                       [](bool, bool, bool) -> qv::Status { return {}; }});
  }
};

TEST(SettingRow, LayoutByWidth) {
  struct Case {
    float available, description, error;
    bool unavailable;
    RowLayout expected;
  };
  const Case cases[] = {
      // narrow: the control under the texts, across the whole width
      {539, 20, 0, false, {true, 539, 539, 539, 539, 50, 96, Offset{0, 54}}},
      {540, 20, 0, false, {false, 540, 216, 300, 300, 50, 50, Offset{324, 0}}},
      {1000, 0, 0, false, {false, 1000, 240, 736, 736, 30, 38, Offset{760, 0}}},
      // an error line adds 5 + its height; the label leaves room for the pill
      {1000, 40, 15, true, {false, 1000, 240, 736, 670, 90, 90, Offset{760, 0}}},
      {0, 0, 0, true, {true, 1, 1, 1, 40, 30, 76, Offset{0, 34}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(row_layout(c.available, c.description, c.error, c.unavailable), c.expected) << c.available;

  struct Labeled {
    float available, label;
    LabeledLayout expected;
  };
  const Labeled labeled[] = {
      {539, 18, {true, 539, 539, 64, Offset{0, 0}, Offset{0, 26}}},
      {540, 18, {false, 216, 300, 38, Offset{0, 10}, Offset{324, 0}}},
      {1000, 60, {false, 240, 736, 60, Offset{0, 0}, Offset{760, 0}}},
  };
  for (const auto& c : labeled) EXPECT_EQ(labeled_layout(c.available, c.label), c.expected) << c.available;
}

TEST(SettingRow, DestinationHints) {
  const std::pair<std::string_view, std::span<const SettingsTarget>> cases[] = {
      {"auto-host", kClient}, {"auto-start", kClient}, {"hotkey-kick-all", kClient}, {"block-daisy-chain", kHost},
      {"window", kClient},    {"stay-awake", kHost},   {"signal", kBoth},
  };
  const std::string_view expected[] = {
      "Saved startup preference. Used when this launcher next opens; saving does not start a host.",
      "Saving requests an Open at Login update now. The OS status above reports registration; launch occurs at your "
      "next login.",
      "Saved launcher shortcut. Used for the next key press while the launcher is focused and no text field is being "
      "edited.",
      "Saved launcher policy. Checked before the next outward connection; it does not reconfigure a running host.",
      "Viewer configuration · next connection. Runtime applied value is not verified.",
      "User host configuration · restart the ordinary host. Runtime applied value is not verified.",
      "Viewer and user host configurations · next viewer connection and ordinary host restart. Runtime applied values "
      "are not verified.",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(destination_hint(cases[i].first, cases[i].second), expected[i]) << cases[i].first;
}

TEST(SettingRow, DescriptionAndErrorLines) {
  Profile p;
  write_file(p.paths.client, "congestion = sensitive\n");
  write_file(p.paths.host, "congestion = aggressive\n");
  auto state = p.load();
  const auto& congestion = field("congestion");
  // Divided: names the host's value, untranslated.
  EXPECT_EQ(row_description(state, congestion, kBoth, "Viewer · next connection."),
            std::string(congestion.help) +
                "\nViewer · next connection.\nThe saved host value is Aggressive — hold the rate. Save the shown value "
                "to reconcile the files; runtime values are not verified.");

  state.edits[{"congestion", SettingsTarget::Client}] = "x";
  state.read_errors[SettingsTarget::Host] = "Could not load host configuration (h): gone";
  state.field_errors[{"congestion", SettingsTarget::Host}] = "Could not load host configuration (h): gone";
  state.field_errors[{"congestion", SettingsTarget::Client}] = "client refused";
  EXPECT_EQ(row_description(state, congestion, kBoth, std::nullopt),
            std::string(congestion.help) +
                "\nUnsaved edit: Enter or leaving this field saves; Escape discards.\nThe available viewer and host "
                "values differ. At least one configuration could not be read, so the current saved files cannot be "
                "compared. Reload before reconciling.");
  EXPECT_EQ(row_errors(state, "congestion", kBoth), "client refused Could not load host configuration (h): gone");
  EXPECT_FALSE(row_errors(state, "fec", kClient));
}

TEST(SettingRow, TextEditsSaveOnCommitOnly) {
  Profile p;
  write_file(p.paths.client, "display-name = Desk\nother = 1\n");
  auto state = p.load();
  const auto& name = field("display-name");
  const std::string before = read_file(p.paths.client);

  // Typing then Escape: nothing saved, the edit gone.
  EXPECT_EQ(edit(state, name, kClient, {.changed = true, .text = "Lab"}), TextOutcome::Keep);
  EXPECT_EQ(state.edit("display-name", SettingsTarget::Client), "Lab");
  EXPECT_EQ(edit(state, name, kClient, {.text = "Lab", .escape = true}), TextOutcome::Discarded);
  EXPECT_FALSE(state.edit("display-name", SettingsTarget::Client));
  EXPECT_EQ(read_file(p.paths.client), before);

  // Only spaces at the ends differ: dropped unsaved.
  edit(state, name, kClient, {.changed = true, .text = "  Desk "});
  EXPECT_EQ(edit(state, name, kClient, {.text = "  Desk ", .lost_focus = true}), TextOutcome::Committed);
  EXPECT_TRUE(state.edits.empty());
  EXPECT_EQ(read_file(p.paths.client), before);

  // Leaving the field saves the trimmed text; its other lines stay.
  edit(state, name, kClient, {.changed = true, .text = " Lab "});
  edit(state, name, kClient, {.text = " Lab ", .lost_focus = true});
  EXPECT_EQ(read_file(p.paths.client), "display-name = Lab\nother = 1\n");
  EXPECT_TRUE(state.edits.empty());

  // A two-file field whose host file cannot be read keeps the text unsaved.
  fs::create_directory(p.paths.host);
  const auto& signal = field("signal");
  edit(state, signal, kBoth, {.changed = true, .text = "dir.example:7500"});
  edit(state, signal, kBoth, {.text = "dir.example:7500", .enter = true});
  EXPECT_EQ(state.edit("signal", SettingsTarget::Client), "dir.example:7500");
  const auto errors = row_errors(state, "signal", kBoth);
  ASSERT_TRUE(errors);
  EXPECT_TRUE(errors->starts_with("Could not load host configuration")) << *errors;
  EXPECT_EQ(read_file(p.paths.client), "display-name = Lab\nother = 1\n");
}

// A directory address that can never answer stays in the field as typed, unsaved, and
// the row says why in the interface language.
TEST(SettingRow, ARefusedDirectoryAddressStaysTypedAndSaysWhy) {
  Profile p;
  write_file(p.paths.client, "signal = 10.0.0.1:7500\n");
  write_file(p.paths.host, "signal = 10.0.0.1:7500\n");
  auto state = p.load();
  const auto& signal = field("signal");
  const struct {
    i18n::Language language;
    const char* address;
    const char* why;
  } cases[] = {
      {i18n::Language::English, "https://dir.example:0", "The port must be a number from 1 to 65535."},
      {i18n::Language::Korean, "wss://dir%zz.example", "호스트 이름이 올바르지 않습니다."},
      {i18n::Language::Japanese, "10.0.0.1:0",
       "セルフホストのディレクトリのアドレスは host:port 形式で、ポートは 1 から 65535 までです。"},
      {i18n::Language::Korean, "wss://me@dir.example", "주소에는 사용자 이름이나 비밀번호를 넣을 수 없습니다."},
      {i18n::Language::Japanese, "wss://dir.example/?x=1", "アドレスに「?」や「#」を含めることはできません。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    i18n::set_resolved(c.language);
    edit(state, signal, kBoth, {.changed = true, .text = c.address});
    edit(state, signal, kBoth, {.text = c.address, .lost_focus = true});
    EXPECT_EQ(state.edit("signal", SettingsTarget::Client), c.address);
    EXPECT_EQ(row_errors(state, "signal", kBoth), c.why);
    EXPECT_EQ(read_file(p.paths.client), "signal = 10.0.0.1:7500\n");
    EXPECT_EQ(read_file(p.paths.host), "signal = 10.0.0.1:7500\n");
  }
}

// A value the settings refuse stays typed and unsaved, and the row says why in the
// interface language; a setting the reason names reads as its own row does.
TEST(SettingRow, ARefusedValueSaysWhyInTheInterfaceLanguage) {
  using enum i18n::Language;
  const struct {
    const char* key;
    std::span<const SettingsTarget> targets;
    const char* value;
    i18n::Language language;
    const char* why;
  } cases[] = {
      {"window", kClient, "abc", English, "window size must be WIDTHxHEIGHT"},
      {"window", kClient, "abc", Korean, "창 크기는 너비x높이 형식이어야 합니다"},
      {"window", kClient, "abc", Japanese, "ウィンドウサイズは「幅x高さ」の形式で入力してください"},
      {"window", kClient, "0x900", Korean, "창 너비와 높이는 0보다 큰 숫자여야 합니다"},
      {"port", kHost, "0", Japanese, "ホストのポートは 1 から 65535 までの数値にしてください"},
      {"client-port", kClient, "70000", Korean, "클라이언트 포트는 0에서 65535 사이여야 합니다"},
      {"encode-height", kHost, "-1", Japanese, "値は 0 より大きい数値にしてください"},
      {"hotkey-stats", kClient, "Ctrl+F1", Korean, "단축키가 '모두 수락'과(와) 겹칩니다"},
      {"hotkey-stats", kClient, "Ctrl+F1", Japanese, "このショートカットは「すべて承認」と重複しています"},
      {"hotkey-stats", kClient, "Ctrl+Hyper", Korean, "단축키에 쓸 수 없는 키입니다: \"Hyper\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Profile p;
    auto state = p.load();
    const auto& f = field(c.key);
    i18n::set_resolved(c.language);
    edit(state, f, c.targets, {.changed = true, .text = c.value});
    edit(state, f, c.targets, {.text = c.value, .enter = true});
    EXPECT_EQ(state.edit(c.key, c.targets.front()), c.value);
    EXPECT_EQ(row_errors(state, c.key, c.targets), c.why);
    EXPECT_FALSE(fs::exists(p.paths.client) || fs::exists(p.paths.host));
  }

  // A pick the other setting of the pair rules out.
  Profile p;
  write_file(p.paths.host, "chroma = 420-10\n");
  auto state = p.load();
  i18n::set_resolved(Korean);
  carry_out(state, pick_change(state, field("codec"), kHost, "h264"));
  EXPECT_EQ(row_errors(state, "codec", kHost),
            "H.264는 4:2:0 8비트만 지원합니다. 10비트나 4:4:4를 쓰려면 HEVC 또는 자동을 선택하세요");
  EXPECT_EQ(read_file(p.paths.host), "chroma = 420-10\n");
  i18n::set_resolved(English);
}

// A field kept in both files whose host file holds another value names that value in
// the interface language, as the row's control would show it; a text field's value is
// kept as written, and a host file without one says it is not set.
TEST(SettingRow, TheSavedHostValueReadsInTheInterfaceLanguage) {
  using enum i18n::Language;
  const struct {
    const char* host;
    const char* key;
    i18n::Language language;
    const char* line;
  } cases[] = {
      {"congestion = aggressive\n", "congestion", Korean,
       "\n호스트에 저장된 값: 적극적 — 속도 유지. 표시된 값을 저장하면 두 파일이 일치합니다. 실행 중 적용된 값은 "
       "확인되지 않습니다."},
      {"", "signal", English,
       "\nThe saved host value is not set. Save the shown value to reconcile the files; runtime values are not "
       "verified."},
      {"", "signal", Japanese,
       "\nホストに保存されている値: 未設定。表示中の値を保存すると両方のファイルがそろいます。実行時に適用された値は"
       "確認されていません。"},
      {"signal = Settings\n", "signal", Korean,
       "\n호스트에 저장된 값: Settings. 표시된 값을 저장하면 두 파일이 일치합니다. 실행 중 적용된 값은 확인되지 "
       "않습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Profile p;
    write_file(p.paths.client, "congestion = sensitive\nsignal = dir.example:7500\n");
    write_file(p.paths.host, c.host);
    const auto state = p.load();
    i18n::set_resolved(c.language);
    const std::string description = row_description(state, field(c.key), kBoth, std::nullopt);
    EXPECT_TRUE(description.ends_with(c.line)) << description;
  }
  i18n::set_resolved(English);
}

// A field kept in both files whose files differ shows the client's value: committing
// that text unchanged writes it to the host file too; once they agree, it saves nothing.
TEST(SettingRow, ADividedRowCommittedUnchangedSavesBothFiles) {
  Profile p;
  write_file(p.paths.client, "signal = dir.example:7500\n");
  write_file(p.paths.host, "# host\nsignal = old.example:7000\n");
  auto state = p.load();
  const auto& signal = field("signal");
  EXPECT_EQ(edit(state, signal, kBoth, {.text = "dir.example:7500", .enter = true}), TextOutcome::Committed);
  EXPECT_EQ(read_file(p.paths.host), "# host\nsignal = dir.example:7500\n");
  EXPECT_EQ(read_file(p.paths.client), "signal = dir.example:7500\n");
  EXPECT_FALSE(row_errors(state, "signal", kBoth));

  write_file(p.paths.host, "# host\nsignal = dir.example:7500\n# touched\n");
  edit(state, signal, kBoth, {.text = "dir.example:7500", .enter = true});
  EXPECT_EQ(read_file(p.paths.host), "# host\nsignal = dir.example:7500\n# touched\n");
}

TEST(SettingRow, PicksSaveOnlyWhatChanges) {
  Profile p;
  write_file(p.paths.host, "fec =\nport = 7000\n");
  auto state = p.load();
  const auto& fec = field("fec");
  // A bare "fec =" shows the default; picking the default removes the line.
  EXPECT_EQ(schema::read(state.host, fec), "");
  carry_out(state, pick_change(state, fec, kHost, ""));
  EXPECT_EQ(read_file(p.paths.host), "port = 7000\n");

  // Picking the shown value saves nothing and clears old errors.
  state.field_errors[{"fec", SettingsTarget::Host}] = "stale";
  write_file(p.paths.host, "port = 7000\n# touched\n");
  EXPECT_FALSE(pick_change(state, fec, kHost, ""));
  EXPECT_FALSE(state.field_error("fec", SettingsTarget::Host));
  EXPECT_EQ(read_file(p.paths.host), "port = 7000\n# touched\n");

  carry_out(state, pick_change(state, fec, kHost, "fixed"));
  EXPECT_EQ(state.host.get("fec"), "fixed");
  carry_out(state, toggle_change(field("no-upnp"), kBoth, false));
  EXPECT_TRUE(state.client.has("no-upnp"));
  EXPECT_TRUE(state.host.has("no-upnp"));
}

TEST(Selector, PopupGeometryAndOrder) {
  EXPECT_EQ(popup_height(1, 760), 46);
  EXPECT_EQ(popup_height(3, 760), 3 * 34 + 2 * 2 + 12);
  EXPECT_EQ(popup_height(40, 300), 284);  // never taller than the content area minus 16
  EXPECT_EQ(popup_height(0, 10), 12);
  struct Case {
    float middle, height, top, bottom, expected;
  };
  const Case cases[] = {
      {400, 118, 0, 760, 377},  // the current choice over the box
      {10, 118, 0, 760, 8},     // kept below the content top
      {750, 118, 0, 760, 634},  // and above its bottom
      {400, 800, 0, 760, 8},    // taller than the content: from the top
  };
  for (const auto& c : cases) EXPECT_EQ(popup_top(c.middle, c.height, c.top, c.bottom), c.expected) << c.middle;

  const std::vector<Choice> choices = {{"", "A"}, {"b", "B"}, {"c", "C"}};
  EXPECT_EQ(display_order(choices, "c"), (std::vector<Choice>{{"c", "C"}, {"", "A"}, {"b", "B"}}));
  EXPECT_EQ(display_order(choices, "zz"), choices);
}

TEST(Selector, ClickOpensAndPicks) {
  testing::HeadlessUi ui;
  const std::vector<Choice> choices = {{"", "Automatic"}, {"h264", "H.264"}, {"hevc", "H.265 (HEVC)"}};
  std::optional<std::string> picked;
  auto body = [&] {
    if (auto v = select(ImGui::GetID("codec"), ImVec2(100, 100), ImVec2(340, 138), "h264", choices, "H.264"))
      picked = v;
  };
  ui.click(ImVec2(200, 119), body);
  std::vector<std::string> options;
  const Recorded* option = nullptr;
  for (const auto& item : ui.recorder.items())
    if (item.id == "option") {
      options.push_back(item.label);
      if (item.label == "H.265 (HEVC)") option = &item;
    }
  // The list starts with the current choice, laid over the box.
  EXPECT_EQ(options, (std::vector<std::string>{"H.264", "Automatic", "H.265 (HEVC)"}));
  ASSERT_TRUE(option);
  ui.click(option->center(), body);
  EXPECT_EQ(picked, "hevc");
  ui.frame(body);
  EXPECT_FALSE(ui.recorder.control("Automatic"));  // closed after the pick
}

// Opened by Space on its box, the list starts on the current choice; the arrows move
// along it in the order shown and Return picks; Escape closes it with nothing picked.
TEST(Selector, KeysOpenMoveAndPick) {
  testing::HeadlessUi ui;
  const std::vector<Choice> choices = {{"", "Automatic"}, {"h264", "H.264"}, {"hevc", "H.265 (HEVC)"}};
  std::optional<std::string> picked;
  auto body = [&] {
    if (auto v = select(ImGui::GetID("codec"), ImVec2(100, 100), ImVec2(340, 138), "h264", choices, "H.264"))
      picked = v;
  };
  auto key = [&](ImGuiKey k) {
    ui.press(k, true);
    ui.frame(body);
    ui.press(k, false);
    ui.frame(body);
  };
  auto ringed = [&] {
    for (const auto& item : ui.recorder.items())
      if (item.focused) return item.label;
    return std::string("(none)");
  };
  ui.frame(body);
  key(ImGuiKey_Tab);
  ASSERT_EQ(ringed(), "H.264");  // the box, showing the current choice
  key(ImGuiKey_Space);
  ASSERT_TRUE(ui.recorder.control("Automatic"));
  const Recorded* current = nullptr;
  for (const auto& item : ui.recorder.items())
    if (item.id == "option" && item.focused) current = &item;
  ASSERT_TRUE(current);
  EXPECT_EQ(current->label, "H.264");
  key(ImGuiKey_DownArrow);
  key(ImGuiKey_DownArrow);
  EXPECT_EQ(ringed(), "H.265 (HEVC)");
  key(ImGuiKey_UpArrow);
  EXPECT_EQ(ringed(), "Automatic");
  key(ImGuiKey_Enter);
  EXPECT_EQ(picked, "");
  EXPECT_FALSE(ui.recorder.control("H.265 (HEVC)"));

  picked.reset();
  key(ImGuiKey_Space);
  ASSERT_TRUE(ui.recorder.control("H.265 (HEVC)"));
  key(ImGuiKey_DownArrow);
  key(ImGuiKey_Escape);
  EXPECT_FALSE(ui.recorder.control("H.265 (HEVC)"));
  EXPECT_FALSE(picked);
  EXPECT_EQ(ringed(), "H.264") << "the keyboard is back on the box";
}

// The items of the frame drawn in the window of `self` that it lies over (a control's
// tooltip has its own window).
std::vector<std::string> covered(const Recorder& rec, const Recorded& self) {
  std::vector<std::string> out;
  for (const Recorded& r : rec.items())
    if (&r != &self && r.window == self.window && (r.kind == Recorded::Kind::Text || r.kind == Recorded::Kind::Control) &&
        ImRect(r.min, r.max).Overlaps(ImRect(self.min, self.max)))
      out.push_back(r.label);
  return out;
}

// Wherever the pointer rests on the row, with the control beside the label or under it,
// while a text is being typed (its description a line longer) too, the row's hint shows
// in a room of its own under the row: over no text or control, the next row moved below
// it, and scrolled into sight in a short page unless the pointer is on the control. The
// room stays while the row's list is open, though the pointer is on the box: the rows
// under the list do not move up beneath its options.
TEST(SettingRow, TheHintHasARoomOfItsOwnUnderTheRow) {
  struct Case {
    const char* name;
    const char* key;
    float width;
    bool on_label;  // else on the control
    bool typing = false;
    float height = 600;  // the page's; a short one scrolls
    bool open_list = false;  // then a click on the box
  } cases[] = {
      {"text beside, on the label", "display-name", 1000, true},
      {"text under, on the label", "display-name", 400, true},
      {"text under, on the field", "display-name", 400, false},
      {"choice under, on the label", "decoder", 400, true},
      {"choice under, on the box", "decoder", 400, false},
      {"choice beside, on the box", "decoder", 1000, false},
      {"address beside while typing, on the label", "signal", 1000, true, true},
      {"address under while typing, on the label", "signal", 400, true, true},
      {"choice beside, on the label, the page's last line", "decoder", 1000, true, false, 80},
      {"choice beside, on the box, the page's last line", "decoder", 1000, false, false, 80},
      {"choice beside, on the box, its list opened", "decoder", 1000, false, false, 600, true},
  };
  const schema::SettingField& next = field("no-vsync");
  for (const Case& c : cases) {
    Profile p;
    auto state = p.load();
    if (c.typing) state.edits[{c.key, SettingsTarget::Client}] = "10.0.0";
    testing::HeadlessUi ui;
    const schema::SettingField& f = field(c.key);
    const std::string hint(destination_hint(c.key, kClient));
    auto body = [&] {
      ImGui::SetCursorScreenPos(ImVec2(20, 20));
      ImGui::BeginChild("##page", ImVec2(c.width, c.height));
      setting_row(state, f, kClient, std::nullopt);
      setting_row(state, next, kClient, std::nullopt);
      ImGui::EndChild();
    };
    ui.frame(body);
    const Recorded* title = ui.recorder.text(f.label);
    const Recorded* drawn = f.kind == schema::SettingKind::Text ? ui.recorder.control(f.hint)
                                                                  : ui.recorder.control_id("select");
    ASSERT_TRUE(title && drawn && ui.recorder.text(next.label) && !ui.recorder.has_text(hint)) << c.name;
    // The items go with the next frame.
    const float next_top = ui.recorder.text(next.label)->min.y;
    const ImVec2 at = c.on_label ? ImVec2(title->min.x + 4, title->center().y) : drawn->center();
    for (int i = 0; i < 3; ++i) {
      ui.pointer(at, false);
      ui.frame(body);
    }
    const Recorded* shown = ui.recorder.text(hint);
    ASSERT_TRUE(shown) << c.name;
    EXPECT_EQ(covered(ui.recorder, *shown), std::vector<std::string>{}) << c.name;
    const Recorded* next_title = ui.recorder.text(next.label);
    ASSERT_TRUE(next_title) << c.name;
    EXPECT_GT(next_title->min.y, next_top) << c.name << ": the next row did not move";
    const bool in_sight = shown->max.y <= shown->clip_max.y;
    EXPECT_EQ(in_sight, c.on_label || c.height == 600) << c.name;
    if (!c.open_list) continue;

    const float with_hint = next_title->min.y;
    ui.click(at, body);
    for (int i = 0; i < 3; ++i) {
      ui.pointer(at, false);
      ui.frame(body);
    }
    EXPECT_TRUE(std::ranges::any_of(ui.recorder.items(), [](const Recorded& r) { return r.id == "option"; }))
        << c.name << ": the list is open";
    const Recorded* under_list = ui.recorder.text(next.label);
    ASSERT_TRUE(under_list) << c.name;
    EXPECT_EQ(under_list->min.y, with_hint) << c.name << ": the room closed under the open list";
  }
}

// The pointer goes from a row to its hint, down to the next rows' names, and back up: the
// hint stays while the pointer is on it and then is the row's under the pointer, and a
// long hint's room above the pointer does not close under it.
TEST(SettingRow, TheHintIsTheRowsUnderThePointer) {
  Profile p;
  auto state = p.load();
  testing::HeadlessUi ui;
  // A hint of three lines over a row shorter than it.
  const schema::SettingField* rows[] = {&field("auto-start"), &field("no-vsync"), &field("no-overlay-warnings")};
  auto body = [&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    ImGui::BeginChild("##page", ImVec2(700, 700));
    for (const schema::SettingField* f : rows) setting_row(state, *f, kClient, std::nullopt);
    ImGui::EndChild();
  };
  // Where the pointer rests on a row's name, as the last frame drew it.
  const auto name_of = [&](int row) {
    const Recorded* title = ui.recorder.text(rows[row]->label);
    EXPECT_TRUE(title) << rows[row]->label;
    return title ? ImVec2(title->min.x + 4, title->center().y) : ImVec2(-100, -100);
  };
  // The row whose hint shows, the pointer at `at` for a few frames; -1 for none, -2 for more.
  const auto hinted = [&](ImVec2 at) {
    for (int i = 0; i < 3; ++i) {
      ui.pointer(at, false);
      ui.frame(body);
    }
    // A hint is drawn after its row's name, before the next row's.
    int row = -1, owner = -1, shown = 0;
    for (const Recorded& r : ui.recorder.items()) {
      for (int n = 0; n < 3; ++n)
        if (r.kind == Recorded::Kind::Text && r.label == rows[n]->label) row = n;
      if (r.label == destination_hint("auto-start", kClient) || r.label == destination_hint("no-vsync", kClient)) {
        owner = row;
        ++shown;
      }
    }
    return shown > 1 ? -2 : owner;
  };
  ui.frame(body);
  EXPECT_EQ(hinted(name_of(0)), 0);
  const Recorded* band = ui.recorder.text(destination_hint("auto-start", kClient));
  ASSERT_TRUE(band);
  EXPECT_EQ(hinted(band->center()), 0) << "the pointer on the hint";
  // What the pointer goes down to stays where it was: a click there lands on it.
  for (const int row : {1, 2}) {
    const ImVec2 at = name_of(row);
    EXPECT_EQ(hinted(at), row) << "the pointer down on row " << row;
    EXPECT_EQ(name_of(row).y, at.y) << "row " << row << " moved from under the pointer";
  }
  EXPECT_EQ(hinted(name_of(0)), 0) << "back up on the first";
  EXPECT_EQ(hinted(ImVec2(-100, -100)), -1) << "off the page";
}

TEST(SettingRow, UnavailableFieldShowsPlannedAndNeverSaves) {
  Profile p;
  auto state = p.load();
  const schema::SettingField* unavailable = nullptr;
  for (const auto& f : schema::host_fields::F)
    if (f.unavailable) unavailable = &f;
  ASSERT_TRUE(unavailable);
  testing::HeadlessUi ui;
  auto body = [&] { setting_row(state, *unavailable, kHost, std::nullopt); };
  ui.click(ImVec2(1000, 20), body);
  EXPECT_TRUE(ui.recorder.has_text("Planned"));
  EXPECT_TRUE(ui.recorder.has_text("Unavailable"));
  EXPECT_TRUE(ui.recorder.has_text("Not available in this build"));
  EXPECT_TRUE(state.waiting.empty());
  EXPECT_FALSE(fs::exists(p.paths.host));
}

TEST(SettingRow, TypingAndEnterSavesThroughTheRow) {
  Profile p;
  write_file(p.paths.client, "# mine\ndisplay-name = Desk\n");
  auto state = p.load();
  testing::HeadlessUi ui;
  auto body = [&] {
    setting_row(state, field("display-name"), kClient, std::nullopt);
    for (; !state.waiting.empty(); state.waiting.pop_front())
      state.save(std::get<actions::SaveSetting>(state.waiting.front()));
  };
  ui.type(field("display-name").hint, "top", testing::HeadlessUi::End::Enter, body);
  EXPECT_EQ(read_file(p.paths.client), "# mine\ndisplay-name = Desktop\n");
  ui.type(field("display-name").hint, "X", testing::HeadlessUi::End::Escape, body);
  EXPECT_EQ(read_file(p.paths.client), "# mine\ndisplay-name = Desktop\n");
  EXPECT_TRUE(state.edits.empty());
}

}  // namespace
}  // namespace qv_launcher::settings_view

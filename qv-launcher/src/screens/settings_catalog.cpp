/*
 * Decides which settings the page lists, on which tab and in which section, and which of them a
 * search keeps. catalog_entries turns the schema tables into entries, each with a tab and the
 * targets it is saved to; plan_catalog then filters these by open tab or search words and groups
 * them into sections. Entries point into the schema tables and planned rows point into the entries
 * vector, so that vector must outlive the plan unchanged. The English section names double as keys
 * compared literally by several functions here, so a renamed section must be changed in all of
 * them.
 */
#include "screens/settings_catalog.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/i18n.hpp"

namespace qv_launcher::settings_view {

namespace {

namespace schema = qv_stream::settings;

// Both name tables are indexed by the enum's value, so their order must follow SettingsTab.
constexpr std::array<std::string_view, 4> kTabDisplay = {"일반", "연결 기본값", "호스트", "고급"};
constexpr std::array<std::string_view, 4> kTabEnglish = {"General", "Connection defaults",
                                                         "This computer access (Host)", "Advanced"};
// Checks the size only, and relies on Advanced being the last tab. Names in the wrong order would
// still compile.
static_assert(kTabDisplay.size() == static_cast<std::size_t>(SettingsTab::Advanced) + 1, "name for each tab");

constexpr std::string_view kNeverListed[] = {"capture", "log-input", "fullscreen", "no-overlay", "hotkey-stats"};
// The viewer's own switches for these live in the viewer menu; the host's are listed.
constexpr std::string_view kClientOnlyHidden[] = {"no-input", "no-audio", "no-clipboard"};

bool one_of(std::string_view key, std::span<const std::string_view> keys) {
  return std::ranges::find(keys, key) != keys.end();
}

// Splits at Unicode white space, not only ASCII blanks, so a query typed with an ideographic space
// also falls into separate words.
std::vector<std::string> words(std::string_view query) {
  std::vector<std::string> out;
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<std::int32_t>(query.size())));
  icu::UnicodeString word;
  auto flush = [&] {
    // Leading, trailing and repeated spaces produce no empty words, so a query of blanks gives an
    // empty list.
    if (word.isEmpty()) return;
    std::string utf8;
    word.toUTF8String(utf8);
    out.push_back(std::move(utf8));
    word.remove();
  };
  for (std::int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
      flush();
    else
      word.append(c);
    // The index counts UTF-16 units: a character outside the basic plane takes two, and stepping
    // by one would read its second half as another character.
    i += U16_LENGTH(c);
  }
  // The last word has no white space after it to trigger the flush.
  flush();
  return out;
}

struct Placement {
  SettingsTab tab;
  std::vector<SettingsTarget> targets;
};

// Keys not named in a list fall to their table's default, so a new schema field is listed without
// a change here. A new Network key, for example, lands on Advanced and is saved for the viewer
// only; one the host needs must be added to kBoth or kHostOnly.
Placement place(SchemaTable table, std::string_view key) {
  using enum SettingsTab;
  const std::vector<SettingsTarget> client{SettingsTarget::Client};
  const std::vector<SettingsTarget> host{SettingsTarget::Host};
  const std::vector<SettingsTarget> both{SettingsTarget::Client, SettingsTarget::Host};
  switch (table) {
    case SchemaTable::Account:
      return {key == "no-trust-prompt" ? Advanced : General, client};
    case SchemaTable::Client: {
      constexpr std::string_view kAdvanced[] = {"renderer", "no-vsync",        "decoder",
                                                "no-hevc",  "audio-codec",     "hid-compat",
                                                "no-overlay-warnings"};
      return {one_of(key, kAdvanced) ? Advanced : ConnectionDefaults, client};
    }
    case SchemaTable::Host: {
      constexpr std::string_view kAdvanced[] = {"mbps",           "fps",         "codec",      "chroma",
                                                "encode-height", "adaptive-scale", "show-cursor", "no-prestart-displays"};
      return {one_of(key, kAdvanced) ? Advanced : Host, host};
    }
    case SchemaTable::Network: {
      constexpr std::string_view kBoth[] = {"signal", "signal-fp", "no-upnp"};
      constexpr std::string_view kHostOnly[] = {"port", "congestion", "fec"};
      if (one_of(key, kBoth)) return {Advanced, both};
      if (one_of(key, kHostOnly)) return {Advanced, host};
      return {Advanced, client};
    }
    case SchemaTable::Hotkey:
    case SchemaTable::Gamepad:
      return {ConnectionDefaults, client};
  }
  return {General, client};
}

// The rank is the position in kOrder: "Audio playback" gives 1, and a name not in the list gives
// 4, which sorts after the known ones.
int connection_rank(std::string_view section) {
  constexpr std::string_view kOrder[] = {"Window and input", "Audio playback", "Keyboard shortcuts",
                                         "Game controllers"};
  const auto it = std::ranges::find(kOrder, section);
  return static_cast<int>(it - std::begin(kOrder));
}

// Edits and field errors are looked up per key and target, but a read error belongs to a whole
// target: one unreadable file marks every section that has a row saved to it.
bool section_has_trouble(const std::vector<RowPlan>& rows, const SettingsState& state) {
  for (const auto& row : rows)
    for (SettingsTarget t : row.entry->targets) {
      const FieldKey k{std::string(row.entry->field->key), t};
      if (state.edits.contains(k) || state.field_errors.contains(k) || state.read_errors.contains(t)) return true;
    }
  return false;
}

}  // namespace

std::string_view tab_display_name(SettingsTab tab) { return kTabDisplay[static_cast<std::size_t>(tab)]; }
std::string_view tab_english_name(SettingsTab tab) { return kTabEnglish[static_cast<std::size_t>(tab)]; }

// Each word must occur somewhere in the text, in any order and also inside longer words: "vol
// audio" matches "Audio volume". An empty query matches every text, which plan_catalog relies on
// when no search is active.
bool text_search_matches(std::string_view text, std::string_view query) {
  const std::string haystack = i18n::lower(text);
  for (const auto& word : words(query))
    if (haystack.find(i18n::lower(word)) == std::string::npos) return false;
  return true;
}

bool search_active(std::string_view query) { return !words(query).empty(); }

bool visible_field(const schema::SettingField& field) {
  return !field.unavailable && !one_of(field.key, kNeverListed);
}

std::vector<CatalogEntry> catalog_entries() {
  std::vector<CatalogEntry> out;
  auto add = [&](SchemaTable table, std::span<const schema::SettingField> fields) {
    for (const auto& f : fields) {
      if (!visible_field(f)) continue;
      if (table == SchemaTable::Client && one_of(f.key, kClientOnlyHidden)) continue;
      auto [tab, targets] = place(table, f.key);
      // Stores the address of the schema's own element, so `f` must stay a reference; a copy would
      // leave the pointer dangling.
      out.push_back({&f, table, std::move(targets), tab});
    }
  };
  // The order of these calls is the order of rows within a section, since plan_catalog keeps the
  // order of the entries. Outside Connection defaults it also sets the order of the sections.
  add(SchemaTable::Account, schema::account_fields::F);
  add(SchemaTable::Client, schema::client_fields::F);
  add(SchemaTable::Host, schema::host_fields::F);
  add(SchemaTable::Network, schema::network_fields::F);
  add(SchemaTable::Hotkey, schema::hotkey_fields::F);
  add(SchemaTable::Gamepad, schema::gamepad_fields::F);
  return out;
}

std::string_view catalog_section(const CatalogEntry& entry) {
  const std::string_view key = entry.field->key;
  switch (entry.tab) {
    case SettingsTab::General:
      return "Identity and startup";
    case SettingsTab::ConnectionDefaults:
      // The tests run in order and the first hit wins: a key starting with "hotkey-" stays with
      // the shortcuts even if it also contains "gamepad" or "audio".
      if (key.starts_with("hotkey-")) return "Keyboard shortcuts";
      if (key.find("gamepad") != std::string_view::npos) return "Game controllers";
      if (key.find("audio") != std::string_view::npos) return "Audio playback";
      return "Window and input";
    case SettingsTab::Host:
      return "Hosting and access";
    case SettingsTab::Advanced:
      // Network is tested before the targets. Otherwise host-only network keys such as "port"
      // would land under the video defaults.
      if (entry.table == SchemaTable::Network) return "Network";
      if (entry.targets == std::vector{SettingsTarget::Host}) return "Ordinary host video defaults";
      if (key == "no-trust-prompt") return "Connection identity";
      return "Viewer compatibility";
  }
  return "";
}

bool catalog_matches(const CatalogEntry& entry, std::string_view query) {
  const auto& f = *entry.field;
  // Translated and source texts are both included, so a search works in either language, and the
  // raw key is found too. The blanks between the parts stop a search word from matching across two
  // of them.
  std::string text = i18n::translate(f.label) + " " + i18n::translate(f.help) + " " +
                     i18n::translate(tab_display_name(entry.tab)) + " " + std::string(tab_english_name(entry.tab)) +
                     " " + std::string(f.label) + " " + std::string(f.help) + " " + std::string(f.key);
  for (SettingsTarget t : entry.targets)
    text += " " + i18n::translate(target_label(t)) + " " + std::string(target_label(t));
  return text_search_matches(text, query);
}

std::optional<std::string_view> row_note(const CatalogEntry& entry) {
  if (entry.field->key == "block-daisy-chain") return "Launcher policy · next outward connection; no host restart needed.";
  if (catalog_section(entry) != "Network") return std::nullopt;
  // place gives every entry one or two targets, so two means viewer and host, and front() has an
  // element to read.
  if (entry.targets.size() == 2) return "Viewer · next connection; ordinary host · restart.";
  if (entry.targets.front() == SettingsTarget::Client) return "Viewer · next connection.";
  return "Ordinary host · restart.";
}

std::string_view section_description(SettingsTab tab, std::string_view section) {
  switch (tab) {
    case SettingsTab::General:
      return "Open at Login updates registration when saved. Automatic hosting applies when the launcher next opens.";
    case SettingsTab::ConnectionDefaults:
      if (section == "Audio playback") return "Output device and volume apply to the next connection or audio start.";
      if (section == "Keyboard shortcuts")
        return "Session shortcuts apply to new connections. Accept All and Kick All apply on the next launcher key "
               "press.";
      return "Defaults for new connections.";
    case SettingsTab::Host:
      return "Restart the ordinary host to apply changes. Configure unattended hosting separately.";
    case SettingsTab::Advanced:
      if (section == "Network") return "Each row shows its destination and when it applies.";
      if (section == "Ordinary host video defaults")
        return "These defaults apply only to ordinary hosts, not the current connection or Mac unattended hosting. "
               "Restart the ordinary host to apply changes. For a supported Mac unattended host, choose sending "
               "quality and color format from the viewer menu. The viewer status bar shows the actual format.";
      return "Applies to new viewer connections.";
  }
  return "";
}

bool collapsible_section(std::string_view section) {
  return section == "Keyboard shortcuts" || section == "Game controllers";
}

// Runs in a fixed order for each tab: filter the entries, group them into sections, add the audio
// section, sort, then decide what is forced open. An active search covers all tabs; otherwise only
// the open tab is planned.
CatalogPlan plan_catalog(const std::vector<CatalogEntry>& entries, const SettingsState& state) {
  CatalogPlan plan;
  plan.searching = search_active(state.search);
  int drawn = 0;
  for (int i = 0; i <= static_cast<int>(SettingsTab::Advanced); ++i) {
    const auto tab = static_cast<SettingsTab>(i);
    if (!plan.searching && tab != state.tab) continue;
    TabPlan tp{tab, {}};
    std::vector<const CatalogEntry*> kept;
    for (const auto& e : entries)
      if (e.tab == tab && catalog_matches(e, state.search)) kept.push_back(&e);
    // The two audio keys get no rows of their own below, so a search that hits one of them has to
    // bring up the audio section instead.
    bool audio_rows = false;
    for (const auto* e : kept)
      if (e->field->key == "audio-output-device" || e->field->key == "audio-volume") audio_rows = true;
    // Without a search the empty query matches the keywords, so Connection defaults always gets
    // its audio section.
    const bool audio =
        tab == SettingsTab::ConnectionDefaults && (text_search_matches(kAudioKeywords, state.search) || audio_rows);
    if (kept.empty() && !audio) continue;

    // The section is created before the row is possibly skipped. An audio key thus leaves a
    // section without rows, which the audio step below finds and marks.
    for (const auto* e : kept) {
      const auto name = catalog_section(*e);
      auto it = std::ranges::find(tp.sections, name, &SectionPlan::name);
      if (it == tp.sections.end()) {
        tp.sections.push_back({name, collapsible_section(name), false, {}, false});
        // push_back may move the sections, so the iterator is taken again.
        it = tp.sections.end() - 1;
      }
      const std::string_view key = e->field->key;
      if (key == "audio-output-device" || key == "audio-volume") continue;  // drawn by the audio section
      // The host's "name" row is planned only during a search, flagged as a shortcut; on the plain
      // Host tab it is left out.
      const bool shortcut = e->table == SchemaTable::Host && key == "name";
      if (shortcut && !plan.searching) continue;
      it->rows.push_back({e, shortcut});
      ++drawn;
    }
    if (audio) {
      auto it = std::ranges::find(tp.sections, std::string_view("Audio playback"), &SectionPlan::name);
      if (it == tp.sections.end()) {
        tp.sections.push_back({"Audio playback", false, false, {}, false});
        it = tp.sections.end() - 1;
      }
      // The audio section counts as one drawn item, so a search that hits nothing else is not
      // reported as having no matches.
      it->audio = true;
      ++drawn;
    }
    if (tab == SettingsTab::ConnectionDefaults)
      std::ranges::stable_sort(tp.sections, {}, [](const SectionPlan& s) { return connection_rank(s.name); });
    // A folded section would hide search hits, edits or errors, so those are forced open. This
    // runs after the rows are filled because the trouble check reads them.
    for (auto& s : tp.sections)
      s.forced_open = s.collapsible && (plan.searching || section_has_trouble(s.rows, state));
    plan.tabs.push_back(std::move(tp));
  }
  // The about keywords count as a hit although no tab is planned for them. With an empty query
  // they match too, so no_matches is set only during a search.
  plan.no_matches = drawn == 0 && !text_search_matches(kAboutKeywords, state.search);
  return plan;
}

}  // namespace qv_launcher::settings_view

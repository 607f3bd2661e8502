// The settings catalogue: which schema fields the Settings page lists, on which tab, in
// which section, written to which files, and the search over them. The plan of what a
// frame draws (tabs, sections, rows, which collapsible section is forced open) is a
// pure function of the settings state, so its rules are tested without a window.
// UI thread (texts are translated in the thread's language).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/settings_state.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher::settings_view {

enum class SchemaTable : std::uint8_t { Account, Client, Host, Network, Hotkey, Gamepad };

struct CatalogEntry {
  const qv_stream::settings::SettingField* field = nullptr;
  SchemaTable table = SchemaTable::Account;
  std::vector<SettingsTarget> targets;  // Client before Host
  SettingsTab tab = SettingsTab::General;
};

inline constexpr std::string_view kAudioKeywords =
    "local audio output device speakers system default playback volume audio-output-device audio-volume refresh "
    "outputs test speakers tone";
inline constexpr std::string_view kAboutKeywords =
    "about updates version operating system official releases download install";

// Display names (Korean, translated when drawn) and the English names used in search
// texts and remembered section identities.
std::string_view tab_display_name(SettingsTab tab);
std::string_view tab_english_name(SettingsTab tab);

// Every word of the query (split at Unicode white space) occurs in the text, both
// lower-cased with the full Unicode mapping. A query without words matches.
bool text_search_matches(std::string_view text, std::string_view query);
// The search is active when the query is not blank.
bool search_active(std::string_view query);

bool visible_field(const qv_stream::settings::SettingField& field);
// Every listed field in table order (account, client, host, network, hotkey, gamepad).
std::vector<CatalogEntry> catalog_entries();
std::string_view catalog_section(const CatalogEntry& entry);
bool catalog_matches(const CatalogEntry& entry, std::string_view query);
// When the value takes effect, for the rows that say it; English, translated when drawn.
std::optional<std::string_view> row_note(const CatalogEntry& entry);
// The section's description line; English, translated when drawn.
std::string_view section_description(SettingsTab tab, std::string_view section);
bool collapsible_section(std::string_view section);

// ---- the plan of a frame ----

struct RowPlan {
  const CatalogEntry* entry = nullptr;
  bool computer_name_shortcut = false;  // the host's "name", managed on the registration screen
};
struct SectionPlan {
  std::string_view name;
  bool collapsible = false;
  bool forced_open = false;
  std::vector<RowPlan> rows;
  bool audio = false;  // the audio playback controls follow the rows
};
struct TabPlan {
  SettingsTab tab = SettingsTab::General;
  std::vector<SectionPlan> sections;
};
struct CatalogPlan {
  bool searching = false;  // tab headings are drawn
  std::vector<TabPlan> tabs;
  bool no_matches = false;  // "No matching settings."
};

// `entries` must outlive the plan.
CatalogPlan plan_catalog(const std::vector<CatalogEntry>& entries, const SettingsState& state);

}  // namespace qv_launcher::settings_view

// The Settings tab: title, the four settings tabs, the search field and the column of
// cards (language, initial setup, connection method, host scope, personal hosting,
// the company registration card's slot, the settings card with the catalogue and
// About & Updates, configuration files). Which cards show and their fixed texts are
// plain functions, tested as tables; draw_settings paints them. UI thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.hpp"
#include "core/i18n.hpp"
#include "domain/settings_state.hpp"
#include "qv_signal/login_account.hpp"
#include "screens/audio_view.hpp"

namespace qv_launcher::settings_view {

struct PersonalHosting {
  bool offered = false;  // signed in, personal space selected
  bool busy = false;
  bool running = false;
  bool registered = false;
  std::optional<bool> inventory_online;
  std::optional<std::string> status;
};

struct PageInputs {
  bool setup_chosen = false;  // a first-use purpose was chosen
  PersonalHosting hosting;
  // Draws the company computer registration card's body; none: the card is left out.
  std::function<void(std::optional<Action>&)> registration_card;
  // Drawn at the top of the page, scrolling with it (the first-run documents card).
  std::function<void()> above;
};

struct PageResult {
  std::optional<Action> action;
  audio_view::Requests audio;
  bool repaint_soon = false;  // a job's progress or a new language shows: draw again within 50 ms
};

enum class Card : std::uint8_t {
  Language,
  InitialSetup,
  ConnectionMethod,
  HostScope,
  PersonalHosting,
  RegistrationNote,
  Registration,
  Settings,
  ConfigurationFiles,
};
std::vector<Card> page_cards(SettingsTab tab, bool searching, bool setup_chosen, bool hosting_offered);

// The settings card's title and description (Korean source texts, translated when drawn).
std::pair<std::string_view, std::string_view> settings_card_texts(SettingsTab tab, bool searching);
// Each tab button's width for the available width.
float tab_button_width(float available, float spacing);
// The section buttons' widths in their row, from the width each needs to draw its name
// whole (`fits`): the even share of tab_button_width where every name fits it; else each
// its name's width and the rest of the row shared evenly, so no name is cut while the
// row holds them all (the window's narrowest does); else the even share, names shortened.
std::vector<float> section_button_widths(std::span<const float> fits, float available, float spacing);
// The Open at Login status word (English, translated when drawn).
std::string_view login_status_word(LoginStatus status);
// About & Updates shows on General without a search, or when a search matches it.
bool about_visible(SettingsTab tab, std::string_view search);
// "Quorvel 0.1.0 · <os> · <arch>" of this build.
std::string version_line();
std::string download_url();
// The language code stored for a picked value ("en", "ko", "ja"; System otherwise).
i18n::Language picked_language(std::string_view value);

// This computer's Personal Host as the account's registered hosts list it: online or not;
// none when its name is not known or the account does not list it.
std::optional<bool> inventory_online(const std::optional<std::string>& host_name,
                                     const std::optional<qv_signal::login::AccountProfile>& profile);

// The catalogue as drawn inside the settings card.
void draw_catalog(SettingsState& state, std::optional<Action>& action, audio_view::Requests& audio);

PageResult draw_settings(SettingsState& state, const PageInputs& inputs);

}  // namespace qv_launcher::settings_view

/*
 * Draws one frame of the Settings page and hands back at most one Action. draw_settings opens the
 * scroll region and page_content fills it: tab buttons, search field, then the cards that
 * page_cards lists, in that order. The settings card runs draw_catalog, whose plan leads through
 * section_body to the rows. Clicks on cards land in one shared action slot, while rows queue their
 * saves in state.waiting; at the end of the frame the slot joins the queue and the queue's front
 * is returned. What is left goes out on later frames, so the page must be drawn again until the
 * queue is empty. The card choice, button widths and texts are computed apart from the drawing.
 */
#include "screens/settings_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "core/version.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/configdir.hpp"
#include "screens/settings_catalog.hpp"
#include "screens/settings_row.hpp"
#include "widgets/fonts.hpp"
#include "widgets/layout.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::settings_view {

namespace {

namespace pal = palette;
constexpr Rgba kDarkGrey = rgb(0x555553);
// Bounds of one even share of the tab row. With a spacing of 8, a row under 4 * 72 + 24 = 312 is
// overrun rather than given thinner buttons, and past 4 * 144 + 24 = 600 the even shares stop
// growing.
constexpr float kMinTabButton = 72;
constexpr float kMaxTabButton = 144;

#if defined(__linux__)
// Chosen by the preprocessor for the target being built, not asked of the machine at run time;
// version_line prints it.
constexpr std::string_view kBuildOs = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kBuildOs = "macos";
#else
constexpr std::string_view kBuildOs = "unknown";
#endif
#if defined(__x86_64__)
constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kBuildArch = "aarch64";
#else
constexpr std::string_view kBuildArch = "unknown";
#endif

// ImGui takes the wrap position as a window-local x, not as a width, hence the cursor's x plus the
// width that is left.
void line(std::string_view text, float size, Rgba color, FontFamily family = FontFamily::Proportional) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
  label(text, TextStyle{family, size, color});
  ImGui::PopTextWrapPos();
}

// Replaces what the slot holds, so the last of two calls in a frame wins. Changes that must not
// displace each other go to state.waiting instead.
void set_action(std::optional<Action>& slot, Action a) { slot = std::move(a); }

// Sets the vertical item spacing to 5 around the content and keeps the current horizontal one.
// Push and pop sit together in the callback, so content must leave the style stack as it found it.
void titled_card(std::string_view title, const std::function<void()>& content) {
  support_view::support_reference_card(title, pal::kAccent, nullptr, [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5));
    content();
    ImGui::PopStyleVar();
  });
}

// ---- the catalogue's sections ----

bool section_header(const std::string& id_text, std::string_view name, bool forced) {
  // The open flag lives in the current ImGui window's storage under the hash of id_text and counts
  // as closed until a click stores otherwise. Nothing here writes it to disk.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID(id_text.c_str());
  const bool stored = storage->GetBool(id, false);
  const bool open = forced || stored;
  const std::string shown = ui_text(name);
  const ImVec2 size = measure(shown, SEMIBOLD_FAMILY, 13);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The arrow gets a square as wide as the current font size. The hit area spans arrow and name,
  // so a click on either one toggles the section.
  const float arrow = ImGui::GetFontSize();
  const ImVec2 end(at.x + arrow + size.x, at.y + std::max(arrow, size.y));
  ImGui::PushID(id_text.c_str());
  const Response r = hit_area("##section-header", at, end);
  ImGui::PopID();
  record_control(shown, at, end, ui_enabled(), {.id = id_text, .checked = open});
  // Forcing open never changes what the user left it at.
  if (r.clicked && !forced) storage->SetBool(id, !stored);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::RenderArrow(dl, ImVec2(at.x, at.y + (end.y - at.y - arrow) / 2), packed(kDarkGrey),
                     open ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
  paint_text(dl, ImVec2(at.x + arrow, at.y), shown, {SEMIBOLD_FAMILY, 13, kDarkGrey});
  // Painting through the draw list does not move the layout cursor; the dummy claims the header's
  // room so that the body starts below it.
  ImGui::Dummy(ImVec2(end.x - at.x, end.y - at.y));
  // This is the state from before the click of this frame: a toggle was stored above and shows
  // from the next frame, so the arrow and the body agree within one frame.
  return open;
}

// Draws the description, the rows and, where the plan says so, the audio controls. Setting rows
// need no action slot because setting_row queues its own saves in state.waiting.
void section_body(SettingsState& state, SettingsTab tab, const SectionPlan& section, std::optional<Action>& action,
                  audio_view::Requests& audio) {
  line(ui_text(section_description(tab, section.name)), 12.5f, pal::kSecondary);
  space(10);
  for (const auto& row : section.rows) {
    // This row has no editor, only a line and a link. The continue keeps setting_row from adding a
    // control, and row.entry is not read on this path.
    if (row.computer_name_shortcut) {
      line(ui_text("Computer Name · 이 컴퓨터의 등록 화면에서 관리합니다."), 12.5f, pal::kText);
      if (ui_icons::action_row("컴퓨터 이름 및 등록", "Manage the computer name on the registration screen", ui_icons::ActionIcon::MonitorCheck,
                               ui_icons::kTrailingChevron)
              .clicked)
        set_action(action, actions::OpenHostSettings{});
      continue;
    }
    // Needs a non-null entry with at least one target, since setting_row reads the current value
    // from the first target's file.
    setting_row(state, *row.entry->field, row.entry->targets, row_note(*row.entry));
  }
  if (section.audio) {
    audio = audio_view::draw(state);
    if (auto requested = audio_view::request_action(state.audio, audio)) {
      // Unlike set_action, this leaves an earlier click in place and queues the audio request.
      // draw_settings appends the slot to the queue afterwards, so the request is then returned
      // before that click's Action.
      if (action)
        state.waiting.push_back(std::move(*requested));
      else
        action = std::move(requested);
    }
  }
}

// ---- the small cards ----

// The notice is an outcome, not help: drawn as the page's other notices.
Rgba notice_color(const SettingsState& state) { return state.notice_failed ? pal::kDanger : pal::kText; }

// A language picked becomes the page's Action; App::apply saves it and draws every text anew.
void language_card(const SettingsState& state, std::optional<Action>& action) {
  line(ui_text("Choose the launcher display language. Changes apply immediately."), 12.5f, pal::kSecondary);
  space(8);
  // The three language names are not translated, so each can be recognised whatever the interface
  // language is. "system" has to stay first, because the label below falls back to the first
  // entry.
  const std::vector<Choice> choices = {
      {"system", ui_text("System default")}, {"en", "English"}, {"ko", "한국어"}, {"ja", "日本語"}};
  const std::string current(i18n::code(i18n::preference()));
  // A preference whose code is not in the list is shown as the system default, but `current` keeps
  // the code, so the open list marks no option as selected.
  const auto it = std::ranges::find(choices, current, &Choice::value);
  const std::string shown = it == choices.end() ? choices.front().label : it->label;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = std::min(ImGui::GetContentRegionAvail().x, 240.0f);
  const ImVec2 end(at.x + w, at.y + kControlHeight);
  // select reports a click on the current option too, so picking the same language again also
  // produces the Action.
  if (auto v = select(ImGui::GetID("launcher-ui-language"), at, end, current, choices, shown))
    set_action(action, actions::ChooseLanguage{picked_language(*v), true});
  ImGui::Dummy(ImVec2(w, kControlHeight));
  // The same notice is drawn by settings_card_body on the Host tab. On the other tabs, and during
  // a search, this page does not show it.
  if (state.notice) line(ui_text(*state.notice), 12, notice_color(state));
}

void personal_hosting_card(const PersonalHosting& h, std::optional<Action>& action) {
  space(4);
  line(ui_text("Make this computer available in your account’s personal space. Company registration is a separate "
               "action."),
       12.5f, pal::kSecondary);
  space(10);
  // busy is tested before running: while it is set, the card offers just a disabled button and no
  // start or stop, whatever the other flags say. Its result is dropped because a disabled button
  // cannot be clicked.
  if (h.busy) {
    ImGui::BeginDisabled();
    (void)ui_icons::ActionButton("처리 중…").ui();
    ImGui::EndDisabled();
  } else if (h.running) {
    line(ui_text("Host process running locally"), 12.5f, pal::kGreen);
    if (ui_icons::ActionButton("호스팅 중지").ui().clicked) set_action(action, actions::StopPersonalHost{});
  } else {
    // registered changes the wording alone; the button and its Action are the same for a first
    // start and a later one.
    line(ui_text(h.registered ? "Hosting off" : "Not yet enabled"), 11.5f, pal::kSecondary);
    space(6);
    if (ui_icons::ActionButton("호스팅 켜기").ui().clicked) set_action(action, actions::RegisterPersonalHost{});
  }
  // Three states: online, offline, and none. None draws no line, so an unknown state is not passed
  // off as offline.
  if (h.inventory_online)
    line(ui_text(*h.inventory_online ? "Account inventory: online" : "Account inventory: offline"), 11.5f,
         pal::kSecondary);
  // Drawn as it comes, without ui_text, unlike the fixed texts above.
  if (h.status) line(*h.status, 11.5f, pal::kSecondary);
}

void configuration_files(const SettingsState& state) {
  // The open state is kept under the translated title: a new language starts it closed.
  const std::string title = ui_text("Configuration files");
  if (!collapsing_header(title, title)) return;
  space(10);
  // Built after the early return, so a closed header costs no path lookups. The names are
  // translated when drawn; the paths are shown as they are.
  const std::pair<std::string_view, std::filesystem::path> files[] = {
      {"Client", state.path(SettingsTarget::Client)},
      {"Host", state.path(SettingsTarget::Host)},
      {"Connections", qv_stream::configdir::file_or_relative("connections")},
      {"Keymap", qv_stream::configdir::file_or_relative("keymap")},
  };
  for (const auto& [name, path] : files) {
    label(ui_text(name), TextStyle{FontFamily::Proportional, 12.5f, kDarkGrey});
    ImGui::SameLine();
    label(path.string(), TextStyle{FontFamily::Proportional, 11, pal::kSecondary});
    space(4);
  }
}

void settings_card_body(SettingsState& state, std::string_view description, bool searching,
                        std::optional<Action>& action, audio_view::Requests& audio) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5));
  space(4);
  line(ui_text(description), 12.5f, pal::kSecondary);
  space(18);
  // During a search the parts tied to the chosen tab (login status, its note, the link to
  // connection requests) are left out. Read and save errors stay, as they concern the files and
  // not a tab.
  const bool general = state.tab == SettingsTab::General;
  if (general && !searching) {
    label(ui_text("OPEN AT LOGIN STATUS"), TextStyle{SEMIBOLD_FAMILY, 11, pal::kSecondary});
    ImGui::SameLine();
    label(ui_text(login_status_word(state.open_at_login)), TextStyle{FontFamily::Proportional, 12.5f, kDarkGrey});
    space(10);
  }
  if (!state.read_errors.empty()) {
    // The fixed list gives Client before Host whatever order the error container has; a file
    // without an error adds no line.
    for (SettingsTarget t : {SettingsTarget::Client, SettingsTarget::Host})
      if (auto e = state.read_error(t)) line(ui_text(*e), 12, pal::kDanger);
    space(10);
  }
  if (state.save_error) {
    line(ui_text(*state.save_error), 12, pal::kDanger);
    space(10);
  }
  if (general && !searching && state.open_at_login_note) {
    line(ui_text(*state.open_at_login_note), 12, pal::kDanger);
    space(10);
  }
  if (state.tab == SettingsTab::Host && !searching) {
    if (ui_icons::action_row("연결 요청과 접속자", "Approve connections and manage current viewers", ui_icons::ActionIcon::MonitorCheck,
                             ui_icons::kTrailingChevron)
            .clicked)
      set_action(action, actions::ShowSecurity{});
    if (state.notice) line(ui_text(*state.notice), 12, notice_color(state));
    space(12);
  }
  draw_catalog(state, action, audio);
  if (about_visible(state.tab, state.search)) {
    const std::string title = ui_text("About & Updates");
    // Set on each frame of a search, right before the header it applies to: about_visible let this
    // block through, so the keywords matched and the text is meant to be in view.
    if (searching) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    if (collapsing_header(title, title)) {
      line(version_line(), 12.5f, pal::kText);
      line(ui_text("Update availability has not been checked automatically. Review official releases and "
                   "installation instructions."),
           12.5f, pal::kSecondary);
      if (ui_icons::action_row("공식 릴리스 확인", "Open the download page", ui_icons::ActionIcon::Link,
                               ui_icons::kTrailingArrowUpRight)
              .clicked)
        set_action(action, actions::OpenUrl{download_url()});
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace

// The order of the result is the drawing order. On Host with hosting offered and no search it is
// ConnectionMethod, HostScope, PersonalHosting, RegistrationNote, Registration, Settings; during a
// search it is Settings alone. Registration is listed even where the page has no drawer for it,
// and page_content skips it then.
std::vector<Card> page_cards(SettingsTab tab, bool searching, bool setup_chosen, bool hosting_offered) {
  std::vector<Card> out;
  if (!searching && tab == SettingsTab::General) {
    out.push_back(Card::Language);
    if (setup_chosen) out.push_back(Card::InitialSetup);
  }
  if (!searching && tab == SettingsTab::Host) {
    out.push_back(Card::ConnectionMethod);
    out.push_back(Card::HostScope);
    if (hosting_offered) out.push_back(Card::PersonalHosting);
    out.push_back(Card::RegistrationNote);
    out.push_back(Card::Registration);
  }
  out.push_back(Card::Settings);
  if (!searching && tab == SettingsTab::Advanced) out.push_back(Card::ConfigurationFiles);
  return out;
}

// The views point at string literals, so they stay valid for any caller. With searching false the
// first text is also the tab button's name, so a changed title changes the button and its measured
// width.
std::pair<std::string_view, std::string_view> settings_card_texts(SettingsTab tab, bool searching) {
  if (searching) return {"검색 결과", "모든 설정에서 일치하는 항목입니다."};
  switch (tab) {
    case SettingsTab::General:
      return {"일반", "이 컴퓨터의 이름과 시작 옵션을 설정합니다."};
    case SettingsTab::ConnectionDefaults:
      return {"연결 기본값",
              "입력, 오디오, 클립보드는 뷰어 메뉴에서 관리합니다. 전체 화면과 상태 막대는 보기 메뉴에서 설정하세요."};
    case SettingsTab::Host:
      return {"호스트", "이 컴퓨터의 등록, 호스팅, 접근 옵션을 설정합니다."};
    case SettingsTab::Advanced:
      return {"고급", "네트워크, 비디오, 호환성 옵션을 설정합니다."};
  }
  // Reached just for a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new tab has no texts.
  return {"", ""};
}

// Four buttons with three gaps, the count written into the formula. With a spacing of 8, 500 gives
// (500 - 24) / 4 = 119, 200 gives 44 raised to 72, and 1000 gives 244 cut to 144.
float tab_button_width(float available, float spacing) {
  return std::clamp((available - 3 * spacing) / 4, kMinTabButton, kMaxTabButton);
}

// Example: fits 60, 150, 50, 70 with 600 available and a spacing of 8. The even share is 144 and
// 150 exceeds it; the rest is 600 - 24 - 330 = 246, so each name gets 61.5 more: 121.5, 211.5,
// 111.5, 131.5, which with the gaps fill the 600.
std::vector<float> section_button_widths(std::span<const float> fits, float available, float spacing) {
  const auto count = static_cast<float>(fits.size());
  const float even = tab_button_width(available, spacing);
  std::vector<float> widths(fits.size(), even);
  // An empty list passes this test too and returns here, so the division by count below never sees
  // zero.
  if (std::ranges::all_of(fits, [&](float fit) { return fit <= even; })) return widths;
  const float gaps = spacing * (count - 1);
  // No wider in all than the even shares at their widest.
  const float row = std::min(available, kMaxTabButton * count + gaps);
  const float rest = row - gaps - std::accumulate(fits.begin(), fits.end(), 0.0f);
  // The names do not fit side by side. With the same fits and 320 available the rest is 320 - 24 -
  // 330 = -34, so each button gets the even share of 74.
  if (rest < 0) return widths;
  for (std::size_t i = 0; i < fits.size(); ++i) widths[i] = fits[i] + rest / count;
  return widths;
}

std::string_view login_status_word(LoginStatus status) {
  switch (status) {
    case LoginStatus::Enabled:
      return "Enabled";
    case LoginStatus::NotRegistered:
      return "Disabled";
    case LoginStatus::NeedsApproval:
      return "Needs approval";
    // Any status not named above reads as unavailable.
    default:
      return "Unavailable";
  }
}

// The tab counts only without a search. During one, each word of the query must occur in the
// keywords: "version download" shows the block on any tab, "version audio" does not.
bool about_visible(SettingsTab tab, std::string_view search) {
  if (!search_active(search)) return tab == SettingsTab::General;
  return text_search_matches(kAboutKeywords, search);
}

std::optional<bool> inventory_online(const std::optional<std::string>& host_name,
                                     const std::optional<qv_signal::login::AccountProfile>& profile) {
  // None means unknown: no host name, no profile, or a profile without a host list. A list that
  // lacks the name gives none as well, while false is kept for a host that is listed.
  if (!host_name || !profile || !profile->registered_hosts) return std::nullopt;
  const auto& hosts = *profile->registered_hosts;
  // Names are compared exactly, and where two listed hosts share a name the first one decides.
  const auto it = std::ranges::find(hosts, *host_name, &qv_signal::login::RegisteredHost::name);
  if (it == hosts.end()) return std::nullopt;
  // A host the account lists without saying it is online is not shown as online.
  return it->online.value_or(false);
}

std::string version_line() {
  return "Quorvel " + std::string(version()) + " · " + std::string(kBuildOs) + " · " + std::string(kBuildArch);
}

// The path starts with a slash, so the origin must not end with one. The English page is used
// whatever the interface language is.
std::string download_url() {
  std::string url(qv_net::kHostedWebOrigin);
  url += "/en/download";
  return url;
}

// Must cover the values language_card offers: a language added there without a branch here would
// be saved as System. The comparison is case-sensitive.
i18n::Language picked_language(std::string_view value) {
  if (value == "en") return i18n::Language::English;
  if (value == "ko") return i18n::Language::Korean;
  if (value == "ja") return i18n::Language::Japanese;
  return i18n::Language::System;
}

void draw_catalog(SettingsState& state, std::optional<Action>& action, audio_view::Requests& audio) {
  // The plan's rows point into this vector, so it is a named local declared before the plan and
  // not changed after it. Both are built anew each frame, so a new tab or search text takes effect
  // without any cache to refresh.
  const std::vector<CatalogEntry> entries = catalog_entries();
  const CatalogPlan plan = plan_catalog(entries, state);
  for (const TabPlan& tab : plan.tabs) {
    if (plan.searching) {
      label(ui_text(tab_display_name(tab.tab)), TextStyle{SEMIBOLD_FAMILY, 17, pal::kText});
      space(10);
    }
    for (const SectionPlan& section : tab.sections) {
      if (section.collapsible) {
        // Made from English names, so a change of language keeps which sections are open. The
        // tab's name keeps sections of the same name on two tabs apart.
        const std::string id =
            "settings-catalog-section/" + std::string(tab_english_name(tab.tab)) + "/" + std::string(section.name);
        // A closed section draws no body, so in that frame its rows queue no saves and its audio
        // controls send no requests.
        if (section_header(id, section.name, section.forced_open)) section_body(state, tab.tab, section, action, audio);
      } else {
        label(ui_text(section.name), TextStyle{SEMIBOLD_FAMILY, 13, kDarkGrey});
        space(10);
        section_body(state, tab.tab, section, action, audio);
      }
      space(12);
    }
  }
  if (plan.no_matches) line(ui_text("No matching settings."), 12.5f, pal::kSecondary);
}

namespace {

// The page inside its scroll area, at the pages' margin whether or not the bar shows.
void page_content(SettingsState& state, const PageInputs& inputs, PageResult& out) {
  const PageMargin margin;
  // Each section opens at the page's top, not where another one was left.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The default of -1 equals no tab, so the first frame scrolls to the top as well. A tab clicked
  // further down changes state.tab after this check: its cards show in the same frame, the scroll
  // reset follows in the next.
  const ImGuiID shown_id = ImGui::GetID("##section-shown");
  if (storage->GetInt(shown_id, -1) != static_cast<int>(state.tab)) {
    storage->SetInt(shown_id, static_cast<int>(state.tab));
    ImGui::SetScrollY(0);
  }
  if (inputs.above) inputs.above();
  view_title("설정", "이 컴퓨터와 새 연결에 적용할 기본 설정을 관리하세요.");
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Relies on Advanced being the last enumerator and on the values running from 0 without gaps, as
  // the loops cast each index to a tab.
  constexpr int kSections = static_cast<int>(SettingsTab::Advanced) + 1;
  std::array<float, kSections> fits{};
  // Measures the same texts the buttons below draw. Searching is passed as false so that the
  // buttons keep their tab names during a search.
  for (int i = 0; i < kSections; ++i)
    fits[i] = ui_icons::choice_button_fit(settings_card_texts(static_cast<SettingsTab>(i), false).first);
  const std::vector<float> widths = section_button_widths(fits, ImGui::GetContentRegionAvail().x, spacing);
  for (int i = 0; i < kSections; ++i) {
    const auto tab = static_cast<SettingsTab>(i);
    if (i > 0) ImGui::SameLine();
    // The search text is left alone: with a search active, a click changes the tab that will show
    // once the search is cleared, not the set of cards.
    if (ui_icons::choice_button(settings_card_texts(tab, false).first, state.tab == tab, widths[i]).clicked)
      state.tab = tab;
  }
  space(12);
  // Leaves 96 and one gap at the right for the clear button: 600 available with a spacing of 8
  // gives a field of 496. The floor of 1 keeps the width positive in a very narrow window.
  text_field("##settings-search", state.search, "설정 이름 또는 설명 검색",
             std::max(ImGui::GetContentRegionAvail().x - 96 - spacing, 1.0f));
  ImGui::SameLine();
  {
    ui_icons::ActionButton clear("지우기");
    clear.full_width = true;
    const MaxWidth limit(64);
    if (std::move(clear).ui().clicked) state.search.clear();
  }
  space(12);

  // Evaluated after the field and the clear button, so typing or clearing changes the cards in the
  // same frame.
  const bool searching = search_active(state.search);
  for (Card card : page_cards(state.tab, searching, inputs.setup_chosen, inputs.hosting.offered)) {
    switch (card) {
      case Card::Language:
        titled_card("Language", [&] { language_card(state, out.action); });
        break;
      case Card::InitialSetup:
        titled_card("초기 설정", [&] {
          space(4);
          line(ui_text("Choose whether to connect to another computer or explicitly register this computer as a "
                       "company asset. Select your account space from Remote or Computers."),
               12.5f, pal::kSecondary);
          space(12);
          if (ui_icons::action_row("초기 설정 변경", "Choose the account space and this computer's registration", ui_icons::ActionIcon::Settings,
                                   ui_icons::kTrailingNone)
                  .clicked)
            set_action(out.action, actions::ShowSetupChooser{});
        });
        break;
      case Card::ConnectionMethod:
        titled_card("접속 방식", [&] {
          line(ui_text("ID·임시 비밀번호로 접속받기는 원격 연결 화면에서 관리합니다. 개인·회사 컴퓨터 등록과는 별도로 "
                       "켜거나 끌 수 있습니다."),
               12.5f, pal::kSecondary);
          if (ui_icons::action_row("원격 접속받기", "Manage ID and temporary password", ui_icons::ActionIcon::Link,
                                   ui_icons::kTrailingNone)
                  .clicked)
            set_action(out.action, actions::ShowRemote{});
          space(8);
          line(ui_text("아래에서는 계정에 등록된 컴퓨터의 접속 설정을 관리합니다. 앱을 열어 두지 않아도 접속받는 무인 "
                       "서비스는 해당 등록 화면에서 설정합니다."),
               12.5f, pal::kSecondary);
        });
        break;
      case Card::HostScope:
        titled_card("호스트 설정 범위", [&] {
          space(4);
          line(ui_text("These settings save this user's host.conf for ordinary hosts. Restart the ordinary host to "
                       "apply them. The protected macOS unattended service uses a separate administrator-managed "
                       "configuration; saving here does not configure or restart that service."),
               12.5f, pal::kSecondary);
        });
        break;
      case Card::PersonalHosting:
        titled_card("내 공간 · 개인 호스팅", [&] { personal_hosting_card(inputs.hosting, out.action); });
        break;
      case Card::RegistrationNote:
        line(ui_text("회사 공간 선택과 이 컴퓨터의 회사 자산 등록은 별개입니다. 회사에 등록하려면 아래에서 직접 "
                     "요청하거나 등록 키를 사용하세요."),
             12, pal::kSecondary);
        space(8);
        // The continue also skips the gap of 12 after the switch, as the note has set its own
        // smaller one.
        continue;  // a line, not a card
      case Card::Registration:
        // An empty std::function throws when called, so the card is skipped here; continue rather
        // than break also leaves out the gap below it.
        if (!inputs.registration_card) continue;
        titled_card("회사 컴퓨터 등록", [&] { inputs.registration_card(out.action); });
        break;
      // The braces give the two bindings a scope of their own; without them the next case label
      // would jump over their initialisation, which does not compile.
      case Card::Settings: {
        const auto [title, description] = settings_card_texts(state.tab, searching);
        titled_card(title, [&] { settings_card_body(state, description, searching, out.action, out.audio); });
        break;
      }
      case Card::ConfigurationFiles:
        configuration_files(state);
        break;
    }
    space(12);
  }
}

}  // namespace

PageResult draw_settings(SettingsState& state, const PageInputs& inputs) {
  PageResult out;
  // The whole page scrolls, so a small window still reaches every section and the
  // settings get the window's height below the cards above them. Most regions hide their
  // scroll bar; this long page shows one.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 8);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, ImGui::ColorConvertU32ToFloat4(packed(pal::kLightBorder)));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, ImGui::ColorConvertU32ToFloat4(packed(pal::kSecondary)));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, ImGui::ColorConvertU32ToFloat4(packed(pal::kSecondary)));
  // The size of 0, 0 takes all the room left. The result is not checked: ImGui requires EndChild
  // whatever BeginChild returned.
  ImGui::BeginChild("settings", ImVec2(0, 0), false);
  // Popped before the content: BeginChild has already laid out and drawn its scroll bar with these
  // values, and scroll regions nested in the page keep their usual style.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  page_content(state, inputs, out);
  ImGui::EndChild();
  // The page returns one Action a frame, the oldest: a click's joins the rows' changes.
  if (out.action) state.waiting.push_back(std::move(*out.action));
  out.action.reset();
  // Example: a row queued save A and a card was clicked for B. A is returned now, B stays and sets
  // repaint_soon, and the next frame returns B.
  if (!state.waiting.empty()) {
    out.action = std::move(state.waiting.front());
    state.waiting.pop_front();
  }
  // A caller that draws on demand would otherwise leave queued Actions, or the progress of an
  // audio job, until the next input event.
  out.repaint_soon |= state.audio.job.has_value() || !state.waiting.empty();
  return out;
}

}  // namespace qv_launcher::settings_view

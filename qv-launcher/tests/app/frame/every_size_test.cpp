// Every page of the window and every dialog, list and tooltip its screens open, drawn by
// the App at window sizes from the smallest the window allows to a large one, a new size
// at each frame, in each interface language. The toolkit's own checks are live here as
// in the program: a layout the toolkit refuses aborts this test as it would abort the
// launcher.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "domain/diagnostics.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "widgets/fonts_test_helper.hpp"

namespace qv_launcher {
namespace {

using first_run::Document;
using testing::Harness;
using testing::HeadlessUi;

// From the window's minimum (620 x 520) to 1600 x 1000; each a jump from the one before,
// shorter, taller, narrower and wider, as a user drags the window's edge.
const ImVec2 kSizes[] = {{1160, 760}, {1160, 560}, {620, 520}, {1600, 1000},
                         {1160, 700}, {620, 1000}, {1600, 520}, {900, 640}};
// For each of the many drop-downs: shorter, then the extremes.
const ImVec2 kFewSizes[] = {{1160, 560}, {620, 520}, {1600, 1000}};

constexpr const char* kHosted = "wss://directory.quorvel.example/v1/registry";

// What a case must show at every size, so that a dialog the frame closed by itself does
// not pass unseen.
using Shown = std::function<bool(const Recorder&)>;

bool popup_open(const Recorder&) { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }

bool tooltip_shown(const Recorder&) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) return true;
  return false;
}

Shown text(std::string_view source) {
  return [source](const Recorder& r) { return r.has_text(ui_text(source)); };
}

// How a case is opened once its state is drawn: nothing more, a click on a control, the
// pointer kept over one, or a click on each control under the id in turn.
enum class Input { None, Click, Hover, ClickEach };

struct Case {
  const char* name;
  std::function<void(Harness&)> set;  // the state that shows it
  Shown shown;
  Input input = Input::None;
  std::string_view id;     // the control's id, or its label (translated) when it has none
  int nth = 0;             // which of the controls under that id
  bool consent = true;     // past the welcome page
};

const Recorded* find_control(const Recorder& r, std::string_view id, int nth) {
  int seen = 0;
  for (const Recorded& item : r.items())
    if (item.kind == Recorded::Kind::Control && (item.id == id || item.label == ui_text(id)) && seen++ == nth)
      return &item;
  return nullptr;
}

// Draws frames at `size`, scrolling the regions around the control until its centre can
// be pointed at; that control, or nullptr.
template <class Draw>
const Recorded* bring_into_view(HeadlessUi& ui, Draw draw, std::string_view id, int nth) {
  for (int round = 0; round < 8; ++round) {
    draw();
    const Recorded* r = find_control(ui.recorder, id, nth);
    if (!r) return nullptr;
    const ImVec2 c = r->center();
    ImGuiWindow* own = ImGui::FindWindowByID(r->window);
    if (!own || own->InnerClipRect.Contains(c)) return r;
    for (ImGuiWindow* w = own; w; w = w->ParentWindow)
      if (!w->InnerRect.Contains(c)) {
        ImGui::ScrollToRect(w, ImRect(r->min, r->max));
        break;
      }
  }
  return nullptr;
}

void on_tab(Harness& h, Tab t) { h->tab = t; }

void signed_in(Harness& h) {
  h->store_facts.directory = kHosted;
  h->store_facts.viewer_credential = true;
  h->store_facts.support_credential = true;
  h->account.verified_email = "ada.lovelace.with.a.long.address@example.com";
}

void document(Harness& h, Document d, bool full) {
  h->first_run.viewer = d;
  h->first_run.full_document = full;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // The welcome page, its language list, and each document's viewer in both forms, from
  // the welcome page and from the Settings page's documents card.
  out.push_back({"Welcome", [](Harness&) {}, nullptr, Input::None, {}, 0, false});
  out.push_back({"WelcomeLanguageList", [](Harness&) {}, popup_open, Input::Click, "first-run-language", 0, false});
  for (const Document d : {Document::Eula, Document::Privacy, Document::Marketing, Document::Dpa})
    for (const bool full : {false, true})
      out.push_back({"WelcomeDocument", [d, full](Harness& h) { document(h, d, full); }, popup_open, Input::None, {}, 0,
                     false});
  // The same viewer in the Settings page's narrower content area.
  for (const auto& [d, full] : {std::pair(Document::Eula, false), std::pair(Document::Privacy, true)})
    out.push_back({"SettingsDocument",
                   [d, full](Harness& h) {
                     signed_in(h);
                     on_tab(h, Tab::Settings);
                     document(h, d, full);
                   },
                   popup_open});

  // Each tab, signed out and signed in.
  for (const Tab t : {Tab::Remote, Tab::Computers, Tab::Account, Tab::Security, Tab::Settings}) {
    out.push_back({"Tab", [t](Harness& h) { on_tab(h, t); }, nullptr});
    out.push_back({"SignedInTab",
                   [t](Harness& h) {
                     signed_in(h);
                     on_tab(h, t);
                   },
                   nullptr});
  }
  // Each Settings section, and each of its drop-downs open (the language list among them).
  for (const settings::Section s : {settings::Section::General, settings::Section::ConnectionDefaults,
                                    settings::Section::Host, settings::Section::Advanced}) {
    const auto set = [s](Harness& h) {
      on_tab(h, Tab::Settings);
      h->settings.section = s;
    };
    out.push_back({"SettingsSection", set, popup_open, Input::ClickEach, "select"});
  }
  // The first-use question and the permissions panel, beside a page and on the Remote tab.
  out.push_back({"SetupChooser",
                 [](Harness& h) {
                   h->setup_purpose = SetupPurpose::Ask;
                   on_tab(h, Tab::Computers);
                 },
                 text("How will you use Quorvel?")});
  out.push_back({"PermissionsPanel",
                 [](Harness& h) {
                   h->setup_purpose = SetupPurpose::Ask;
                   on_tab(h, Tab::Remote);
                 },
                 text("Set up this Mac for receiving connections")});
  // The dialogs.
  for (const bool first : {true, false})
    out.push_back({"CertificateDialog",
                   [first](Harness& h) {
                     h->directory.unapproved = Unapproved{"203.0.113.250:7000", std::string(95, 'F'), first};
                   },
                   popup_open});
  for (const bool one : {true, false})
    out.push_back({"DisconnectConfirmation",
                   [one](Harness& h) {
                     on_tab(h, Tab::Security);
                     qv_stream::host_actions::Snapshot shown{.pid = 11, .supports_viewer_list = true};
                     for (int i = 0; i < 6; ++i)
                       shown.viewers.push_back({.target_id = std::string(32, static_cast<char>('a' + i))});
                     h->host_poll.status = shown;
                     h->security.confirm_disconnect = security::DisconnectConfirmation{
                         shown, one ? std::optional<std::string>(shown.viewers[0].target_id) : std::nullopt};
                   },
                   popup_open});
  out.push_back({"DiagnosticsExport",
                 [](Harness& h) {
                   on_tab(h, Tab::Security);
                   diagnostics_view::begin_export(h->security.diagnostics, h.clock);
                 },
                 text("Export diagnostic report")});
  out.push_back({"ConnectionEditor",
                 [](Harness& h) {
                   on_tab(h, Tab::Computers);
                   h->directory.connection_editor = directory::ConnectionEditor{"lab", "10.0.0.5:7000"};
                 },
                 text("Edit connection")});
  // Composed status lines, kept in English and drawn translated: a probe's failure with
  // its reason on the direct card, a failed save on the Computers page.
  out.push_back({"ProbeFailure",
                 [](Harness& h) {
                   on_tab(h, Tab::Remote);
                   h->status = "Could not reach 203.0.113.250:47001.\n\nNo answer within 5 seconds";
                 },
                 text("Could not reach 203.0.113.250:47001.\n\nNo answer within 5 seconds")});
  out.push_back({"ComposedNotice",
                 [](Harness& h) {
                   on_tab(h, Tab::Computers);
                   h->status = "Could not save Design studio workstation 42: No space left on device";
                 },
                 text("Could not save Design studio workstation 42: No space left on device")});
  out.push_back({"ApprovalBanner",
                 [](Harness& h) {
                   h->host_poll.pending = ApprovalSnapshot{
                       .pid = 11, .nonce = "n", .pending = {{.id = "first", .user_id = "acct-1", .permission = "view"}}};
                 },
                 nullptr});
  out.push_back({"SignInPanel",
                 [](Harness& h) {
                   h->store_facts.directory = kHosted;
                   on_tab(h, Tab::Account);
                 },
                 nullptr});
  // The recent partners' list on the Remote tab.
  out.push_back({"RecentPartners",
                 [](Harness& h) {
                   signed_in(h);
                   on_tab(h, Tab::Remote);
                   for (int i = 0; i < 10; ++i)
                     h->support.recent.push_back({.public_id = "00000000000" + std::to_string(i), .name = "Office"});
                 },
                 // The list closes when the cards go from side by side to one above the other.
                 nullptr, Input::Click, "최근 연결 목록"});
  // Tooltips: the account strip's, a drop-down's, and the recent list's button.
  out.push_back({"StripTooltip", [](Harness&) {}, tooltip_shown, Input::Hover, "account-strip-button"});
  out.push_back({"SignedInStripTooltip", signed_in, tooltip_shown, Input::Hover, "account-strip-text"});
  out.push_back({"DropDownTooltip",
                 [](Harness& h) {
                   on_tab(h, Tab::Settings);
                   h->settings.section = settings::Section::ConnectionDefaults;
                 },
                 tooltip_shown, Input::Hover, "select"});
  out.push_back({"RecentPartnersTooltip",
                 [](Harness& h) {
                   signed_in(h);
                   on_tab(h, Tab::Remote);
                 },
                 tooltip_shown, Input::Hover, "최근 연결 목록"});
  return out;
}

class EverySize : public ::testing::Test {
 protected:
  void TearDown() override {
    i18n::set_resolved(i18n::Language::English);
    fonts::reset_fonts();
  }

  // A frame at `size`, with the characters the frames before asked for in the atlas, as
  // the window builds them before each frame.
  void draw(Harness& h, ImVec2 size) {
    ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
    ImGui::GetIO().DisplaySize = size;
    ui->draw(*h);
  }

  std::optional<HeadlessUi> ui;
};

TEST_F(EverySize, EveryPageDialogListAndTooltipAtEverySizeInEveryLanguage) {
  const std::vector<Case> table = cases();
  int drawn = 0, opened = 0;
  for (const i18n::Language language : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
    ui.emplace();
    fonts::reset_fonts();
    i18n::set_resolved(language);
    for (const Case& c : table) {
      const std::string where = std::string(c.name) + " #" + std::to_string(&c - table.data()) + " in " +
                                std::string(i18n::code(language));
      SCOPED_TRACE(where);
      if (ImGui::GetCurrentContext()->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
      ui->pointer(ImVec2(-100, -100), false);
      Harness h(c.consent);
      c.set(h);
      draw(h, kSizes[0]);
      const Recorded* target = nullptr;
      if (c.input == Input::Click || c.input == Input::Hover) {
        target = bring_into_view(*ui, [&] { draw(h, kSizes[0]); }, c.id, c.nth);
        if (!target) {
          ADD_FAILURE() << "no control " << c.id;
          continue;
        }
        const ImVec2 at = target->center();
        if (c.input == Input::Click) {
          ui->pointer(at, false);
          draw(h, kSizes[0]);
          ui->pointer(at, true);
          draw(h, kSizes[0]);
          ui->pointer(at, false);
          draw(h, kSizes[0]);
          ui->pointer(ImVec2(-100, -100), false);  // a pointer left over the list would reach into it
        } else {
          ui->pointer(at, false);
        }
        draw(h, kSizes[0]);
      }
      for (const ImVec2 size : kSizes) {
        draw(h, size);  // the first frame at a new size lays out what the last one measured
        ++drawn;
        if (c.input == Input::Hover) {
          // The control moved with the layout: the pointer follows it.
          const Recorded* moved = bring_into_view(*ui, [&] { draw(h, size); }, c.id, c.nth);
          ASSERT_NE(moved, nullptr) << c.id << " at " << size.x << "x" << size.y;
          ui->pointer(moved->center(), false);
          draw(h, size);
        }
        if (c.shown && c.input != Input::ClickEach) {
          EXPECT_TRUE(c.shown(ui->recorder)) << "not shown at " << size.x << "x" << size.y;
        }
      }
      if (c.input != Input::ClickEach) continue;
      // Each control under the id opened in turn, the window resized while it is open.
      for (int n = 0;; ++n) {
        if (ImGui::GetCurrentContext()->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
        const Recorded* next = bring_into_view(*ui, [&] { draw(h, kSizes[0]); }, c.id, n);
        if (!next) break;
        ++opened;
        const ImVec2 at = next->center();
        for (const bool down : {false, true, false}) {
          ui->pointer(at, down);
          draw(h, kSizes[0]);
        }
        ui->pointer(ImVec2(-100, -100), false);
        for (const ImVec2 size : kFewSizes) {
          draw(h, size);
          ++drawn;
          EXPECT_TRUE(c.shown(ui->recorder)) << c.id << " " << n << " not shown at " << size.x << "x" << size.y;
        }
      }
    }
  }
  EXPECT_GE(opened, 3 * 4) << "at least a drop-down in each Settings section, in each language";
  RecordProperty("frames", drawn);
  RecordProperty("drop_downs", opened);
}

}  // namespace
}  // namespace qv_launcher

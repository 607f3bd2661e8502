// Every page of the window and every dialog, list and tooltip its screens open, drawn by
// the App at window sizes from the smallest the window allows to a large one, a new size
// at each frame, in each interface language. The toolkit's own checks are live here as
// in the program: a layout the toolkit refuses aborts this test as it would abort the
// launcher.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <tuple>
#include <vector>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "domain/diagnostics.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "screens/settings_catalog.hpp"
#include "screens/settings_row.hpp"
#include "widgets/fonts_test_helper.hpp"

namespace qv_launcher {
namespace {

using first_run::Document;
using testing::Harness;
using testing::HeadlessUi;

// What the user would see as broken in one frame, one line each: a dialog whose texts
// or controls come near its frame; a text or control cut by the box that shows it; a
// control or a text drawn over a text or another control; a list, dialog or tooltip past
// the window's edge; a tooltip over any text, or over a control but the one under the
// pointer that it explains; a text or label drawn larger than its glyphs were rasterised,
// which blurs it.
constexpr float kDialogPadding = 12;
constexpr float kSlack = 0.5f;  // rounding of the toolkit's positions
constexpr float kSharp = 1.001f;  // rounding of a glyph's quad against its pixels

std::string box(ImVec2 min, ImVec2 max) {
  char out[96];
  std::snprintf(out, sizeof out, "(%.0f,%.0f)-(%.0f,%.0f)", min.x, min.y, max.x, max.y);
  return out;
}

std::string named(const Recorded& r) {
  return std::string(r.kind == Recorded::Kind::Text ? "text \"" : "control \"") + r.label + "\" " + box(r.min, r.max);
}

// The window the item was laid out in, when it was drawn this frame.
ImGuiWindow* shown_window(const Recorded& r) {
  ImGuiWindow* w = ImGui::FindWindowByID(r.window);
  return w && w->Active && !w->Hidden ? w : nullptr;
}

// Its part left once its window's clipping cut it; empty when nothing shows.
ImRect visible(const Recorded& r) {
  const ImRect clip(r.clip_min, r.clip_max);
  return ImRect(ImMax(r.min, clip.Min), ImMin(r.max, clip.Max));
}

ImRect frame_of(const ImGuiWindow* w) { return ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)); }

bool shows(const ImRect& v) { return v.Max.x - v.Min.x > 1 && v.Max.y - v.Min.y > 1; }

bool contains(const ImRect& outer, const ImRect& inner) {
  return inner.Min.x >= outer.Min.x - kSlack && inner.Min.y >= outer.Min.y - kSlack &&
         inner.Max.x <= outer.Max.x + kSlack && inner.Max.y <= outer.Max.y + kSlack;
}

bool overlap(const ImRect& a, const ImRect& b) {
  return std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x) > 1 &&
         std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y) > 1;
}

// A region within a window that the wheel scrolls: its content, as the last frame or
// this one laid it out (the toolkit scrolls by the last one's), is taller than it.
bool scrolls(const ImGuiWindow* w) {
  if (!(w->Flags & ImGuiWindowFlags_ChildWindow) || (w->Flags & ImGuiWindowFlags_NoScrollWithMouse)) return false;
  const float content = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + 2 * w->WindowPadding.y;
  return w->ScrollMax.y > 0 || content > w->InnerRect.GetHeight() + kSlack;
}

// What lies past the top or bottom of a region the wheel scrolls (a page's area, a long
// list) is reached by scrolling: each window whose edge cuts the text must be such a
// region, tall enough to show the text whole; scrolled into sight there, the text lies
// within that region, which the windows around it must show in turn. A window, dialog,
// list frame or tooltip of its own never scrolls.
bool reached_by_scrolling(const Recorded& r) {
  ImRect part(r.min, r.max);
  for (const ImGuiWindow* w = ImGui::FindWindowByID(r.window); w; w = w->ParentWindow) {
    const ImRect& inner = w->InnerRect;
    if (part.Min.y < inner.Min.y - kSlack || part.Max.y > inner.Max.y + kSlack) {
      if (!scrolls(w) || part.GetHeight() > inner.GetHeight() + kSlack) return false;
      part = inner;
    }
    if (!(w->Flags & ImGuiWindowFlags_ChildWindow)) break;
  }
  return true;
}

// `shown` is `text`, or `text` shortened with an ellipsis.
bool shown_as(std::string_view text, std::string_view shown) {
  constexpr std::string_view kEllipsis = "…";
  if (shown == text) return true;
  return shown.ends_with(kEllipsis) && text.starts_with(shown.substr(0, shown.size() - kEllipsis.size()));
}

std::vector<std::string> layout_faults(const Recorder& rec) {
  std::vector<std::string> out;
  std::vector<std::pair<const Recorded*, ImGuiWindow*>> drawn;
  for (const Recorded& r : rec.items())
    if (r.kind == Recorded::Kind::Text || r.kind == Recorded::Kind::Control)
      if (ImGuiWindow* w = shown_window(r)) drawn.emplace_back(&r, w->RootWindow);

  for (const auto& [r, root] : drawn) {
    const ImRect v = visible(*r);
    if (r->magnification > kSharp) {
      char times[16];
      std::snprintf(times, sizeof times, "%.2f", r->magnification);
      out.push_back(named(*r) + " drawn at " + times + " times its font's pixels");
    }
    // A text or a control cut at the side, or at the top or bottom of a box that does not
    // scroll (also when nothing of it is left, as in a box too small for it).
    const bool cut_across = shows(v) && (r->min.x < r->clip_min.x - kSlack || r->max.x > r->clip_max.x + kSlack);
    const bool cut_along =
        (r->min.y < r->clip_min.y - kSlack || r->max.y > r->clip_max.y + kSlack) && !reached_by_scrolling(*r);
    if (cut_across || cut_along) out.push_back(named(*r) + " cut by its box " + box(r->clip_min, r->clip_max));
    if (!shows(v)) continue;
    if (root->Flags & ImGuiWindowFlags_Modal) {
      ImRect inner = frame_of(root);
      inner.Expand(-kDialogPadding);
      if (!contains(inner, v))
        out.push_back(named(*r) + " within " + std::to_string(static_cast<int>(kDialogPadding)) + " of its dialog's frame " +
                      box(root->Pos, frame_of(root).Max));
    }
  }

  for (std::size_t i = 0; i < drawn.size(); ++i)
    for (std::size_t j = i + 1; j < drawn.size(); ++j) {
      const auto& [a, root_a] = drawn[i];
      const auto& [b, root_b] = drawn[j];
      if (root_a != root_b) continue;
      const ImRect va = visible(*a), vb = visible(*b);
      if (!overlap(va, vb)) continue;
      // A control's own label lies inside it; a text is recorded again, whole, by the
      // widget that holds it.
      const bool texts = a->kind == Recorded::Kind::Text && b->kind == Recorded::Kind::Text;
      if (texts && (shown_as(a->label, b->label) || shown_as(b->label, a->label))) continue;
      if (!texts && (contains(ImRect(a->min, a->max), ImRect(b->min, b->max)) ||
                     contains(ImRect(b->min, b->max), ImRect(a->min, a->max))))
        continue;
      out.push_back(named(*a) + " overlaps " + named(*b));
    }

  // A dialog, list or tooltip lies inside the window.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!(w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) || !w->Active || w->Hidden) continue;
    if (!contains(ImRect(ImVec2(0, 0), display), frame_of(w)))
      out.push_back(std::string(w->Name) + " " + box(w->Pos, frame_of(w).Max) + " past the window's edge");
  }

  // A tooltip hides no text, and of the controls only the one it explains, under the
  // pointer (a drop-down's whole value on the box's own free end).
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  for (ImGuiWindow* tip : ImGui::GetCurrentContext()->Windows) {
    if (!(tip->Flags & ImGuiWindowFlags_Tooltip) || !tip->Active || tip->Hidden) continue;
    const ImRect covered = frame_of(tip);
    for (const auto& [r, root] : drawn) {
      if (root->Flags & ImGuiWindowFlags_Tooltip) continue;
      if (r->kind == Recorded::Kind::Control && ImRect(r->min, r->max).Contains(pointer)) continue;
      if (overlap(covered, visible(*r)))
        out.push_back("tooltip " + box(covered.Min, covered.Max) + " over " + named(*r) + ", the pointer at " +
                      box(pointer, pointer));
    }
  }
  return out;
}

// Fails the case with the first few faults of the frame.
void expect_laid_out(const Recorder& rec, ImVec2 size) {
  const std::vector<std::string> faults = layout_faults(rec);
  if (faults.empty()) return;
  std::string shown;
  for (std::size_t i = 0; i < faults.size() && i < 4; ++i) shown += "\n  " + faults[i];
  ADD_FAILURE() << faults.size() << " layout faults at " << size.x << "x" << size.y << ":" << shown;
}

// From the window's minimum (620 x 520) to 1600 x 1000; each a jump from the one before,
// shorter, taller, narrower and wider, as a user drags the window's edge.
const ImVec2 kSizes[] = {{1160, 760}, {1160, 560}, {620, 520}, {1600, 1000},
                         {1160, 700}, {620, 1000}, {1600, 520}, {900, 640}};
// For each of the many drop-downs: shorter, then the extremes.
const ImVec2 kFewSizes[] = {{1160, 560}, {620, 520}, {1600, 1000}};
// For each settings row: its control beside its texts, and under them in the smallest window.
const ImVec2 kRowSizes[] = {{1160, 760}, {620, 520}};

constexpr const char* kSweepDirectory = "wss://directory.quorvel.example/v1/registry";

// What a case must show at every size, so that a dialog the frame closed by itself does
// not pass unseen.
using Shown = std::function<bool(const Recorder&)>;

bool popup_open(const Recorder&) { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }

bool tooltip_shown(const Recorder&) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) return true;
  return false;
}

// The drop-down under the pointer shows its value whole in a tooltip exactly when its box
// shows the value shortened.
bool tooltip_when_cut(const Recorder& r) {
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const Recorded* box = nullptr;
  for (const Recorded& item : r.items())
    if (item.kind == Recorded::Kind::Control && item.id == "select" && ImRect(item.min, item.max).Contains(pointer))
      box = &item;
  if (!box) return false;
  bool cut = false;
  for (const Recorded& item : r.items())
    if (item.kind == Recorded::Kind::Text && ImRect(box->min, box->max).Contains(ImRect(item.min, item.max)) &&
        item.label != box->label && shown_as(box->label, item.label))
      cut = true;
  return tooltip_shown(r) == cut;
}

Shown text(std::string_view source) {
  return [source](const Recorder& r) { return r.has_text(ui_text(source)); };
}

// How a case is opened once its state is drawn: nothing more, a click on a control, the
// pointer kept over one, a click on each control under the id in turn, the pointer over
// each control under the id in turn, or over each settings row's name in turn.
enum class Input { None, Click, Hover, ClickEach, HoverEach, HoverEachRow };

struct SweepCase {
  const char* name;
  std::function<void(Harness&)> set;  // the state that shows it
  Shown shown;
  Input input = Input::None;
  std::string_view id;     // the control's id, or its label (translated) when it has none
  int nth = 0;             // which of the controls under that id
  bool consent = true;     // past the welcome page
  std::function<void(Harness&)> then;  // after a click: what the click's answer left
};

const Recorded* find_control(const Recorder& r, std::string_view id, int nth) {
  int seen = 0;
  for (const Recorded& item : r.items())
    if (item.kind == Recorded::Kind::Control && (item.id == id || item.label == ui_text(id)) && seen++ == nth) return &item;
  return nullptr;
}

// The text showing `name`: whole, else shortened.
const Recorded* find_name(const Recorder& r, std::string_view name) {
  if (const Recorded* whole = r.text(name)) return whole;
  for (const Recorded& item : r.items())
    if (item.kind == Recorded::Kind::Text && shown_as(name, item.label)) return &item;
  return nullptr;
}

using Find = std::function<const Recorded*(const Recorder&)>;

// Draws frames at `size`, scrolling the regions around the item until its centre can be
// pointed at; that item, or nullptr.
template <class Draw>
const Recorded* bring_into_view(HeadlessUi& ui, Draw draw, const Find& find) {
  for (int round = 0; round < 8; ++round) {
    draw();
    const Recorded* r = find(ui.recorder);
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

template <class Draw>
const Recorded* bring_into_view(HeadlessUi& ui, Draw draw, std::string_view id, int nth) {
  return bring_into_view(ui, draw, [&](const Recorder& r) { return find_control(r, id, nth); });
}

// The rows the Settings page lists in `state`; a closed section's are left out.
std::vector<const settings_view::CatalogEntry*> listed_rows(const settings_view::SettingsState& state) {
  static const std::vector<settings_view::CatalogEntry> entries = settings_view::catalog_entries();
  std::vector<const settings_view::CatalogEntry*> out;
  for (const settings_view::TabPlan& t : settings_view::plan_catalog(entries, state).tabs)
    for (const settings_view::SectionPlan& section : t.sections)
      for (const settings_view::RowPlan& row : section.rows)
        if (!section.collapsible && !row.computer_name_shortcut) out.push_back(row.entry);
  return out;
}

void on_tab(Harness& h, Tab t) { h->tab = t; }

void signed_in(Harness& h) {
  h->store_facts.directory = kSweepDirectory;
  h->store_facts.viewer_credential = true;
  h->store_facts.support_credential = true;
  h->account.verified_email = "ada.lovelace.with.a.long.address@example.com";
}

void document(Harness& h, Document d, bool full) {
  h->first_run.viewer = d;
  h->first_run.full_document = full;
}

std::vector<SweepCase> cases() {
  std::vector<SweepCase> out;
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
    // The pointer resting on each drop-down: its tooltip where its value is shortened, and
    // the row's hint under it.
    out.push_back({"SettingsDropDownTooltip", set, tooltip_when_cut, Input::HoverEach, "select"});
  }
  // Each settings row's hint, the row's name under the pointer.
  for (const settings::Section s : {settings::Section::General, settings::Section::ConnectionDefaults,
                                    settings::Section::Host, settings::Section::Advanced})
    out.push_back({"SettingsRowHint",
                   [s](Harness& h) {
                     on_tab(h, Tab::Settings);
                     h->settings.section = s;
                   },
                   nullptr, Input::HoverEachRow});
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
  // The same form saying, in the error colour, why a report was not saved, naming a long file.
  out.push_back({"DiagnosticsExportRefused",
                 [](Harness& h) {
                   on_tab(h, Tab::Security);
                   diagnostics_view::begin_export(h->security.diagnostics, h.clock);
                   h->security.diagnostics.export_message = i18n::compose(
                       "Report was not saved: {error}",
                       {{"error", "/home/ada.lovelace/.config/quorvel/Quorvel-diagnostics-1800000000.txt: File exists"}});
                 },
                 text("Export diagnostic report")});
  out.push_back({"ConnectionEditor",
                 [](Harness& h) {
                   on_tab(h, Tab::Computers);
                   h->directory.connection_editor = directory::ConnectionEditor{"lab", "10.0.0.5:7000"};
                 },
                 text("Edit connection")});
  // A saved address with no certificate approved for it, selected: its grey Connect says
  // why by a line in the inspector, or in the detail or summary under the list.
  out.push_back({"GreyConnectReason",
                 [](Harness& h) {
                   on_tab(h, Tab::Computers);
                   qv_stream::launcher::Row row;
                   row.key = "saved:203.0.113.250:47001";
                   row.id = "203.0.113.250:47001";
                   row.label = "Design studio workstation 42";
                   row.status = {qv_stream::launcher::RowStatus::Kind::SavedAddress};
                   row.unpinned = true;
                   h->computers.rows.personal = {row};
                   h->screens.computers.selected = row.key;
                 },
                 [](const Recorder& r) {
                   return r.has_text(i18n::format_text("No certificate is pinned for {address} yet. Connect to it "
                                                       "once from + Add to check and approve its certificate.",
                                                       {{"address", "203.0.113.250:47001"}}));
                 }});
  // The add form open, saying under its buttons why its last request failed.
  out.push_back({"AddFormFailure",
                 [](Harness& h) {
                   on_tab(h, Tab::Computers);
                   h->screens.computers.add_form_open = true;
                   h->direct_connect.address = "203.0.113.250";
                   h->status = "Could not reach 203.0.113.250:47001.\n\nNo answer within 5 seconds";
                   directory::show_failure(h->directory, h->status);
                 },
                 text("Could not reach 203.0.113.250:47001.\n\nNo answer within 5 seconds")});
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
                   h->store_facts.directory = kSweepDirectory;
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
  // The same list with no partners yet.
  out.push_back({"NoRecentPartners",
                 [](Harness& h) {
                   signed_in(h);
                   on_tab(h, Tab::Remote);
                 },
                 nullptr, Input::Click, "최근 연결 목록"});
  // The list saying under its ten rows why a removal was refused, naming a long file.
  out.push_back({"RecentRemovalRefused",
                 [](Harness& h) {
                   signed_in(h);
                   on_tab(h, Tab::Remote);
                   for (int i = 0; i < 10; ++i)
                     h->support.recent.push_back({.public_id = "00000000000" + std::to_string(i), .name = "Office"});
                 },
                 // Closed with the list as the cards move, as above.
                 nullptr, Input::Click, "최근 연결 목록", 0, true,
                 [](Harness& h) {
                   h->support.removal_refused = i18n::compose(
                       "Cannot delete the recent ID: {error}",
                       {{"error", "/home/ada.lovelace/.local/share/quorvel/profile/runtime/support-identity/"
                                  "recent.json: No space left on device"}});
                 }});
  // The list where the partners file cannot be read: the sentence naming it, wrapped.
  out.push_back({"UnreadableRecentPartners",
                 [](Harness& h) {
                   signed_in(h);
                   on_tab(h, Tab::Remote);
                   h->support.recent_refused = i18n::compose(
                       "The recent connections file is a link or not a regular file: {path}",
                       {{"path", "/home/ada.lovelace/.local/share/quorvel/profile/runtime/support-identity/recent.json"}});
                 },
                 nullptr, Input::Click, "최근 연결 목록"});
  // A partner's rename form as it opens, its refusal naming a long file under the field.
  out.push_back({"RenameRefused",
                 [](Harness& h) {
                   signed_in(h);
                   on_tab(h, Tab::Remote);
                   h->support.recent.push_back({.public_id = "123456789012", .name = "Office"});
                   h->support.open_rename(h->support.recent.front());
                   h->support.rename_refused = i18n::compose(
                       "Cannot save the recent connection name: {error}",
                       {{"error", "/home/ada.lovelace/.local/share/quorvel/profile/runtime/support-identity/"
                                  "recent.json: No space left on device"}});
                 },
                 text("최근 연결 이름 지정")});
  // Tooltips: the account strip's, a drop-down's, and the recent list's button.
  out.push_back({"StripTooltip", [](Harness&) {}, tooltip_shown, Input::Hover, "account-strip-button"});
  out.push_back({"SignedInStripTooltip", signed_in, tooltip_shown, Input::Hover, "account-strip-text"});
  out.push_back({"DropDownTooltip",
                 [](Harness& h) {
                   on_tab(h, Tab::Settings);
                   h->settings.section = settings::Section::ConnectionDefaults;
                 },
                 tooltip_when_cut, Input::Hover, "select"});
  out.push_back({"RecentPartnersTooltip",
                 [](Harness& h) {
                   signed_in(h);
                   on_tab(h, Tab::Remote);
                 },
                 tooltip_shown, Input::Hover, "최근 연결 목록"});
  return out;
}

// The App's frames at a window size, as the window draws them.
class Frames {
 protected:
  ~Frames() {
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

  // Frames at `size` as the window draws them: one more while the toolkit still fits a
  // window to its content or keeps it hidden as it appears.
  void settled(Harness& h, ImVec2 size) {
    draw(h, size);
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 ||
                        w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0)) {
        draw(h, size);
        return;
      }
  }

  // The pointer on the text showing `name`, following it while the page still moves it;
  // that text as the last frame drew it, or nullptr when no frame draws it.
  const Recorded* rest_on(Harness& h, ImVec2 size, std::string_view name) {
    return rest_on(h, size, [&](const Recorder& r) { return find_name(r, name); });
  }
  // The same for the item `named` finds.
  const Recorded* rest_on(Harness& h, ImVec2 size, const Find& named) {
    for (int round = 0; round < 4; ++round) {
      settled(h, size);
      const Recorded* text = bring_into_view(*ui, [&] { draw(h, size); }, named);
      if (!text) return nullptr;
      const ImVec2 at(text->min.x + 4, text->center().y);
      ui->pointer(at, false);
      settled(h, size);
      const Recorded* now = named(ui->recorder);
      if (now && ImRect(now->min, now->max).Contains(at)) break;
    }
    settled(h, size);
    return named(ui->recorder);
  }

  std::optional<HeadlessUi> ui;
};

// A settings row's hint, when shown: whole in sight, where it can be read.
::testing::AssertionResult hint_in_sight(const Recorder& rec, const settings_view::CatalogEntry& row) {
  const std::string hint = ui_text(settings_view::destination_hint(row.field->key, row.targets));
  const Recorded* shown = rec.text(hint);
  if (!shown) return ::testing::AssertionFailure() << "no hint for " << row.field->label;
  if (!contains(ImRect(shown->clip_min, shown->clip_max), ImRect(shown->min, shown->max)))
    return ::testing::AssertionFailure() << row.field->label << "'s hint at " << box(shown->min, shown->max)
                                         << " cut by " << box(shown->clip_min, shown->clip_max);
  return ::testing::AssertionSuccess();
}

// The sweep in three parts a language, each well inside the limit on a busy machine: the
// pages, dialogs and tooltips; every drop-down opened and rested on; every settings row's hint.
enum class Sweep { Pages, DropDowns, RowHints };

Sweep sweep_of(Input input) {
  switch (input) {
    case Input::ClickEach: case Input::HoverEach: return Sweep::DropDowns;
    case Input::HoverEachRow: return Sweep::RowHints;
    default: return Sweep::Pages;
  }
}

class EverySize : public ::testing::TestWithParam<std::tuple<i18n::Language, Sweep>>, protected Frames {};

TEST_P(EverySize, EveryPageDialogListAndTooltipAtEverySize) {
  const std::vector<SweepCase> table = cases();
  const i18n::Language language = std::get<0>(GetParam());
  const Sweep sweep = std::get<1>(GetParam());
  int drawn = 0, opened = 0, rested = 0;
  {
    ui.emplace();
    fonts::reset_fonts();
    i18n::set_resolved(language);
    for (const SweepCase& c : table) {
      if (sweep_of(c.input) != sweep) continue;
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
          if (c.then) c.then(h);
        } else {
          ui->pointer(at, false);
        }
        draw(h, kSizes[0]);
      }
      for (const ImVec2 size : kSizes) {
        settled(h, size);  // the first frame at a new size lays out what the last one measured
        ++drawn;
        if (c.input == Input::Hover) {
          // The control moved with the layout: the pointer follows it while the page still
          // moves it (a settings row's hint moves the rows below it).
          for (int round = 0; round < 4; ++round) {
            const Recorded* moved = bring_into_view(*ui, [&] { draw(h, size); }, c.id, c.nth);
            ASSERT_NE(moved, nullptr) << c.id << " at " << size.x << "x" << size.y;
            const ImVec2 at = moved->center();
            ui->pointer(at, false);
            settled(h, size);
            const Recorded* now = find_control(ui->recorder, c.id, c.nth);
            if (now && ImRect(now->min, now->max).Contains(at)) break;
          }
        }
        if (c.shown && c.input != Input::ClickEach && c.input != Input::HoverEach) {
          EXPECT_TRUE(c.shown(ui->recorder)) << "not shown at " << size.x << "x" << size.y;
        }
        expect_laid_out(ui->recorder, size);
      }
      if (c.input == Input::HoverEachRow) {
        const std::vector<const settings_view::CatalogEntry*> rows = listed_rows(h->settings.page);
        EXPECT_FALSE(rows.empty());
        for (const settings_view::CatalogEntry* row : rows) {
          const std::string name = ui_text(row->field->label);
          ui->pointer(ImVec2(-100, -100), false);
          for (const ImVec2 size : kRowSizes) {
            ASSERT_NE(rest_on(h, size, name), nullptr) << name << " at " << size.x << "x" << size.y;
            ++drawn;
            EXPECT_TRUE(hint_in_sight(ui->recorder, *row)) << "at " << size.x << "x" << size.y;
            expect_laid_out(ui->recorder, size);
          }
        }
        continue;
      }
      if (c.input == Input::HoverEach) {
        // Each control under the id in turn, the pointer resting on it at each size.
        int n = 0;
        for (;; ++n) {
          const Find nth = [&](const Recorder& r) { return find_control(r, c.id, n); };
          ui->pointer(ImVec2(-100, -100), false);
          settled(h, kRowSizes[0]);
          if (!find_control(ui->recorder, c.id, n)) break;
          for (const ImVec2 size : kRowSizes) {
            ASSERT_NE(rest_on(h, size, nth), nullptr) << c.id << " " << n << " at " << size.x << "x" << size.y;
            ++drawn;
            EXPECT_TRUE(c.shown(ui->recorder)) << c.id << " " << n << " not shown at " << size.x << "x" << size.y;
            expect_laid_out(ui->recorder, size);
          }
        }
        EXPECT_GT(n, 0) << "no " << c.id;
        rested += n;
        continue;
      }
      if (c.input != Input::ClickEach) continue;
      // Each control under the id opened in turn, the window resized while it is open.
      const auto open = [&](int n, ImVec2 size) -> bool {
        if (ImGui::GetCurrentContext()->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
        const Recorded* next = bring_into_view(*ui, [&] { draw(h, size); }, c.id, n);
        if (!next) return false;
        const ImVec2 at = next->center();
        for (const bool down : {false, true, false}) {
          ui->pointer(at, down);
          draw(h, size);
        }
        ui->pointer(ImVec2(-100, -100), false);
        return true;
      };
      for (int n = 0; open(n, kSizes[0]); ++n) {
        ++opened;
        for (const ImVec2 size : kFewSizes) {
          settled(h, size);
          ++drawn;
          const Recorded* box_now = find_control(ui->recorder, c.id, n);
          ASSERT_NE(box_now, nullptr) << c.id << " " << n << " at " << size.x << "x" << size.y;
          if (!c.shown(ui->recorder)) {
            // Closed only when the resize took its box out of sight; open again to look at it there.
            EXPECT_FALSE(contains(ImRect(box_now->clip_min, box_now->clip_max), ImRect(box_now->min, box_now->max)))
                << c.id << " " << n << " closed with its box in sight at " << size.x << "x" << size.y;
            ASSERT_TRUE(open(n, size)) << c.id << " " << n << " at " << size.x << "x" << size.y;
            settled(h, size);
            EXPECT_TRUE(c.shown(ui->recorder)) << c.id << " " << n << " not shown at " << size.x << "x" << size.y;
            box_now = find_control(ui->recorder, c.id, n);
            ASSERT_NE(box_now, nullptr);
          }
          expect_laid_out(ui->recorder, size);
          // The list stays on its box: beside it, as wide, and over it.
          ImGuiContext& g = *ImGui::GetCurrentContext();
          if (g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().Window) {
            const ImGuiWindow* list = g.OpenPopupStack.back().Window;
            const bool on_box = std::abs(list->Pos.x - box_now->min.x) <= 1 &&
                                std::abs(list->Size.x - (box_now->max.x - box_now->min.x)) <= 1 &&
                                list->Pos.y < box_now->max.y && list->Pos.y + list->Size.y > box_now->min.y;
            EXPECT_TRUE(on_box) << c.id << " " << n << " \"" << box_now->label << "\" at "
                                << box(box_now->min, box_now->max) << " but its list at "
                                << box(list->Pos, frame_of(list).Max) << ", " << size.x << "x" << size.y;
          }
        }
      }
    }
  }
  if (sweep == Sweep::DropDowns) {
    EXPECT_GE(opened, 4) << "at least a drop-down in each Settings section";
    EXPECT_EQ(rested, opened) << "the pointer rested on each drop-down that was opened";
  }
  RecordProperty("frames", drawn);
  RecordProperty("drop_downs", opened);
}

class RowHint : public ::testing::Test, protected Frames {};

// The rows whose hints were seen over the next row's texts, each in the language and at
// the size it was seen: with the pointer on the row's name, the hint shows whole, and the
// next row's name and description are drawn below it.
TEST_F(RowHint, TheNextRowMovesBelowTheHint) {
  using enum i18n::Language;
  using enum settings::Section;
  const struct Case {
    i18n::Language language;
    ImVec2 size;
    settings::Section section;
    std::string_view key, next;
  } cases[] = {
      {English, {1160, 760}, Advanced, "audio-codec", "no-overlay-warnings"},
      {English, {1160, 760}, Advanced, "signal", "signal-fp"},
      {Japanese, {620, 520}, Advanced, "renderer", "no-vsync"},
      {Korean, {1160, 760}, ConnectionDefaults, "window", "local-display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + std::string(i18n::code(c.language)));
    ui.emplace();
    fonts::reset_fonts();
    i18n::set_resolved(c.language);
    Harness h;
    on_tab(h, Tab::Settings);
    h->settings.section = c.section;
    settled(h, c.size);
    const std::vector<const settings_view::CatalogEntry*> rows = listed_rows(h->settings.page);
    const auto row = std::ranges::find(rows, c.key, [](const auto* e) { return e->field->key; });
    ASSERT_TRUE(row != rows.end() && row + 1 != rows.end() && row[1]->field->key == c.next);
    ASSERT_NE(rest_on(h, c.size, ui_text((*row)->field->label)), nullptr);

    EXPECT_TRUE(hint_in_sight(ui->recorder, **row));
    const Recorded* hint = ui->recorder.text(ui_text(settings_view::destination_hint(c.key, (*row)->targets)));
    const Recorded* next_name = find_name(ui->recorder, ui_text(row[1]->field->label));
    ASSERT_TRUE(hint && next_name);
    // The next row's description is the text drawn after its name.
    const Recorded* next_description = next_name + 1;
    ASSERT_EQ(next_description->kind, Recorded::Kind::Text);
    for (const Recorded* text : {next_name, next_description})
      EXPECT_GE(text->min.y, hint->max.y) << named(*text) << " beside the hint " << named(*hint);
    expect_laid_out(ui->recorder, c.size);
  }
}

class RecentRows : public ::testing::Test, protected Frames {
 protected:
  // The list opened at `size` with the pointer away from it, as its button's click leaves it.
  ::testing::AssertionResult open_list(Harness& h, ImVec2 size) {
    if (ImGui::GetCurrentContext()->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
    ui->pointer(ImVec2(-100, -100), false);
    settled(h, size);
    const Recorded* button = bring_into_view(*ui, [&] { draw(h, size); }, "최근 연결 목록", 0);
    if (!button) return ::testing::AssertionFailure() << "no button for the recent connections";
    const ImVec2 at = button->center();
    for (const bool down : {false, true, false}) {
      ui->pointer(at, down);
      draw(h, size);
    }
    ui->pointer(ImVec2(-100, -100), false);
    settled(h, size);
    if (!popup_open(ui->recorder)) return ::testing::AssertionFailure() << "the list did not open";
    return ::testing::AssertionSuccess();
  }
};

// The recent partners' list under the ID field, opened at every size the window takes,
// in each language: every row's three buttons lie whole in it, its name is drawn whole
// (a "##" in it is no toolkit id), and the pointer resting on a row's small buttons shows
// their tooltips clear of the other rows.
TEST_F(RecentRows, EachRowIsWholeAndItsTooltipsHideNoOtherRow) {
  constexpr int kPartners = 10;  // as many as the list shows
  for (const i18n::Language language : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
    SCOPED_TRACE(i18n::code(language));
    ui.emplace();
    fonts::reset_fonts();
    i18n::set_resolved(language);
    Harness h;
    signed_in(h);
    on_tab(h, Tab::Remote);
    for (int i = 0; i < kPartners; ++i)
      h->support.recent.push_back(
          {.public_id = "12345678901" + std::to_string(i), .name = "Lab##" + std::to_string(i)});
    for (const ImVec2 size : kSizes) {
      SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
      ASSERT_TRUE(open_list(h, size));
      for (const std::string_view id : {"이름", "최근 ID 삭제"}) {
        int rows = 0;
        while (find_control(ui->recorder, id, rows)) ++rows;
        EXPECT_EQ(rows, kPartners) << id;
      }
      for (int i = 0; i < kPartners; ++i) {
        const std::string label = "Lab##" + std::to_string(i) + " · 12345678901" + std::to_string(i);
        EXPECT_TRUE(ui->recorder.control(label) && ui->recorder.has_text(label)) << label;
      }
      expect_laid_out(ui->recorder, size);
    }
    for (const ImVec2 size : kRowSizes) {
      SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
      for (int n = 0; n < kPartners; ++n)
        for (const auto& [id, tip] : {std::pair("이름", "이름 지정"), std::pair("최근 ID 삭제", "최근 ID 삭제")}) {
          ASSERT_TRUE(open_list(h, size));
          const Find nth = [&](const Recorder& r) { return find_control(r, id, n); };
          ASSERT_NE(rest_on(h, size, nth), nullptr) << id << " " << n;
          EXPECT_TRUE(tooltip_shown(ui->recorder) && ui->recorder.has_text(ui_text(tip))) << id << " " << n;
          expect_laid_out(ui->recorder, size);
        }
    }
  }
}

std::string sweep_name(const ::testing::TestParamInfo<std::tuple<i18n::Language, Sweep>>& info) {
  constexpr const char* kSweepNames[] = {"pages", "drop_downs", "row_hints"};
  return std::string(i18n::code(std::get<0>(info.param))) + "_" + kSweepNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(InEachLanguage, EverySize,
                         ::testing::Combine(::testing::Values(i18n::Language::English, i18n::Language::Korean,
                                                              i18n::Language::Japanese),
                                            ::testing::Values(Sweep::Pages, Sweep::DropDowns, Sweep::RowHints)),
                         sweep_name);

}  // namespace
}  // namespace qv_launcher

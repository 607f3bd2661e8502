// Every enabled control the window draws joins the keyboard order: on each page, with and
// without company access, in each Settings section, and in the dialogs, forms and lists the
// pages open, a control the recorder saw lies on a stop of the frame's order.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "domain/diagnostics.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "widgets/keyboard.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::HeadlessUi;

constexpr const char* kReachDirectory = "wss://directory.quorvel.example/v1/registry";

void reach_signed_in(Harness& h) {
  h->store_facts.directory = kReachDirectory;
  h->store_facts.viewer_credential = true;
  h->store_facts.support_credential = true;
  h->account.verified_email = "ada@example.com";
}

// Signed in to an account whose company's workspace is listed beside the personal space.
void reach_company_access(Harness& h) {
  reach_signed_in(h);
  h->team.data = team::Data::Loaded;
  h->team.default_workspace = "ada@example.com";
  h->team.workspaces = {Workspace{.id = "w1", .name = "Acme"}};
  h->team.account_teams = {AccountTeam{"w1", "Acme", "member"}};
}

struct ReachCase {
  std::string name;
  std::function<void(Harness&)> set;
  bool consent = true;        // past the welcome page
  std::string_view open;      // the id or label of a control clicked first (a list's box)
  std::string_view expected;  // a control the case is about, which must be drawn
};

std::vector<ReachCase> reach_cases() {
  std::vector<ReachCase> out;
  out.push_back({"welcome page", [](Harness&) {}, false});
  out.push_back({"welcome page's language list", [](Harness&) {}, false, "first-run-language", "한국어"});
  using Access = void (*)(Harness&);
  const struct {
    const char* name;
    Access access;
  } accesses[] = {{"signed out", [](Harness&) {}}, {"signed in", reach_signed_in}, {"company access", reach_company_access}};
  for (const auto& [who, access] : accesses) {
    for (const Tab t : {Tab::Remote, Tab::Computers, Tab::Account, Tab::Security, Tab::Settings})
      out.push_back({std::string(tab_label(t)) + ", " + who, [t, access](Harness& h) {
                       access(h);
                       h->tab = t;
                     }});
    for (const settings::Section s : {settings::Section::General, settings::Section::ConnectionDefaults,
                                      settings::Section::Host, settings::Section::Advanced})
      out.push_back({"Settings section " + std::to_string(static_cast<int>(s)) + ", " + who, [s, access](Harness& h) {
                       access(h);
                       h->tab = Tab::Settings;
                       h->settings.section = s;
                     }});
  }
  out.push_back({"Settings drop-down's list",
                 [](Harness& h) {
                   h->tab = Tab::Settings;
                   h->settings.section = settings::Section::ConnectionDefaults;
                 },
                 true, "select"});
  out.push_back({"Computers space selector's list",
                 [](Harness& h) {
                   reach_company_access(h);
                   h->tab = Tab::Computers;
                 },
                 true, "select", "Personal space"});
  out.push_back({"Computers, a listed host's facts",
                 [](Harness& h) {
                   h->tab = Tab::Computers;
                   h->updates.tx.send(LauncherUpdate{
                       LauncherUpdate::HostList{{HostInfo{.name = "desk", .media_addr = "10.0.0.9:7000"}}},
                       h->directory.hosts_generation});
                 },
                 true, {}, "##inspector-value"});
  out.push_back({"the volume of the audio section",
                 [](Harness& h) {
                   h->tab = Tab::Settings;
                   h->settings.section = settings::Section::ConnectionDefaults;
                 },
                 true, {}, "Playback volume"});
  out.push_back({"Security, its identity section",
                 [](Harness& h) { h->tab = Tab::Security; },
                 true, {}, "Advanced connection identity"});
  out.push_back({"the diagnostic report's export form",
                 [](Harness& h) {
                   h->tab = Tab::Security;
                   diagnostics_view::begin_export(h->security.diagnostics, h.clock);
                 },
                 true, {}, "Preview report"});
  out.push_back({"the certificate dialog",
                 [](Harness& h) { h->directory.unapproved = Unapproved{"203.0.113.250:7000", std::string(95, 'F'), true}; },
                 true, {}, "Approve"});
  out.push_back({"the disconnect dialog",
                 [](Harness& h) {
                   h->tab = Tab::Security;
                   qv_stream::host_actions::Snapshot shown{.pid = 11, .supports_viewer_list = true};
                   shown.viewers.push_back({.target_id = std::string(32, 'a')});
                   h->host_poll.status = shown;
                   h->security.confirm_disconnect = security::DisconnectConfirmation{shown, std::nullopt};
                 },
                 true, {}, "Cancel"});
  out.push_back({"the saved-connection editor",
                 [](Harness& h) {
                   h->tab = Tab::Computers;
                   h->directory.connection_editor = directory::ConnectionEditor{"lab", "10.0.0.5:7000"};
                 },
                 true, {}, "10.10.11.56:7000"});
  return out;
}

const Recorded* control_of(const Recorder& r, std::string_view id_or_label) {
  for (const Recorded& item : r.items())
    if (item.kind == Recorded::Kind::Control && (item.id == id_or_label || item.label == id_or_label)) return &item;
  return nullptr;
}

// The enabled controls of the last frame that no stop of its order lies under: of the
// dialog or list open on top, which alone the keys reach, else of every window drawn.
std::vector<std::string> out_of_order(const Recorder& r) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* top = g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
  std::vector<std::string> out;
  for (const Recorded& item : r.items()) {
    if (item.kind != Recorded::Kind::Control || !item.enabled) continue;
    const ImGuiWindow* w = ImGui::FindWindowByID(item.window);
    if (!w || !w->Active || w->SkipItems || (top && w->RootWindow != top)) continue;
    // Of no area, nothing reaches it: the toolkit's own list box while its list is open,
    // whose last item, recorded for it, is then that list's title bar of no height.
    if (item.max.x <= item.min.x || item.max.y <= item.min.y) continue;
    if (!keyboard::in_order(item.window, item.center())) out.push_back("\"" + item.label + "\" (" + item.id + ")");
  }
  return out;
}

// The case's page drawn, with its list opened by a click when it has one; false, and a
// failure, when what it is about is not drawn.
bool drawn(const ReachCase& c, HeadlessUi& ui, Harness& h) {
  c.set(h);
  for (int i = 0; i < 3; ++i) ui.pass(h);
  if (!c.open.empty()) {
    const Recorded* box = control_of(ui.recorder, c.open);
    if (!box) {
      ADD_FAILURE() << "no control " << c.open;
      return false;
    }
    box = ui.scroll_to(std::string(box->label), *h);
    if (!box) {
      ADD_FAILURE() << c.open << " cannot be brought into view";
      return false;
    }
    const ImVec2 at = box->center();
    ui.pass(h, at);
    ui.pass(h, at, true);
    ui.pass(h, at);
    ui.pass(h);
    if (ImGui::GetCurrentContext()->OpenPopupStack.Size == 0) {
      ADD_FAILURE() << c.open << " opened no list";
      return false;
    }
  }
  if (!c.expected.empty() && !control_of(ui.recorder, c.expected)) {
    ADD_FAILURE() << "no control " << c.expected;
    return false;
  }
  return true;
}

TEST(KeyboardReach, EveryEnabledControlOfEveryPageIsInTheOrder) {
  for (const ReachCase& c : reach_cases()) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    Harness h(c.consent);
    if (!drawn(c, ui, h)) continue;
    const std::vector<std::string> missing = out_of_order(ui.recorder);
    EXPECT_TRUE(missing.empty()) << "not in the keyboard order: " << ::testing::PrintToString(missing);
  }
}

}  // namespace
}  // namespace qv_launcher

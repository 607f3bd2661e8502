/*
 * Draws the launcher's computers page in a headless ImGui window and checks what the recorder saw:
 * the rows, texts and buttons, where they stand, and which Action a click or key gave. Tests on
 * the ComputersPage fixture run the whole app over a saved connections file and a directory filled
 * by hand; a frame there is a background pass followed by a draw, so new data shows up only once
 * that pass has run. The page hands back an Action without carrying it out, and a test that wants
 * the effect passes it to apply(). The tests from PageBottom on skip the app and call
 * computers_view::draw_page over rows they make, with the view state held in the test.
 */
#include "screens/computers_page.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "action_name.hpp"
#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "fakes.hpp"
#include "full_disk.hpp"
#include "headless_ui.hpp"
#include "jobs/viewer_launch.hpp"
#include "qv/text.hpp"
#include "qv_net/probe.hpp"
#include "qv_stream/connections.hpp"
#include "testsupport/host_runtime.hpp"
#include "widgets/fonts.hpp"
#include "widgets/fonts_test_helper.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::HeadlessUi;
using qv_stream::connections::Connection;
using qv_stream::launcher::Row;
using qv_stream::launcher::RowStatus;

// Builds a saved connection from whichever parts are given; an empty optional means the file holds
// no such part. The fingerprint of 64 'a' characters differs from the 'b' ones in announced(), so
// a dial that carries it can only have come from the saved entry.
Connection saved(std::string name, std::optional<std::string> host, std::optional<std::string> address,
                 bool fingerprint = true) {
  Connection c;
  c.name = std::move(name);
  c.host = std::move(host);
  c.address = std::move(address);
  // A pin goes with an address: an entry with just a host name gets none, whatever the flag says.
  // An address with fingerprint = false is the case of a certificate not yet approved.
  if (c.address && fingerprint) c.fingerprint = std::string(64, 'a');
  return c;
}

HostInfo announced(std::string name, std::string address) {
  HostInfo h;
  h.name = std::move(name);
  h.media_addr = std::move(address);
  h.fingerprint = std::string(64, 'b');
  return h;
}

// The app, its fake services and a headless window, on the Computers tab. Subclasses pass another
// window size to get another layout of the same page over the same data.
class ComputersPage : public ::testing::Test {
 protected:
  explicit ComputersPage(ImVec2 window = ImVec2(1160, 760)) : ui(window) {}

  void SetUp() override {
    // One entry of each shape: an address, a host name, and neither. The entry "lab" names the
    // host that the directory announces below as "lab-host", so the two come out as one row, and
    // three saved entries plus two hosts make four rows.
    ASSERT_TRUE(qv_stream::connections::write_all({saved("office", std::nullopt, "10.0.0.7:7000"),
                                                   saved("lab", "lab-host", std::nullopt),
                                                   saved("bare", std::nullopt, std::nullopt)}));
    // Put straight into the directory's state, so no request has to run before the hosts are
    // there.
    h->directory.hosts = {announced("lab-host", "10.0.0.8:7000"), announced("build", "10.0.0.9:7000")};
    h->tab = Tab::Computers;
  }

  // A pump pass, then a frame, as the event loop runs them.
  std::optional<Action> frame(ImVec2 p = ImVec2(-100, -100), bool down = false) {
    // The pass has to come before the draw: it is what turns the file and the directory into rows,
    // and a draw on its own would show the rows of the pass before. The default pointer position
    // lies outside the window, so nothing is hovered.
    h->process_background(h.loop);
    ui.pointer(p, down);
    return ui.draw(*h);
  }
  const Recorded* control(std::string_view label) {
    const Recorded* r = ui.recorder.control(label);
    // This marks the test failed but does not stop it, and a null pointer is still returned.
    // Callers that go on to read through the result check it with ASSERT_TRUE first.
    EXPECT_TRUE(r) << label;
    return r;
  }
  // Hover, press, release; the first Action any of the frames gave.
  std::optional<Action> click(std::string_view label, int presses = 1) {
    // Draws once first so that the control is looked up in the page as it stands now, not as it
    // was before the test last changed something.
    frame();
    const Recorded* r = control(label);
    if (!r) return std::nullopt;
    std::optional<Action> first;
    auto keep = [&](std::optional<Action> a) {
      // Keeps the earliest Action and drops later ones, since a frame after the one that acted may
      // give nothing and must not wipe it out.
      if (!first) first = std::move(a);
    };
    keep(frame(r->center()));
    // The pointer is already over the control from the frame before, then goes down and up in
    // separate frames. With presses = 2 the same spot is pressed twice in a row, which is how the
    // tests double-click a row.
    for (int i = 0; i < presses; ++i) {
      keep(frame(r->center(), true));
      keep(frame(r->center()));
    }
    return first;
  }
  std::string name_of(const std::optional<Action>& a) { return a ? testing::action_name(*a) : "none"; }
  std::vector<std::string> row_labels() {
    // Labels come out in the order the page drew them, so comparing with a list checks the sort
    // order as well as the set of rows.
    std::vector<std::string> out;
    for (const Recorded& r : ui.recorder.items())
      if (r.kind == Recorded::Kind::Control && r.id == "computer-row") out.push_back(r.label);
    return out;
  }

  testsupport::EmptyHostRuntime profile;
  HeadlessUi ui;
  Harness h;
};

TEST_F(ComputersPage, ThePumpBuildsTheRowsTheFrameOnlyDraws) {
  frame();
  // "lab" is the saved name of the announced "lab-host" and stands with "build" among the two of
  // My computers; "office" and "bare" match no announced host and make the two saved addresses.
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"lab", "build", "office", "bare"}));
  EXPECT_TRUE(ui.recorder.has_text("My computers  2"));
  EXPECT_TRUE(ui.recorder.has_text("Saved addresses  2"));
  EXPECT_TRUE(ui.recorder.has_text("Offline  0"));

  // With the file cut to one entry, a bare draw still shows the four old rows. The next frame()
  // runs the background pass and leaves three: two announced hosts and "office".
  ASSERT_TRUE(qv_stream::connections::write_all({saved("office", std::nullopt, "10.0.0.7:7000")}));
  ui.draw(*h);
  EXPECT_EQ(row_labels().size(), 4u) << "a frame never reads the file";
  frame();
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"lab-host", "build", "office"})) << "lab-host as announced";
}

TEST_F(ComputersPage, ConnectOnlyForRowsWithADial) {
  // A double click on a row launches it. The row comes from the directory, so the dial names the
  // host and carries neither address nor fingerprint.
  const auto launched = click("build", 2);
  ASSERT_TRUE(launched);
  const auto& launch = std::get<actions::Launch>(*launched);
  EXPECT_EQ(launch.name, "build");
  EXPECT_EQ(launch.dial, Dial{Dial::Named{"build"}});

  EXPECT_EQ(name_of(click("bare", 2)), "none") << "no dial: selected, nothing else";
  // The double click still moved the selection. The key is the row's origin and its name, joined
  // by a colon.
  EXPECT_EQ(h->screens.computers.selected, "saved:bare");
  // Draws once more after the click, so that the button checked next belongs to a frame that began
  // with the new selection.
  frame();
  ASSERT_TRUE(control("Connect"));
  EXPECT_FALSE(control("Connect")->enabled);

  click("office");
  frame();
  ASSERT_TRUE(control("Connect"));
  EXPECT_TRUE(control("Connect")->enabled);
  const auto by_button = click("Connect");
  ASSERT_TRUE(by_button);
  // A saved address is dialled with its pinned fingerprint, here the 64 'a' characters written in
  // SetUp.
  EXPECT_EQ(std::get<actions::Launch>(*by_button).dial, (Dial{Dial::Address{"10.0.0.7:7000", std::string(64, 'a')}}));
}

// A saved address whose Connect is grey says why by the button, in the page's language,
// in each layout: under it in the inspector, and in the detail or summary under the list,
// which grows to show it without scrolling. An address with no certificate approved for
// it, a saved name with no address; a row that connects says nothing.
TEST_F(ComputersPage, AGreyConnectSaysWhyByTheButton) {
  // Replaces the fixture's entries with one row for each outcome: "nopin" has an address without a
  // fingerprint, "bare" has no address at all, and "office" has both and can connect.
  ASSERT_TRUE(qv_stream::connections::write_all({saved("office", std::nullopt, "10.0.0.7:7000"),
                                                 saved("nopin", std::nullopt, "10.0.0.9:7000", false),
                                                 saved("bare", std::nullopt, std::nullopt)}));
  frame();  // the pump reads them
  const struct {
    i18n::Language language;
    std::string unpinned, no_address;
  } languages[] = {
      {i18n::Language::English,
       "No certificate is pinned for 10.0.0.9:7000 yet. Connect to it once from + Add to check and approve its "
       "certificate.",
       "No address is saved for this computer. Edit it to add one."},
      {i18n::Language::Korean, "10.0.0.9:7000에 고정된 인증서가 아직 없습니다. + 추가에서 한 번 연결해 인증서를 확인하고 승인하세요.",
       "이 컴퓨터에 저장된 주소가 없습니다. 편집에서 주소를 추가하세요."},
      {i18n::Language::Japanese,
       "10.0.0.9:7000 には固定された証明書がまだありません。+ 追加 から一度接続して、証明書を確認し承認してください。",
       "このコンピューターにはアドレスが保存されていません。編集 からアドレスを追加してください。"},
  };
  const struct {
    const char* layout;
    ImVec2 size;
  } layouts[] = {{"two panes", {1160, 760}}, {"compact", {1000, 760}}, {"narrow", {760, 700}}, {"smallest", {620, 520}}};
  for (const auto& layout : layouts)
    for (const auto& l : languages) {
      SCOPED_TRACE(std::string(layout.layout) + " in " + std::string(i18n::code(l.language)));
      // The layout follows the window's size from the next frame on, so one app goes through the
      // four sizes without being rebuilt.
      ImGui::GetIO().DisplaySize = layout.size;
      i18n::set_resolved(l.language);
      // ui_text takes the Korean source text and gives it in the current language, so it must be
      // asked after set_resolved; in English this is "Connect".
      const std::string connect = ui_text("연결");
      // An empty reason marks the row that can connect, and the checks below take it both for the
      // button's state and for whether a message is due.
      for (const auto& [row, why] : {std::pair<std::string, std::string>("nopin", l.unpinned),
                                     std::pair<std::string, std::string>("bare", l.no_address),
                                     std::pair<std::string, std::string>("office", "")}) {
        SCOPED_TRACE(row);
        ui.click_control(row, h);  // scrolled into the list's view first
        frame();
        const Recorded* button = control(connect);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->enabled, why.empty());
        // Searches for either message, not just the expected one, so that the wrong reason shown
        // for a row is caught by the comparison below, and any reason at all is caught for
        // "office".
        const Recorded* said = nullptr;
        for (const Recorded& r : ui.recorder.items())
          if (r.kind == Recorded::Kind::Text && (r.label == l.unpinned || r.label == l.no_address)) said = &r;
        if (why.empty()) {
          EXPECT_FALSE(said) << "a row that connects says why it does not";
          continue;
        }
        ASSERT_TRUE(said) << why;
        EXPECT_EQ(said->label, why);
        EXPECT_TRUE(testing::shown_whole(*said)) << "cut, or out of the window";
        // Together these hold the text's top between one point above the button's lower edge and
        // 24 points below it: for a button ending at y = 500, from 499 to 524.
        EXPECT_GE(said->min.y, button->max.y - 1) << "not under the button";
        EXPECT_LE(said->min.y - button->max.y, 24) << "not by the button";
        // The reason is drawn on the page itself and must not come up a second time as a tooltip.
        EXPECT_FALSE(HeadlessUi::tooltip());
      }
    }
  // The language belongs to the process and not to the fixture, so it is set back for the tests
  // that run after this one.
  i18n::set_resolved(i18n::Language::English);
}

TEST_F(ComputersPage, SavedAddressesAreEditedAndDeletedWithoutConfirmation) {
  click("build");
  frame();
  EXPECT_FALSE(ui.recorder.control("Delete")) << "a directory's host is not editable";

  click("office");
  // Edit and Delete name their entry by its address, not by the row's label "office".
  const auto edit = click("Edit");
  ASSERT_TRUE(edit);
  EXPECT_EQ(std::get<actions::EditConnection>(*edit).target, "10.0.0.7:7000");

  // The first click already gives the removal Action, with no question in between.
  auto removed = click("Delete");
  ASSERT_TRUE(removed);
  EXPECT_EQ(std::get<actions::RemoveConnection>(*removed).target, "10.0.0.7:7000");
  // The fake store answers the removal with this value, so apply() takes the path of a successful
  // removal and the status names the target.
  h.services.stores.remove_connection_result = true;
  h->apply(std::move(*removed));
  EXPECT_EQ(i18n::english(h->status), "Removed 10.0.0.7:7000");
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Removed 10.0.0.7:7000")) << "the notice line";
}

// One form is taken from opening to Cancel, and the steps build on each other: the port typed
// first is the one joined to the address probed next.
TEST_F(ComputersPage, TheAddFormProbesTheTypedTargetAndStaysOpen) {
  using End = HeadlessUi::End;
  frame();
  const auto selected = h->screens.computers.selected;
  click("+ Add");
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Add address"));
  EXPECT_EQ(h->direct_connect.port, "7000") << "a fresh launcher's port";
  // Empties the port so that the field ends up holding just what is typed. It can still be found
  // as "7000" when it holds nothing.
  h->direct_connect.port.clear();
  EXPECT_EQ(name_of(ui.type("7000", "7100", End::Enter, *h)), "none") << "Enter in the port field sends nothing";
  EXPECT_EQ(h->direct_connect.port, "7100");

  const auto probe = ui.type("e.g. 192.168.1.10", " 10.0.0.5 ", End::Enter, *h);
  ASSERT_TRUE(probe);
  EXPECT_EQ(std::get<actions::Probe>(*probe).address, "10.0.0.5:7100");
  EXPECT_TRUE(h->screens.computers.add_form_open);

  h->direct_connect.address = "fe80::1";
  const auto as_typed = click("Connect");
  ASSERT_TRUE(as_typed);
  EXPECT_EQ(std::get<actions::Probe>(*as_typed).address, "fe80::1") << "a colon: the port is ignored";

  // Trimming leaves nothing of an address made of blanks, so Connect sends no probe.
  h->direct_connect.address = "   ";
  EXPECT_EQ(name_of(click("Connect")), "none");

  click("Cancel");
  EXPECT_FALSE(h->screens.computers.add_form_open);
  EXPECT_EQ(h->screens.computers.selected, selected) << "the selection as it was";
}

// "+ Add" opens the form with its address field holding the keyboard: what is typed next,
// after the frames the window draws on its own, replaces the address the field held. One
// Escape closes the form as Cancel does (the selection as it was), from its address field
// or from its port field; in each layout, the narrow one drawing the form in place of the
// list.
TEST_F(ComputersPage, TheAddFormTakesTypingAtOnceAndEscapeClosesIt) {
  // The frames the window draws after input while the page asks for them.
  const auto settle = [&] {
    // Stops as soon as the page asks for no further repaint. The limit of four keeps a page that
    // asks again in each frame from looping for ever.
    for (int i = 0; i < 4 && h->repaint_at; ++i) frame();
  };
  const auto open_form = [&] {
    // Opening the form is a change in the page's own state, so the click must not give an Action.
    auto none = ui.click_control("+ Add", h);
    EXPECT_FALSE(none) << "the button asked for an Action";
    settle();
    EXPECT_TRUE(ui.recorder.has_text("Add address")) << "the form is not open";
  };
  // Key down and key up get a frame each, because the page sees keys as they stand when a frame is
  // drawn; both in one frame would leave no press to notice.
  const auto escape = [&] {
    ui.press(ImGuiKey_Escape, true);
    frame();
    ui.press(ImGuiKey_Escape, false);
    frame();
  };
  const struct {
    const char* layout;
    ImVec2 size;
  } layouts[] = {{"two panes", {1160, 760}}, {"compact", {1000, 760}}, {"narrow", {760, 700}}, {"smallest", {620, 520}}};
  frame();  // the pump reads the saved connections
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.layout);
    ImGui::GetIO().DisplaySize = layout.size;
    // An address already in the field shows whether typing replaces or appends: appended, the text
    // would come out as "10.0.0.110.0.0.5".
    h->direct_connect.address = "10.0.0.1";  // typed before, on the direct connect card
    // Picks a row by hand, so that there is a definite selection for the form to give back when it
    // closes.
    ui.click_control("office", h);
    frame();
    const auto selected = h->screens.computers.selected;

    open_form();
    // Sent to ImGui without clicking any field, so the text arrives only if opening the form gave
    // the address field the keyboard.
    ImGui::GetIO().AddInputCharactersUTF8("10.0.0.5");
    frame();
    EXPECT_EQ(h->direct_connect.address, "10.0.0.5") << "the typing went elsewhere";
    escape();
    EXPECT_FALSE(h->screens.computers.add_form_open) << "Escape in the address field left the form open";
    EXPECT_FALSE(ui.recorder.has_text("Add address"));
    EXPECT_EQ(h->screens.computers.selected, selected) << "the selection as it was";

    open_form();
    // Moves the keyboard to the other field, since an Escape handled only while the address is
    // being edited would pass the first half of this test.
    ui.click_control("7000", h);  // the port field
    // Leaves an edit in progress for Escape to drop; the port must read "7000" again afterwards,
    // with nothing of the "1" left.
    ImGui::GetIO().AddInputCharactersUTF8("1");
    frame();
    escape();
    EXPECT_FALSE(h->screens.computers.add_form_open) << "Escape in the port field left the form open";
    EXPECT_EQ(h->direct_connect.port, "7000") << "Escape drops what was typed in the field";
  }
}

// What the add form asked for and could not have is said by the form, under its buttons
// in the error colour, rather than on the page's notice line: an address nothing answers
// at, and a certificate approved that the full disk would not let the saved connections
// file keep, naming the file and why. The form stays open over what was typed.
TEST_F(ComputersPage, TheAddFormSaysWhyItsRequestFailedUnderItsButtons) {
  // The message quotes the full path, so the expected text is built from the config directory this
  // test run uses.
  const std::string file = (testsupport::host_runtime().config / "connections").string();
  const std::string unreachable = "Could not reach 10.0.0.5:7000.\n\nconnect: Connection refused";
  const std::string unsaved = "The saved connections file could not be saved: " + file + ": file too large";
  // Stands in for the network: it sets just the progress text, and the test sends the probe's
  // answer itself when it wants it.
  h.services.directory.on_probe = [](directory::State&, std::string& status, const std::string& address) {
    status = i18n::compose("Connecting to {address}…", {{"address", address}});
  };
  h.services.directory.on_approve = [](std::string& status, const Unapproved& entry) {
    // Held in a local so that the disk counts as full for exactly the length of the approve call.
    // The approval itself is the launcher's real one, and its write to the file is what fails.
    const testing::FullDisk full;
    return jobs::viewer_launch::approve(status, entry);
  };
  const auto send = [&](auto update) {
    // Answers come in over the same channel the background jobs use, tagged with the directory's
    // current generation, and the frame that follows takes them in before it draws.
    h->updates.tx.send(LauncherUpdate{std::move(update), h->directory.hosts_generation});
    frame();
  };
  // Said once, by the form: under its Cancel, whole in its view, in the error colour.
  const auto said_by_form = [&](const std::string& text) {
    int times = 0;
    // Counts instead of just finding the text: a second copy would mean that the page's notice
    // line repeats what the form says.
    for (const Recorded& r : ui.recorder.items()) times += r.kind == Recorded::Kind::Text && r.label == text;
    EXPECT_EQ(times, 1) << text;
    const Recorded* said = ui.recorder.text(text);
    const Recorded* cancel = control("Cancel");
    // A failed ASSERT here leaves this lambda but not the test around it; it is needed because the
    // next lines read through both pointers.
    ASSERT_TRUE(said && cancel);
    EXPECT_GE(said->min.y, cancel->max.y) << "not under the form's buttons";
    EXPECT_TRUE(testing::shown_whole(*said)) << "out of view";
    // Comparing the whole set of colours means that no glyph of the message may be drawn in
    // another one.
    EXPECT_EQ(testing::glyph_colours(*said), std::set<ImU32>{packed(palette::kDanger)});
  };
  frame();
  ui.click_control("+ Add", h);
  auto probe = ui.type("e.g. 192.168.1.10", "10.0.0.5", HeadlessUi::End::Enter, *h);
  ASSERT_TRUE(probe);
  h->apply(std::move(*probe));
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Connecting to 10.0.0.5:7000…")) << "the progress is the notice line's";
  send(LauncherUpdate::ProbeFailed{unreachable});
  said_by_form(unreachable);

  // Nothing is typed again: the form still holds the address after the failure, and Connect probes
  // it a second time.
  probe = ui.click_control("Connect", h);
  ASSERT_TRUE(probe);
  h->apply(std::move(*probe));
  // This time the host answers with a certificate that is not approved yet, and the form offers
  // Approve.
  send(LauncherUpdate::Probed{Unapproved{"10.0.0.5:7000", std::string(64, 'c'), true}});
  auto approve = ui.click_control("Approve", h);
  ASSERT_TRUE(approve);
  // Runs the on_approve set above, so the save fails while the form is open.
  h->apply(std::move(*approve));
  frame();
  frame();
  said_by_form(unsaved);
  EXPECT_TRUE(h->screens.computers.add_form_open);
  EXPECT_EQ(h->direct_connect.address, "10.0.0.5") << "what was typed is kept";

  // Closed, the page's notice line says it again.
  ui.click_control("Cancel", h);
  frame();
  EXPECT_TRUE(ui.recorder.has_text(unsaved));
}

// The probe's refusal comes after the form opened and grows it, past its panel where the
// window is small: the form's end, the refusal's last line, is brought into view, in each
// layout; and again once the window takes another size or the page another language.
TEST_F(ComputersPage, ARefusalThatComesLaterBringsTheFormsEndIntoView) {
  // Built from the same translatable parts the launcher uses, so that ui_text can turn the whole
  // refusal into the page's language later in the test.
  const std::string refused = i18n::compose("Could not reach {address}.", {{"address", "10.0.0.5:7000"}}) + "\n\n" +
                              std::string(qv_net::kProbeNoAnswer);
  const struct {
    const char* layout;
    ImVec2 size;
  } layouts[] = {{"smallest", {620, 520}}, {"narrow", {760, 700}}, {"compact", {1000, 760}}, {"two panes", {1160, 760}}};
  // The frames the window draws while the page asks for them.
  const auto settle = [&] {
    for (int i = 0; i < 4 && h->repaint_at; ++i) frame();
  };
  // The probe's progress is the notice line's, in place of the refusal before it.
  h.services.directory.on_probe = [](directory::State&, std::string& status, const std::string& address) {
    status = i18n::compose("Connecting to {address}…", {{"address", address}});
  };
  const auto refusal_whole = [&] {
    // Translates anew at each call, so the lookup matches the text on the page after the language
    // has changed.
    const Recorded* said = ui.recorder.text(ui_text(refused));
    return said && testing::shown_whole(*said);
  };
  frame();
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.layout);
    ImGui::GetIO().DisplaySize = layout.size;
    ui.click_control("+ Add", h);
    settle();
    auto probe = ui.type("e.g. 192.168.1.10", "10.0.0.5", HeadlessUi::End::Enter, *h);
    ASSERT_TRUE(probe);
    h->apply(std::move(*probe));
    frame();
    h->updates.tx.send(LauncherUpdate{LauncherUpdate::ProbeFailed{refused}, h->directory.hosts_generation});
    // The refusal arrives in this frame and makes the form taller; settle() then gives the page
    // the further frames it asks for to bring the end into view.
    frame();
    settle();
    EXPECT_TRUE(refusal_whole()) << "the refusal is not in view";

    // The form stays open with its refusal while the window takes the four sizes in turn, which
    // makes sixteen pairs of opening size and later size.
    for (const auto& other : layouts) {
      SCOPED_TRACE(std::string("then ") + other.layout);
      ImGui::GetIO().DisplaySize = other.size;
      frame();
      settle();
      EXPECT_TRUE(refusal_whole()) << "the refusal is not in view";
    }
    ImGui::GetIO().DisplaySize = layout.size;
    // English comes last on purpose: the next layout looks for "+ Add" by its English label.
    for (const i18n::Language language : {i18n::Language::Korean, i18n::Language::Japanese, i18n::Language::English}) {
      SCOPED_TRACE(i18n::code(language));
      i18n::set_resolved(language);
      frame();
      settle();
      EXPECT_TRUE(refusal_whole()) << "the refusal is not in view";
    }
    // Closes the form so that the next layout starts from a closed one and its refusal comes as a
    // new one. The label is looked up from its Korean source text.
    ui.click_control(ui_text("취소"), h);
    frame();
  }
}

TEST_F(ComputersPage, AProbeUnderWayTurnsAMarkBeforeItsNotice) {
  h->status = "Connecting to 10.0.0.5:7000…";
  for (bool probing : {true, false}) {
    h->directory.probing = probing;
    // Clears what earlier frames asked for, so that a repaint time found afterwards was set by
    // this frame.
    h->repaint_at.reset();
    frame();
    EXPECT_TRUE(ui.recorder.has_text("Connecting to 10.0.0.5:7000…")) << probing;
    // The text stays in both cases and only the turning mark needs frames of its own, so a page
    // with no probe running must not ask for a repaint.
    EXPECT_EQ(h->repaint_at.has_value(), probing) << "the mark turns without input";
  }
}

TEST_F(ComputersPage, ACompanySpaceListsItsHostsStaleOnesWithoutConnect) {
  // A directory address and a stored credential are set along with a loaded workspace, so that the
  // page has a company to offer beside the personal space.
  h.services.stores.configured = "wss://directory.quorvel.example/v1/registry";
  h.services.stores.viewer_credential = true;
  h->team.workspaces = {{"w1", "Acme", qv_stream::team_directory::AccessKind::Member, std::nullopt}};
  h->team.default_workspace = "Acme";
  h->team.data = team::Data::Loaded;
  frame();
  click("Personal space");
  const auto picked = click("Company · Acme");
  ASSERT_TRUE(picked);
  EXPECT_EQ(std::get<actions::SelectRemoteScope>(*picked).workspace, "w1");

  // The Action picked above was checked but not applied, so the test makes the selection in the
  // team state itself.
  h->team.selected_workspace = "w1";
  testing::company_request_runs(h->team, true);
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Loading company computers…"));
  EXPECT_TRUE(ui.recorder.has_text("View computers assigned to this account in the selected company."));
  EXPECT_FALSE(ui.recorder.control("+ Add"));
  EXPECT_TRUE(row_labels().empty());

  qv_stream::team_directory::Host host;
  host.id = "h1";
  host.name = "Build box";
  host.public_id = "123456789012";
  // Online, with control permission and allowed to join: nothing about the host itself stands in
  // the way of connecting, which leaves the stale list as the reason for the grey button.
  host.status = qv_stream::team_directory::StatusResponse::Online;
  host.permission = qv_stream::team_directory::PermissionResponse::Control;
  host.can_join = true;
  h->team.hosts = {host};
  h->team.hosts_loaded = true;
  testing::company_request_runs(h->team, false);
  // Keeps the list but marks its status as out of date. The row stays, its status reads as
  // unavailable, and neither Connect nor a double click may launch it.
  h->team.hosts_stale = true;
  frame();
  EXPECT_EQ(row_labels(), std::vector<std::string>{"Build box"});
  EXPECT_TRUE(ui.recorder.has_text("Status unavailable"));
  // The ID is shown in groups of three digits: 123456789012 becomes "123 456 789 012".
  EXPECT_TRUE(ui.recorder.has_text("123 456 789 012"));
  ASSERT_TRUE(control("Connect"));
  EXPECT_FALSE(control("Connect")->enabled);
  EXPECT_EQ(name_of(click("Build box", 2)), "none");
}

// A company's list that has not come says it loads, or why it did not come, never that no
// computers are assigned; a list that came empty says so.
TEST_F(ComputersPage, ACompanyListNotComeIsNotTakenForAnEmptyOne) {
  const std::string none_assigned = "No company computers are assigned. Ask your company administrator for access.";
  const std::string unreachable = "Could not reach company computers. Current status is unavailable.";
  h.services.stores.configured = "wss://directory.quorvel.example/v1/registry";
  h.services.stores.viewer_credential = true;
  h->team.workspaces = {{"w1", "Acme", qv_stream::team_directory::AccessKind::Member, std::nullopt}};
  h->team.default_workspace = "Acme";
  h->team.data = team::Data::Loaded;
  h->team.selected_workspace = "w1";
  // The cases differ in whether a request runs, whether a list has ever come, and what went wrong.
  // Only the last one has a list, an empty one, and only there may the page say that no computers
  // are assigned.
  const struct {
    const char* name;
    bool refreshing;
    bool loaded;
    std::optional<std::string> notice;
    std::string says;  // the notice line
    bool empty_text;
  } cases[] = {
      {"loading", true, false, std::nullopt, "Loading company computers…", false},
      {"failed before it came", false, false, unreachable, unreachable, false},
      {"came empty", false, true, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::company_request_runs(h->team, c.refreshing);
    h->team.hosts_loaded = c.loaded;
    h->team.notice = c.notice;
    frame();
    if (!c.says.empty()) {
      EXPECT_TRUE(ui.recorder.has_text(c.says));
    }
    // Compares for equality so that the text is also checked to be absent while the list is
    // loading or has failed.
    EXPECT_EQ(ui.recorder.has_text(none_assigned), c.empty_text);
  }
}

// The inspector's name of the chosen computer has a tooltip only when it is drawn
// shortened, and then shows it whole.
TEST_F(ComputersPage, TheInspectorsNameHasATooltipOnlyWhenShortened) {
  const std::string kLong = "office workstation on the third floor beside the north stairs, desk 42";
  for (const std::string& name : {std::string("office"), kLong}) {
    SCOPED_TRACE(name);
    // The file holds one entry at a time, so the name under test is the only saved row to pick.
    ASSERT_TRUE(qv_stream::connections::write_all({saved(name, std::nullopt, "10.0.0.7:7000")}));
    frame();
    click(name);
    frame();
    // The name's text outside the list's rows.
    const Recorded* shown = nullptr;
    for (const Recorded& r : ui.recorder.items()) {
      if (r.kind != Recorded::Kind::Text || r.label != name) continue;
      // The name is drawn in the list and again in the inspector. A text lying wholly inside a
      // row's rectangle is the list's copy and is passed over.
      const bool in_row = std::ranges::any_of(ui.recorder.items(), [&](const Recorded& row) {
        return row.kind == Recorded::Kind::Control && row.id == "computer-row" &&
               ImRect(row.min, row.max).Contains(ImRect(r.min, r.max));
      });
      if (!in_row) shown = &r;
    }
    ASSERT_TRUE(shown);
    const ImVec2 at(shown->min.x + 4, shown->center().y);
    // The pointer rests on the name for three frames, since a tooltip need not be there in the
    // first frame of hovering.
    for (int i = 0; i < 3; ++i) frame(at);
    // ImGui keeps its tooltip window under this name after the tooltip has gone, so finding it
    // proves nothing until it is also active and not hidden.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_EQ(tip && tip->Active && !tip->Hidden, name == kLong);
  }
}

// An address or ID in the inspector can be selected and copied.
TEST_F(ComputersPage, InspectorValuesAreSelectableText) {
  constexpr std::string_view kAddress = "10.0.0.7:7000";
  click("office");
  frame();
  const auto& items = ui.recorder.items();
  // Matches on the value as well as the id, because the inspector may hold more than one such
  // field.
  const auto field = std::find_if(items.begin(), items.end(), [&](const Recorded& r) {
    return r.kind == Recorded::Kind::Control && r.id == "##inspector-value" && r.label == kAddress;
  });
  ASSERT_NE(field, items.end());
  const ImVec2 at = field->center();
  ImGuiIO& io = ImGui::GetIO();
  // ImGui's text fields look up Ctrl+A and Ctrl+C through this map, so the two keys have to be
  // tied to the scancodes that the key presses use.
  io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
  io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
  // Press and release on the field to give it the keyboard; the shortcuts below reach it only
  // while it is active.
  frame(at, true);
  frame(at);
  io.KeyCtrl = true;
  // Select all, then copy. The release between them gets its own frame, so the second key arrives
  // as a fresh press.
  for (const ImGuiKey key : {ImGuiKey_A, ImGuiKey_C}) {
    ui.press(key, true);
    frame(at);
    ui.press(key, false);
    frame(at);
  }
  io.KeyCtrl = false;
  EXPECT_STREQ(ImGui::GetClipboardText(), "10.0.0.7:7000");
}

// The same data at 1000 points wide, where the chosen row's detail goes under the list instead of
// into an inspector beside it.
class CompactComputersPage : public ComputersPage {
 protected:
  CompactComputersPage() : ComputersPage(ImVec2(1000, 760)) {}
};

TEST_F(CompactComputersPage, TheDetailUnderTheListSummarisesTheSelectedRow) {
  click("office");
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Saved addresses · 10.0.0.7:7000")) << "the metadata line";
  EXPECT_FALSE(ui.recorder.has_text("Operating system")) << "no inspector facts";
  // The search field stands for the list here: it tells where the list is, and further down
  // whether it is still drawn beside the form.
  const Recorded* list_field = control("Search computers or addresses");
  const Recorded* connect = control("Connect");
  ASSERT_TRUE(list_field && connect);
  EXPECT_GT(connect->min.y, list_field->max.y) << "below the list";
  EXPECT_GE(connect->max.x - connect->min.x, 88);
  auto removed = click("Delete");
  ASSERT_TRUE(removed);
  EXPECT_EQ(std::get<actions::RemoveConnection>(*removed).target, "10.0.0.7:7000");

  click("+ Add");
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Add address"));
  EXPECT_TRUE(ui.recorder.control("Search computers or addresses")) << "the list stays";
}

// At 760 points there is room for one thing at a time: the list with a short summary below it, or
// the add form instead of it.
class NarrowComputersPage : public ComputersPage {
 protected:
  NarrowComputersPage() : ComputersPage(ImVec2(760, 700)) {}
};

TEST_F(NarrowComputersPage, ASummaryUnderTheListAndTheFormInItsPlace) {
  frame();
  // Nothing has been clicked, so the page chose its first row by itself. The key is built from the
  // host name "lab-host", while the launch carries the saved name "lab".
  EXPECT_EQ(h->screens.computers.selected, "saved:lab-host");
  EXPECT_TRUE(ui.recorder.control("Search computers or addresses"));
  EXPECT_FALSE(ui.recorder.has_text("Manage computers and saved addresses in your personal space.")) << "no subtitle";
  const auto launched = click("Connect");
  ASSERT_TRUE(launched);
  EXPECT_EQ(std::get<actions::Launch>(*launched).name, "lab");

  click("+ Add");
  frame();
  EXPECT_FALSE(ui.recorder.control("Search computers or addresses")) << "the list gives way to the form";
  EXPECT_TRUE(ui.recorder.control("e.g. 192.168.1.10"));
}

// The page drawn on its own in a host window, over rows made here.
Row listed(std::string key, bool online, RowStatus::Kind kind) {
  Row r;
  r.key = std::move(key);
  // The label is what follows the colon, "office" for "saved:office". A key without a colon is
  // taken whole, as npos + 1 wraps round to 0.
  r.label = r.key.substr(r.key.find(':') + 1);
  r.id = r.label;
  r.address = "10.0.0.5:7000";
  r.online = online;
  r.status = {kind};
  r.dial = Dial{Dial::Named{r.label}};
  return r;
}

// Three rows, one for each status used here. Tests below reach "office" as personal[1], so the
// order must stay as it is.
computers::Rows personal_rows() {
  computers::Rows rows;
  rows.personal = {listed("announced:studio", true, RowStatus::Kind::Online),
                   listed("saved:office", true, RowStatus::Kind::SavedAddress),
                   listed("saved:attic", false, RowStatus::Kind::Offline)};
  return rows;
}

// The parameter is the notice text, whose height is what might push the summary away from the
// bottom.
class PageBottom : public ::testing::TestWithParam<std::string> {};

TEST_P(PageBottom, TheNarrowSummaryEndsAtThePageBottom) {
  HeadlessUi ui(ImVec2(560, 600));
  const computers::Rows rows = personal_rows();
  computers_view::State state;
  std::string address, port;
  ui.frame([&] { computers_view::draw_page({.rows = &rows, .notice = GetParam()}, state, address, port); });
  const Recorded* connect = ui.recorder.control("Connect");
  ASSERT_TRUE(connect);
  // The page ends one window padding above the window's edge. With a padding of 16, say, that is
  // 584, and buttons centred in a panel of 52 points have their middle at 558.
  const float bottom = 600 - ImGui::GetStyle().WindowPadding.y;
  // The 52-point panel at the bottom, its buttons centred in it.
  EXPECT_FLOAT_EQ((connect->min.y + connect->max.y) / 2, bottom - 26);
}
// No notice, one that fits on a line, and one long enough to wrap at this width: the summary must
// end at the same place for all three.
INSTANTIATE_TEST_SUITE_P(Notices, PageBottom,
                         ::testing::Values("", "Removed office",
                                           "Could not refresh company computers. Showing the last list; current "
                                           "status and access are unavailable."));

TEST(NarrowNotice, ALongNoticeWrapsInsideThePage) {
  HeadlessUi ui(ImVec2(560, 600));
  const computers::Rows rows = personal_rows();
  computers_view::State state;
  std::string address, port;
  const std::string notice =
      "Company access could not be verified. Check your company membership with this Quorvel account on the website, "
      "then refresh.";
  ui.frame([&] {
    // The width given is the window's 560 points less 16 on either side.
    computers_view::draw_page({.rows = &rows, .notice = notice, .available_width = 528}, state, address, port);
  });
  const Recorded* shown = ui.recorder.text(notice);
  ASSERT_TRUE(shown);
  EXPECT_LE(shown->max.x, 560);
}

TEST(NarrowSummary, ALongLabelStopsShortOfWiderButtons) {
  HeadlessUi ui(ImVec2(560, 600));
  computers::Rows rows = personal_rows();
  // Changes the saved row, which has both Edit and Delete and therefore the widest set of buttons
  // to collide with.
  rows.personal[1].label = "a saved computer whose name runs on past the buttons";
  computers_view::State state;
  std::string address, port;
  auto frame = [&] { computers_view::draw_page({.rows = &rows, .available_width = 528}, state, address, port); };
  ui.frame(frame);
  // The choice is made after a first frame, and the second one draws the summary for it.
  state.selected = "saved:office";
  ui.frame(frame);
  const Recorded* connect = ui.recorder.control("Connect");
  ASSERT_TRUE(connect && ui.recorder.control("Delete")) << "an editable row";
  // Makes sure the test bites: with buttons of 180 points or less the label could stop short of
  // them by luck.
  ASSERT_GT(ui.recorder.control("Delete")->max.x - connect->min.x, 180) << "the buttons need more than the strip";
  const Recorded* name = nullptr;
  // Goes by the beginning of the label, as the end may be cut off, and keeps the last match,
  // because the summary is drawn after the list.
  for (const Recorded& r : ui.recorder.items())
    if (r.kind == Recorded::Kind::Text && r.label.starts_with("a saved computer")) name = &r;
  ASSERT_TRUE(name);
  // At least 6 points must stay free between the name and the first button.
  EXPECT_LE(name->max.x, connect->min.x - 6);
}

TEST(NarrowList, TheAddressCaptionStopsShortOfTheStatusCaption) {
  HeadlessUi ui(ImVec2(560, 600));
  const computers::Rows rows = personal_rows();
  computers_view::State state;
  std::string address, port;
  ui.frame([&] { computers_view::draw_page({.rows = &rows, .available_width = 528}, state, address, port); });
  const Recorded* caption = nullptr;
  const Recorded* status = nullptr;
  for (const Recorded& r : ui.recorder.items()) {
    if (r.kind != Recorded::Kind::Text) continue;
    // The caption may be shortened to fit, so its first word is enough to know it by; for the
    // status, the first text found is the one that counts.
    if (r.label.starts_with("Connection")) caption = &r;
    if (r.label == "Status" && !status) status = &r;
  }
  ASSERT_TRUE(caption && status);
  // Asks for a gap of 14 points between the columns, so the captions may neither touch nor
  // overlap.
  EXPECT_LE(caption->max.x, status->min.x - 14);
}

// A computer's texts where the page draws them itself (its list row, an inspector fact,
// the narrow summary of the chosen one) and the list's column captions, the pointer
// resting on them: a tooltip only where it says what the page does not show, a text
// shortened or left out, and then the texts whole.
TEST(ComputersPageTooltips, OnlyWhereTheyShowWhatThePageDoesNot) {
  enum class Place : std::uint8_t { Row, Fact, Summary, Caption };
  const std::string kLong = "office workstation on the third floor beside the north stairs, desk 42 by the window";
  const std::string kLongAddress = "office-workstation.third-floor.north-wing.example.test:7000";
  // Each case gives a window width, the place to hover and the tooltip expected, with nullopt for
  // none. The width decides what fits: the same short "office" row is drawn whole at 1000 points
  // but loses its address and status at 360.
  const struct {
    const char* name;
    float width;  // of the window; the page is 32 points narrower
    Place place;
    std::string label = "office";
    std::string address = "10.0.0.5:7000";
    // The summary's tooltip ends with this as its fourth line. Where it is empty, the expected
    // text closes with a bare newline.
    std::string last;
    std::optional<std::string> tooltip = std::nullopt;
  } cases[] = {
      {"a row drawn whole", 1000, Place::Row},
      {"a row's name shortened", 1000, Place::Row, kLong, "10.0.0.5:7000", "",
       kLong + "\nSaved addresses\n10.0.0.5:7000"},
      {"a row's address and status left out", 360, Place::Row, "office", "10.0.0.5:7000", "",
       "office\nSaved addresses\n10.0.0.5:7000"},
      {"a fact drawn whole", 1000, Place::Fact},
      {"a fact shortened", 1000, Place::Fact, "office", kLongAddress, "", kLongAddress},
      {"the summary drawn whole", 560, Place::Summary},
      {"the summary's name shortened", 560, Place::Summary, kLong, "10.0.0.5:7000", "",
       kLong + "\nSaved addresses\n10.0.0.5:7000\n"},
      // The narrow page draws when it was last reached nowhere else.
      {"the summary's last line", 560, Place::Summary, "office", "10.0.0.5:7000", "Yesterday 14:05",
       "office\nSaved addresses\n10.0.0.5:7000\nYesterday 14:05"},
      // The pages the window gives at 1160 and at its smallest, 620 (924 and 384 points).
      {"the address caption drawn whole", 956, Place::Caption},
      {"the address caption shortened", 416, Place::Caption, "office", "10.0.0.5:7000", "", "Connection address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui(ImVec2(c.width, 600));
    // The font atlas outlives a case, so it is reset to keep glyphs loaded by one case from
    // changing text widths in the next.
    fonts::reset_fonts();
    computers::Rows rows = personal_rows();
    Row& office = rows.personal[1];
    office.label = c.label;
    office.address = c.address;
    office.last_connected = c.last;
    computers_view::State state;
    std::string address, port;
    // In the launcher's faces, with what the frames before asked of the atlas.
    const computers_view::Inputs in{.rows = &rows, .available_width = c.width - 32};
    auto frame = [&] {
      // A failed ASSERT returns from this lambda only, so the frame is skipped and the test goes
      // on to its own checks.
      ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
      ui.frame([&] { computers_view::draw_page(in, state, address, port); });
    };
    frame();
    state.selected = "saved:office";
    frame();
    const Recorded* on = nullptr;
    // Finds the item to hover. The first match will do except for the summary, where the loop runs
    // to the end so that the last match replaces the list's own copy of the name.
    for (const Recorded& r : ui.recorder.items()) {
      const bool row = r.kind == Recorded::Kind::Control && r.id == "computer-row" && r.label == c.label;
      const bool fact = r.kind == Recorded::Kind::Control && r.id == "##inspector-value" && r.label == c.address;
      // The summary draws the name after the list does.
      const bool summary = r.kind == Recorded::Kind::Text && r.label == c.label;
      const bool caption = r.kind == Recorded::Kind::Text && r.label == "Connection address";
      const bool here = c.place == Place::Row       ? row
                        : c.place == Place::Fact    ? fact
                        : c.place == Place::Summary ? summary
                                                    : caption;
      if (here) {
        on = &r;
        if (c.place != Place::Summary) break;
      }
    }
    ASSERT_TRUE(on);
    // Aims 4 points in from the left edge, which is on the text even when the item is wide and the
    // text in it short.
    ui.pointer(ImVec2(on->min.x + 4, on->center().y), false);
    for (int i = 0; i < 3; ++i) frame();
    // Checks both ways: a tooltip where one is expected, and none where the page already shows the
    // text whole.
    EXPECT_EQ(ui.tooltip() != nullptr, c.tooltip.has_value());
    if (c.tooltip) {
      EXPECT_TRUE(ui.tooltip_shows(*c.tooltip));
    }
  }
  fonts::reset_fonts();
}

// What the page paints is in the launcher's faces: a missing glyph draws as "?".
TEST(ComputersPageGlyphs, EveryCharacterPaintedHasAGlyph) {
  HeadlessUi ui;
  fonts::reset_fonts();
  ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
  const computers::Rows rows = personal_rows();
  computers_view::State state;
  state.initialised = true;
  state.open = {true, true, false, true};  // both group marks
  std::string address, port;
  ui.frame([&] { computers_view::draw_page({.rows = &rows}, state, address, port); });
  // The glyphs are checked against this one face, fetched after the draw.
  const ImFont* face = font(SEMIBOLD_FAMILY, 16).font;
  std::string missing;
  for (const Recorded& r : ui.recorder.items()) {
    if (r.kind != Recorded::Kind::Text) continue;
    // There is no step in the loop header because decode moves pos past the character it read.
    // Text that does not decode fails the assertion and ends the test.
    for (std::size_t pos = 0; pos < r.label.size();) {
      const auto c = qv::text::decode(r.label, pos);
      ASSERT_TRUE(c) << r.label;
      // The lookup without fallback gives null for a missing glyph, where the usual one would give
      // the "?" and hide the gap. The label is noted once for each missing character.
      if (!face->FindGlyphNoFallback(static_cast<ImWchar>(*c))) missing += r.label + "\n";
    }
  }
  fonts::reset_fonts();
  // Compared with an empty string rather than counted, so that a failure prints the texts
  // concerned.
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace qv_launcher

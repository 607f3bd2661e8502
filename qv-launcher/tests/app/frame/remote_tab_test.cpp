// The Remote tab inside the App: the pump moves the support state on and paces the
// page's repaints, the frame draws the support cards, and their clicks come back as one
// Action that the dispatcher carries out with the account's viewer token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "domain/support_page_apply.hpp"
#include "jobs/viewer_launch.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/support_recent.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "support_fakes.hpp"
#include "widgets/color.hpp"
#include "widgets/material.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using namespace support_fakes;
using namespace std::chrono_literals;
using testing::Harness;
using testing::HeadlessUi;

class RemoteTab : public ::testing::Test {
 protected:
  testsupport::EmptyHostRuntime empty_profile;  // first: the partners file lies in it
  void SetUp() override {
    h->support = sp::State::load(backend);
    h->tab = Tab::Remote;
  }
  // A pump pass, then a frame, as the event loop runs them.
  std::optional<Action> frame(ImVec2 p = ImVec2(-100, -100), bool down = false) { return ui.pass(h, p, down); }
  std::optional<Action> click(std::string_view label) { return ui.click_control(label, h); }
  // Escape pressed and let go, a frame each, what it asked for carried out; false when it
  // asked for nothing.
  bool escape() {
    ui.press(ImGuiKey_Escape, true);
    auto asked = frame();
    ui.press(ImGuiKey_Escape, false);
    if (asked) h->apply(std::move(*asked));
    frame();
    return asked.has_value();
  }
  // The recent partners' file, as a refusal names it.
  static std::string recent_file() {
    return (testsupport::host_runtime().runtime / sr::kSupportIdentityDir / sr::kRecentFileName).string();
  }
  // The card (or list) the last frame drew `r` in; nullptr when none.
  const Recorded* card_of(const Recorded* r) const {
    std::vector<const Recorded*> open;
    for (const Recorded& item : ui.recorder.items()) {
      if (&item == r) return open.empty() ? nullptr : open.back();
      if (item.kind == Recorded::Kind::Card) open.push_back(&item);
      if (item.kind == Recorded::Kind::CardEnd && !open.empty()) open.pop_back();
    }
    return nullptr;
  }
  void sign_in(std::string token) {
    h.services.stores.viewer_credential = true;
    backend->token = std::move(token);
  }
  // The account a member of the company "Acme", or of none.
  void company_access(bool company) {
    h->team.data = company ? team::Data::Loaded : team::Data::None;
    h->team.workspaces.clear();
    if (company) h->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
  }

  testsupport::TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(dir / "launcher.conf");
  HeadlessUi ui;
  Harness h;
};

TEST_F(RemoteTab, PumpRunsTheStateAndPacesThePageWhileSomethingIsPending) {
  std::string status;
  const Instant now = h.clock.steady_now();
  struct Case {
    const char* name;
    bool page_shown;
    bool pending;
    std::optional<Instant> look;
  };
  const Case cases[] = {
      {"pending on the page", true, true, now + 500ms},
      {"nothing pending", true, false, std::nullopt},
      {"another tab", false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = sp::State::load(backend);
    // Receiving off after ten failed starts, no window, no viewer: nothing to wait for.
    s.enabled = c.pending;
    s.attempts = sp::kStalledAttempts;
    if (c.pending) s.viewers.push_back({std::make_unique<FakeViewer>(std::make_shared<ViewerCtl>()), false});
    Pass pass{h->services, status, now};
    EXPECT_EQ(sp::pump(s, true, c.page_shown, pass), c.look) << c.name;
    EXPECT_FALSE(pass.redraw) << c.name;
  }
}

TEST_F(RemoteTab, TheStateMovesOnWithoutInputOnAnyTab) {
  h->tab = Tab::Computers;
  h->process_background(h.loop);
  ASSERT_EQ(backend->starts.size(), 1u) << "receiving is on without a saved file: the host starts";
  auto window = backend->deliver_window();
  window->events.push_back(SupportEvent{SupportEvent::Identity{"123456789012"}});
  h->process_background(h.loop);
  EXPECT_EQ(h->support.known_id, "123456789012");
  EXPECT_FALSE(h->repaint_at) << "the page is not shown";

  h->tab = Tab::Remote;
  h->process_background(h.loop);
  EXPECT_LE(h.loop.deadline, h.clock.steady_now() + 500ms) << "the page is looked at again";
  EXPECT_FALSE(h->repaint_at) << "but not drawn unless it changed";
  ui.draw(*h);
  EXPECT_TRUE(ui.recorder.has_text("123 456 789 012"));
}

TEST_F(RemoteTab, SignedOutThePageStopsAccountBoundViewersAndSendsConnectToTheAccountTab) {
  auto bound = std::make_shared<ViewerCtl>();
  auto unbound = std::make_shared<ViewerCtl>();
  h->support.viewers.push_back({std::make_unique<FakeViewer>(bound), true});
  h->support.viewers.push_back({std::make_unique<FakeViewer>(unbound), false});
  h->tab = Tab::Computers;
  h->process_background(h.loop);
  EXPECT_EQ(h->support.viewers.size(), 2u) << "only while the page shows";

  h->tab = Tab::Remote;
  frame();
  ASSERT_EQ(h->support.viewers.size(), 1u);
  EXPECT_EQ(bound->stops, std::vector{sr::ViewerStopReason::ConfirmedCredentialAbsent});
  EXPECT_TRUE(unbound->stops.empty());

  auto action = click("Sign in and connect");
  ASSERT_TRUE(action);
  ASSERT_TRUE(std::holds_alternative<actions::SupportPage>(*action));
  h->apply(std::move(*action));
  EXPECT_EQ(h->tab, Tab::Account);
  EXPECT_EQ(h->return_tab, Tab::Remote);
  EXPECT_EQ(h->support.viewer_status, sp::text::kSignInToConnect);
  EXPECT_TRUE(backend->viewers.empty());
}

// Signed in to a directory no support credential serves (a self-hosted one, the service
// at a loopback origin): the button waits, disabled, with the reason under it, and a
// press of Enter in the ID field, with no ID or a whole one, sends nobody to sign in and
// leaves the reason standing; with company access as well as without. Where a sign-in
// serves, the press opens the Account tab.
TEST_F(RemoteTab, ASignInThatServesNoConnectionByIdSaysWhyOnTheCard) {
  const std::string why(sp::text::kNoSignInServesDirectory);
  const std::string sign_in_first = "Sign in to Quorvel to connect using an ID and password";
  const struct {
    std::string directory;
    bool served;
  } rows[] = {
      {"10.0.0.1:4433", false},
      {"wss://directory.example.net/v1/registry", false},
      {"https://127.0.0.1:8443", false},
      {std::string(qv_net::kHostedWebOrigin), true},  // served: only a store it could not read
  };
  h.services.stores.viewer_credential = true;
  for (const bool company : {false, true}) {
    h->team.data = company ? team::Data::Loaded : team::Data::None;
    h->team.workspaces.clear();
    if (company) h->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
    for (const auto& r : rows) {
      for (const char* id : {"", "123 456 789 012"}) {
        SCOPED_TRACE(r.directory + (company ? ", company access" : ", personal only") + ", ID \"" + id + "\"");
        h.services.stores.configured = r.directory;
        h->tab = Tab::Remote;
        h->support.partner_id_input.clear();
        h->support.viewer_status.clear();
        frame();
        EXPECT_EQ(ui.recorder.has_text(why), !r.served);
        const Recorded* button = ui.recorder.control("Sign in and connect");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->enabled, r.served);
        if (!r.served) {
          EXPECT_FALSE(click("Sign in and connect")) << "a disabled button answers nothing";
        }
        auto action = ui.type("12-digit partner ID", id, HeadlessUi::End::Enter, *h);
        ASSERT_TRUE(action);
        h->apply(std::move(*action));
        EXPECT_EQ(h->tab, r.served ? Tab::Account : Tab::Remote);
        if (r.served) continue;
        // The frame right after the press, and the one after the pump's next pass.
        for (const bool pumped : {false, true}) {
          SCOPED_TRACE(pumped ? "after a pass" : "right after the press");
          if (pumped) frame();
          else ui.draw(*h);
          EXPECT_TRUE(ui.recorder.has_text(why)) << "it stays";
          EXPECT_FALSE(ui.recorder.has_text(sign_in_first)) << "the user is signed in";
          const Recorded* sign_in_button = ui.recorder.control("Sign in and connect");
          ASSERT_TRUE(sign_in_button);
          EXPECT_FALSE(sign_in_button->enabled);
        }
      }
    }
  }
}

TEST_F(RemoteTab, ConnectingByIdStartsAViewerWithTheAccountsToken) {
  sign_in("viewer-token");
  EXPECT_FALSE(frame()) << "drawing the page alone asks for nothing";
  EXPECT_TRUE(ui.recorder.has_text("Connect using an ID and temporary password, or an address."));
  ui.type("12-digit partner ID", "123 456-789 012", HeadlessUi::End::Enter, *h);
  ui.type("Password provided by the other person", "Pa55word", HeadlessUi::End::Enter, *h);
  ASSERT_TRUE(ui.recorder.control_id("##support-viewer-password"));
  EXPECT_EQ(ui.recorder.control_id("##support-viewer-password")->value, "********") << "masked, never the text";
  auto action = click("Connect");
  ASSERT_TRUE(action);
  h->apply(std::move(*action));
  ASSERT_EQ(backend->viewers.size(), 1u);
  EXPECT_EQ(backend->viewers[0]->target, "123456789012");
  EXPECT_EQ(backend->viewers[0]->password, "Pa55word");
  EXPECT_EQ(backend->viewers[0]->token, "viewer-token");
  EXPECT_TRUE(h->support.partner_password.empty()) << "wiped once the child has its copy";
  EXPECT_EQ(h->support.viewer_status, sp::text::kConnectingToPartner);

  // A sign-out that could not remove saved access is no sign-in to connect with.
  h->account.sign_out_incomplete = "Sign-out incomplete.";
  h->support.partner_password.assign("Pa55word");
  h->apply(actions::SupportPage{{.connect = true}});
  EXPECT_EQ(backend->viewers.size(), 1u);
  EXPECT_EQ(h->tab, Tab::Account);
}

TEST_F(RemoteTab, LeavingThePasswordFieldWithTabDoesNotConnectButEnterDoes) {
  sign_in("viewer-token");
  frame();
  ui.type("12-digit partner ID", "123 456-789 012", HeadlessUi::End::Enter, *h);
  EXPECT_FALSE(ui.type("Password provided by the other person", "Pa55word", HeadlessUi::End::Tab, *h));
  EXPECT_EQ(h->support.partner_password.view(), "Pa55word") << "kept for the Connect button";
  auto entered = ui.type("Password provided by the other person", "", HeadlessUi::End::Enter, *h);
  ASSERT_TRUE(entered);
  const auto* page = std::get_if<actions::SupportPage>(&*entered);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->clicks.connect);
}

// Signed in without a usable partner ID, the password field is painted disabled, says
// why under it and takes no typing; once the ID is usable it is white and takes it.
TEST_F(RemoteTab, ThePasswordFieldWaitsForThePartnerIdAndSaysSo) {
  const std::string why = "Enter the 12-digit partner ID above first.";
  const std::string password = "Password provided by the other person";
  // The fills of the painted shapes under the field's centre, as the last frame drew them.
  const auto fills_under_field = [&] {
    std::set<std::uint32_t> fills;
    const Recorded* field = ui.recorder.control_id("##support-viewer-password");
    if (!field) return fills;
    const ImVec2 c = field->center();
    ui.for_each_painted([&](const ImDrawList& list, const ImDrawCmd& cmd, const material::Image& img) {
      const auto corner = [&](unsigned k) { return list.VtxBuffer[list.IdxBuffer[k] + cmd.VtxOffset].pos; };
      for (unsigned k = cmd.IdxOffset; k + 2 < cmd.IdxOffset + cmd.ElemCount; k += 3) {
        ImRect triangle(corner(k), corner(k));
        triangle.Add(corner(k + 1));
        triangle.Add(corner(k + 2));
        if (triangle.Contains(c)) fills.insert(packed(img.at(img.width / 2, img.height / 2)));
      }
    });
    return fills;
  };
  sign_in("viewer-token");
  frame();
  EXPECT_TRUE(ui.recorder.has_text(why));
  ASSERT_NE(ui.recorder.control_id("##support-viewer-password"), nullptr);
  EXPECT_FALSE(ui.recorder.control_id("##support-viewer-password")->enabled);
  EXPECT_TRUE(fills_under_field().contains(packed(palette::kDisabledFill)));
  ui.type(password, "Pa55word", HeadlessUi::End::Tab, *h);
  EXPECT_TRUE(h->support.partner_password.empty());

  ui.type("12-digit partner ID", "123 456-789 012", HeadlessUi::End::Tab, *h);
  frame();
  EXPECT_FALSE(ui.recorder.has_text(why));
  ASSERT_NE(ui.recorder.control_id("##support-viewer-password"), nullptr);
  EXPECT_TRUE(ui.recorder.control_id("##support-viewer-password")->enabled);
  EXPECT_FALSE(fills_under_field().contains(packed(palette::kDisabledFill)));
  ui.type(password, "Pa55word", HeadlessUi::End::Tab, *h);
  EXPECT_EQ(h->support.partner_password.view(), "Pa55word");
}

// The partner list is a file: the pump reads it while the page shows, a frame never does,
// and a change the page makes shows in the next frame without waiting for a pass.
TEST_F(RemoteTab, RecentPartnersAreReadByThePumpAndRightAfterAChange) {
  auto partner = [](std::string id, std::string name) { return sr::RecentConnection{.public_id = id, .name = name}; };
  // The partners the last frame drew, by name.
  auto shown = [&] {
    std::vector<std::string> names;
    for (const auto& p : h->ui_caches.shown.remote->page.recent) names.push_back(p.name);
    return names;
  };
  sign_in("viewer-token");
  backend->partners = {partner("111111111111", "desk"), partner("222222222222", "lab")};
  frame();
  EXPECT_EQ(shown(), (std::vector<std::string>{"desk", "lab"}));
  const int reads = backend->recent_reads;
  for (int i = 0; i < 3; ++i) ui.draw(*h);
  EXPECT_EQ(backend->recent_reads, reads) << "drawing reads no file";

  // Another program adds a partner: the next pass reads it and asks for a frame.
  backend->partners.push_back(partner("333333333333", "home"));
  h.window->redraws = 0;
  h->process_background(h.loop);
  EXPECT_GT(h.window->redraws, 0);
  ui.draw(*h);
  EXPECT_EQ(shown(), (std::vector<std::string>{"desk", "lab", "home"}));

  // Removing one reads the list again at once: the frame right after shows it gone.
  backend->partners.erase(backend->partners.begin());
  h->apply(actions::SupportPage{{.remove_recent = std::string("111111111111")}});
  ui.draw(*h);
  EXPECT_EQ(shown(), (std::vector<std::string>{"lab", "home"}));

  // Signed out the page lists nobody.
  h.services.stores.viewer_credential = false;
  backend->token.reset();
  frame();
  EXPECT_TRUE(h->support.recent.empty());
  EXPECT_TRUE(shown().empty());
}

// A recent partner's name edited from the list and ended with Return is saved, as Save
// saves it: the editor closes and the list shows the new name; with company access as
// well as without.
TEST_F(RemoteTab, ReturnInTheRenameFieldSavesTheName) {
  const std::string hint = "An easy-to-remember name";
  // The rows of the recent list, opened from the ID field.
  const auto listed = [&] {
    std::vector<std::string> rows;
    if (auto open = click("Recent connections")) h->apply(std::move(*open));
    for (const Recorded& r : ui.recorder.items())
      if (r.kind == Recorded::Kind::Control && r.label.ends_with(" · 111111111111")) rows.push_back(r.label);
    return rows;
  };
  sign_in("viewer-token");
  for (const bool company : {false, true}) {
    SCOPED_TRACE(company ? "with company access" : "without company access");
    h->team.data = company ? team::Data::Loaded : team::Data::None;
    h->team.workspaces.clear();
    if (company) h->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
    backend->partners = {sr::RecentConnection{.public_id = "111111111111", .name = "desk"}};
    backend->recent_calls.clear();
    frame();
    ASSERT_EQ(listed(), std::vector<std::string>{"desk · 111111111111"});
    auto open = click("Name");
    ASSERT_TRUE(open);
    h->apply(std::move(*open));
    frame();
    ASSERT_TRUE(ui.recorder.control(hint)) << "no rename field";
    EXPECT_EQ(ui.recorder.control(hint)->value, "desk");

    auto entered = ui.type(hint, "top", HeadlessUi::End::Enter, *h);
    ASSERT_TRUE(entered) << "Return asked for nothing";
    h->apply(std::move(*entered));
    EXPECT_EQ(backend->recent_calls, std::vector<std::string>{"rename 111111111111 desktop"});
    frame();
    EXPECT_FALSE(ui.recorder.control(hint)) << "the editor closes";
    EXPECT_EQ(listed(), std::vector<std::string>{"desktop · 111111111111"});
    escape();  // the list closes again
  }
}

// "Name" on a recent row opens the editor where the user is, at the default window size
// and the smallest: the page scrolls until the whole form shows, and its field takes
// what is typed next without a click. Return saves; a save the disk refused is said by
// the form, under its field, in the error colour and the page's language, naming the
// file and why, and the form it grew is kept whole in view; Escape closes the form. With
// company access as well as without.
TEST_F(RemoteTab, TheRenameFormOpensInViewTakesTypingAndSaysARefusalUnderItsField) {
  const std::string hint = "An easy-to-remember name";
  const std::string file = recent_file();
  const struct {
    i18n::Language language;
    std::string said;
  } refusals[] = {
      {i18n::Language::English, "Cannot save the recent connection name: " + file + ": Read-only file system"},
      {i18n::Language::Korean, "최근 연결 이름을 저장할 수 없습니다: " + file + ": 읽기 전용 파일 시스템입니다"},
      {i18n::Language::Japanese, "最近の接続の名前を保存できません: " + file + ": 読み取り専用のファイルシステムです"},
  };
  const auto whole_in_window = [&](std::string_view label) {
    const Recorded* r = ui.recorder.control(label);
    return r && testing::shown_whole(*r);
  };
  sign_in("viewer-token");
  for (const ImVec2 size : {ImVec2(620, 520), ImVec2(1160, 760)})
    for (const bool company : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(size.x)) + "x" + std::to_string(static_cast<int>(size.y)) +
                   (company ? ", with company access" : ", without company access"));
      ImGui::GetIO().DisplaySize = size;
      h->team.data = company ? team::Data::Loaded : team::Data::None;
      h->team.workspaces.clear();
      if (company) h->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
      backend->partners = {sr::RecentConnection{.public_id = "111111111111", .name = "desk"}};
      backend->recent_calls.clear();
      backend->recent_result = {};
      frame();
      auto open = click("Recent connections");
      if (open) h->apply(std::move(*open));
      open = click("Name");
      ASSERT_TRUE(open);
      h->apply(std::move(*open));

      // The first frame draws the form and asks for the keyboard, the next gives it to the
      // field and scrolls on to the whole form, which the third shows.
      frame();
      frame();
      frame();
      for (const std::string_view part : {std::string_view(hint), std::string_view("Save"), std::string_view("Cancel")})
        EXPECT_TRUE(whole_in_window(part)) << part << " lies out of the window";
      // The name comes selected: what is typed replaces it.
      ImGui::GetIO().AddInputCharactersUTF8("top");
      frame();
      ASSERT_TRUE(ui.recorder.control(hint));
      EXPECT_EQ(ui.recorder.control(hint)->value, "top") << "the typing went elsewhere";

      backend->recent_result = std::unexpected(
          qv::Error::from_errno(EROFS, "write " + file + ".tmp-1").with(sr::UnsavedFile{file}));
      ui.press(ImGuiKey_Enter, true);
      auto saved = frame();
      ui.press(ImGuiKey_Enter, false);
      ASSERT_TRUE(saved) << "Return asked for nothing";
      h->apply(std::move(*saved));
      EXPECT_EQ(backend->recent_calls, std::vector<std::string>{"rename 111111111111 top"});
      for (const auto& refusal : refusals) {
        SCOPED_TRACE(i18n::code(refusal.language));
        i18n::set_resolved(refusal.language);
        // The frame that grows the form, and the one that scrolls to it, which the first
        // asks for at once.
        frame();
        if (&refusal == refusals) {
          EXPECT_TRUE(h->repaint_at && *h->repaint_at <= h.clock.steady_now()) << "no frame follows at once";
        }
        frame();
        for (const std::string_view part : {"저장", "취소"})
          EXPECT_TRUE(whole_in_window(ui_text(part))) << ui_text(part) << " lies out of the window";
        const Recorded* said = ui.recorder.text(refusal.said);
        ASSERT_TRUE(said) << refusal.said;
        EXPECT_TRUE(testing::shown_whole(*said)) << "the refusal lies out of the window";
        const Recorded* field = ui.recorder.control(ui_text("기억하기 쉬운 이름"));
        const Recorded* save = ui.recorder.control(ui_text("저장"));
        ASSERT_TRUE(field && save);
        EXPECT_EQ(card_of(said), card_of(field)) << "not in the form";
        EXPECT_TRUE(said->min.y >= field->max.y && said->max.y <= save->min.y) << "not between the field and Save";
        EXPECT_EQ(testing::glyph_colours(*said), std::set<ImU32>{packed(palette::kDanger)});
        EXPECT_TRUE(h->support.viewer_status.empty()) << "nothing under the other card's button";
      }
      i18n::set_resolved(i18n::Language::English);

      ASSERT_TRUE(escape()) << "Escape asked for nothing";
      EXPECT_FALSE(ui.recorder.control(hint)) << "Escape left the form open";
    }
}

// The rename form brings itself into view once, as it opens: the page is then the user's
// to scroll with the form open. Wheeled up over the form at the smallest window size, the
// page shows what lies above it and stays there; with company access as well as without.
TEST_F(RemoteTab, ThePageScrollsUnderTheUsersWheelWithTheRenameFormOpen) {
  const std::string hint = "An easy-to-remember name";
  sign_in("viewer-token");
  ImGui::GetIO().DisplaySize = ImVec2(620, 520);
  for (const bool company : {false, true}) {
    SCOPED_TRACE(company ? "with company access" : "without company access");
    company_access(company);
    backend->partners = {sr::RecentConnection{.public_id = "111111111111", .name = "desk"}};
    frame();
    if (auto open = click("Recent connections")) h->apply(std::move(*open));
    auto rename = click("Name");
    ASSERT_TRUE(rename);
    h->apply(std::move(*rename));
    frame();
    frame();
    frame();
    const Recorded* field = ui.recorder.control(hint);
    ASSERT_TRUE(field && testing::shown_whole(*field)) << "the form did not open in view";
    const float opened_at = field->min.y;
    const ImVec2 over = field->center();

    ImGui::GetIO().MouseWheel = 1;  // one notch up
    frame(over);
    ASSERT_TRUE(ui.recorder.control(hint));
    const float wheeled_to = ui.recorder.control(hint)->min.y;
    EXPECT_GT(wheeled_to, opened_at) << "the wheel did not move the page";
    frame(over);
    frame(over);
    ASSERT_TRUE(ui.recorder.control(hint)) << "the form closed";
    EXPECT_EQ(ui.recorder.control(hint)->min.y, wheeled_to) << "the form pulled the page back to itself";

    ASSERT_TRUE(escape()) << "Escape asked for nothing";
    ASSERT_FALSE(ui.recorder.control(hint)) << "Escape left the form open";
  }
}

// "×" on a recent row whose removal the disk refused: the list stays open with the row
// and says why under its rows, in the error colour and the page's language, naming the
// file; nothing is said under the card's button. The refusal belongs to the list: it goes
// when the list removes a row after all, when the list closes, and when a row's "Name"
// opens the rename form (closing the list), and it is not there when the form closes or
// the list opens again. With company access as well as without.
TEST_F(RemoteTab, ARefusedRemovalIsSaidByTheListAndGoesWithIt) {
  const std::string file = recent_file();
  const struct {
    i18n::Language language;
    std::string said;
  } refusals[] = {
      {i18n::Language::English, "Cannot delete the recent ID: " + file + ": Read-only file system"},
      {i18n::Language::Korean, "최근 ID를 삭제할 수 없습니다: " + file + ": 읽기 전용 파일 시스템입니다"},
      {i18n::Language::Japanese, "最近の ID を削除できません: " + file + ": 読み取り専用のファイルシステムです"},
  };
  const std::string refused_english = refusals[0].said;
  const auto refuse = [&] {
    backend->recent_result =
        std::unexpected(qv::Error::from_errno(EROFS, "write " + file + ".tmp-1").with(sr::UnsavedFile{file}));
  };
  // "×" on the first row the list shows, carried out.
  const auto remove_first = [&] {
    auto removed = click("Delete recent ID");
    ASSERT_TRUE(removed) << "the press asked for nothing";
    h->apply(std::move(*removed));
  };
  const auto listed = [&](std::string_view label) { return ui.recorder.control(label) != nullptr; };
  // Anywhere in the window, in any language.
  const auto said_anywhere = [&] {
    for (const auto& r : refusals)
      if (ui.recorder.has_text(r.said)) return true;
    return ui.recorder.has_text(ui_text(std::string(sp::text::kRecentNotDeleted)));
  };
  sign_in("viewer-token");
  for (const bool company : {false, true}) {
    SCOPED_TRACE(company ? "with company access" : "without company access");
    h->team.data = company ? team::Data::Loaded : team::Data::None;
    h->team.workspaces.clear();
    if (company) h->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
    backend->partners = {sr::RecentConnection{.public_id = "111111111111", .name = "desk"},
                         sr::RecentConnection{.public_id = "222222222222", .name = "lab"},
                         sr::RecentConnection{.public_id = "333333333333", .name = "home"}};
    backend->recent_calls.clear();
    frame();
    if (auto open = click("Recent connections")) h->apply(std::move(*open));
    refuse();
    remove_first();
    EXPECT_EQ(backend->recent_calls, std::vector<std::string>{"remove 111111111111"});
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(i18n::code(refusal.language));
      i18n::set_resolved(refusal.language);
      frame();
      const Recorded* said = ui.recorder.text(refusal.said);
      ASSERT_TRUE(said) << refusal.said;
      EXPECT_TRUE(testing::shown_whole(*said)) << "the refusal lies out of the window";
      const Recorded* row = ui.recorder.control("desk · 111111111111");
      ASSERT_TRUE(row) << "the list closed, or the row went";
      EXPECT_EQ(card_of(said), card_of(row)) << "not in the list";
      EXPECT_GE(said->min.y, row->max.y) << "not under the rows";
      // The list lies over the card's button: only what the list painted counts.
      EXPECT_EQ(testing::own_glyph_colours(*said), std::set<ImU32>{packed(palette::kDanger)});
      EXPECT_TRUE(h->support.viewer_status.empty()) << "said under the other card's button";
    }
    i18n::set_resolved(i18n::Language::English);

    // The list acts again: this time the row goes, and so does the refusal.
    backend->recent_result = {};
    backend->partners.erase(backend->partners.begin());
    remove_first();
    frame();
    EXPECT_FALSE(ui.recorder.has_text(refused_english));
    EXPECT_FALSE(listed("desk · 111111111111"));
    EXPECT_TRUE(listed("lab · 222222222222")) << "the list stays open";

    // Refused again, then Escape closes the list and takes the refusal with it.
    refuse();
    remove_first();
    frame();
    EXPECT_TRUE(ui.recorder.has_text("Cannot delete the recent ID: " + file + ": Read-only file system"));
    escape();
    EXPECT_FALSE(listed("lab · 222222222222")) << "Escape left the list open";
    EXPECT_FALSE(said_anywhere());
    if (auto open = click("Recent connections")) h->apply(std::move(*open));
    EXPECT_FALSE(said_anywhere()) << "the list opened again with it";

    // Refused again, then a row's "Name" opens the rename form, and Escape closes it.
    remove_first();
    frame();
    ASSERT_TRUE(ui.recorder.has_text(refused_english));
    auto rename = click("Name");
    ASSERT_TRUE(rename);
    h->apply(std::move(*rename));
    frame();
    EXPECT_FALSE(said_anywhere()) << "it stays beside the rename form";
    frame();
    ASSERT_TRUE(escape()) << "Escape asked for nothing";
    EXPECT_FALSE(ui.recorder.control("An easy-to-remember name")) << "the form stays open";
    EXPECT_FALSE(said_anywhere()) << "it came back as the form closed";
  }
}

// A partners file that cannot be read, or the folder that holds it, is named where the
// list opens, in the language of the frame, in place of an empty list.
TEST_F(RemoteTab, AnUnreadablePartnersFileIsNamedInTheList) {
  const fs::path folder = testsupport::host_runtime().runtime / sr::kSupportIdentityDir;
  const fs::path file = folder / sr::kRecentFileName;
  const std::string f = file.string();
  const std::string d = folder.string();
  const struct {
    const char* what;
    bool file_a_folder;
    fs::perms folder_mode;
    std::string said[3];  // in English, Korean, Japanese
  } rows[] = {
      {"the file a folder", true, fs::perms::owner_all,
       {"The recent connections file is a link or not a regular file: " + f,
        "최근 연결 파일이 링크이거나 일반 파일이 아닙니다: " + f,
        "最近の接続ファイルがリンクか通常のファイルではありません: " + f}},
      {"its folder open to others", false, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
       {"The recent connections folder cannot be used: " + d + ": permissions too open",
        "최근 연결 폴더를 사용할 수 없습니다: " + d + ": 다른 사용자도 읽거나 쓸 수 있습니다",
        "最近の接続フォルダーを使用できません: " + d + ": 他のユーザーも読み書きできます"}},
  };
  constexpr i18n::Language kShownIn[] = {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese};
  sign_in("viewer-token");
  frame();
  click("Recent connections");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder);
    fs::create_directories(row.file_a_folder ? file / "inside" : folder);
    fs::permissions(folder, row.folder_mode, fs::perm_options::replace);
    auto read = sr::read_recent();
    ASSERT_FALSE(read);
    backend->partners_unreadable = read.error();
    for (std::size_t i = 0; i < std::size(kShownIn); ++i) {
      i18n::set_resolved(kShownIn[i]);
      frame();
      EXPECT_TRUE(ui.recorder.has_text(row.said[i])) << row.said[i];
      EXPECT_FALSE(ui.recorder.has_text(ui_text("최근 연결이 없습니다")));
    }
  }
  i18n::set_resolved(i18n::Language::English);
}

TEST_F(RemoteTab, AFailureOnTheNoticeLineStaysUntilTheUserActs) {
  const std::string unreachable = "Could not reach 10.0.0.5:7000.\n\nconnect: Connection refused";
  // A viewer program that exists but may not be run.
  testsupport::write_file(dir / "qv-client", "#!/bin/sh\n");
  ::chmod((dir / "qv-client").c_str(), 0600);
  const std::string unstartable = "Could not start " + (dir / "qv-client").string() + ": Permission denied";
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string shown;
  };
  const Case cases[] = {
      {"a probe that reached nothing",
       [&] {
         h->status = "Connecting to 10.0.0.5:7000…";
         h->directory.probing = true;
         frame();
         EXPECT_TRUE(ui.recorder.has_text("Connecting to 10.0.0.5:7000…"));
         EXPECT_TRUE(h->repaint_at.has_value()) << "the mark turns without input";
         h->updates.tx.send(LauncherUpdate{LauncherUpdate::ProbeFailed{unreachable}, h->directory.hosts_generation});
         frame();
         EXPECT_FALSE(h->directory.probing);
       },
       unreachable},
      {"a viewer that could not start",
       [&] {
         const jobs::JobEnv env{.runner = &h.jobs, .launcher = dir / "qv-launcher"};
         jobs::viewer_launch::launch(env, h->directory, h->team, h.services.directory, h->status, "office",
                                     Dial{Dial::Address{"10.0.0.5:7000", std::string(64, 'b')}});
         EXPECT_TRUE(h->directory.viewers.empty());
         frame();
       },
       unstartable},
      {"an address that is not ip:port",
       [&] {
         const jobs::JobEnv env{.runner = &h.jobs, .launcher = dir / "qv-launcher"};
         h.services.directory.on_probe = [&](directory::State& d, std::string& status, const std::string& text) {
           jobs::viewer_launch::probe(env, d.hosts_generation, status, text, [](std::uint64_t, auto) {});
         };
         h->apply(actions::Probe{"desk:7000"});
         EXPECT_FALSE(h->directory.probing);
         frame();
       },
       "'desk:7000' is not ip:port"},
  };
  auto update = [&](LauncherUpdate::HostList list) {
    h->updates.tx.send(LauncherUpdate{std::move(list), h->directory.hosts_generation});
    frame();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail();
    EXPECT_TRUE(ui.recorder.has_text(c.shown));
    // The host list that the directory sends meanwhile leaves the failure in place.
    update({{HostInfo{.name = "desk"}}});
    EXPECT_TRUE(ui.recorder.has_text(c.shown));
    update({});
    EXPECT_TRUE(ui.recorder.has_text(c.shown));

    h->apply(actions::RefreshAll{});
    update({{HostInfo{.name = "desk"}}});
    EXPECT_FALSE(ui.recorder.has_text(c.shown)) << "the user acted; the next list speaks";
  }
}

// A company workspace keeps the personal directory's notices off the direct connect card,
// not the card's own answers: the probe under way, its failure, the certificate's outcome.
TEST_F(RemoteTab, TheDirectConnectCardAnswersInEitherSpace) {
  const std::string personal_line = "No hosts registered in the directory";
  const std::string unreachable = "Could not reach 10.0.0.5:7000.\n\nconnect: Connection refused";
  h.services.directory.on_probe = [](directory::State&, std::string& status, const std::string& address) {
    status = i18n::compose("Connecting to {address}…", {{"address", address}});
  };
  h.services.directory.on_approve = [](std::string& status, const Unapproved& entry) {
    return jobs::viewer_launch::approve(status, entry);
  };
  auto press_connect = [&] {
    auto action = ui.type("Hostname or IP address", "10.0.0.5", HeadlessUi::End::Enter, *h);
    ASSERT_TRUE(action && std::holds_alternative<actions::Probe>(*action));
    h->apply(std::move(*action));
  };
  auto send = [&](auto update) {
    h->updates.tx.send(LauncherUpdate{std::move(update), h->directory.hosts_generation});
    frame();
  };
  for (const bool company : {false, true}) {
    SCOPED_TRACE(company ? "company space" : "personal space");
    h->team.selected_workspace = company ? std::optional<std::string>("w1") : std::nullopt;
    h->status = personal_line;
    frame();
    EXPECT_EQ(ui.recorder.has_text(personal_line), !company);

    press_connect();
    h->repaint_at.reset();
    frame();
    EXPECT_TRUE(ui.recorder.has_text("Connecting to 10.0.0.5:7000…"));
    EXPECT_TRUE(h->repaint_at && *h->repaint_at <= h.clock.steady_now() + 50ms) << "the mark turns without input";
    send(LauncherUpdate::ProbeFailed{unreachable});
    EXPECT_TRUE(ui.recorder.has_text(unreachable));

    press_connect();
    send(LauncherUpdate::Probed{Unapproved{"10.0.0.5:7000", std::string(64, 'c'), true}});
    EXPECT_FALSE(ui.recorder.has_text("Connecting to 10.0.0.5:7000…"));
    auto approve = click("Approve");
    ASSERT_TRUE(approve);
    h->apply(std::move(*approve));
    frame();
    EXPECT_TRUE(ui.recorder.has_text("Added 10.0.0.5:7000"));
  }
}

// The direct card's lines are kept in English and drawn in the language of the frame,
// the address and the system's words as written.
TEST_F(RemoteTab, TheProbeLinesAreDrawnInTheInterfaceLanguage) {
  struct Case {
    i18n::Language language;
    std::string status;
    bool probing;
    std::string shown;
  };
  const Case cases[] = {
      {i18n::Language::Korean, "Connecting to 10.0.0.5:7000…", true, "10.0.0.5:7000에 연결하는 중…"},
      {i18n::Language::Japanese, "Could not reach 10.0.0.5:7000.\n\nNo answer within 5 seconds", false,
       "10.0.0.5:7000 に接続できません。\n\n5秒以内に応答がありません"},
      {i18n::Language::Korean, "Could not reach 10.0.0.5:7000.\n\nconnect: Connection refused", false,
       "10.0.0.5:7000에 연결할 수 없습니다.\n\nconnect: Connection refused"},
      {i18n::Language::Japanese, "'desk:7000' is not ip:port", false, "'desk:7000' は ip:port の形式ではありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h->status = c.status;
    h->directory.probing = c.probing;
    i18n::set_resolved(c.language);
    frame();
    i18n::set_resolved(i18n::Language::English);
    EXPECT_TRUE(ui.recorder.has_text(c.shown));
  }
}

}  // namespace
}  // namespace qv_launcher

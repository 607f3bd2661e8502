#include "app/app.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "action_name.hpp"
#include "app/frame/frame.hpp"
#include "core/i18n.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "jobs/sign_in.hpp"
#include "qv_net/origins.hpp"
#include "settings_fields.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/eventually.hpp"
#include "widgets/color.hpp"
#include "widgets/material.hpp"
#include "widgets/fonts_test_helper.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::glyph_colours;
using testing::HeadlessUi;

constexpr const char* kFrameDirectory = "wss://directory.quorvel.example/v1/registry";

class FrameTest : public ::testing::Test {
 protected:
  // A pump pass, then a frame, as the event loop runs them.
  std::optional<Action> frame(ImVec2 p = ImVec2(-100, -100), bool down = false) {
    h->process_background(h.loop);
    ui.pointer(p, down);
    return ui.draw(*h);
  }
  // Hover, press and release on the centre of what the last frame recorded.
  std::optional<Action> click(const Recorded* r) {
    EXPECT_NE(r, nullptr);
    if (!r) return std::nullopt;
    const ImVec2 c = r->center();
    frame(c);
    frame(c, true);
    return frame(c);
  }
  std::optional<Action> click_control(std::string_view label) {
    frame();
    return click(ui.recorder.control(label));
  }
  std::string name_of(const std::optional<Action>& a) { return a ? testing::action_name(*a) : "none"; }
  // The last frame drew a text holding `text`.
  bool drew(std::string_view text) const {
    return std::ranges::any_of(ui.recorder.items(), [&](const Recorded& i) { return i.label.contains(text); });
  }
  // Pump passes and frames of `s` while its jobs work on loopback, until one draws `text`.
  bool shown(Harness& s, std::string_view text) {
    return testsupport::eventually([&] {
      ui.pass(s);
      return drew(text);
    });
  }
  // The same Harness for a real sign-in job against the account service stand-in.
  static void run_sign_in_jobs(Harness& s) {
    s.services.stores.configured = std::string(qv_net::kHostedDirectory);
    s.services.account.on_sign_in = [&s](sign_in::State& state) {
      jobs::sign_in::start({.runner = &s.jobs, .clock = &s.clock}, state, false, state.company);
    };
  }
  // What the event loop does with each frame's Action, the pointer left as it is, until
  // three frames in a row give none: the Actions carried out, in order.
  std::vector<std::string> carry_out_frames() {
    std::vector<std::string> done;
    for (int quiet = 0; quiet < 3;) {
      h->process_background(h.loop);
      std::optional<Action> a = ui.draw(*h);
      if (!a) {
        ++quiet;
        continue;
      }
      quiet = 0;
      done.push_back(name_of(a));
      h->apply(std::move(*a));
    }
    return done;
  }

  HeadlessUi ui;
  Harness h;
};

TEST_F(FrameTest, NoWindowNoFrame) {
  h->window.reset();
  EXPECT_FALSE(h->draw());
  EXPECT_EQ(ImGui::GetFrameCount(), 0);
}

TEST_F(FrameTest, EachTabButtonShowsItsPage) {
  struct Row {
    const char* label;
    Tab tab;
    const char* title;
  };
  const Row rows[] = {{"Computers", Tab::Computers, "Computers"}, {"Account", Tab::Account, "Account"},
                      {"Security", Tab::Security, "Security"},   {"Settings", Tab::Settings, "Settings"},
                      {"Remote connection", Tab::Remote, "Remote connection"}};
  for (const Row& r : rows) {
    EXPECT_EQ(name_of(click_control(r.label)), "none") << "a tab is no Action";
    EXPECT_EQ(h->tab, r.tab);
    frame();
    EXPECT_TRUE(ui.recorder.has_text(r.title)) << r.label;
  }
  EXPECT_TRUE(ui.recorder.has_text("Review access and approval requests, and manage remote sharing.") ||
              h->tab != Tab::Security);
}

TEST_F(FrameTest, NormalAndCompactSpacing) {
  struct Case {
    float height;
    float first_tab_top;
    float step;
    float separator;
  };
  for (const Case& c : {Case{600, 143, 43, 512.5f}, Case{599, 101, 41, 525.5f}, Case{760, 143, 43, 672.5f}}) {
    ImGui::GetIO().DisplaySize = ImVec2(1160, c.height);
    frame();
    const Recorded* remote = ui.recorder.control("Remote connection");
    const Recorded* settings = ui.recorder.control("Settings");
    ASSERT_TRUE(remote && settings);
    EXPECT_FLOAT_EQ(remote->min.y, c.first_tab_top) << c.height;
    EXPECT_FLOAT_EQ(remote->min.x, 12);
    EXPECT_FLOAT_EQ(remote->max.x - remote->min.x, 184);
    EXPECT_FLOAT_EQ(remote->max.y - remote->min.y, 38);
    EXPECT_FLOAT_EQ(settings->min.y, c.first_tab_top + 4 * c.step) << c.height;
    // The strip's text area starts 8 below the separator line.
    const Recorded* strip = ui.recorder.control("Local mode");
    ASSERT_TRUE(strip);
    EXPECT_FLOAT_EQ(strip->min.y, c.separator + 8) << c.height;
    EXPECT_FLOAT_EQ(strip->max.y, c.height - 8);
  }
  const FrameLayout l = frame_layout(ImVec2(1160, 760));
  EXPECT_FLOAT_EQ(l.content_min.x, 236);
  EXPECT_FLOAT_EQ(l.content_min.y, 58);
  EXPECT_FLOAT_EQ(l.content_max.y, 736);
}

TEST_F(FrameTest, BeforeTheConsentOnlyTheFirstRunScreen) {
  Harness fresh(false);
  fresh->tab = Tab::Settings;
  fresh->settings.section = settings::Section::Host;
  ui.draw(*fresh);
  EXPECT_EQ(ui.recorder.control("Security"), nullptr);
  EXPECT_EQ(ui.recorder.control("Local mode"), nullptr);
  EXPECT_TRUE(ui.recorder.has_text("WELCOME TO QUORVEL"));
  EXPECT_TRUE(ui.recorder.has_text("I agree to the End User License Agreement."));
  EXPECT_TRUE(fresh.take_log().empty());  // no registration check before the consent
  EXPECT_FALSE(fresh->hosting.registration_refresh_armed);
}

// Start on the welcome page is the frame's Action; the consent is saved by App::apply,
// and a failure stays on the page.
TEST_F(FrameTest, WelcomePageStartSavesTheConsentThroughApply) {
  Harness fresh(false);
  fresh->first_run.eula_agreed = true;
  fresh->first_run.privacy_acknowledged = true;
  const auto start = [&] {
    ui.draw(*fresh);
    const Recorded* button = ui.recorder.control("Agree and get started");
    EXPECT_NE(button, nullptr);
    if (!button) return std::optional<Action>();
    std::optional<Action> out;
    for (bool down : {false, true, false}) {
      ui.pointer(button->center(), down);
      if (auto a = ui.draw(*fresh)) out = std::move(a);
    }
    ui.pointer(ImVec2(-100, -100), false);
    return out;
  };

  auto action = start();
  ASSERT_EQ(name_of(action), "SaveConsent");
  EXPECT_TRUE(fresh.take_log().empty()) << "the frame saved nothing itself";
  fresh.services.stores.consent_result = qv::fail("first-run-review.conf: Read-only file system");
  fresh->apply(std::move(*action));
  EXPECT_EQ(fresh.take_log(), testing::Log{"save_consent en"});
  ui.draw(*fresh);
  EXPECT_TRUE(ui.recorder.has_text("Could not save: first-run-review.conf: Read-only file system"));
  EXPECT_EQ(ui.recorder.control("Security"), nullptr);

  fresh.services.stores.consent_result = {};
  fresh->tab = Tab::Settings;
  action = start();
  ASSERT_EQ(name_of(action), "SaveConsent");
  fresh->apply(std::move(*action));
  EXPECT_EQ(fresh->tab, Tab::Remote);
  EXPECT_TRUE(fresh->hosting.autostart_stopped);
  ui.draw(*fresh);
  EXPECT_NE(ui.recorder.control("Security"), nullptr);
}

TEST_F(FrameTest, AccountStripButtonByAccountState) {
  // Local mode: the button only explains itself.
  EXPECT_EQ(name_of(click_control("Local connections do not need an account")), "none");
  EXPECT_TRUE(ui.recorder.has_text("Local connections do not need an account"));  // its hover text

  h.services.stores.configured = kFrameDirectory;
  EXPECT_EQ(name_of(click_control("Sign in")), "AbandonCompanyHostEnrollment");

  h.services.stores.viewer_credential = true;
  EXPECT_EQ(name_of(click_control("Sign out")), "SignOut");

  h->sign_in.pending = true;  // nothing while a sign-in runs
  h->sign_in.directory = kFrameDirectory;
  EXPECT_EQ(name_of(click_control("Sign out")), "none");
}

TEST_F(FrameTest, AccountStripTextOpensTheAccountTab) {
  h->account.verified_email = "ada@example.com";
  EXPECT_EQ(name_of(click_control("ada@example.com")), "none");
  EXPECT_EQ(h->tab, Tab::Account);
  EXPECT_TRUE(ui.recorder.has_text("A"));  // the initial
}

TEST_F(FrameTest, TheIdleWindowAsksForNoRepaintWhileAHostRuns) {
  frame();
  EXPECT_FALSE(h->repaint_at.has_value()) << "nothing runs: the window waits for a change";
  h->hosting.managed_host.phase = host_effects::ManagedHostPhase::RunningElsewhere;
  h->hosting.managed_host.pid = 1;
  h->hosting.registration.kind = startup::CompanyHostRegistrationState::Kind::Active;
  for (const Tab tab : {Tab::Remote, Tab::Security}) {
    h->tab = tab;
    frame();
    EXPECT_FALSE(h->repaint_at.has_value()) << "the pump follows the host, not the frame";
  }
}

TEST_F(FrameTest, CheckingSpacesThenRetry) {
  h.services.stores.configured = kFrameDirectory;
  h.services.stores.viewer_credential = true;
  h->tab = Tab::Account;
  h->team.select_first_workspace = true;
  testing::company_request(h->team);
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Checking your spaces…"));
  EXPECT_TRUE(h->repaint_at.has_value());  // the spinner turns
  h->team.refresh.phase = company_refresh::Idle{};  // the check ended
  h->team.notice = "Could not load the company list.";
  EXPECT_EQ(name_of(click_control("Retry")), "RefreshAll");
  EXPECT_TRUE(ui.recorder.has_text("Could not load the company list."));
  // The pump writes the notice in English; the frame shows it in the interface language.
  h->team.notice = "No company space is linked to this Quorvel account.";
  i18n::set_resolved(i18n::Language::Korean);
  frame();
  i18n::set_resolved(i18n::Language::English);
  EXPECT_TRUE(ui.recorder.has_text("이 Quorvel 계정에 연결된 회사 공간이 없습니다."));
  // The longest of these notices stays inside the narrowest window.
  h->team.notice =
      "Company access could not be verified. Check your company membership with this Quorvel account on the website, "
      "then refresh.";
  ImGui::GetIO().DisplaySize = ImVec2(620, 520);
  frame();
  frame();
  const Recorded* notice = ui.recorder.text(*team::notice(h->team));
  ASSERT_NE(notice, nullptr);
  EXPECT_LE(notice->max.x, 620);
  EXPECT_FALSE(ui.recorder.has_text("Checking your spaces…")) << "the company directory failed";
}

// While the first company space is chosen, a company directory that fails for now (or
// whose retries are used up) leaves the Account page whole: its title, the account card
// and, where the company space will be, the failure as an error and a retry; the personal
// space is chosen there and shows its card. The account names its company all along, so
// the account card then says the company could not be reached, offers it again, and never
// says there is no company.
TEST_F(FrameTest, ACompanyDirectoryFailingForNowLeavesThePersonalSpaceToChoose) {
  const std::string for_now = "Could not reach company computers. Current status is unavailable.";
  const std::string given_up =
      "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry.";
  const std::set<ImU32> error_colour{packed(palette::kDanger)};
  h.services.stores.configured = kFrameDirectory;
  h.services.stores.viewer_credential = true;
  h->account.verified_email = "ada@example.com";
  h->account.profile.emplace();
  h->account.profile->email = "ada@example.com";
  h->account.profile->teams = {AccountTeam{"t1", "Acme", "member"}};
  h->tab = Tab::Account;
  for (const bool company_access : {false, true}) {
    for (const bool retries_used_up : {false, true}) {
      SCOPED_TRACE(std::string(company_access ? "with company access" : "without company access") +
                   (retries_used_up ? ", retries used up" : ", failing for now"));
      const std::string& failed = retries_used_up ? given_up : for_now;
      if (company_access) {
        h->team.data = team::Data::Loaded;
        h->team.default_workspace = "ada@example.com";
        h->team.workspaces = {Workspace{.id = "w1", .name = "Design"}};
        h->team.account_teams = {AccountTeam{"w1", "Design", "member"}};
      }
      h->team.refresh = {};
      h->team.select_first_workspace = true;
      const std::uint64_t asked = testing::company_request(h->team);
      // The running list is the last of a series with no retry left.
      if (retries_used_up) h->team.refresh.failures = company_refresh::kRetryDelays.size();
      frame();
      EXPECT_TRUE(ui.recorder.has_text("Checking your spaces…"));
      h->team_updates.tx.send({account_effects::TeamUpdate::Workspaces{
                                   std::nullopt, account_effects::TeamRefreshFailure::Transient},
                               asked});
      frame();
      ASSERT_EQ(team::notice(h->team), failed);
      EXPECT_FALSE(ui.recorder.has_text("Checking your spaces…"));
      for (std::string_view text : {"Account", "Quorvel account", "ada@example.com", "Company membership"})
        EXPECT_TRUE(ui.recorder.has_text(text)) << text;
      ASSERT_TRUE(ui.recorder.has_text(failed));
      EXPECT_EQ(glyph_colours(*ui.recorder.text(failed)), error_colour);
      EXPECT_TRUE(ui.recorder.control("Retry"));

      // The selector shows the company being checked while the directory is asked again by
      // itself, and unavailable once nothing will ask; the personal space is one choice.
      const char* selector = retries_used_up ? "Company · Status unavailable" : "Company · Checking";
      EXPECT_EQ(name_of(click_control(selector)), "none");
      auto chosen = click_control("Personal space");
      ASSERT_EQ(name_of(chosen), "SelectRemoteScope");
      h->apply(std::move(*chosen));
      EXPECT_FALSE(h->team.select_first_workspace);
      frame();
      EXPECT_TRUE(ui.recorder.control("Refresh account")) << "the personal space's card";
      EXPECT_FALSE(ui.recorder.has_text("Company membership"));
      // The strip names the account's company, and once nothing checks it any more with
      // nothing listed, that its status is unavailable, as the page says.
      EXPECT_TRUE(ui.recorder.has_text(retries_used_up && !company_access ? "Acme · Status unavailable"
                                                                          : "Acme · Member"));
      ASSERT_TRUE(ui.recorder.has_text(failed)) << "the company's failure stays said in the account card";
      EXPECT_EQ(glyph_colours(*ui.recorder.text(failed)), error_colour);
      EXPECT_FALSE(drew("No companies available"));
      EXPECT_EQ(name_of(click_control("Retry")), "RefreshAll") << "the company is offered again";
    }
  }
}

// The company record saved on this computer cannot be read: the account card names it with
// its path, as an error, in place of saying there is no company; while the first space is
// chosen the company card says it.
TEST_F(FrameTest, ACompanyRecordThatCannotBeReadIsNamedWithItsPath) {
  const std::string path = "/p/config/managed-viewer.json";
  const std::string named = "The company access saved on this computer cannot be read: " + path;
  h.services.stores.configured = kFrameDirectory;
  h.services.stores.viewer_credential = true;
  h->account.profile.emplace();
  h->account.profile->email = "ada@example.com";
  h->account.profile->teams = {AccountTeam{"t1", "Acme", "member"}};
  h->tab = Tab::Account;
  h->team.select_first_workspace = true;
  const std::uint64_t asked = testing::company_request(h->team);
  frame();
  h->team_updates.tx.send(
      {account_effects::TeamUpdate::Workspaces{std::nullopt, account_effects::TeamUpdate::RecordUnreadable{path}},
       asked});
  frame();
  ASSERT_TRUE(ui.recorder.has_text(named)) << "where the company space will be";
  EXPECT_TRUE(ui.recorder.has_text("Company membership"));
  EXPECT_EQ(name_of(click_control("Company · Status unavailable")), "none") << "no check runs";
  auto chosen = click_control("Personal space");
  ASSERT_EQ(name_of(chosen), "SelectRemoteScope");
  h->apply(std::move(*chosen));
  frame();
  ASSERT_TRUE(ui.recorder.has_text(named)) << "in the account card";
  EXPECT_EQ(glyph_colours(*ui.recorder.text(named)), std::set<ImU32>{packed(palette::kDanger)});
  EXPECT_FALSE(drew("No companies available"));
  EXPECT_FALSE(ui.recorder.control("Retry")) << "asking again reads the same record";
}

// A saved sign-in the store refuses (a credential folder it may not write) is named with
// its path wherever the user looks for the sign-in: the strip, the Account page and the
// Computers page.
TEST_F(FrameTest, ARefusedSignInIsNamedOnTheStripTheAccountAndTheComputersPages) {
  const std::string why = "The credential folder cannot be used: /p/config";
  h.services.stores.configured = kFrameDirectory;
  h.services.stores.credential_read = credential_facts::Facts{
      credential_facts::Found::Refused, "The credential folder cannot be used: {path}", "/p/config"};
  h->status = "Signed out — sign in to browse hosted devices";
  for (const Tab tab : {Tab::Account, Tab::Computers}) {
    h->tab = tab;
    frame();
    EXPECT_TRUE(ui.recorder.has_text("Sign-in unavailable"));
    // Once under the strip's title, once on the page.
    const auto shown =
        std::ranges::count_if(ui.recorder.items(), [&](const Recorded& r) { return r.label.contains(why); });
    EXPECT_EQ(shown, 2) << static_cast<int>(tab);
  }
}

// The same under company access, in either space: the refusal is named where the personal
// sign-in would show, and the company's identity does not stand in for it.
TEST_F(FrameTest, ARefusedSignInUnderCompanyAccessIsNamedInEitherSpace) {
  const std::string why = "The credential folder cannot be used: /p/config";
  h.services.stores.configured = kFrameDirectory;
  h.services.stores.credential_read = credential_facts::Facts{
      credential_facts::Found::Refused, "The credential folder cannot be used: {path}", "/p/config"};
  h->team.data = team::Data::Loaded;
  h->team.default_workspace = "ada@corp.example";
  h->team.workspaces = {Workspace{.id = "w1", .name = "Design"}};
  h->team.account_teams = {AccountTeam{"w1", "Design", "member"}};
  for (const std::optional<std::string>& space : {std::optional<std::string>(), std::optional<std::string>("w1")}) {
    h->team.selected_workspace = space;
    for (const Tab tab : {Tab::Account, Tab::Computers}) {
      SCOPED_TRACE(std::string(space ? "company space, " : "personal space, ") +
                   (tab == Tab::Account ? "Account" : "Computers"));
      h->tab = tab;
      frame();
      EXPECT_TRUE(ui.recorder.has_text("Sign-in unavailable"));
      // Once under the strip's title, once on the page.
      EXPECT_EQ(std::ranges::count_if(ui.recorder.items(), [&](const Recorded& r) { return r.label.contains(why); }),
                2);
      EXPECT_FALSE(std::ranges::any_of(ui.recorder.items(),
                                       [](const Recorded& r) { return r.label.contains("ada@corp.example"); }));
    }
  }
}

// A sign-in pressed on the Account page runs the real job against the account service
// stand-in. With company access, the verify card's Sign in (no address typed) asks for
// the address at once; without it, the sign-in card sends the one typed. The code step
// follows, and a sign-in that ends says why on the page then shown.
TEST_F(FrameTest, ASignInFromTheAccountPageAsksForTheAddressAndSaysWhyItEnded) {
  using namespace std::chrono_literals;
  const std::string account_expired = "Your sign-in expired. Sign in again to view this account.";
  const std::string expired = "Sign in failed: Email sign-in expired. Start again.";
  const std::string refused = "Sign in failed: directory refused the request";
  const struct {
    const char* name;
    bool company;
    bool refused;  // the service refuses the device code
  } rows[] = {
      {"company access, the sign-in expires", true, false},
      {"company access, the service refuses", true, true},
      {"no company access, the sign-in expires", false, false},
      {"no company access, the service refuses", false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testsupport::AccountStandIn standin;
    if (r.refused)
      standin.service.script("/v1/device/code", {testsupport::StandInReply::json(403, R"({"error":"denied"})")});
    Harness s;
    run_sign_in_jobs(s);
    s->tab = Tab::Account;
    ui.pass(s);
    if (r.company) {
      s->team.default_workspace = "ada@corp.example";
      s->team.data = team::Data::Loaded;
      s->account.profile_notice = account_expired;
      auto press = ui.click_control("Sign in", s);
      ASSERT_EQ(name_of(press), "EmailSignIn");
      s->apply(std::move(*press));
      ui.draw(*s);
      const Recorded* field = ui.recorder.control("name@example.com");
      ASSERT_TRUE(field && field->enabled) << "the address is asked for at once";
      EXPECT_TRUE(ui.recorder.has_text("Enter your email address"));
      if (!r.refused) {
        ui.type("name@example.com", "new@example.com", HeadlessUi::End::Tab, *s);
        auto send = ui.click_control("Send code", s);
        ASSERT_EQ(name_of(send), "SubmitEmailStep");
        s->apply(std::move(*send));
      }
    } else {
      ui.type("name@example.com", "new@example.com", HeadlessUi::End::Tab, *s);
      auto press = ui.click_control("Send verification code", s);
      ASSERT_EQ(name_of(press), "EmailSignIn");
      s->apply(std::move(*press));
    }
    if (!r.refused) {
      ASSERT_TRUE(shown(s, "Enter the six-digit code sent to your email"));
      ASSERT_EQ(standin.service.requests_to("/v1/auth/native/email/code/send").size(), 1u);
      s.clock.advance(601s);  // past the device code's 600 s
    }
    ASSERT_TRUE(shown(s, r.refused ? refused : expired));
    EXPECT_FALSE(s->sign_in.pending);
    if (r.company) {
      EXPECT_TRUE(ui.recorder.has_text(account_expired));
      const Recorded* again = ui.recorder.control("Sign in");
      EXPECT_TRUE(again && again->enabled) << "offered again";
    } else {
      EXPECT_NE(ui.recorder.control("Send verification code"), nullptr);
    }
  }
}

// The e-mail step opened without an address (the verify card's Sign in under company
// access, the guest sign-in without it), run by the real job against the stand-in: it asks
// for the address with nothing said to be in preparation, and each step's field takes what
// is typed before any click on it. A step's complaint is an alert under Cancel, and Cancel
// takes it away with the sign-in.
TEST_F(FrameTest, TheEmailStepTakesTheKeyboardAndItsComplaintEndsWithCancel) {
  const std::string complaint = "The email or code could not be verified. Check it and try again.";
  for (const bool company : {true, false}) {
    SCOPED_TRACE(company ? "company access, the verify card" : "no company access, the guest sign-in");
    testsupport::AccountStandIn standin;
    standin.service.script("/v1/auth/native/email/code/verify",
                           {testsupport::StandInReply::json(400, R"({"error":"invalid_code"})")});
    Harness s;
    run_sign_in_jobs(s);
    s->tab = Tab::Account;
    if (company) {
      s->team.default_workspace = "ada@corp.example";
      s->team.data = team::Data::Loaded;
    }
    ui.pass(s);
    // What the user types once the step shows, with no click on its field.
    const auto typed = [&](const char* text, std::string_view field) {
      ui.pass(s);
      ImGui::GetIO().AddInputCharactersUTF8(text);
      ui.pass(s);
      const Recorded* f = ui.recorder.control(field);
      return f ? f->value : "(no field)";
    };
    auto press = ui.click_control(company ? "Sign in" : "Guest sign-in", s);
    ASSERT_EQ(name_of(press), company ? "EmailSignIn" : "GuestSignIn");
    s->apply(std::move(*press));
    ui.pass(s);
    ASSERT_TRUE(drew("Enter your email address"));
    EXPECT_FALSE(drew("Preparing secure sign-in…")) << "the step waits for the address, not for a preparation";
    EXPECT_EQ(typed("new@example.com", "name@example.com"), "new@example.com");
    auto send = ui.click_control("Send code", s);
    ASSERT_EQ(name_of(send), "SubmitEmailStep");
    s->apply(std::move(*send));
    ASSERT_TRUE(shown(s, "Enter the six-digit code sent to your email"));
    EXPECT_EQ(typed("123456", "000000"), "123456");
    auto verify = ui.click_control("Verify code", s);
    ASSERT_EQ(name_of(verify), "SubmitEmailStep");
    s->apply(std::move(*verify));
    ASSERT_TRUE(shown(s, complaint));
    ASSERT_TRUE(s->sign_in.pending) << "a complaint keeps the step open";
    EXPECT_EQ(glyph_colours(*ui.recorder.text(complaint)), std::set{packed(palette::kDanger)});

    auto cancel = ui.click_control("Cancel", s);
    ASSERT_EQ(name_of(cancel), "CancelSignIn");
    s->apply(std::move(*cancel));
    ui.pass(s);
    EXPECT_FALSE(s->sign_in.pending);
    EXPECT_TRUE(ui.recorder.control(company ? "Sign in" : "Send verification code")) << "the card the sign-in left";
    EXPECT_FALSE(drew(complaint)) << "the complaint ended with its sign-in";
  }
}

// The company notice under "Checking your spaces…" is kept in English and drawn in the
// interface language, the system's words as written.
TEST_F(FrameTest, CheckingSpacesNoticeInTheInterfaceLanguage) {
  h.services.stores.configured = kFrameDirectory;
  h.services.stores.viewer_credential = true;
  h->tab = Tab::Account;
  h->team.select_first_workspace = true;
  h->team.notice = "Could not check saved company access: store locked";
  i18n::set_resolved(i18n::Language::Japanese);
  frame();
  i18n::set_resolved(i18n::Language::English);
  EXPECT_TRUE(ui.recorder.has_text("保存された会社アクセスを確認できませんでした: store locked"));
}

TEST_F(FrameTest, RegistrationCheckedOnceOnEachEntryToTheHostSection) {
  h->tab = Tab::Settings;
  h->settings.section = settings::Section::Host;
  h->hosting.registration.kind = startup::CompanyHostRegistrationState::Kind::NotRegistered;
  frame();
  frame();
  frame();
  auto checks = [&] {
    int n = 0;
    for (const std::string& line : h.take_log()) n += line == "refresh_company_host_registration";
    return n;
  };
  EXPECT_EQ(checks(), 1);
  h->settings.section = settings::Section::General;
  frame();
  h->settings.section = settings::Section::Host;
  frame();
  EXPECT_EQ(checks(), 1);
  // A check already due is not started again.
  h->settings.section = settings::Section::General;
  frame();
  h->hosting.registration.kind = startup::CompanyHostRegistrationState::Kind::Checking;
  h->settings.section = settings::Section::Host;
  frame();
  EXPECT_EQ(checks(), 0);
}

TEST_F(FrameTest, SettingsReloadedWhenThePageComesIntoView) {
  h->tab = Tab::Settings;
  frame();
  frame();
  h->tab = Tab::Security;
  frame();
  int reloads = 0;
  for (const std::string& line : h.take_log()) reloads += line == "reload_settings_if_clean";
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(h->settings.shown_last_frame);
}

// Only the account's own memberships are offered for registration; a guest workspace is
// not, and a selection of one falls back to what is offered.
TEST_F(FrameTest, RegistrationCardOffersOnlyTheAccountsOwnWorkspaces) {
  using qv_stream::team_directory::AccessKind;
  h.services.stores.configured = kFrameDirectory;
  h->tab = Tab::Settings;
  h->settings.section = settings::Section::Host;
  h->hosting.registration.kind = startup::CompanyHostRegistrationState::Kind::NotRegistered;
  h->team.data = team::Data::Loaded;
  h->team.workspaces = {Workspace{.id = "w1", .name = "Acme"},
                        Workspace{.id = "w2", .name = "Guest Studio", .access_kind = AccessKind::Guest}};
  h->team.account_teams = {AccountTeam{"w1", "Acme", "member"}};
  h->hosting.company_host_enrollment.selected_workspace = "w2";
  frame();
  EXPECT_EQ(h->hosting.company_host_enrollment.selected_workspace, "w1");
  EXPECT_TRUE(ui.recorder.has_text("Acme"));
  EXPECT_FALSE(ui.recorder.has_text("Guest Studio"));
  EXPECT_FALSE(ui.recorder.has_text("Select a company")) << "one company: its name, no choice";
}

// The Personal hosting card looks this computer's Personal Host up among the account's
// registered hosts by the name its registration gave it.
TEST_F(FrameTest, PersonalHostingCardShowsTheAccountInventory) {
  using qv_signal::login::RegisteredHost;
  h.services.stores.viewer_credential = true;
  h->tab = Tab::Settings;
  h->settings.section = settings::Section::Host;
  const struct {
    const char* what;
    std::optional<std::string> name;
    std::optional<bool> online;  // of the listed host named "Studio"
    const char* line;            // none: no inventory line
  } cases[] = {
      {"online", "Studio", true, "Account inventory: online"},
      {"offline", "Studio", false, "Account inventory: offline"},
      {"listed without an online flag", "Studio", std::nullopt, "Account inventory: offline"},
      {"not listed", "Attic", true, nullptr},
      {"name not known", std::nullopt, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h->hosting.personal_registration = c.name;
    h->account.profile = AccountProfile{};
    h->account.profile->registered_hosts = std::vector<RegisteredHost>{
        RegisteredHost{.id = "h-1", .name = "Desk", .online = true},
        RegisteredHost{.id = "h-2", .name = "Studio", .online = c.online}};
    frame();
    ASSERT_TRUE(ui.recorder.has_text("Hosting off") || ui.recorder.has_text("Not yet enabled"))
        << "the Personal hosting card is drawn";
    for (std::string_view text : {"Account inventory: online", "Account inventory: offline"})
      EXPECT_EQ(ui.recorder.has_text(text), c.line && text == c.line) << text;
  }
}

// The card's status line is drawn in the interface language, an error in it as written.
TEST_F(FrameTest, PersonalHostingCardShowsItsStatusInTheInterfaceLanguage) {
  h.services.stores.viewer_credential = true;
  h->tab = Tab::Settings;
  h->settings.section = settings::Section::Host;
  h->hosting.personal_host_message = "Could not start Personal Host: spawn failed";
  i18n::set_resolved(i18n::Language::Korean);
  frame();
  i18n::set_resolved(i18n::Language::English);
  EXPECT_TRUE(ui.recorder.has_text("개인 호스트를 시작할 수 없습니다: spawn failed"));
}

TEST_F(FrameTest, ApprovalBannerJumpsToTheHostSettings) {
  h.services.stores.pending_approvals = qv_stream::host_approval::Snapshot{.pid = 9, .pending = {{.id = "a"}, {.id = "b"}}};
  frame();
  EXPECT_TRUE(ui.recorder.has_text("2 connection(s) awaiting approval"));
  EXPECT_EQ(name_of(click_control("Review")), "none");
  EXPECT_EQ(h->tab, Tab::Settings);
  EXPECT_EQ(h->settings.section, settings::Section::Host);
  frame();
  EXPECT_FALSE(ui.recorder.has_text("2 connection(s) awaiting approval"));  // not over the Host section
  h->settings.section = settings::Section::General;
  frame();
  EXPECT_TRUE(ui.recorder.has_text("2 connection(s) awaiting approval"));

  // Another App in the same process reads its own host, where none runs.
  Harness other;
  for (int i = 0; i < 2; ++i) {
    other->process_background(other.loop);
    ui.draw(*other);
    EXPECT_FALSE(ui.recorder.has_text("2 connection(s) awaiting approval"));
    other.clock.advance(std::chrono::milliseconds(500));
  }
}

// What Kick All, Accept All and Reject All did is drawn where the Settings page shows its
// notice: the Language card of the General section and the Host section's notice line.
TEST_F(FrameTest, HostShortcutOutcomeShownOnTheSettingsPage) {
  using Section = settings::Section;
  struct Row {
    const char* what;
    std::function<Action()> action;
    std::function<void(testing::FakeStores&)> script;
    Section section;
    i18n::Language language;
    std::string shown;
  };
  const Row rows[] = {
      {"a failed Kick All", [] { return actions::KickAll{}; },
       [](auto& s) { s.kick_all_result = qv::fail("no fresh host action channel"); }, Section::General,
       i18n::Language::English, "Kick All unavailable: no fresh host action channel"},
      {"Accept All", [] { return actions::DecideAllApprovals{{}, true}; }, [](auto& s) { s.decide_all_result = 2; },
       Section::Host, i18n::Language::English, "Accept All requested for 2 waiting connection(s)."},
      {"a failed Reject All", [] { return actions::DecideAllApprovals{{}, false}; },
       [](auto& s) { s.decide_all_result = qv::fail("no live host"); }, Section::Host, i18n::Language::English,
       "Reject All unavailable: no live host"},
      {"Kick All in Korean", [] { return actions::KickAll{}; }, [](auto& s) { s.kick_all_result = {}; }, Section::Host,
       i18n::Language::Korean, "로컬 호스트에 모두 내보내기를 요청했습니다."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.script(h.services.stores);
    h->tab = Tab::Settings;
    h->settings.section = r.section;
    i18n::set_resolved(r.language);
    h->apply(r.action());
    frame();
    i18n::set_resolved(i18n::Language::English);
    EXPECT_TRUE(ui.recorder.has_text(r.shown));
  }
  // Refused while the window was in Korean, drawn after a change to Japanese: the notice
  // is kept in English and drawn in the language of the frame, the reason too where it is
  // one of our sentences.
  h.services.stores.decide_all_result = qv::fail("no live host");
  i18n::set_resolved(i18n::Language::Korean);
  h->apply(actions::DecideAllApprovals{{}, false});
  i18n::set_resolved(i18n::Language::Japanese);
  frame();
  i18n::set_resolved(i18n::Language::English);
  EXPECT_TRUE(ui.recorder.has_text("すべて拒否できません: 実行中のホストがありません"));
}

// A language chosen on the Settings page or the welcome page has the faces of its own
// script order in the atlas that the next frame draws with.
TEST_F(FrameTest, AChosenLanguagesFontsAreBuiltBeforeTheNextFrame) {
  fonts::reset_fonts();
  // What the window does before each frame: the first build, then the characters the
  // first frames asked for.
  auto before_frame = [] { ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384)); };
  for (int i = 0; i < 3; ++i) {
    before_frame();
    frame();
  }
  before_frame();
  const unsigned built = fonts::build_count();
  before_frame();
  ASSERT_EQ(fonts::build_count(), built) << "nothing new to build";

  h->apply(actions::ChooseLanguage{i18n::Language::Japanese, false});
  before_frame();
  EXPECT_EQ(fonts::build_count(), built + 1) << "the atlas still has the faces of the language before";
  fonts::reset_fonts();
}

TEST_F(FrameTest, ShortcutsYieldActionsExceptOverTheAccountBody) {
  h->settings.client = qv_stream::settings::Conf::parse("hotkey-kick-all = Ctrl+K\n");
  auto press = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[14] = true;  // SDL's scancode of K
    auto a = frame();
    io.KeysDown[14] = false;
    io.KeyCtrl = false;
    frame();
    return name_of(a);
  };
  EXPECT_EQ(press(), "KickAll");
  h->tab = Tab::Account;
  EXPECT_EQ(press(), "none");
  h->tab = Tab::Computers;
  h->setup_purpose = SetupPurpose::Ask;  // the setup question takes the keys
  EXPECT_EQ(press(), "none");
}

// A row's change that waits on the Settings page for its frame.
actions::SaveSetting volume_change() {
  return {.field = &settings_fixture::field("audio-volume"), .value = "40", .client = true};
}

// One frame that gives the host shortcut's Action and the Settings page's: App::draw
// returns both, the shortcut's first.
TEST_F(FrameTest, AFramesTwoActionsAreEachReturnedInOrder) {
  // The page's copy is what the shown page saves back.
  h->settings.page.client = h->settings.client = qv_stream::settings::Conf::parse("hotkey-kick-all = Ctrl+K\n");
  h->tab = Tab::Settings;
  h->settings.section = settings::Section::ConnectionDefaults;
  frame();
  h->settings.page.waiting.push_back(volume_change());
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;
  io.KeysDown[SDL_SCANCODE_K] = true;
  const auto first = frame();
  io.KeysDown[SDL_SCANCODE_K] = false;
  io.KeyCtrl = false;
  EXPECT_EQ(name_of(first), "KickAll");
  EXPECT_EQ(name_of(frame()), "SaveSetting") << "the page's change of the same frame";
  EXPECT_EQ(name_of(frame()), "none");
}

// Two changes in one Settings frame, a waiting row's and a new one (a text committed with
// Enter, or the documents card's withdrawal above the page): each is carried out.
TEST_F(FrameTest, TwoChangesOfOneSettingsFrameAreEachCarriedOut) {
  h->tab = Tab::Settings;
  h->settings.section = settings::Section::ConnectionDefaults;
  h->first_run.marketing = true;
  ImGuiIO& io = ImGui::GetIO();

  const Recorded* field = ui.scroll_to("1600x900", *h);
  ASSERT_TRUE(field);
  const ImVec2 c = field->center();
  frame(c);
  frame(c, true);
  frame(c);
  io.AddInputCharactersUTF8("1280x720");
  frame(c);
  h.take_log();
  h->settings.page.waiting.push_back(volume_change());
  io.KeysDown[SDL_SCANCODE_RETURN] = true;
  std::vector<std::string> done = carry_out_frames();
  io.KeysDown[SDL_SCANCODE_RETURN] = false;
  EXPECT_EQ(done, (std::vector<std::string>{"SaveSetting", "SaveSetting"}));
  testing::Log saves;
  for (auto& line : h.take_log())
    if (line.starts_with("save_setting")) saves.push_back(line);
  EXPECT_EQ(saves, (testing::Log{"save_setting audio-volume [40] client", "save_setting window [1280x720] client"}));

  const Recorded* withdraw = ui.scroll_to("Withdraw this device’s marketing preference", *h);
  ASSERT_TRUE(withdraw);
  const ImVec2 w = withdraw->center();
  frame(w);
  frame(w, true);
  h->settings.page.waiting.push_back(volume_change());
  ui.pointer(w, false);
  done = carry_out_frames();
  EXPECT_EQ(done, (std::vector<std::string>{"WithdrawMarketing", "SaveSetting"}));
}

// Actions wait in App until a frame returns them, oldest first: one put back by a resize
// frame comes before what the next frame gathers, and a frame is asked for meanwhile.
TEST_F(FrameTest, WaitingActionsAreReturnedOneAFrameInOrder) {
  h->tab = Tab::Computers;
  frame();
  h->repaint_at.reset();
  h->put_back(actions::RefreshAll{});
  h->put_back(actions::ShowSecurity{});
  EXPECT_TRUE(h->repaint_at.has_value()) << "a frame is asked for";
  EXPECT_EQ(name_of(frame()), "ShowSecurity");
  EXPECT_TRUE(h->repaint_at.has_value()) << "another waits";
  EXPECT_EQ(name_of(frame()), "RefreshAll");
  EXPECT_EQ(name_of(frame()), "none");
}

std::string payload(const std::optional<Action>& a) {
  if (!a) return "";
  if (const auto* open = std::get_if<actions::OpenUrl>(&*a)) return open->url;
  if (const auto* ask = std::get_if<actions::RequestPermission>(&*a))
    return std::to_string(static_cast<int>(ask->permission));
  return "";
}

TEST_F(FrameTest, PermissionButtonsAnswerThroughActionB) {
  constexpr const char* kPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_";
  struct Row {
    Tab tab;
    const char* button;
    const char* action;
    std::string payload;
  };
  // While the setup asks: the Remote page's section is open, other tabs show the chooser.
  const Row rows[] = {
      {Tab::Remote, "Ask macOS for Screen Recording approval", "RequestPermission", "0"},
      {Tab::Remote, "Open Accessibility settings", "OpenUrl", std::string(kPane) + "Accessibility"},
      {Tab::Computers, "Ask macOS for Accessibility approval", "RequestPermission", "1"},
      {Tab::Settings, "Open Screen & System Audio Recording settings", "OpenUrl", std::string(kPane) + "ScreenCapture"},
  };
  h->setup_purpose = SetupPurpose::Ask;
  for (const Row& r : rows) {
    h->tab = r.tab;
    const auto a = click_control(r.button);
    EXPECT_EQ(name_of(a), r.action) << r.button;
    EXPECT_EQ(payload(a), r.payload) << r.button;
  }
}

TEST_F(FrameTest, PermissionPairWrapsWhenTheWidthRunsOut) {
  h->setup_purpose = SetupPurpose::Ask;
  h->tab = Tab::Remote;
  // The card is at most 500 wide, too narrow for either pair side by side: however wide
  // the window, the pane button goes under the ask button, inside the card.
  for (const float width : {1600.0f, 700.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(width, 760);
    frame();
    frame();
    for (const auto& [ask_label, open_label] :
         {std::pair{"Ask macOS for Screen Recording approval", "Open Screen & System Audio Recording settings"},
          std::pair{"Ask macOS for Accessibility approval", "Open Accessibility settings"}}) {
      const Recorded* ask = ui.recorder.control(ask_label);
      const Recorded* open = ui.recorder.control(open_label);
      ASSERT_TRUE(ask && open);
      EXPECT_GT(open->min.y, ask->max.y) << open_label;
      EXPECT_FLOAT_EQ(open->min.x, ask->min.x) << open_label;
      EXPECT_LE(open->max.x, ask->min.x + 500) << open_label;
    }
  }
}

TEST_F(FrameTest, PermissionSectionClosedUnlessTheSetupAsks) {
  h->tab = Tab::Remote;
  frame();
  EXPECT_EQ(ui.recorder.control("Open Accessibility settings"), nullptr);
  EXPECT_TRUE(ui.recorder.has_text("Remote connection"));
}

// At the smallest window the opened permissions section is part of the Remote page's
// scroll region, which keeps the whole content area, and scrolls away with the page.
TEST_F(FrameTest, OpenPermissionSectionScrollsWithTheRemotePage) {
  ImGui::GetIO().DisplaySize = ImVec2(720, 560);
  h->setup_purpose = SetupPurpose::Ask;
  h->tab = Tab::Remote;
  frame();
  frame();
  const Recorded* header = ui.recorder.control("Mac receiving permissions");
  const Recorded* refresh = ui.recorder.control("Refresh readiness");
  ASSERT_TRUE(header && refresh);
  const ImGuiWindow* region = ImGui::FindWindowByID(refresh->window);
  ASSERT_TRUE(region && (region->Flags & ImGuiWindowFlags_ChildWindow));
  EXPECT_EQ(header->window, refresh->window);
  EXPECT_GE(region->Rect().GetHeight(), 560 - 58 - 24 - 1) << "the page keeps the content area";
  EXPECT_LE(refresh->max.x, 720 - 32) << "inside the page's margin";
  // The last control of the region is the page's: scrolling to it moves the section up.
  std::string last;
  for (const Recorded& r : ui.recorder.items())
    if (r.kind == Recorded::Kind::Control && r.window == refresh->window) last = r.label;
  EXPECT_NE(last, "Refresh readiness");
  const float top = header->min.y;
  ASSERT_TRUE(ui.scroll_to(last, *h));
  const Recorded* moved = ui.recorder.control("Mac receiving permissions");
  ASSERT_TRUE(moved);
  EXPECT_LT(moved->min.y, top);
}

// At the smallest window the chooser and the permissions card keep the pages' margin.
TEST_F(FrameTest, SetupChooserKeepsClearOfTheWindowsEdge) {
  ImGui::GetIO().DisplaySize = ImVec2(720, 560);
  h->setup_purpose = SetupPurpose::Ask;
  h->tab = Tab::Computers;
  frame();
  frame();
  const Recorded* chooser = ui.recorder.control("Connect to another computer");
  ASSERT_TRUE(chooser);
  for (const Recorded& r : ui.recorder.items()) {
    if (r.kind == Recorded::Kind::Control && r.window == chooser->window) {
      EXPECT_LE(r.max.x, 720 - 32) << r.label;
    }
  }
}

TEST_F(FrameTest, NoTabReadsAsShownWhileTheSetupQuestionIs) {
  // The chooser replaces every page but Remote's; there the page is the tab's own.
  auto checked_tabs = [&] {
    std::vector<std::string> on;
    for (const Recorded& r : ui.recorder.items())
      if (r.kind == Recorded::Kind::Control && r.id == "tab" && r.checked == true) on.push_back(r.label);
    return on;
  };
  h->setup_purpose = SetupPurpose::Ask;
  for (const Tab t : {Tab::Computers, Tab::Account, Tab::Security, Tab::Settings}) {
    h->tab = t;
    frame();
    EXPECT_TRUE(ui.recorder.has_text("How will you use Quorvel?"));
    EXPECT_EQ(checked_tabs(), std::vector<std::string>{});
  }
  h->tab = Tab::Remote;
  frame();
  EXPECT_EQ(checked_tabs(), std::vector<std::string>{"Remote connection"});
  // Nor is the chosen tab tinted under the pointer that chose it; another tab is.
  auto tinted = [&](std::string_view tab) {
    frame();
    const Recorded* r = ui.recorder.control(tab);
    if (!r) return false;
    const ImRect box(r->min, r->max);
    frame(box.GetCenter());
    // The fill is a texture painted on the tab, of the tint at its centre.
    bool found = false;
    ui.for_each_painted([&](const ImDrawList& list, const ImDrawCmd& cmd, const material::Image& img) {
      if (!(img.at(img.width / 2, img.height / 2) == palette::kHoverTint)) return;
      for (unsigned k = cmd.IdxOffset; k < cmd.IdxOffset + cmd.ElemCount; ++k)
        found = found || box.Contains(list.VtxBuffer[list.IdxBuffer[k] + cmd.VtxOffset].pos);
    });
    return found;
  };
  h->tab = Tab::Computers;
  EXPECT_FALSE(tinted("Computers"));
  EXPECT_TRUE(tinted("Account"));
  h->setup_purpose = SetupPurpose::Connect;
  h->tab = Tab::Computers;
  frame();
  EXPECT_EQ(checked_tabs(), std::vector<std::string>{"Computers"});
}

TEST_F(FrameTest, CertificateDialogOverThePageUntilAnswered) {
  const std::string fingerprint(64, 'a');
  struct Row {
    bool first_seen;
    const char* title;
    bool warning;
    const char* button;
    const char* action;
  };
  const Row rows[] = {{true, "Trust this certificate?", false, "Approve", "ApproveCertificate"},
                      {false, "The certificate changed", true, "Cancel", "RejectCertificate"}};
  const char* warning =
      "This address used a different certificate before. Unless the host was reinstalled, do not approve.";
  h->tab = Tab::Computers;
  for (const Row& r : rows) {
    // An address from data is drawn as written, never read as a format or an id.
    h->directory.unapproved = Unapproved{"%s ##lab", fingerprint, r.first_seen};
    frame();
    frame();  // the dialog opens, then fits its content
    EXPECT_TRUE(ui.recorder.has_text(r.title));
    EXPECT_TRUE(ui.recorder.has_text("%s ##lab"));
    EXPECT_TRUE(ui.recorder.has_text(fingerprint));
    EXPECT_EQ(ui.recorder.has_text(warning), r.warning) << r.title;
    EXPECT_TRUE(ui.recorder.has_text("Computers"));  // the page stays under it
    EXPECT_EQ(name_of(click(ui.recorder.control(r.button))), r.action);
    h->directory.unapproved.reset();  // as the Action does
    frame();
    frame();
    EXPECT_FALSE(ui.recorder.has_text(r.title));
  }
}

// The saved-connection editor: its Save hands what was typed to App::apply, which writes.
std::optional<actions::SaveConnection> saved_by(const std::optional<Action>& a) {
  if (const auto* save = a ? std::get_if<actions::SaveConnection>(&*a) : nullptr) return *save;
  return std::nullopt;
}

TEST_F(FrameTest, EditorSaveAndCancelCloseIt) {
  h->directory.connection_editor = directory::ConnectionEditor{"lab-host", "   "};
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Edit connection"));
  EXPECT_TRUE(ui.recorder.has_text("lab-host"));
  EXPECT_NE(ui.recorder.control("Security"), nullptr);  // the column stays
  const auto save = saved_by(click(ui.recorder.control("Save")));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->target, "lab-host");
  EXPECT_EQ(save->address, "   ");
  EXPECT_FALSE(h->directory.connection_editor);

  h->directory.connection_editor = directory::ConnectionEditor{"10.0.0.7:7000", " 10.0.0.9:7001 "};
  frame();
  EXPECT_EQ(name_of(click(ui.recorder.control("Cancel"))), "none");
  EXPECT_FALSE(h->directory.connection_editor);
  for (const auto& call : h.take_log()) EXPECT_EQ(call.find("connection"), std::string::npos) << call;
}

TEST_F(FrameTest, ARefusedSaveOpensTheEditorAgainOverWhatWasTyped) {
  h.services.stores.save_connection_result = std::unexpected(
      qv::fail_errno(ENOSPC, "write /p/.connections.tmp-7").error().with(computers::ConnectionsFile{"/p/connections"}));
  h->directory.connection_editor = directory::ConnectionEditor{"lab-host", "10.0.0.9:7001"};
  frame();
  auto save = click(ui.recorder.control("Save"));
  ASSERT_TRUE(saved_by(save));
  h->apply(std::move(*save));
  frame();
  ASSERT_TRUE(h->directory.connection_editor);
  EXPECT_EQ(h->directory.connection_editor->address, "10.0.0.9:7001");
  EXPECT_TRUE(
      ui.recorder.has_text("There is no space left on the disk for the saved connections file: /p/connections"));
  EXPECT_FALSE(ui.recorder.has_text("No space left on device"));
}

// The editor opens with its field taking the keyboard: one Escape closes it, typed into
// or not, and leaves the page as it was, nothing saved; Return saves what was typed. With
// company access as well as without.
TEST_F(FrameTest, EnterInTheEditorSavesAndOneEscapeClosesIt) {
  using End = HeadlessUi::End;
  h->tab = Tab::Computers;
  // Escape at once on the field as the editor opened it, holding the keyboard (from the
  // editor's second frame).
  const auto escape_at_once = [&] {
    frame();
    frame();
    EXPECT_TRUE(ui.recorder.has_text("Edit connection"));
    EXPECT_NE(ImGui::GetActiveID(), 0u) << "the field holds the keyboard";
    ui.press(ImGuiKey_Escape, true);
    std::optional<Action> a = frame();
    ui.press(ImGuiKey_Escape, false);
    if (!a) a = frame();
    return a;
  };
  for (const bool company : {false, true}) {
    SCOPED_TRACE(company ? "with company access" : "without company access");
    h->team.data = company ? team::Data::Loaded : team::Data::None;
    h->team.workspaces.clear();
    if (company) h->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
    for (const bool typed : {true, false}) {
      SCOPED_TRACE(typed ? "after typing" : "nothing typed");
      h->directory.connection_editor = directory::ConnectionEditor{"10.0.0.7:7000", "10.0.0.8:7000"};
      const auto answer = typed ? ui.type("10.10.11.56:7000", "1", End::Escape, *h) : escape_at_once();
      EXPECT_EQ(name_of(answer), "none");
      EXPECT_FALSE(h->directory.connection_editor) << "one Escape closes the editor";
      frame();
      EXPECT_FALSE(ui.recorder.has_text("Edit connection"));
      EXPECT_NE(ui.recorder.control("Search computers or addresses"), nullptr) << "the page under it is back";
    }
    for (const auto& call : h.take_log()) EXPECT_EQ(call.find("connection"), std::string::npos) << call;

    h->directory.connection_editor = directory::ConnectionEditor{"10.0.0.7:7000", ""};
    const auto save = saved_by(ui.type("10.10.11.56:7000", "10.0.0.9:7001", End::Enter, *h));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->target, "10.0.0.7:7000");
    EXPECT_EQ(save->address, "10.0.0.9:7001");
    EXPECT_FALSE(h->directory.connection_editor);
  }
}

TEST(FramePermissions, ButtonsBecomePaneAddressesOrRequests) {
  const Action open = permission_action({PermissionRequest::Kind::OpenPane, Permission::Accessibility});
  EXPECT_EQ(std::get<actions::OpenUrl>(open).url,
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  const Action ask = permission_action({PermissionRequest::Kind::Ask, Permission::ScreenRecording});
  EXPECT_EQ(std::get<actions::RequestPermission>(ask).permission, Permission::ScreenRecording);
}

TEST(FrameFacts, CompanyAccess) {
  auto access = [](bool sign_in_required, bool has_default_workspace, team::Data data) {
    team::State t;
    t.sign_in_required = sign_in_required;
    if (has_default_workspace) t.default_workspace = "Acme";
    t.data = data;
    return team::company_access(t);
  };
  EXPECT_FALSE(access(true, true, team::Data::Loaded));  // expired sign-in
  EXPECT_TRUE(access(false, true, team::Data::None));
  EXPECT_TRUE(access(false, false, team::Data::Loaded));
  EXPECT_FALSE(access(false, false, team::Data::Loading));
}

}  // namespace
}  // namespace qv_launcher

/*
 * Drives the shell's Account tab without a window: a test sets the fake stores, the App's state or
 * an update channel, runs a frame, then reads the recorded drawing or takes the Action a click
 * returned. Queued results reach the page only through the background pass, so that pass runs
 * before the draw wherever a test sends one. Results carry an account context, a request or a
 * generation that ties them to the work they answer. One fixture starts signed in with a profile;
 * the other starts with just the hosted directory, and its tests supply the credential and switch
 * the interface language between frames.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/app.hpp"
#include "app/frame/shown_pages.hpp"
#include "core/i18n.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "testsupport/temp_dir.hpp"

// The Account tab of the whole shell: what App holds reaches the page, and the page's
// clicks come back as the frame's Action.
namespace qv_launcher {
namespace {

using testing::Harness;
using testing::HeadlessUi;

// The configured directory and the account contexts made below both use this value, so they never
// differ by address.
const std::string kHosted(qv_net::kHostedDirectory);

class AccountTab : public ::testing::Test {
 protected:
  // The stored credential and the profile are separate state, and a signed-in page needs both
  // here. The profile is put into the App directly, so no refresh has to finish first.
  void SetUp() override {
    h.services.stores.configured = kHosted;
    h.services.stores.viewer_credential = true;
    h->tab = Tab::Account;
    AccountProfile p;
    p.signed_in = true;
    p.email = "ada@example.com";
    h->account.profile = p;
  }
  // Runs the background pass and the draw together. The default pointer lies outside the window,
  // so a plain frame hovers and presses nothing.
  std::optional<Action> frame(ImVec2 p = ImVec2(-100, -100), bool down = false) { return ui.pass(h, p, down); }
  std::optional<Action> click_control(std::string_view label) { return ui.click_control(label, h); }

  HeadlessUi ui;
  Harness h;
};

TEST_F(AccountTab, TheFormStartsTheEnrollmentWithTheDirectorysAuthority) {
  frame();
  EXPECT_TRUE(ui.recorder.has_text("ada@example.com"));
  // Enter ends the edit of one field. The typed text must land in the App's form, which the checks
  // below read before the button is pressed.
  ui.type("name@company.com", "ada@corp.example", HeadlessUi::End::Enter, *h);
  ui.type("Device name", "ada-desk", HeadlessUi::End::Enter, *h);
  EXPECT_EQ(h->team.form[0], "ada@corp.example");
  EXPECT_EQ(h->team.form[1], "ada-desk");
  const auto action = click_control("Send confirmation link");
  ASSERT_TRUE(action);
  // std::get throws if the click returned another kind of Action, so a wrong Action fails the test
  // here.
  const auto& start = std::get<actions::StartTeamEnrollment>(*action);
  // Nobody typed the authority: it comes from the configured directory, while the other two fields
  // come from the form.
  EXPECT_EQ(start.authority, "https://quorvel.example/");
  EXPECT_EQ(start.email, "ada@corp.example");
  EXPECT_EQ(start.name, "ada-desk");
}

TEST_F(AccountTab, AnIncompleteSignOutOffersItsRetryAndHoldsTheForm) {
  h->account.sign_out_incomplete =
      "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: "
      "Personal: Permission denied";
  frame();
  // The retry is the ordinary sign-out Action, with no separate kind for a second attempt.
  const auto retry = click_control("Retry sign-out");
  ASSERT_TRUE(retry);
  EXPECT_TRUE(std::holds_alternative<actions::SignOut>(*retry));
  // The button may lie below the visible part of the page, so it is scrolled to before its state
  // is read. It must still be drawn, but disabled, while saved access from the old session
  // remains.
  const Recorded* send = ui.scroll_to("Send confirmation link", *h);
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->enabled);
}

TEST_F(AccountTab, ThePendingHandOffShowsItsTextAndHoldsTheWebRows) {
  frame();
  // Set after the pump pass, which forgets a request made for no account context.
  h->account.browser.pending = true;
  h->account.browser.message = "Verifying your Quorvel account and selected company…";
  // This draws without another background pass, which would drop the pending request set just
  // above.
  ui.draw(*h);
  EXPECT_TRUE(ui.recorder.has_text("Verifying your Quorvel account and selected company…"));
  const Recorded* row = ui.scroll_to("Account, profile and invitations", *h);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->enabled);
  EXPECT_TRUE(h->repaint_at.has_value());  // the spinner turns
}

// The saved sign-in as the hosted Account page and the account strip show it when it is
// not in use, in each interface language.
class SavedSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    h.services.stores.configured = kHosted;
    h->tab = Tab::Account;
  }
  // The language is shared by the whole process. This runs even when an ASSERT ends a test early,
  // so a later test doesn't start in Korean or Japanese.
  void TearDown() override { i18n::set_resolved(i18n::Language::English); }
  // Queued updates are taken in first and drawn second, so an update sent before this call shows
  // in the same frame. The Action the draw returns is dropped; tests here call apply themselves.
  void frame() {
    h->process_background(h.loop);
    ui.pointer(ImVec2(-100, -100), false);
    ui.draw(*h);
  }
  // Translates into the language given, whatever the interface is set to. Expected texts come from
  // the catalogue, so tests using this check that the page translates, not how the translation is
  // worded.
  static std::string in(i18n::Language l, std::string_view text) {
    return i18n::translate(i18n::catalogue(), text, l);
  }

  HeadlessUi ui;
  Harness h;
};

// The order matters: a table below keeps its expected texts in an array indexed by position in
// this list.
constexpr i18n::Language kLanguages[] = {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese};

// Without company access the sign-in panel takes the tab; with it the page stays, and the
// card that stands in for the plan card carries the notice; with a company space shown or
// being chosen, the account card or the page above it does.
TEST_F(SavedSignIn, ARejectedCredentialExpiresWhereThePersonalSpaceShowsUntilARefresh) {
  struct Row {
    const char* name;
    bool company_access;
    std::string_view shown_with;  // a control or card title of what carries the notice
    // Optional further setup of the company state. It runs once for a row, before the languages
    // are tried, so it has to hold for all three.
    std::function<void(App&)> company = nullptr;
  };
  const Row rows[] = {
      {"signed out", false, "Send verification code"},
      {"company access kept", true, "Verify company membership"},
      {"a company space shown", true, "Company membership",
       [](App& a) {
         a.team.default_workspace = "ada@acme.example";
         a.team.workspaces = {Workspace{.id = "w1", .name = "Design"}};
         a.team.selected_workspace = "w1";
       }},
      {"the first company space being chosen", false, "Checking your spaces…",
       [](App& a) {
         // The rows share one shell, so what the row before left behind (a selected workspace, the
         // list and the default) is cleared here. Otherwise this row would still show a chosen
         // company space.
         a.team.selected_workspace.reset();
         a.team.workspaces.clear();
         a.team.default_workspace.reset();
         a.team.select_first_workspace = true;
         testing::company_request(a.team);
       }},
  };
  for (const Row& r : rows) {
    h->team.data = r.company_access ? team::Data::Loaded : team::Data::None;
    if (r.company) r.company(*h);
    for (const i18n::Language l : kLanguages) {
      SCOPED_TRACE(std::string(r.name) + " " + std::string(i18n::code(l)));
      // The round before ended with no credential, so it is put back for the rejection to have
      // something to reject.
      h.services.stores.viewer_credential = true;
      // The update sent below carries this same context and generation 6, so it reads as the
      // answer to the refresh marked as running here.
      h->account.context = startup::AccountContext{kHosted, 77};
      h->account.profile_generation = 6;
      h->account.profile_refreshing = true;
      h->profile_updates.tx.send(account_effects::ProfileUpdate{
          account_effects::ProfileRefreshFailure::AuthenticationRejected, startup::AccountContext{kHosted, 77},
          qv::Secret("token-1"), 6});
      // The credential goes before the frame runs, so a single background pass meets both the
      // rejection and the empty store. The notice must come from the rejection and not be lost to
      // a plain signed-out page.
      h.services.stores.viewer_credential = false;  // the store forgot it
      // The update carries a failure code and no text, so the language may be set after it is
      // sent: the words are chosen later.
      i18n::set_resolved(l);
      frame();
      const std::string expired = in(l, "Your sign-in expired. Sign in again to view this account.");
      EXPECT_TRUE(ui.recorder.has_text(expired)) << expired;
      // The second text shows which form of the page carried the notice. It may be a title or a
      // button, so both are looked up.
      EXPECT_TRUE(ui.recorder.has_text(in(l, r.shown_with)) || ui.recorder.control(in(l, r.shown_with)))
          << r.shown_with;
      // Nothing is queued for this frame, so the notice has to come from kept state rather than
      // from the update itself.
      frame();
      EXPECT_TRUE(ui.recorder.has_text(expired)) << "it stays";
      h->apply(actions::RefreshAll{});
      frame();
      EXPECT_FALSE(ui.recorder.has_text(expired)) << "a refresh asks anew";
    }
  }
}

// The company answers with a page where its list should be (a 401 the server sent as
// HTML): no retry changes that, and the account strip says, as the page does, that the
// company the profile names cannot be confirmed, not its role.
TEST_F(SavedSignIn, TheStripAgreesWithThePageWhenTheCompanyCannotBeVerified) {
  h.services.stores.viewer_credential = true;
  h->account.context = startup::AccountContext{kHosted, 77};
  // The profile claims a membership and a role. The strip may go on naming the company, but must
  // not repeat the role while the company's own answer is a failure.
  h->account.profile = AccountProfile{.teams = {AccountTeam{"t1", "Acme", "member"}}, .signed_in = true,
                                      .email = "ada@acme.example"};
  h->team.select_first_workspace = true;
  // No list and a failure of no special kind, tagged with the request it answers. It is sent once:
  // the first frame takes it in, and the frames for the other languages read the state it left.
  h->team_updates.tx.send({account_effects::TeamUpdate::Workspaces{std::nullopt, account_effects::TeamRefreshFailure::Other},
                           testing::company_request(h->team)});
  for (const i18n::Language l : kLanguages) {
    SCOPED_TRACE(i18n::code(l));
    i18n::set_resolved(l);
    frame();
    const std::string unverified = in(l, team::kAccessUnverified);
    EXPECT_TRUE(ui.recorder.has_text(unverified)) << unverified;
    // The template is translated before the name is filled in, so the company's name stays as
    // written in every language.
    const std::string strip = i18n::fill_placeholders(in(l, "{company} · Status unavailable"), {{"company", "Acme"}});
    EXPECT_TRUE(ui.recorder.has_text(strip)) << strip;
    EXPECT_FALSE(ui.recorder.has_text("Acme · " + in(l, "Member")));
  }
}

TEST_F(SavedSignIn, AStoreHeldElsewhereIsBeingCheckedNotSignedOut) {
  // A busy store gives no reason and no path. It means the credential is not known yet, which the
  // page must keep apart from there being none.
  h.services.stores.credential_read = credential_facts::Facts{credential_facts::Found::Busy, {}, {}};
  for (const i18n::Language l : kLanguages) {
    i18n::set_resolved(l);
    frame();
    const std::string checking = in(l, "Checking sign-in…");
    EXPECT_TRUE(ui.recorder.has_text(checking)) << checking;
    EXPECT_FALSE(ui.recorder.control(in(l, "Send verification code"))) << "no sign-in over a credential not read";
    EXPECT_FALSE(ui.recorder.has_text(in(l, "Signed out")));
    EXPECT_TRUE(h->repaint_at.has_value()) << "the window looks again without input";
  }
  // Company access known: the store may still hold a sign-in that comes first, so the
  // strip and the page say what the Remote page says, not the company's account.
  i18n::set_resolved(i18n::Language::English);
  // The company side is now signed in with an account of its own, so the page has an address it
  // could show. The personal credential is still unread, so that address must not appear.
  h->team.sign_in_required = false;
  h->team.default_workspace = "ada@initech.example";
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Checking sign-in…"));
  EXPECT_FALSE(ui.recorder.has_text("ada@initech.example"));
  // The Remote page's button is compared too, since the three places have to agree on what is
  // known.
  EXPECT_EQ(remote_views(*h).page.viewer.connect_label, "Checking sign-in…");
  // Let go of: the credential is there.
  h.services.stores.credential_read = credential_facts::Facts{credential_facts::Found::Present, {}, {}};
  // No refresh is applied: an ordinary frame reads the store again and drops the checking text.
  frame();
  EXPECT_FALSE(ui.recorder.has_text("Checking sign-in…"));
  // The App's own copy of the store's facts has followed the new read, beyond what is drawn.
  EXPECT_TRUE(h->store_facts.viewer_credential);
}

TEST_F(SavedSignIn, ARefusedCredentialSaysWhyOnTheSignInPanel) {
  struct Row {
    // The reason is a template with {path} in it and the path is held apart, so the sentence can
    // be translated without touching the file name.
    credential_facts::Facts read;
    std::string shown;  // in English
  };
  const Row rows[] = {
      {{credential_facts::Found::Refused, "The credential folder is open to other users: {path}", "/home/u/.config/q"},
       "The credential folder is open to other users: /home/u/.config/q"},
      {{credential_facts::Found::Refused, "The saved credential is a link or not a regular file: {path}", "/c/viewer-token"},
       "The saved credential is a link or not a regular file: /c/viewer-token"},
  };
  for (const Row& r : rows) {
    h.services.stores.credential_read = r.read;
    for (const i18n::Language l : kLanguages) {
      i18n::set_resolved(l);
      frame();
      // This uses the current language, so it has to come after the language is set. The path is
      // filled in last.
      const std::string shown = i18n::format_text(r.read.reason, {{"path", r.read.path}});
      EXPECT_TRUE(ui.recorder.has_text(shown)) << shown;
      EXPECT_EQ(shown.ends_with(r.read.path), true);
      if (l == i18n::Language::English) {
        // English is held against a written-out sentence, so a mistake in the formatting that the
        // page and this test share would still show. The other languages must differ from it,
        // which catches a sentence left in English.
        EXPECT_EQ(shown, r.shown);
      } else {
        EXPECT_NE(shown, r.shown) << "translated";
      }
    }
  }
}

// What the saved sign-in or its lock holds that the store refuses is said with the file
// and why, all of it in the panel's language.
TEST_F(SavedSignIn, WhatTheSavedSignInHoldsIsSaidWithItsFileInThePanelsLanguage) {
  namespace fs = std::filesystem;
  // Here the files are real and the account library's own reader judges them. Only the facts made
  // from its answer are handed to the fake stores.
  const testsupport::TempDir dir;
  const fs::path folder = dir / "config";
  fs::create_directory(folder);
  // A folder open to other users is itself a reason to refuse. Owner-only access makes the refusal
  // come from the file or the lock under test.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path token = folder / "viewer-token";
  const fs::path lock = folder / ".credential.lock";
  const std::string t = token.string();
  const std::string l = lock.string();
  // The size row writes 16385 bytes, one more than 16 KiB. The two lock rows write no credential
  // at all, yet the message must name the lock's path. The link points at a name never created, so
  // being a link is enough to be refused.
  struct Row {
    const char* what;
    std::function<void()> spoil;
    std::string said[3];  // in English, Korean, Japanese
  } rows[] = {
      {"bytes of no UTF-8 text", [&] { testsupport::write_file(token, "tok\xff\xfe\n"); },
       {"The saved credential could not be read: " + t + ": not UTF-8 text",
        "저장된 자격 증명을 읽을 수 없습니다: " + t + ": UTF-8 텍스트가 아닙니다",
        "保存された認証情報を読み取れません: " + t + ": UTF-8 テキストではありません"}},
      {"control characters", [&] { testsupport::write_file(token, "to\x01ken\n"); },
       {"The saved credential could not be read: " + t + ": holds control characters",
        "저장된 자격 증명을 읽을 수 없습니다: " + t + ": 제어 문자가 들어 있습니다",
        "保存された認証情報を読み取れません: " + t + ": 制御文字が含まれています"}},
      {"over the size bound", [&] { testsupport::write_file(token, std::string(16385, 'x')); },
       {"The saved credential file is too large: " + t, "저장된 자격 증명 파일이 너무 큽니다: " + t,
        "保存された認証情報ファイルが大きすぎます: " + t}},
      {"the lock a folder", [&] { fs::create_directories(lock / "inside"); },
       {"The saved credential is a link or not a regular file: " + l,
        "저장된 자격 증명이 링크이거나 일반 파일이 아닙니다: " + l,
        "保存された認証情報がリンクか通常のファイルではありません: " + l}},
      {"the lock a link", [&] { fs::create_symlink(dir / "elsewhere", lock); },
       {"The saved credential is a link or not a regular file: " + l,
        "저장된 자격 증명이 링크이거나 일반 파일이 아닙니다: " + l,
        "保存された認証情報がリンクか通常のファイルではありません: " + l}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row starts with neither file. The lock may be a folder with something inside, which a
    // plain remove would not delete; for a link, remove_all takes the link and not its target. A
    // missing path is no error.
    fs::remove_all(token);
    fs::remove_all(lock);
    r.spoil();
    const auto read = qv_stream::account::in::strict_token_for(folder, qv_stream::account::CredentialKind::Viewer);
    // The error may be read only when there is no token, so the test has to stop here if the read
    // succeeds.
    ASSERT_FALSE(read) << "the store refuses it";
    // Turns the library's error into the facts the page reads, so the whole way from file to
    // sentence is tested.
    h.services.stores.credential_read = credential_facts::from_read(std::unexpected(read.error()), folder);
    for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
      // The same facts are drawn in all three languages without reading the file again, so they
      // cannot hold a finished English sentence.
      i18n::set_resolved(kLanguages[i]);
      frame();
      EXPECT_TRUE(ui.recorder.has_text(r.said[i])) << r.said[i];
    }
  }
}

TEST_F(SavedSignIn, AFailedSignInIsTranslatedOnItsCardOverTheAddressTyped) {
  const std::string reason = "E-mail sign-in requires the production Quorvel directory";
  for (const i18n::Language l : kLanguages) {
    // The round before ended on the Computers tab, so the Account tab is chosen again.
    h->tab = Tab::Account;
    // Each round starts a new attempt. The result sent below takes its generation from the sign-in
    // state after this call, so it belongs to this attempt.
    h->apply(actions::EmailSignIn{});
    ASSERT_TRUE(h->sign_in.pending);
    h->sign_in.email_login.email = "ada@example.com";
    h->updates.tx.send(LauncherUpdate{LauncherUpdate::LoginResult{std::string("Sign in failed: " + reason)},
                                      h->sign_in.generation});
    i18n::set_resolved(l);
    frame();
    // The reason is translated by itself and then placed in the translated sentence. If only the
    // outer words were translated, the English reason would remain and the check below would fail.
    const std::string shown = i18n::format_text("Sign in failed: {reason}", {{"reason", in(l, reason)}});
    EXPECT_TRUE(ui.recorder.has_text(shown)) << shown;
    if (l != i18n::Language::English) {
      EXPECT_EQ(shown.find(reason), std::string::npos) << "translated";
    }
    const Recorded* field = ui.recorder.control_id("##idle-email");
    // The field is found by its ImGui id, since text after ## is not drawn as a label. It must be
    // there again after the failure, with the address still in it.
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value, "ada@example.com") << "the address stays to try again";
    h->tab = Tab::Computers;
    frame();
    // Both the translated text and the raw English line as sent are looked for, so neither may
    // turn up on another tab.
    EXPECT_FALSE(ui.recorder.has_text(shown));
    EXPECT_FALSE(ui.recorder.has_text("Sign in failed: " + reason)) << "the failure is the sign-in card's";
  }
}

// The sign-in service's own reasons read in the interface language where the card shows
// them: an e-mail step's under the step it returns to, a failure's after "Sign in
// failed:"; an address inside one stays as written.
TEST_F(SavedSignIn, TheSignInServicesReasonsReadInTheInterfaceLanguage) {
  using account_effects::EmailStep;
  // The expected texts are whole lines as drawn: a failure's include the translated opening, an
  // e-mail step's are the reason alone. In the last row the address and the transport's own words
  // stay in English inside the translated sentence.
  const struct Row {
    bool email_step;  // else the sign-in ended with it
    const char* reason;
    const char* ko;
    const char* ja;
  } rows[] = {
      {true, "Unable to connect. Please try again.", "연결할 수 없습니다. 다시 시도해 주세요.",
       "接続できません。もう一度お試しください。"},
      {true, "Too many attempts. Wait a moment and try again.", "시도 횟수가 너무 많습니다. 잠시 후 다시 시도하세요.",
       "試行回数が多すぎます。しばらく待ってから、もう一度お試しください。"},
      {false, "Google sign-in has expired", "로그인 실패: Google 로그인이 만료되었습니다",
       "ログインに失敗しました: Google ログインの有効期限が切れました"},
      {false, "Google sign-in could not be started", "로그인 실패: Google 로그인을 시작할 수 없습니다",
       "ログインに失敗しました: Google ログインを開始できませんでした"},
      {false, "request to https://quorvel.example/v1/device/code failed: Could not connect to server",
       "로그인 실패: https://quorvel.example/v1/device/code 요청에 실패했습니다: Could not connect to server",
       "ログインに失敗しました: https://quorvel.example/v1/device/code へのリクエストに失敗しました: Could not "
       "connect to server"},
  };
  for (const Row& r : rows) {
    // English is left out because the reasons already arrive in it, so it would prove no
    // translation.
    for (const i18n::Language l : {i18n::Language::Korean, i18n::Language::Japanese}) {
      SCOPED_TRACE(r.reason);
      h->tab = Tab::Account;
      h->apply(r.email_step ? Action{actions::EmailSignIn{}} : Action{actions::GoogleSignIn{}});
      ASSERT_TRUE(h->sign_in.pending);
      if (r.email_step) {
        // An e-mail step's reason travels on its own channel together with the step to show, here
        // entering the address again. A sign-in that ended comes through the general updates as a
        // result.
        h->sign_in.email_step_tx.send({h->sign_in.generation, {EmailStep::EnterEmail{}}, std::string(r.reason)});
      } else {
        h->updates.tx.send(LauncherUpdate{LauncherUpdate::LoginResult{"Sign in failed: " + std::string(r.reason)},
                                          h->sign_in.generation});
      }
      i18n::set_resolved(l);
      frame();
      const char* shown = l == i18n::Language::Korean ? r.ko : r.ja;
      EXPECT_TRUE(ui.recorder.has_text(shown)) << shown;
      // Cancelling and running a frame clears the attempt and its message, so the next round
      // cannot pass on a text left over from this one.
      h->apply(actions::CancelSignIn{});
      frame();
    }
  }
}

}  // namespace
}  // namespace qv_launcher

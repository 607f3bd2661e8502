// The sign-in panel's decisions as tables, and its clicks in the headless UI.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "headless_ui.hpp"
#include "screens/account_view.hpp"

namespace qv_launcher {
namespace {

using account_view::Field;
using account_view::LoginInputs;
using account_view::Mode;

// A valid address has exactly one @ with text on both sides, no control characters and at most 320
// bytes. A failure prints the row's size, which tells the two long rows apart.
TEST(EmailRule, AcceptsOneInnerAtSignAndNothingElse) {
  struct PanelRow {
    std::string text;
    bool valid;
  };
  // "@b.c" is 4 bytes, so 316 + 4 = 320 just fits and 317 + 4 = 321 is one too many. U+0085 is
  // encoded in two bytes, both above 0x7f, so a check for ASCII control bytes alone would let it
  // through.
  const PanelRow rows[] = {
      {"a@b", true},
      {"@a", false},
      {"a@", false},
      {"a@b@c", false},
      {"", false},
      {std::string(316, 'a') + "@b.c", true},  // 320 bytes
      {std::string(317, 'a') + "@b.c", false},
      {"a\t@b", false},
      {"a@b\xc2\x85", false},  // U+0085
      {"a\x7f@b", false},
  };
  for (const PanelRow& r : rows) EXPECT_EQ(account_view::email_input_valid(r.text), r.valid) << r.text.size();
}

TEST(SignInPanel, WidthFollowsTheRegionWithinBounds) {
  // At 400 the panel leaves 32 free: 400 - 32 = 368. The same margin would give 168 for 200 and
  // 968 for 1000, which the bounds turn into 220 and 460.
  for (auto [avail, width] : {std::pair{200.0f, 220.0f}, {1000.0f, 460.0f}, {400.0f, 368.0f}})
    EXPECT_EQ(account_view::login_view({.available_width = avail}).width, width);
}

TEST(SignInPanel, ModeAndNotice) {
  // The whole sentence, followed by a detail after the colon, is what switches the mode. The row
  // holding just its first two words stays Idle and shows no notice.
  const std::string incomplete =
      "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: x";
  struct PanelRow {
    std::string what;
    LoginInputs in;
    Mode mode;
    std::optional<std::string> notice;
    bool alert = false;  // drawn as a refusal, not as body text
  };
  // The rows fix which text wins. While idle, a sign-in failure beats account_notice and status is
  // hidden; while pending, notice beats status, even a status of "Signed in". Without google a
  // pending sign-in is EmailFlow; with it, page_present picks between the two Google modes.
  const PanelRow rows[] = {
      {"sign-out incomplete", {.notice = incomplete}, Mode::SignOutIncomplete, incomplete},
      {"a short notice never blocks", {.notice = "Sign-out incomplete"}, Mode::Idle, std::nullopt},
      {"idle hides progress", {.status = "Preparing secure sign-in…"}, Mode::Idle, std::nullopt},
      {"idle shows a failure", {.notice = "Sign in failed: boom"}, Mode::Idle, "Sign in failed: boom", true},
      {"idle shows an expiry", {.notice = "Company sign-in expired. x"}, Mode::Idle, "Company sign-in expired. x",
       true},
      {"idle shows why the saved sign-in is unused", {.status = "Preparing secure sign-in…", .account_notice = "a"},
       Mode::Idle, "a", true},
      {"a sign-in failure comes first", {.notice = "Sign in failed: boom", .account_notice = "a"}, Mode::Idle,
       "Sign in failed: boom", true},
      {"progress under cancel", {.pending = true, .status = "Preparing secure sign-in…"}, Mode::EmailFlow,
       "Preparing secure sign-in…"},
      {"a step's complaint under cancel", {.pending = true, .notice = "Too many attempts.", .status = "Signed in"},
       Mode::EmailFlow, "Too many attempts.", true},
      {"google preparing", {.pending = true, .google = true}, Mode::GooglePreparing, std::nullopt},
      {"google page", {.pending = true, .google = true, .page_present = true}, Mode::GooglePageReady, std::nullopt},
  };
  for (const PanelRow& r : rows) {
    const auto v = account_view::login_view(r.in);
    EXPECT_EQ(v.mode, r.mode) << r.what;
    EXPECT_EQ(v.notice, r.notice) << r.what;
    EXPECT_EQ(v.notice_alert, r.alert) << r.what;
  }
}

TEST(SignInPanel, EachStepsFieldAndButtonRule) {
  struct PanelRow {
    std::string what;
    std::size_t step;
    std::string email, code;
    bool accept;
    Field field;
    std::string button;
    bool enabled;
  };
  // Text is trimmed before it is judged: "  me@x  " enables the button and " 123456 " counts as
  // six digits. "12345a" has the right length but is refused for its letter. Step 0 has neither
  // field nor button, and step 4 keeps its button enabled with no input.
  const PanelRow rows[] = {
      {"preparing", 0, "", "", false, Field::None, "", false},
      {"empty address", 1, "", "", false, Field::Email, "코드 보내기", false},
      {"address ending in @", 1, "me@", "", false, Field::Email, "코드 보내기", false},
      {"trimmed address", 1, "  me@x  ", "", false, Field::Email, "코드 보내기", true},
      {"five digits", 2, "", "12345", false, Field::Code, "코드 확인", false},
      {"five digits and a letter", 2, "", "12345a", false, Field::Code, "코드 확인", false},
      {"six digits with spaces", 2, "", " 123456 ", false, Field::Code, "코드 확인", true},
      {"terms unticked", 3, "", "", false, Field::None, "계정 만들고 로그인", false},
      {"terms ticked", 3, "", "", true, Field::None, "계정 만들고 로그인", true},
      {"completing", 4, "", "", false, Field::None, "재시도", true},
  };
  for (const PanelRow& r : rows) {
    // Both document versions are given in every row, so in step 3 accept_terms alone decides
    // whether the button is enabled.
    const auto v = account_view::login_view(
        {.pending = true, .step = r.step, .terms_version = "T1", .privacy_version = "P2", .accept_terms = r.accept,
         .email = r.email, .code = r.code});
    EXPECT_EQ(v.field, r.field) << r.what;
    EXPECT_EQ(v.button, r.button) << r.what;
    EXPECT_EQ(v.button_enabled, r.enabled) << r.what;
  }
  const auto terms = account_view::login_view({.pending = true, .step = 3, .terms_version = "T1", .privacy_version = "P2"});
  // The version passed in appears in the link's label, in parentheses, but not in its URL.
  EXPECT_EQ(terms.terms_link, "Terms of Service (T1)");
  EXPECT_EQ(terms.privacy_link, "Privacy Policy (P2)");
  EXPECT_EQ(terms.terms_url, "https://account.quorvel.example/ko/terms");
  EXPECT_EQ(terms.privacy_url, "https://account.quorvel.example/ko/privacy");
}

// Draws the panel in a headless UI and hands back the action it returned. login_ keeps the typed
// text from frame to frame within a test, as the panel's owner would; gtest builds a new fixture
// for each test, so nothing carries over between them.
class PanelClicks : public ::testing::Test {
 protected:
  std::optional<Action> frame_with(const LoginInputs& in) {
    std::optional<Action> out;
    auto body = [&] {
      auto a = account_view::draw_login(account_view::login_view(in), login_);
      if (a) out = std::move(a);
    };
    ui_.frame(body);
    return out;
  }
  std::optional<Action> click(std::string_view label, const LoginInputs& in) {
    std::optional<Action> out;
    auto body = [&] {
      auto a = account_view::draw_login(account_view::login_view(in), login_);
      // body runs for several frames in one click, so an action is kept once seen and a later
      // frame without one does not erase it.
      if (a) out = std::move(a);
    };
    const Recorded* r = ui_.scroll_to(label, body);
    if (!r) {
      // A missing control and an inert one both return nullopt. Recording a failure here keeps an
      // EXPECT_FALSE(click(...)) from passing just because the label was not found. The fatal
      // ASSERT macros cannot be used, as they need a function returning void.
      ADD_FAILURE() << "no control " << label;
      return std::nullopt;
    }
    // scroll_to gets the same body, so anything returned while looking for the control is dropped
    // and the result belongs to the click.
    out.reset();
    ui_.click(r->center(), body);
    return out;
  }
  testing::HeadlessUi ui_;
  account_effects::EmailLogin login_;
};

TEST_F(PanelClicks, IdleButtonsReturnTheirActions) {
  LoginInputs idle{.available_width = 600};
  auto a = click("Guest sign-in", idle);
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::holds_alternative<actions::GuestSignIn>(*a));
  EXPECT_FALSE(click("Send verification code", idle));  // an empty address starts nothing
  login_.email = "me@example.com";
  // The address lives in two places: login_ is what draw_login works on, while the view is
  // computed from LoginInputs. Both must be set for the button to be judged by the new text.
  idle.email = login_.email;
  a = click("Send verification code", idle);
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::holds_alternative<actions::EmailSignIn>(*a));
}

TEST_F(PanelClicks, GoogleAndReopeningThePageReturnTheirActions) {
  const struct {
    const char* label;
    LoginInputs in;
    // A plain function pointer is enough, since the lambdas capture nothing, and it lets each row
    // test for a different alternative of Action.
    bool (*expected)(const Action&);
  } rows[] = {
      {"Continue with Google", {.available_width = 600},
       [](const Action& a) { return std::holds_alternative<actions::GoogleSignIn>(a); }},
      {"Open sign-in page again", {.available_width = 600, .pending = true, .google = true, .page_present = true},
       [](const Action& a) { return std::holds_alternative<actions::ReopenSignInPage>(a); }},
  };
  for (const auto& row : rows) {
    const auto a = click(row.label, row.in);
    ASSERT_TRUE(a) << row.label;
    EXPECT_TRUE(row.expected(*a)) << row.label;
  }
}

TEST_F(PanelClicks, EnterSubmitsAValidAddressOnce) {
  // This email stays empty for the whole test, so the address that Enter submits can come only
  // from login_, not from the view.
  const LoginInputs idle{.available_width = 600};
  // A vector rather than an optional, so a second submission from the same Enter would show up as
  // size 2.
  std::vector<Action> seen;
  auto body = [&] {
    if (auto a = account_view::draw_login(account_view::login_view(idle), login_)) seen.push_back(std::move(*a));
  };
  ui_.type("name@example.com", "me@example.com", testing::HeadlessUi::End::Enter, body);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<actions::EmailSignIn>(seen[0]));
  seen.clear();
  // Emptied so that "me@" is the whole text in the second round and not an addition to the valid
  // address.
  login_.email.clear();
  ui_.type("name@example.com", "me@", testing::HeadlessUi::End::Enter, body);
  EXPECT_TRUE(seen.empty());
}

TEST_F(PanelClicks, TheHeadingIsTitle10SubtitleAnd24AboveTheCard) {
  float row = 0;  // the card's header row, the toolkit's frame height
  ui_.frame([&] {
    row = ImGui::GetFrameHeight();
    account_view::draw_login(account_view::login_view({.available_width = 600}), login_);
  });
  const auto& items = ui_.recorder.items();
  const auto subtitle = std::find_if(items.begin(), items.end(), [](const Recorded& r) {
    return r.label == "Sign in to your Quorvel account. Then select your space or company.";
  });
  // These two checks and the one on std::next below guard the neighbours: the test steps to the
  // item before the subtitle and the one after it, relying on the order in which they were
  // recorded.
  ASSERT_NE(subtitle, items.end());
  ASSERT_NE(subtitle, items.begin());
  const Recorded& title = *std::prev(subtitle);
  EXPECT_EQ(title.label, "Account");
  EXPECT_FLOAT_EQ(subtitle->min.y - title.max.y, 10);
  ASSERT_NE(std::next(subtitle), items.end());
  // The card's title is centred in its header row, 12 below the card's top.
  const float card_top = std::next(subtitle)->center().y - 12 - row / 2;
  EXPECT_NEAR(card_top - subtitle->max.y, 24, 0.01);
}

TEST_F(PanelClicks, CancelWorksWhileBusy) {
  const LoginInputs busy{.available_width = 600, .pending = true, .step = 2, .busy = true};
  auto a = click("Cancel", busy);
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::holds_alternative<actions::CancelSignIn>(*a));
  // Looked up after the click, so it reflects a frame drawn with busy set: Cancel answered while
  // the step's own button was disabled.
  const Recorded* verify = ui_.recorder.control("Verify code");
  ASSERT_TRUE(verify);
  EXPECT_FALSE(verify->enabled);  // the step block is inert while busy
}

// Each step of a sign-in under way: a step with a field gives it the keyboard as it opens,
// so what is typed next is its text; in every step one Escape cancels the sign-in as
// Cancel does, from the field too.
TEST_F(PanelClicks, EachStepTakesTypingAtOnceAndEscapeCancels) {
  const struct {
    const char* step;
    LoginInputs in;
    std::string account_effects::EmailLogin::*field;  // null: the step has none
  } rows[] = {
      {"email", {.available_width = 600, .pending = true, .step = 1}, &account_effects::EmailLogin::email},
      {"code", {.available_width = 600, .pending = true, .step = 2}, &account_effects::EmailLogin::code},
      {"terms", {.available_width = 600, .pending = true, .step = 3}, nullptr},
      {"completing", {.available_width = 600, .pending = true, .step = 4}, nullptr},
      {"Google page", {.available_width = 600, .pending = true, .google = true}, nullptr},
      {"Google page ready", {.available_width = 600, .pending = true, .google = true, .page_present = true}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    // The rows share one fixture, so text typed in the email row has to go before the next step
    // opens.
    login_ = {};
    login_.focus_field = true;
    LoginInputs in = row.in;
    std::optional<Action> out;
    auto body = [&] {
      // Copied on every frame, so a change draw_login makes to focus_field reaches the next
      // frame's view.
      in.take_focus = login_.focus_field;
      if (auto a = account_view::draw_login(account_view::login_view(in), login_)) out = std::move(a);
    };
    ui_.frame(body);  // the step opens and asks for the keyboard
    ui_.frame(body);  // which its field holds from here
    if (row.field) {
      // The characters go to ImGui's input queue and not to a named field, so they land in login_
      // only if the step's field already holds the keyboard without a click.
      ImGui::GetIO().AddInputCharactersUTF8("123456");
      ui_.frame(body);
      EXPECT_EQ(login_.*row.field, "123456") << "the typing went elsewhere";
    }
    // Neither opening the step nor typing may return an action; otherwise the check after Escape
    // could pass on an older one.
    ASSERT_FALSE(out);
    ui_.press(ImGuiKey_Escape, true);
    ui_.frame(body);
    // Released before the row ends, as an Escape still held would not be a fresh press for the
    // next row.
    ui_.press(ImGuiKey_Escape, false);
    ui_.frame(body);
    ASSERT_TRUE(out) << "Escape asked for nothing";
    EXPECT_TRUE(std::holds_alternative<actions::CancelSignIn>(*out));
  }
}

TEST(SetupChooser, EachButtonAnswersWithItsPurpose) {
  testing::HeadlessUi ui(ImVec2(400, 600));
  std::optional<Action> out;
  auto body = [&] {
    if (auto a = account_view::draw_setup_chooser()) out = std::move(a);
  };
  // The first element names std::pair, which fixes the type that the braced one after it takes.
  for (auto [label, purpose] : {std::pair{"Connect to another computer", SetupPurpose::Connect},
                                {"Set up as a company computer", SetupPurpose::Share}}) {
    // A frame has to be drawn first, because the recorder knows a control only once it has been
    // drawn.
    ui.frame(body);
    const Recorded* r = ui.recorder.control(label);
    ASSERT_TRUE(r) << label;
    // The UI was made 400 wide, so a wider button would run past its edge.
    EXPECT_LE(r->max.x - r->min.x, 400);
    // Cleared in each round, so the second button cannot pass on the first one's answer.
    out.reset();
    ui.click(r->center(), body);
    ASSERT_TRUE(out) << label;
    EXPECT_EQ(std::get<actions::ChooseSetupPurpose>(*out).purpose, purpose);
  }
  // With no new click a further frame must return nothing: an answer is given once and does not
  // repeat.
  out.reset();
  ui.frame(body);
  EXPECT_FALSE(out);
}

}  // namespace
}  // namespace qv_launcher

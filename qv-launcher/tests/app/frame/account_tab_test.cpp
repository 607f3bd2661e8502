#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "app/app.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "qv_net/origins.hpp"

// The Account tab of the whole shell: what App holds reaches the page, and the page's
// clicks come back as the frame's Action.
namespace qv_launcher {
namespace {

using testing::Harness;
using testing::HeadlessUi;

const std::string kHosted(qv_net::kHostedDirectory);

class AccountTab : public ::testing::Test {
 protected:
  void SetUp() override {
    h.services.stores.configured = kHosted;
    h.services.stores.viewer_credential = true;
    h->tab = Tab::Account;
    AccountProfile p;
    p.signed_in = true;
    p.email = "ada@example.com";
    h->account.profile = p;
  }
  std::optional<Action> frame(ImVec2 p = ImVec2(-100, -100), bool down = false) {
    h->process_background(h.loop);
    ui.pointer(p, down);
    return ui.draw(*h);
  }
  std::optional<Action> click_control(std::string_view label) {
    const Recorded* r = ui.scroll_to(label, *h);
    EXPECT_NE(r, nullptr) << label;
    if (!r) return std::nullopt;
    const ImVec2 c = r->center();
    frame(c);
    frame(c, true);
    return frame(c);
  }

  HeadlessUi ui;
  Harness h;
};

TEST_F(AccountTab, TheFormStartsTheEnrollmentWithTheDirectorysAuthority) {
  frame();
  EXPECT_TRUE(ui.recorder.has_text("ada@example.com"));
  ui.type("name@company.com", "ada@corp.example", HeadlessUi::End::Enter, *h);
  ui.type("Device name", "ada-desk", HeadlessUi::End::Enter, *h);
  EXPECT_EQ(h->team.form[0], "ada@corp.example");
  EXPECT_EQ(h->team.form[1], "ada-desk");
  const auto action = click_control("Send confirmation link");
  ASSERT_TRUE(action);
  const auto& start = std::get<actions::StartTeamEnrollment>(*action);
  EXPECT_EQ(start.authority, "https://quorvel.example/");
  EXPECT_EQ(start.email, "ada@corp.example");
  EXPECT_EQ(start.name, "ada-desk");
}

TEST_F(AccountTab, AnIncompleteSignOutOffersItsRetryAndHoldsTheForm) {
  h->account.sign_out_incomplete =
      "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: "
      "Personal: Permission denied";
  frame();
  const auto retry = click_control("Retry sign-out");
  ASSERT_TRUE(retry);
  EXPECT_TRUE(std::holds_alternative<actions::SignOut>(*retry));
  const Recorded* send = ui.scroll_to("Send confirmation link", *h);
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->enabled);
}

TEST_F(AccountTab, ThePendingHandOffShowsItsTextAndHoldsTheWebRows) {
  frame();
  // Set after the pump pass, which forgets a request made for no account context.
  h->account.browser.pending = true;
  h->account.browser.message = "Verifying your Quorvel account and selected company…";
  ui.draw(*h);
  EXPECT_TRUE(ui.recorder.has_text("Verifying your Quorvel account and selected company…"));
  const Recorded* row = ui.scroll_to("Account, profile and invitations", *h);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->enabled);
  EXPECT_TRUE(h->repaint_at.has_value());  // the spinner turns
}

}  // namespace
}  // namespace qv_launcher

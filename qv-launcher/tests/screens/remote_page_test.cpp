/*
 * Draws the remote page in a headless window and checks two things: what the recorder saw on
 * screen and what request the draw returned. Support state loaded from a fake backend feeds
 * rp::view, whose result rp::draw renders. A click comes back as a flag in rp::Result and is acted
 * on only when a test hands that result to sp::apply_page. State is carried from frame to frame,
 * so the order of frames and edits matters.
 */
#include "screens/remote_page.hpp"

#include <gtest/gtest.h>

#include "domain/support_page_apply.hpp"
#include "headless_ui.hpp"
#include "support_fakes.hpp"
#include "testsupport/temp_dir.hpp"

namespace rp = qv_launcher::remote_page;
using namespace support_fakes;
using qv_launcher::testing::HeadlessUi;

namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;

class RemotePage : public ::testing::Test {
 protected:
  rp::Result frame(sp::State& s, rp::Inputs in = {.signed_in = true, .now_ms = kNow}) {
    rp::Result out;
    ui.frame([&] { out = rp::draw(rp::view(in, s), s); });
    return out;
  }
  // Draws one frame first, because the control's position is known only from the recorder. A
  // missing control fails the test without ending it, and the empty Result avoids using a null
  // pointer.
  rp::Result click(sp::State& s, std::string_view control, rp::Inputs in = {.signed_in = true, .now_ms = kNow}) {
    frame(s, in);
    const auto* c = ui.recorder.control(control);
    EXPECT_TRUE(c) << control;
    if (!c) return {};
    rp::Result out;
    ui.click(c->center(), [&] { out = rp::draw(rp::view(in, s), s); });
    return out;
  }

  HeadlessUi ui{ImVec2(1160, 1400)};
  testsupport::TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(dir / "launcher.conf");
};

TEST_F(RemotePage, ShowsTheIdGroupedAndThePasswordOnlyAsBullets) {
  auto s = sp::State::load(backend);
  s.known_id = "123456789012";
  s.host_window = std::make_unique<FakeWindow>(std::make_shared<WindowCtl>());
  s.offer_expires_at = kNow + 60'000;
  s.host_password.assign("Pass-23456");
  frame(s);
  EXPECT_TRUE(ui.recorder.has_text("123 456 789 012"));
  // One bullet for each of the ten characters in "Pass-23456".
  EXPECT_TRUE(ui.recorder.has_text("••••••••••"));
  s.password_revealed = true;
  frame(s);
  // Revealing the password must still keep it out of every recorded label.
  for (const auto& item : ui.recorder.items()) EXPECT_EQ(item.label.find("Pass-23456"), std::string::npos) << "never recorded";
  const auto* copy = ui.recorder.control("Copy ID");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->enabled);
}

TEST_F(RemotePage, ClicksComeBackAsRequests) {
  auto s = sp::State::load(backend);
  s.enabled = false;
  EXPECT_TRUE(click(s, "Start receiving connections").turn_on);
  ASSERT_TRUE(ui.recorder.control("Copy ID"));
  EXPECT_FALSE(ui.recorder.control("Copy ID")->enabled) << "no ID known";

  s.enabled = true;
  // A receiver that has delivered no result stands for a start in progress: stopping stays
  // possible, while the approval choice is locked.
  s.host_start = std::make_unique<qv::Receiver<sp::HostStartResult>>();
  EXPECT_TRUE(click(s, "Stop receiving connections").stop);
  ASSERT_TRUE(ui.recorder.control("Approve on this computer every time"));
  EXPECT_FALSE(ui.recorder.control("Approve on this computer every time")->enabled) << "a start is in flight";
  EXPECT_TRUE(click(s, "Connect").connect);
}

TEST_F(RemotePage, SignedOutTheConnectButtonAsksForSignIn) {
  auto s = sp::State::load(backend);
  auto viewer = std::make_shared<ViewerCtl>();
  s.viewers.push_back({std::make_unique<FakeViewer>(viewer), true});
  const rp::Inputs out_in{.signed_in = false, .now_ms = kNow};
  // Beginning a frame signed out drops the open viewers before anything is drawn. The test's own
  // shared pointer keeps the control block readable after its FakeViewer is gone.
  sp::begin_page_frame(s, false);
  EXPECT_TRUE(s.viewers.empty());
  EXPECT_EQ(viewer->stops, std::vector{sr::ViewerStopReason::ConfirmedCredentialAbsent});
  const auto r = click(s, "Sign in and connect", out_in);
  EXPECT_TRUE(r.connect);
  EXPECT_TRUE(sp::apply_page(s, r, nullptr).sign_in_requested);
  EXPECT_EQ(s.viewer_status, sp::text::kSignInToConnect);
}

// The twelfth digit opens the password field in the frame that types it, so a click read
// in that frame meets the field open, and what is typed next lands there.
TEST_F(RemotePage, TheTwelfthDigitOpensThePasswordFieldInTheFrameItIsTyped) {
  auto s = sp::State::load(backend);
  s.partner_id_input = "12345678901";
  frame(s);
  const auto* id = ui.recorder.control_id("##support-partner-id");
  ASSERT_TRUE(id);
  ui.click(id->center(), [&] { rp::draw(rp::view({.signed_in = true, .now_ms = kNow}, s), s); });
  ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the ID field did not take the keyboard";
  const auto* field = ui.recorder.control_id("##support-viewer-password");
  ASSERT_TRUE(field);
  EXPECT_FALSE(field->enabled) << "eleven digits";
  // Keeps the position by value, since the field is looked up again after the next frame.
  const ImVec2 at = field->center();

  // The digit and the mouse press are both queued before a single frame call; the release comes
  // one frame later, and only then is "secret" typed.
  ImGui::GetIO().AddInputCharacter('2');
  ui.pointer(at, true);
  frame(s);
  field = ui.recorder.control_id("##support-viewer-password");
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->enabled) << "drawn dimmed in the frame of the twelfth digit";
  ui.pointer(at, false);
  frame(s);
  ImGui::GetIO().AddInputCharactersUTF8("secret");
  frame(s);
  EXPECT_EQ(s.partner_id_input, "123456789012");
  EXPECT_EQ(std::string(s.partner_password.view()), "secret") << "the click did not give the password field the keyboard";
}

}  // namespace

// The real program under an X server signs in by e-mail code: the address, the code the
// account service sent and the ticked terms box, all typed and clicked into the Account
// tab, reach the account service (a loopback stand-in serving the hosted origins); the
// account strip then shows the address, and the Viewer credential is saved privately.
// The code step's field has the keyboard as soon as the step opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/account_service.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"
#include "email_sign_in.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::tool;
using qv_launcher::testing::WindowProgram;

const std::string kEmail = "new@example.com";

class SignInWindow : public qv_launcher::testing::WindowTest {
 protected:
  // A frame test that keeps the frame it looked at last, for a failure's message.
  template <class Want>
  auto shows(Want want) {
    return [this, want](const Frame& f) {
      last = f;
      return want(f);
    };
  }

  // The program started on a used profile whose hosted origins are the stand-in, with the
  // address typed into the Account tab and sent: the frame that shows the code field.
  std::optional<Frame> open_code_step() {
    qv_launcher::testing::write_used_profile(profile.path(), "signal = wss://quorvel.example\n");
    WindowProgram* started =
        start({.env = qv_launcher::testing::hosted_origins_at(server.port(), ca.ca_pem(), home.path())});
    if (!started) return std::nullopt;
    launcher = started;
    auto frame = launcher->first_frame([](const Frame& f) { return find(f, 'C', "Account") != nullptr; });
    EXPECT_TRUE(frame) << "no frame with the tab bar: " << launcher->why();
    if (!frame || !click_on(launcher->window(), *find(*frame, 'C', "Account"))) return std::nullopt;
    frame = launcher->frames().wait_for(shows([](const Frame& f) { return find(f, 'C', "name@example.com"); }),
        kWindowLimit);
    EXPECT_TRUE(frame) << "no address field on the Account tab:\n" << labels(last);
    if (!frame) return std::nullopt;
    // Return in the address field sends it.
    const bool sent = launcher->type_into(*find(*frame, 'C', "name@example.com"), kEmail, kEmail);
    EXPECT_TRUE(sent) << launcher->why();
    if (!sent) return std::nullopt;
    frame = launcher->frames().wait_for(shows([](const Frame& f) { return find(f, 'C', "000000"); }), kWindowLimit);
    EXPECT_TRUE(frame) << "no code field:\n" << labels(last);
    return frame;
  }

  testsupport::TestCa ca;
  testsupport::AccountService account;
  // How long the service takes to answer the address sent.
  std::atomic<std::chrono::milliseconds> send_delay{0ms};
  testsupport::HttpStandIn server{[this](const testsupport::StandInRequest& r) {
                                    testsupport::StandInReply reply = account.handle(r);
                                    if (r.target.starts_with("/v1/auth/native/email/code/send")) reply.delay = send_delay.load();
                                    return reply;
                                  },
                                  ca.issue({.dns_names = {"quorvel.example", "account.quorvel.example",
                                                          "company.quorvel.example"}})};
  WindowProgram* launcher = nullptr;
  Frame last;
};

TEST_F(SignInWindow, AnEmailCodeTypedIntoTheAccountTabSignsIn) {
  const fs::path config = profile / "config";
  auto frame = open_code_step();
  ASSERT_TRUE(frame);
  WindowProgram& program = *launcher;
  ASSERT_TRUE(program.type_into(*find(*frame, 'C', "000000"), std::string(testsupport::AccountService::kCode),
                                std::string(testsupport::AccountService::kCode), false))
      << program.why();
  frame = program.frames().wait_for(shows([](const Frame& f) {
                                      const Item* verify = find(f, 'C', "Verify code");
                                      return verify && verify->enabled;
                                    }),
                                    kWindowLimit);
  ASSERT_TRUE(frame) << "the code did not enable its button:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Verify code")));

  frame = program.frames().wait_for(
      shows([](const Frame& f) { return find(f, 'C', qv_launcher::testing::kCreateAndSignIn); }), kWindowLimit);
  ASSERT_TRUE(frame) << "no terms step:\n" << labels(last);
  const std::string refused = qv_launcher::testing::accept_terms(program, *frame);
  ASSERT_TRUE(refused.empty()) << refused;

  auto signed_in = program.frames().wait_for(
      shows([](const Frame& f) { return find(f, 'C', kEmail) && !find(f, 'C', "Signed out"); }), kWindowLimit);
  EXPECT_TRUE(signed_in) << "the account strip does not show the address:\n" << labels(last);
  const fs::path token = config / "viewer-token";
  ASSERT_TRUE(fs::exists(token));
  EXPECT_EQ(fs::status(token).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(account.issued_tokens().size(), 1u);
  EXPECT_TRUE(program.close());
}

// The code step opens on the account service's answer, in a window that has gone quiet
// since the address was sent: its field has the keyboard, so the code typed without a
// click arrives whole and verifies.
TEST_F(SignInWindow, TheCodeTypedWithoutAClickOnceItsStepOpenedReachesItsField) {
  send_delay = 1500ms;
  auto frame = open_code_step();
  ASSERT_TRUE(frame);
  WindowProgram& program = *launcher;
  (void)qv_launcher::testing::last_frame(program.frames(), 1s);
  const std::string code(testsupport::AccountService::kCode);
  auto typed = tool("/usr/bin/xdotool", {"type", "--delay", "20", code});
  ASSERT_TRUE(typed && typed->status.success()) << "xdotool failed";
  frame = program.frames().wait_for(shows([](const Frame& f) {
                                       const Item* verify = find(f, 'C', "Verify code");
                                       return verify && verify->enabled;
                                     }),
                                     kWindowLimit);
  const Item* field = find(last, 'C', "000000");
  ASSERT_TRUE(frame) << "the code field shows \"" << (field ? field->value : "(none)") << "\", not \"" << code
                     << "\", and Verify code is disabled:\n"
                     << labels(last);
  EXPECT_EQ(find(*frame, 'C', "000000")->value, code);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Verify code")));
  EXPECT_TRUE(program.frames().wait_for(shows([](const Frame& f) { return find(f, 'C', "Create account and sign in"); }),
                                         kWindowLimit))
      << "the code did not verify:\n"
      << labels(last);
  EXPECT_TRUE(program.close());
}

}  // namespace

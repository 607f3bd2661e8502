// The real program under an X server signs in by e-mail code: the address, the code the
// account service sent and the ticked terms box, all typed and clicked into the Account
// tab, reach the account service (a loopback stand-in serving the hosted origins); the
// account strip then shows the address, and the Viewer credential is saved privately.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/account_service.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::WindowProgram;

const std::string kEmail = "new@example.com";

using SignInWindow = qv_launcher::testing::WindowTest;

TEST_F(SignInWindow, AnEmailCodeTypedIntoTheAccountTabSignsIn) {
  testsupport::TestCa ca;
  testsupport::AccountService account;
  testsupport::HttpStandIn server{[&](const testsupport::StandInRequest& r) { return account.handle(r); },
                                  ca.issue({.dns_names = {"quorvel.example", "account.quorvel.example",
                                                          "company.quorvel.example"}})};
  qv_launcher::testing::write_used_profile(profile.path(), "signal = wss://quorvel.example\n");
  const fs::path config = profile / "config";
  WindowProgram* started = start({.env = qv_launcher::testing::hosted_origins_at(server.port(), ca.ca_pem(), home.path())});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto frame = program.first_frame([](const Frame& f) { return find(f, 'C', "Account") != nullptr; }, 20s);
  ASSERT_TRUE(frame) << "no frame with the tab bar: " << program.why();
  Frame last;
  auto shows = [&](auto want) {
    return [&last, want](const Frame& f) {
      last = f;
      return want(f);
    };
  };

  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Account")));
  frame = program.frames().wait_for(shows([](const Frame& f) { return find(f, 'C', "name@example.com"); }), 10s);
  ASSERT_TRUE(frame) << "no address field on the Account tab:\n" << labels(last);
  // Return in the address field sends it.
  ASSERT_TRUE(program.type_into(*find(*frame, 'C', "name@example.com"), kEmail, kEmail)) << program.why();

  frame = program.frames().wait_for(shows([](const Frame& f) { return find(f, 'C', "000000"); }), 20s);
  ASSERT_TRUE(frame) << "no code field:\n" << labels(last);
  ASSERT_TRUE(program.type_into(*find(*frame, 'C', "000000"), std::string(testsupport::AccountService::kCode),
                                std::string(testsupport::AccountService::kCode), false))
      << program.why();
  frame = program.frames().wait_for(shows([](const Frame& f) {
                                      const Item* verify = find(f, 'C', "Verify code");
                                      return verify && verify->enabled;
                                    }),
                                    10s);
  ASSERT_TRUE(frame) << "the code did not enable its button:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Verify code")));

  const std::string create = "Create account and sign in";
  frame = program.frames().wait_for(shows([&](const Frame& f) { return find(f, 'C', create); }), 20s);
  ASSERT_TRUE(frame) << "no terms step:\n" << labels(last);
  // The terms box is the row right above the button (the document links are above it):
  // the click walks up from the button until the button is enabled.
  const Item button = *find(*frame, 'C', create);
  std::optional<Frame> ticked;
  for (int up = 8; up <= 28 && !ticked; up += 5) {
    Item box = button;
    box.x1 = box.x0 + 20;
    box.y0 = box.y1 = button.y0 - static_cast<float>(up);
    ASSERT_TRUE(click_on(program.window(), box));
    ticked = program.frames().wait_for(shows([&](const Frame& f) {
                                         const Item* b = find(f, 'C', create);
                                         return b && b->enabled;
                                       }),
                                       1500ms);
  }
  ASSERT_TRUE(ticked) << "the terms box could not be ticked:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*ticked, 'C', create)));

  auto signed_in = program.frames().wait_for(
      shows([](const Frame& f) { return find(f, 'C', kEmail) && !find(f, 'C', "Signed out"); }), 20s);
  EXPECT_TRUE(signed_in) << "the account strip does not show the address:\n" << labels(last);
  const fs::path token = config / "viewer-token";
  ASSERT_TRUE(fs::exists(token));
  EXPECT_EQ(fs::status(token).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(account.issued_tokens().size(), 1u);
  EXPECT_TRUE(program.close());
}

}  // namespace

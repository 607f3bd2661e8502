// The real program's direct connect card under an X server: an address typed with real
// X input and ended with Return reaches the probe, which learns the certificate of a
// QUIC stand-in on loopback; the trust dialog shows its fingerprint, and Approve saves
// the address with it in the profile's connections file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testsupport/quic_directory.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::last_frame;
using qv_launcher::testing::tool;

constexpr float kWindowHeight = 760;
constexpr float kDirectContentLeft = 236;  // right of the navigation column

using WindowDirectConnect = qv_launcher::testing::WindowTest;

TEST_F(WindowDirectConnect, ReturnInTheAddressFieldProbesAndApproveSavesTheAddress) {
  testsupport::QuicDirectory host([](const std::string&) { return std::vector<testsupport::QuicStep>{}; });
  qv_launcher::testing::write_used_profile(profile.path());
  WindowProgram* program = start();
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  auto shown = program->first_frame([](const Frame& f) { return find(f, 'C', "Hostname or IP address"); });
  ASSERT_TRUE(shown) << "the Remote tab has no direct connect card: " << program->why();
  const std::string window = program->window();

  // The card ends the page: scroll until the field is in the window, then take the frame
  // drawn last.
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, "700", "400", "click", "--repeat", "30", "5"}));
  auto scrolled = frames.wait_for(
      [](const Frame& f) {
        const Item* field = find(f, 'C', "Hostname or IP address");
        return field && field->y1 < kWindowHeight;
      },
      kWindowLimit);
  ASSERT_TRUE(scrolled) << "the address field never came into the window";
  frames.put_back(*scrolled);
  const std::optional<Frame> ready = last_frame(frames, 1500ms);
  ASSERT_TRUE(ready);
  const Item* field = find(*ready, 'C', "Hostname or IP address");
  ASSERT_TRUE(field && field->y1 < kWindowHeight) << "the address field is not in the window";

  ASSERT_TRUE(click_on(window, *field));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"type", "--window", window, "--delay", "20", host.address()}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "--window", window, "Return"}));

  // The dialog's first frame lays it out before centring it: wait for its buttons to
  // stand right of the navigation column.
  auto asked = frames.wait_for(
      [&](const Frame& f) {
        return find(f, 'T', "Trust this certificate?") && find(f, 'T', host.fingerprint_hex()) &&
               find(f, 'C', "Approve", kDirectContentLeft);
      },
      kWindowLimit);
  ASSERT_TRUE(asked) << "no trust dialog with the stand-in's fingerprint";
  EXPECT_TRUE(find(*asked, 'T', host.address()));

  const Item* approve = find(*asked, 'C', "Approve", kDirectContentLeft);
  ASSERT_TRUE(approve);
  ASSERT_TRUE(click_on(window, *approve));
  auto added = frames.wait_for([&](const Frame& f) { return find(f, 'T', "Added " + host.address()); }, kWindowLimit);
  EXPECT_TRUE(added) << "no \"Added\" notice under the card";
  const std::string saved = testsupport::read_file(profile / "config" / "connections");
  EXPECT_NE(saved.find(host.address()), std::string::npos) << saved;
  EXPECT_NE(saved.find(host.fingerprint_hex()), std::string::npos) << saved;

  EXPECT_TRUE(program->close());
}

}  // namespace

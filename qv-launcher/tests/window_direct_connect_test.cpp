// The real program's direct connect card under an X server: an address typed with real
// X input and ended with Return reaches the probe, which learns the certificate of a
// QUIC stand-in on loopback; the trust dialog shows its fingerprint, and Approve saves
// the address with it in the profile's connections file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qv/process.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/temp_dir.hpp"
#include "consent_receipt.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::tool;

constexpr float kWindowHeight = 760;
constexpr float kContentLeft = 236;  // right of the navigation column

bool click_at(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  return tool("/usr/bin/xdotool",
              {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
      .has_value();
}

// The frame drawn last within `quiet`, once no more frames come.
std::optional<Frame> last_frame(FrameReader& frames, std::chrono::milliseconds quiet) {
  std::optional<Frame> last;
  frames.wait_for(
      [&](const Frame& f) {
        last = f;
        return false;
      },
      quiet);
  return last;
}

TEST(WindowDirectConnect, ReturnInTheAddressFieldProbesAndApproveSavesTheAddress) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  testsupport::QuicDirectory host([](const std::string&) { return std::vector<testsupport::QuicStep>{}; });
  testsupport::TempDir home, profile, runtime;
  ::chmod(runtime.path().c_str(), 0700);
  fs::create_directories(profile / "config");
  ::chmod((profile / "config").c_str(), 0700);
  testsupport::write_file(profile / "config" / "config", "");
  ::chmod((profile / "config" / "config").c_str(), 0600);
  qv_launcher::testing::give_consent(profile.path());

  qv::process::SpawnOptions opt;
  opt.program = QV_TEST_BIN_DIR "/qv-launcher-recorded";
  opt.env = {{"HOME", home.path().string()},
             {"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"LC_ALL", "en_US.UTF-8"}};
  opt.out = qv::process::Stdio::Pipe;
  opt.err = qv::process::Stdio::Null;
  auto program = qv::process::spawn(opt);
  ASSERT_TRUE(program) << program.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*program);
  FrameReader frames(program->stdout_pipe());

  auto shown = frames.wait_for([](const Frame& f) { return find(f, 'C', "Hostname or IP address"); }, 30s);
  ASSERT_TRUE(shown) << "the Remote tab has no direct connect card";
  const std::string window = qv_launcher::testing::find_launcher_window(program->pid(), 10s);
  ASSERT_FALSE(window.empty());

  // The card ends the page: scroll to the bottom, then take the frame drawn last.
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, "700", "400", "click", "--repeat", "30", "5"}));
  const std::optional<Frame> ready = last_frame(frames, 1500ms);
  ASSERT_TRUE(ready);
  const Item* field = find(*ready, 'C', "Hostname or IP address");
  ASSERT_TRUE(field && field->y1 < kWindowHeight) << "the address field is not in the window";

  ASSERT_TRUE(click_at(window, *field));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"type", "--window", window, "--delay", "20", host.address()}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "--window", window, "Return"}));

  // The dialog's first frame lays it out before centring it: wait for its buttons to
  // stand right of the navigation column.
  auto asked = frames.wait_for(
      [&](const Frame& f) {
        return find(f, 'T', "Trust this certificate?") && find(f, 'T', host.fingerprint_hex()) &&
               find(f, 'C', "Approve", kContentLeft);
      },
      20s);
  ASSERT_TRUE(asked) << "no trust dialog with the stand-in's fingerprint";
  EXPECT_TRUE(find(*asked, 'T', host.address()));

  const Item* approve = find(*asked, 'C', "Approve", kContentLeft);
  ASSERT_TRUE(approve);
  ASSERT_TRUE(click_at(window, *approve));
  auto added = frames.wait_for([&](const Frame& f) { return find(f, 'T', "Added " + host.address()); }, 10s);
  EXPECT_TRUE(added) << "no \"Added\" notice under the card";
  const std::string saved = testsupport::read_file(profile / "config" / "connections");
  EXPECT_NE(saved.find(host.address()), std::string::npos) << saved;
  EXPECT_NE(saved.find(host.fingerprint_hex()), std::string::npos) << saved;

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = program->wait_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

}  // namespace

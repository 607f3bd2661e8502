// The real program under an X server registers this computer as a company Host: a
// company ID and registration key typed into the Settings page's registration card
// reach the company directory (a loopback stand-in serving the hosted company origin),
// which records the enrollment, and the card then shows the registered state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "consent_receipt.hpp"
#include "qv/process.hpp"
#include "testsupport/company_service.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"
#include "x11_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::tool;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

bool xdotool(std::vector<std::string> args) {
  auto r = tool("/usr/bin/xdotool", std::move(args));
  return r && r->status.success();
}

bool click(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  return xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

std::string labels(const Frame& f) {
  std::string out;
  for (const Item& it : f) out += std::string(1, it.kind) + " " + it.label + "\n";
  return out;
}

class Driver {
 public:
  Driver(FrameReader& frames, std::string window) : frames_(frames), window_(std::move(window)) {}

  // The control (or text) under `label`, scrolled into the window's middle band.
  std::optional<Item> visible(char kind, const std::string& label) {
    for (int round = 0; round < 40; ++round) {
      const Item* it = settled() ? find(last_, kind, label) : nullptr;
      if (it && it->y0 > 90 && it->y1 < 640) return *it;
      // Wheel down when it lies below (or is not drawn yet), up when above.
      const std::string wheel = it && it->y0 <= 90 ? "4" : "5";
      xdotool({"mousemove", "--window", window_, "600", "400", "click", wheel});
    }
    return std::nullopt;
  }
  bool press(char kind, const std::string& label) {
    auto it = visible(kind, label);
    return it && click(window_, *it);
  }
  bool type_into(const std::string& field, const std::string& text) {
    if (!press('C', field)) return false;
    std::this_thread::sleep_for(300ms);  // the field takes the keyboard on the click's release
    return xdotool({"type", "--delay", "20", text}) && xdotool({"key", "Return"});
  }
  const Frame& last() const { return last_; }

  // The newest frame once the window has stopped changing for a moment; false when no
  // frame came at all.
  bool settled() {
    bool any = !last_.empty();
    frames_.wait_for(
        [&](const Frame& f) {
          last_ = f;
          any = true;
          return false;
        },
        any ? 400ms : 3s);
    return any;
  }

 private:
  FrameReader& frames_;
  std::string window_;
  Frame last_;
};

TEST(RegistrationWindow, AKeyTypedIntoTheCardRegistersThisComputer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
  testsupport::TestCa ca;
  testsupport::CompanyService company;
  company.set_origin("https://company.quorvel.example");
  company.add_workspace("acme-1", kKey);
  testsupport::HttpStandIn server{[&](const testsupport::StandInRequest& r) { return company.handle(r); },
                                  ca.issue({.dns_names = {"company.quorvel.example", "quorvel.example",
                                                          "account.quorvel.example"}})};
  testsupport::TempDir runtime, profile, xdg, scratch;
  ::chmod(runtime.path().c_str(), 0700);
  testsupport::write_file(scratch / "ca.pem", ca.ca_pem());
  qv_launcher::testing::give_consent(profile.path());
  const fs::path config = profile / "config";
  testsupport::write_file(config / "config", "signal = wss://quorvel.example\n");
  testsupport::write_file(config / "host.conf", "name = Office PC\n");
  // The profile's host identity folder, as a computer that has hosted before has it.
  fs::create_directories(profile / "runtime");
  ::chmod((profile / "runtime").c_str(), 0700);

  const std::string port = std::to_string(server.port());
  qv::process::SpawnOptions opt;
  opt.program = QV_TEST_BIN_DIR "/qv-launcher-recorded";
  opt.env = {{"QUORVEL_PROFILE_DIR", profile.path().string()},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"XDG_CONFIG_HOME", xdg.path().string()},
             {"LC_ALL", "en_US.UTF-8"},
             // Every hosted origin goes to the stand-in: nothing leaves loopback.
             {"QV_TEST_ROUTES", "company.quorvel.example=" + port + ",quorvel.example=" + port +
                                    ",account.quorvel.example=" + port},
             {"QV_TEST_CA_FILE", (scratch / "ca.pem").string()}};
  opt.out = qv::process::Stdio::Pipe;
  opt.err = qv::process::Stdio::Null;
  auto launcher = qv::process::spawn(opt);
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  const qv_launcher::testing::KillOnExit reaper(*launcher);
  FrameReader frames(launcher->stdout_pipe());

  auto frame = frames.wait_for([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; }, 20s);
  ASSERT_TRUE(frame) << "no frame with the tab bar";
  const std::string window = qv_launcher::testing::find_launcher_window(launcher->pid(), 10s);
  ASSERT_FALSE(window.empty());
  Driver ui(frames, window);

  ASSERT_TRUE(click(window, *find(*frame, 'C', "Settings")));
  ASSERT_TRUE(ui.press('C', "Host")) << labels(ui.last());
  ASSERT_TRUE(ui.press('C', "Advanced registration: company ID and key")) << labels(ui.last());
  ASSERT_TRUE(ui.type_into("Company ID", "acme-1")) << labels(ui.last());
  ASSERT_TRUE(ui.type_into("64-character registration key", kKey)) << labels(ui.last());
  const auto button = ui.visible('C', "Register with key");
  ASSERT_TRUE(button && button->enabled) << labels(ui.last());
  ASSERT_TRUE(click(window, *button));

  auto registered =
      frames.wait_for([](const Frame& f) { return find(f, 'T', "Registered with company") != nullptr; }, 30s);
  if (!registered) {
    xdotool({"mousemove", "--window", window, "300", "300"});
    ui.settled();
  }
  EXPECT_TRUE(registered) << "the card never showed the registered state:\n" << labels(ui.last());
  EXPECT_EQ(company.requests_to("/v2/workspaces/acme-1/host-key-enrollments").size(), 1u);
  EXPECT_TRUE(fs::exists(config / "managed-host.json"));

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  auto ended = launcher->wait_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

}  // namespace

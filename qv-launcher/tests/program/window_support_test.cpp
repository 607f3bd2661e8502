// The real program's Remote tab over a standalone support host, under an X server: a
// copy of the recorded launcher in a directory of its own with the fake host program
// beside it in its support mode. The host reports this computer's ID and its offer;
// the page shows the ID grouped, and "Copy password" puts on the X clipboard exactly
// the password the launcher gave the host.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "qv/clock.hpp"
#include "qv_stream/support_child.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/fake_support_child.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
namespace th = qv_stream::team_host;
namespace sr = qv_stream::support_runtime;
using namespace std::chrono_literals;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::WindowProgram;

// The text another X client gets for the CLIPBOARD selection, once it equals `want`
// or after `limit`.
std::string clipboard_text(const std::string& want, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    SDL_PumpEvents();
    if (char* text = SDL_GetClipboardText()) {
      got = text;
      SDL_free(text);
    }
    if (got == want) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return got;
}

using WindowSupport = qv_launcher::testing::WindowTest;

TEST_F(WindowSupport, TheRemoteTabShowsTheIdAndPasswordOfAStandaloneHost) {
  testsupport::TempDir bin;
  qv_launcher::testing::write_used_profile(profile.path());

  // The launcher starts its support host beside its own executable.
  const fs::path launcher = bin / "qv-launcher";
  fs::copy_file(QV_TEST_BIN_DIR "/qv-launcher-recorded", launcher);
  const fs::path host = bin / "qv-host";
  testsupport::install_fake_host(host, {.capability_answer = std::string(th::kCapabilityAnswer)},
                                 {th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE,
                                  sr::kSupportCapabilityMarker});
  const std::string event(sr::kSupportEventPrefix);
  const std::string expires = std::to_string(qv::system_clock().wall_ms() + 600'000);
  testsupport::write_fake_support_script(
      host, {.lines = event + R"({"type":"identity","public_id":"123456789012"})" "\n" + event +
                      R"({"type":"ready","public_id":"123456789012","expires_at":)" + expires + "}\n"});

  WindowProgram* started = start({.program = launcher});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;

  auto ready = program.first_frame(
      [](const Frame& f) {
        const Item* copy = find(f, 'C', "Copy password");
        return find(f, 'T', "123 456 789 012") && copy && copy->enabled;
      });
  ASSERT_TRUE(ready) << "the Remote tab never showed the host's ID with its password: " << program.why();
  EXPECT_TRUE(find(*ready, 'T', "Ready to connect"));

  // The launcher's launch line to the host carries the password it generated.
  const std::string config = testsupport::read_file(host.string() + ".config");
  const std::string key = R"("password":")";
  const auto at = config.find(key);
  ASSERT_NE(at, std::string::npos) << config;
  const std::string password = config.substr(at + key.size(), config.find('"', at + key.size()) - at - key.size());
  EXPECT_EQ(password.size(), 10u);

  ASSERT_TRUE(click_on(program.window(), *find(*ready, 'C', "Copy password")));
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  EXPECT_EQ(clipboard_text(password, kWindowLimit), password);
  SDL_Quit();

  EXPECT_TRUE(program.close());
}

}  // namespace

// The real program on an empty profile under an X server: the welcome page comes first,
// its start button waits for both required boxes, and the clicks that tick them and
// press it save the receipt and open the Remote tab. Until then no background job starts.
// Its headline reads sharp on screen in each language.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "core/i18n.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
namespace i18n = qv_launcher::i18n;
using namespace std::chrono_literals;

using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::tool;
using qv_launcher::testing::WindowProgram;

constexpr float kContentLeft = 236;  // the page titles start right of the navigation column
const std::string kStart = "Agree and get started";

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool start_enabled(const Frame& f) {
  const Item* start = find(f, 'C', kStart);
  return start && start->enabled;
}

// How many pixels of `shot` inside `it` are at most `grey` (0 black, 255 white); -1 when
// they cannot be counted.
int pixels_at_most(const fs::path& shot, const Item& it, int grey) {
  const int x = static_cast<int>(std::floor(it.x0)), y = static_cast<int>(std::floor(it.y0));
  const int w = static_cast<int>(std::ceil(it.x1)) - x, h = static_cast<int>(std::ceil(it.y1)) - y;
  const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
  // -threshold turns what is above the level white and the rest black.
  const std::string level = std::to_string(100.0 * (grey + 0.5) / 255) + "%";
  auto n = tool("/usr/bin/convert", {shot.string(), "-crop", crop, "+repage", "-colorspace", "Gray", "-threshold", level,
                                     "-format", "%[fx:round((1-mean)*w*h)]", "info:"});
  return n && n->status.success() ? std::stoi(qv_launcher::testing::trimmed(n->out)) : -1;
}

using FirstRunWindow = qv_launcher::testing::WindowTest;

// The headline, the first text a new user reads, drawn sharp in each language picked
// from the page's list: many of its stroke pixels reach the ink (#171717, grey 23), as a
// glyph drawn at the size it was rasterised at does; one scaled up spreads its edges over
// two or three pixels and seldom does.
TEST_F(FirstRunWindow, TheHeadlineIsDrawnSharpInEachLanguage) {
  testsupport::TempDir shots;
  WindowProgram* program = start({.consent = false});
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  const i18n::CatalogueRow* headline = i18n::catalogue().find("Your computer. Within reach.");
  ASSERT_TRUE(headline);
  const std::string english(i18n::column(*headline, i18n::Language::English));
  auto shown = program->first_frame([&](const Frame& f) { return find(f, 'T', english) != nullptr; });
  ASSERT_TRUE(shown) << "no welcome page: " << program->why();
  const std::string window = program->window();
  std::string current = "English";
  for (const auto& [name, language] : {std::pair("English", i18n::Language::English),
                                       std::pair("한국어", i18n::Language::Korean),
                                       std::pair("日本語", i18n::Language::Japanese)}) {
    const std::string text(i18n::column(*headline, language));
    SCOPED_TRACE(text);
    if (name != current) {
      const Item* list = find(*shown, 'C', current);
      ASSERT_TRUE(list) << "no language list";
      ASSERT_TRUE(click_on(window, *list));
      auto listed = frames.wait_for([&](const Frame& f) { return find(f, 'C', name) != nullptr; }, kWindowLimit);
      ASSERT_TRUE(listed) << "the language list did not open";
      ASSERT_TRUE(click_on(window, *find(*listed, 'C', name)));
      shown = frames.wait_for([&](const Frame& f) { return find(f, 'T', text) && !find(f, 'C', current); }, kWindowLimit);
      ASSERT_TRUE(shown) << "the page is not in " << name;
      current = name;
    }
    const fs::path shot = shots / (std::string(i18n::code(language)) + ".png");
    ASSERT_TRUE(tool("/usr/bin/import", {"-window", window, shot.string()}));
    const Item& drawn = *find(*shown, 'T', text);
    const int strokes = pixels_at_most(shot, drawn, 127);
    const int inked = pixels_at_most(shot, drawn, 23 + 16);
    ASSERT_GT(strokes, 100) << "no headline on screen";
    // Drawn sharp, over half reach it in each language; scaled up 1.44 times, about a tenth.
    EXPECT_GT(3 * inked, strokes) << inked << " of " << strokes << " stroke pixels reach the ink";
  }
  EXPECT_TRUE(program->close());
}

TEST_F(FirstRunWindow, TheWelcomePageAcceptedByClicksSavesTheReceiptAndOpensRemote) {
  WindowProgram* program = start({.consent = false});
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  auto welcome = program->first_frame([](const Frame& f) { return find(f, 'C', kStart) != nullptr; });
  ASSERT_TRUE(welcome) << "no welcome page: " << program->why();
  EXPECT_FALSE(find(*welcome, 'C', kStart)->enabled);
  EXPECT_FALSE(find(*welcome, 'C', "Security")) << "the tabs show before the consent";
  const std::string window = program->window();

  // Each title ticks its box; one box alone leaves the button disabled.
  const Item* eula = find(*welcome, 'T', "I agree to the End User License Agreement.");
  ASSERT_TRUE(eula);
  ASSERT_TRUE(click_on(window, *eula));
  frames.wait_for([](const Frame&) { return false; }, 500ms);
  const Item* privacy = find(*welcome, 'T', "I have read the Privacy Policy.");
  ASSERT_TRUE(privacy);
  ASSERT_TRUE(click_on(window, *privacy));
  auto ready = frames.wait_for(start_enabled, kWindowLimit);
  ASSERT_TRUE(ready) << "the button stayed disabled with both boxes ticked";
  const fs::path receipt = profile / "config" / "first-run-review.conf";
  EXPECT_FALSE(fs::exists(receipt));

  ASSERT_TRUE(click_on(window, *find(*ready, 'C', kStart)));
  auto remote = frames.wait_for(
      [](const Frame& f) { return find(f, 'C', "Security") && find(f, 'T', "Remote connection", kContentLeft); },
          kWindowLimit);
  ASSERT_TRUE(remote) << "the Remote tab did not open";
  const std::string saved = read_all(receipt);
  EXPECT_NE(saved.find("eula-agreed = true\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("privacy-acknowledged = true\n"), std::string::npos) << saved;

  EXPECT_TRUE(program->close());
}

// Two clicks on two boxes given at once, as a busy window receives them before its next
// frame: each ticks its own box.
TEST_F(FirstRunWindow, TwoClicksBeforeOneFrameTickBothBoxes) {
  WindowProgram* program = start({.consent = false});
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  auto welcome = program->first_frame([](const Frame& f) { return find(f, 'C', kStart) != nullptr; });
  ASSERT_TRUE(welcome) << "no welcome page: " << program->why();
  const Item* eula = find(*welcome, 'T', "I agree to the End User License Agreement.");
  const Item* privacy = find(*welcome, 'T', "I have read the Privacy Policy.");
  ASSERT_TRUE(eula && privacy);
  const auto centre = [](const Item& it) {
    return std::pair{std::to_string(static_cast<int>((it.x0 + it.x1) / 2)),
                     std::to_string(static_cast<int>((it.y0 + it.y1) / 2))};
  };
  const auto [ex, ey] = centre(*eula);
  const auto [px, py] = centre(*privacy);
  const std::string window = program->window();
  auto done = tool("/usr/bin/xdotool", {"mousemove", "--window", window, ex, ey, "click", "1", "mousemove", "--window",
                                        window, px, py, "click", "1"});
  ASSERT_TRUE(done && done->status.success());
  auto ready = frames.wait_for(start_enabled, kWindowLimit);
  EXPECT_TRUE(ready) << "a click was lost: the button stayed disabled";
  EXPECT_TRUE(program->close());
}

// A signed-in profile whose services are all a loopback stand-in: started in the
// background before the consent, the program shows its window and asks nothing.
TEST_F(FirstRunWindow, BeforeTheConsentNoJobStartsEvenInTheBackground) {
  testsupport::TestCa ca;
  testsupport::AccountService account;
  std::atomic<int> requests{0};
  testsupport::HttpStandIn server{[&](const testsupport::StandInRequest& r) {
                                    ++requests;
                                    return account.handle(r);
                                  },
                                  ca.issue({.dns_names = {"quorvel.example", "account.quorvel.example",
                                                          "company.quorvel.example"}})};
  qv_launcher::testing::write_used_profile(profile.path(), "signal = wss://quorvel.example\n");
  testsupport::write_file(profile / "config" / "viewer-token", "viewer-a\n");
  WindowProgram* program =
      start({.args = {"--background"},
             .consent = false,
             .env = qv_launcher::testing::hosted_origins_at(server.port(), ca.ca_pem(), home.path())});
  ASSERT_TRUE(program);
  auto welcome = program->first_frame([](const Frame& f) { return find(f, 'C', kStart) != nullptr; });
  ASSERT_TRUE(welcome) << "no welcome page in a window: " << program->why();
  EXPECT_FALSE(testsupport::eventually([&] { return requests > 0; }, 3s)) << "a job started before the consent";
  EXPECT_TRUE(program->close());
}

}  // namespace

// The real program under an X server registers this computer as a company Host: a
// company ID and registration key typed into the Settings page's registration card
// reach the company directory (a loopback stand-in serving the hosted company origin),
// which records the enrollment, and the card then shows the registered state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/company_service.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"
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
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::tool;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

bool xdotool(std::vector<std::string> args) {
  auto r = tool("/usr/bin/xdotool", std::move(args));
  return r && r->status.success();
}

// Scrolls the settings area until a control lies well inside the window.
class Scroller {
 public:
  explicit Scroller(WindowProgram& launcher) : launcher_(launcher) {}

  std::optional<Item> visible(char kind, const std::string& label) {
    for (int round = 0; round < 40; ++round) {
      const Item* it = settled() ? find(last_, kind, label) : nullptr;
      // The settings area scrolls below its search field (cards above it stay put).
      const Item* search = find(last_, 'C', "Search setting names or descriptions");
      const float top = search ? search->y1 + 20 : 90, bottom = 700;
      if (it && it->y0 > top && it->y1 < bottom) return *it;
      // Wheel down when it lies below (or is not drawn yet), up when above.
      const std::string wheel = it && it->y0 <= top ? "4" : "5";
      xdotool({"mousemove", "--window", launcher_.window(), "600", std::to_string(static_cast<int>((top + bottom) / 2)),
               "click", wheel});
    }
    return std::nullopt;
  }
  bool press(char kind, const std::string& label) {
    auto it = visible(kind, label);
    return it && click_on(launcher_.window(), *it);
  }
  bool type_into(const std::string& field, const std::string& text, const std::string& shown, bool enter = true) {
    auto it = visible('C', field);
    return it && launcher_.type_into(*it, text, shown, enter);
  }
  const Frame& last() const { return last_; }

  // The newest frame once the window has stopped changing for a moment; false when no
  // frame came at all.
  bool settled() {
    if (last_.empty()) {
      auto first = launcher_.frames().wait_for([](const Frame&) { return true; }, kWindowLimit);
      if (!first) return false;
      last_ = std::move(*first);
    }
    launcher_.frames().wait_for(
        [&](const Frame& f) {
          last_ = f;
          return false;
        },
        400ms);
    return true;
  }

 private:
  WindowProgram& launcher_;
  Frame last_;
};

using RegistrationWindow = qv_launcher::testing::WindowTest;

TEST_F(RegistrationWindow, AKeyTypedIntoTheCardRegistersThisComputer) {
  testsupport::TestCa ca;
  testsupport::CompanyService company;
  company.set_origin("https://company.quorvel.example");
  company.add_workspace("acme-1", kKey);
  testsupport::HttpStandIn server{[&](const testsupport::StandInRequest& r) { return company.handle(r); },
                                  ca.issue({.dns_names = {"company.quorvel.example", "quorvel.example",
                                                          "account.quorvel.example"}})};
  qv_launcher::testing::write_used_profile(profile.path(), "signal = wss://quorvel.example\n");
  const fs::path config = profile / "config";
  testsupport::write_file(config / "host.conf", "name = Office PC\n");
  // No host runtime folder: a computer that has never hosted gets one made.
  ASSERT_FALSE(fs::exists(profile / "runtime"));

  WindowProgram* started = start({.env = qv_launcher::testing::hosted_origins_at(server.port(), ca.ca_pem(), home.path())});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto frame = program.first_frame([](const Frame& f) { return find(f, 'C', "Settings") != nullptr; });
  ASSERT_TRUE(frame) << "no frame with the tab bar: " << program.why();
  Scroller ui(program);

  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Settings")));
  // The section tabs stand above the scrolled area.
  auto tabs = program.frames().wait_for([](const Frame& f) { return find(f, 'C', "Host") != nullptr; }, kWindowLimit);
  ASSERT_TRUE(tabs) << "the Settings page did not show its tabs";
  ASSERT_TRUE(click_on(program.window(), *find(*tabs, 'C', "Host")));
  ASSERT_TRUE(ui.press('C', "Advanced registration: company ID and key")) << labels(ui.last());
  // The section opens with its company ID field holding the keyboard: typed at once, without
  // a click; Return ends the edit.
  Frame last;
  const auto company_id_shows = [&](const std::string& value, bool typing) {
    return program.frames()
        .wait_for(
            [&](const Frame& f) {
              last = f;
              const Item* field = find(f, 'C', "Company ID");
              return field && field->value == value && (find(f, 'K', "typing") != nullptr) == typing;
            },
            kWindowLimit)
        .has_value();
  };
  ASSERT_TRUE(company_id_shows("", true)) << "the company ID field did not take the keyboard:\n" << labels(last);
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", program.window()}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "acme-1"}));
  ASSERT_TRUE(company_id_shows("acme-1", true)) << labels(last);
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(company_id_shows("acme-1", false)) << "Return left the field holding the keyboard:\n" << labels(last);
  // Return in the key field sends the key, as the button would.
  ASSERT_TRUE(ui.type_into("64-character registration key", kKey, std::string(64, '*')))
      << program.why() << labels(ui.last());

  auto registered = program.frames().wait_for(
      [](const Frame& f) { return find(f, 'T', "Registered with company") != nullptr; }, kWindowLimit);
  if (!registered) {
    xdotool({"mousemove", "--window", program.window(), "300", "300"});
    ui.settled();
  }
  EXPECT_TRUE(registered) << "the card never showed the registered state:\n" << labels(ui.last());
  EXPECT_EQ(company.requests_to("/v2/workspaces/acme-1/host-key-enrollments").size(), 1u);
  EXPECT_TRUE(fs::exists(config / "managed-host.json"));
  EXPECT_EQ(fs::status(profile / "runtime").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  EXPECT_TRUE(program.close());
}

}  // namespace

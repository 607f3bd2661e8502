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

// Wheels the settings area and clicks in it, reading the page from its newest frame: each
// notch is followed to the frame in which it moved the page, and each click's place is
// checked against the frames that read it (WindowProgram::click). Neither waits for a
// quiet moment, which a busy program gives late or while its page still moves.
class Scroller {
 public:
  explicit Scroller(WindowProgram& launcher) : launcher_(launcher) {}

  // The control, once it lies well inside the window; none and why() when the page never
  // draws it or the wheel moves it no further.
  std::optional<Item> visible(char kind, const std::string& label) {
    for (int notches = 0;;) {
      if (auto newer = qv_launcher::testing::last_frame(launcher_.frames(), 0ms)) last_ = std::move(*newer);
      const Item* it = find(last_, kind, label);
      if (!it) {
        // Not drawn yet, or taken away for a moment by a page still settling (the
        // registration card hides its requests while it checks the saved one).
        auto drawn =
            launcher_.frames().wait_for([&](const Frame& f) { return find(f, kind, label) != nullptr; }, kWindowLimit);
        if (!drawn) {
          why_ = "the page never drew \"" + label + "\"";
          return std::nullopt;
        }
        last_ = std::move(*drawn);
        continue;
      }
      // The settings area scrolls below its search field (cards above it stay put).
      const Item* search = find(last_, 'C', "Search setting names or descriptions");
      const float top = search ? search->y1 + 20 : 90, bottom = 700;
      if (it->y0 > top && it->y1 < bottom) return *it;
      if (notches++ == kNotches) {
        why_ = "\"" + label + "\" never came into the window";
        return std::nullopt;
      }
      // Wheel up when it lies above, down when below; the frame in which it moved is the
      // page as the notch left it.
      const Item was = *it;
      xdotool({"mousemove", "--window", launcher_.window(), "600", std::to_string(static_cast<int>((top + bottom) / 2)),
               "click", it->y0 <= top ? "4" : "5"});
      auto moved = launcher_.frames().wait_for(
          [&](const Frame& f) {
            const Item* now = qv_launcher::testing::nearest(f, was);
            return !now || now->y0 != was.y0;
          },
          kWindowLimit);
      if (!moved) {
        why_ = "a wheel notch moved \"" + label + "\" no further";
        return std::nullopt;
      }
      last_ = std::move(*moved);
    }
  }
  // Clicks the control once it lies well inside the window and waits for a frame that
  // satisfies `acted`; false and why() when the click did not do that.
  template <class Pred>
  bool press(char kind, const std::string& label, Pred acted) {
    auto it = visible(kind, label);
    if (!it) return false;
    auto done = launcher_.click(*it, acted);
    if (!done) {
      why_ = launcher_.why();
      return false;
    }
    last_ = std::move(*done);
    launcher_.frames().put_back(last_);  // what the click did may be what the next step awaits
    return true;
  }
  bool type_into(const std::string& field, const std::string& text, const std::string& shown, bool enter = true) {
    auto it = visible('C', field);
    if (!it) return false;
    if (launcher_.type_into(*it, text, shown, enter)) return true;
    why_ = launcher_.why();
    return false;
  }
  // Why the last step failed, with the newest frame read.
  std::string why() const { return why_ + "; the last frame:\n" + labels(last_); }

 private:
  static constexpr int kNotches = 40;
  WindowProgram& launcher_;
  Frame last_;
  std::string why_;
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
  // The Host section checks the saved registration as it opens, so its card moves under
  // the header while the answer comes.
  const std::string advanced = "Advanced registration: company ID and key";
  ASSERT_TRUE(ui.press('C', advanced, [&](const Frame& f) {
    const Item* header = find(f, 'C', advanced);
    return header && header->checked;
  })) << ui.why();
  // The section opens with its company ID field holding the keyboard: typed at once, without
  // a click; Return ends the edit. The frame that shows the field as awaited is the page as
  // it stays until the next key: the next step reads it first.
  Frame last;
  const auto company_id_shows = [&](const std::string& value, bool typing) {
    auto shown = program.frames().wait_for(
        [&](const Frame& f) {
          last = f;
          const Item* field = find(f, 'C', "Company ID");
          return field && field->value == value && (find(f, 'K', "typing") != nullptr) == typing;
        },
        kWindowLimit);
    if (shown) program.frames().put_back(std::move(*shown));
    return shown.has_value();
  };
  ASSERT_TRUE(company_id_shows("", true)) << "the company ID field did not take the keyboard:\n" << labels(last);
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", program.window()}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "acme-1"}));
  ASSERT_TRUE(company_id_shows("acme-1", true)) << labels(last);
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(company_id_shows("acme-1", false)) << "Return left the field holding the keyboard:\n" << labels(last);
  // Return in the key field sends the key, as the button would.
  ASSERT_TRUE(ui.type_into("64-character registration key", kKey, std::string(64, '*'))) << ui.why();

  auto registered = program.frames().wait_for(
      [](const Frame& f) { return find(f, 'T', "Registered with company") != nullptr; }, kWindowLimit);
  EXPECT_TRUE(registered) << "the card never showed the registered state:\n"
                          << qv_launcher::testing::last_texts(program.frames());
  EXPECT_EQ(company.requests_to("/v2/workspaces/acme-1/host-key-enrollments").size(), 1u);
  EXPECT_TRUE(fs::exists(config / "managed-host.json"));
  EXPECT_EQ(fs::status(profile / "runtime").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  EXPECT_TRUE(program.close());
}

}  // namespace

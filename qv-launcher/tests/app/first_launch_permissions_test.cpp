// The first-launch permissions card: what it says for each check result, what each of
// its buttons asks for, and how the shell turns those into its Actions and checks.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "action_name.hpp"
#include "app/app.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "screens/diagnostics_page.hpp"
#include "testsupport/manual_clock.hpp"

namespace qv_launcher {
namespace {

namespace dp = diagnostics_page;
namespace dv = diagnostics_view;
using namespace std::chrono_literals;
using testing::Harness;
using testing::HeadlessUi;

// Each case feeds one pair of codes and expects both row texts. The clock moves only when the test
// advances it, so the ages below are exact.
TEST(FirstLaunchPermissions, RowsReadTheFirstTwoChecksAndTheCheckAge) {
  testsupport::ManualClock clock;
  struct Case {
    std::optional<dv::Code> screen, accessibility;  // none: no check ran
    const char* screen_text;
    const char* accessibility_text;
  } cases[] = {
      {std::nullopt, std::nullopt, "Not checked", "Not checked"},
      {dv::Code::Granted, dv::Code::NotGranted, "Granted for launcher", "Not granted for launcher"},
      {dv::Code::Unknown, dv::Code::Granted, "Unknown · check required", "Granted for launcher"},
  };
  for (const Case& c : cases) {
    dv::State state;
    // The accessibility code is dereferenced on the strength of the screen code alone, so a case
    // sets both or neither. With neither, the state stays as constructed and both rows must read
    // as not checked.
    if (c.screen) {
      // The other three codes must not leak into the two rows.
      state.codes = dv::Codes{*c.screen, *c.accessibility, dv::Code::Granted, dv::Code::NotGranted, dv::Code::Unknown};
      state.observed_instant = clock.steady_now();
    }
    const auto v = dp::first_launch_view(state, clock);
    EXPECT_EQ(v.rows[0].status, c.screen_text);
    EXPECT_EQ(v.rows[1].status, c.accessibility_text);
  }
  EXPECT_EQ(dp::first_launch_view({}, clock).cached, "Not checked yet. Refresh runs nonprompting preflights.");
  dv::State checked;
  checked.observed_instant = clock.steady_now();
  // The age is cut down to whole seconds: 61.999 seconds must read as 61, where rounding would
  // give 62.
  clock.advance(61999ms);
  EXPECT_EQ(dp::first_launch_view(checked, clock).cached,
            "Cached check · 61 seconds ago. Refresh after changing permissions.");

  // The view is built while Korean is set and compared after English is back, so its texts have to
  // be settled when it is made. The language outlives this call, so it is put back before anything
  // else is built.
  i18n::set_resolved(i18n::Language::Korean);
  const auto korean = dp::first_launch_view({}, clock);
  i18n::set_resolved(i18n::Language::English);
  EXPECT_NE(korean.rows[0].status, "Not checked") << "status texts are translated";
}

TEST(FirstLaunchPermissions, EachButtonAsksForItsOwnPermissionOrPane) {
  HeadlessUi ui;
  testsupport::ManualClock clock;
  const auto v = dp::first_launch_view({}, clock);
  dp::Request last;
  // A click spans several frames and the card returns a request from each. Only a request that
  // holds something is kept, so an empty frame after the click doesn't wipe it.
  const auto body = [&] {
    const auto r = dp::draw_first_launch_permissions(v);
    if (r.ask || r.pane || r.refresh || r.begin_export) last = r;
  };
  ui.frame(body);
  for (const char* text : {"Set up this Mac for receiving connections", "Screen & System Audio Recording",
                           "Screen capture check", "Accessibility", "Accessibility check"})
    EXPECT_TRUE(ui.recorder.has_text(text)) << text;

  // Each case expects one of ask, pane and refresh, and the loop compares all three. A button that
  // opens the settings pane and also asks macOS for approval would therefore fail.
  struct Case {
    const char* button;
    std::optional<Permission> ask, pane;
    bool refresh;
  } cases[] = {
      {"Ask macOS for Screen Recording approval", Permission::ScreenRecording, std::nullopt, false},
      {"Open Screen & System Audio Recording settings", std::nullopt, Permission::ScreenRecording, false},
      {"Ask macOS for Accessibility approval", Permission::Accessibility, std::nullopt, false},
      {"Open Accessibility settings", std::nullopt, Permission::Accessibility, false},
      {"Refresh readiness", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Without this reset, a button that does nothing would pass on the request left by the one
    // before it.
    last = {};
    // The button's place is read from what this frame recorded, so the frame comes before the
    // lookup.
    ui.frame(body);
    const Recorded* b = ui.recorder.control(c.button);
    ASSERT_NE(b, nullptr);
    ui.click(b->center(), body);
    EXPECT_EQ(last.ask, c.ask);
    EXPECT_EQ(last.pane, c.pane);
    EXPECT_EQ(last.refresh, c.refresh);
    EXPECT_FALSE(last.begin_export);
  }
}

// The shell shows the card under the setup chooser and in the Remote tab's section
// (what its other buttons become is the frame's test); a refresh there is the frame's
// Action, whose carrying out runs the checks.
TEST(FirstLaunchPermissionsShell, RefreshRunsTheChecksThroughApply) {
  // Both tabs get a fresh interface and shell, so the counts in the log start from zero for each.
  for (const Tab tab : {Tab::Settings, Tab::Remote}) {
    SCOPED_TRACE(static_cast<int>(tab));
    HeadlessUi ui;
    Harness h;
    h->tab = tab;
    h->setup_purpose = SetupPurpose::Ask;
    ui.draw(*h);
    EXPECT_TRUE(ui.recorder.has_text("Set up this Mac for receiving connections"));
    const Recorded* b = ui.recorder.control("Refresh readiness");
    ASSERT_NE(b, nullptr);
    std::optional<Action> got;
    // The pointer hovers, presses and releases, with a frame drawn for each. The first Action
    // returned is kept, whichever of the three frames brings it.
    for (bool down : {false, true, false}) {
      ui.pointer(b->center(), down);
      if (auto a = ui.draw(*h); a && !got) got = std::move(a);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(testing::action_name(*got), "RefreshDiagnostics");
    EXPECT_EQ(std::ranges::count(h.log, std::string("refresh_diagnostics")), 0) << "drawing runs no check";
    // The log goes from no check to exactly one across this call, which pins the check to carrying
    // out the Action and shows that it runs once.
    h->apply(std::move(*got));
    EXPECT_EQ(std::ranges::count(h.log, std::string("refresh_diagnostics")), 1);
  }
}

}  // namespace
}  // namespace qv_launcher

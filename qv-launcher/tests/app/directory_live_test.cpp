// The shell's pump over the real services against a hosted directory stand-in on
// loopback: the live-sync worker, the pump steps and the personal list job together, in the
// program's profile (resolved once per process), emptied for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/computers.hpp"
#include "headless_ui.hpp"
#include "jobs/viewer_launch.hpp"
#include "live_app.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/settings.hpp"
#include "widgets/color.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::WsStep;
using Steady = std::chrono::steady_clock;

std::string hosts_answer(const std::string& name) {
  return R"({"type":"hosts","hosts":[{"name":")" + name +
         R"(","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,"height":1,"fps":30,"source":"s"}]})";
}

TEST(LiveDirectory, TheListFollowsTheDirectorysChanges) {
  testsupport::reset_host_runtime();
  testsupport::StandInServer server({});
  std::promise<void> push_change;
  server.on_websocket("/v1/inventory/events", {0,
                                               {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::wait_for(push_change.get_future().share()),
                                                WsStep::send(R"({"version":1,"type":"changed"})"), WsStep::sleep(5s)}});
  server.on_websocket_in_turn("/v1/registry", {{0, {WsStep::receive(), WsStep::send(hosts_answer("pc"))}},
                                               {0, {WsStep::receive(), WsStep::send(hosts_answer("laptop"))}}});
  testsupport::write_file(qv_stream::settings::client_path(), "signal = " + server.ws_url() + "\n");
  testsupport::write_file(*qv_stream::configdir::dir() / "viewer-token", "viewer-a\n");

  JobRunner runner;
  testing::LiveApp app(jobs::JobEnv{.runner = &runner});

  auto shows = [&](const std::string& name, std::chrono::milliseconds limit) {
    const auto end = Steady::now() + limit;
    for (; Steady::now() < end; std::this_thread::sleep_for(10ms)) {
      app.pass();
      if (app->directory.hosts.size() == 1 && app->directory.hosts[0].name == name) return true;
    }
    return false;
  };
  ASSERT_TRUE(shows("pc", 10s)) << app->status;
  EXPECT_TRUE(app->directory.sync.personal_list_loaded);
  EXPECT_FALSE(app->directory.sync.personal_list_stale);
  EXPECT_EQ(app->status, "");
  // The Team workspace job also asks the directory (its account Team login).
  const auto requests = server.requests();
  const auto events = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.target == "/v1/inventory/events"; });
  ASSERT_NE(events, requests.end());
  EXPECT_EQ(events->header("Authorization"), "Bearer viewer-a") << "a loopback literal may have the credential";

  push_change.set_value();
  EXPECT_TRUE(shows("laptop", 2s)) << "a pushed change brings the new list";
}

// The profile refresh starts beside the list and holds the credential store for a moment.
TEST(LiveDirectory, AListWaitsOutAStoreHeldForAMoment) {
  testsupport::reset_host_runtime();
  testsupport::StandInServer server({});
  server.on_websocket("/v1/registry", {0, {WsStep::receive(), WsStep::send(hosts_answer("pc"))}});
  testsupport::write_file(*qv_stream::configdir::dir() / "viewer-token", "viewer-a\n");

  auto held = qv_stream::account::CredentialLock::acquire(*qv_stream::configdir::dir());
  ASSERT_TRUE(held);
  std::jthread release([&] {
    std::this_thread::sleep_for(150ms);
    held = qv::fail("released");
  });
  const auto listed = jobs::viewer_launch::list_hosts({server.ws_url(), ""});
  ASSERT_TRUE(std::holds_alternative<std::vector<HostInfo>>(listed))
      << std::get<directory_sync::ListFailure>(listed).text;
  EXPECT_EQ(std::get<std::vector<HostInfo>>(listed).at(0).name, "pc");
}

// The page judges the setting the file holds, a self-hosted address without its fingerprint
// included: nothing is asked of such a directory, and the page says what to change.
TEST(LiveDirectory, TheComputersPageSaysWhatTheDirectorySettingLacks) {
  testsupport::reset_host_runtime();
  const std::string no_fingerprint =
      "The self-hosted directory in Settings has no valid certificate fingerprint. Enter its fingerprint (64 "
      "hexadecimal characters) in Settings, Network.";
  const struct {
    const char* file;
    std::string says;
  } cases[] = {
      {"signal = 127.0.0.1:0\n",
       "The directory address in Settings is not valid: A self-hosted directory address is host:port, with a port "
       "from 1 to 65535. Change it in Settings, Network."},
      {"signal = 127.0.0.1:7500\n", no_fingerprint},
      {"signal = 127.0.0.1:7500\nsignal-fp = 0123\n", no_fingerprint},
      {"signal = 127.0.0.1:7500\nsignal-fp = \n", no_fingerprint},
  };
  JobRunner runner;
  testing::LiveApp app(jobs::JobEnv{.runner = &runner});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testsupport::write_file(qv_stream::settings::client_path(), c.file);
    app.pass();
    app->apply(actions::RefreshAll{});
    app.pass();
    EXPECT_EQ(computers::notice(app->computers.rows, app->team, app->status), c.says);
    EXPECT_FALSE(app->directory.sync.slots[0].worker) << "no live sync";
    EXPECT_FALSE(app->directory.sync.slots[0].refresh.refreshing) << "no list";
  }
}

// The program's profile, emptied and signed in, and the two ways its client settings file
// cannot be read: a folder in its place, and bytes that are no text.
class UnreadableSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::reset_host_runtime();
    config = qv_stream::settings::client_path();
    ASSERT_EQ(config.parent_path(), testsupport::host_runtime().config) << "the profile is the program's";
    says = "The client configuration file cannot be read, so no directory is in use: " + config.string();
    testsupport::write_file(*qv_stream::configdir::dir() / "viewer-token", "viewer-a\n");  // signed in
  }

  struct Spoiled {
    const char* what;
    std::function<void()> spoil;
  };
  std::vector<Spoiled> spoiled_files() const {
    return {
        {"a folder in its place", [this] { std::filesystem::create_directories(config / "inside"); }},
        {"bytes that are no text",
         [this] { testsupport::write_file(config, std::string("signal = \xff\xfe\x01\x9c\xc3\x28 wss://x\n", 28)); }},
    };
  }

  std::filesystem::path config;
  std::string says;
};

// A client settings file that cannot be read sets no directory, and both pages say why
// rather than that none is set: the Computers page after a refresh, the Remote page's
// connect card, whose button waits with that reason under it however it is pressed, and
// the Account page's card that would offer a sign-in, as the failure it is; with company
// access as well as without.
TEST_F(UnreadableSettingsFile, IsNamedOnBothPages) {
  const std::vector<Spoiled> files = spoiled_files();
  JobRunner runner;
  testing::HeadlessUi ui;
  testing::LiveApp app(jobs::JobEnv{.runner = &runner});
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  // Whether a text the last frame drew holds `part`.
  const auto drawn = [&](std::string_view part) {
    return std::ranges::any_of(ui.recorder.items(),
                               [&](const Recorded& r) { return r.label.find(part) != std::string::npos; });
  };
  for (const auto& f : files) {
    for (const bool company : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (company ? ", company access" : ", personal only"));
      std::filesystem::remove_all(config);
      f.spoil();
      app->team.data = company ? team::Data::Loaded : team::Data::None;
      app->team.workspaces.clear();
      if (company) app->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});

      app->tab = Tab::Computers;
      ui.pass(app);
      auto refresh = ui.click_control("Refresh", app);
      ASSERT_TRUE(refresh);
      app->apply(std::move(*refresh));
      ui.pass(app);
      EXPECT_TRUE(drawn(says));
      EXPECT_FALSE(drawn("No directory configured"));

      app->tab = Tab::Remote;
      ui.pass(app);
      EXPECT_TRUE(drawn(says));
      EXPECT_FALSE(drawn("No sign-in serves this directory"));
      const Recorded* button = ui.recorder.control("Sign in and connect");
      ASSERT_TRUE(button);
      EXPECT_FALSE(button->enabled);
      auto pressed = ui.type("12-digit partner ID", "123456789012", testing::HeadlessUi::End::Enter, *app);
      ASSERT_TRUE(pressed);
      app->apply(std::move(*pressed));
      ui.pass(app);
      EXPECT_EQ(app->tab, Tab::Remote);
      EXPECT_TRUE(drawn(says)) << "it stays";

      // The refresh looked for a company; what it found is set again as the case has it.
      ASSERT_TRUE(testsupport::eventually([&] {
        app.pass();
        return !team::refreshing(app->team);
      }, 20s));
      app->team.data = company ? team::Data::Loaded : team::Data::None;
      app->team.workspaces.clear();
      if (company) app->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
      app->tab = Tab::Account;
      ui.draw(*app);
      const Recorded* named = ui.recorder.text(says);
      ASSERT_TRUE(named);
      EXPECT_EQ(testing::glyph_colours(*named), std::set<ImU32>{packed(palette::kDanger)});
      EXPECT_FALSE(drawn("No sign-in serves this directory"));
      EXPECT_FALSE(drawn("Local connections do not use a Quorvel account."));
      EXPECT_FALSE(drawn("Checking account information.")) << "no account check runs";
    }
  }
}

// A client settings file that cannot be read leaves the Account page nothing to ask: after
// its refresh is pressed, the page names the file and says neither that no company is
// linked nor how to find or join one, and offers no guest sign-in; with company access as
// well as without, in the personal space and in a company's.
TEST_F(UnreadableSettingsFile, LeavesTheAccountPageOnlyWhatIsKnown) {
  const std::vector<Spoiled> files = spoiled_files();
  const struct {
    const char* what;
    bool company;
    bool in_company_space;
    const char* refresh;
  } spaces[] = {
      {"personal only", false, false, "Refresh company"},
      {"company access, personal space", true, false, "Refresh company"},
      {"company access, a company space", true, true, "Refresh account and company"},
  };
  const char* never[] = {
      "No companies available",
      "No company space is linked",
      "Guest sign-in",
      "Accept the original company invitation",
      "This account's company is not available here yet",
      "Verify company membership and access, then refresh.",
      "No sign-in serves this directory",
  };
  JobRunner runner;
  testing::HeadlessUi ui;
  testing::LiveApp app(jobs::JobEnv{.runner = &runner});
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  const auto drawn = [&](std::string_view part) {
    return std::ranges::any_of(ui.recorder.items(),
                               [&](const Recorded& r) { return r.label.find(part) != std::string::npos; });
  };
  const auto as_the_case_has_it = [&](bool company, bool in_company_space) {
    app->team.data = company ? team::Data::Loaded : team::Data::None;
    app->team.workspaces.clear();
    if (company) app->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
    app->team.selected_workspace = in_company_space ? std::optional<std::string>("w1") : std::nullopt;
  };
  for (const auto& f : files) {
    for (const auto& c : spaces) {
      SCOPED_TRACE(std::string(f.what) + ", " + c.what);
      std::filesystem::remove_all(config);
      f.spoil();
      as_the_case_has_it(c.company, c.in_company_space);
      app->tab = Tab::Account;
      ui.pass(app);  // the pass reads the spoilt file
      auto pressed = ui.click_control(c.refresh, app);
      ASSERT_TRUE(pressed);
      app->apply(std::move(*pressed));
      ASSERT_TRUE(testsupport::eventually([&] {
        app.pass();
        return !team::refreshing(app->team);
      }, 20s));
      // The refresh found no company record, and asked no account for one.
      EXPECT_EQ(team::notice(app->team), std::string(team::kNoCompanyLinked));
      as_the_case_has_it(c.company, c.in_company_space);
      ui.draw(*app);
      const Recorded* named = ui.recorder.text(says);
      ASSERT_TRUE(named);
      EXPECT_EQ(testing::glyph_colours(*named), std::set<ImU32>{packed(palette::kDanger)});
      for (const char* text : never) EXPECT_FALSE(drawn(text)) << text;
      EXPECT_FALSE(ui.recorder.control("Sign in"));
    }
  }
}

// A self-hosted directory whose certificate is not the pinned one: the page names the pin,
// whether the live sync or the list met it last, and the sync keeps trying.
TEST(LiveDirectory, ADirectoryThatIsNotThePinnedOneIsNamedOnThePage) {
  testsupport::reset_host_runtime();
  testsupport::QuicDirectory dir([](const std::string&) {
    return std::vector{testsupport::QuicStep::frame(R"({"type":"inventory_ready"})")};
  });
  std::string pin = dir.fingerprint_hex();
  pin[0] = pin[0] == '0' ? '1' : '0';
  testsupport::write_file(qv_stream::settings::client_path(),
                          "signal = " + dir.address() + "\nsignal-fp = " + pin + "\n");
  const std::string named =
      "The directory's certificate does not match the fingerprint in Settings. Check the fingerprint in Settings, "
      "Network.";

  JobRunner runner;
  testing::LiveApp app(jobs::JobEnv{.runner = &runner});
  app.pass();
  app->apply(actions::RefreshAll{});
  const auto notice = [&] { return computers::notice(app->computers.rows, app->team, app->status); };
  const auto& list = app->directory.sync.slots[0].refresh;
  const auto end = Steady::now() + 10s;
  while (Steady::now() < end && (list.refreshing || !notice().starts_with(named))) {
    std::this_thread::sleep_for(10ms);
    app.pass();
  }
  EXPECT_TRUE(notice().starts_with(named)) << notice();
  // The live sync tries again after a second, then two: each try names the pin anew, and
  // no line that blames the server takes its place.
  for (const auto again = Steady::now() + 3500ms; Steady::now() < again; std::this_thread::sleep_for(10ms)) {
    app.pass();
    ASSERT_TRUE(notice().starts_with(named)) << notice();
  }
  EXPECT_TRUE(app->directory.sync.slots[0].worker) << "still trying";
  EXPECT_TRUE(dir.requests().empty()) << "nothing was asked of it";
}

}  // namespace
}  // namespace qv_launcher

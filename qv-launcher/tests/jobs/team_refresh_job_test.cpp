// The Team refresh jobs against the account service and Team directory stand-ins over
// loopback, in one temporary profile for the process (the profile directory is resolved
// once); each test starts from an empty configuration directory.
#include "jobs/team_refresh.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "app/live_services.hpp"
#include "domain/directory_sync.hpp"
#include "headless_ui.hpp"
#include "hosted_services.hpp"
#include "live_app.hpp"
#include "no_threads.hpp"
#include "qv_net/test_routing.hpp"
#include "qv_stream/account.hpp"
#include "widgets/color.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/mounts.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;

class TeamJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(config());
    fs::permissions(config(), fs::perms::owner_all);
    testsupport::write_file(config() / "config", "signal = wss://quorvel.example/v1/registry\n");
    team_.updates_tx = updates_.tx;
  }
  static fs::path config() { return testsupport::host_runtime().config; }
  // The jobs the company's check starts for its request.
  void list_workspaces() {
    testing::company_request(team_);
    jobs::team_refresh::workspaces(env_, team_);
  }
  void list_hosts(std::string workspace) {
    testing::company_request(team_, company_refresh::Ask::Hosts);
    jobs::team_refresh::hosts(env_, team_, std::move(workspace));
  }
  TeamUpdate next() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (auto u = updates_.rx.try_recv()) return std::move(*u);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no Team update";
    return {};
  }

  testsupport::EmptyHostRuntime empty_profile_;
  testsupport::AccountStandIn standin_;
  JobRunner runner_;
  jobs::JobEnv env_{.runner = &runner_};
  Channel<TeamUpdate> updates_ = make_channel<TeamUpdate>(nullptr);
  team::State team_;
};

// The profile under `config` signed in to `hosted` as `email` (testing::sign_in), the
// account naming `company` as a member's, every hosted name routed to the stand-ins.
void sign_in_to(const fs::path& config, testing::HostedServices& hosted, const std::string& email,
                const std::string& company) {
  for (const char* name : {"quorvel.example", "account.quorvel.example", "company.quorvel.example"})
    qv_net::test_routing::route(name, hosted.server.port());
  qv_net::test_routing::trust_ca_pem(hosted.ca.ca_pem());
  testing::sign_in(config, hosted, email);
  hosted.account.set_profile_teams(email, nlohmann::json::array({{{"id", "t-1"}, {"name", company}, {"role", "member"}}}));
}

// Pump passes until `done` holds, for at most 20 s: whether it does.
bool pump_until(testing::LiveApp& app, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until) {
    app.pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::vector<std::string> company_rows(const App& app) {
  std::vector<std::string> labels;
  for (const auto& row : app.computers.rows.company) labels.push_back(row.label);
  return labels;
}

TEST_F(TeamJobs, APersonalSignInOfATeamMemberBecomesCompanyAccessAndItsWorkspaces) {
  auto& svc = standin_.service;
  svc.add_token("viewer-a", "viewer", "ana@acme.example");
  svc.add_team_member("ana@acme.example");
  svc.team_directory.add_team("ana@acme.example", {{"id", "t-1"}, {"name", "Acme"}, {"role", "admin"}});
  svc.team_directory.add_workspace("ana@acme.example", {{"id", "ws-1"}, {"name", "Design"}});
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a"));

  list_workspaces();
  TeamUpdate u = next();
  EXPECT_EQ(u.generation, team_.refresh.generation);
  auto& w = std::get<TeamUpdate::Workspaces>(u.v);
  auto* list = std::get_if<TeamUpdate::WorkspaceList>(&w.result);
  ASSERT_TRUE(list) << w.result.index();
  ASSERT_EQ(list->workspaces.size(), 1u);
  EXPECT_EQ(list->workspaces[0].id, "ws-1");
  ASSERT_EQ(list->account_teams.size(), 1u);
  EXPECT_EQ(list->account_teams[0].role, "admin");
  EXPECT_TRUE(fs::exists(config() / "managed-viewer.json"));
  ASSERT_EQ(svc.requests_to("/v2/launcher/login/account").size(), 1u);
  EXPECT_NE(svc.requests_to("/v2/launcher/login/account")[0].body.find("\"Quorvel Viewer\""), std::string::npos);

  list_hosts("ws-1");
  u = next();
  auto& h = std::get<TeamUpdate::Hosts>(u.v);
  EXPECT_EQ(h.workspace, "ws-1");
  EXPECT_TRUE(std::holds_alternative<std::vector<TeamHost>>(h.result));
}

// Another job's thread holds the credential store when a refresh (a scheduled retry, say)
// starts: the personal sign-in is still there, and the company is still found through it.
TEST_F(TeamJobs, AStoreHeldForAMomentIsNotTakenForNoPersonalSignIn) {
  auto& svc = standin_.service;
  svc.add_token("viewer-a", "viewer", "ana@acme.example");
  svc.add_team_member("ana@acme.example");
  svc.team_directory.add_workspace("ana@acme.example", {{"id", "ws-1"}, {"name", "Design"}});
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a"));

  auto held = qv_stream::account::CredentialLock::acquire(config());
  ASSERT_TRUE(held);
  list_workspaces();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  held = qv::fail("released");
  const TeamUpdate u = next();
  const auto& w = std::get<TeamUpdate::Workspaces>(u.v);
  const auto* list = std::get_if<TeamUpdate::WorkspaceList>(&w.result);
  ASSERT_TRUE(list) << w.result.index();
  ASSERT_EQ(list->workspaces.size(), 1u);
  EXPECT_EQ(list->workspaces[0].id, "ws-1");
}

TEST_F(TeamJobs, WithoutAnyCompanyNothingIsAskedOfTheDirectory) {
  list_workspaces();
  EXPECT_TRUE(std::holds_alternative<TeamUpdate::NoCompany>(std::get<TeamUpdate::Workspaces>(next().v).result));
  team_.login_found_nothing = true;  // a personal sign-in is not tried again
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a"));
  list_workspaces();
  EXPECT_TRUE(std::holds_alternative<TeamUpdate::NoCompany>(std::get<TeamUpdate::Workspaces>(next().v).result));
  EXPECT_TRUE(standin_.service.requests().empty());
  // Nor is the personal sign-in taken to a self-hosted directory, which has no Team login:
  // no company, and no failure to report.
  team_.login_found_nothing = false;
  testsupport::write_file(config() / "config", "signal = 192.0.2.7:7000\nsignal-fp = " + std::string(64, 'a') + "\n");
  ::testing::internal::CaptureStderr();
  list_workspaces();
  const TeamUpdate self_hosted = next();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::holds_alternative<TeamUpdate::NoCompany>(std::get<TeamUpdate::Workspaces>(self_hosted.v).result));

  // The result says when the job ended: a retry counts from the failure.
  testsupport::ManualClock clock;
  clock.advance(std::chrono::seconds(42));
  env_.clock = &clock;
  list_hosts("ws-1");
  const TeamUpdate u = next();
  const auto& h = std::get<TeamUpdate::Hosts>(u.v);
  EXPECT_EQ(std::get<TeamRefreshFailure>(h.result), TeamRefreshFailure::Other);  // needs Team registration
  EXPECT_EQ(u.ended_at, clock.steady_now());
}

TEST_F(TeamJobs, WithoutAThreadBothListsEndAsFailuresOfTheirGeneration) {
  {
    testing::NoThreads no_threads;
    list_workspaces();
  }
  TeamUpdate u = next();
  EXPECT_EQ(u.generation, team_.refresh.generation);
  EXPECT_EQ(std::get<TeamRefreshFailure>(std::get<TeamUpdate::Workspaces>(u.v).result), TeamRefreshFailure::Other);
  {
    testing::NoThreads no_threads;
    list_hosts("ws-1");
  }
  u = next();
  EXPECT_EQ(u.generation, team_.refresh.generation);
  const auto& h = std::get<TeamUpdate::Hosts>(u.v);
  EXPECT_EQ(h.workspace, "ws-1");
  EXPECT_EQ(std::get<TeamRefreshFailure>(h.result), TeamRefreshFailure::Other);
  EXPECT_TRUE(u.ended_at) << "a retry counts from this failure";
  EXPECT_TRUE(standin_.service.requests().empty());
}

// Closing the window stops a company sign-in under way: a cancel, not a failure to report.
TEST_F(TeamJobs, AStoppedCompanySignInReportsNothing) {
  standin_.service.add_token("viewer-a", "viewer", "ana@acme.example");
  standin_.service.script("/v2/launcher/login/account",
                          {testsupport::StandInReply{.status = 200, .delay = std::chrono::seconds(10)}});
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a"));
  list_workspaces();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (standin_.service.requests_to("/v2/launcher/login/account").empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(standin_.service.requests_to("/v2/launcher/login/account").size(), 1u);
  ::testing::internal::CaptureStderr();
  const auto asked = std::chrono::steady_clock::now();
  runner_.stop_all();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "the sign-in was cut short";
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(updates_.rx.try_recv()) << "a stopped job sends nothing";
}

// A self-hosted directory has no company service: with a personal sign-in saved and no
// company sign-in, neither the start, the directory's own stream nor a refresh looks for
// a company, nothing says it failed, and the Account page says why there is none, and
// why the account has no details rather than that they are being checked.
TEST_F(TeamJobs, ASelfHostedDirectoryWithAPersonalSignInLooksForNoCompany) {
  using namespace std::chrono_literals;
  testsupport::QuicDirectory dir([](const std::string& body) {
    if (body.find(R"("watch")") != std::string::npos)
      return std::vector{testsupport::QuicStep::frame(R"({"type":"inventory_ready"})"),
                         testsupport::QuicStep::frame(R"({"type":"inventory_changed"})")};
    return std::vector{testsupport::QuicStep::frame(
        R"({"type":"hosts","hosts":[{"name":"lab-pc","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,)"
        R"("height":1,"fps":30,"source":"s"}]})")};
  });
  testsupport::write_file(config() / "config",
                          "signal = " + dir.address() + "\nsignal-fp = " + dir.fingerprint_hex() + "\n");
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a"));

  testing::HeadlessUi ui;  // outlives the App, whose textures it holds
  testing::LiveApp app(env_);
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  ::testing::internal::CaptureStderr();
  app->start_initial_jobs();
  // Listed, and the directory's stream up: its news asks for the lists again.
  const bool listed = pump_until(
      app, [&] { return app->directory.hosts.size() == 1 && app->directory.sync.slots[0].refresh.live; });
  app->apply(actions::RefreshAll{});
  app->apply(actions::RefreshAccount{});
  for (int pass = 0; pass < 20; ++pass) {
    app.pass();
    std::this_thread::sleep_for(10ms);
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << app->status;
  EXPECT_EQ(app->team.refresh.generation, 0u) << "no company refresh started";
  EXPECT_EQ(printed.find("Team directory refresh failed"), std::string::npos) << printed;

  // The Account page says why no company is there, and offers no way to one.
  app->tab = Tab::Account;
  ui.draw(*app);
  EXPECT_TRUE(ui.recorder.has_text(
      "This directory has no company service. Company spaces need the Quorvel service's own directory (Settings, "
      "Network)."));
  EXPECT_FALSE(ui.recorder.control("Guest sign-in"));
  for (const Recorded& r : ui.recorder.items())
    EXPECT_FALSE(r.label.starts_with("No companies available") || r.label.starts_with("Company access"))
        << r.label;
  EXPECT_TRUE(ui.recorder.has_text(
      "This directory has no account service. Account details need the Quorvel service's own directory (Settings, "
      "Network)."));
  EXPECT_FALSE(ui.recorder.has_text("Checking account information.")) << "nothing is being checked";
}

// A company record saved with the wrong types, under a personal sign-in whose account names
// its company: the job reads no further than the record, and the Account page's personal
// space names that file with its path as an error, never saying there is no company.
TEST_F(TeamJobs, ACompanyRecordThatCannotBeReadIsNamedWithItsPathOnTheAccountPage) {
  using namespace std::chrono_literals;
  testing::HostedServices hosted;
  sign_in_to(config(), hosted, "ana@acme.example", "Acme");
  testsupport::write_file(config() / "managed-viewer.json", R"({"version":"2","authority":7,"viewer_token":true})");
  const std::string named =
      "The company access saved on this computer cannot be read: " + (config() / "managed-viewer.json").string();

  testing::HeadlessUi ui;  // outlives the App, whose textures it holds
  testing::LiveApp app(env_);
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  app->tab = Tab::Account;
  app->start_initial_jobs();
  const auto drawn = [&](const std::function<bool()>& done) {
    return testsupport::eventually(
        [&] {
          app.pass();
          ui.draw(*app);
          return done();
        },
        20s);
  };
  const auto says_no_company = [&] {
    return std::ranges::any_of(ui.recorder.items(),
                               [](const Recorded& r) { return r.label.contains("No companies available"); });
  };
  // The profile and the record's refusal come in either order: first, the page is still
  // choosing the first space and the company card offers Retry; the other way round, the
  // personal space is open with its own refresh.
  ASSERT_TRUE(drawn([&] {
    return ui.recorder.has_text(named) && ui.recorder.has_text("Acme · Status unavailable") &&
           (ui.recorder.control("Refresh account") || ui.recorder.control("Retry"));
  })) << team::notice(app->team).value_or("(no company notice)");
  EXPECT_TRUE(hosted.account.requests_to("/v2/viewer/workspaces").empty()) << "nothing was asked of the directory";
  EXPECT_EQ(testing::glyph_colours(*ui.recorder.text(named)),
            std::set<ImU32>{packed(palette::kDanger)});
  EXPECT_FALSE(says_no_company());
}

// The program's directory jobs without the live-sync workers, so a test sets the Team
// slot's stream state itself.
class NoWorkers final : public DirectoryJobs {
 public:
  explicit NoWorkers(LiveServices& live) : live_(live) {}
  void reconcile_directory_sync(directory::State&, team::State&, const account::State&) override {}
  void refresh(directory::State& d, std::string& status) override { live_.refresh(d, status); }
  void refresh_team_workspaces(team::State& t) override { live_.refresh_team_workspaces(t); }
  void refresh_team_hosts(team::State& t, std::string w) override { live_.refresh_team_hosts(t, std::move(w)); }
  void launch(directory::State& d, team::State& t, std::string& status, std::string name,
              std::optional<Dial> dial) override {
    live_.launch(d, t, status, std::move(name), std::move(dial));
  }
  void probe(directory::State& d, std::string& status, std::string address, Sender<LauncherUpdate> tx) override {
    live_.probe(d, status, std::move(address), std::move(tx));
  }
  bool approve(directory::State& d, std::string& status, Unapproved entry) override {
    return live_.approve(d, status, std::move(entry));
  }
  ReapedViewers reap_viewer_children(std::vector<ViewerChild>& v) override { return live_.reap_viewer_children(v); }

 private:
  LiveServices& live_;
};

// A live Team stream that asked for a refresh gets one list, not one after every result.
TEST_F(TeamJobs, AListTheTeamStreamAskedForIsFetchedOnce) {
  using namespace std::chrono_literals;
  auto& svc = standin_.service;
  svc.add_token("viewer-a", "viewer", "ana@acme.example");
  svc.add_team_member("ana@acme.example");
  svc.team_directory.add_workspace("ana@acme.example", {{"id", "ws-1"}, {"name", "Design"}});
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a"));

  LiveServices live(env_);
  NoWorkers directory(live);
  testing::LiveApp app(env_, &directory);
  team::on(app->team, company_refresh::StreamReady{}, std::chrono::steady_clock::now(), directory);

  const auto settled = [&] {
    return app->team.data == team::Data::Loaded && !team::refreshing(app->team) && !app->account.profile_refreshing;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!settled() && std::chrono::steady_clock::now() < until) {
    app.pass();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(settled()) << team::notice(app->team).value_or("");
  const std::size_t lists = svc.requests_to("/v2/viewer/workspaces").size();
  EXPECT_GE(lists, 1u);
  for (int pass = 0; pass < 50; ++pass) {
    app.pass();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(svc.requests_to("/v2/viewer/workspaces").size(), lists);
  EXPECT_TRUE(std::holds_alternative<company_refresh::Idle>(app->team.refresh.phase));
}

// A company deployment on the hosted services' stand-ins: the profile signed in as a member
// of company "Design" (workspace "ws-1", two computers), and the profile's folder bound on
// itself so that it can be remounted read-only, in a mount namespace of this process's own
// (the remount stays inside it and the job threads it starts).
struct CompanyDeployment {
  explicit CompanyDeployment(const fs::path& root) : bind(root) {
    sign_in_to(root / "config", hosted, kEmail, "Design");
  }
  void remount(bool read_only) const {
    const auto why = bind.remount(read_only);
    ASSERT_FALSE(why) << *why;
  }
  std::size_t host_lists() const { return hosted.account.requests_to("/v2/viewer/workspaces/ws-1/hosts").size(); }

  static constexpr const char* kEmail = "ana@acme.example";
  testing::HostedServices hosted;
  const testsupport::SelfBind bind;
};

// Started and settled in the company's space with its computers listed.
void open_company_space(testing::LiveApp& app) {
  app->start_initial_jobs();
  ASSERT_TRUE(pump_until(app, [&] { return app->team.data == team::Data::Loaded && app->account.profile; }))
      << team::notice(app->team).value_or("");
  if (app->team.selected_workspace != "ws-1") app->apply(actions::SelectRemoteScope{"ws-1"});
  ASSERT_TRUE(pump_until(app, [&] { return company_rows(*app) == std::vector<std::string>{"render-1", "render-2"}; }))
      << team::notice(app->team).value_or("");
}

// A profile turned read-only under a company deployment drops the company list with the
// personal sign-in; once it is writable again the list comes back for the personal
// sign-in's company, and the selected company's computers are asked for again and shown.
TEST_F(TeamJobs, ACompanyListDroppedWhileTheProfileWasReadOnlyIsAskedForAgain) {
  if (const auto why = testsupport::own_mount_namespace())
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << *why;
  CompanyDeployment company(testsupport::host_runtime().profile);
  ASSERT_FALSE(company.bind.error()) << *company.bind.error();
  testing::LiveApp app(env_);
  ASSERT_NO_FATAL_FAILURE(open_company_space(app));
  const std::vector<std::string> listed = {"render-1", "render-2"};

  // Read-only, the company's own sign-in still lists its computers: settled once they are back.
  ASSERT_NO_FATAL_FAILURE(company.remount(true));
  ASSERT_TRUE(pump_until(app, [&] {
    return app->store_facts.credential.found == credential_facts::Found::Refused && !app->account.context &&
           app->team.data == team::Data::Loaded && !team::refreshing(app->team) && company_rows(*app) == listed;
  })) << team::notice(app->team).value_or("");
  const std::size_t asked = company.host_lists();

  ASSERT_NO_FATAL_FAILURE(company.remount(false));
  ASSERT_TRUE(pump_until(app, [&] { return app->account.profile && company.host_lists() > asked; }))
      << "the selected company's computers are asked for again; notice: " << team::notice(app->team).value_or("");
  EXPECT_TRUE(pump_until(app, [&] { return company_rows(*app) == listed; })) << team::notice(app->team).value_or("");
  EXPECT_EQ(app->team.selected_workspace, "ws-1");
}

// The same read-only profile as the Computers page draws it in the company's space: the
// refused personal sign-in is named with its folder and why, and the company's own notice
// (its computers could not be listed) follows it; neither stands in for the other.
TEST_F(TeamJobs, AProfileRemountedReadOnlyIsNamedOnTheComputersPageBeforeTheCompanysNotice) {
  if (const auto why = testsupport::own_mount_namespace())
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << *why;
  CompanyDeployment company(testsupport::host_runtime().profile);
  ASSERT_FALSE(company.bind.error()) << *company.bind.error();
  testing::HeadlessUi ui;  // outlives the App, whose textures it holds
  testing::LiveApp app(env_);
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  ASSERT_NO_FATAL_FAILURE(open_company_space(app));

  ASSERT_NO_FATAL_FAILURE(company.remount(true));
  ASSERT_TRUE(pump_until(app, [&] {
    return app->store_facts.credential.found == credential_facts::Found::Refused && !team::refreshing(app->team);
  }));
  // From now on the company's directory cannot list its computers.
  company.hosted.account.script("/v2/viewer/workspaces/ws-1/hosts",
                                std::vector<testsupport::StandInReply>(50, testsupport::StandInReply{.status = 503}));
  const std::size_t asked = company.host_lists();
  app->apply(actions::RefreshAll{});
  // Settled between tries: while one runs the page says the list is loading instead.
  ASSERT_TRUE(pump_until(app, [&] { return company.host_lists() > asked && !team::refreshing(app->team) && team::notice(app->team); }));

  app->tab = Tab::Computers;
  ui.draw(*app);
  const std::string company_notice = i18n::translate(*team::notice(app->team));
  std::string drawn;  // the page's texts in drawing order
  for (const Recorded& r : ui.recorder.items())
    if (r.kind == Recorded::Kind::Text) drawn += r.label + "\n";
  const std::string refusal =
      "The credential folder cannot be used: " + config().string() + ": Read-only file system";
  // Once under the account strip's title, once on the page, where the company's notice follows.
  const auto strip_at = drawn.find(refusal);
  const auto page_at = drawn.find(refusal, strip_at + 1);
  const auto company_at = drawn.find(company_notice);
  ASSERT_NE(page_at, std::string::npos) << drawn;
  ASSERT_NE(company_at, std::string::npos) << company_notice << "\n" << drawn;
  EXPECT_LT(page_at, company_at) << drawn;
  EXPECT_EQ(drawn.find(refusal, page_at + 1), std::string::npos) << drawn;
}

}  // namespace
}  // namespace qv_launcher

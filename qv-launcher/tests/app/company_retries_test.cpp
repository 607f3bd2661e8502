// The company directory's workspace lists as the running launcher asks for them while the
// directory keeps failing: the real pump, schedule and jobs on a manual clock, from the
// start-up against the hosted stand-ins on loopback, in the program's profile, emptied for
// each launch. The program itself, on its own clock, is held by
// tests/program/company_list_window_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosted_services.hpp"
#include "jobs/profile.hpp"
#include "jobs/team_refresh.hpp"
#include "jobs/viewer_launch.hpp"
#include "live_app.hpp"
#include "qv_net/test_routing.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::WsStep;

constexpr const char* kMember = "ana@acme.example";
constexpr const char* kWorkspacesPath = "/v2/viewer/workspaces";
constexpr const char* kProfilePath = "/v1/device/account";
constexpr const char* kCompanyEventsPath = "/v2/viewer/events";

// The stand-in's own bound on a gate the test never opens (it failed first).
constexpr milliseconds kGateBound = 60s;

// Pongs for every ping a worker sends, after `opening`.
testsupport::WsScript answered_events(std::vector<WsStep> opening) {
  testsupport::WsScript script{0, std::move(opening)};
  for (int i = 0; i < 150; ++i) {
    script.steps.push_back(WsStep::receive());
    script.steps.push_back(WsStep::send("pong"));
  }
  return script;
}

// A launcher in a profile signed in to the hosted stand-ins (testing::sign_in), as a
// member of company "Design", whose company directory answers every workspace list with
// `answer`. The company stream says "ready" only once `team_ready` opens; the personal
// stream is ready at once and pushes one change once `personal_change` opens; with
// `hold_lists`, no list is answered before `lists_released` opens.
class CompanyLaunch {
 public:
  CompanyLaunch(testsupport::HttpReply answer, bool hold_lists) {
    const std::filesystem::path config = testsupport::host_runtime().config;
    std::filesystem::create_directories(config);
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);
    testsupport::write_file(config / "config", "signal = wss://quorvel.example/v1/registry\n");
    for (const char* name : {"quorvel.example", "account.quorvel.example", "company.quorvel.example"})
      qv_net::test_routing::route(name, hosted.server.port());
    qv_net::test_routing::trust_ca_pem(hosted.ca.ca_pem());
    testing::sign_in(config, hosted, kMember);
    hosted.account.set_profile_teams(kMember,
                                     nlohmann::json::array({{{"id", "t-1"}, {"name", "Design"}, {"role", "member"}}}));

    hosted.server.on_websocket(
        "/v1/inventory/events",
        answered_events({WsStep::send(R"({"version":1,"type":"ready"})"),
                         WsStep::wait_for(personal_change.get_future().share(), kGateBound),
                         WsStep::send(R"({"version":1,"type":"changed"})")}));
    hosted.server.on_websocket(kCompanyEventsPath,
                               answered_events({WsStep::wait_for(team_ready.get_future().share(), kGateBound),
                                                WsStep::send(R"({"version":1,"type":"ready"})")}));
    std::optional<std::shared_future<void>> hold;
    if (hold_lists) hold = lists_released.get_future().share();
    hosted.server.on_http("GET", kWorkspacesPath, [answer, hold](const testsupport::Captured&) {
      if (hold) hold->wait_for(kGateBound);
      return answer;
    });
    app.emplace(jobs::JobEnv{.runner = &runner, .clock = &clock});
  }

  std::size_t asked(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : hosted.server.requests())
      if (r.target.substr(0, r.target.find('?')) == path) ++n;
    return n;
  }
  // No personal list or profile job runs, and the pump has taken what they found.
  bool personal_quiet() {
    App& a = **app;
    return !runner.running(jobs::profile::kJob) && !runner.running(jobs::viewer_launch::kListJob) &&
           !a.account.profile_refreshing && !a.directory.sync.slots[0].refresh.refreshing;
  }
  // Nor any company job.
  bool quiet() { return personal_quiet() && !runner.running(jobs::team_refresh::kJob) && !team::refreshing((*app)->team); }
  // Pump passes until `done` holds, for at most 20 s: whether it does.
  bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      app->pass();
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }
  App& operator*() { return **app; }
  App* operator->() { return &**app; }

  testsupport::EmptyHostRuntime empty_profile;
  testsupport::ManualClock clock;
  testing::HostedServices hosted;
  JobRunner runner;
  // Dropped before the runner, so a job waiting on a stand-in held by one of them ends.
  std::promise<void> team_ready, personal_change, lists_released;
  std::optional<testing::LiveApp> app;
};

struct Row {
  const char* name;
  testsupport::HttpReply answer;
  // The company stream gets ready while the start-up's list is unanswered.
  bool ready_while_listing;
  // When each list was asked for, from the start.
  std::vector<milliseconds> asked;
};
// A failing case names itself rather than its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const testsupport::HttpReply kServerError{.status = 503, .body = "down for maintenance"};
const testsupport::HttpReply kUnauthorizedHtml{
    .status = 401, .body = "<html><body>Sign in</body></html>", .headers = {{"Content-Type", "text/html"}}};
const std::vector<milliseconds> kSeries = {0s, 2s, 7s, 17s};

// "0 s, 2 s, 7.25 s": what a failing case shows of its times.
std::string in_seconds(const std::vector<milliseconds>& times) {
  std::ostringstream out;
  for (const milliseconds t : times)
    out << (out.tellp() > 0 ? ", " : "") << std::chrono::duration<double>(t).count() << " s";
  return out.str();
}

class CompanyRetries : public ::testing::TestWithParam<Row> {};

// Each run: the start-up, which asks for the company's list while its stream connects,
// then the company stream's ready, after that list failed or while it is out; a second
// later the personal stream pushes a change (which refreshes the personal list and the
// account profile, whose companies are not loaded); the clock then runs on to 30 s after
// the start, a quarter second at a time, each step settled before the next. The ready
// asks for nothing the start-up's list answered; a failure that may pass is retried 2, 5
// and 10 s after each failed list and gives up at the fourth, one that cannot is not
// retried; nothing else asks. Repeated, as it must hold in every run.
TEST_P(CompanyRetries, OneListPerCauseAndEachSeriesCountedFromItsOwnList) {
  const Row& row = GetParam();
  constexpr int kRuns = 3;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run + 1);
    CompanyLaunch launch(row.answer, row.ready_while_listing);
    auto& sync = launch->directory.sync;
    const Instant start = launch.clock.steady_now();
    launch->start_initial_jobs();
    // The account is known as the streams open: the company stream is not reopened. The
    // profile names the company, and the personal list is in; the start-up's list has
    // failed, or is held.
    ASSERT_TRUE(launch.pump_until([&] {
      const auto& company = sync.slots[1].worker;
      return company && company->key.account && launch->account.profile && sync.personal_list_loaded &&
             sync.slots[0].refresh.live && launch.asked(kCompanyEventsPath) > 0 &&
             (row.ready_while_listing ? launch.personal_quiet() && team::refreshing(launch->team) : launch.quiet());
    })) << team::notice(launch->team).value_or("");
    EXPECT_EQ(launch.asked(kWorkspacesPath), 1u);
    EXPECT_EQ(launch.asked(kCompanyEventsPath), 1u) << "the company stream was reopened";

    launch.team_ready.set_value();
    ASSERT_TRUE(launch.pump_until([&] { return launch->team.refresh.stream == company_refresh::Stream::Live; }));
    if (row.ready_while_listing) launch.lists_released.set_value();
    ASSERT_TRUE(launch.pump_until([&] { return launch.quiet(); }));

    // The clock stands still while a step settles: a list is asked for at the step's time.
    std::vector<milliseconds> asked;
    auto take_new = [&, seen = std::size_t{0}]() mutable {
      for (const std::size_t now = launch.asked(kWorkspacesPath); seen < now; ++seen)
        asked.push_back(std::chrono::duration_cast<milliseconds>(launch.clock.steady_now() - start));
    };
    take_new();
    while (launch.clock.steady_now() - start < 30s) {
      if (launch.clock.steady_now() - start == 1s) {
        const std::size_t profiles = launch.asked(kProfilePath);
        launch.personal_change.set_value();
        ASSERT_TRUE(launch.pump_until([&] { return launch.asked(kProfilePath) > profiles && launch.quiet(); }))
            << "the change refreshes the personal list and the profile";
        take_new();
      }
      launch.clock.advance(250ms);
      launch.app->pass();
      ASSERT_TRUE(launch.pump_until([&] { return launch.quiet(); }));
      take_new();
    }
    EXPECT_EQ(in_seconds(asked), in_seconds(row.asked));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CompanyRetries,
    ::testing::Values(Row{"ServerError", kServerError, false, kSeries},
                      Row{"ServerErrorReadyWhileTheStartUpsListIsOut", kServerError, true, kSeries},
                      Row{"UnauthorizedHtml", kUnauthorizedHtml, false, {0s}},
                      Row{"UnauthorizedHtmlReadyWhileTheStartUpsListIsOut", kUnauthorizedHtml, true, {0s}}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv_launcher

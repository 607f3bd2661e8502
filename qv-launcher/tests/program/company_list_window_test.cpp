// The real program, its threads and its own clock, on a profile signed in to the hosted
// stand-ins as a member of one company: whose directory fails every workspace list, from
// the start-up to the Account page saying that nothing checks the company any more; and
// whose notification stream never becomes ready, at the start-up and after a first
// sign-in. The stand-in counts the lists and when each came.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "email_sign_in.hpp"
#include "hosted_services.hpp"
#include "qv_net/origins.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/standin_server.hpp"
#include "window_program.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::labels;
using qv_launcher::testing::WindowProgram;

constexpr const char* kMember = "ana@acme.example";
constexpr const char* kWorkspacesPath = "/v2/viewer/workspaces";
constexpr const char* kCompanyEventsPath = "/v2/viewer/events";
constexpr const char* kProfilePath = "/v1/device/account";
constexpr const char* kCheckEnded = "Company · Status unavailable";
// How late a list may reach the stand-in after the moment it is due: the launcher's pass,
// a job's thread and a TLS connection, in a sanitized program on a loaded machine.
constexpr milliseconds kLate = 1500ms;
// How soon after its cause a list is asked for.
constexpr milliseconds kPrompt = 1s;

struct Answer {
  const char* name;
  testsupport::HttpReply reply;
  // The company stream; none: live.
  std::optional<testsupport::WsScript> events;
  // When each list is due, from the first.
  std::vector<milliseconds> due;
  // What the Account page says once no list will be asked for by itself.
  const char* notice;
};
// A failing case names itself rather than its bytes.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// How many times `path` was asked for.
std::size_t lists_of(const qv_launcher::testing::HostedServices& hosted, std::string_view path) {
  std::size_t n = 0;
  for (const testsupport::Captured& c : hosted.server.requests())
    if (!c.websocket && path_of(c.target) == path) ++n;
  return n;
}

// "-0.4 s, 0.1 s, 2.2 s": what a failing case shows of its times.
std::string in_seconds(const std::vector<milliseconds>& times) {
  std::ostringstream out;
  for (const milliseconds t : times) out << (out.tellp() > 0 ? ", " : "") << t.count() / 1000.0 << " s";
  return out.str();
}

// Whether the lists, timed from the first, came as `due`: each retry no earlier than due
// after the failure before it, counted from when the list before it came, so that
// lateness does not add up; and at most kLate after that or after `drawn`, when the
// program had drawn its first frame, whichever is later (a sanitized program on a busy
// machine takes the start-up's failure only once it has drawn).
bool as_due(const std::vector<milliseconds>& lists, const std::vector<milliseconds>& due, milliseconds drawn) {
  if (lists.size() != due.size()) return false;
  for (std::size_t i = 1; i < lists.size(); ++i) {
    const milliseconds wait = due[i] - due[i - 1];
    if (lists[i] - lists[i - 1] < wait || lists[i] > std::max(lists[i - 1] + wait, drawn) + kLate) return false;
  }
  return true;
}

// The first frame from now that `holds`; the last one read stays in `last` for a failure.
auto next_frame(WindowProgram& program, Frame& last, const std::function<bool(const Frame&)>& holds) {
  return program.frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return holds(f);
      },
      kWindowLimit);
}

class CompanyListWindow : public qv_launcher::testing::WindowTest, public ::testing::WithParamInterface<Answer> {};

// One start, one list: the start-up asks, and nothing else (the profile that names the
// company, the company stream's ready after it, the personal stream's) asks again. A
// failure that may pass is retried 2, 5 and 10 s after each failed list and given up at
// the fourth, whatever the company stream does; one that cannot is not retried. Either
// way the space selector then says the check ended, beside the page's reason.
TEST_P(CompanyListWindow, EachListHasOneCauseTheStartOrTheRetryAfterIt) {
  const Answer& answer = GetParam();
  qv_launcher::testing::HostedServices hosted;
  qv_launcher::testing::write_used_profile(profile.path(),
                                           "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  qv_launcher::testing::sign_in(profile / "config", hosted, kMember);
  hosted.account.set_profile_teams(kMember,
                                   nlohmann::json::array({{{"id", "t-1"}, {"name", "Design"}, {"role", "member"}}}));
  hosted.server.on_http("GET", kWorkspacesPath, std::vector<testsupport::HttpReply>{answer.reply});
  if (answer.events) hosted.server.on_websocket(kCompanyEventsPath, *answer.events);

  WindowProgram* program = start(
      {.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path())});
  ASSERT_TRUE(program);
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Account"); });
  const auto drawn_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(first) << program->why();
  ASSERT_TRUE(click_on(program->window(), *find(*first, 'C', "Account")));
  Frame last;
  const auto ended = program->frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', kCheckEnded) && find(f, 'T', answer.notice);
      },
      kWindowLimit);

  std::optional<std::chrono::steady_clock::time_point> started;
  std::vector<std::chrono::steady_clock::time_point> asked;
  for (const testsupport::Captured& c : hosted.server.requests()) {
    const std::string path = path_of(c.target);
    if (!c.websocket && path == kProfilePath && !started) started = c.at;  // asked for in the start-up's pass
    if (!c.websocket && path == kWorkspacesPath) asked.push_back(c.at);
  }
  ASSERT_TRUE(started) << "the start-up asked for no profile";
  ASSERT_FALSE(asked.empty()) << "no list was asked for";
  std::vector<milliseconds> lists;
  for (const auto at : asked) lists.push_back(std::chrono::duration_cast<milliseconds>(at - asked.front()));
  const auto drawn = std::chrono::duration_cast<milliseconds>(drawn_at - asked.front());
  EXPECT_TRUE(ended) << "the Account page never said the company check ended:\n" << labels(last);
  EXPECT_LE(asked.front() - *started, kPrompt) << "the start-up's list came late";
  EXPECT_TRUE(as_due(lists, answer.due, drawn))
      << "lists from the first, the first frame at " << in_seconds({drawn}) << ": " << in_seconds(lists)
      << "; due: " << in_seconds(answer.due);
  EXPECT_TRUE(program->close());
}

const testsupport::HttpReply kServerError{.status = 503, .body = "down for maintenance"};
constexpr const char* kExhausted =
    "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry.";

INSTANTIATE_TEST_SUITE_P(
    Answers, CompanyListWindow,
    ::testing::Values(
        Answer{"ServerError", kServerError, std::nullopt, {0s, 2s, 7s, 17s}, kExhausted},
        Answer{"ServerErrorStreamRefused", kServerError, testsupport::WsScript{.refuse_status = 503},
               {0s, 2s, 7s, 17s}, kExhausted},
        Answer{"UnauthorizedHtml",
               {.status = 401, .body = "<html><body>Sign in</body></html>", .headers = {{"Content-Type", "text/html"}}},
               std::nullopt,
               {0s},
               "Company access could not be verified. Refresh both spaces or sign out and sign in again."}),
    [](const ::testing::TestParamInfo<Answer>& a) { return std::string(a.param.name); });


// The company stream that never becomes ready, as a proxy in front of the service may keep
// it: its handshake refused, or accepted and then silent.
struct Outage {
  const char* name;
  testsupport::WsScript events;
  // The stream's attempts that begin at least `after` the hosts were asked for, watched
  // before the lists are counted: each follows a failed attempt (a refused one, or one
  // that heard nothing for 15 s), which must not ask again nor take what was listed.
  std::size_t attempts;
  milliseconds after;
};
void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }

constexpr const char* kHostsPath = "/v2/viewer/workspaces/ws-1/hosts";
constexpr const char* kEmailSignIn = "/v1/auth/native/email/code/";

using Clock = std::chrono::steady_clock;

// Signed in before as a member of "Design", on the hosted stand-ins, whose captures say
// when each list and each stream attempt came.
class CompanyStreamWindow : public qv_launcher::testing::WindowTest {
 protected:
  // The company stream as `stream` keeps it, one script a connection (the last repeats):
  // the program started, its Computers tab opened. `drawn` is when its first frame came:
  // the start-up's lists are answered before a sanitized program on a busy machine has
  // drawn it, which it does before it takes them.
  void start_on_computers(WindowProgram*& program, Clock::time_point& drawn, std::vector<testsupport::WsScript> stream) {
    qv_launcher::testing::write_used_profile(profile.path(),
                                             "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
    qv_launcher::testing::sign_in(profile / "config", hosted, kMember);
    hosted.account.set_profile_teams(kMember,
                                     nlohmann::json::array({{{"id", "t-1"}, {"name", "Design"}, {"role", "member"}}}));
    hosted.server.on_websocket_in_turn(kCompanyEventsPath, std::move(stream));
    program = start(
        {.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path())});
    ASSERT_TRUE(program);
    auto first = program->frames().wait_for([](const Frame& f) { return find(f, 'C', "Computers"); }, kWindowLimit);
    drawn = Clock::now();
    ASSERT_TRUE(first && program->find_window(kWindowLimit)) << program->why();
    ASSERT_TRUE(click_on(program->window(), *find(*first, 'C', "Computers")));
  }

  // When each request for `path` came.
  std::vector<Clock::time_point> lists(std::string_view path) const {
    std::vector<Clock::time_point> at;
    for (const testsupport::Captured& c : hosted.server.requests())
      if (!c.websocket && path_of(c.target) == path) at.push_back(c.at);
    return at;
  }

  qv_launcher::testing::HostedServices hosted;
};

class CompanyStreamDown : public CompanyStreamWindow, public ::testing::WithParamInterface<Outage> {
 protected:
  // The `n`th time the company is listed, for a cause at `caused`: once the Computers tab
  // shows the company's hosts and the stream has failed again after them, the workspaces
  // were asked for `n` times, the last within kPrompt of the cause, and the hosts `n`
  // times, the last right after those workspaces were answered, or after `drawn` when the
  // window could take their answer only once it had drawn its first frame.
  void expect_listed(WindowProgram& program, std::size_t n, Clock::time_point caused, Clock::time_point drawn = {}) {
    Frame last;
    const bool listed = program.frames()
                            .wait_for(
                                [&](const Frame& f) {
                                  last = f;
                                  return find(f, 'C', "render-1") != nullptr && lists(kHostsPath).size() >= n;
                                },
                                kWindowLimit)
                            .has_value();
    EXPECT_TRUE(listed) << "the Computers tab never showed the company's hosts:\n" << labels(last);
    const Outage& outage = GetParam();
    ASSERT_TRUE(testsupport::eventually([&] { return attempts_after(outage.after) >= outage.attempts; },
                                        kWindowLimit))
        << "the company stream was tried " << attempts_after(outage.after) << " times after the hosts were listed";

    const auto workspaces = lists(kWorkspacesPath), hosts = lists(kHostsPath);
    ASSERT_EQ(workspaces.size(), n) << "workspace lists";
    ASSERT_EQ(hosts.size(), n) << "host lists";
    EXPECT_LE(workspaces.back() - caused, kPrompt) << "the workspaces came late after their cause";
    EXPECT_LE(hosts.back() - std::max(workspaces.back(), drawn), kLate) << "the hosts came late after the workspaces";
  }

  // The company stream down as the case keeps it.
  void start_on_computers(WindowProgram*& program, Clock::time_point& drawn) {
    CompanyStreamWindow::start_on_computers(program, drawn, {GetParam().events});
  }
  // When the last request whose path starts with `prefix` came.
  Clock::time_point last_of(std::string_view prefix) const {
    Clock::time_point at{};
    for (const testsupport::Captured& c : hosted.server.requests())
      if (!c.websocket && path_of(c.target).starts_with(prefix)) at = c.at;
    return at;
  }

  // The company stream's attempts that began at least `after` the last host list was
  // asked for.
  std::size_t attempts_after(milliseconds after) const {
    const auto listed = lists(kHostsPath);
    if (listed.empty()) return 0;
    std::size_t n = 0;
    for (const testsupport::Captured& c : hosted.server.requests())
      if (c.websocket && path_of(c.target) == kCompanyEventsPath && c.at >= listed.back() + after) ++n;
    return n;
  }
};

// Signed in before, the launcher lists the company at its start (the profile is asked for
// in the same pass); the Computers tab's Refresh lists it once more.
TEST_P(CompanyStreamDown, ASavedSignInListsTheCompanysWorkspacesAndHostsOncePerCause) {
  WindowProgram* program = nullptr;
  Clock::time_point drawn;
  ASSERT_NO_FATAL_FAILURE(start_on_computers(program, drawn));
  ASSERT_TRUE(testsupport::eventually([&] { return !lists(kProfilePath).empty(); }, kWindowLimit));
  expect_listed(*program, 1, lists(kProfilePath).front(), drawn);

  auto shown = program->frames().wait_for([](const Frame& f) { return find(f, 'C', "Refresh"); }, kWindowLimit);
  ASSERT_TRUE(shown) << "no Refresh on the Computers tab";
  const Clock::time_point pressed = Clock::now();
  ASSERT_TRUE(click_on(program->window(), *find(*shown, 'C', "Refresh")));
  expect_listed(*program, 2, pressed);
  EXPECT_TRUE(program->close());
}

// The start-up's list fails once, as a server briefly down does: it is asked again 2 s
// after the failure, while the stream still cannot come up, and the company is listed.
TEST_P(CompanyStreamDown, AListThatFailedOnceIsAskedAgainAndShown) {
  hosted.account.script(kWorkspacesPath, {testsupport::StandInReply{503, "down for maintenance"}});
  WindowProgram* program = nullptr;
  Clock::time_point drawn;
  ASSERT_NO_FATAL_FAILURE(start_on_computers(program, drawn));
  Frame last;
  const bool listed = program->frames()
                          .wait_for(
                              [&](const Frame& f) {
                                last = f;
                                return find(f, 'C', "render-1") != nullptr;
                              },
                              kWindowLimit)
                          .has_value();
  EXPECT_TRUE(listed) << "the Computers tab never showed the company's hosts:\n" << labels(last);
  const auto workspaces = lists(kWorkspacesPath);
  ASSERT_EQ(workspaces.size(), 2u) << "workspace lists";
  EXPECT_EQ(lists(kHostsPath).size(), 1u) << "host lists";
  EXPECT_GE(workspaces[1] - workspaces[0], 2s) << "asked again before its time";
  EXPECT_LE(workspaces[1], std::max(workspaces[0] + 2s, drawn) + kLate) << "asked again late";
  EXPECT_TRUE(program->close());
}

// A member of the company signs in for the first time: the sign-in finds the company
// through the account and lists it.
TEST_P(CompanyStreamDown, AFirstSignInListsTheCompanysWorkspacesAndHostsOnce) {
  qv_launcher::testing::write_used_profile(profile.path(),
                                           "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  hosted.account.add_team_member(kMember);
  hosted.account.set_profile_teams(kMember,
                                   nlohmann::json::array({{{"id", "t-1"}, {"name", "Design"}, {"role", "member"}}}));
  qv_launcher::testing::serve_account(hosted, kMember);
  hosted.server.on_websocket(kCompanyEventsPath, GetParam().events);

  WindowProgram* program = start(
      {.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path())});
  ASSERT_TRUE(program);
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Account"); });
  ASSERT_TRUE(first) << program->why();
  const std::string refused = qv_launcher::testing::sign_in_by_email(*program, *first, kMember);
  ASSERT_TRUE(refused.empty()) << refused;
  ASSERT_TRUE(click_on(program->window(), *find(*first, 'C', "Computers")));
  expect_listed(*program, 1, last_of(kEmailSignIn));
  EXPECT_TRUE(program->close());
}

INSTANTIATE_TEST_SUITE_P(Outages, CompanyStreamDown,
                         ::testing::Values(Outage{"HandshakeRefused", {.refuse_status = 503}, 2, 0ms},
                                           Outage{"AcceptedThenSilent", {}, 1, 10s}),
                         [](const ::testing::TestParamInfo<Outage>& o) { return std::string(o.param.name); });

// The company stream refused at first (a proxy answering 503), then accepted: its
// handshake goes through, and its ready follows once the test has made the outage's change
// on the server. Nothing announced what changed meanwhile, so the ready lists the company
// again, whatever was asked during the outage: a computer added then is shown, and the
// rows read online, not "Status unavailable", once the stream is live. Where the lists
// failed throughout the outage and their retries were used up, the ready starts the series
// again, counted from itself.
struct Comeback {
  const char* name;
  // Workspace lists that fail (503) from the start-up on: four use up the retries before
  // the stream comes back, a fifth fails at the ready too.
  std::size_t failed_lists;
};
void PrintTo(const Comeback& c, std::ostream* os) { *os << c.name; }

class CompanyStreamComesBack : public CompanyStreamWindow, public ::testing::WithParamInterface<Comeback> {
 protected:
  std::size_t stream_attempts() const {
    std::size_t n = 0;
    for (const testsupport::Captured& c : hosted.server.requests())
      if (c.websocket && path_of(c.target) == kCompanyEventsPath) ++n;
    return n;
  }
};

TEST_P(CompanyStreamComesBack, ItsReadyListsTheCompanyAgain) {
  const Comeback& comeback = GetParam();
  // Refused twice, then accepted and silent until `ready` is made: an attempt silent for
  // 15 s is tried again, and waits likewise.
  std::promise<void> ready;
  testsupport::WsScript accepted = qv_launcher::testing::live_events();
  accepted.steps.insert(accepted.steps.begin(), testsupport::WsStep::wait_for(ready.get_future().share(), kWindowLimit));
  if (comeback.failed_lists > 0)
    hosted.account.script(kWorkspacesPath, std::vector<testsupport::StandInReply>(
                                               comeback.failed_lists, testsupport::StandInReply{503, "bad gateway"}));
  WindowProgram* program = nullptr;
  Clock::time_point drawn;
  ASSERT_NO_FATAL_FAILURE(
      start_on_computers(program, drawn, {{.refuse_status = 503}, {.refuse_status = 503}, std::move(accepted)}));
  Frame last;
  const auto next = [&](const std::function<bool(const Frame&)>& holds) { return next_frame(*program, last, holds); };
  // The outage: the stream refused twice and its third attempt still silent; the company
  // listed at the start, or its lists failed until their retries were used up.
  if (comeback.failed_lists == 0) {
    ASSERT_TRUE(next([](const Frame& f) { return find(f, 'C', "render-1") != nullptr; }))
        << "the start-up never listed the company:\n" << labels(last);
  } else {
    auto account = next([](const Frame& f) { return find(f, 'C', "Account") != nullptr; });
    ASSERT_TRUE(account);
    ASSERT_TRUE(click_on(program->window(), *find(*account, 'C', "Account")));
    ASSERT_TRUE(next([](const Frame& f) { return find(f, 'C', kCheckEnded) && find(f, 'T', kExhausted); }))
        << "the retries were never used up:\n" << labels(last);
  }
  ASSERT_TRUE(testsupport::eventually([&] { return stream_attempts() >= 3; }, kWindowLimit))
      << "the stream was tried " << stream_attempts() << " times";
  const std::size_t before = lists(kWorkspacesPath).size();
  hosted.account.team_directory.add_host(
      "ws-1", {{"id", "h-3"}, {"name", "render-3"}, {"permission", "control"}, {"clipboard", true}, {"status", "online"}});

  const Clock::time_point back = Clock::now();
  ready.set_value();
  if (comeback.failed_lists > 0) {
    ASSERT_TRUE(click_on(program->window(), *find(last, 'C', "Computers")));
  }
  const auto listed = next([](const Frame& f) {
    return find(f, 'C', "render-3") != nullptr && find(f, 'T', "Online") != nullptr &&
           find(f, 'T', "Status unavailable") == nullptr;
  });
  EXPECT_TRUE(listed) << "the computer added during the outage was never listed online:\n" << labels(last);
  const auto workspaces = lists(kWorkspacesPath);
  ASSERT_GT(workspaces.size(), before) << "the ready asked for no list";
  EXPECT_LE(workspaces[before] - back, kPrompt + kLate) << "the ready's list came late";
  if (comeback.failed_lists > before) {
    // Its failure is retried 2 s after it, a new series counted from the ready.
    ASSERT_EQ(workspaces.size(), before + 2) << "workspace lists after the ready";
    EXPECT_GE(workspaces[before + 1] - workspaces[before], 2s) << "retried before its time";
    EXPECT_LE(workspaces[before + 1] - workspaces[before], 2s + kLate) << "retried late";
  } else {
    EXPECT_EQ(workspaces.size(), before + 1) << "one list for the ready";
  }
  // Account says the company, not that its status is unavailable.
  ASSERT_TRUE(click_on(program->window(), *find(last, 'C', "Account")));
  EXPECT_TRUE(next([](const Frame& f) { return find(f, 'C', "Company · Design") != nullptr; }))
      << "Account does not show the company listed:\n" << labels(last);
  for (const auto& item : last) EXPECT_EQ(item.label.find("Status unavailable"), std::string::npos) << item.label;
  EXPECT_TRUE(program->close());
}

INSTANTIATE_TEST_SUITE_P(Outages, CompanyStreamComesBack,
                         ::testing::Values(Comeback{"ListsAnswered", 0}, Comeback{"ListsFailedThroughout", 5}),
                         [](const ::testing::TestParamInfo<Comeback>& c) { return std::string(c.param.name); });

// A personal sign-in the account service now refuses, while the company access that
// sign-in found at the start answers and its stream is live: the refused credential is
// forgotten and Account says so, and the company's workspaces and hosts, which came, are
// shown, each asked once.
class CompanyBesideRefusedAccount : public qv_launcher::testing::WindowTest {
 protected:
  qv_launcher::testing::HostedServices hosted;
};

TEST_F(CompanyBesideRefusedAccount, TheExpiredSignInIsSaidAndTheCompanyListed) {
  qv_launcher::testing::write_used_profile(profile.path(),
                                           "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  const std::string token = "tok-viewer-refused";
  testsupport::write_file(profile / "config" / "viewer-token", token + "\n");
  hosted.account.add_token(token, "viewer", kMember);
  hosted.account.add_team_member(kMember);
  hosted.account.set_profile_teams(kMember,
                                   nlohmann::json::array({{{"id", "t-1"}, {"name", "Design"}, {"role", "member"}}}));
  qv_launcher::testing::serve_account(hosted, kMember);
  hosted.account.script(kProfilePath, std::vector<testsupport::StandInReply>(
                                          8, testsupport::StandInReply::json(401, R"({"error":"unauthorized"})")));

  WindowProgram* program = start(
      {.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path())});
  ASSERT_TRUE(program);
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Account"); });
  ASSERT_TRUE(first) << program->why();
  ASSERT_TRUE(click_on(program->window(), *find(*first, 'C', "Account")));
  Frame last;
  const auto next = [&](const std::function<bool(const Frame&)>& holds) { return next_frame(*program, last, holds); };
  const auto expired = [](const Frame& f) {
    return find(f, 'T', "Your sign-in expired. Sign in again to view this account.") != nullptr;
  };
  const auto said = next(expired);
  ASSERT_TRUE(said) << "Account never said the sign-in expired:\n" << labels(last);
  ASSERT_TRUE(click_on(program->window(), *find(*said, 'C', "Computers")));
  const auto listed = next([](const Frame& f) { return find(f, 'C', "render-1") != nullptr; });
  ASSERT_TRUE(listed) << "the company's computers were never listed:\n" << labels(last);
  // Account still says the sign-in expired, beside the company chosen: nothing is being
  // checked once the lists came.
  ASSERT_TRUE(click_on(program->window(), *find(*listed, 'C', "Account")));
  const auto account = next([&](const Frame& f) { return expired(f) && find(f, 'C', "Company · Design"); });
  EXPECT_TRUE(account) << "Account did not show the expired sign-in beside the company:\n" << labels(last);
  EXPECT_FALSE(find(last, 'C', "Company · Checking"));
  // One list per cause: the start's, and at most once more for the company stream the
  // account context's change restarted.
  EXPECT_LE(lists_of(hosted, kWorkspacesPath), 2u);
  EXPECT_EQ(lists_of(hosted, kHostsPath), lists_of(hosted, kWorkspacesPath));
  EXPECT_TRUE(program->close());
}

}  // namespace

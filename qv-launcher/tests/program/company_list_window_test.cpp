// The real program, its threads and its own clock, on a profile signed in to the hosted
// stand-ins as a member of one company whose directory fails every workspace list: from
// the start-up, through the company stream's reopen for the account the launcher learns,
// to the Account page saying that nothing checks the company any more. The stand-in
// counts the lists and when each came, against the company stream's last ready.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosted_services.hpp"
#include "qv_net/origins.hpp"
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
constexpr const char* kCheckEnded = "Company · Status unavailable";
// How late a list may reach the stand-in after the moment it is due: the launcher's pass,
// a job's thread and a TLS connection, in a sanitized program on a loaded machine.
constexpr milliseconds kLate = 1500ms;

struct Answer {
  const char* name;
  testsupport::HttpReply reply;
  // When each list is due, from the company stream's ready.
  std::vector<milliseconds> due;
  // What the Account page says once no list will be asked for by itself.
  const char* notice;
};
// A failing case names itself rather than its bytes.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// "-0.4 s, 0.1 s, 2.2 s": what a failing case shows of its times.
std::string in_seconds(const std::vector<milliseconds>& times) {
  std::ostringstream out;
  for (const milliseconds t : times) out << (out.tellp() > 0 ? ", " : "") << t.count() / 1000.0 << " s";
  return out.str();
}

// Whether the lists, timed from the ready, came as `due`: each no earlier than due (the
// first at the ready, each retry after the failure before it) and at most kLate after,
// counted from when the list before it came, so that lateness does not add up.
bool as_due(const std::vector<milliseconds>& lists, const std::vector<milliseconds>& due) {
  if (lists.size() != due.size()) return false;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const milliseconds from = i == 0 ? 0ms : lists[i - 1];
    const milliseconds wait = due[i] - (i == 0 ? 0ms : due[i - 1]);
    if (lists[i] - from < wait || lists[i] - from > wait + kLate) return false;
  }
  return true;
}

class CompanyListWindow : public qv_launcher::testing::WindowTest, public ::testing::WithParamInterface<Answer> {};

// One ready, one list: nothing else (the start-up, the profile that names the company,
// the stream that was closed for the reopen) asks while the company stream runs. A
// failure that may pass is retried 2, 5 and 10 s after each failed list and given up
// at the fourth; one that cannot is not retried. Either way the space selector then
// says the check ended, beside the page's reason.
TEST_P(CompanyListWindow, EachListHasOneCauseTheCompanyStreamsReadyOrTheRetryAfterIt) {
  const Answer& answer = GetParam();
  qv_launcher::testing::HostedServices hosted;
  qv_launcher::testing::write_used_profile(profile.path(),
                                           "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  qv_launcher::testing::sign_in(profile / "config", hosted, kMember);
  hosted.account.set_profile_teams(kMember,
                                   nlohmann::json::array({{{"id", "t-1"}, {"name", "Design"}, {"role", "member"}}}));
  hosted.server.on_http("GET", kWorkspacesPath, std::vector<testsupport::HttpReply>{answer.reply});

  WindowProgram* program = start(
      {.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path())});
  ASSERT_TRUE(program);
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Account"); });
  ASSERT_TRUE(first) << program->why();
  ASSERT_TRUE(click_on(program->window(), *find(*first, 'C', "Account")));
  Frame last;
  const auto ended = program->frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', kCheckEnded) && find(f, 'T', answer.notice);
      },
      kWindowLimit);

  std::optional<std::chrono::steady_clock::time_point> ready;
  std::vector<std::chrono::steady_clock::time_point> asked;
  std::size_t readies = 0;
  for (const testsupport::Captured& c : hosted.server.requests()) {
    const std::string path = path_of(c.target);
    if (c.websocket && path == kCompanyEventsPath) {
      ready = c.at;  // the stream's script says "ready" first
      ++readies;
    }
    if (!c.websocket && path == kWorkspacesPath) asked.push_back(c.at);
  }
  ASSERT_TRUE(ready) << "the company stream was never opened";
  std::vector<milliseconds> lists;
  for (const auto at : asked) lists.push_back(std::chrono::duration_cast<milliseconds>(at - *ready));
  EXPECT_TRUE(ended) << "the Account page never said the company check ended:\n" << labels(last);
  EXPECT_TRUE(as_due(lists, answer.due)) << "lists from the last of " << readies << " company stream readies: "
                                         << in_seconds(lists) << "; due: " << in_seconds(answer.due);
  EXPECT_TRUE(program->close());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CompanyListWindow,
    ::testing::Values(
        Answer{"ServerError",
               {.status = 503, .body = "down for maintenance"},
               {0s, 2s, 7s, 17s},
               "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry."},
        Answer{"UnauthorizedHtml",
               {.status = 401, .body = "<html><body>Sign in</body></html>", .headers = {{"Content-Type", "text/html"}}},
               {0s},
               "Company access could not be verified. Refresh both spaces or sign out and sign in again."}),
    [](const ::testing::TestParamInfo<Answer>& a) { return std::string(a.param.name); });

}  // namespace

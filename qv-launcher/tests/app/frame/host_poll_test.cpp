/*
 * Drives poll_host with hand-made clock instants and the harness's fake stores, so no test waits
 * for real time. One test holds the poll to its half-second spacing by changing what the store
 * returns between calls. The other sets up a disconnect request of a chosen age and checks how the
 * store's answer settles it in the shared security::State.
 */
#include "app/frame/host_poll.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "fakes.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using Instant = std::chrono::steady_clock::time_point;
using qv_stream::host_actions::ActionResult;

// Counts log lines equal to `what` as a whole. It takes the log, so call it once per stretch being
// measured.
int reads(Harness& h, std::string_view what) {
  int n = 0;
  for (const std::string& line : h.take_log()) n += line == what;
  return n;
}

TEST(HostPoll, ReadsAtMostEveryHalfSecond) {
  Harness h;
  i18n::set_resolved(i18n::Language::English);
  security::State s;
  const Instant t0{};
  h.services.stores.pending_approvals = qv_stream::host_approval::Snapshot{.pid = 7, .pending = {{.id = "r1"}}};
  poll_host(s, t0, h.services.stores);
  ASSERT_TRUE(s.pending_approvals);
  EXPECT_EQ(s.pending_approvals->pending.size(), 1u);
  poll_host(s, t0 + 499ms, h.services.stores);
  // Drops the entries of the polls so far, so the count below covers only the second poll at 499
  // ms.
  h.take_log();
  h.services.stores.pending_approvals = qv::fail("host gone");
  poll_host(s, t0 + 499ms, h.services.stores);
  EXPECT_EQ(reads(h, "read_pending_approvals"), 0);
  poll_host(s, t0 + 500ms, h.services.stores);
  EXPECT_FALSE(s.pending_approvals);  // a failed read shows none
  EXPECT_EQ(*s.host_polled_at, t0 + 500ms);
}

TEST(HostPoll, DisconnectOutcomes) {
  i18n::set_resolved(i18n::Language::English);
  struct Case {
    const char* name;
    // Three answers: a failure is an unreadable receipt, an empty optional is no receipt yet, and
    // a value is the host's outcome.
    qv::Result<std::optional<ActionResult>> result;
    std::chrono::milliseconds elapsed;
    bool still_waiting;
    const char* notice;
    bool polls_again_at_once;
  };
  // The first two rows pin the limit: at exactly 8000 ms the request still waits, at 8001 ms it is
  // given up.
  const Case cases[] = {
      {"no receipt yet", std::nullopt, 8000ms, true, nullptr, false},
      {"no receipt in time", std::nullopt, 8001ms, false,
       "Disconnect result not confirmed. Check the refreshed connection list before trying again.", false},
      {"receipt unreadable", qv::fail("status file is not valid JSON"), 100ms, false,
       "Could not verify the disconnect result: status file is not valid JSON. Refresh connections.", false},
      {"already ended", ActionResult{.disconnected = 0, .target_gone = true}, 100ms, false,
       "That connection already ended. No other connection was affected.", true},
      {"confirmed", ActionResult{.disconnected = 2}, 100ms, false, "Host confirmed: 2 connection(s) disconnected.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    security::State s;
    const Instant sent{};
    s.host_polled_at = sent + c.elapsed;  // polled just now: only the receipt is read
    s.disconnect = security::DisconnectRequest{{"n", "req-1", 7}, sent};
    h.services.stores.disconnect_result = c.result;
    poll_host(s, sent + c.elapsed, h.services.stores);
    EXPECT_EQ(s.disconnect.has_value(), c.still_waiting);
    if (c.notice)
      EXPECT_EQ(s.disconnect_notice, c.notice);
    else
      EXPECT_FALSE(s.disconnect_notice);
    // An unset poll time means no half-second wait applies, so the next poll reads the changed
    // connection list immediately.
    EXPECT_EQ(!s.host_polled_at, c.polls_again_at_once);
  }
}

}  // namespace
}  // namespace qv_launcher

/*
 * Drives host_poll::step pass by pass against stores with preset answers, and checks what it
 * reads, what it keeps and whether it asks for a redraw. The first test carries one poll state
 * through a sequence of rows, so each row depends on those before it. The second starts afresh for
 * each case and follows a disconnect request until a receipt, a read failure or a time limit turns
 * it into a page notice. Nothing sleeps: each pass gets its time as an offset added to one reading
 * of the harness clock.
 */
#include "domain/host_poll.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/i18n.hpp"
#include "domain/security.hpp"
#include "english_text.hpp"
#include "fakes.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using host_poll::Wanted;
using qv_stream::host_actions::ActionResult;
using testing::Harness;
using testing::Log;

// kOne and kTwo share pid and nonce and differ only in the request list, so a redraw between them
// can come only from the added request.
const ApprovalSnapshot kOne{.pid = 7, .nonce = "n", .pending = {{.id = "r1"}}};
const ApprovalSnapshot kTwo{.pid = 7, .nonce = "n", .pending = {{.id = "r1"}, {.id = "r2"}}};
const qv_stream::host_actions::Snapshot kStatus{.pid = 7, .supports_viewer_list = true};

// Keeps the three host reads in call order and drops other logged calls, so the comparisons below
// don't depend on what else a pass does.
Log host_reads(Harness& h) {
  Log out;
  for (auto& line : h.take_log())
    if (line == "read_pending_approvals" || line == "read_host_status" || line == "read_disconnect_result")
      out.push_back(std::move(line));
  return out;
}

// One state through a run of passes: what each pass reads and whether it asks for a frame.
TEST(HostPoll, ReadsWhatIsShownEveryHalfSecondAndDrawsOnlyAChange) {
  struct Row {
    const char* what;
    // Counted from t0, not from the previous row.
    std::chrono::milliseconds at;
    Wanted wanted;
    qv::Result<ApprovalSnapshot> pending;
    std::optional<qv_stream::host_actions::Snapshot> status;
    Log reads;
    bool redraw;
    std::optional<std::size_t> shown;  // the pending requests held after the pass
  };
  const Wanted window{.pending = true};
  const Wanted security{.pending = true, .status = true};
  // Reads fall due 500 ms after the last one, unless something newly shown forces one. The
  // Security page forces a read at 1100 ms, which moves the schedule to 1600 and then 2100 ms; so
  // the pass at 1700 ms reads nothing, though it drops the status. A failed read redraws only if
  // it takes away requests that were held: not at 0 ms, but at 2100 ms.
  const Row rows[] = {
      {"first pass reads at once", 0ms, window, qv::fail("no running host"), {}, {"read_pending_approvals"}, false, {}},
      {"not due yet", 499ms, window, kOne, {}, {}, false, {}},
      {"due: a new request is drawn", 500ms, window, kOne, {}, {"read_pending_approvals"}, true, 1},
      {"the same read draws nothing", 1000ms, window, kOne, {}, {"read_pending_approvals"}, false, 1},
      {"the Security page reads its status at once", 1100ms, security, kOne, kStatus,
       {"read_pending_approvals", "read_host_status"}, true, 1},
      {"a second request", 1600ms, security, kTwo, kStatus, {"read_pending_approvals", "read_host_status"}, true, 2},
      {"the page is left: its status is forgotten", 1700ms, window, kTwo, kStatus, {}, false, 2},
      {"the host is gone", 2100ms, window, qv::fail("approval channel is stale"), {}, {"read_pending_approvals"}, true,
       {}},
      {"the window is hidden", 2700ms, {}, kOne, {}, {}, false, {}},
      {"shown again: read at once", 2800ms, window, kOne, {}, {"read_pending_approvals"}, true, 1},
  };
  Harness h;
  host_poll::State s;
  security::State page;
  const Instant t0 = h.clock.steady_now();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    h.services.stores.pending_approvals = r.pending;
    h.services.stores.host_status = r.status;
    // Empties the log so that the reads compared below belong to this pass alone.
    h.take_log();
    std::string status;
    Services services = h.services.bundle();
    Pass pass{services, status, t0 + r.at};
    host_poll::step(s, r.wanted, page, h.services.stores, pass);
    EXPECT_EQ(host_reads(h), r.reads);
    EXPECT_EQ(pass.redraw, r.redraw);
    EXPECT_EQ(s.pending ? std::optional(s.pending->pending.size()) : std::nullopt, r.shown);
    EXPECT_EQ(s.status.has_value(), r.wanted.status && r.status.has_value());
    if (r.wanted.pending) {
      ASSERT_TRUE(host_poll::next_read(s));
      // A next read at or before the current time would make a loop that sleeps until then spin
      // without pause.
      EXPECT_GT(*host_poll::next_read(s), pass.now) << "the next read is never due already";
      EXPECT_LE(*host_poll::next_read(s), pass.now + host_poll::kInterval);
    } else {
      EXPECT_FALSE(host_poll::next_read(s)) << "nothing shown: the loop may sleep";
    }
  }
}

TEST(HostPoll, DisconnectReceiptBecomesThePageNotice) {
  // Kept in English whatever the interface language: the page translates it when drawn,
  // so a later change of language reaches it too.
  i18n::set_resolved(i18n::Language::Korean);
  struct Case {
    const char* name;
    bool page_shown;
    qv::Result<std::optional<ActionResult>> result;
    std::chrono::milliseconds elapsed;
    bool still_waiting;
    const char* notice;
    bool status_read_again;
  };
  // The wait has an inclusive limit: at 8000 ms the request is still pending, at 8001 ms it is
  // given up. Only a receipt that was really read makes the host status be read again; a timeout
  // or an unreadable receipt does not.
  const Case cases[] = {
      {"no receipt yet", true, std::nullopt, 8000ms, true, nullptr, false},
      {"no receipt in time", true, std::nullopt, 8001ms, false,
       "Disconnect result not confirmed. Check the refreshed connection list before trying again.", false},
      {"receipt unreadable", true, qv::fail("status file is not valid JSON"), 100ms, false,
       "Could not verify the disconnect result: status file is not valid JSON. Refresh connections.", false},
      {"already ended", true, ActionResult{.disconnected = 0, .target_gone = true}, 100ms, false,
       "That connection already ended. No other connection was affected.", true},
      {"confirmed", true, ActionResult{.disconnected = 2}, 100ms, false,
       "Host confirmed: 2 connection(s) disconnected.", true},
      {"page not shown: not awaited", false, ActionResult{.disconnected = 2}, 100ms, true, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    host_poll::State s;
    security::State page;
    const Instant sent = h.clock.steady_now();
    const Instant now = sent + c.elapsed;
    const Wanted wanted{.pending = true, .status = c.page_shown};
    // The state already wants what this pass wants, so nothing counts as newly shown and no read
    // is forced on that account.
    s.wanted = wanted;
    s.read_at = now;  // read just now: only the receipt is due
    // The age of the request is measured from `sent`, so the elapsed time of the case decides
    // whether it has timed out.
    page.disconnect = security::DisconnectRequest{{"n", "req-1", 7}, sent};
    h.services.stores.disconnect_result = c.result;
    h.take_log();
    std::string status;
    Services services = h.services.bundle();
    Pass pass{services, status, now};
    host_poll::step(s, wanted, page, h.services.stores, pass);
    EXPECT_EQ(page.disconnect.has_value(), c.still_waiting);
    if (c.notice) {
      EXPECT_EQ(testing::english(page.disconnect_notice), c.notice);
      EXPECT_TRUE(pass.redraw);
    } else {
      EXPECT_FALSE(page.disconnect_notice);
    }
    const Log reads = host_reads(h);
    // While the page is hidden the receipt is not even read, and the request stays pending for a
    // later pass.
    EXPECT_EQ(std::ranges::count(reads, "read_disconnect_result"), c.page_shown ? 1 : 0);
    EXPECT_EQ(std::ranges::count(reads, "read_host_status"), c.status_read_again ? 1 : 0);
  }
  // The language is shared by the whole process, so leaving Korean set would change the texts seen
  // by tests that run later.
  i18n::set_resolved(i18n::Language::English);
}

}  // namespace
}  // namespace qv_launcher

// The company's check as a table: from a state, an event gives a state and at most one
// request. The orders these rows do not name are the model test's (company_model_test).
#include "domain/company_refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace qv_launcher::company_refresh {
namespace {

using namespace std::chrono_literals;

// Well after the clock's zero, so that a row can name an instant before now, such as t0 - 1s.
const Instant t0 = Instant{} + 100s;

// Generation 7 is where the states built here start, so a new request in the tables is expected
// with 8. The number goes into both the phase and the state, which have to agree while a request
// runs.
State running(Ask ask, std::uint64_t generation = 7, Stream stream = Stream::Live, bool checked = true) {
  return State{.phase = Running{ask, Cause::Start, generation, std::nullopt}, .stream = stream, .checked = checked,
               .generation = generation};
}
State idle(Stream stream = Stream::Live, bool checked = true) {
  return State{.phase = Idle{}, .stream = stream, .checked = checked, .generation = 7};
}
State with_failures(State s, std::uint8_t failures) {
  s.failures = failures;
  return s;
}

// What a state is, for a row to say what it expects.
enum class Is { Idle, Running, Due, GaveUp };
// The cast needs Is to list the phases in the order of the phase variant's alternatives. A change
// of order on one side still compiles and makes the rows name the wrong phase.
Is is(const State& s) { return static_cast<Is>(s.phase.index()); }

// The failure count and the due time are checked even where a row leaves them out: it then expects
// a count of zero and no retry due.
struct Row {
  const char* name;
  State before;
  Event event;
  Facts facts;
  std::optional<Request> request;
  Is after;
  std::uint8_t failures = 0;
  std::optional<Instant> due = std::nullopt;
};
// googletest finds this by its name and argument type; without it a failed row would be printed as
// raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class CompanyRefreshTable : public ::testing::TestWithParam<Row> {};

TEST_P(CompanyRefreshTable, OneEventOneStateAtMostOneRequest) {
  const Row& row = GetParam();
  State s = row.before;
  const auto request = on(s, row.event, t0, row.facts);
  EXPECT_EQ(request, row.request);
  EXPECT_EQ(is(s), row.after);
  EXPECT_EQ(s.failures, row.failures);
  EXPECT_EQ(due_at(s), row.due);
  // Only the request that runs is answered: every request carries a generation of its own.
  if (request) {
    EXPECT_EQ(request->generation, s.generation);
    EXPECT_EQ(std::get<Running>(s.phase).generation, request->generation);
  }
}

// With a workspace selected, hosts may be asked for. kListed has no selection; its one use is the
// server without a stream whose lists are already there, where nothing more is asked.
const Facts kSelected{.selected = true, .listed = true};
const Facts kListed{.listed = true};

// The workspaces come before hosts: a choice asks nothing beside a running workspace list, and
// turns a due workspace retry into a request for the workspaces at once. A profile starts nothing
// in a check that runs, waits or stopped, while a press replaces even a running request; 7 becomes
// 8 and a count of 2 or 3 becomes 0. The personal space drops hosts that run or are due, but keeps
// the failure count, 2 in that row. The row names become test names, so they must be distinct and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, CompanyRefreshTable,
    ::testing::Values(
        Row{"StartAsksTheWorkspaces", idle(Stream::None, false), Wanted{Cause::Start}, {},
            Request{Ask::Workspaces, Cause::Start, 8}, Is::Running},
        Row{"AProfileWhileAListRunsAsksNothing", running(Ask::Workspaces), Wanted{Cause::Profile}, {}, std::nullopt,
            Is::Running},
        Row{"AProfileWhileARetryIsDueAsksNothing", State{.phase = Due{Ask::Workspaces, t0 + 2s}, .failures = 1},
            Wanted{Cause::Profile}, {}, std::nullopt, Is::Due, 1, t0 + 2s},
        Row{"AProfileAfterTheCheckStoppedAsksNothing", State{.phase = GaveUp{Stop::Unverified, {}}},
            Wanted{Cause::Profile}, {}, std::nullopt, Is::GaveUp},
        Row{"APressWhileAListRunsAsksAnew", with_failures(running(Ask::Workspaces), 2), Wanted{Cause::Press}, {},
            Request{Ask::Workspaces, Cause::Press, 8}, Is::Running},
        Row{"APressAfterTheRetriesWereUsedUpAsksAndCountsAnew",
            State{.phase = GaveUp{Stop::Exhausted, {}}, .failures = 3, .generation = 7}, Wanted{Cause::Press}, {},
            Request{Ask::Workspaces, Cause::Press, 8}, Is::Running},
        Row{"AChangeWhileAListRunsWaitsForIt", running(Ask::Workspaces), StreamChanged{}, {}, std::nullopt,
            Is::Running},
        Row{"AChoiceWhileTheWorkspacesRunLeavesTheHostsToTheirAnswer", running(Ask::Workspaces),
            Wanted{Cause::Selected}, kSelected, std::nullopt, Is::Running},
        Row{"AChoiceWhileAnotherWorkspacesHostsRunAsksItsOwn", running(Ask::Hosts), Wanted{Cause::Selected},
            kSelected, Request{Ask::Hosts, Cause::Selected, 8}, Is::Running},
        Row{"ThePersonalSpaceDropsTheHostsThatRun", running(Ask::Hosts), Wanted{Cause::Selected}, {}, std::nullopt,
            Is::Idle},
        Row{"ThePersonalSpaceDropsAHostsRetry", State{.phase = Due{Ask::Hosts, t0 + 5s}, .failures = 2},
            Wanted{Cause::Selected}, {}, std::nullopt, Is::Idle, 2},
        Row{"AViewerThatEndedAsksItsWorkspacesHosts", idle(), Wanted{Cause::ViewerEnded}, kSelected,
            Request{Ask::Hosts, Cause::ViewerEnded, 8}, Is::Running},
        Row{"AViewerThatEndedWhileTheWorkspacesAreDueAsksThemFirst",
            State{.phase = Due{Ask::Workspaces, t0 + 4s}, .failures = 2, .generation = 7},
            Wanted{Cause::ViewerEnded}, kSelected, Request{Ask::Workspaces, Cause::ViewerEnded, 8}, Is::Running},
        Row{"AChoiceWhileTheWorkspacesAreDueAsksThemFirst",
            State{.phase = Due{Ask::Workspaces, t0 + 4s}, .failures = 1, .generation = 7}, Wanted{Cause::Selected},
            kSelected, Request{Ask::Workspaces, Cause::Selected, 8}, Is::Running},
        Row{"AViewerThatEndedWithNothingSelectedAsksNothing", idle(), Wanted{Cause::ViewerEnded}, {}, std::nullopt,
            Is::Idle}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// The wait is counted from the time in the answer and not from now: a first failure at t0 - 1s is
// due 2 s later, at t0 + 1s. The count goes up with the failure, so 2 becomes 3 and picks the 10 s
// wait, and a failure at 3 finds no wait left, stays at 3 and gives up. A list clears the count
// even when its hosts are asked next. Unverified gives up with no retry, Retrying asks the
// workspaces at once, and an answer numbered 6 changes nothing while 7 runs.
INSTANTIATE_TEST_SUITE_P(
    Answers, CompanyRefreshTable,
    ::testing::Values(
        Row{"AListWithoutASelectionEndsTheCheck", with_failures(running(Ask::Workspaces), 2),
            Answered{7, Outcome::Listed, t0}, {}, std::nullopt, Is::Idle},
        Row{"AListWithASelectionAsksItsHostsAndEndsTheCount", with_failures(running(Ask::Workspaces), 2),
            Answered{7, Outcome::ListedHosts, t0}, kSelected, Request{Ask::Hosts, Cause::Listed, 8}, Is::Running},
        Row{"TheFirstFailureThatMayPassIsRetriedTwoSecondsAfterIt", running(Ask::Workspaces),
            Answered{7, Outcome::Transient, t0 - 1s}, {}, std::nullopt, Is::Due, 1, t0 + 1s},
        Row{"TheThirdIsRetriedTenSecondsAfterIt", with_failures(running(Ask::Hosts), 2),
            Answered{7, Outcome::Transient, t0}, kSelected, std::nullopt, Is::Due, 3, t0 + 10s},
        Row{"TheFourthGivesUp", with_failures(running(Ask::Workspaces), 3), Answered{7, Outcome::Transient, t0}, {},
            std::nullopt, Is::GaveUp, 3},
        Row{"AnAnswerNoRetryChangesGivesUpAtOnce", with_failures(running(Ask::Workspaces), 1),
            Answered{7, Outcome::Unverified, t0}, {}, std::nullopt, Is::GaveUp},
        Row{"ARefusedCompanySignInTriesTheAccountsLoginOnce", running(Ask::Hosts), Answered{7, Outcome::Retrying, t0},
            kSelected, Request{Ask::Workspaces, Cause::CredentialRetry, 8}, Is::Running},
        Row{"AnAnswerOfAnotherRequestIsStale", running(Ask::Workspaces), Answered{6, Outcome::Transient, t0}, {},
            std::nullopt, Is::Running},
        Row{"NoCompanyEndsTheCheck", running(Ask::Workspaces), Answered{7, Outcome::NoCompany, t0}, {}, std::nullopt,
            Is::Idle}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// A retry runs from its exact instant on: 1 ms early nothing happens, at t0 it is asked. Unlike a
// press it keeps the count, 1 or 2 here, so that another failure gets the next longer wait.
INSTANTIATE_TEST_SUITE_P(
    Time, CompanyRefreshTable,
    ::testing::Values(Row{"ARetryWaitsForItsTime",
                          State{.phase = Due{Ask::Workspaces, t0 + 1ms}, .failures = 1, .generation = 7}, Tick{}, {},
                          std::nullopt, Is::Due, 1, t0 + 1ms},
                      Row{"ARetryIsAskedAtItsTimeWhateverTheStream",
                          State{.phase = Due{Ask::Workspaces, t0}, .stream = Stream::Reconnecting, .failures = 1,
                                .generation = 7},
                          Tick{}, {}, Request{Ask::Workspaces, Cause::Retry, 8}, Is::Running, 1},
                      Row{"AHostsRetryIsOfTheSelection",
                          State{.phase = Due{Ask::Hosts, t0}, .failures = 2, .generation = 7}, Tick{}, kSelected,
                          Request{Ask::Hosts, Cause::Retry, 8}, Is::Running, 2}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// Connecting and Reconnecting decide what a ready means. On a first attempt, checked says that the
// start-up's check covers it, so even a due retry or a stopped check stays as it is; unchecked,
// the ready asks. After a failed attempt the ready asks in each phase but Running, where it waits,
// and starts the count again: 2 or 3 becomes 0. A server without the stream has its lists asked
// for once, unless they are known or on their way. A stream for another company replaces the
// running request, and one for the same company leaves it.
INSTANTIATE_TEST_SUITE_P(
    Streams, CompanyRefreshTable,
    ::testing::Values(
        // The first attempt's ready and the check that began with it: one request, never two.
        Row{"TheFirstAttemptsReadyAfterTheStartUpsCheckAsksNothing", idle(Stream::Connecting, true), StreamReady{},
            {}, std::nullopt, Is::Idle},
        Row{"TheFirstAttemptsReadyWhileTheStartUpsCheckRunsAsksNothingAfterIt",
            running(Ask::Workspaces, 7, Stream::Connecting), StreamReady{}, {}, std::nullopt, Is::Running},
        Row{"TheFirstAttemptsReadyLeavesTheStartUpsRetryDue",
            State{.phase = Due{Ask::Workspaces, t0 + 4s}, .stream = Stream::Connecting, .failures = 2,
                  .checked = true, .generation = 7},
            StreamReady{}, {}, std::nullopt, Is::Due, 2, t0 + 4s},
        Row{"TheFirstAttemptsReadyLeavesTheStartUpsCheckThatStopped",
            State{.phase = GaveUp{Stop::Unverified, {}}, .stream = Stream::Connecting, .checked = true,
                  .generation = 7},
            StreamReady{}, {}, std::nullopt, Is::GaveUp},
        Row{"AReadyWithNothingCheckedAsks", idle(Stream::Connecting, false), StreamReady{}, {},
            Request{Ask::Workspaces, Cause::StreamReady, 8}, Is::Running},
        // A ready after refused, silent or lost attempts: nothing announced what changed.
        Row{"AReadyAfterAFailedAttemptListsAgain", idle(Stream::Reconnecting, false), StreamReady{}, {},
            Request{Ask::Workspaces, Cause::StreamReady, 8}, Is::Running},
        Row{"AReadyAfterAFailedAttemptRestartsADueSeriesFromItself",
            State{.phase = Due{Ask::Workspaces, t0 + 4s}, .stream = Stream::Reconnecting, .failures = 2,
                  .generation = 7},
            StreamReady{}, {}, Request{Ask::Workspaces, Cause::StreamReady, 8}, Is::Running},
        Row{"AReadyAfterAFailedAttemptRestartsASeriesThatGaveUp",
            State{.phase = GaveUp{Stop::Exhausted, {}}, .stream = Stream::Reconnecting, .failures = 3,
                  .generation = 7},
            StreamReady{}, {}, Request{Ask::Workspaces, Cause::StreamReady, 8}, Is::Running},
        Row{"AReadyAfterAFailedAttemptWhileAListRunsWaitsForIt", running(Ask::Workspaces, 7, Stream::Reconnecting, false),
            StreamReady{}, {}, std::nullopt, Is::Running},
        Row{"ALiveStreamLostLeavesItsNextReadyToAsk", idle(Stream::Live, true), StreamLost{}, {}, std::nullopt,
            Is::Idle},
        Row{"AServerWithoutTheStreamHasItsListsAskedOnce", idle(Stream::Connecting, false),
            StreamEnded{.unsupported = true}, {}, Request{Ask::Workspaces, Cause::StreamUnsupported, 8}, Is::Running},
        Row{"AServerWithoutTheStreamAsksNoSecondListWhileOneRuns", running(Ask::Workspaces, 7, Stream::Connecting),
            StreamEnded{.unsupported = true}, {}, std::nullopt, Is::Running},
        Row{"AServerWithoutTheStreamAsksNothingListed", idle(Stream::Connecting, false),
            StreamEnded{.unsupported = true}, kListed, std::nullopt, Is::Idle},
        Row{"AStreamForAnotherCompanySignInAsksAtOnce", running(Ask::Hosts), StreamStarted{.same_company = false},
            kSelected, Request{Ask::Workspaces, Cause::StreamReplaced, 8}, Is::Running},
        Row{"AStreamForTheSameCompanyKeepsTheRequestUnderWay", running(Ask::Workspaces, 7, Stream::None, false),
            StreamStarted{.same_company = true}, {}, std::nullopt, Is::Running},
        Row{"ADropLeavesNothingToWaitFor", with_failures(running(Ask::Hosts), 2), Dropped{}, kSelected,
            std::nullopt, Is::Idle}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// A saved company sign-in whose stream is refused at first: the start-up's check, whatever
// it answered and whatever ran during the outage, does not stand for the ready that ends
// it. That ready lists the company once (after the request that runs, not beside it), and
// a failure after it is retried 2, 5 and 10 s after each failure, counted from the ready.
TEST(CompanyRefresh, TheReadyAfterAnOutageListsTheCompanyOnceAndCountsItsRetriesFromItself) {
  // The first two rows differ in what the start-up leaves behind: nothing due in one, a retry and
  // a count of 1 in the other. The ready has to act the same after both.
  const struct {
    const char* name;
    bool lost_while_live;     // the stream came up first, then was lost
    bool running_at_ready;    // a request of the outage still runs when the stream comes back
    Outcome start_up;         // how the start-up's list ended
  } rows[] = {
      {"refused from the start, the start-up's list answered", false, false, Outcome::Listed},
      {"refused from the start, the start-up's list failed", false, false, Outcome::Transient},
      {"refused from the start, a list still running", false, true, Outcome::Listed},
      {"lost once live", true, false, Outcome::Listed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    State s;
    Instant now = t0;
    on(s, StreamStarted{.same_company = true}, now, {});
    // The stream starts first, so that the check is asked with a stream already on its way. A
    // fresh state counts from zero, which makes this request number 1.
    ASSERT_EQ(on(s, Wanted{Cause::Start}, now, {}), (Request{Ask::Workspaces, Cause::Start, 1}));
    if (row.lost_while_live) {
      EXPECT_FALSE(on(s, StreamReady{}, now, {})) << "the start-up's check answers it";
    }
    EXPECT_FALSE(on(s, Answered{1, row.start_up, now}, now, {}));
    // Two losses in a row make the outage; neither may ask for a list, as the ready that ends it
    // will.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_FALSE(on(s, StreamLost{}, now, {}));
    }
    std::uint64_t running_generation = 1;
    if (row.running_at_ready) {
      ASSERT_TRUE(on(s, Wanted{Cause::Press}, now, {}));
      running_generation = s.generation;
    }
    // No Tick comes during these 15 s, so in the failed row the retry due at t0 + 2s still waits
    // when the ready arrives and has to give way to it.
    now += 15s;
    const auto at_ready = on(s, StreamReady{}, now, {});
    std::optional<Request> listed = at_ready;
    if (row.running_at_ready) {
      EXPECT_FALSE(at_ready) << "not beside the request that runs";
      // The ready was kept behind the press; the answer to request 2 releases it, as request 3
      // with the ready's own cause.
      listed = on(s, Answered{running_generation, Outcome::Listed, now}, now, {});
    }
    ASSERT_TRUE(listed) << "the ready after the outage listed nothing";
    EXPECT_EQ(listed->ask, Ask::Workspaces);
    EXPECT_EQ(listed->cause, Cause::StreamReady);
    // The series from the ready: failed at once, then retried 2, 5 and 10 s after each.
    std::uint64_t generation = listed->generation;
    // Failing at once each time puts the retries 2, 7 and 17 s after the ready. A count of 1 kept
    // from the start-up would make the first wait 5 s.
    const std::chrono::seconds waits[] = {2s, 5s, 10s};
    for (const auto wait : waits) {
      EXPECT_FALSE(on(s, Answered{generation, Outcome::Transient, now}, now, {}));
      EXPECT_EQ(due_at(s), now + wait);
      // The tick comes at exactly the due time, and the next failure has to carry the retry's new
      // number or it would be dropped as stale.
      now += wait;
      const auto retry = on(s, Tick{}, now, {});
      ASSERT_TRUE(retry);
      generation = retry->generation;
    }
    EXPECT_FALSE(on(s, Answered{generation, Outcome::Transient, now}, now, {}));
    EXPECT_TRUE(gave_up(s));
  }
}

// A cause that came while a request ran is asked for once that request ends, whatever
// its answer, but for one that gives up; the personal stream's word goes once a company
// stream speaks for the company.
TEST(CompanyRefresh, ACauseThatCameWhileARequestRanIsAskedForOnceItEnds) {
  // The last field is the one request that may follow the answer. A queued change goes ahead of
  // the hosts that ListedHosts would ask, while an ended viewer needs nothing of its own, since
  // those hosts are asked anyway with the cause Listed. Unverified gives up and takes the queued
  // change with it.
  const struct {
    const char* name;
    Event queued;
    Outcome outcome;
    Facts facts;
    std::optional<Request> then;
  } rows[] = {
      {"a change, after a list", StreamChanged{}, Outcome::Listed, {},
       Request{Ask::Workspaces, Cause::StreamChanged, 8}},
      {"a change, after a list with its hosts to follow", StreamChanged{}, Outcome::ListedHosts, kSelected,
       Request{Ask::Workspaces, Cause::StreamChanged, 8}},
      {"a change, after a failure that may pass", StreamChanged{}, Outcome::Transient, {},
       Request{Ask::Workspaces, Cause::StreamChanged, 8}},
      {"a change, after an answer no retry changes", StreamChanged{}, Outcome::Unverified, {}, std::nullopt},
      {"a viewer that ended, after the workspaces", Wanted{Cause::ViewerEnded}, Outcome::ListedHosts, kSelected,
       Request{Ask::Hosts, Cause::Listed, 8}},
      {"the personal stream's word", Wanted{Cause::PersonalNews}, Outcome::NoCompany, {},
       Request{Ask::Workspaces, Cause::PersonalNews, 8}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    State s = running(Ask::Workspaces);
    EXPECT_FALSE(on(s, row.queued, t0, row.facts));
    EXPECT_EQ(on(s, Answered{7, row.outcome, t0}, t0, row.facts), row.then);
    // Also zero after the transient failure: the queued cause asks at once and begins a new count,
    // in place of a retry 2 s later.
    EXPECT_EQ(s.failures, 0u);
  }
  // A change that came while one workspace's hosts ran outlives their drop: another
  // choice, or the personal space.
  for (const Facts chosen : {kSelected, Facts{}}) {
    SCOPED_TRACE(chosen.selected ? "another workspace" : "the personal space");
    State h = running(Ask::Hosts);
    on(h, StreamChanged{}, t0, kSelected);
    const auto asked = on(h, Wanted{Cause::Selected}, t0, chosen);
    if (!chosen.selected) {
      // The number moves by two, from 7 to 9, for one request, so a late answer to the dropped
      // hosts matches nothing.
      EXPECT_EQ(asked, (Request{Ask::Workspaces, Cause::StreamChanged, 9})) << "the hosts dropped, the change asked";
      continue;
    }
    EXPECT_EQ(asked, (Request{Ask::Hosts, Cause::Selected, 8}));
    // With another workspace its hosts go first as 8, and the change waits on until they are
    // listed.
    EXPECT_EQ(on(h, Answered{8, Outcome::HostsListed, t0}, t0, chosen),
              (Request{Ask::Workspaces, Cause::StreamChanged, 9}));
  }
  // A change that waits while the hosts load is the workspaces' wish: a later cause for the
  // hosts alone (a viewer of the workspace ending) does not take its place.
  {
    State h = running(Ask::Hosts);
    on(h, StreamChanged{}, t0, kSelected);
    EXPECT_FALSE(on(h, Wanted{Cause::ViewerEnded}, t0, kSelected));
    EXPECT_EQ(on(h, Answered{7, Outcome::HostsListed, t0}, t0, kSelected),
              (Request{Ask::Workspaces, Cause::StreamChanged, 8}));
  }
  // No company stream yet, so the personal news waits behind the list; the stream that starts next
  // takes that wait away, and the answer is followed by nothing.
  State s = running(Ask::Workspaces, 7, Stream::None, false);
  on(s, Wanted{Cause::PersonalNews}, t0, {});
  on(s, StreamStarted{.same_company = true}, t0, {});
  EXPECT_FALSE(on(s, Answered{7, Outcome::Listed, t0}, t0, {})) << "the company stream announces the company now";
}

}  // namespace
}  // namespace qv_launcher::company_refresh

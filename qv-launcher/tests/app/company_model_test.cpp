// The company's check over every order of events: the launcher on fakes (its pump, its
// domain steps, its live-sync reconciliation, a manual clock) is driven by generated
// sequences of what the world does (the profile's answers, the company sign-in made by a
// list, the company stream's news, the lists' answers, presses, a workspace chosen, a
// sign-out, a credential forgotten, time passing). After every step the launcher is held
// to the rules it was built to, each stated below as the product states it, and judged
// only by what it did: the requests the company directory received, and what the window
// says. The oracle keeps its own account of what is asked, owed and due; it reads no rule,
// delay or sentence from the code it judges.
//
// CI runs the seeds below, each its own case; RC_PARAMS="seed=… max_success=…" runs
// CompanyModelSeed.GivenSeed with those. A failure prints its seed and the shortest sequence
// RapidCheck found that still fails.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "domain/company_refresh.hpp"
#include "domain/refresh_schedule.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "jobs/profile.hpp"
#include "testsupport/manual_clock.hpp"

namespace qv_launcher {
namespace {
namespace company_model {

using namespace std::chrono_literals;
namespace cr = company_refresh;
using account_effects::ProfileRefreshFailure;
using account_effects::ProfileUpdate;
using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;

constexpr const char* kDirectory = "wss://quorvel.example/v1/registry";
constexpr const char* kCompany = "https://company.quorvel.example";
constexpr const char* kRecord = "/p/config/managed-viewer.json";

// ---- the rules' own words and figures ----

// A failure that may pass is retried 2, 5 and 10 s after each failure; the fourth gives up.
constexpr std::array<std::chrono::seconds, 3> kRetryWaits = {2s, 5s, 10s};
// While it is retried, with and without a list of the company's computers shown.
constexpr const char* kShowingLastList =
    "Could not refresh company computers. Showing the last list; current status and access are unavailable.";
constexpr const char* kUnreachable = "Could not reach company computers. Current status is unavailable.";
// Why the check stopped, until something asks again.
constexpr const char* kExhausted =
    "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry.";
constexpr const char* kUnverified =
    "Company access could not be verified. Refresh both spaces or sign out and sign in again.";
constexpr const char* kLinkRequired =
    "Company access could not be verified. Check your company membership with this Quorvel account on the website, "
    "then refresh.";
constexpr const char* kCompanyExpired =
    "Company sign-in expired. Check your company membership with this Quorvel account on the website, then refresh.";
constexpr const char* kUnreadable = "The company access saved on this computer cannot be read: ";
// A refused company sign-in, while the account's own login is tried once more.
constexpr const char* kAccountLoginAgain =
    "The saved company sign-in expired. Checking company access for your Quorvel account…";
// A refused account sign-in, on Account.
constexpr const char* kExpiredAccount = "Your sign-in expired. Sign in again to view this account.";
// The space selector over a company space not listed: checked, or no longer.
constexpr const char* kSelectorChecking = "Company · Checking";
constexpr const char* kSelectorUnavailable = "Company · Status unavailable";

// Sequences a seed runs in CI: eight seeds, thousands of sequences a run.
constexpr int kSequencesPerSeed = 400;

// ---- the world around the launcher ----

// A company request the launcher made, as the company directory sees it.
struct Asked {
  cr::Ask ask;
  std::uint64_t generation;  // what its answer carries back
  std::optional<std::string> workspace;
  bool login;  // no company sign-in saved: the list signs in through the account first
};
struct ProfileAsked {
  std::uint64_t generation;
  startup::AccountContext context;
  std::string token;
};

// The stores and the requests in flight. A credential is a token; a new one a new token.
struct World {
  std::optional<std::string> viewer_token;
  std::optional<std::string> company_token;
  int tokens = 0;
  std::vector<Asked> company;  // made, not answered; oldest first
  std::vector<ProfileAsked> profiles;
  std::vector<Asked> made;  // company requests made during the step under way
  // The newest request made that is not answered or dropped: the one the launcher waits
  // for. An answer sent is taken in the next pass, after that pass's reconciliation of the
  // live sync: until then the request is under way.
  std::optional<std::uint64_t> waited;
  // Takes what the launcher removed from the stores since: they act at once.
  std::function<void()> take_removals;
  // The company stream, as the server sees its connections: the worker that runs (0:
  // none), whether it is live, and whether a request began with its first attempt (or was
  // under way as it began).
  std::uint64_t stream = 0;
  bool stream_live = false;
  bool stream_checked = false;
  bool requested_in_reconcile = false;

  std::string new_token(const char* kind) { return std::string(kind) + "-" + std::to_string(++tokens); }
};

std::uint64_t identity(const std::string& token) { return std::hash<std::string>{}(token); }

std::array<std::uint8_t, 32> digest(const std::string& token) {
  std::array<std::uint8_t, 32> d{};
  const std::uint64_t h = identity(token);
  for (std::size_t i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(h >> (8 * i));
  return d;
}
// The profile job as the program has it, without its thread: the context first, then one
// request for that context, answered by the test.
class ModelAccountJobs final : public AccountJobs {
 public:
  ModelAccountJobs(World& world, testing::Log& log) : world_(world), log_(log) {}
  void refresh_profile(account::State& s) override {
    log_.push_back("refresh_profile");
    sync_profile_context(s);
    if (s.profile_refreshing || !world_.viewer_token || s.sign_out_incomplete) return;
    s.profile_refreshing = true;
    s.profile_notice.reset();
    world_.profiles.push_back({s.profile_generation, *s.context, *world_.viewer_token});
  }
  bool sync_profile_context(account::State& s) override {
    world_.take_removals();
    std::optional<account_effects::AccountCredentials> credentials;
    if (world_.viewer_token)
      credentials = account_effects::AccountCredentials{kDirectory, identity(*world_.viewer_token),
                                                        qv::Secret(*world_.viewer_token)};
    return jobs::profile::sync_context(s, std::move(credentials));
  }
  bool account_browser_context_is_current(const account_browser_effects::Facts&,
                                          const account_browser_effects::Context&) override {
    return true;
  }
  void sign_in(sign_in::State&, bool, bool) override {}
  void start_team_enrollment(team::State&, std::string, std::string, std::string) override {}
  void cancel_team_enrollment(team::State&) override {}
  void start_account_browser(account_browser_effects::State&, const account_browser_effects::Facts&,
                             qv_stream::account_browser::Destination, std::optional<std::string>) override {}
  qv::Status open_browser(std::string, account_effects::BrowserPage, Sender<account_effects::BrowserOpenUpdate>) override {
    return {};
  }
  void cleanup_sessions(directory::State&, const hosting::State&, std::string&, Sender<account_effects::SessionCleanup>,
                        std::uint64_t, bool) override {}

 private:
  World& world_;
  testing::Log& log_;
};

// The directory's jobs: the real reconciliation of the live-sync workers over what the
// world's stores hold (the workers never run; the test writes their mailboxes), a personal
// list that comes at once, and the company requests recorded for the test to answer.
class ModelDirectoryJobs final : public DirectoryJobs {
 public:
  ModelDirectoryJobs(World& world, testsupport::ManualClock& clock) : world_(world), clock_(clock) {}
  void reconcile_directory_sync(directory::State& d, team::State& t, const account::State& a) override {
    world_.take_removals();
    directory_sync::Reads reads;
    if (world_.viewer_token) {
      directory_sync::Key key{kDirectory};
      key.credential_digest = digest(*world_.viewer_token);
      reads.personal.wanted = directory_sync::Wanted{key, directory_sync::DirectorySource{kDirectory, {}, {}}};
    }
    const bool team_allowed =
        !a.sign_out_incomplete && !t.sign_in_required && t.enrollment.phase == enrollment::kTeamIdle;
    if (team_allowed && world_.company_token) {
      directory_sync::Key key{kCompany, std::nullopt, t.selected_workspace, directory::sync_account(a)};
      key.credential_digest = digest(*world_.company_token);
      reads.team.wanted = directory_sync::Wanted{key, directory_sync::DirectorySource{kCompany, {}, {}}};
    }
    const auto worker_of = [&d] { return d.sync.slots[1].worker ? d.sync.slots[1].worker->generation : 0; };
    const bool under_way = world_.waited.has_value();
    world_.requested_in_reconcile = false;
    directory::reconcile(d, t, a, std::move(reads),
                         [](std::move_only_function<void(std::stop_token)>) { return true; }, clock_.steady_now(),
                         *this);
    if (worker_of() != world_.stream) {
      world_.stream = worker_of();
      world_.stream_live = false;
      // A request the reconciliation itself made (another company's) began with it.
      world_.stream_checked = world_.requested_in_reconcile || under_way;
    }
  }
  void refresh(directory::State& d, std::string&) override {
    refresh_schedule::started(d.sync.slots[0].refresh);
    d.sync.snapshots->publish(d.hosts_generation, std::vector<HostInfo>{});
  }
  void refresh_team_workspaces(team::State& t) override {
    world_.take_removals();
    record({cr::Ask::Workspaces, running(t), std::nullopt,
            !t.login_found_nothing && world_.viewer_token && !world_.company_token});
  }
  void refresh_team_hosts(team::State& t, std::string workspace) override {
    record({cr::Ask::Hosts, running(t), std::move(workspace), false});
  }
  void launch(directory::State&, team::State&, std::string&, std::string, std::optional<Dial>) override {}
  void probe(directory::State&, std::string&, std::string, Sender<LauncherUpdate>) override {}
  bool approve(directory::State&, std::string&, Unapproved) override { return false; }
  ReapedViewers reap_viewer_children(std::vector<ViewerChild>&) override { return std::exchange(reaped, {}); }

  ReapedViewers reaped;

 private:
  static std::uint64_t running(const team::State& t) {
    const auto* r = std::get_if<cr::Running>(&t.refresh.phase);
    return r ? r->generation : ~std::uint64_t{0};
  }
  void record(Asked asked) {
    world_.requested_in_reconcile = true;
    world_.stream_checked = true;
    world_.waited = asked.generation;
    world_.company.push_back(asked);
    world_.made.push_back(std::move(asked));
  }
  World& world_;
  testsupport::ManualClock& clock_;
};

// ---- the step kinds ----

enum class Kind {
  Answer,   // the company directory answered a request
  Ready,    // the company stream came up
  Changed,  // the company stream announced a change
  Ended,    // the company stream ended: the server offers none, or refused it
  Personal, // the personal stream's news
  Press,    // Refresh, Refresh account, or Reload company access
  Viewer,   // a viewer of the selected workspace ended
  Choice,   // a space chosen
  Profile,  // the account profile answered
  SignOut,
  Time,
  Quiet,    // a stream lost or refused, a credential saved or forgotten outside
};

// Whether the company sign-in must be made again before the company is asked for: after
// "Company sign-in expired…" and after a sign-out, until the user's own "Reload company
// access". A profile that names a company lifts it where the company is not listed, which
// the oracle cannot always tell: then it is not known.
enum class SignIn { Usable, MustBeMadeAgain, Unknown };

// What the oracle knows of the company's check, from what it saw.
struct Oracle {
  // The request the launcher waits for: the newest it made, until answered or dropped.
  std::optional<Asked> waiting;
  bool waiting_login = false;  // it is the account's own login tried again
  // The retry owed after a failure that may pass: of which list, and when.
  std::optional<Instant> retry_at;
  cr::Ask retry_ask = cr::Ask::Workspaces;
  int failures = 0;  // failures that may pass in a row, of the series under way
  // Causes that came while a request ran, asked for once it ends: the workspaces (a change,
  // a ready, a press's), the personal stream's word, a selection's hosts.
  bool owed_workspaces = false;
  bool owed_personal = false;
  bool owed_hosts = false;
  // The sentence of a check that stopped, said until something asks again.
  std::optional<std::string> stopped;
  SignIn sign_in = SignIn::Usable;
  // The company stream: the worker the oracle last saw, whether its first attempt still
  // runs (no attempt refused, silent or lost), and whether a request began with it.
  std::uint64_t stream = 0;
  bool first_attempt = true;
  bool began_with_check = false;

  bool checking() const { return waiting.has_value() || retry_at.has_value(); }
};

// One step's context, set by the command that makes it.
struct StepFacts {
  bool speaking = false;         // the stream the news is of runs and may speak
  bool attempt_failed = false;   // the company stream failed an attempt in this step
  bool reconnected = false;      // ... and its ready followed before the launcher's pass
  bool unsupported = false;      // the company stream ended as the server offers none
  int press = -1;                // 0 Refresh, 1 Refresh account, 2 Reload company access
  bool names_company = false;    // the profile named a company
};

class Launcher {
 public:
  Launcher(bool viewer, bool company) {
    if (viewer) world.viewer_token = world.new_token("viewer");
    if (company) world.company_token = world.new_token("company");
    stores.configured = kDirectory;
    world.take_removals = [this] { take_removals(); };
    sync_stores();
    app = testing::make_app(Services{account, host, directory, audio, stores, stores, stores, stores, stores, stores},
                            runner, clock, waker);
    app->window = window;
    app->window_hidden = true;  // the pump's own passes; the test draws when it looks
    world.made.clear();
    app->start_initial_jobs();
    settle();
    // The start-up: the lists asked for once, with the stream that began with it.
    if (!world.made.empty()) oracle.waiting = world.made.back();
    world.made.clear();
    oracle.stream = world.stream;
    oracle.began_with_check = world.stream_checked || oracle.waiting.has_value();
  }

  // One step: what `act` does to the world or the window, the passes that follow it, and
  // the checks.
  void step(Kind kind, const std::string& what, const std::function<void()>& act, StepFacts facts = {}) {
    selected_before_ = app->team.selected_workspace;
    listed_before_ = app->team.data == team::Data::Loaded;
    had_stream_ = world.stream != 0;
    answered_.reset();
    world.made.clear();
    act();
    settle();
    check(kind, what, facts);
  }

  // The request `which` (any of those in flight) answered with `outcome`, now.
  void answer_company(std::size_t which, int outcome, int count) {
    if (world.company.empty()) return;
    const std::size_t i = which % world.company.size();
    const Asked asked = world.company[i];
    world.company.erase(world.company.begin() + static_cast<std::ptrdiff_t>(i));
    TeamUpdate u;
    u.generation = asked.generation;
    u.ended_at = clock.steady_now();
    cr::Outcome seen = cr::Outcome::Listed;
    if (asked.ask == cr::Ask::Workspaces) {
      TeamUpdate::Workspaces w{app->team.selected_workspace, TeamRefreshFailure::Transient};
      switch (outcome) {
        case 0: {
          if (asked.login && !world.company_token) world.company_token = world.new_token("company");
          if (!world.company_token) {
            w.result = TeamUpdate::NoCompany{};
            seen = cr::Outcome::NoCompany;
            break;
          }
          TeamUpdate::WorkspaceList list;
          for (int n = 0; n < count; ++n)
            list.workspaces.push_back(Workspace{"ws-" + std::to_string(n + 1), "Design " + std::to_string(n + 1),
                                                std::nullopt, std::nullopt});
          list.default_workspace = "ana@acme.example";
          w.result = std::move(list);
          break;
        }
        case 1: w.result = TeamRefreshFailure::Transient, seen = cr::Outcome::Transient; break;
        case 2: w.result = TeamRefreshFailure::Rejected, seen = cr::Outcome::Expired; break;
        case 3: w.result = TeamRefreshFailure::Other, seen = cr::Outcome::Unverified; break;
        case 4: w.result = TeamRefreshFailure::LinkRequired, seen = cr::Outcome::LinkRequired; break;
        case 5: w.result = TeamUpdate::NoCompany{}, seen = cr::Outcome::NoCompany; break;
        default: w.result = TeamUpdate::RecordUnreadable{kRecord}, seen = cr::Outcome::Unreadable; break;
      }
      u.v = std::move(w);
    } else {
      TeamUpdate::Hosts h{asked.workspace, TeamRefreshFailure::Transient};
      switch (outcome % 5) {
        case 0: h.result = std::vector<TeamHost>(static_cast<std::size_t>(count)), seen = cr::Outcome::HostsListed; break;
        case 1: h.result = TeamRefreshFailure::Transient, seen = cr::Outcome::Transient; break;
        case 2: h.result = TeamRefreshFailure::Rejected, seen = cr::Outcome::Expired; break;
        case 3: h.result = TeamRefreshFailure::Other, seen = cr::Outcome::Unverified; break;
        default: h.result = TeamUpdate::RecordUnreadable{kRecord}, seen = cr::Outcome::Unreadable; break;
      }
      u.v = std::move(h);
    }
    // Only the request the launcher waits for is answered; any other is stale.
    if (oracle.waiting && oracle.waiting->generation == asked.generation) answered_ = Answer{asked, seen, count, *u.ended_at};
    sent_ = asked.generation;
    app->team_updates.tx.send(std::move(u));
  }

  void answer_profile(std::size_t which, int outcome) {
    if (world.profiles.empty()) return;
    const std::size_t i = which % world.profiles.size();
    const ProfileAsked asked = world.profiles[i];
    world.profiles.erase(world.profiles.begin() + static_cast<std::ptrdiff_t>(i));
    ProfileUpdate u;
    u.context = asked.context;
    u.credential = qv::Secret(asked.token);
    u.generation = asked.generation;
    switch (outcome) {
      case 0:
        u.result = AccountProfile{.teams = {AccountTeam{"t-1", "Acme", "member"}}, .signed_in = true,
                                  .email = "ana@acme.example"};
        break;
      case 1: u.result = AccountProfile{.signed_in = true, .email = "ana@acme.example"}; break;
      case 2: u.result = ProfileRefreshFailure::AuthenticationRejected; break;
      default: u.result = ProfileRefreshFailure::Other; break;
    }
    profile_refused_ = outcome == 2 && app->account.context == asked.context &&
                       app->account.profile_generation == asked.generation && world.viewer_token == asked.token;
    app->profile_updates.tx.send(std::move(u));
  }

  // What the account's Team login of a list in flight saved: the company sign-in.
  void company_login() {
    const bool signing_in = std::ranges::any_of(world.company, [](const Asked& a) { return a.login; });
    if (signing_in && !world.company_token) world.company_token = world.new_token("company");
  }

  // A stream's news, while its worker runs: one that ended (unsupported, rejected) says
  // nothing more.
  void stream(std::size_t slot, directory_sync::StreamEvent event) {
    using directory_sync::StreamEvent;
    if (!speaking(slot)) return;
    const auto& worker = app->directory.sync.slots[slot].worker;
    app->directory.sync.slots[slot].mailbox->publish(event, nullptr);
    if (event == StreamEvent::Unavailable || event == StreamEvent::Rejected) ended_[slot] = worker->generation;
    if (slot == 1) world.stream_live = event == StreamEvent::Ready || (world.stream_live && event == StreamEvent::Changed);
  }
  // Whether the slot's worker runs and may still speak.
  bool speaking(std::size_t slot) const {
    const auto& worker = app->directory.sync.slots[slot].worker;
    return worker && ended_[slot] != worker->generation;
  }

  World world;
  testing::Log log;
  JobRunner runner;
  testsupport::ManualClock clock;
  ModelAccountJobs account{world, log};
  testing::FakeHostJobs host{log};
  ModelDirectoryJobs directory{world, clock};
  testing::FakeAudioJobs audio{log};
  testing::FakeStores stores{log};
  std::shared_ptr<testing::FakeWaker> waker = std::make_shared<testing::FakeWaker>();
  std::shared_ptr<testing::FakeWindow> window = std::make_shared<testing::FakeWindow>(log);
  testing::FakeLoop loop{log};
  std::unique_ptr<App> app;
  Oracle oracle;

 private:
  struct Answer {
    Asked asked;
    cr::Outcome outcome;
    int count;
    Instant at;
  };

  // What the stores answer follows the world; what the launcher removed leaves it.
  void sync_stores() {
    stores.viewer_credential = world.viewer_token.has_value();
    stores.company_credential = world.company_token.has_value();
  }
  void take_removals() {
    for (const std::string& line : std::exchange(log, {})) {
      if (line == "team_logout") world.company_token.reset();
      if (line == "forget_local_credentials") world.viewer_token.reset(), world.company_token.reset();
      if (world.viewer_token && line == "compare_and_forget_viewer_token " + *world.viewer_token)
        world.viewer_token.reset();
    }
    sync_stores();
  }
  // The passes an event wakes, until nothing more moves.
  void settle() {
    for (int pass = 0; pass < 3; ++pass) {
      sync_stores();
      app->process_background(loop);
      take_removals();
      // The pass took the answer sent: its request is under way no more.
      if (sent_ && world.waited == sent_) world.waited.reset();
      sent_.reset();
    }
  }

  std::string said() const { return i18n::english(team::notice(app->team).value_or("")); }
  bool selected() const { return app->team.selected_workspace.has_value(); }

  void check(Kind kind, const std::string& what, const StepFacts& facts);
  void judge_answer(const std::string& what, bool asked, std::optional<cr::Ask> ask);

  std::optional<std::string> selected_before_;
  bool listed_before_ = false;
  bool had_stream_ = false;
  std::optional<Answer> answered_;
  std::optional<std::uint64_t> sent_;  // the request an answer was sent for in this step
  bool profile_refused_ = false;
  std::array<std::uint64_t, 2> ended_{};
};

// The rules, each as the product states it, and what the launcher did against them.
void Launcher::check(Kind kind, const std::string& what, const StepFacts& facts) {
  const App& a = *app;
  const auto& made = world.made;
  // One request per cause: no step asks twice.
  RC_ASSERT(made.size() <= 1u);
  const bool asked = !made.empty();
  const std::optional<cr::Ask> ask = asked ? std::optional(made.front().ask) : std::nullopt;
  // A company stream that began in this step speaks for the company before anything of
  // the step is taken: the personal stream's word goes.
  if (world.stream != oracle.stream && world.stream != 0) oracle.owed_personal = false;
  const Oracle was = oracle;
  const bool waited = was.waiting.has_value();
  const Instant now = clock.steady_now();
  const auto must_ask = [&](cr::Ask wanted, const char* why) {
    if (!asked) RC_FAIL(what + ": " + why + ", and nothing was asked for");
    if (*ask != wanted)
      RC_FAIL(what + ": " + why + ", and the " + (*ask == cr::Ask::Hosts ? "hosts" : "workspaces") +
              " were asked for instead");
  };
  const auto must_not_ask = [&](const char* why) {
    if (asked) RC_FAIL(what + " asked for the company's lists: " + why);
  };
  // Whether this request continues the series of failures (the retry's own) or starts a new one.
  bool retry_made = false;

  // Nothing asks while the company sign-in must be made again, but the user's own request
  // for it, and a profile that names the company, which lifts the mark.
  const bool lifts = (kind == Kind::Press && facts.press == 2) || (kind == Kind::Profile && facts.names_company);
  if (was.sign_in == SignIn::MustBeMadeAgain && asked && !lifts)
    RC_FAIL(what + " asked for the company's lists while its sign-in must be made again");

  switch (kind) {
    case Kind::Quiet:
      must_not_ask("nothing gave a cause");
      break;

    case Kind::SignOut:
      must_not_ask("a sign-out asks for nothing");
      // Nothing asked before is waited for, nothing is due, and nothing asks until a sign-in.
      oracle.waiting.reset();
      oracle.waiting_login = false;
      oracle.retry_at.reset();
      oracle.stopped.reset();
      oracle.owed_workspaces = oracle.owed_personal = oracle.owed_hosts = false;
      oracle.failures = 0;
      oracle.sign_in = SignIn::MustBeMadeAgain;
      break;

    case Kind::Time: {
      // A retry is made at its time, of the list that failed, once.
      const bool due = was.retry_at && *was.retry_at <= now;
      if (!due) {
        must_not_ask("no retry was due");
        break;
      }
      if (was.retry_ask == cr::Ask::Hosts && !selected()) {
        must_not_ask("the hosts due again belong to no selection");
        oracle.retry_at.reset();
        break;
      }
      must_ask(was.retry_ask, "a retry's time came");
      retry_made = true;
      break;
    }

    case Kind::Answer:
      judge_answer(what, asked, ask);
      break;

    case Kind::Ready: {
      if (!facts.speaking) {
        must_not_ask("no company stream spoke");
        break;
      }
      // The stream's first ready is answered by the check that began with it (the
      // start-up's), however it ended: one request from the start to its ready. A ready
      // after a refused, silent or lost attempt lists the company again, at once or once
      // the request that runs ends, and restarts a series that is due or gave up.
      const bool first = was.first_attempt && !facts.attempt_failed;
      if (first && was.began_with_check) {
        must_not_ask("the check that began with the stream answers its first ready");
      } else if (waited) {
        must_not_ask("a request runs: the ready's list follows it");
        oracle.owed_workspaces = true;
      } else {
        must_ask(cr::Ask::Workspaces, first ? "the stream came up with nothing checked"
                                            : "the stream came back after an outage nothing announced");
      }
      break;
    }

    case Kind::Changed:
      if (!facts.speaking) {
        must_not_ask("no live company stream spoke");
        break;
      }
      // A change the stream announces lists the company again, at once or after what runs.
      if (waited) {
        must_not_ask("a request runs: the change's list follows it");
        oracle.owed_workspaces = true;
      } else {
        must_ask(cr::Ask::Workspaces, "the company stream announced a change");
      }
      break;

    case Kind::Ended:
      // A server without the company stream: the lists not in yet are asked for once,
      // while nothing else asks for them.
      if (facts.speaking && facts.unsupported && !waited && !was.retry_at && !was.stopped && !listed_before_)
        must_ask(cr::Ask::Workspaces, "the server offers no company stream and nothing is listed");
      else
        must_not_ask("the stream's end gives no cause here");
      break;

    case Kind::Personal: {
      // Without a company stream, the personal stream's news is the only word of the
      // company: it lists the company, at once or after what runs.
      const bool word = facts.speaking && !had_stream_ && world.stream == 0;
      if (!word || was.sign_in == SignIn::MustBeMadeAgain) {
        must_not_ask("the personal stream's news is no word of the company here");
      } else if (was.sign_in == SignIn::Usable) {
        if (waited) {
          must_not_ask("a request runs: the news waits for it");
          oracle.owed_personal = true;
        } else {
          must_ask(cr::Ask::Workspaces, "the personal stream's news came with no company stream");
        }
      }
      break;
    }

    case Kind::Press: {
      // Refresh and Refresh account list the company at once, in place of what runs; they
      // leave it alone while its sign-in must be made again. Reload company access is the
      // user's request for that sign-in: it always lists.
      if (a.account.sign_out_incomplete) break;
      if (facts.press == 2) {
        must_ask(cr::Ask::Workspaces, "Reload company access was pressed");
        oracle.sign_in = SignIn::Usable;
      } else if (was.sign_in == SignIn::Usable) {
        must_ask(cr::Ask::Workspaces, "Refresh was pressed");
      } else if (was.sign_in == SignIn::MustBeMadeAgain) {
        must_not_ask("the company sign-in must be made again");
      }
      break;
    }

    case Kind::Viewer:
      // A viewer of the selected workspace ended: its hosts may differ. The workspaces,
      // running or due, are the stronger wish: their answer asks the hosts too.
      if (!selected_before_ || was.sign_in == SignIn::MustBeMadeAgain) {
        must_not_ask("no workspace's viewer ended");
      } else if (was.sign_in == SignIn::Unknown && !asked) {
      } else if (waited && was.waiting->ask == cr::Ask::Workspaces) {
        must_not_ask("the workspaces that run ask the hosts when they come");
      } else if (waited) {
        must_not_ask("the hosts that run: asked again once they end");
        oracle.owed_hosts = true;
      } else if (was.retry_at && was.retry_ask == cr::Ask::Workspaces) {
        must_ask(cr::Ask::Workspaces, "the workspaces were due again when a viewer ended");
      } else {
        must_ask(cr::Ask::Hosts, "a viewer of the selected workspace ended");
      }
      break;

    case Kind::Choice: {
      const auto& now_selected = a.team.selected_workspace;
      if (now_selected == selected_before_) {
        must_not_ask("the space chosen was the one shown");
      } else if (now_selected) {
        // Another workspace: its hosts, after the workspaces that run or are due.
        if (waited && was.waiting->ask == cr::Ask::Workspaces)
          must_not_ask("the workspaces that run ask the hosts when they come");
        else if (!waited && was.retry_at && was.retry_ask == cr::Ask::Workspaces)
          must_ask(cr::Ask::Workspaces, "the workspaces were due again when another was chosen");
        else
          must_ask(cr::Ask::Hosts, "another workspace was chosen");
      } else if (waited && was.waiting->ask == cr::Ask::Hosts) {
        // The personal space: the hosts that run are for nothing shown any more; a change
        // that waited for them is still asked for.
        if (was.owed_workspaces || was.owed_personal)
          must_ask(cr::Ask::Workspaces, "a change waited for the hosts the personal space dropped");
        else
          must_not_ask("the personal space needs no company hosts");
        if (!asked) oracle.waiting.reset();
        oracle.owed_hosts = false;
      } else {
        must_not_ask("the personal space needs no company hosts");
        if (was.retry_at && was.retry_ask == cr::Ask::Hosts) oracle.retry_at.reset();
      }
      break;
    }

    case Kind::Profile:
      // A profile naming a company not listed asks for it, but only while nothing runs, is
      // due or stopped (a profile is read at every personal change: asking at each would
      // undo the check's own retries and their end). It lifts the mark of a sign-in to make
      // again where the company is not listed.
      if (!facts.names_company) {
        must_not_ask("a profile naming no company gives no cause");
        break;
      }
      if (waited || was.retry_at || was.stopped || listed_before_)
        must_not_ask("a request runs, is due or the check stopped, or the company is listed");
      if (was.sign_in != SignIn::Usable && !listed_before_ && !waited) oracle.sign_in = SignIn::Unknown;
      if (asked) RC_ASSERT(*ask == cr::Ask::Workspaces);
      break;
  }

  // A request made: it is the one waited for, it answers every cause that came before it
  // (the workspaces' answer asks the hosts too), and but for a retry it starts a new count.
  if (asked) {
    oracle.waiting = made.front();
    oracle.waiting_login = kind == Kind::Answer && answered_ && answered_->outcome == cr::Outcome::Expired;
    oracle.retry_at.reset();
    oracle.stopped.reset();
    if (!retry_made) oracle.failures = 0;
    oracle.owed_hosts = false;
    if (*ask == cr::Ask::Workspaces) oracle.owed_workspaces = oracle.owed_personal = false;
    // Whatever asked, the sign-in was usable.
    if (oracle.sign_in == SignIn::Unknown) oracle.sign_in = SignIn::Usable;
  }

  // The company stream as the server saw it in this step.
  if (facts.attempt_failed) oracle.first_attempt = false;
  if (world.stream != oracle.stream) {
    oracle.stream = world.stream;
    oracle.first_attempt = true;
    oracle.began_with_check = world.stream_checked;
    // The company stream announces the company now; the personal stream's word goes.
    if (world.stream != 0) oracle.owed_personal = false;
  } else if (asked && oracle.first_attempt) {
    oracle.began_with_check = true;
  }

  world.waited = oracle.waiting ? std::optional(oracle.waiting->generation) : std::nullopt;

  // What the window reads of the check: a request in flight is what it waits for; the
  // company is said to be checked while a request runs or a retry is due, and no longer
  // once neither; a retry is due when the oracle says.
  if (team::refreshing(a.team) != oracle.waiting.has_value())
    RC_FAIL(what + (oracle.waiting ? ": the launcher waits for no request, yet one is in flight unanswered"
                                   : ": the launcher waits for a request nothing answers"));
  const auto due = cr::due_at(a.team.refresh);
  const auto in_ms = [&](std::optional<Instant> at) {
    return at ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count()) + " ms from now"
              : std::string("none");
  };
  if (due != oracle.retry_at)
    RC_FAIL(what + ": a retry due " + in_ms(due) + ", where the rules make it " + in_ms(oracle.retry_at));
  if (team::company_check_ended(a.team) == oracle.checking())
    RC_FAIL(what + (oracle.checking() ? ": the company is said to be checked no longer while a request runs or a retry is due"
                                      : ": the company is said to be checked with nothing in flight or due"));
  if (oracle.waiting)
    RC_ASSERT(std::ranges::any_of(world.company, [&](const Asked& x) { return x.generation == oracle.waiting->generation; }));

  // The sentences, every step: why the check stopped, until something asks again; the
  // account's login tried again; a failure being retried.
  const std::string notice = said();
  if (oracle.stopped) {
    if (notice != *oracle.stopped) RC_FAIL(what + ": the check stopped, yet the window says \"" + notice + "\"");
  } else if (oracle.waiting_login) {
    RC_ASSERT(notice == std::string(kAccountLoginAgain));
  } else if (oracle.failures > 0 && oracle.checking()) {
    const std::string retrying = a.team.hosts_loaded ? kShowingLastList : kUnreachable;
    if (notice != retrying) RC_FAIL(what + ": a failure is retried, yet the window says \"" + notice + "\"");
  }

  // A refused account sign-in is said on Account.
  if (std::exchange(profile_refused_, false))
    RC_ASSERT(a.account.profile_notice == std::optional<std::string>(kExpiredAccount));
}

// An answer to the request the launcher waits for: what it shows, and what follows it.
void Launcher::judge_answer(const std::string& what, bool asked, std::optional<cr::Ask> ask) {
  const App& a = *app;
  if (!answered_) {
    // Only the newest request is answered; another's answer is stale.
    if (asked) RC_FAIL(what + ": a stale answer asked for the company's lists");
    return;
  }
  const Oracle was = oracle;
  const Answer& an = *answered_;
  oracle.waiting.reset();
  oracle.waiting_login = false;
  const auto follows = [&](cr::Ask wanted, const char* why) {
    if (!asked || *ask != wanted) RC_FAIL(what + ": " + why + ", and it was not asked for");
  };
  const auto ends = [&](const char* why) {
    if (asked) RC_FAIL(what + " was followed by a request nothing asked for: " + why);
  };
  // A cause that came while it ran is asked for once it ends; the workspaces' wish first,
  // as their answer asks the hosts too. Not after an answer no retry changes.
  const bool owed_workspaces = was.owed_workspaces || was.owed_personal;
  const bool owed_hosts = was.owed_hosts && selected();
  const auto owed_follow = [&] {
    if (owed_workspaces) follows(cr::Ask::Workspaces, "a change waited for the answer");
    else if (owed_hosts) follows(cr::Ask::Hosts, "a viewer's end waited for the answer");
    else ends("nothing waited for the answer");
  };
  const auto stop = [&](std::string sentence) {
    ends("the check stopped");
    oracle.stopped = std::move(sentence);
    oracle.failures = 0;
    oracle.owed_workspaces = oracle.owed_personal = oracle.owed_hosts = false;
  };
  switch (an.outcome) {
    case cr::Outcome::Listed:
      // The workspaces that came are shown; the selected workspace's hosts follow them.
      RC_ASSERT(a.team.data == team::Data::Loaded);
      RC_ASSERT(a.team.workspaces.size() == static_cast<std::size_t>(an.count));
      oracle.failures = 0;
      if (owed_workspaces) follows(cr::Ask::Workspaces, "a change waited for the workspaces");
      else if (selected()) follows(cr::Ask::Hosts, "the selected workspace is listed");
      else ends("no workspace is selected");
      break;
    case cr::Outcome::HostsListed:
      RC_ASSERT(a.team.hosts_loaded);
      RC_ASSERT(a.team.hosts.size() == static_cast<std::size_t>(an.count));
      oracle.failures = 0;
      owed_follow();
      break;
    case cr::Outcome::NoCompany:
      oracle.failures = 0;
      owed_follow();
      break;
    case cr::Outcome::Transient:
      // Retried 2, 5 and 10 s after each failure, then given up; a cause that waited gets
      // a request of its own now, with its own count.
      if (owed_workspaces || owed_hosts) {
        owed_follow();
      } else if (was.failures < static_cast<int>(kRetryWaits.size())) {
        ends("the retry waits for its time");
        oracle.retry_at = an.at + kRetryWaits[static_cast<std::size_t>(was.failures)];
        oracle.retry_ask = an.asked.ask;
        oracle.failures = was.failures + 1;
      } else {
        stop(kExhausted);
      }
      break;
    case cr::Outcome::Expired:
      // The refused company sign-in: the account's own login once more, or it must be made again.
      if (asked) {
        follows(cr::Ask::Workspaces, "the account's login is tried once more");
      } else {
        stop(kCompanyExpired);
        oracle.sign_in = SignIn::MustBeMadeAgain;
      }
      break;
    case cr::Outcome::Unverified:
      stop(kUnverified);
      break;
    case cr::Outcome::LinkRequired:
      stop(kLinkRequired);
      break;
    default:
      stop(std::string(kUnreadable) + kRecord);
      break;
  }
}

// ---- the commands RapidCheck generates, shrinks and shows ----

struct Model {};
using Command = rc::state::Command<Model, Launcher>;

struct AnswerCompany final : Command {
  std::size_t which = *rc::gen::inRange<std::size_t>(0, 4);
  int outcome = *rc::gen::weightedElement<int>({{6, 0}, {4, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}});
  int count = *rc::gen::inRange(1, 3);
  void run(const Model&, Launcher& l) const override {
    l.step(Kind::Answer, description(), [&] { l.answer_company(which, outcome, count); });
  }
  std::string description() const {
    static constexpr std::array<const char*, 7> kOutcomes = {"a list",        "503",       "401",
                                                             "401 html page", "link first", "no company",
                                                             "an unreadable record"};
    return "company request " + std::to_string(which) + " answered with " + kOutcomes[outcome] + " (" +
           std::to_string(count) + ")";
  }
  void show(std::ostream& os) const override { os << description(); }
};

// The company directory down for a while: each time, the request the launcher waits for
// fails as one that may pass and the clock goes on to its retry.
struct Outage final : Command {
  int times = *rc::gen::inRange(1, 5);
  void run(const Model&, Launcher& l) const override {
    for (int i = 0; i < times; ++i) {
      if (!l.oracle.waiting) return;
      const auto in_flight = std::ranges::find(l.world.company, l.oracle.waiting->generation, &Asked::generation);
      if (in_flight == l.world.company.end()) return;
      const auto which = static_cast<std::size_t>(in_flight - l.world.company.begin());
      l.step(Kind::Answer, "the request in flight failed with 503", [&] { l.answer_company(which, 1, 1); });
      const auto due = l.oracle.retry_at;
      if (!due) return;
      l.step(Kind::Time, "its retry's time came", [&] { l.clock.advance(*due - l.clock.steady_now()); });
    }
  }
  void show(std::ostream& os) const override { os << "the directory down for " << times << " requests"; }
};

struct AnswerProfile final : Command {
  std::size_t which = *rc::gen::inRange<std::size_t>(0, 2);
  int outcome = *rc::gen::weightedElement<int>({{3, 0}, {1, 1}, {2, 2}, {1, 3}});
  void run(const Model&, Launcher& l) const override {
    l.step(Kind::Profile, description(), [&] { l.answer_profile(which, outcome); }, {.names_company = outcome == 0});
  }
  std::string description() const {
    static constexpr std::array<const char*, 4> kOutcomes = {"naming the company", "naming none", "401",
                                                             "a failure that may pass"};
    return "profile " + std::to_string(which) + " answered " + kOutcomes[outcome];
  }
  void show(std::ostream& os) const override { os << description(); }
};

struct CompanyLogin final : Command {
  void run(const Model&, Launcher& l) const override {
    l.step(Kind::Quiet, "the company sign-in a list makes saved", [&] { l.company_login(); });
  }
  void show(std::ostream& os) const override { os << "the company sign-in a list makes saved"; }
};

// The company stream's news as its worker publishes it: a ready only where it is not live
// (live, a ready follows a loss, both before the launcher's next pass), a change only
// where it is.
struct CompanyStream final : Command {
  directory_sync::StreamEvent event = *rc::gen::weightedElement<directory_sync::StreamEvent>(
      {{4, directory_sync::StreamEvent::Ready},
       {3, directory_sync::StreamEvent::Changed},
       {3, directory_sync::StreamEvent::Disconnected},
       {1, directory_sync::StreamEvent::CertificateRefused},
       {1, directory_sync::StreamEvent::Unavailable},
       {1, directory_sync::StreamEvent::Rejected}});
  void run(const Model&, Launcher& l) const override {
    using directory_sync::StreamEvent;
    StepFacts facts{.speaking = l.speaking(1)};
    switch (event) {
      case StreamEvent::Ready: {
        facts.reconnected = facts.attempt_failed = facts.speaking && l.world.stream_live;
        l.step(Kind::Ready, description(), [&] {
          if (facts.reconnected) l.stream(1, StreamEvent::Disconnected);
          l.stream(1, StreamEvent::Ready);
        }, facts);
        return;
      }
      case StreamEvent::Changed:
        facts.speaking = facts.speaking && l.world.stream_live;
        l.step(Kind::Changed, description(), [&] { if (facts.speaking) l.stream(1, event); }, facts);
        return;
      case StreamEvent::Unavailable:
      case StreamEvent::Rejected:
        facts.unsupported = event == StreamEvent::Unavailable;
        l.step(Kind::Ended, description(), [&] { l.stream(1, event); }, facts);
        return;
      default:
        facts.attempt_failed = facts.speaking;
        l.step(Kind::Quiet, description(), [&] { l.stream(1, event); }, facts);
        return;
    }
  }
  std::string description() const { return "company stream: " + name(event); }
  static std::string name(directory_sync::StreamEvent e) {
    static constexpr std::array<const char*, 6> kNames = {"lost", "unsupported", "rejected", "ready", "changed",
                                                          "certificate refused"};
    return kNames[static_cast<std::size_t>(e)];
  }
  void show(std::ostream& os) const override { os << description(); }
};

// The company stream refused at each attempt for a while (a proxy answering 503), then
// accepted: the launcher sees every refusal, or only the ready that followed them.
struct CompanyOutage final : Command {
  int refusals = *rc::gen::inRange(1, 4);
  bool one_pass = *rc::gen::arbitrary<bool>();
  void run(const Model&, Launcher& l) const override {
    using directory_sync::StreamEvent;
    if (!l.speaking(1)) return;
    if (one_pass) {
      l.step(Kind::Ready, description(), [&] {
        for (int i = 0; i < refusals; ++i) l.stream(1, StreamEvent::Disconnected);
        l.stream(1, StreamEvent::Ready);
      }, {.speaking = true, .attempt_failed = true, .reconnected = true});
      return;
    }
    for (int i = 0; i < refusals; ++i)
      l.step(Kind::Quiet, "company stream: refused", [&] { l.stream(1, StreamEvent::Disconnected); },
             {.speaking = true, .attempt_failed = true});
    l.step(Kind::Ready, "company stream: ready", [&] { l.stream(1, StreamEvent::Ready); }, {.speaking = true});
  }
  std::string description() const {
    return "company stream refused " + std::to_string(refusals) + " times, then ready" +
           (one_pass ? " (all before one pass)" : "");
  }
  void show(std::ostream& os) const override { os << description(); }
};

struct PersonalStream final : Command {
  directory_sync::StreamEvent event = *rc::gen::element(
      directory_sync::StreamEvent::Ready, directory_sync::StreamEvent::Changed, directory_sync::StreamEvent::Disconnected);
  void run(const Model&, Launcher& l) const override {
    const Kind kind = event == directory_sync::StreamEvent::Disconnected ? Kind::Quiet : Kind::Personal;
    l.step(kind, description(), [&] { l.stream(0, event); }, {.speaking = l.speaking(0)});
  }
  std::string description() const { return "personal stream: " + CompanyStream::name(event); }
  void show(std::ostream& os) const override { os << description(); }
};

struct Press final : Command {
  int which = *rc::gen::inRange(0, 3);
  void run(const Model&, Launcher& l) const override {
    App& a = *l.app;
    l.step(
        Kind::Press, description(),
        [&] {
          if (which == 0) a.apply(actions::RefreshAll{});
          else if (which == 1) a.apply(actions::RefreshAccount{});
          else a.apply(actions::RefreshWorkspaces{});
        },
        {.press = which});
  }
  std::string description() const {
    static constexpr std::array<const char*, 3> kNames = {"Refresh", "Refresh account", "Reload company access"};
    return std::string("pressed ") + kNames[static_cast<std::size_t>(which)];
  }
  void show(std::ostream& os) const override { os << description(); }
};

struct Choose final : Command {
  std::size_t index = *rc::gen::inRange<std::size_t>(0, 4);
  void run(const Model&, Launcher& l) const override {
    App& a = *l.app;
    std::optional<std::string> workspace;
    if (index > 0 && !a.team.workspaces.empty()) workspace = a.team.workspaces[(index - 1) % a.team.workspaces.size()].id;
    l.step(Kind::Choice, description(), [&] { a.apply(actions::SelectRemoteScope{workspace}); });
  }
  std::string description() const {
    return index == 0 ? "chose the personal space" : "chose workspace " + std::to_string(index);
  }
  void show(std::ostream& os) const override { os << description(); }
};

struct SignOut final : Command {
  void run(const Model&, Launcher& l) const override {
    l.step(Kind::SignOut, "signed out", [&] { l.app->apply(actions::SignOut{}); });
  }
  void show(std::ostream& os) const override { os << "signed out"; }
};

struct ViewerCredential final : Command {
  bool present = *rc::gen::arbitrary<bool>();
  void run(const Model&, Launcher& l) const override {
    l.step(Kind::Quiet, description(), [&] {
      if (present) l.world.viewer_token = l.world.new_token("viewer");
      else l.world.viewer_token.reset();
    });
  }
  std::string description() const {
    return present ? "another personal sign-in saved outside" : "the personal sign-in forgotten outside";
  }
  void show(std::ostream& os) const override { os << description(); }
};

struct Advance final : Command {
  int ms = *rc::gen::weightedOneOf<int>({{3, rc::gen::inRange(50, 1500)}, {2, rc::gen::inRange(1500, 12000)}});
  void run(const Model&, Launcher& l) const override {
    l.step(Kind::Time, description(), [&] { l.clock.advance(std::chrono::milliseconds(ms)); });
  }
  std::string description() const { return std::to_string(ms) + " ms passed"; }
  void show(std::ostream& os) const override { os << description(); }
};

void viewer_ended(Launcher& l) {
  App& a = *l.app;
  l.step(Kind::Viewer, "a viewer of the selected workspace ended", [&] {
    if (a.team.selected_workspace) l.directory.reaped = {{{*a.team.selected_workspace, "h-1"}}, false};
  });
}

struct ViewerEnded final : Command {
  void run(const Model&, Launcher& l) const override { viewer_ended(l); }
  void show(std::ostream& os) const override { os << "a viewer of the selected workspace ended"; }
};

// Causes that come one after another while a request runs, as they do when a busy company
// changes: a change announced, a viewer ending, the personal stream's word, the hosts'
// answer; most often while a workspace just chosen has its hosts asked for.
struct Meanwhile final : Command {
  bool choose = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
  // Half the time the order a waiting change is most easily lost in: announced while the
  // hosts load, a viewer of the workspace ending after it, then the hosts' answer.
  std::vector<int> causes = *rc::gen::oneOf(
      rc::gen::just(std::vector<int>{0, 1, 3}),
      rc::gen::container<std::vector<int>>(*rc::gen::inRange<std::size_t>(2, 5),
                                           rc::gen::weightedElement<int>({{3, 0}, {3, 1}, {1, 2}, {2, 3}})));
  void run(const Model&, Launcher& l) const override {
    using directory_sync::StreamEvent;
    App& a = *l.app;
    if (choose && !a.team.workspaces.empty()) {
      const auto other = std::ranges::find_if(a.team.workspaces, [&](const Workspace& w) {
        return w.id != a.team.selected_workspace;
      });
      if (other != a.team.workspaces.end())
        l.step(Kind::Choice, "chose " + other->id, [&] { a.apply(actions::SelectRemoteScope{other->id}); });
      // The chosen workspace's stream comes up while its hosts load.
      if (l.speaking(1) && !l.world.stream_live)
        l.step(Kind::Ready, "company stream: ready", [&] { l.stream(1, StreamEvent::Ready); }, {.speaking = true});
    }
    for (const int cause : causes) {
      switch (cause) {
        case 0: {
          const bool live = l.speaking(1) && l.world.stream_live;
          l.step(Kind::Changed, "company stream: changed", [&] { if (live) l.stream(1, StreamEvent::Changed); },
                 {.speaking = live});
          break;
        }
        case 1: viewer_ended(l); break;
        case 2:
          l.step(Kind::Personal, "personal stream: changed", [&] { l.stream(0, StreamEvent::Changed); },
                 {.speaking = l.speaking(0)});
          break;
        default:
          l.step(Kind::Answer, "the hosts in flight answered", [&] {
            const auto hosts = std::ranges::find(l.world.company, cr::Ask::Hosts, &Asked::ask);
            if (hosts != l.world.company.end())
              l.answer_company(static_cast<std::size_t>(hosts - l.world.company.begin()), 0, 2);
          });
          break;
      }
    }
  }
  void show(std::ostream& os) const override {
    static constexpr std::array<const char*, 4> kNames = {"a change", "a viewer's end", "the personal stream's word",
                                                          "the hosts' answer"};
    os << (choose ? "another workspace chosen, then meanwhile:" : "meanwhile:");
    for (const int cause : causes) os << " " << kNames[static_cast<std::size_t>(cause)] << ",";
  }
};

// The Account and Computers tabs as the window draws them: a refused account sign-in is
// said, and the space selector over a company not listed says it is checked exactly while
// a request runs or a retry is due.
void look(Launcher& l, testing::HeadlessUi& ui, bool refused) {
  App& a = *l.app;
  a.window_hidden = false;
  const bool checking = l.oracle.checking();
  for (const Tab tab : {Tab::Account, Tab::Computers}) {
    a.tab = tab;
    ui.draw(a);
    if (ui.recorder.control(kSelectorChecking)) RC_ASSERT(checking);
    if (ui.recorder.control(kSelectorUnavailable)) RC_ASSERT(!checking);
    if (refused && tab == Tab::Account) RC_ASSERT(ui.recorder.has_text(kExpiredAccount));
  }
  a.window_hidden = true;
}

void sequences(const rc::detail::TestParams& params) {
  testing::HeadlessUi ui;
  const auto property = [&ui] {
    const bool viewer = *rc::gen::weightedElement<bool>({{4, true}, {1, false}});
    const bool company = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
    Launcher launcher(viewer, company);
    rc::state::check(Model{}, launcher,
                     rc::state::gen::execOneOfWithArgs<
                         AnswerCompany, AnswerCompany, AnswerCompany, AnswerCompany, Outage, AnswerProfile,
                         AnswerProfile, CompanyLogin, CompanyStream, CompanyStream, CompanyStream, CompanyStream,
                         CompanyStream, CompanyOutage, PersonalStream, Press, Press, Choose, Choose, SignOut,
                         ViewerCredential, Advance, Advance, Advance, Advance, ViewerEnded, Meanwhile>());
    const bool refused = launcher.app->account.profile_notice == std::optional<std::string>(kExpiredAccount);
    look(launcher, ui, refused);
  };
  rc::detail::TestMetadata metadata;
  metadata.id = "CompanyModel";
  metadata.description = "the company's check over every order of events";
  const auto result = rc::detail::checkTestable(property, metadata, params);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream out;
    rc::detail::printResultMessage(result, out);
    FAIL() << "seed " << params.seed << " (run it again with RC_PARAMS=\"seed=" << params.seed
           << "\" and the filter CompanyModelSeed.GivenSeed):\n"
           << out.str();
  }
}

class CompanyModel : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(CompanyModel, HoldsOverEveryOrderOfEvents) {
  rc::detail::TestParams params;
  params.seed = GetParam();
  params.maxSuccess = kSequencesPerSeed;
  params.maxSize = 60;
  sequences(params);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CompanyModel,
                         ::testing::Values(std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{5},
                                           std::uint64_t{8}, std::uint64_t{13}, std::uint64_t{21},
                                           std::uint64_t{34}));

// A seed and count of one's own: RC_PARAMS="seed=… max_success=…".
TEST(CompanyModelSeed, GivenSeed) {
  if (!std::getenv("RC_PARAMS")) GTEST_SKIP() << "RC_PARAMS names no seed";
  sequences(rc::detail::configuration().testParams);
}

}  // namespace company_model
}  // namespace
}  // namespace qv_launcher

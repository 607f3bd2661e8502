// The company's check over every order of events: the launcher on fakes (its pump, its
// domain steps, its live-sync reconciliation, a manual clock) is driven by generated
// sequences of what the world does (the profile's answers, the company sign-in made by a
// list, the company stream's news, the lists' answers, presses, a workspace chosen, a
// sign-out, a credential forgotten, time passing), and after every step the test holds:
// every request has a cause and no cause gets two; nothing is asked for while nothing is
// answered or due; a transient failure is retried 2, 5 and 10 s after it, then given up
// with its sentence; an answer no retry changes gives up at once with its sentence; the
// lists that came are shown; a refused account sign-in is said on Account; once all is
// answered, nothing says the company is being checked.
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
constexpr const char* kExpiredAccount = "Your sign-in expired. Sign in again to view this account.";
constexpr const char* kAccountLoginAgain = "The saved company sign-in expired. Checking company access for your Quorvel account…";
constexpr const char* kCompanyExpired =
    "Company sign-in expired. Check your company membership with this Quorvel account on the website, then refresh.";
constexpr const char* kLinkRequired =
    "Company access could not be verified. Check your company membership with this Quorvel account on the website, "
    "then refresh.";
constexpr const char* kRecord = "/p/config/managed-viewer.json";
// Sequences a seed runs in CI: eight seeds, thousands of sequences a run.
constexpr int kSequencesPerSeed = 400;

// ---- the world around the launcher ----

// A company request the launcher made, as the company directory sees it.
struct Asked {
  cr::Ask ask;
  std::uint64_t generation;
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
  // Takes what the launcher removed from the stores since: they act at once.
  std::function<void()> take_removals;
  // The company stream as it began: its worker, and whether a request began since (or was
  // under way as it began, which answers for it too).
  std::uint64_t stream = 0;
  bool stream_checked = false;
  bool stream_checked_by_request = false;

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
    const bool under_way = std::holds_alternative<cr::Running>(t.refresh.phase);
    directory::reconcile(d, t, a, std::move(reads),
                         [](std::move_only_function<void(std::stop_token)>) { return true; }, clock_.steady_now(),
                         *this);
    if (worker_of() != world_.stream) {
      world_.stream = worker_of();
      // A request the reconciliation itself made (another company's) is recorded already.
      world_.stream_checked = world_.stream_checked_by_request || under_way;
    }
    world_.stream_checked_by_request = false;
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
    world_.stream_checked = true;
    world_.stream_checked_by_request = true;
    world_.company.push_back(asked);
    world_.made.push_back(std::move(asked));
  }
  World& world_;
  testsupport::ManualClock& clock_;
};

// ---- the step kinds and what each may ask ----

// What a step is, for what it may ask: a fresh cause must ask for the lists (at once, or
// once the request under way ends), news may, the rest must not.
enum class Kind {
  Answer,      // a request's answer: what follows it (the hosts, a retry's wait, a queued cause)
  News,        // a server without a company stream, the personal stream's news
  Ready,       // the company stream's ready: asks unless a request began since the stream did
  Profile,     // a profile naming a company: asks only while nothing runs, is due or stopped
  Fresh,       // a press, a change the company stream announces, a viewer that ended
  Quiet,       // a stream lost or refused, a credential saved or forgotten outside
  SignOut,     // asks nothing, and nothing asked before is waited for
  Time,        // the clock: only a retry whose time came
  Choice,      // a workspace chosen: its hosts
};

// What the test knows of the check from what it saw: a retry it expects and when, the
// failures in a row it counted, and a cause that came while a request ran.
struct Oracle {
  std::optional<Instant> retry_at;
  cr::Ask retry_ask = cr::Ask::Workspaces;
  int failures = 0;
  bool owed_workspaces = false;
  bool owed_hosts = false;
  bool owed_personal = false;  // the personal stream's news while no company stream ran
  bool stopped = false;  // the last answer gave up, and nothing asked since
  bool stream_live = false;  // the company stream that runs came up
  std::uint64_t stream = 0;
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
    world.made.clear();
    oracle.stream = world.stream;
  }

  // One step: what `act` does to the world or the window, the passes that follow it, and
  // the checks. `reaches` says whether a fresh cause reached the check at all (a stream
  // event with no stream, a viewer of no workspace, a press while the company sign-in
  // must be made again do not); a cause for the hosts says so with `hosts`.
  void step(Kind kind, const std::string& what, const std::function<void()>& act, bool reaches = false,
            bool hosts = false) {
    before_ = app->team.refresh;
    checked_before_ = world.stream_checked;
    answered_.reset();
    world.made.clear();
    act();
    settle();
    check(kind, what, reaches, hosts);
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
    const auto* running = std::get_if<cr::Running>(&app->team.refresh.phase);
    const bool taken = running && running->generation == asked.generation &&
                       (asked.ask == cr::Ask::Workspaces || asked.workspace == app->team.selected_workspace);
    if (taken) answered_ = Answer{asked, seen, count, *u.ended_at};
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
    const auto& worker = app->directory.sync.slots[slot].worker;
    if (!worker || ended_[slot] == worker->generation) return;
    app->directory.sync.slots[slot].mailbox->publish(event, nullptr);
    if (event == directory_sync::StreamEvent::Unavailable || event == directory_sync::StreamEvent::Rejected)
      ended_[slot] = worker->generation;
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
    }
  }

  std::string said() const { return i18n::english(team::notice(app->team).value_or("")); }

  void check(Kind kind, const std::string& what, bool reaches, bool hosts) {
    const App& a = *app;
    const cr::State& now = a.team.refresh;
    const Instant t = clock.steady_now();
    const auto& made = world.made;
    // One request per cause: no step asks twice.
    RC_ASSERT(made.size() <= 1u);
    const bool asked = !made.empty();

    // Every request has a cause: these steps give none.
    const bool retry_due = oracle.retry_at && *oracle.retry_at <= t;
    const bool causeless = kind == Kind::Quiet || kind == Kind::SignOut || (kind == Kind::Time && !retry_due);
    if (causeless && asked) RC_FAIL(what + " asked for the company's lists with nothing to ask for");
    // After an answer, only what follows it: the selection's hosts after its workspaces, the
    // account's login after a refused company sign-in, or a cause that came meanwhile.
    if (kind == Kind::Answer && asked && answered_) {
      const cr::Outcome o = answered_->outcome;
      const bool follows = made.front().ask == cr::Ask::Hosts
                               ? o == cr::Outcome::Listed || oracle.owed_hosts
                               : o == cr::Outcome::Expired || oracle.owed_workspaces || oracle.owed_personal;
      if (!follows) RC_FAIL(what + " was followed by a request nothing asked for");
    }
    // A choice asks its workspace's hosts, or the workspaces a cause asked for meanwhile.
    if (kind == Kind::Choice && asked && made.front().ask != cr::Ask::Hosts && !oracle.owed_workspaces)
      RC_FAIL(what + " asked for the workspaces with nothing owed");
    // News while a request is under way is that request's to answer.
    const bool ran = std::holds_alternative<cr::Running>(before_.phase);
    if ((kind == Kind::News || kind == Kind::Profile || kind == Kind::Ready) && asked && ran)
      RC_FAIL(what + " asked again while a request was under way");
    // A profile is read at every personal change: it asks nothing while a retry is due or
    // after the check stopped.
    if (kind == Kind::Profile && asked && (oracle.retry_at || oracle.stopped))
      RC_FAIL(what + " asked though a retry was due or the check had stopped");
    // A ready asks for the list unless a request began since its stream did: once.
    if (kind == Kind::Ready && reaches) {
      if (checked_before_ && asked) RC_FAIL(what + " asked again for a list a request since the stream began gave");
      if (!checked_before_ && !ran && !asked) RC_FAIL(what + " asked for nothing though nothing was checked");
      if (!checked_before_ && ran) oracle.owed_workspaces = true;
    }

    // A retry due by now is made, once, at its time.
    if (kind == Kind::Time && retry_due) {
      RC_ASSERT(asked);
      RC_ASSERT(made.front().ask == oracle.retry_ask);
    }

    // A fresh cause is asked for at once, or once the request under way ends.
    if (kind == Kind::News && personal_news_ && ran && !asked && !a.directory.sync.slots[1].worker)
      oracle.owed_personal = true;
    if (kind == Kind::Fresh && reaches && !asked) {
      if (!std::holds_alternative<cr::Running>(before_.phase))
        RC_FAIL(what + " asked for nothing though nothing ran");
      (hosts ? oracle.owed_hosts : oracle.owed_workspaces) = true;
    }

    // The answer taken: what it shows, and what the check does next.
    if (answered_) {
      const Answer& an = *answered_;
      switch (an.outcome) {
        case cr::Outcome::Listed:
          RC_ASSERT(a.team.data == team::Data::Loaded);
          RC_ASSERT(a.team.workspaces.size() == static_cast<std::size_t>(an.count));
          oracle.failures = 0;
          break;
        case cr::Outcome::HostsListed:
          RC_ASSERT(a.team.hosts_loaded);
          RC_ASSERT(a.team.hosts.size() == static_cast<std::size_t>(an.count));
          oracle.failures = 0;
          break;
        case cr::Outcome::NoCompany: oracle.failures = 0; break;
        case cr::Outcome::Transient:
          if (asked) {
            oracle.failures = 0;
          } else if (oracle.failures < 3) {
            oracle.retry_at = an.at + cr::kRetryDelays[static_cast<std::size_t>(oracle.failures)];
            oracle.retry_ask = an.asked.ask;
            ++oracle.failures;
            RC_ASSERT(cr::due_at(now) == oracle.retry_at);
            RC_ASSERT(said() == std::string(a.team.hosts_loaded ? team::kShowingLastList : team::kUnreachable));
          } else {
            RC_ASSERT(said() == std::string(team::kRetriesExhausted));
            RC_ASSERT(team::company_check_ended(a.team));
            oracle.failures = 0;
          }
          break;
        case cr::Outcome::Expired:
          // The refused company sign-in: the account's own login once more, or it is said.
          if (asked) RC_ASSERT(said() == std::string(kAccountLoginAgain));
          else RC_ASSERT(said() == std::string(kCompanyExpired));
          oracle.failures = 0;
          break;
        case cr::Outcome::Unverified:
          RC_ASSERT(!asked);
          RC_ASSERT(said() == std::string(team::kAccessUnverified));
          oracle.failures = 0;
          break;
        case cr::Outcome::LinkRequired:
          RC_ASSERT(!asked);
          RC_ASSERT(said() == std::string(kLinkRequired));
          oracle.failures = 0;
          break;
        default:
          RC_ASSERT(!asked);
          RC_ASSERT(said() == "The company access saved on this computer cannot be read: " + std::string(kRecord));
          oracle.failures = 0;
          break;
      }
      // A cause that came while it ran is asked for now; after a failure that may pass, by
      // the retry; after one that cannot, by nothing until something new asks.
      const bool gives_up = an.outcome == cr::Outcome::Unverified || an.outcome == cr::Outcome::LinkRequired ||
                            an.outcome == cr::Outcome::Unreadable ||
                            (an.outcome == cr::Outcome::Expired && !asked) ||
                            (an.outcome == cr::Outcome::Transient && !asked && !oracle.retry_at);
      oracle.stopped = gives_up;
      const bool retried = an.outcome == cr::Outcome::Transient && !asked;
      const bool owed = oracle.owed_workspaces || (oracle.owed_hosts && a.team.selected_workspace);
      if (owed && !gives_up && !retried && !asked)
        RC_FAIL(what + ": a cause that came while it ran was never asked for");
      if (gives_up) oracle.owed_workspaces = oracle.owed_hosts = oracle.owed_personal = false;
    }

    // A request made by any step but the retry's own starts a new count; it answers every
    // cause that came before it (the workspaces' answer asks the hosts too).
    if (asked) {
      oracle.retry_at.reset();
      oracle.stopped = false;
      if (kind != Kind::Time) oracle.failures = 0;
      oracle.owed_hosts = false;
      if (made.front().ask == cr::Ask::Workspaces) oracle.owed_workspaces = oracle.owed_personal = false;
    }
    if (!a.team.selected_workspace && oracle.retry_ask == cr::Ask::Hosts) oracle.retry_at.reset();
    if (kind == Kind::SignOut) oracle = Oracle{.stream_live = oracle.stream_live, .stream = oracle.stream};
    // The company stream: up with its ready; changes while an up stream is down go
    // unannounced, so its next ready asks again.
    if (world.stream != oracle.stream) {
      oracle.stream = world.stream;
      oracle.stream_live = false;
      // The company stream announces the company now; the personal stream's word goes.
      if (world.stream != 0) oracle.owed_personal = false;
    }
    if (kind == Kind::Ready && reaches) oracle.stream_live = true;
    if (kind == Kind::Quiet && lost_ && std::exchange(oracle.stream_live, false)) world.stream_checked = false;

    // Nothing is checked that nothing answers: a request the check waits for is in
    // flight, a retry it waits for is the one the test counted.
    if (const auto* r = std::get_if<cr::Running>(&now.phase)) {
      const bool in_flight = std::ranges::any_of(world.company, [&](const Asked& x) {
        return x.generation == r->generation && x.ask == r->ask;
      });
      if (!in_flight) RC_FAIL("the check waits for a request that is not in flight");
    }
    RC_ASSERT(cr::due_at(now) == oracle.retry_at);
    if (world.company.empty() && !oracle.retry_at) RC_ASSERT(team::company_check_ended(a.team));

    // A refused account sign-in is said on Account.
    if (std::exchange(profile_refused_, false))
      RC_ASSERT(a.account.profile_notice == std::optional<std::string>(kExpiredAccount));
  }

  cr::State before_;
  bool checked_before_ = false;
  std::optional<Answer> answered_;
  bool profile_refused_ = false;
  std::array<std::uint64_t, 2> ended_{};

 public:
  bool lost_ = false;           // the step is the company stream's loss
  bool personal_news_ = false;  // the step is the personal stream's ready or change
};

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

// The company directory down for a while: each time, the request in flight fails as one
// that may pass and the clock goes on to its retry.
struct Outage final : Command {
  int times = *rc::gen::inRange(1, 5);
  void run(const Model&, Launcher& l) const override {
    for (int i = 0; i < times; ++i) {
      const auto* r = std::get_if<cr::Running>(&l.app->team.refresh.phase);
      if (!r) return;
      const auto in_flight = std::ranges::find(l.world.company, r->generation, &Asked::generation);
      if (in_flight == l.world.company.end()) return;
      const auto which = static_cast<std::size_t>(in_flight - l.world.company.begin());
      l.step(Kind::Answer, "the request in flight failed with 503", [&] { l.answer_company(which, 1, 1); });
      const auto due = cr::due_at(l.app->team.refresh);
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
    // Only a profile naming a company not listed may ask.
    l.step(outcome == 0 ? Kind::Profile : Kind::Quiet, description(), [&] { l.answer_profile(which, outcome); });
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

struct CompanyStream final : Command {
  directory_sync::StreamEvent event = *rc::gen::weightedElement<directory_sync::StreamEvent>(
      {{3, directory_sync::StreamEvent::Ready},
       {3, directory_sync::StreamEvent::Changed},
       {3, directory_sync::StreamEvent::Disconnected},
       {1, directory_sync::StreamEvent::CertificateRefused},
       {1, directory_sync::StreamEvent::Unavailable},
       {1, directory_sync::StreamEvent::Rejected}});
  void run(const Model&, Launcher& l) const override {
    using directory_sync::StreamEvent;
    const Kind kind = event == StreamEvent::Changed       ? Kind::Fresh
                      : event == StreamEvent::Ready       ? Kind::Ready
                      : event == StreamEvent::Unavailable ? Kind::News
                                                          : Kind::Quiet;
    l.lost_ = event == StreamEvent::Disconnected || event == StreamEvent::CertificateRefused;
    l.step(kind, description(), [&] { l.stream(1, event); }, l.speaking(1));
    l.lost_ = false;
  }
  std::string description() const { return "company stream: " + name(event); }
  static std::string name(directory_sync::StreamEvent e) {
    static constexpr std::array<const char*, 6> kNames = {"lost", "unsupported", "rejected", "ready", "changed",
                                                          "certificate refused"};
    return kNames[static_cast<std::size_t>(e)];
  }
  void show(std::ostream& os) const override { os << description(); }
};

struct PersonalStream final : Command {
  directory_sync::StreamEvent event = *rc::gen::element(
      directory_sync::StreamEvent::Ready, directory_sync::StreamEvent::Changed, directory_sync::StreamEvent::Disconnected);
  void run(const Model&, Launcher& l) const override {
    const Kind kind = event == directory_sync::StreamEvent::Disconnected ? Kind::Quiet : Kind::News;
    l.personal_news_ = kind == Kind::News && l.speaking(0);
    l.step(kind, description(), [&] { l.stream(0, event); });
    l.personal_news_ = false;
  }
  std::string description() const { return "personal stream: " + CompanyStream::name(event); }
  void show(std::ostream& os) const override { os << description(); }
};

struct Press final : Command {
  int which = *rc::gen::inRange(0, 3);
  void run(const Model&, Launcher& l) const override {
    App& a = *l.app;
    // Refresh and Refresh account leave the company alone while its sign-in must be made
    // again; the company's own reload clears that first.
    const bool reaches = !a.account.sign_out_incomplete && (which == 2 || !a.team.sign_in_required);
    l.step(
        Kind::Fresh, description(),
        [&] {
          if (which == 0) a.apply(actions::RefreshAll{});
          else if (which == 1) a.apply(actions::RefreshAccount{});
          else a.apply(actions::RefreshWorkspaces{});
        },
        reaches);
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

struct ViewerEnded final : Command {
  void run(const Model&, Launcher& l) const override {
    App& a = *l.app;
    l.step(
        Kind::Fresh, "a viewer of the selected workspace ended",
        [&] {
          if (a.team.selected_workspace) l.directory.reaped = {{{*a.team.selected_workspace, "h-1"}}, false};
        },
        a.team.selected_workspace.has_value() && !a.team.sign_in_required, true);
  }
  void show(std::ostream& os) const override { os << "a viewer of the selected workspace ended"; }
};

// The Account and Computers tabs as the window draws them: a refused account sign-in is
// said, and once nothing is in flight or due, nothing says the company is being checked.
void look(Launcher& l, testing::HeadlessUi& ui, bool refused) {
  App& a = *l.app;
  a.window_hidden = false;
  for (const Tab tab : {Tab::Account, Tab::Computers}) {
    a.tab = tab;
    ui.draw(a);
    if (l.world.company.empty() && !l.oracle.retry_at)
      RC_ASSERT(!ui.recorder.control("Company · Checking"));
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
                         CompanyStream, PersonalStream, Press, Press, Choose, Choose, SignOut, ViewerCredential, Advance,
                         Advance, Advance, Advance, ViewerEnded>());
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

// Registering this computer as a company host: the shared enrollment rules as tables, the
// attempt's phases, and the real job against the company directory stand-in over TLS on
// loopback, with its messages applied by the pump's step as the shell would. Real files
// in a temporary HOME and profile.
#include <gtest/gtest.h>

#include <filesystem>

#include "domain/enrollment.hpp"
#include "domain/hosting.hpp"
#include "domain/input_rules.hpp"
#include "enrollment_job.hpp"
#include "fakes.hpp"
#include "jobs/company_host_enrollment.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/enrollment_cancellation.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "receive.hpp"
#include "support_fakes.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
namespace te = qv_stream::team_enrollment;
namespace n = enrollment::notice;
using namespace std::chrono_literals;
using Update = enrollment::CompanyHostEnrollmentUpdate;
using Kind = startup::CompanyHostRegistrationState::Kind;

// Sixty-four letters, the length a registration key has in these tests. The fixture gives this key
// to workspace ws-1, so a request with it registers, while a key of sixty-four c's has the same
// length and is turned down for its content alone.
const std::string kKey(64, 'b');

using testing::next;

// The first two rows wrap a typed error in context text and must still be known by their type. The
// other rows have text alone to go by, so the order in which fragments are tried matters: "invalid
// expiration" must give kHostInvalidTime although it also speaks of expiring. Text that matches
// nothing falls back to kHostUnreachable.
TEST(CompanyHostEnrollmentRules, ClassifiesByTypeThenByTheFirstMatchingFragment) {
  struct Case {
    qv::Error error;
    enrollment::CompanyHostEnrollmentOutcome outcome;
  } cases[] = {
      {te::enrollment_cancelled().context("enroll host"), enrollment::kHostCancelled},
      {te::existing_company_registration().context("register computer"), enrollment::kHostNameTaken},
      {qv::Error("Team enrollment was denied"), enrollment::kHostDenied},
      {qv::Error("host process 4242 is running; stop it before Team enrollment"), enrollment::kHostRunning},
      {qv::Error("Team enrollment approval failed (HTTP 404)"), enrollment::kHostUnsupported},
      {qv::Error("something else entirely"), enrollment::kHostUnreachable},
      // The whole chain counts, in any case of letters.
      {qv::Error("timeout").context("Employee sign-in is no longer authorized"), enrollment::kHostEmployeeSignIn},
      // "Registration key expired" is a rejected key, not an expired request.
      {qv::Error("Registration key expired"), enrollment::kHostKeyRejected},
      {qv::Error("the code expired before approval"), enrollment::kHostExpired},
      {qv::Error("could not publish the result"), enrollment::kHostNotSaved},
      {qv::Error("cannot read the host identity"), enrollment::kHostLocalIdentity},
      {qv::Error("Team enrollment response contained an invalid expiration"), enrollment::kHostInvalidTime},
  };
  for (const Case& c : cases)
    EXPECT_EQ(enrollment::classify_company_host_enrollment_error(c.error), c.outcome) << c.error.to_string();
  // The notice function has no words for success: given kHostRegistered it returns the same text
  // as for kHostUnreachable. The job tests below expect n::kRegistered after a registration, so
  // the success outcome has to be handled before this function is asked.
  EXPECT_EQ(std::string(enrollment::company_host_enrollment_notice(enrollment::kHostRegistered)),
            enrollment::company_host_enrollment_notice(enrollment::kHostUnreachable));
}

TEST(CompanyHostEnrollmentRules, KeyAuthorityApprovalPageAndNames) {
  const std::string company = std::string(qv_net::kHostedCompanyOrigin) + "/";
  const std::string web(qv_net::kHostedWebOrigin);
  for (const auto& [given, want] : std::vector<std::pair<std::string, std::string>>{
           {web + "/", company},
           {web + "//", company},
           {std::string(qv_net::kHostedAccountOrigin) + "/", company},
           {"https://self.example//", "https://self.example//"},
       })
    EXPECT_EQ(enrollment::key_registration_authority(given), want) << given;

  // The directory is a wss address and the approval page an https one. They count as the same
  // place because host and port agree, and the code is joined on as a fragment: page
  // "/team/activate" with code "AB-12" ends in "/team/activate#code=AB-12".
  const std::string dir = "wss://127.0.0.1:4433";
  const std::string origin = "https://127.0.0.1:4433";
  EXPECT_EQ(enrollment::approval_url(dir, origin + "/team/activate", "AB-12").value(),
            origin + "/team/activate#code=AB-12");
  // The first three rows break the code and the rest break the page: another host, no path, a path
  // starting with two slashes, a query, and a fragment of its own. The code becomes the page's
  // fragment, so a page that already has one leaves no place for it.
  for (const auto& [page, code] : std::vector<std::pair<std::string, std::string>>{
           {origin + "/team/activate", "AB/1"},
           {origin + "/team/activate", "A B"},
           {origin + "/team/activate", ""},
           {"https://other.example/team/activate", "AB"},
           {origin, "AB"},
           {origin + "//evil.example/x", "AB"},
           {origin + "/team?x=1", "AB"},
           {origin + "/team#x", "AB"},
       })
    EXPECT_FALSE(enrollment::approval_url(dir, page, code)) << page << " " << code;

  // This character takes four bytes in UTF-8 and two units in UTF-16, so 64 of them are 256 bytes,
  // 64 characters and 128 units. They pass and a 65th fails, as 128 plain letters pass and 129
  // fail: the limit is 128 UTF-16 units. Counting bytes would refuse the first string, and
  // counting characters would accept the second.
  std::string astral;
  for (int i = 0; i < 64; ++i) astral += "\xF0\x9F\x98\x80";
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
           {std::string(128, 'a'), true},
           {astral, true},
           {astral + "\xF0\x9F\x98\x80", false},
           {std::string(129, 'a'), false},
           {"Office\tPC", false},
           {" Office", false},
           {"", false},
       })
    EXPECT_EQ(enrollment::device_name_valid(name), ok) << name.size();

  // A missing directory, an unencrypted ws address and a bare host with port each get their own
  // message, so the page can say what to change. The wss form is accepted and comes back as an
  // https origin with a closing slash.
  EXPECT_EQ(enrollment::team_enrollment_authority(std::nullopt).error(),
            "Configure the Quorvel hosted directory to connect this device.");
  EXPECT_EQ(enrollment::team_enrollment_authority("ws://127.0.0.1:80").error(),
            "Team enrollment requires a secure HTTPS hosted directory.");
  EXPECT_EQ(enrollment::team_enrollment_authority("127.0.0.1:4433").error(),
            "Team enrollment is available through the hosted directory only.");
  EXPECT_EQ(enrollment::team_enrollment_authority(dir).value(), origin + "/");
}

TEST(CompanyHostEnrollmentState, InstructionsOnlyOnceAndOnlyForTheRunningAttempt) {
  enrollment::CompanyHostEnrollmentState s;
  EXPECT_FALSE(s.show_instructions(0, "C", "P", "", 1, {})) << "idle";
  // A started attempt returns its generation, 1 for the first, and begin returns nothing while one
  // runs. Later messages carry that number, and one that does not match the running attempt is
  // refused without touching the state.
  const auto g = s.begin();
  ASSERT_EQ(g, 1u);
  EXPECT_FALSE(s.begin()) << "one attempt at a time";
  EXPECT_FALSE(s.show_instructions(*g - 1, "C", "P", "", 1, {})) << "older generation";
  EXPECT_TRUE(s.show_instructions(*g, "C", "P", "f", 1, {}));
  EXPECT_FALSE(s.show_instructions(*g, "D", "Q", "", 2, {})) << "second one";
  // The refused second instructions leave the first ones in place, so the code on the card stays
  // the one the user was first shown.
  EXPECT_EQ(std::get<enrollment::CompanyHostInstructions>(s.attempt.phase).code, "C");

  // A cancel the flow refused because it is saving: the real end still arrives and counts.
  EXPECT_TRUE(s.mark_cancel_requested(false));
  // The argument says whether the flow accepted the cancel. False moves the phase to
  // PhaseFinishing instead of dropping the attempt, and from there a further request is refused,
  // even with true.
  EXPECT_TRUE(std::holds_alternative<enrollment::PhaseFinishing>(s.attempt.phase));
  EXPECT_FALSE(s.mark_cancel_requested(true)) << "only from Requesting or Instructions";
  // Finishing hands the outcome back once, for the matching generation. The wrong number returns
  // nothing and leaves the attempt running, which is why the next call still succeeds; the repeat
  // fails because the attempt has already ended.
  EXPECT_FALSE(s.finish(*g + 1, enrollment::kHostRegistered));
  EXPECT_EQ(s.finish(*g, enrollment::kHostRegistered), enrollment::kHostRegistered);
  EXPECT_FALSE(s.finish(*g, enrollment::kHostRegistered)) << "exactly once";

  s.begin();
  s.registration_key.assign(kKey);
  s.notice = "x";
  // The second begin took generation 2 and invalidating moves on to 3, so a late message numbered
  // 2 no longer matches. The typed key and the notice go with the attempt.
  s.invalidate();
  EXPECT_TRUE(s.attempt.idle());
  EXPECT_EQ(s.attempt.generation, 3u);
  EXPECT_TRUE(s.registration_key.empty());
  EXPECT_FALSE(s.notice);
}

// A company with one workspace, the computer name saved, and the hosting step the pump runs.
class CompanyHostEnrollment : public testing::EnrollmentJobTest {
 public:
  // Some tests call this again in mid-body to start over, so it has to stand being repeated. The
  // saved name must equal the default of by_code, since a different one is refused, and the
  // registration must be NotRegistered, since Checking and Active are refused too.
  void SetUp() override {
    EnrollmentJobTest::SetUp();
    company_.add_workspace("ws-1", kKey);
    qv_stream::settings::Conf host;
    host.set("name", "Office PC");
    ASSERT_TRUE(host.save(qv_stream::settings::host_path()));
    fakes_.stores.configured = directory_;
    s_.enrollment_tx = updates_.tx;
    s_.registration.kind = Kind::NotRegistered;
  }

  // The last two fields are the employee's workspace and the registration key. With both left
  // empty the request takes the device code path, where someone approves the code on a page.
  actions::StartCompanyHostEnrollment by_code(std::string name = "Office PC") const {
    return {authority(), std::move(name), std::nullopt, std::nullopt};
  }
  // The configured directory is passed beside the request, which names its own authority. A
  // request built before directory_ changes therefore no longer fits it, and the refusal table
  // uses this.
  void start(actions::StartCompanyHostEnrollment r) {
    jobs::company_host_enrollment::start(env_, s_, std::move(r), directory_);
  }
  // The next update, applied as the pump would; false when none came.
  bool pump() {
    // One call takes one message, so a test has to pump once for the instructions and again for
    // the end. The return value says that a message was applied, not that it changed the state.
    auto update = next(updates_.rx);
    if (!update) return false;
    hosting::apply(s_, support_, std::move(*update), open_.tx, pass_);
    return true;
  }
  bool logged(const std::string& line) const { return std::ranges::find(log_, line) != log_.end(); }

  Channel<Update> updates_ = make_channel<Update>(nullptr);
  Channel<account_effects::BrowserOpenUpdate> open_ = make_channel<account_effects::BrowserOpenUpdate>(nullptr);
  support::State support_;
  hosting::State s_;
  std::optional<ManagedHostChild> capture_holder_;  // a host this launcher does not own
};

TEST_F(CompanyHostEnrollment, DeviceCodeOpensTheApprovalPageOnceThenRegisters) {
  // A key left in the input field is not part of a device code request. Starting wipes it all the
  // same, so the secret does not stay in the page state.
  s_.company_host_enrollment.registration_key.assign(kKey);
  start(by_code());
  EXPECT_TRUE(s_.company_host_enrollment.registration_key.empty());
  ASSERT_TRUE(pump());
  // This reference points into the current phase. The pump after the approval replaces that phase,
  // so everything read through it has to be checked before then.
  const auto& shown = std::get<enrollment::CompanyHostInstructions>(s_.company_host_enrollment.attempt.phase);
  EXPECT_EQ(shown.page, server_.origin() + "/team/activate");
  EXPECT_EQ(shown.fingerprint.size(), 64u);
  EXPECT_GT(shown.expires_at_ms, 0u);
  EXPECT_TRUE(logged("open_browser " + server_.origin() + "/team/activate#code=" + shown.code));
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kOpeningApproval);

  // The job waits for this approval, so it comes after the instructions were received. The
  // following pump then delivers the end of the attempt.
  ASSERT_TRUE(company_.approve());
  ASSERT_TRUE(pump());
  EXPECT_TRUE(s_.company_host_enrollment.attempt.idle());
  EXPECT_FALSE(s_.company_host_enrollment_cancel);
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kRegistered);
  EXPECT_TRUE(logged("refresh_company_host_registration"));
  EXPECT_EQ(qv_stream::managed_session::load_host_policy().value()->workspace_id, "ws-1");
  EXPECT_TRUE(fs::exists(testsupport::host_runtime().session / "host-identity.pem") ||
              fs::exists(testsupport::host_runtime().runtime / "host-identity.pem"));
  // Counted at the end, so that applying the final update is also shown not to open the page a
  // second time.
  EXPECT_EQ(std::ranges::count_if(log_, [](const std::string& l) { return l.starts_with("open_browser"); }), 1);
}

TEST_F(CompanyHostEnrollment, CancelWhileWaitingEndsWithTheCancelledNotice) {
  start(by_code());
  ASSERT_TRUE(pump());
  jobs::company_host_enrollment::cancel(s_);
  // Cancelling changes the phase at once, but the attempt is still running until the job reports
  // its end. That report sets the idle phase and the notice, so a second pump is needed.
  EXPECT_TRUE(std::holds_alternative<enrollment::PhaseCancelling>(s_.company_host_enrollment.attempt.phase));
  ASSERT_TRUE(pump());
  EXPECT_TRUE(s_.company_host_enrollment.attempt.idle());
  EXPECT_EQ(s_.company_host_enrollment.notice,
            enrollment::company_host_enrollment_notice(enrollment::kHostCancelled));
  EXPECT_FALSE(qv_stream::managed_session::load_host_policy().value());
}

TEST_F(CompanyHostEnrollment, AbandonedAttemptsLateEndIsDropped) {
  start(by_code());
  ASSERT_TRUE(pump());
  jobs::company_host_enrollment::abandon(s_);
  // The message does arrive, so the pump returns true. Its generation is no longer the current
  // one, and so neither the phase nor the notice changes.
  ASSERT_TRUE(pump());  // the job's Finished of the old generation
  EXPECT_TRUE(s_.company_host_enrollment.attempt.idle());
  EXPECT_FALSE(s_.company_host_enrollment.notice);
}

TEST_F(CompanyHostEnrollment, RegistrationKeyForTheCompanyIdRegistersWithoutInstructions) {
  // With a key there is nothing to approve, so the first update is already the end and one pump is
  // enough. The workspace id given here shows up in the path of the request.
  start({authority(), "Office PC", std::nullopt, std::pair{std::string("ws-1"), qv::Secret(kKey)}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kRegistered);
  EXPECT_EQ(company_.requests_to("/v2/workspaces/ws-1/host-key-enrollments").size(), 1u);
  EXPECT_FALSE(std::ranges::any_of(log_, [](const std::string& l) { return l.starts_with("open_browser"); }));

  // A wrong key is the key notice, with the automatic host disarmed.
  fs::remove(testsupport::host_runtime().config / "managed-host.json");
  // An armed rule is put in place so that the last check has something to lose: the refused key
  // must remove the rule altogether.
  s_.auto_host = hosting::AutoHostRule{.armed = true};
  start({authority(), "Office PC", std::nullopt, std::pair{std::string("ws-1"), qv::Secret(std::string(64, 'c'))}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(s_.company_host_enrollment.notice,
            enrollment::company_host_enrollment_notice(enrollment::kHostKeyRejected));
  EXPECT_FALSE(s_.auto_host);
}

TEST_F(CompanyHostEnrollment, EmployeeSignInCarriesTheWorkspaceNameAndOpensNoPage) {
  const std::string token(64, 'f');
  // The directory knows the employee's token, and the computer name is already registered there,
  // so the attempt gets as far as the name and ends with kHostNameTaken. The credential file must
  // exist before the start, because an employee request without one is refused.
  company_.add_employee(token);
  company_.add_registered_name("Office PC");
  testsupport::write_file(testsupport::host_runtime().config / "managed-viewer.json",
                          R"({"version":2,"authority":")" + server_.origin() + R"(","viewer_token":")" + token +
                              "\"}");
  start({authority(), "Office PC", std::pair{std::string("ws-7"), std::string("Design")}, std::nullopt});
  std::optional<Update> update;
  // Instructions may come any number of times, including none, and each must carry the workspace
  // name. The loop stops at the first other update, which is left unapplied for the lines below,
  // or when nothing comes, which the assertion catches.
  while ((update = next(updates_.rx)) && std::holds_alternative<Update::Instructions>(update->v)) {
    EXPECT_EQ(std::get<Update::Instructions>(update->v).instructions.workspace_name, "Design");
    hosting::apply(s_, support_, std::move(*update), open_.tx, pass_);
  }
  ASSERT_TRUE(update);
  hosting::apply(s_, support_, std::move(*update), open_.tx, pass_);
  EXPECT_EQ(s_.company_host_enrollment.notice,
            enrollment::company_host_enrollment_notice(enrollment::kHostNameTaken));
  EXPECT_FALSE(std::ranges::any_of(log_, [](const std::string& l) { return l.starts_with("open_browser"); }));
}

TEST_F(CompanyHostEnrollment, StartRefusalsSetTheirNoticeAndStartNothing) {
  // Each row starts from a request that would be accepted and spoils one thing, through either the
  // fixture or the request. The expected notice thus belongs to that one check.
  struct Case {
    const char* name;
    std::function<void(CompanyHostEnrollment&, actions::StartCompanyHostEnrollment&)> set;
    std::optional<std::string> notice;  // none: silent
  } cases[] = {
      {"authority of another directory",
       [](auto&, auto& r) { r.authority = "https://other.example/"; }, n::kHostDirectoryChanged},
      {"a self-hosted directory", [](auto& t, auto&) { t.directory_ = "127.0.0.1:1"; },
       n::kHostDirectoryChanged},
      {"employee without a saved credential",
       [](auto&, auto& r) { r.employee = std::pair{std::string("ws-7"), std::string("Design")}; },
       n::kHostDirectoryChanged},
      {"name with a tab", [](auto&, auto& r) { r.name = "Office\tPC"; }, n::kComputerName},
      {"name of 129 letters", [](auto&, auto& r) { r.name = std::string(129, 'a'); }, n::kComputerName},
      {"name other than the saved one", [](auto&, auto& r) { r.name = "Other PC"; }, n::kSavedNameChanged},
      {"registration being checked", [](auto& t, auto&) { t.s_.registration.kind = Kind::Checking; },
       n::kWillNotReplace},
      {"registration active", [](auto& t, auto&) { t.s_.registration.kind = Kind::Active; }, n::kWillNotReplace},
      {"identity folder path taken by a file",
       [](auto&, auto&) {
         fs::remove_all(testsupport::host_runtime().runtime);
         testsupport::write_file(testsupport::host_runtime().runtime, "");
       },
       n::kIdentityFolder},
      {"an attempt runs",
       [](auto& t, auto&) { t.s_.company_host_enrollment.attempt.phase = enrollment::PhaseRequesting{}; },
       std::nullopt},
      {"another host holds the capture lock",
       [](auto& t, auto&) {
         // The lock file names a live process that this launcher does not own. The fixture member
         // keeps the child for the rest of the test, and the file is removed after the table so
         // that it does not block later tests.
         t.capture_holder_.emplace(testing::host_child());
         testsupport::write_file(*qv_stream::hostlock::lock_path(), std::to_string(t.capture_holder_->id()));
       },
       n::kAnotherHost},
  };
  for (const Case& c : cases) {
    // SetUp renews the profile and the registration kind but leaves the enrollment state alone, so
    // that is cleared separately. The key is then filled in again to show that every refusal wipes
    // it.
    SetUp();
    s_.company_host_enrollment = {};
    s_.company_host_enrollment.registration_key.assign(kKey);
    auto r = by_code();
    c.set(*this, r);
    // Read after the row has made its change, so the comparison covers the start alone. A refused
    // start must not use up a generation, even when another attempt is running.
    const auto generation = s_.company_host_enrollment.attempt.generation;
    start(std::move(r));
    EXPECT_EQ(s_.company_host_enrollment.notice, c.notice) << c.name;
    EXPECT_TRUE(s_.company_host_enrollment.registration_key.empty()) << c.name;
    EXPECT_EQ(s_.company_host_enrollment.attempt.generation, generation) << c.name;
    // A refusal is decided inside the start call, so no update may follow it. The short wait gives
    // a job started by mistake time to report.
    EXPECT_FALSE(next(updates_.rx, 50ms)) << c.name;
  }
  EXPECT_TRUE(company_.requests().empty());
  fs::remove(*qv_stream::hostlock::lock_path());
}

// The Computer Name was changed outside the page: the refusal brings the saved name onto
// the card, and pressing again with it registers.
TEST_F(CompanyHostEnrollment, AChangedComputerNameIsShownSoThatTheNextPressStarts) {
  // Loaded before the name is changed on disk, so the page still holds "Office PC" while the
  // settings file says "Studio PC". The start compares with the file and refuses the older name.
  auto page = settings_view::SettingsState::load();
  s_.settings_page = &page;
  qv_stream::settings::Conf host;
  host.set("name", "Studio PC");
  ASSERT_TRUE(host.save(qv_stream::settings::host_path()));
  start(by_code("Office PC"));
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kSavedNameChanged);
  const auto shown = settings_view::company_host_registration_name(page, s_.company_host_enrollment.fallback_name);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "Studio PC");
  start(by_code(*shown));
  ASSERT_TRUE(pump());
  EXPECT_TRUE(std::holds_alternative<enrollment::CompanyHostInstructions>(s_.company_host_enrollment.attempt.phase));
  // The restarted attempt is waiting for an approval that will not come. Cancelling it and taking
  // its last message ends the job before the test does.
  jobs::company_host_enrollment::cancel(s_);
  ASSERT_TRUE(pump());
}

TEST_F(CompanyHostEnrollment, AProfileThatNeverHostedGetsItsIdentityFolderMadePrivate) {
  fs::remove_all(testsupport::host_runtime().runtime);
  start({authority(), "Office PC", std::nullopt, std::pair{std::string("ws-1"), qv::Secret(kKey)}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kRegistered);
  // The folder was removed above, so these permissions are the ones the job gave it. The mask
  // keeps the bits of group and others, and none of them may be set.
  const auto mode = fs::status(testsupport::host_runtime().runtime).permissions();
  EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_TRUE(fs::exists(testsupport::host_runtime().runtime / "host-identity.pem"));
}

// ---- the support host's hand-off ----

class CompanyHostEnrollmentHandoff : public CompanyHostEnrollment {
 public:
  void SetUp() override {
    CompanyHostEnrollment::SetUp();
    support_ = support::State::load(backend_);
    // With this pointer set, a start sees the support page and can ask it to hand over the
    // capture. The parent fixture leaves it unset, so its tests run without any hand-off.
    s_.support = &support_;
  }
  // The support page receiving through a standalone host child that holds the capture.
  std::shared_ptr<support_fakes::WindowCtl> standalone_host() {
    // The window is delivered between two polls, so that the support state first asks for it and
    // then takes it up. The child and the capture owner get the same number, 4242, which marks the
    // holder as the support page's own host and not a stranger.
    support_.poll();
    auto ctl = backend_->deliver_window();
    support_.poll();
    ctl->child = 4242;
    backend_->owner = std::optional<std::uint32_t>(4242);
    return ctl;
  }
  // The window, the child and the capture owner must all change before the poll, because the poll
  // is what lets the support state notice that its host has left.
  void child_exits(support_fakes::WindowCtl& ctl) {
    ctl.exited = true;
    ctl.child.reset();
    backend_->owner = std::optional<std::uint32_t>();
    support_.poll();
  }
  actions::StartCompanyHostEnrollment by_key() const {
    return {authority(), "Office PC", std::nullopt, std::pair{std::string("ws-1"), qv::Secret(kKey)}};
  }

  std::shared_ptr<support_fakes::FakeBackend> backend_ =
      std::make_shared<support_fakes::FakeBackend>(dir_ / "support" / "launcher.conf");
};

TEST_F(CompanyHostEnrollmentHandoff, AParkedKeyRequestResumesWithACopyOfTheKeyOnceTheHostLeaves) {
  auto ctl = standalone_host();
  auto& e = s_.company_host_enrollment;
  start(by_key());
  EXPECT_TRUE(std::holds_alternative<enrollment::PhaseRequesting>(e.attempt.phase));
  EXPECT_EQ(e.notice, n::kWaitingForSupportHost);
  // Parking shows as a running attempt, but the request with its key lies in prepared and no job
  // exists yet. The support host has been asked once to let go.
  ASSERT_TRUE(e.prepared && e.prepared->registration);
  EXPECT_EQ(ctl->releases, 1);
  EXPECT_FALSE(next(updates_.rx, 50ms)) << "nothing runs while parked";

  hosting::resume_parked_enrollment(s_, support_, pass_);
  EXPECT_TRUE(e.prepared) << "waits while the hand-off is pending";
  EXPECT_FALSE(fakes_.host.company_host_request);

  child_exits(*ctl);
  ASSERT_EQ(support_.enrollment_handoff_status(), support::HandoffStatus::Released);
  // Resuming gives up the parked attempt, which moves the generation on by one, and hands the
  // request to the host service. Left running, that attempt would make the new start refuse
  // without a word.
  const auto generation = e.attempt.generation;
  hosting::resume_parked_enrollment(s_, support_, pass_);
  EXPECT_FALSE(e.prepared);
  EXPECT_EQ(e.attempt.generation, generation + 1);
  auto& request = fakes_.host.company_host_request;
  ASSERT_TRUE(request && request->registration);
  EXPECT_EQ(request->authority, authority());
  // The key must still be whole here, after the parked request it came from has been cleared.
  EXPECT_TRUE(request->registration->second.equals(kKey));
  // The fake started nothing, so the hand-off ended with the idle phase.
  EXPECT_FALSE(support_.enrollment_handoff);
  EXPECT_FALSE(support_.enrollment_active);

  // The same request started for real registers, and its end ends the new hand-off.
  start(std::move(*request));
  EXPECT_TRUE(support_.enrollment_active);
  ASSERT_TRUE(pump());
  EXPECT_EQ(e.notice, n::kRegistered);
  // One request over the whole test: neither parking nor resuming contacted the directory, only
  // the real start did.
  EXPECT_EQ(company_.requests_to("/v2/workspaces/ws-1/host-key-enrollments").size(), 1u);
  EXPECT_FALSE(support_.enrollment_handoff);
  EXPECT_FALSE(support_.enrollment_active);
}

TEST_F(CompanyHostEnrollmentHandoff, RefusalsEndTheHandoff) {
  // A support session in progress cannot be borrowed.
  standalone_host();
  support_.connected = true;
  start(by_key());
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kHostingActive);
  EXPECT_TRUE(s_.company_host_enrollment.attempt.idle());
  EXPECT_FALSE(s_.company_host_enrollment.prepared);
  EXPECT_FALSE(support_.enrollment_active);
  EXPECT_FALSE(support_.enrollment_handoff);

  // Another host holds the capture lock once the support host is gone.
  SetUp();
  // Owner 77 is not the support page's child, so there is nobody to ask for a release and the
  // request is refused instead of parked.
  backend_->owner = std::optional<std::uint32_t>(77);
  start(by_key());
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kHostingActive);
  EXPECT_FALSE(next(updates_.rx, 50ms));
  EXPECT_TRUE(company_.requests().empty());
}

TEST_F(CompanyHostEnrollmentHandoff, AHostThatNeverLeavesPausesTheParkedRequestUntilCancelled) {
  auto ctl = standalone_host();
  start(by_key());
  ASSERT_TRUE(s_.company_host_enrollment.prepared);
  // The fake clock passes the hand-off's time limit without real waiting, and the poll turns that
  // into Failed. Resuming then changes the notice but keeps the request, so it is neither started
  // nor lost.
  backend_->clock_.advance(16s);
  support_.poll();
  ASSERT_EQ(support_.enrollment_handoff_status(), support::HandoffStatus::Failed);
  hosting::resume_parked_enrollment(s_, support_, pass_);
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kNotReleased);
  EXPECT_TRUE(s_.company_host_enrollment.prepared);
  EXPECT_FALSE(fakes_.host.company_host_request);

  // A parked request has no job behind it, so cancelling sets the notice and the idle phase
  // directly and no update follows. The hand-off outlives the request, because the host was
  // already told to leave.
  jobs::company_host_enrollment::cancel(s_);
  EXPECT_EQ(s_.company_host_enrollment.notice, n::kParkedCancelled);
  EXPECT_FALSE(s_.company_host_enrollment.prepared);
  EXPECT_TRUE(s_.company_host_enrollment.attempt.idle());
  EXPECT_FALSE(support_.enrollment_active);
  ASSERT_TRUE(support_.enrollment_handoff) << "kept until the released child exits";
  child_exits(*ctl);
  EXPECT_FALSE(support_.enrollment_handoff);
  EXPECT_FALSE(next(updates_.rx, 50ms));
}

}  // namespace
}  // namespace qv_launcher

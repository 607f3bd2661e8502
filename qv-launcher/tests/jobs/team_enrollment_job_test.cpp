// Connecting this viewer to a company by e-mail: the start's refusals, the real job
// against the company directory stand-in over TLS on loopback (link sent, confirmed,
// cancelled), its messages applied by the pump's Team step, and the failure classifier.
#include <gtest/gtest.h>

#include <filesystem>

#include "domain/enrollment.hpp"
#include "domain/team.hpp"
#include "enrollment_job.hpp"
#include "fakes.hpp"
#include "jobs/team_enrollment.hpp"
#include "qv_stream/enrollment_cancellation.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "testsupport/host_runtime.hpp"
#include "receive.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
namespace te = qv_stream::team_enrollment;
using namespace std::chrono_literals;
using EnrollmentUpdate = enrollment::TeamEnrollmentUpdate;
using Outcome = enrollment::TeamEnrollmentOutcome;

using testing::next;

// The cancellation row wraps its error in further context and must still come out as Cancelled, so
// added context may not hide the error's type. The other rows are told apart by their text:
// "EXPIRED" in capitals still gives Expired, while "invalid expiration" has to give InvalidTime
// instead. A reworded message can therefore change what the user is told.
TEST(TeamEnrollmentRules, ClassifiesByTypeThenByTheFirstMatchingFragment) {
  struct Case {
    qv::Error error;
    Outcome outcome;
  } cases[] = {
      {te::enrollment_cancelled().context("enroll viewer"), Outcome::Cancelled},
      {qv::Error("Team enrollment response contained an invalid expiration"), Outcome::InvalidTime},
      {qv::Error("the e-mail link EXPIRED"), Outcome::Expired},
      {qv::Error("HTTP 403").context("Forbidden"), Outcome::Denied},
      {qv::Error("Team enrollment approval failed (HTTP 404)"), Outcome::Unsupported},
      {qv::Error("managed-viewer.json already exists; refusing to overwrite or reassign it"), Outcome::AlreadyEnrolled},
      {qv::Error("another Team enrollment is already using this configuration directory"), Outcome::Busy},
      {qv::Error("temporarily rate limited"), Outcome::RateLimited},
      {qv::Error("the credential could not be saved"), Outcome::NotSaved},
      {qv::Error("connection refused"), Outcome::Unreachable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(enrollment::classify_team_enrollment_error(c.error), c.outcome) << c.error.to_string();
}

// Each test drives the job by hand: start() launches it on s_, its messages queue in updates_, and
// nothing reaches s_ until pump() takes one and applies it. Phases can thus be checked between two
// messages.
class TeamEnrollmentJob : public testing::EnrollmentJobTest {
 public:
  void SetUp() override {
    EnrollmentJobTest::SetUp();
    // The job reports through the sender in the state it is given, so this must be set before any
    // start.
    s_.enrollment_tx = updates_.tx;
  }

  void start(std::string email = "ana@corp.example", std::string name = "Laptop") {
    jobs::team_enrollment::start(env_, s_, authority(), std::move(email), std::move(name), directory_);
  }
  // Waits for one message, applies it and hands it back so a test can also inspect its variant.
  // When none arrives the result is empty, and s_ and connected_ stay as they were.
  std::optional<EnrollmentUpdate> pump() {
    auto update = next(updates_.rx);
    if (update) connected_ = team::apply(s_, *update, pass_);
    return update;
  }

  Channel<EnrollmentUpdate> updates_ = make_channel<EnrollmentUpdate>(nullptr);
  team::State s_;
  bool connected_ = false;
};

TEST_F(TeamEnrollmentJob, TrimmedAddressGetsTheLinkAndTheConfirmationConnects) {
  // Set beforehand, so that finding it false after the start proves it was cleared.
  s_.enrollment.retry_offered = true;
  start("  ana@corp.example \t");
  EXPECT_FALSE(s_.enrollment.retry_offered) << "a start clears the reload offer";
  ASSERT_TRUE(pump());
  EXPECT_EQ(s_.enrollment.phase, enrollment::kTeamLinkSent);
  EXPECT_EQ(s_.enrollment.message, "Confirmation link sent.");
  // The link is looked up under the address without its blanks, which shows that the trimmed form
  // was sent. The click has to follow the first pump, since only that message tells that a link
  // exists.
  ASSERT_TRUE(company_.click_email_link("ana@corp.example"));
  ASSERT_TRUE(pump());
  EXPECT_TRUE(connected_);
  EXPECT_EQ(s_.enrollment.phase, enrollment::kTeamIdle);
  EXPECT_EQ(te::employee_authority().value(), authority());

  // The same device again: the saved credential is kept, and a reload is offered.
  start();
  // The loop confirms any link that is sent on the way and stops at the first other message, or
  // when none arrives; the assertion after it separates these two ends.
  std::optional<EnrollmentUpdate> update;
  while ((update = pump()) && std::holds_alternative<EnrollmentUpdate::LinkSent>(update->v)) company_.click_email_link("ana@corp.example");
  ASSERT_TRUE(update);
  EXPECT_EQ(std::get<EnrollmentUpdate::Finished>(update->v).outcome, Outcome::AlreadyEnrolled);
  EXPECT_TRUE(s_.enrollment.retry_offered);
}

TEST_F(TeamEnrollmentJob, CancelAfterTheLinkEndsCancelledAndALateLinkIsDropped) {
  start();
  ASSERT_TRUE(pump());
  jobs::team_enrollment::cancel(s_);
  EXPECT_EQ(s_.enrollment.phase, enrollment::kTeamCancelling);
  // This message carries the current generation, so it is the Cancelling phase that drops it, not
  // a generation mismatch.
  team::apply(s_, EnrollmentUpdate{EnrollmentUpdate::LinkSent{}, s_.enrollment.generation}, pass_);
  EXPECT_EQ(s_.enrollment.phase, enrollment::kTeamCancelling);
  auto finished = pump();
  ASSERT_TRUE(finished);
  EXPECT_EQ(std::get<EnrollmentUpdate::Finished>(finished->v).outcome, Outcome::Cancelled);
  EXPECT_EQ(s_.enrollment.phase, enrollment::kTeamIdle);
  EXPECT_FALSE(s_.enrollment_cancel);
  EXPECT_EQ(s_.enrollment.message,
            "Company enrollment was cancelled on this device. If you already approved it, remove the device from "
            "company settings before retrying.");

  // Abandoned: the late Finished of that attempt changes nothing.
  start();
  // Waiting for the link first ensures the attempt is really under way when it is abandoned.
  ASSERT_TRUE(pump());
  team::abandon_enrollment(s_);
  // The message still arrives and is still passed to apply; only its effect on the state must be
  // missing.
  ASSERT_TRUE(pump());
  EXPECT_EQ(s_.enrollment.phase, enrollment::kTeamIdle);
  EXPECT_FALSE(s_.enrollment.message);
}

// A cancel that comes once the credential is being saved is refused: the attempt is left
// finishing, and the enrollment's own end settles it.
TEST_F(TeamEnrollmentJob, ACancelDuringTheSaveLeavesTheAttemptFinishing) {
  te::EnrollmentCancellation saving;
  // No job runs here: the token is put into the saving state by hand, so the outcome does not
  // depend on timing.
  saving.lock_state().state = te::EnrollmentCancellationState::Publishing;
  s_.enrollment_cancel = saving;
  s_.enrollment.phase = enrollment::kTeamLinkSent;
  jobs::team_enrollment::cancel(s_);
  EXPECT_EQ(s_.enrollment.phase, enrollment::kTeamFinishing);
  EXPECT_FALSE(saving.check());
}

TEST_F(TeamEnrollmentJob, StartRefusals) {
  struct Case {
    const char* name;
    // An empty directory stands for the fixture's own one, so each row spoils a single input. In
    // the control character row, the hex escape ends before the "t", which is no hex digit,
    // leaving the byte 0x7F (DEL) inside the name.
    std::string directory, email, device;
    std::optional<std::string> message;
  } cases[] = {
      {"self-hosted directory", "127.0.0.1:4433", "ana@corp.example", "Laptop",
       "The hosted directory changed. Review it before connecting to a company."},
      {"name of 129 letters", "", "ana@corp.example", std::string(129, 'a'),
       "Enter a device name without extra spaces or control characters."},
      {"name with a trailing space", "", "ana@corp.example", "Laptop ",
       "Enter a device name without extra spaces or control characters."},
      {"name with a control character", "", "ana@corp.example", "Lap\x7Ftop",
       "Enter a device name without extra spaces or control characters."},
      {"no @", "", "ana.corp.example", "Laptop", "Enter a valid email address."},
  };
  for (const Case& c : cases) {
    // A fresh state for each row keeps one refusal's message from passing for the next one's, and
    // a generation still at 0 shows that no attempt was begun.
    team::State s;
    s.enrollment_tx = updates_.tx;
    jobs::team_enrollment::start(env_, s, authority(), c.email, c.device,
                                 c.directory.empty() ? directory_ : c.directory);
    EXPECT_EQ(s.enrollment.message, c.message) << c.name;
    EXPECT_EQ(s.enrollment.generation, 0u) << c.name;
  }
  // A name of 128 letters is accepted; a second start while it runs does nothing.
  start("ana@corp.example", std::string(128, 'a'));
  EXPECT_EQ(s_.enrollment.generation, 1u);
  // These arguments are valid, so only the running attempt can hold this start back; it neither
  // raises the generation to 2 nor leaves a message.
  start();
  EXPECT_EQ(s_.enrollment.generation, 1u);
  EXPECT_FALSE(s_.enrollment.message);
  // The running job may still write into the folder: it ends before the folder goes.
  runner_.stop_all();
  fs::remove_all(testsupport::host_runtime().config);
  // A new state is needed because s_ still counts its attempt as running, no message having been
  // pumped since, and would ignore the start before the missing folder could matter.
  team::State s;
  jobs::team_enrollment::start(env_, s, authority(), "ana@corp.example", "Laptop", directory_);
  EXPECT_EQ(s.enrollment.message, "The Quorvel configuration folder is unavailable on this device.");
}

}  // namespace
}  // namespace qv_launcher

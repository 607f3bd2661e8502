/*
 * Checks the status, pause and resume calls of local sharing against a temporary service root. The
 * test itself acts as root to arrange markers, modes, the console owner and the configuration, and
 * mostly runs the calls in a child as the enrolled user, getting their results back as text. Pause
 * and resume take the status that was shown earlier, so the tests change things between the two
 * calls or, through the race hook, in the middle of the second one. A refusal must leave the
 * user's marker as it was: not written by a pause, not removed by a resume.
 */
#include "qv_stream/local_sharing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "qv_stream/local_sharing_test_helper.hpp"
#include "testsupport/session_service.hpp"
#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
namespace mss = qv_stream::mac_session_service;
using mss::LocalSharingKind;
using testsupport::text_of;

namespace {

// Pause and resume both give this text when the administrator's marker turns up after the status
// was shown.
constexpr std::string_view kAdministrator = "sharing is paused by an administrator; administrator action is required";

std::string describe(const mss::LocalSharingStatus& s) {
  // Indexed by the numeric value of the kind, so the order must match LocalSharingKind. A new kind
  // needs its name at the same position.
  static constexpr std::string_view kNames[] = {"Enabled",         "PausedByUser",   "PausedByAdministrator",
                                                "NotEnrolledUser", "NotConsoleUser", "Unavailable"};
  std::string out(kNames[static_cast<int>(s.state.kind)]);
  if (s.state.kind == LocalSharingKind::Unavailable) out += ": " + s.state.reason;
  // Config and uid must be both present or both absent. A status that breaks this gets extra text,
  // which fails every exact comparison made with describe().
  if (s.config.has_value() != s.enrolled_uid.has_value()) out += " (config and uid disagree)";
  return out;
}

// Reads a new status as whichever user the calling process runs as, so it can be handed to
// run_as() directly.
std::string status_text() { return describe(mss::local_sharing_status()); }

// The members are public because the setup functions of the resume table use them through a
// LocalSharing&, which protected access would not allow.
class LocalSharing : public ::testing::Test {
 public:
  void SetUp() override {
    QV_SKIP_WITHOUT_SERVICE_ROOT();
    root.emplace();
  }
  // An empty function clears the hook. The hooks capture locals of a test by reference and must
  // not be called after it.
  void TearDown() override { mss::testing::set_race_hook({}); }

  // The user's marker lies in the state directory and the administrator's in the service
  // directory. Both paths are worked out anew from root, which some tests replace.
  fs::path marker() const { return root->state_dir() / mss::kUserMarkerName; }
  fs::path admin() const { return root->service_dir() / "sharing-paused"; }
  // A marker as the enrolled user would leave it, made by root.
  void make_marker(mode_t mode = 0644, uid_t owner = testsupport::kEnrolledUid) const {
    testsupport::write_file(marker(), "paused\n", mode);
    // Root created the file and so owns it until this call; the owner is one of the things resume
    // checks.
    ASSERT_EQ(::chown(marker().c_str(), owner, testsupport::kEnrolledGid), 0);
  }

  std::optional<testsupport::ServiceRoot> root;
};

TEST_F(LocalSharing, StatusFollowsTheUserTheConsoleAndTheMarkers) {
  // Even a caller who is not enrolled learns the enrolled uid, because it comes from the
  // configuration and not from the caller.
  auto as_root = mss::local_sharing_status();
  EXPECT_EQ(describe(as_root), "NotEnrolledUser") << "root is never the enrolled user";
  EXPECT_EQ(as_root.enrolled_uid, testsupport::kEnrolledUid);
  // The group is the enrolled one, so the refusal rests on the uid alone.
  EXPECT_EQ(testsupport::run_as(testsupport::kOtherUid, testsupport::kEnrolledGid, status_text), "NotEnrolledUser");
  EXPECT_EQ(testsupport::run_as_enrolled(status_text), "Enabled");

  root->set_console_owner(testsupport::kOtherUid);
  EXPECT_EQ(testsupport::run_as_enrolled(status_text), "NotConsoleUser");
  // The steps of this test share one root, so each condition is undone before the next is tried.
  root->set_console_owner(testsupport::kEnrolledUid);

  make_marker();
  EXPECT_EQ(testsupport::run_as_enrolled(status_text), "PausedByUser");
  // An empty file is enough: the presence of the administrator's marker counts, and it outranks
  // the user's.
  testsupport::write_file(admin(), "", 0644);
  EXPECT_EQ(testsupport::run_as_enrolled(status_text), "PausedByAdministrator") << "both markers";
  fs::remove(marker());
  EXPECT_EQ(testsupport::run_as_enrolled(status_text), "PausedByAdministrator");
  fs::remove(admin());

  // Group access to the state directory makes the whole status Unavailable, even though neither
  // marker is left.
  ASSERT_EQ(::chmod(root->state_dir().c_str(), 0770), 0);
  EXPECT_EQ(testsupport::run_as_enrolled(status_text), "Unavailable: untrusted sharing pause directory");
  ASSERT_EQ(::chmod(root->state_dir().c_str(), 0700), 0);
  root->write_config_text("{}");
  auto broken = mss::local_sharing_status();
  EXPECT_EQ(describe(broken), "Unavailable: missing field `schema_version`");
  // With no readable configuration there is no uid to report either.
  EXPECT_FALSE(broken.enrolled_uid);
}

TEST_F(LocalSharing, PauseActsOnlyOnAShownEnabledStateAndWritesTheMarker) {
  const std::string out = testsupport::run_as_enrolled([&] {
    std::string log;
    const auto shown = mss::local_sharing_status();
    for (auto kind : {LocalSharingKind::PausedByUser, LocalSharingKind::PausedByAdministrator,
                      LocalSharingKind::NotEnrolledUser, LocalSharingKind::NotConsoleUser, LocalSharingKind::Unavailable}) {
      // Only the state is altered, while config and uid stay those of the real status. The refusal
      // therefore depends on the kind that was shown, not on the disk, where sharing is still
      // enabled.
      auto other = shown;
      other.state = {kind, ""};
      log += text_of(mss::pause_local_sharing(other)) + (fs::exists(marker()) ? " +marker" : "") + "\n";
    }
    log += text_of(mss::pause_local_sharing(shown)) + "\n";
    log += status_text() + "\n";
    // `shown` still says Enabled, but the first pause has left its marker, so this call gets past
    // the check of the shown kind and fails on the current state.
    log += text_of(mss::pause_local_sharing(shown)) + "\n";
    return log;
  });
  const std::string refused = "refresh the enabled sharing state before pausing\n";
  EXPECT_EQ(out, refused + refused + refused + refused + refused + "ok\nPausedByUser\nsharing state changed; refresh status\n");
  struct stat st{};
  // lstat() does not follow links, so this looks at the marker itself. The 07777 mask would also
  // reveal a set-id or sticky bit.
  ASSERT_EQ(::lstat(marker().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, testsupport::kEnrolledUid);
  EXPECT_EQ(testsupport::read_file(marker()), "Sharing stopped locally. Explicitly resume before hosting again.\n");
  // The length includes the final newline: 64 characters of text and one line feed.
  EXPECT_EQ(mss::kUserMarkerText.size(), 65u);
}

TEST_F(LocalSharing, TheWorkerPauseNeedsTheEnrolledConsoleUser) {
  const auto persist = [] { return text_of(mss::persist_worker_pause()); };
  root->set_console_owner(testsupport::kOtherUid);
  EXPECT_EQ(testsupport::run_as_enrolled(persist), "worker pause outside enrolled console");
  EXPECT_FALSE(fs::exists(marker()));
  root->set_console_owner(testsupport::kEnrolledUid);
  EXPECT_EQ(testsupport::run_as_enrolled(persist), "ok");
  EXPECT_EQ(testsupport::read_file(marker()), mss::kUserMarkerText);
  // The worker pause takes no shown status, so a second call has nothing to compare with and
  // succeeds, unlike a repeated pause_local_sharing().
  EXPECT_EQ(testsupport::run_as_enrolled(persist), "ok") << "a marker already there counts as written";
}

TEST_F(LocalSharing, PauseRefusesWhatChangedAfterTheStatusWasShown) {
  struct Case {
    const char* what;
    std::function<void()> change;  // run as root in the child, between status and pause
    std::string_view expected;
  } cases[] = {
      {"another process paused", [&] { make_marker(); }, "sharing state changed; refresh status"},
      {"an administrator paused", [&] { testsupport::write_file(admin(), "", 0644); }, kAdministrator},
      {"the enrollment changed",
       [&] {
         auto c = root->config();
         // One changed value is enough for the configuration to differ from the one carried in the
         // shown status.
         c["port"] = 7444;
         root->write_config(c);
       },
       "session service enrollment changed; refresh status"},
      {"another user took the console", [&] { root->set_console_owner(testsupport::kOtherUid); },
       "log into the enrolled account locally before changing sharing"},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    const std::string got = testsupport::run_as_enrolled([&] {
      // Status and pause run in the same child, so the change has to be made from there too, with
      // root rights taken just for that call.
      const auto shown = mss::local_sharing_status();
      testsupport::with_root(c.change);
      return text_of(mss::pause_local_sharing(shown));
    });
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// Opening the state directory and looking for the marker take time: what changed
// meanwhile is caught by the second revalidation, before anything is written.
TEST_F(LocalSharing, PauseRevalidatesAfterLookingForTheMarker) {
  struct Case {
    const char* what;
    std::function<void()> change;  // run as root, at the race point
    std::string_view expected;
  } cases[] = {
      {"an administrator paused", [&] { testsupport::write_file(admin(), "", 0644); }, kAdministrator},
      {"another user took the console", [&] { root->set_console_owner(testsupport::kOtherUid); },
       "log into the enrolled account locally before changing sharing"},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    const std::string got = testsupport::run_as_enrolled([&] {
      mss::testing::set_race_hook([&](mss::testing::RacePoint p) {
        // The change strikes inside pause, after its first checks have passed. In the test before,
        // it was already in place when pause began.
        if (p == mss::testing::RacePoint::PauseAfterCheck) testsupport::with_root(c.change);
      });
      return text_of(mss::pause_local_sharing(mss::local_sharing_status()));
    });
    EXPECT_EQ(got, c.expected) << c.what;
    // The refusal has to come before the write, or sharing would end up paused by a call that
    // reported failure.
    EXPECT_FALSE(fs::exists(marker())) << c.what;
  }
}

TEST_F(LocalSharing, PauseCountsAMarkerMadeMeanwhileAsWritten) {
  const std::string got = testsupport::run_as_enrolled([&] {
    mss::testing::set_race_hook([&](mss::testing::RacePoint p) {
      // The marker appears after pause has looked for it. Found by that look it would be "sharing
      // state changed"; found only when writing it counts as success, since sharing is paused
      // either way.
      if (p == mss::testing::RacePoint::PauseBeforeWrite) testsupport::write_file(marker(), "theirs", 0644);
    });
    return text_of(mss::pause_local_sharing(mss::local_sharing_status()));
  });
  EXPECT_EQ(got, "ok");
  EXPECT_EQ(testsupport::read_file(marker()), "theirs") << "nothing replaced";
}

TEST_F(LocalSharing, ResumeRemovesTheMarkerThePauseWrote) {
  const std::string got = testsupport::run_as_enrolled([&] {
    std::string log = text_of(mss::pause_local_sharing(mss::local_sharing_status())) + " ";
    const auto paused = mss::local_sharing_status();
    log += describe(paused) + " ";
    // Refused because of the shown kind: a status that already says paused cannot be used to pause
    // again.
    log += text_of(mss::pause_local_sharing(paused)) + " ";
    log += text_of(mss::resume_local_sharing(paused)) + " ";
    log += status_text() + " ";
    // Uses the old paused status a second time. The marker is gone by now, so opening it fails and
    // the system's error text is passed on.
    log += text_of(mss::resume_local_sharing(paused));
    return log;
  });
  EXPECT_EQ(got,
            "ok PausedByUser refresh the enabled sharing state before pausing ok Enabled "
            "pause marker unavailable or unsafe: No such file or directory");
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(LocalSharing, ResumeRemovesOnlyTheGenuineMarker) {
  using Hook = std::function<void(const testsupport::ServiceRoot&)>;
  struct Case {
    const char* what;
    std::function<void(LocalSharing&)> setup;  // as root, before the status
    Hook race;                                 // as the user, after the marker was opened
    std::string_view expected;
  } cases[] = {
      {"a hard link", [](auto& t) { t.make_marker(); fs::create_hard_link(t.marker(), t.root->state_dir() / "x"); }, {},
       "untrusted sharing pause marker"},
      {"a directory", [](auto& t) { fs::create_directory(t.marker()); ::chown(t.marker().c_str(), testsupport::kEnrolledUid, 0); }, {},
       "untrusted sharing pause marker"},
      {"writable by group", [](auto& t) { t.make_marker(0664); }, {}, "untrusted sharing pause marker"},
      {"another owner", [](auto& t) { t.make_marker(0644, testsupport::kOtherUid); }, {}, "untrusted sharing pause marker"},
      {"a symbolic link",
       [](auto& t) {
         t.make_marker();
         // The link points to a genuine marker, so the link itself is the only thing wrong. The
         // expected text is that of ELOOP, which open() gives for a symbolic link under
         // O_NOFOLLOW.
         fs::rename(t.marker(), t.root->state_dir() / "real");
         fs::create_symlink("real", t.marker());
       },
       {}, "pause marker unavailable or unsafe: Too many levels of symbolic links"},
      {"an ACL grant",
       [](auto& t) {
         t.make_marker();
         // The entry gives one more user the read access that mode 0644 already gives everyone,
         // and it is refused all the same.
         ASSERT_TRUE(testsupport::add_acl(t.marker(), "u:47012:r--"));
       },
       {}, "sharing pause marker ACL grants access"},
      {"an administrator's pause after the status", [](auto& t) { t.make_marker(); },
       [](auto& r) { testsupport::with_root([&] { testsupport::write_file(r.service_dir() / "sharing-paused", "", 0644); }); },
       kAdministrator},
      {"replaced after the open", [](auto& t) { t.make_marker(); },
       [](auto& r) {
         testsupport::write_file(r.state_dir() / "new", "x", 0644);
         // The rename puts a different file under the marker's name while resume still holds the
         // old one open, so the name and the open file no longer agree.
         fs::rename(r.state_dir() / "new", r.state_dir() / mss::kUserMarkerName);
       },
       "sharing pause marker changed"},
      {"removed after the open", [](auto& t) { t.make_marker(); },
       [](auto& r) { fs::remove(r.state_dir() / mss::kUserMarkerName); }, "sharing pause marker disappeared"},
      {"the directory swapped after the open", [](auto& t) { t.make_marker(); },
       [](auto& r) {
         fs::rename(r.state_dir(), r.home() / ".quorvel-old");
         fs::create_directory(r.state_dir());
         fs::permissions(r.state_dir(), fs::perms::owner_all);
         // The new directory has mode 0700 and a copy of the marker, so it differs from the opened
         // one only in identity.
         fs::copy_file(r.home() / ".quorvel-old" / mss::kUserMarkerName, r.state_dir() / mss::kUserMarkerName);
       },
       "sharing pause directory changed"},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    c.setup(*this);
    const std::string got = testsupport::run_as_enrolled([&] {
      const auto shown = mss::local_sharing_status();
      // Even a marker that resume will not accept must show as PausedByUser. Any other status
      // returns this text, which matches no expected result.
      if (shown.state.kind != LocalSharingKind::PausedByUser) return "shown: " + describe(shown);
      if (c.race)
        mss::testing::set_race_hook([&](mss::testing::RacePoint p) {
          if (p == mss::testing::RacePoint::ResumeAfterOpen) c.race(*root);
        });
      return text_of(mss::resume_local_sharing(shown));
    });
    EXPECT_EQ(got, c.expected) << c.what;
    // That case removes the marker itself. In the others symlink_status() examines the name
    // without following it, so a symbolic link counts as present whatever its target.
    if (std::string_view(c.what) != "removed after the open") {
      EXPECT_TRUE(fs::exists(fs::symlink_status(marker()))) << c.what << ": the marker must stay";
    }
  }
}

}  // namespace

/*
 * Exercises the support lifecycle log from both ends: how a record becomes one JSON line, and how
 * such a line reaches support-lifecycle.log. The fixture gives the file tests an empty runtime
 * directory and a known umask; they plant a log where they need one, append, and compare the whole
 * file byte for byte. The formatting tests touch no files. The last test joins the two halves
 * through the sink, which reports nothing to its caller.
 */
#include "qv_stream/support_lifecycle.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;

namespace {

class LifecycleLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::host_runtime().runtime / "support-identity";
    log_ = dir_ / "support-lifecycle.log";
    testsupport::reset_host_runtime();
    // The umask belongs to the whole process, so the old value is kept for TearDown; otherwise it
    // would leak into later tests.
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }

  // The support-identity directory as the launcher makes it, with `bytes` in the log.
  void seed(const std::string& bytes, mode_t mode = 0600) {
    // Only the parent may already exist. The mkdir below fails on an existing directory, so a test
    // that seeds in a loop must reset the host runtime before each call.
    fs::create_directories(dir_.parent_path());
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    testsupport::write_file(log_, bytes, mode);
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st{};
    // lstat looks at the path itself, so a link would not be mistaken for its target. The mask
    // drops the file type but keeps setuid, setgid and sticky, so comparing with 0600 also rules
    // those out.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path dir_;
  fs::path log_;
  mode_t old_umask_ = 0;
};

// The size includes the line feed: line_of(1) is just "\n", and line_of(1025) is 1024 fill
// characters plus the feed. Zero is not allowed, as bytes - 1 would wrap around.
std::string line_of(std::size_t bytes, char fill = 'x') { return std::string(bytes - 1, fill) + "\n"; }

TEST_F(LifecycleLog, FirstRecordCreatesAPrivateLogThatLaterRecordsExtend) {
  // A strict umask would leave the new file with fewer bits than the check demands.
  for (mode_t mask : {022, 077, 0377}) {
    // The trace prints the mask in decimal: 18, 63 and 255 for the three values.
    SCOPED_TRACE(mask);
    // Runs while the umask is still 022, so only the two appends work under the mask being tested.
    testsupport::reset_host_runtime();
    ::umask(mask);
    // Neither the directory nor the log exists yet. Under 0377 a plain create with 0600 would
    // yield 0400, so the modes expected below need more than the mode given at creation. The
    // second append shows that the first one's file passes the checks on an existing log.
    ASSERT_TRUE(sr::append_lifecycle_line("{\"a\":1}\n"));
    ASSERT_TRUE(sr::append_lifecycle_line("{\"b\":2}\n"));
    ::umask(022);
    EXPECT_EQ(testsupport::read_file(log_), "{\"a\":1}\n{\"b\":2}\n");
    EXPECT_EQ(mode_of(log_), 0600u);
    EXPECT_EQ(mode_of(dir_), 0700u);
  }
}

TEST_F(LifecycleLog, ARecordThatWouldPassTheBoundEmptiesTheLogFirst) {
  struct Case {
    // Size of the log already in place; `line` is the size of the new line with its feed, and the
    // sum of the two decides the case.
    std::size_t before;
    std::size_t line;
    bool emptied;
  } cases[] = {
      {262000, 200, true},    // 262200 would pass the bound
      {262000, 144, false},   // exactly 262144 is allowed
      {262144, 1, true},      // a full log takes no further byte
      {300000, 10, true},     // a log already past the bound
      {0, 1024, false},       // the longest line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.line));
    testsupport::reset_host_runtime();
    seed(std::string(c.before, 'o'));
    // Old bytes are 'o' and new ones 'n', so the comparison shows whether the old content went
    // completely. With 262000 + 200 the file ends up holding just the 200 new bytes, not a trimmed
    // tail of the old log.
    const std::string line = line_of(c.line, 'n');
    ASSERT_TRUE(sr::append_lifecycle_line(line));
    EXPECT_EQ(testsupport::read_file(log_), c.emptied ? line : std::string(c.before, 'o') + line);
  }
}

TEST_F(LifecycleLog, MalformedLinesAreRefusedBeforeTheLogIsOpened) {
  // A line needs its feed as the last byte and at most 1024 bytes in total. "\nx" has a feed in
  // the wrong place, and line_of(1025) is well formed but one byte too long.
  for (const std::string& line : {std::string(), std::string("no line feed"), line_of(1025), std::string("\nx")}) {
    auto r = sr::append_lifecycle_line(line);
    ASSERT_FALSE(r) << line.size();
    EXPECT_EQ(r.error().to_string(), "invalid lifecycle record");
    EXPECT_EQ(r.error().kind(), qv::IoKind::InvalidInput);
  }
  // An append creates a missing log, so its absence shows that the refusal came first.
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(LifecycleLog, UnsafeLogsGetNoRecordAndKeepTheirContent) {
  const std::string kept = "kept\n";
  const fs::path target = testsupport::host_runtime().home / "elsewhere";
  struct Case {
    const char* what;
    // Builds the case's files. It runs after the reset, because seed needs the directory to be
    // absent.
    std::function<void()> plant;
    const char* message;  // empty: the open itself fails
    fs::path unchanged;   // the file whose bytes must stay `kept`
  };
  // The mode must be exactly 0600: 0400 is refused although it grants less. Apart from the
  // property it names, each planted log is kept acceptable, so the refusal can be put down to that
  // property.
  const Case cases[] = {
      {"mode 0644", [&] { seed(kept, 0644); }, "lifecycle file is not private and owned", log_},
      {"mode 0400", [&] { seed(kept, 0400); }, "lifecycle file is not private and owned", log_},
      {"second hard link",
       [&] {
         seed(kept);
         ASSERT_EQ(::link(log_.c_str(), (dir_ / "copy").c_str()), 0);
       },
       "lifecycle file is not private and owned", log_},
      {"symbolic link",
       [&] {
         seed(kept);
         fs::remove(log_);
         // The target is itself private, so an append that followed the link would find nothing
         // wrong with the mode and would write to it.
         testsupport::write_file(target, kept, 0600);
         ASSERT_EQ(::symlink(target.c_str(), log_.c_str()), 0);
       },
       "", target},
      {"fifo",
       [&] {
         seed(kept);
         fs::remove(log_);
         ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
       },
       "unsafe lifecycle file", {}},
      {"loose directory",
       [&] {
         seed(kept);
         ASSERT_EQ(::chmod(dir_.c_str(), 0750), 0);
       },
       "runtime directory is not private and owned", log_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::reset_host_runtime();
    // The link's target lies outside the support-identity directory, so it is removed by name.
    // Removing a missing file is no error here.
    fs::remove(target);
    c.plant();
    auto r = sr::append_lifecycle_line("{\"event\":\"x\"}\n");
    ASSERT_FALSE(r);
    if (*c.message) {
      EXPECT_EQ(r.error().to_string(), c.message);
    }
    // The FIFO case leaves this path empty: opening a FIFO for reading would block with no writer.
    if (!c.unchanged.empty()) {
      EXPECT_EQ(testsupport::read_file(c.unchanged), kept);
    }
  }
}

TEST_F(LifecycleLog, ALogOwnedBySomeoneElseGetsNoRecord) {
  // The skip also returns from the test, so the chown below is not reached without root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the log another owner";
  seed("kept\n");
  // Mode and link count stay acceptable, which leaves the owner as the only reason to refuse.
  ASSERT_EQ(::chown(log_.c_str(), 65534, 65534), 0);
  auto r = sr::append_lifecycle_line("{}\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "lifecycle file is not private and owned");
  EXPECT_EQ(testsupport::read_file(log_), "kept\n");
}

TEST_F(LifecycleLog, ALockHeldByAnotherProcessDropsTheRecordWithoutWaiting) {
  seed("first\n");
  // Two pipes order the processes: the child reports on `locked` that it holds the lock, and the
  // parent ends the hold by closing its end of `release`.
  int locked[2];
  int release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);  // else the parent's close never reads as the end
    // The child opens the log itself after the fork. An flock lock belongs to the open file
    // description, so this one conflicts with the descriptor the parent's append opens.
    const int fd = ::open(log_.c_str(), O_RDWR | O_APPEND);
    char byte = 0;
    // _exit leaves without running the test framework's exit handlers or flushing buffers copied
    // from the parent.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(locked[1], "L", 1);
    (void)!::read(release[0], &byte, 1);  // holds the lock until the parent is done
    ::_exit(0);
  }
  ::close(locked[1]);
  ::close(release[0]);
  char byte = 0;
  // If the child fails before locking, its exit closes the last write end and this read returns 0,
  // so the test fails instead of hanging. That works because the parent closed its own copy first.
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);

  auto r = sr::append_lifecycle_line("second\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv::IoKind::WouldBlock);
  EXPECT_EQ(testsupport::read_file(log_), "first\n");

  ::close(release[1]);
  int status = 0;
  // The child's lock goes away when its descriptor closes at exit, so the third append must come
  // after this wait.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  ::close(locked[0]);
  ASSERT_TRUE(sr::append_lifecycle_line("third\n"));
  EXPECT_EQ(testsupport::read_file(log_), "first\nthird\n");
}

using Event = sr::SupportEvent;
using Failure = sr::SupportStartupFailure;
using Terminal = sr::ViewerTerminalAudit;

TEST(LifecycleLine, RecordsBecomeOneCompactLineWithTheirKeysInOrder) {
  // Unset optional fields appear as null instead of being left out. A failure code without data
  // becomes a plain string, and one with a status becomes an object, as in
  // {"directory_denied":{"status":503}}. UINT64_MAX must keep all its digits, which a conversion
  // to double would lose. For host records, `retry` changes the event name and adds no key.
  struct Case {
    const char* what;
    sr::LifecycleRecord record;
    std::string json;
  } cases[] = {
      {"killed at sign-out",
       sr::ViewerExitRecord{.at_ms = 1700000000123, .elapsed_ms = 4500, .signal = 9, .stop_requested = true,
                            .stop_reason = sr::ViewerStopReason::ExplicitSignOut},
       R"({"event":"viewer_exit","at_ms":1700000000123,"elapsed_ms":4500,"success":false,"exit_code":null,)"
       R"("signal":9,"stop_requested":true,"stop_reason":"explicit_sign_out","connected_seen":false,"terminal":null})"},
      {"clean exit",
       sr::ViewerExitRecord{.elapsed_ms = UINT64_MAX, .success = true, .exit_code = 0, .connected_seen = true,
                            .terminal = Terminal{Terminal::Stopped{}}},
       R"({"event":"viewer_exit","at_ms":0,"elapsed_ms":18446744073709551615,"success":true,"exit_code":0,)"
       R"("signal":null,"stop_requested":false,"stop_reason":null,"connected_seen":true,"terminal":{"kind":"stopped"}})"},
      {"runtime failure",
       sr::ViewerExitRecord{.at_ms = 2, .elapsed_ms = 3, .exit_code = 1,
                            .stop_reason = sr::ViewerStopReason::RuntimeFailure,
                            .terminal = Terminal{Terminal::RuntimeFailed{sr::SupportFailurePhase::LeaseMonitor,
                                                                         Failure::directory_denied(503)}}},
       R"({"event":"viewer_exit","at_ms":2,"elapsed_ms":3,"success":false,"exit_code":1,"signal":null,)"
       R"("stop_requested":false,"stop_reason":"runtime_failure","connected_seen":false,)"
       R"("terminal":{"kind":"runtime_failed","phase":"lease_monitor","code":{"directory_denied":{"status":503}}}})"},
      {"startup failure",
       sr::ViewerExitRecord{.exit_code = -1,
                            .terminal = Terminal{Terminal::StartupFailed{Failure::Code::ScreenCapturePermission}}},
       R"({"event":"viewer_exit","at_ms":0,"elapsed_ms":0,"success":false,"exit_code":-1,"signal":null,)"
       R"("stop_requested":false,"stop_reason":null,"connected_seen":false,)"
       R"("terminal":{"kind":"startup_failed","code":"screen_capture_permission"}})"},
      {"phase trace",
       sr::StartupPhaseRecord{.at_ms = 5, .pid = 4242, .phase = "spawn_and_config_pipe", .elapsed_ms = 12, .completed = true},
       R"({"event":"startup_phase","at_ms":5,"pid":4242,"phase":"spawn_and_config_pipe","elapsed_ms":12,"completed":true})"},
      {"host failure",
       sr::HostFailureRecord{.at_ms = 7,
                             .phase = sr::SupportFailurePhase::Renewal,
                             .code = {.kind = sr::FailureAuditCode::Kind::Category,
                                      .category = Failure::organization_denied(403)}},
       R"({"event":"host_failure","at_ms":7,"phase":"renewal",)"
       R"("code":{"kind":"category","code":{"organization_denied":{"status":403}}}})"},
      {"host retry",
       sr::HostFailureRecord{.retry = true,
                             .at_ms = 8,
                             .phase = sr::SupportFailurePhase::Mailbox,
                             .code = {.kind = sr::FailureAuditCode::Kind::OrganizationDenied, .status = 429}},
       R"({"event":"host_retry","at_ms":8,"phase":"mailbox","code":{"kind":"organization_denied","status":429}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The function returns an optional; an empty one equals no string, so a dropped record fails
    // here too.
    EXPECT_EQ(sr::lifecycle_audit_line(c.record), c.json + "\n");
  }
}

TEST(LifecycleLine, ARecordThatCannotMakeALineOfAtMost1024BytesIsDropped) {
  auto trace = [](std::string phase) { return sr::LifecycleRecord{sr::StartupPhaseRecord{.phase = std::move(phase)}}; };
  // Every 'p' in the phase adds exactly one byte, so a phase of 1024 - frame characters gives a
  // line of exactly 1024 bytes, and one more gives 1025.
  const std::size_t frame = sr::lifecycle_audit_line(trace(""))->size();  // with its line feed
  const auto longest = sr::lifecycle_audit_line(trace(std::string(1024 - frame, 'p')));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 1024u);
  EXPECT_EQ(sr::lifecycle_audit_line(trace(std::string(1025 - frame, 'p'))), std::nullopt);
  // The byte 0xff occurs in no valid UTF-8, so this short record is dropped for its encoding and
  // not for its size.
  EXPECT_EQ(sr::lifecycle_audit_line(trace("bad \xff utf-8")), std::nullopt);
}

TEST_F(LifecycleLog, TheRecordSinkAppendsLinesAndSwallowsEveryFailure) {
  const sr::LifecycleRecord exit = sr::ViewerExitRecord{.at_ms = 1, .success = true, .exit_code = 0};
  sr::viewer_lifecycle_audit(exit);
  // Too long to become a line, so the log should hold only the records before and after it.
  sr::viewer_lifecycle_audit(sr::StartupPhaseRecord{.phase = std::string(2000, 'p')});  // no line
  sr::viewer_lifecycle_audit(exit);
  const std::string line = *sr::lifecycle_audit_line(exit);
  EXPECT_EQ(testsupport::read_file(log_), line + line);

  // Makes the append itself fail, where the long phase above failed at formatting. Neither failure
  // reaches the caller; only the unchanged file shows it.
  ASSERT_EQ(::chmod(log_.c_str(), 0644), 0);
  sr::viewer_lifecycle_audit(exit);
  EXPECT_EQ(testsupport::read_file(log_), line + line);
}

}  // namespace

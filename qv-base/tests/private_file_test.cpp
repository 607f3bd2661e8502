/*
 * Checks reading, saving and locking of files meant for one user, in a real temporary directory.
 * The tests lay out files, links, FIFOs or directories, run an operation and often look at the
 * directory afterwards, so leftovers and changed modes show up as well as wrong results. Where a
 * limit, a lock or a process id has to belong to another process, the test forks; those children
 * leave through _exit, which skips destructors, so they do not tear down objects the parent is
 * still using.
 */
#include "qv/private_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
namespace pf = qv::private_file;
using testsupport::TempDir;

namespace {

// Size, mode and type each have an offender. The link points at a file that would pass by itself,
// so it is the link that is refused; the FIFO has no writer, so an open that waits for one would
// hang the test.
TEST(PrivateFile, ReadRefusesLinksFifosLooseModesAndOversize) {
  TempDir t;
  testsupport::write_file(t / "ok", "hello", 0600);
  testsupport::write_file(t / "loose", "hello", 0640);
  testsupport::write_file(t / "big", std::string(11, 'x'), 0600);
  ASSERT_EQ(::symlink((t / "ok").c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // The file "big" has 11 bytes, one over the limit.
  const pf::FileRule rule{.max_bytes = 10};
  EXPECT_EQ(*pf::read(t / "ok", rule), "hello");
  struct Case {
    const char* name;
    pf::Violation v;
  } cases[] = {{"loose", pf::Violation::ModeBits}, {"big", pf::Violation::TooLarge},
               {"link", pf::Violation::NotRegular}, {"fifo", pf::Violation::NotRegular}};
  for (const auto& c : cases) {
    auto r = pf::read(t / c.name, rule);
    ASSERT_FALSE(r) << c.name;
    ASSERT_NE(r.error().find<pf::RuleViolation>(), nullptr) << c.name;
    EXPECT_EQ(r.error().find<pf::RuleViolation>()->what, c.v) << c.name;
  }
  // A missing file is an ordinary not-found error, which callers can tell from a broken rule.
  EXPECT_EQ(pf::read(t / "absent", rule).error().kind(), qv::IoKind::NotFound);
}

TEST(PrivateFile, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempDir t;
  ASSERT_TRUE(pf::write_atomic(t / "f", "one", {}));
  ASSERT_TRUE(pf::write_atomic(t / "f", "two", {.sync_dir = true}));
  EXPECT_EQ(testsupport::read_file(t / "f"), "two");
  struct stat st{};
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Eight bytes against a limit of three; the old content has to survive this.
  EXPECT_FALSE(pf::write_atomic(t / "f", "too long", {.max_bytes = 3}));
  EXPECT_FALSE(pf::write_atomic(t / "missing-dir" / "f", "x", {}));
  EXPECT_EQ(testsupport::read_file(t / "f"), "two");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(t.path())) ++entries;
  // Only "f" itself, after two saves and two refused ones: no temporary stayed.
  EXPECT_EQ(entries, 1);
}

TEST(PrivateFile, PublishNeverReplaces) {
  TempDir t;
  ASSERT_TRUE(pf::publish_no_replace(t / "r", "first", {.sync_dir = true}));
  auto again = pf::publish_no_replace(t / "r", "second", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), qv::IoKind::AlreadyExists);
  EXPECT_EQ(testsupport::read_file(t / "r"), "first");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(t.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A save refused while its temporary is made names the file being saved, never the
// temporary (a name nobody knows), and leaves no temporary of its own behind.
TEST(PrivateFile, ARefusedSaveNamesItsTargetNotItsTemporary) {
  TempDir t;
  const fs::path target = t / "conf";
  const fs::path tmp = t / ".conf.tmp-1";
  // Another writer's file under the temporary's name: the exclusive create refuses it.
  testsupport::write_file(tmp, "theirs");
  const auto taken = pf::write_atomic(target, "mine", {.temp_path = tmp});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "save " + target.string() + ": File exists");
  EXPECT_EQ(taken.error().kind(), qv::IoKind::AlreadyExists);
  EXPECT_EQ(testsupport::read_file(tmp), "theirs");
  // A file that is only created is the one named.
  EXPECT_EQ(pf::write_new_file(tmp, "mine").error().to_string(), "create " + tmp.string() + ": File exists");
  // Removed so that the checks below can expect an empty directory.
  fs::remove(tmp);

  // Writes cut short by the file size limit, each in a child of its own.
  const struct {
    const char* how;
    std::function<qv::Status()> save;
  } saves[] = {
      {"replacing", [&] { return pf::write_atomic(target, "more than four bytes", {}); }},
      {"publishing", [&] { return pf::publish_no_replace(target, "more than four bytes", {}); }},
      {"the caller's own temporary",
       [&] { return pf::write_new_file(t / ".conf.own-tmp", "more than four bytes", 0600, target); }},
  };
  // The last entry writes a temporary of the caller's choosing and passes the target as the path
  // to name in errors.
  for (const auto& s : saves) {
    SCOPED_TRACE(s.how);
    // The file size limit and the ignored signal stay in the child and do not touch later tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // A write beyond 4 bytes normally raises SIGXFSZ and ends the process; with the signal
      // ignored it fails with EFBIG, the "File too large" expected below.
      const rlimit four{4, 4};
      ::setrlimit(RLIMIT_FSIZE, &four);
      const qv::Status st = s.save();
      ::_exit(!st && st.error().to_string() == "write " + target.string() + ": File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the error names " << target;
    EXPECT_TRUE(entries_of(t.path()).empty()) << "no temporary is left";
  }
}

TEST(PrivateFile, LockExcludesOtherOpenFilesAndProcesses) {
  TempDir t;
  auto first = pf::FileLock::try_acquire(t / ".lock");
  ASSERT_TRUE(first);
  // A second open in the same process is refused too, so the lock belongs to the open file and not
  // to the process.
  auto second = pf::FileLock::try_acquire(t / ".lock");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), qv::IoKind::WouldBlock);
  const pid_t pid = ::fork();
  // Exit code 0 means that the child was refused.
  if (pid == 0) _exit(pf::FileLock::try_acquire(t / ".lock") ? 1 : 0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// What lies under the lock's name, and which step of the acquisition refuses it.
struct LockCase {
  const char* name;
  std::function<void(const fs::path&)> arrange;
  bool held;        // another open file holds the lock
  bool with_check;  // a check that wants a regular file
  // Empty when the lock has to be acquired.
  std::optional<pf::FileLock::Step> fails_at;
  // Other means that the kind is not compared.
  qv::IoKind kind = qv::IoKind::Other;
};

class FileLockCases : public testing::TestWithParam<LockCase> {};

TEST_P(FileLockCases, AcquiresOrSaysWhichStepRefused) {
  const LockCase& c = GetParam();
  TempDir t;
  const fs::path path = t / "x.lock";
  std::optional<pf::FileLock> holder;
  if (c.arrange) c.arrange(path);
  // Moved out of the result so that the lock lives until the test ends.
  if (c.held) holder.emplace(std::move(*pf::FileLock::try_acquire(path)));
  pf::FileLock::OpenCheck check;
  if (c.with_check)
    check = [](const struct stat& st) -> qv::Status {
      if (!S_ISREG(st.st_mode)) return qv::fail("lock is not a regular file");
      return {};
    };
  auto lock = pf::FileLock::try_acquire(path, check);
  if (!c.fails_at) {
    ASSERT_TRUE(lock) << lock.error().to_string();
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Close-on-exec keeps the descriptor, and the lock with it, out of programs this process
    // starts.
    EXPECT_EQ(::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    return;
  }
  ASSERT_FALSE(lock);
  const auto* failure = lock.error().find<pf::FileLock::Failure>();
  ASSERT_NE(failure, nullptr) << lock.error().to_string();
  EXPECT_EQ(failure->step, *c.fails_at) << lock.error().to_string();
  if (c.kind != qv::IoKind::Other) {
    EXPECT_EQ(lock.error().kind(), c.kind) << lock.error().to_string();
  }
}

// The link points at nothing: following it would create "elsewhere" as the lock file, so it must
// be refused at the open.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileLockCases,
    testing::Values(
        LockCase{"missing", nullptr, false, true, std::nullopt},
        LockCase{"existing", [](const fs::path& p) { testsupport::write_file(p, "", 0600); }, false, true,
                 std::nullopt},
        LockCase{"held", nullptr, true, false, pf::FileLock::Step::Lock, qv::IoKind::WouldBlock},
        LockCase{"link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere", p); }, false,
                 false, pf::FileLock::Step::Open},
        LockCase{"directory", [](const fs::path& p) { fs::create_directory(p); }, false, false,
                 pf::FileLock::Step::Open},
        // Opening a FIFO must not wait for a writer; the check then refuses it.
        LockCase{"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, false, true,
                 pf::FileLock::Step::Check}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PrivateFile, BlockingAcquireWaitsForTheHolder) {
  TempDir t;
  auto held = pf::FileLock::try_acquire(t / ".lock");
  ASSERT_TRUE(held);
  std::atomic<bool> released = false;
  std::thread holder([&, lock = std::move(*held)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before the lock goes: if acquire returned early, released could still be false.
    released = true;
    // The local takes over the lock and drops it at the end of the body.
    pf::FileLock gone = std::move(lock);
  });
  auto waited = pf::FileLock::acquire(t / ".lock");
  EXPECT_TRUE(waited);
  EXPECT_TRUE(released);
  holder.join();
}

TEST(PrivateFile, ADroppedLockIsFreeEvenWhileAForkedChildKeepsItsDescriptor) {
  TempDir t;
  // The child blocks reading this pipe until the parent closes the write end; it closes its own
  // copy first, or the end would never show.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::optional<pf::FileLock> lock(std::move(*pf::FileLock::try_acquire(t / ".lock")));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(gate[1]);
    char c;
    (void)::read(gate[0], &c, 1);  // holds the inherited descriptor until the parent is done
    _exit(0);
  }
  // A forked child shares the open file, so the parent's close alone would not free a lock tied to
  // it; dropping must unlock.
  lock.reset();
  EXPECT_TRUE(pf::FileLock::try_acquire(t / ".lock"));
  ::close(gate[1]);
  ::close(gate[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

TEST(PrivateFile, EnsureDirCreatesPrivateAndRefusesLooseExisting) {
  TempDir t;
  // 0755 & 077 is 055, so the loose directory fails; 0700 leaves 0.
  const pf::DirRule rule{.forbidden_bits = 077};
  ASSERT_TRUE(pf::ensure_dir(t / "a" / "b", rule));
  struct stat st{};
  ASSERT_EQ(::stat((t / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // chmod follows because mkdir's mode is cut by the umask, which could make the directory
  // private.
  ASSERT_EQ(::mkdir((t / "loose").c_str(), 0755), 0);
  ::chmod((t / "loose").c_str(), 0755);
  EXPECT_FALSE(pf::ensure_dir(t / "loose", rule));
}

// A pid that is certainly gone: a child that exited and was reaped.
pid_t exited_pid() {
  // Reaping is what frees the pid; an unreaped child would keep it as a zombie.
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(PrivateFile, StaleTemporariesGoOnlyWhenTheirWriterIsGone) {
  TempDir t;
  testsupport::IdleProcess live;
  const std::string gone = std::to_string(exited_pid());
  const std::string prefix = ".host-token.tmp-";
  // A removable name is the prefix, the pid of a dead writer, a dash and more. The others differ
  // in one part: a live pid, another prefix, no dash after the pid, an extra dash before it, 0, a
  // number too large for a pid, a letter among the digits.
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {prefix + gone + "-00ff", true},
      {prefix + std::to_string(live.pid()) + "-00ff", false},
      {prefix + std::to_string(::getpid()) + "-00ff", false},
      // Not names this prefix's writers make.
      {".viewer-token.tmp-" + gone + "-00ff", false},
      {prefix + gone, false},
      {prefix + "-" + gone + "-00ff", false},
      {prefix + "0-00ff", false},
      {prefix + "99999999999-00ff", false},
      {prefix + "12a4-00ff", false},
      {"host-token", false},
  };
  for (const auto& c : cases) testsupport::write_file(t / c.name, "secret");
  // Only regular files are removed: a link or directory of that name is left alone.
  ASSERT_EQ(::symlink((t / "host-token").c_str(), (t / (prefix + gone + "-link")).c_str()), 0);
  // Both names carry the dead pid, so only their type can save them.
  ASSERT_EQ(::mkdir((t / (prefix + gone + "-dir")).c_str(), 0700), 0);

  ASSERT_TRUE(pf::remove_stale_temps(t.path(), prefix));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(t / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_symlink(t / (prefix + gone + "-link")));
  EXPECT_TRUE(std::filesystem::is_directory(t / (prefix + gone + "-dir")));

  // This process's own names are recognised as its own, hence kept while it runs.
  auto own = pf::pid_temp_path(t.path(), prefix);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->parent_path(), t.path());
  EXPECT_TRUE(own->filename().string().starts_with(prefix + std::to_string(::getpid()) + "-"));
  // A directory that does not exist has nothing to clean and counts as success.
  EXPECT_TRUE(pf::remove_stale_temps(t / "absent", prefix));
}

}  // namespace

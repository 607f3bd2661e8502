/*
 * Checks that one launcher at a time holds a profile: the first start takes a lock in the
 * configuration folder and a Unix socket in the runtime folder, and a later start reaches that
 * socket instead of running. acquire_in has three outcomes that the tests tell apart: an error, an
 * empty value when another launcher was reached, and a guard. The guard holds lock and socket at
 * once, but requests arrive on the menu channel only after listen. For a real second process the
 * test binary starts itself again, and an environment variable turns that copy into a helper.
 */
#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "qv/private_file.hpp"
#include "qv/process.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::single_instance::platform {
namespace {

using namespace std::chrono_literals;
using MenuAction = qv_stream::launcher_menu::Action;

// Its value is the configuration folder that the helper has to hold.
constexpr const char* kHelperVar = "QV_TEST_HOLD_LAUNCHER";

// Waits up to `limit` for a value on the channel.
std::optional<MenuAction> wait_for(Receiver<MenuAction>& rx, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 5 ms, so a message that never comes ends in nullopt and not in a hang. A limit of
  // zero returns without looking at the channel.
  while (std::chrono::steady_clock::now() < end) {
    if (auto v = rx.try_recv()) return v;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Re-run as a helper child: hold the profile's launcher until something asks it
// to show, then exit normally.
int hold_launcher(const char* dir) {
  auto menu = make_channel<MenuAction>(nullptr);
  auto guard = acquire_in(fs::path(dir));
  // Covers both an error and a launcher already there. The parent then reads end of file where it
  // expects READY.
  if (!guard || !*guard) return 2;
  (*guard)->listen(menu.tx);
  std::printf("READY\n");
  // Needed because a pipe is fully buffered and std::_Exit does not flush stdio: the parent would
  // wait for a line still held in this process.
  std::fflush(stdout);
  auto shown = wait_for(menu.rx, 10s);
  std::printf("%s\n", shown == MenuAction::ShowLauncher ? "SHOWN" : "TIMEOUT");
  std::fflush(stdout);
  // Returning destroys the guard before the caller reaches std::_Exit, which runs no destructors.
  // The parent's check that the socket is gone depends on this.
  return 0;
}
// Runs during static initialisation, ahead of the test runner, so a helper exits here without
// running a test. In a normal run the variable is unset and this does nothing.
const int kHelperMode = [] {
  if (const char* dir = std::getenv(kHelperVar)) std::_Exit(hold_launcher(dir));
  return 0;
}();

std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    // One byte at a time, so nothing past the newline is taken and the next call can still read
    // SHOWN. End of file or an error returns what was gathered so far.
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::chmod(runtime.path().c_str(), 0700);
  }
  testsupport::TempDir runtime;
  testsupport::TempDir profile;
  // Not created here, so the 0700 mode checked later is the work of acquire_in. It must stay
  // declared after profile, which initialises it.
  const fs::path config = profile / "config";
  Channel<MenuAction> menu = make_channel<MenuAction>(nullptr);
};

// A second start has to work out the same name by itself to find the first, so equal inputs must
// give equal names.
TEST_F(SingleInstance, SocketNameIsPerUserAndPerProfile) {
  const std::string a = socket_name("/p/a/config", 1000);
  EXPECT_TRUE(std::regex_match(a, std::regex("quorvel-launcher-1000-[0-9a-f]{16}\\.sock"))) << a;
  EXPECT_EQ(a, socket_name("/p/a/config", 1000));
  EXPECT_NE(a, socket_name("/p/b/config", 1000));
  EXPECT_NE(a, socket_name("/p/a/config", 1001));
}

TEST_F(SingleInstance, SocketLivesInThePrivateRuntimeDirectory) {
  auto path = socket_path_for(config);
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(path->parent_path(), runtime.path());
}

TEST_F(SingleInstance, FallsBackToAPrivateDirectoryUnderTmp) {
  const fs::path fallback = "/tmp/quorvel-launcher-" + std::to_string(::geteuid());
  struct Row {
    std::string why;
    std::function<void()> env;
  };
  testsupport::TempDir deep;
  // Too long for a Unix socket address, which holds 108 bytes on Linux: 90 for this name and at
  // least 41 for the slash and socket name make 131 already. Mode 0700 leaves length as the only
  // reason to refuse it.
  const fs::path long_dir = deep / std::string(90, 'x');
  fs::create_directories(long_dir);
  ::chmod(long_dir.c_str(), 0700);
  const std::vector<Row> rows = {
      {"unset", [] { ::unsetenv("XDG_RUNTIME_DIR"); }},
      {"relative", [] { ::setenv("XDG_RUNTIME_DIR", "run/user", 1); }},
      {"open to others", [&] { ::chmod(runtime.path().c_str(), 0777); }},
      {"path too long", [&] { ::setenv("XDG_RUNTIME_DIR", long_dir.c_str(), 1); }},
  };
  for (const Row& row : rows) {
    // Undoes the previous row's variable and folder mode, so each row tests one fault alone.
    SetUp();
    row.env();
    auto path = socket_path_for(config);
    ASSERT_TRUE(path) << row.why << ": " << path.error().to_string();
    EXPECT_EQ(path->parent_path(), fallback) << row.why;
    struct stat st{};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST_F(SingleInstance, NoConfigurationDirectoryGivesAnEmptyGuard) {
  auto guard = acquire_in(std::nullopt);
  ASSERT_TRUE(guard && *guard);
  EXPECT_TRUE(fs::is_empty(runtime.path())) << "no socket";
}

TEST_F(SingleInstance, TheFirstLauncherHoldsLockAndPrivateSocket) {
  auto guard = acquire_in(config);
  ASSERT_TRUE(guard) << guard.error().to_string();
  ASSERT_TRUE(*guard);
  struct stat st{};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto socket = socket_path_for(config);
  ASSERT_TRUE(socket);
  ASSERT_EQ(::lstat(socket->c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The attempt comes from the process that already holds the lock, and must fail even so.
  EXPECT_FALSE(qv::private_file::FileLock::try_acquire(config / "launcher.lock"));
}

TEST_F(SingleInstance, ASecondStartAsksTheFirstToShowItself) {
  // The first launcher is another process, as in real use.
  qv::process::SpawnOptions opt;
  opt.program = fs::read_symlink("/proc/self/exe");
  opt.env = {{kHelperVar, config.string()}};
  opt.out = qv::process::Stdio::Pipe;
  auto first = qv::process::spawn(opt);
  ASSERT_TRUE(first) << first.error().to_string();
  // Only after READY is the lock surely held; a start before that could become the first launcher
  // itself.
  ASSERT_EQ(read_line(first->stdout_pipe().get(), 10s), "READY");

  auto second = acquire_in(config);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(*second);  // another launcher answered
  EXPECT_EQ(read_line(first->stdout_pipe().get(), 10s), "SHOWN");
  // The helper exits with 0 on a timeout too, so SHOWN proves the request arrived. Waiting also
  // makes sure its cleanup is over before the files are checked.
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());

  // The first launcher ended normally: its socket is gone, its lock file stays unlocked.
  auto path = socket_path_for(config);
  ASSERT_TRUE(path);
  EXPECT_FALSE(fs::exists(fs::symlink_status(*path)));
  EXPECT_TRUE(fs::exists(config / "launcher.lock"));
  EXPECT_TRUE(qv::private_file::FileLock::try_acquire(config / "launcher.lock"));
}

TEST_F(SingleInstance, AStaleSocketOfADeadLauncherIsReplaced) {
  auto path = socket_path_for(config);
  ASSERT_TRUE(path);
  {  // bound and closed without removal, as a crashed launcher leaves it
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path->c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto first = acquire_in(config);
  ASSERT_TRUE(first && *first);
  // A second start before the first listens is answered once it does.
  auto second = acquire_in(config);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  // The second start has already connected, but its request stays queued until listen is called.
  EXPECT_EQ(wait_for(menu.rx, 200ms), std::nullopt);
  (*first)->listen(menu.tx);
  EXPECT_EQ(wait_for(menu.rx, 5s), MenuAction::ShowLauncher);
}

TEST_F(SingleInstance, TwoProfilesRunSideBySide) {
  testsupport::TempDir other;
  auto a = acquire_in(config);
  auto b = acquire_in(other / "config");
  ASSERT_TRUE(a && *a && b && *b);
  // Locks live in the profiles, so the shared runtime folder holds sockets alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(runtime.path()), fs::directory_iterator()), 2) << "a socket each";
}

TEST_F(SingleInstance, AConnectionFromAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto guard = acquire_in(config);
  ASSERT_TRUE(guard && *guard);
  (*guard)->listen(menu.tx);
  // Taken before the chmod below, since socket_path_for judges the runtime folder by its mode and
  // could pick the fallback.
  const fs::path path = *socket_path_for(config);
  // Open the way on purpose, so only the peer check stands between them.
  ::chmod(runtime.path().c_str(), 0755);
  ::chmod(path.c_str(), 0777);
  // Connects from a child, because a process that gave up root could not take it back. Connecting
  // is the whole request; no data is sent. The result is 0 when connected, 3 if setuid failed, 4
  // if connect failed and -1 if a signal ended the child. _exit keeps the child from running the
  // parent's cleanup.
  auto knock_as = [&](uid_t uid) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (uid != 0 && ::setuid(uid) != 0) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, path.c_str());
      ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(knock_as(65534), 0);  // connected, as nobody
  ASSERT_EQ(knock_as(0), 0);
  // Connections are served in order: once ours is seen, the other was already handled.
  EXPECT_EQ(wait_for(menu.rx, 5s), MenuAction::ShowLauncher);
  EXPECT_FALSE(menu.rx.try_recv());
}

}  // namespace
}  // namespace qv_launcher::single_instance::platform

/*
 * Tests what can be learned about another process and about files: socket credentials, a status
 * word that reflects the program file, a tracer and the debugging policy, the console's owner, and
 * whether an ACL grants access. Policy and console paths come from the process-wide SystemLayout,
 * so tests hold a RelocatedLayout, which redirects them into a temporary tree for its lifetime.
 * The status tests also start or fork real processes and kill them when done.
 */
#include "qv_platform/peer.hpp"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "qv/process.hpp"
#include "qv_platform/acl.hpp"
#include "qv_platform/acl_test_helper.hpp"
#include "qv_platform/console.hpp"
#include "qv_platform/system_layout.hpp"
#include "qv_platform/system_layout_test_helper.hpp"
#include "testsupport/session_service.hpp"
#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
namespace peer = qv_platform::peer;
namespace acl = qv_platform::acl;
using namespace std::chrono_literals;

namespace {

// A layout whose debugging policy file and console device live in a temporary tree.
struct RelocatedLayout {
  // Declared first because layout is derived from its path, and removed last, after the destructor
  // has restored the default layout.
  testsupport::TempDir t;
  qv_platform::SystemLayout layout = qv_platform::SystemLayout::under(t.path());
  RelocatedLayout() { qv_platform::testing::set_system_layout(layout); }
  ~RelocatedLayout() { qv_platform::testing::reset_system_layout(); }
  void scope(std::string_view v) const { testsupport::write_file(layout.ptrace_scope, v, 0644); }
};

qv::process::Child start(const fs::path& program) {
  qv::process::SpawnOptions opt;
  opt.program = program;
  // For sleep this means 30 seconds, enough to outlast the checks.
  opt.args = {"30"};
  auto child = qv::process::spawn(opt);
  EXPECT_TRUE(child) << child.error().to_string();
  return std::move(*child);
}

TEST(PeerCredentials, BothEndsOfASocketPairAreThisProcess) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto cred = peer::credentials(sv[0]);
  ::close(sv[0]);
  ::close(sv[1]);
  ASSERT_TRUE(cred) << cred.error().to_string();
  EXPECT_EQ(cred->uid, ::geteuid());
  EXPECT_EQ(cred->pid, ::getpid());
  auto closed = peer::credentials(sv[0]);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().find<peer::Failure>()->step, peer::Step::Credentials);
}

TEST(CodeSigningStatus, DebuggingPolicyDecidesHardenedOrDebuggable) {
  RelocatedLayout l;
  // A 2 with a newline and a 3 without one give hardened; a missing file, 0, 1 and a word that is
  // no number give debuggable.
  const auto hardened = peer::kCsRuntime;
  const auto debuggable = peer::kCsGetTaskAllow;
  struct Case {
    std::optional<std::string_view> scope;
    std::uint32_t expected;
  } cases[] = {{std::nullopt, debuggable}, {"0\n", debuggable}, {"1\n", debuggable},
               {"2\n", hardened},          {"3", hardened},      {"two", debuggable}};
  for (const auto& c : cases) {
    // Clears the previous policy, so a case without a scope sees no file wherever it stands in the
    // table.
    fs::remove(l.layout.ptrace_scope);
    if (c.scope) l.scope(*c.scope);
    auto word = peer::code_signing_status(::getpid());
    ASSERT_TRUE(word) << word.error().to_string();
    // The mask leaves out kCsValid, which depends on the test program's own file; the four bits
    // kept must match exactly.
    EXPECT_EQ(*word & (hardened | debuggable | peer::kCsDebugged | peer::kCsAdhoc), c.expected)
        << (c.scope ? *c.scope : "no Yama");
  }
}

TEST(CodeSigningStatus, ValidOnlyForRootsUnwritableFile) {
  RelocatedLayout l;
  testsupport::TempDir t;
  auto system = start("/bin/sleep");
  auto word = peer::code_signing_status(system.pid());
  ASSERT_TRUE(word) << word.error().to_string();
  EXPECT_TRUE(*word & peer::kCsValid) << "a root-owned 0755 program";

  // The copy belongs to whoever runs the test. Mode 0777 on top makes it writable by all, so
  // kCsValid stays clear even when that is root.
  fs::copy_file("/bin/sleep", t / "sleep");
  ::chmod((t / "sleep").c_str(), 0777);
  auto writable = start(t / "sleep");
  word = peer::code_signing_status(writable.pid());
  ASSERT_TRUE(word) << word.error().to_string();
  EXPECT_FALSE(*word & peer::kCsValid) << "anyone could have changed this code";
  system.kill(SIGKILL);
  writable.kill(SIGKILL);
  // Linux limits process ids to 4194304, so this one cannot exist.
  EXPECT_FALSE(peer::code_signing_status(999999999)) << "no such process: an error, not a status";
}

TEST(CodeSigningStatus, ATracedProcessIsDebugged) {
  RelocatedLayout l;
  l.scope("2\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child makes its parent the tracer. It leaves through _exit so that it does not run the
  // parent's test cleanup, and code 3 tells the parent that ptrace was refused.
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    for (;;) ::pause();
  }
  // TRACEME happens in the child; wait until the kernel shows it.
  std::uint32_t word = 0;
  for (int i = 0; i < 200 && !(word & peer::kCsDebugged); ++i) {
    auto w = peer::code_signing_status(child);
    ASSERT_TRUE(w) << w.error().to_string();
    word = *w;
    if (!(word & peer::kCsDebugged)) std::this_thread::sleep_for(5ms);
  }
  ::kill(child, SIGKILL);
  // A traced child pauses forever, so the kill has to come before waitpid. If the child had
  // already exited with 3, the kill changes nothing and the code can still be read.
  int st = 0;
  ::waitpid(child, &st, 0);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 3) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_TRUE(word & peer::kCsDebugged);
  EXPECT_TRUE(word & peer::kCsRuntime) << "the policy is a separate fact";
}

TEST(Console, OwnerOfTheLayoutsDevice) {
  RelocatedLayout l;
  EXPECT_FALSE(qv_platform::console_owner()) << "no device: an error";
  // An ordinary file serves as the device, since ownership is all that is asked for.
  testsupport::write_file(l.layout.console_device, "", 0600);
  auto owner = qv_platform::console_owner();
  ASSERT_TRUE(owner) << owner.error().to_string();
  EXPECT_EQ(*owner, ::geteuid());
}

TEST(Acl, WalkCountsNamedEntriesAsGrantsOrDenials) {
  // Ids 20000 to 21022 make 1023 named denials, one below the number that is refused. Named
  // entries require a mask, hence m::r-x.
  std::string denials = "u::rwx,g::r-x,o::---,m::r-x";
  for (int i = 0; i < 1023; ++i) denials += ",u:" + std::to_string(20000 + i) + ":---";
  struct Case {
    std::string text;
    bool grants;
  } cases[] = {
      {"u::rwx,g::r-x,o::r-x", false},                     // mode bits only
      {"u::rwx,u:1000:---,g::r-x,m::r-x,o::---", false},   // a deny
      {"u::rwx,g::---,g:1000:r--,m::r--,o::---", true},    // a named group may read
      {"u::rwx,u:1000:---,u:1001:--x,g::---,m::--x,o::---", true},
      {denials, false},                                    // 1023 denials: still walked
  };
  for (const auto& c : cases) {
    auto r = acl::testing::grants_of_text(c.text);
    ASSERT_TRUE(r) << c.text.substr(0, 60) << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.grants) << c.text.substr(0, 60);
  }
  auto too_many = acl::testing::grants_of_text(denials + ",u:30000:---");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().find<acl::Failure>()->step, acl::Step::TooManyDenials);
  // The same 1024th place, but a grant: 30000 is above 21022, so it comes last in id order too.
  auto grant_after = acl::testing::grants_of_text(denials + ",u:30000:r--");
  ASSERT_TRUE(grant_after);
  EXPECT_TRUE(*grant_after) << "the first grant ends the walk before the limit";
  auto invalid = acl::testing::grants_of_text("u::rwx,u:1000:r--,g::---,o::---");  // no mask
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().find<acl::Failure>()->step, acl::Step::Invalid);
}

TEST(Acl, FilesAndDirectories) {
  testsupport::TempDir t;
  testsupport::write_file(t / "plain", "x", 0600);
  testsupport::write_file(t / "denied", "x", 0600);
  testsupport::write_file(t / "granted", "x", 0600);
  fs::create_directory(t / "inherits");
  // The first call doubles as a probe for ACL support; once it succeeds, the later ones have to.
  if (!testsupport::add_acl(t / "denied", "u:47012:---")) GTEST_SKIP() << "no POSIX ACLs on this file system";
  ASSERT_TRUE(testsupport::add_acl(t / "granted", "u:47012:r--"));
  ASSERT_TRUE(testsupport::add_acl(t / "inherits", "u:47012:rwx", true));
  struct Case {
    const char* name;
    bool extended, grants;
  } cases[] = {{"plain", false, false}, {"denied", true, false}, {"granted", true, true}, {"inherits", true, true}};
  for (const auto& c : cases) {
    // An ACL may exist without granting anything: denied is extended but has no grant.
    EXPECT_EQ(*acl::has_extended(t / c.name), c.extended) << c.name;
    qv::Fd fd(::open((t / c.name).c_str(), O_RDONLY | O_CLOEXEC));
    auto g = acl::fd_grants(fd.get());
    ASSERT_TRUE(g) << c.name << ": " << g.error().to_string();
    EXPECT_EQ(*g, c.grants) << c.name;
  }
  EXPECT_FALSE(acl::has_extended(t / "missing"));
  // The explicit length 3 keeps the NUL inside the string. A C call would stop there and look up
  // "a" instead, so such a path is rejected.
  EXPECT_EQ(acl::has_extended(std::string("a\0b", 3)).error().kind(), qv::IoKind::InvalidInput);
  ::symlink((t / "granted").c_str(), (t / "link").c_str());
  auto link = acl::has_extended(t / "link");
  ASSERT_TRUE(link) << link.error().to_string();
  EXPECT_FALSE(*link) << "a link's own ACL, not its target's";
}

}  // namespace
